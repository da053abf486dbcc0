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
#include <string>
#include <thread>

#include "board/board.h"
#include "commands.h"
#include "common/output.h"
#include "eval/evaluate.h"
#include "go.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebase/probe.h"

std::binary_semaphore READYLOCK{1};

namespace {

#ifndef CORVANE_BUILD_SUFFIX
#define CORVANE_BUILD_SUFFIX ""
#endif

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
};

InputQueue Input;

// The reader acts on stop, ponderhit and quit the moment they arrive, so that a search can be
// ended while the loop waits for it; it also queues them, and the loop applies them again in
// order. A search whose go line came before a stop or ponderhit but had not started yet is
// handed its share when it starts (uciStartGo), even if a command that waits for the running
// search (position, ucinewgame, ...) holds the queued copy back.
void readInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
        size_t cut = line.find_first_of("\r\n");
        if (cut != std::string::npos)
            line.resize(cut);
        if (line == "quit")
            break;
        const bool stop = line == "stop", ponderhit = line == "ponderhit";

        // Recorded before the flags are set, so that a search starting meanwhile either sees the
        // record or has cleared the flags before they are set here.
        {
            std::lock_guard<std::mutex> guard(Input.lock);
            if (strStartsWith(line.c_str(), "go"))
                Input.goLinesRead += 1;
            else if (stop)
                Input.stoppedUpTo = Input.goLinesRead;
            else if (ponderhit)
                Input.ponderhitUpTo = Input.goLinesRead;
            Input.lines.push_back(std::move(line));
            Input.ready.notify_one();
        }
        if (stop) {
            ABORT_SIGNAL.store(1, std::memory_order_relaxed);
            IS_PONDERING.store(0, std::memory_order_relaxed);
        } else if (ponderhit)
            IS_PONDERING.store(0, std::memory_order_relaxed);
    }

    // quit or end of input: stop any search at once and let the loop finish.
    {
        std::lock_guard<std::mutex> guard(Input.lock);
        Input.closed = true;
        Input.ready.notify_one();
    }
    ABORT_SIGNAL.store(1, std::memory_order_relaxed);
    IS_PONDERING.store(0, std::memory_order_relaxed);
}

bool nextLine(std::string *line) {
    std::unique_lock<std::mutex> guard(Input.lock);
    Input.ready.wait(guard, [] { return Input.closed || !Input.lines.empty(); });
    if (Input.lines.empty())
        return false;
    *line = std::move(Input.lines.front());
    Input.lines.pop_front();
    return true;
}

// Option values are read as decimal and clamped to the advertised range.
int optionValue(const char *text, int low, int high) {
    long long value = strtoll(text, nullptr, 10);
    return (int)(value < low ? low : value > high ? high : value);
}

void printUci() {
    writeOut("id name Corvane 12.50" CORVANE_BUILD_SUFFIX "\n"
             "id author the Corvane developers\n"
             "option name Hash type spin default 16 min 2 max 131072\n"
             "option name Threads type spin default 1 min 1 max 2048\n"
             "option name MultiPV type spin default 1 min 1 max 256\n"
             "option name ContemptDrawPenalty type spin default 0 min -300 max 300\n"
             "option name ContemptComplexity type spin default 0 min -100 max 100\n"
             "option name MoveOverhead type spin default 100 min 0 max 10000\n"
             "option name SyzygyPath type string default <empty>\n"
             "option name SyzygyProbeDepth type spin default 0 min 0 max 127\n"
             "option name Ponder type check default false\n"
             "option name AnalysisMode type check default false\n"
             "option name UCI_Chess960 type check default false\n"
             "uciok\n");
}

// A true/false option: sets *flag and replies, or does nothing for another value.
void checkOption(const char *line, const char *name, int *flag) {
    std::string prefix = std::string("setoption name ") + name + " value ";
    if (strStartsWith(line, (prefix + "true").c_str())) {
        *flag = 1;
        writeOut("info string set %s to true\n", name);
    } else if (strStartsWith(line, (prefix + "false").c_str())) {
        *flag = 0;
        writeOut("info string set %s to false\n", name);
    }
}

struct LoopState {
    Board *board;
    Thread **threads;
    int multiPV = 1;
    int chess960 = 0;
    GoRequest request{};
    std::thread goThread;
};

