#include "uci.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include "bench.h"
#include "board/board.h"
#include "commands.h"
#include "common/output.h"
#include "eval/evaluate.h"
#include "go.h"
#include "options.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tablebase/probe.h"

#ifndef CORVANE_BUILD_SUFFIX
#define CORVANE_BUILD_SUFFIX ""
#endif

// The version is the project's (CMakeLists.txt), which the package is named by too.
const char EngineName[] = "Corvane " CORVANE_VERSION CORVANE_BUILD_SUFFIX;

namespace {

// Held from a `go` until its bestmove line is out; released by the go thread, so it is a
// semaphore rather than an owned mutex. Every command that touches the Board, the options or
// the pool takes it, and so waits for a running search.
std::binary_semaphore READYLOCK{1};

// Lines read from standard input, handed from the reader thread to the loop.
struct InputQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::string> lines;
    bool closed = false;
    // go lines read so far, and how many of them had been read when the last stop and the last
    // ponderhit arrived: those are meant for every search sent before them.
    int goLinesRead = 0, stoppedUpTo = 0, ponderhitUpTo = 0;
    int goLinesStarted = 0; // go lines the loop has started, in input order
    // While a bench runs no search does: a stop or quit read meanwhile is for nothing that runs
    // and must not cut the bench's searches short.
    bool benchRunning = false;
};

InputQueue Input;

// "go perft N" counts moves on the loop's thread; it starts no search, so the stop and ponderhit
// bookkeeping does not count it.
bool isGoPerft(const char *line) {
    return strStartsWith(line, "go perft") && (line[8] == ' ' || line[8] == '\0');
}

bool startsSearch(const char *line) { return strStartsWith(line, "go") && !isGoPerft(line); }

// The protocol's debug and register commands: Corvane has nothing to switch or register, and a
// GUI that sends them should not be told they are unknown.
bool isUnservedUciCommand(const char *line) {
    return strEquals(line, "debug") || strStartsWith(line, "debug ") || strEquals(line, "register")
        || strStartsWith(line, "register ");
}

// Called by the reader under Input.lock: a stop ends the running search, a ponderhit its
// pondering. A bench is no search of the interface's and runs to its end.
void endRunningSearch(bool stop) {
    if (Input.benchRunning) return;
    if (stop) ABORT_SIGNAL.store(1, std::memory_order_relaxed);
    IS_PONDERING.store(0, std::memory_order_relaxed);
}

// The reader acts on stop, ponderhit and quit the moment they arrive, so that a search can be
// ended while the loop waits for it; it also queues them, and the loop applies them again in
// order. A search whose go line came before a stop or ponderhit but had not started yet is
// handed its share when it starts (uciStartGo), even if a command that waits for the running
// search (position, ucinewgame, ...) holds the queued copy back.
void readInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
        size_t cut = line.find_first_of("\r\n");
        if (cut != std::string::npos) line.resize(cut);
        logInputLine(line.c_str());
        if (line == "quit") break;
        const bool stop = line == "stop", ponderhit = line == "ponderhit";

        // Recorded and the flags set under the lock, so that a search starting meanwhile either
        // sees the record or has cleared the flags before they are set here.
        std::lock_guard<std::mutex> guard(Input.lock);
        if (startsSearch(line.c_str()))
            Input.goLinesRead += 1;
        else if (stop)
            Input.stoppedUpTo = Input.goLinesRead;
        else if (ponderhit)
            Input.ponderhitUpTo = Input.goLinesRead;
        if (stop || ponderhit) endRunningSearch(stop);
        Input.lines.push_back(std::move(line));
        Input.ready.notify_one();
    }

    // quit or end of input: stop any search at once and let the loop finish.
    std::lock_guard<std::mutex> guard(Input.lock);
    Input.closed = true;
    endRunningSearch(true);
    Input.ready.notify_one();
}

bool nextLine(std::string *line) {
    std::unique_lock<std::mutex> guard(Input.lock);
    Input.ready.wait(guard, [] { return Input.closed || !Input.lines.empty(); });
    if (Input.lines.empty()) return false;
    *line = std::move(Input.lines.front());
    Input.lines.pop_front();
    return true;
}

void printUci() {
    writeOut("%s",
             (std::string("id name ") + EngineName + "\nid author the Corvane developers\n" + optionLines()
              + "uciok\n")
                 .c_str());
}

struct LoopState {
    Board *board;
    Thread **threads;
    LoopOptions options;
    GoRequest request{};
    std::thread goThread;
};

// True when the go line names the word "ponder" (a whole token).
bool goPonders(const char *line) {
    for (const char *p = strstr(line, "ponder"); p; p = strstr(p + 1, "ponder"))
        if (p[-1] == ' ' && (p[6] == ' ' || p[6] == '\0')) return true;
    return false;
}

void joinGoThread(LoopState *state) {
    if (state->goThread.joinable()) state->goThread.join();
}

