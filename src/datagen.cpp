#include "datagen.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/queries.h"
#include "common/output.h"
#include "common/random.h"
#include "eval/nnue.h"
#include "go.h"
#include "movegen/movegen.h"
#include "search/launch.h"
#include "search/limits.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebase/probe.h"

// Games run in parallel as worker processes, not threads: the search keeps process-wide state
// (the transposition table, the stop and ponder flags, the tablebase registry, the progress record
// of getBestMove), so two games cannot search at once inside one process. Each worker is a forked
// copy of the engine with its own 16 MB table and a pool of one thread; the parent only waits,
// adds up the progress and passes SIGINT and SIGTERM on.

namespace {

constexpr int HashMB = 16;

// Openings: this many random plies from the start position, kept when the first search of the
// game scores them within BalancedScore.
constexpr int RandomPliesMin = 8, RandomPliesMax = 9;
constexpr int BalancedScore = 120;

// Adjudication. A win: both sides' searches agree on at least WinScore for WinPlies plies in a
// row. A draw: from move DrawFromMove on, DrawPlies plies in a row within DrawScore.
constexpr int WinScore = 1000, WinPlies = 6;
constexpr int DrawScore = 10, DrawPlies = 10, DrawFromMove = 40;

constexpr double ReportEveryMs = 5000;

// Written by each worker, read by the parent: lives in memory shared across the fork.
struct WorkerProgress {
    std::atomic<uint64_t> games;
    std::atomic<uint64_t> positions;
};

// The signal that asked the run to stop, 0 while none did. Set by the handler in each process.
std::atomic<int> StopSignal{0};

void onStopSignal(int signal) { StopSignal.store(signal, std::memory_order_relaxed); }

bool stopRequested() { return StopSignal.load(std::memory_order_relaxed) != 0; }

// A small generator of its own, so that the data depend on the seed and nothing else.
struct Random {
    uint64_t state;
    int below(int n) { return (int)(splitmix64(&state) % (uint64_t)n); }
};

// Every game draws from its own seed, made of the run's seed and the game's number: a game is
// the same whichever worker plays it and whatever was played before.
uint64_t gameSeed(uint64_t runSeed, uint64_t game) { return mix64(runSeed ^ mix64(game + 1)); }

// Under an exclusive lock on the file: first cut a partial record that a killed writer may have
// left at the end, then add size bytes in one write. A write that falls short is taken back, so the
// file always holds whole records. Returns 0 or the errno value; *dropped gets the bytes cut.
int appendRecords(int fd, const uint8_t *data, size_t size, int64_t *dropped) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    int error = 0;
    struct stat status;
    if (fstat(fd, &status) != 0)
        error = errno;
    else {
        const off_t whole = status.st_size - status.st_size % PACKED_POSITION_SIZE;
        if (whole != status.st_size && ftruncate(fd, whole) != 0)
            error = errno;
        else if (dropped)
            *dropped = status.st_size - whole;
        if (!error && size) {
            ssize_t written;
            do written = write(fd, data, size);
            while (written < 0 && errno == EINTR);
            if (written != (ssize_t)size) {
                error = written < 0 ? errno : ENOSPC;
                if (ftruncate(fd, whole) != 0) { /* the next writer cuts the tail */
                }
            }
        }
    }
    flock(fd, LOCK_UN);
    return error;
}

void putBytes(uint8_t *out, uint64_t value, int count) {
    for (int i = 0; i < count; i++) out[i] = (uint8_t)(value >> (8 * i));
}

int occurrencesBefore(const Board *board) {
    int count = 0;
    const int oldest = std::max(0, board->historyLength - board->halfmoveClock);
    for (int i = board->historyLength - 2; i >= oldest; i -= 2)
        count += board->keyHistory[i] == board->zobristKey;
    return count;
}

int winFor(int colour) { return colour == WHITE ? RESULT_WHITE_WINS : RESULT_BLACK_WINS; }