void uciSetOption(const char *line, LoopState *state) {
    static const char *Hash = "setoption name Hash value ";
    static const char *Threads = "setoption name Threads value ";
    static const char *MultiPV = "setoption name MultiPV value ";
    static const char *Draw = "setoption name ContemptDrawPenalty value ";
    static const char *Complexity = "setoption name ContemptComplexity value ";
    static const char *Overhead = "setoption name MoveOverhead value ";
    static const char *Path = "setoption name SyzygyPath value ";
    static const char *ProbeDepth = "setoption name SyzygyProbeDepth value ";

    if (strStartsWith(line, Hash)) {
        int megabytes = optionValue(line + strlen(Hash), 2, 131072);
        if (initTT(megabytes))
            writeOut("info string set Hash to %dMB\n", (int)hashSizeMBTT());
        else
            writeOut("info string cannot allocate %dMB for Hash, keeping %dMB\n", megabytes,
                     (int)hashSizeMBTT());
    }

    if (strStartsWith(line, Threads)) {
        int count = optionValue(line + strlen(Threads), 1, 2048);
        Thread *pool = createThreadPool(count);
        if (pool) {
            deleteThreadPool(*state->threads);
            *state->threads = pool;
            writeOut("info string set Threads to %d\n", count);
        } else
            writeOut("info string cannot allocate %d threads, keeping %d\n", count,
                     (*state->threads)->poolSize);
    }

    if (strStartsWith(line, MultiPV)) {
        state->multiPV = optionValue(line + strlen(MultiPV), 1, 256);
        writeOut("info string set MultiPV to %d\n", state->multiPV);
    }

    if (strStartsWith(line, Draw)) {
        ContemptDrawPenalty = optionValue(line + strlen(Draw), -300, 300);
        writeOut("info string set ContemptDrawPenalty to %d\n", ContemptDrawPenalty);
    }

    if (strStartsWith(line, Complexity)) {
        ContemptComplexity = optionValue(line + strlen(Complexity), -100, 100);
        writeOut("info string set ContemptComplexity to %d\n", ContemptComplexity);
    }

    if (strStartsWith(line, Overhead)) {
        MoveOverhead = optionValue(line + strlen(Overhead), 0, 10000);
        writeOut("info string set MoveOverhead to %d\n", MoveOverhead);
    }

    if (strStartsWith(line, Path)) {
        const char *path = line + strlen(Path);
        tb_init(path);
        writeOut("info string set SyzygyPath to %s\n", path);
    }

    if (strStartsWith(line, ProbeDepth)) {
        TB_PROBE_DEPTH = optionValue(line + strlen(ProbeDepth), 0, 127);
        writeOut("info string set SyzygyProbeDepth to %u\n", (unsigned)TB_PROBE_DEPTH);
    }

    checkOption(line, "AnalysisMode", &ANALYSISMODE);
    checkOption(line, "UCI_Chess960", &state->chess960);
}

// True when the go line names the word "ponder" (a whole token).
bool goPonders(const char *line) {
    for (const char *p = strstr(line, "ponder"); p; p = strstr(p + 1, "ponder"))
        if (p[-1] == ' ' && (p[6] == ' ' || p[6] == '\0'))
            return true;
    return false;
}

void joinGoThread(LoopState *state) {
    if (state->goThread.joinable())
        state->goThread.join();
}

void uciStartGo(const char *line, LoopState *state) {
    READYLOCK.acquire();
    // The previous go thread released the lock as its last act: it ends at once.
    joinGoThread(state);

    GoRequest *request = &state->request;
    request->multiPV = state->multiPV;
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
    state->goThread = std::thread(uciGo, request);
}

// Runs a command that touches the Board or the options once no search is running.
template <typename Action> void underReadyLock(Action action) {
    READYLOCK.acquire();
    action();
    READYLOCK.release();
}

} // namespace

bool strEquals(const char *line, const char *keyword) { return !strcmp(line, keyword); }

bool strStartsWith(const char *line, const char *keyword) {
    return !strncmp(line, keyword, strlen(keyword));
}

int uciLoop(Board *board, Thread **threads) {
    LoopState state;
    state.board = board;
    state.threads = threads;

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
                clearTT();
            });
        else if (strStartsWith(line, "setoption"))
            underReadyLock([&] { uciSetOption(line, &state); });
        else if (strStartsWith(line, "position"))
            underReadyLock([&] { uciPosition(line, board, state.chess960); });
        else if (strStartsWith(line, "go"))
            uciStartGo(line, &state);
        else if (strEquals(line, "ponderhit"))
            IS_PONDERING.store(0, std::memory_order_relaxed);
        else if (strEquals(line, "stop")) {
            ABORT_SIGNAL.store(1, std::memory_order_relaxed);
            IS_PONDERING.store(0, std::memory_order_relaxed);
        } else if (strStartsWith(line, "perft"))
            underReadyLock([&] { uciPerft(line, board); });
        else if (strStartsWith(line, "print"))
            underReadyLock([&] { uciPrint(board); });
        else if (strEquals(line, "eval"))
            underReadyLock([&] { uciEval(*threads, board); });
        else if (strEquals(line, "tbprobe"))
            underReadyLock([&] { uciTbProbe(board); });
    }

    // quit or end of input: the reader has already stopped the search; wait for its bestmove.
    reader.join();
    READYLOCK.acquire();
    joinGoThread(&state);
    READYLOCK.release();
    return 0;
}