void uciStartGo(const char *line, LoopState *state) {
    READYLOCK.acquire();
    // The previous go thread released the lock as its last act: it ends at once.
    joinGoThread(state);

    GoRequest *request = &state->request;
    request->multiPV = state->options.multiPV;
    snprintf(request->command, sizeof request->command, "%s", line);
    request->board = state->board;
    request->threads = *state->threads;

    // Set here, in input order, so that a stop or ponderhit read right after this line is not
    // undone by the search thread starting late.
    ABORT_SIGNAL.store(0, std::memory_order_relaxed);
    IS_PONDERING.store(goPonders(request->command), std::memory_order_relaxed);
    {
        // A stop read after this line, or quit or end of input (after which no ponderhit or stop
        // can come), ends this search at once; a ponderhit read after it ends its pondering.
        std::lock_guard<std::mutex> guard(Input.lock);
        const int number = ++Input.goLinesStarted;
        if (Input.closed || number <= Input.stoppedUpTo) {
            ABORT_SIGNAL.store(1, std::memory_order_relaxed);
            IS_PONDERING.store(0, std::memory_order_relaxed);
        } else if (number <= Input.ponderhitUpTo)
            IS_PONDERING.store(0, std::memory_order_relaxed);
    }
    state->goThread = std::thread([request] {
        uciGo(request);
        READYLOCK.release();
    });
}

void markBenchRunning(bool running) {
    std::lock_guard<std::mutex> guard(Input.lock);
    Input.benchRunning = running;
}

// New thread records of the same number: a ucinewgame, and evaluation caches emptied too.
void renewThreadPool(LoopState *state) {
    if (Thread *fresh = createThreadPool((*state->threads)->poolSize)) {
        deleteThreadPool(*state->threads);
        *state->threads = fresh;
    } else
        resetThreadPool(*state->threads);
}

// "bench [depth]" with the loop's Hash and Threads, on fresh thread records: what earlier
// searches left in them would change the count. It runs to its end before the loop reads on, as
// a bench on the command line does, so a quit or isready sent after it waits for its table.
// Afterwards the pool and the table are as after a ucinewgame, with no evaluation cached under
// bench's settings; the game Board is not touched, and the options that bench searches without
// are set back to the values in force.
void uciBench(const char *line, LoopState *state) {
    markBenchRunning(true);
    renewThreadPool(state);
    withBenchDefaults(&state->options,
                      [&] { benchmark(*state->threads, line[5] ? atoi(line + 6) : BENCH_DEPTH); });
    renewThreadPool(state);
    resetTT();
    markBenchRunning(false);
}

// Runs a command that touches the Board or the options once no search is running.
template <typename Action> void underReadyLock(Action action) {
    READYLOCK.acquire();
    action();
    READYLOCK.release();
}

} // namespace

bool strEquals(const char *line, const char *keyword) { return !strcmp(line, keyword); }

bool strStartsWith(const char *line, const char *keyword) { return !strncmp(line, keyword, strlen(keyword)); }

int uciLoop(Board *board, Thread **threads) {
    LoopState state;
    state.board = board;
    state.threads = threads;
    state.options.threads = threads;

    std::thread reader(readInput);
    std::string text;

    while (nextLine(&text)) {
        const char *line = text.c_str();

        if (strEquals(line, "uci"))
            printUci();
        else if (strEquals(line, "isready"))
            // Commands queued before this one have run: nothing else is waiting.
            writeOut("readyok\n");
        else if (strEquals(line, "ucinewgame"))
            underReadyLock([&] {
                resetThreadPool(*threads);
                resetTT();
            });
        else if (strStartsWith(line, "setoption"))
            underReadyLock([&] { uciSetOption(line, &state.options); });
        else if (strStartsWith(line, "position"))
            underReadyLock([&] { uciPosition(line, board, state.options.chess960); });
        else if (isGoPerft(line))
            underReadyLock([&] { uciGoPerft(line, board); });
        else if (strStartsWith(line, "go"))
            uciStartGo(line, &state);
        else if (strEquals(line, "ponderhit"))
            IS_PONDERING.store(0, std::memory_order_relaxed);
        else if (strEquals(line, "stop")) {
            ABORT_SIGNAL.store(1, std::memory_order_relaxed);
            IS_PONDERING.store(0, std::memory_order_relaxed);
        } else if (strStartsWith(line, "perft"))
            underReadyLock([&] { uciPerft(line, board); });
        else if (strStartsWith(line, "print") || strEquals(line, "d"))
            underReadyLock([&] { uciPrint(board); });
        else if (strEquals(line, "eval"))
            underReadyLock([&] { uciEval(*threads, board); });
        else if (strEquals(line, "bench") || strStartsWith(line, "bench "))
            underReadyLock([&] { uciBench(line, &state); });
        else if (strEquals(line, "tbprobe"))
            underReadyLock([&] { uciTbProbe(board); });
        else if (isUnservedUciCommand(line))
            continue;
        else if (line[strspn(line, " \t")] != '\0')
            // A person at a terminal sees the slip; GUIs ignore info string lines.
            writeOut("info string unknown command: %s\n", line);
    }

    // quit or end of input: the reader has already stopped the search; wait for its bestmove.
    reader.join();
    READYLOCK.acquire();
    joinGoThread(&state);
    READYLOCK.release();
    return 0;
}