// The result the rules or the tablebases give the position, or -1 while the game goes on.
int finalResult(Board *board) {
    uint16_t moves[MAX_MOVES];
    if (genAllLegalMoves(board, moves) == 0)
        return board->checkers ? winFor(!board->sideToMove) : RESULT_DRAW;
    if (board->halfmoveClock >= 100 || occurrencesBefore(board) >= 2
        || boardDrawnByInsufficientMaterial(board))
        return RESULT_DRAW;
    // Only right after a capture or pawn move does the probe answer; that is when the piece
    // count falls into the tables' range.
    if (TB_LARGEST && popcount(board->colours[WHITE] | board->colours[BLACK]) <= TB_LARGEST) {
        const unsigned wdl = tablebasesProbeWDL(board, MAX_DEPTH);
        if (wdl == TB_WIN) return winFor(board->sideToMove);
        if (wdl == TB_LOSS) return winFor(!board->sideToMove);
        if (wdl != TB_RESULT_FAILED) return RESULT_DRAW;
    }
    return -1;
}

struct Searched {
    uint16_t move;
    int score;   // from the side to move's view
    bool scored; // false when no depth was completed (the root tablebase probe chose the move)
};

Searched searchNodes(Thread *pool, Board *board, uint64_t nodes) {
    SearchRequest request;
    request.nodes = nodes;
    Searched searched = {MOVE_NONE, 0, false};
    uint16_t ponder;
    searchRequested(pool, board, request, &searched.move, &ponder);
    if (const SearchProgress *progress = pool->progress; progress && progress->completedDepth > 0) {
        searched.score = progress->depthValue[progress->completedDepth];
        searched.scored = true;
    }
    return searched;
}

bool isNoisy(const Board *board, uint16_t move) {
    const int type = moveType(move);
    return type == MOVE_ENPASS || type == MOVE_PROMOTION
        || (type == MOVE_NORMAL && board->squares[moveTo(move)] != EMPTY);
}

// A fresh start as ucinewgame makes it, and the table's generation back to its first value, which
// its replacement choices depend on.
void newGame(Thread *pool) {
    resetThreadPool(pool);
    clearTT();
    Table.generation = 0;
}

// Random plies from the start position; false when they end the game.
bool randomOpening(Board *board, Random *random) {
    boardFromFEN(board, StartFEN, 0);
    const int plies = RandomPliesMin + random->below(RandomPliesMax - RandomPliesMin + 1);
    for (int ply = 0; ply < plies; ply++) {
        uint16_t moves[MAX_MOVES];
        const int count = genAllLegalMoves(board, moves);
        if (count == 0) return false;
        applyGameMove(board, moves[random->below(count)]);
    }
    return finalResult(board) < 0;
}

// One game into records (32 bytes a position). False when a stop request cut it short.
bool playGame(Thread *pool, uint64_t seed, uint64_t nodes, std::vector<uint8_t> *records) {
    Random random = {seed};
    Board board;
    Searched found;
    newGame(pool);
    do {
        if (stopRequested()) return false;
        while (!randomOpening(&board, &random)) {
        }
        found = searchNodes(pool, &board, nodes);
    } while (!found.scored || std::abs(found.score) > BalancedScore);

    records->clear();
    int winPlies = 0, lossPlies = 0, drawPlies = 0, result;
    while (true) {
        const int whiteScore = board.sideToMove == WHITE ? found.score : -found.score;
        if (found.scored && !board.checkers && !isNoisy(&board, found.move)) {
            records->resize(records->size() + PACKED_POSITION_SIZE);
            packPosition(&board, whiteScore, RESULT_DRAW,
                         records->data() + records->size() - PACKED_POSITION_SIZE);
        }
        winPlies = found.scored && whiteScore >= WinScore ? winPlies + 1 : 0;
        lossPlies = found.scored && whiteScore <= -WinScore ? lossPlies + 1 : 0;
        drawPlies = found.scored && std::abs(whiteScore) <= DrawScore && board.fullmoveNumber >= DrawFromMove
            ? drawPlies + 1
            : 0;
        if (winPlies >= WinPlies || lossPlies >= WinPlies || drawPlies >= DrawPlies) {
            result = winPlies >= WinPlies ? RESULT_WHITE_WINS
                : lossPlies >= WinPlies   ? RESULT_BLACK_WINS
                                          : RESULT_DRAW;
            break;
        }
        applyGameMove(&board, found.move);
        if ((result = finalResult(&board)) >= 0) break;
        if (stopRequested()) return false;
        found = searchNodes(pool, &board, nodes);
    }
    for (size_t at = 26; at < records->size(); at += PACKED_POSITION_SIZE) (*records)[at] = (uint8_t)result;
    return true;
}

// The games of worker index are index, index + workers, ...; returns the exit status.
int runWorker(const DatagenSettings &settings, uint64_t index, WorkerProgress *progress) {
    const int fd = open(settings.file, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        writeErr("datagen: worker %" PRIu64 " cannot open '%s': %s\n", index, settings.file, strerror(errno));
        return 1;
    }
    Thread *pool = createThreadPool(1);
    if (!pool || !initTT(HashMB)) {
        writeErr("datagen: worker %" PRIu64 " cannot allocate its tables\n", index);
        return 1;
    }
    std::vector<uint8_t> records;
    for (uint64_t game = index; game < settings.games; game += settings.workers) {
        if (!playGame(pool, gameSeed(settings.seed, game), settings.nodes, &records)) break;
        if (const int error = appendRecords(fd, records.data(), records.size(), nullptr)) {
            writeErr("datagen: cannot write to '%s': %s\n", settings.file, strerror(error));
            return 1;
        }
        progress->positions.fetch_add(records.size() / PACKED_POSITION_SIZE, std::memory_order_relaxed);
        progress->games.fetch_add(1, std::memory_order_relaxed);
    }
    deleteThreadPool(pool);
    close(fd);
    return 0;
}

void report(const char *what, const WorkerProgress *progress, uint64_t workers, double startMs) {
    uint64_t games = 0, positions = 0;
    for (uint64_t i = 0; i < workers; i++) {
        games += progress[i].games.load(std::memory_order_relaxed);
        positions += progress[i].positions.load(std::memory_order_relaxed);
    }
    const double seconds = std::max(0.001, (getRealTime() - startMs) / 1000.0);
    writeErr("datagen: %s%" PRIu64 " games, %" PRIu64 " positions, %.0f positions/s, %.0f s\n", what, games,
             positions, (double)positions / seconds, seconds);
}

// Opens (creating it) and repairs the file before any worker starts; ends the program when it
// cannot be written.
void prepareFile(const char *file) {
    const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        writeErr("datagen: cannot open '%s' for writing: %s\n", file, strerror(errno));
        std::exit(1);
    }
    if (!S_ISREG(status.st_mode)) {
        writeErr("datagen: '%s' is not a regular file\n", file);
        std::exit(1);
    }
    int64_t dropped = 0;
    if (const int error = appendRecords(fd, nullptr, 0, &dropped)) {
        writeErr("datagen: cannot repair '%s': %s\n", file, strerror(error));
        std::exit(1);
    }
    if (dropped)
        writeErr("datagen: cut a partial record of %" PRId64 " bytes from the end of '%s'\n", dropped, file);
    close(fd);
}

} // namespace

void packPosition(const Board *board, int whiteScore, int result, uint8_t *record) {
    std::memset(record, 0, PACKED_POSITION_SIZE);
    const Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    putBytes(record, occupied, 8);
    int index = 0;
    for (Bitboard left = occupied; left && index < 32; index++) {
        const int piece = board->squares[poplsb(&left)];
        record[8 + index / 2] |= (uint8_t)((pieceType(piece) | pieceColour(piece) << 3) << (4 * (index & 1)));
    }
    putBytes(record + 24, (uint16_t)(int16_t)std::clamp(whiteScore, -32767, 32767), 2);
    record[26] = (uint8_t)result;

    int flags = board->sideToMove == BLACK;
    for (Bitboard rooks = board->castlingRooks; rooks;) {
        const int rook = poplsb(&rooks), colour = pieceColour(board->squares[rook]);
        const int king = getlsb(board->colours[colour] & board->pieces[KING]);
        flags |= 1 << (1 + 2 * colour + (fileOf(rook) < fileOf(king)));
    }
    record[27] = (uint8_t)flags;
    putBytes(record + 28, (uint64_t)std::clamp(board->fullmoveNumber, 0, 65535), 2);
    record[30] = (uint8_t)std::clamp(board->halfmoveClock, 0, 255);
    record[31] = board->enPassantSquare < 0 ? 255 : (uint8_t)board->enPassantSquare;
}

void runDatagen(const DatagenSettings &requested) {
    DatagenSettings settings = requested;
    settings.workers = std::min(settings.workers, settings.games);
    prepareFile(settings.file);

    // The searches' info lines are of no use here; progress goes to standard error.
    if (FILE *null = freopen("/dev/null", "w", stdout); !null) {
        writeErr("datagen: cannot silence standard output\n");
        std::exit(1);
    }
    if (settings.network) {
        if (const char *error = loadNetworkFile(settings.network)) {
            writeErr("datagen: cannot use the network '%.60s': %s\n", settings.network, error);
            std::exit(1);
        }
        UseNNUE = 1;
    }
    if (settings.syzygy) {
        tb_init(settings.syzygy);
        if (!TB_LARGEST) {
            writeErr("datagen: no tablebases found in '%s'\n", settings.syzygy);
            std::exit(1);
        }
    }

    const size_t sharedBytes = sizeof(WorkerProgress) * settings.workers;
    void *shared = mmap(nullptr, sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        writeErr("datagen: cannot map the progress counters: %s\n", strerror(errno));
        std::exit(1);
    }
    WorkerProgress *progress = static_cast<WorkerProgress *>(shared);
    for (uint64_t i = 0; i < settings.workers; i++) new (&progress[i]) WorkerProgress{{0}, {0}};

    // Installed before the fork, so that no worker ever runs with the default (fatal) action.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    writeErr("datagen: appending to '%s': %" PRIu64 " games, %" PRIu64 " workers, %" PRIu64
             " nodes a move, seed %" PRIu64 "%s%s%.200s\n",
             settings.file, settings.games, settings.workers, settings.nodes, settings.seed,
             settings.syzygy ? ", with tablebases" : "", settings.network ? ", network " : "",
             settings.network ? settings.network : "");

    const double startMs = getRealTime();
    const pid_t parent = getpid();
    std::vector<pid_t> workers(settings.workers, 0);
    bool failed = false;
    for (uint64_t i = 0; i < settings.workers && !failed; i++) {
        const pid_t pid = fork();
        if (pid == 0) {
            // A worker stops with its parent, even when the parent is killed outright.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) std::_Exit(1);
            std::_Exit(runWorker(settings, i, &progress[i]));
        }
        if (pid < 0) {
            writeErr("datagen: cannot start worker %" PRIu64 ": %s\n", i, strerror(errno));
            failed = true;
        } else
            workers[i] = pid;
    }

    int forwarded = 0;
    double lastReport = startMs;
    for (size_t alive = std::count_if(workers.begin(), workers.end(), [](pid_t p) { return p > 0; });
         alive;) {
        int status;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            for (pid_t &worker : workers)
                if (worker == pid) worker = 0, alive--;
            failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
        // A stop request, or a worker that failed (a full disk fails them all): stop the rest.
        const int stop = failed ? SIGTERM : StopSignal.load(std::memory_order_relaxed);
        if (stop && !forwarded) {
            for (pid_t worker : workers)
                if (worker > 0) kill(worker, stop);
            forwarded = stop;
        }
        if (getRealTime() - lastReport >= ReportEveryMs) {
            report("", progress, settings.workers, startMs);
            lastReport = getRealTime();
        }
        if (alive) {
            const timespec pause = {0, 50 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }

    const int stopped = StopSignal.load(std::memory_order_relaxed);
    report(failed        ? "failed after "
               : stopped ? "stopped after "
                         : "done: ",
           progress, settings.workers, startMs);
    std::exit(failed ? 1 : stopped ? 128 + stopped : 0);
}
