#include "datagen.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/queries.h"
#include "common/netformat.h"
#include "common/output.h"
#include "common/random.h"
#include "datafile.h"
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

// Openings: this many random plies from the game's start position (the standard one, or a
// Chess960 one for the fraction of games the run asks for), kept when the first search of the
// game scores them within BalancedScore.
constexpr int RandomPliesMin = 8, RandomPliesMax = 9;
constexpr int BalancedScore = 120;

// Adjudication. A win: both sides' searches agree on at least WinScore for WinPlies plies in a
// row. A draw: from move DrawFromMove on, DrawPlies plies in a row within DrawScore.
constexpr int WinScore = 1000, WinPlies = 6;
constexpr int DrawScore = 10, DrawPlies = 10, DrawFromMove = 40;

// The fifty-move rule, in plies without a capture or pawn move.
constexpr int FiftyMovePlies = 100;

// The parent looks at the workers this often and reports progress every ReportEveryMs.
constexpr long SupervisePauseNs = 50 * 1000 * 1000;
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

// Whether a game starts from a Chess960 position, and which, is drawn from its seed apart from
// the opening's plies: a game that keeps the standard start is the same whatever the fraction.
constexpr uint64_t Chess960Salt = 0xC960C960C960C960ull;

int occurrencesBefore(const Board *board) {
    int count = 0;
    const int oldest = std::max(0, board->historyLength - board->halfmoveClock);
    for (int i = board->historyLength - 2; i >= oldest; i -= 2)
        count += board->keyHistory[i] == board->zobristKey;
    return count;
}

int winFor(int colour) {
    return colour == WHITE ? netformat::RESULT_WHITE_WINS : netformat::RESULT_BLACK_WINS;
}

// The result the rules or the tablebases give the position, or -1 while the game goes on.
int finalResult(Board *board) {
    uint16_t moves[MAX_MOVES];
    if (genAllLegalMoves(board, moves) == 0)
        return board->checkers ? winFor(!board->sideToMove) : netformat::RESULT_DRAW;
    if (board->halfmoveClock >= FiftyMovePlies || occurrencesBefore(board) >= 2
        || boardDrawnByInsufficientMaterial(board))
        return netformat::RESULT_DRAW;
    // Only right after a capture or pawn move does the probe answer; that is when the piece
    // count falls into the tables' range.
    if (TB_LARGEST && popcount(board->colours[WHITE] | board->colours[BLACK]) <= TB_LARGEST) {
        const unsigned wdl = tablebasesProbeWDL(board, MAX_DEPTH);
        if (wdl == TB_WIN) return winFor(board->sideToMove);
        if (wdl == TB_LOSS) return winFor(!board->sideToMove);
        if (wdl != TB_RESULT_FAILED) return netformat::RESULT_DRAW;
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

// A fresh start as ucinewgame makes it, the table's generation included.
void newGame(Thread *pool) {
    resetThreadPool(pool);
    resetTT();
}

// Random plies from the game's start position; false when they end the game.
bool randomOpening(Board *board, const char *start, int chess960, Random *random) {
    boardFromFEN(board, start, chess960);
    const int plies = RandomPliesMin + random->below(RandomPliesMax - RandomPliesMin + 1);
    for (int ply = 0; ply < plies; ply++) {
        uint16_t moves[MAX_MOVES];
        const int count = genAllLegalMoves(board, moves);
        if (count == 0) return false;
        applyGameMove(board, moves[random->below(count)]);
    }
    return finalResult(board) < 0;
}

// The seed's game number game into records (32 bytes a position). False when a stop request cut
// it short.
bool playGame(Thread *pool, const DatagenSettings &settings, uint64_t game, std::vector<uint8_t> *records) {
    Random random = {gameSeed(settings.seed, game)};
    char start[64];
    const int chess960 = chess960StartOf(settings.seed, game, settings.chess960PerMille);
    if (chess960 >= 0)
        chess960StartFEN(chess960, start);
    else
        snprintf(start, sizeof start, "%s", StartFEN);
    Board board;
    Searched found;
    newGame(pool);
    do {
        if (stopRequested()) return false;
        while (!randomOpening(&board, start, chess960 >= 0, &random)) {
        }
        found = searchNodes(pool, &board, settings.nodes);
    } while (!found.scored || std::abs(found.score) > BalancedScore);

    records->clear();
    int winPlies = 0, lossPlies = 0, drawPlies = 0, result;
    while (true) {
        const int whiteScore = board.sideToMove == WHITE ? found.score : -found.score;
        if (found.scored && !board.checkers && !isNoisy(&board, found.move)) {
            records->resize(records->size() + netformat::RECORD_SIZE);
            packPosition(&board, whiteScore, netformat::RESULT_DRAW,
                         records->data() + records->size() - netformat::RECORD_SIZE);
        }
        winPlies = found.scored && whiteScore >= WinScore ? winPlies + 1 : 0;
        lossPlies = found.scored && whiteScore <= -WinScore ? lossPlies + 1 : 0;
        drawPlies = found.scored && std::abs(whiteScore) <= DrawScore && board.fullmoveNumber >= DrawFromMove
            ? drawPlies + 1
            : 0;
        if (winPlies >= WinPlies || lossPlies >= WinPlies || drawPlies >= DrawPlies) {
            result = winPlies >= WinPlies ? netformat::RESULT_WHITE_WINS
                : lossPlies >= WinPlies   ? netformat::RESULT_BLACK_WINS
                                          : netformat::RESULT_DRAW;
            break;
        }
        applyGameMove(&board, found.move);
        if ((result = finalResult(&board)) >= 0) break;
        if (stopRequested()) return false;
        found = searchNodes(pool, &board, settings.nodes);
    }
    // The result byte, filled in once the game is over.
    for (size_t at = netformat::RECORD_RESULT; at < records->size(); at += netformat::RECORD_SIZE)
        (*records)[at] = (uint8_t)result;
    return true;
}

// The games of worker index among workers: the index-th game of the seed and every workers-th
// after it, less those already done (sorted). Returns the exit status.
int runWorker(const DatagenSettings &settings, const DataFile &file, const std::vector<uint64_t> &done,
              uint64_t index, uint64_t workers, WorkerProgress *progress) {
    DataFile own;
    if (const int error = reopenDataFile(file, &own)) {
        writeErr("datagen: worker %" PRIu64 " cannot open '%s': %s\n", index, settings.file, strerror(error));
        return 1;
    }
    Thread *pool = createThreadPool(1);
    if (!pool || !initTT(HashMB)) {
        writeErr("datagen: worker %" PRIu64 " cannot allocate its tables\n", index);
        return 1;
    }
    std::vector<uint8_t> records;
    for (uint64_t game = index; game < settings.games; game += workers) {
        if (std::binary_search(done.begin(), done.end(), game)) continue;
        if (!playGame(pool, settings, game, &records)) break;
        if (const int error = appendGame(own, settings.seed, game, records)) {
            writeErr("datagen: cannot write to '%s': %s\n", settings.file, strerror(error));
            return 1;
        }
        progress->positions.fetch_add(records.size() / netformat::RECORD_SIZE, std::memory_order_relaxed);
        progress->games.fetch_add(1, std::memory_order_relaxed);
    }
    deleteThreadPool(pool);
    closeDataFile(own);
    return 0;
}

// A run under way: its workers and what they have done.
struct Run {
    DatagenSettings settings;
    DataFile file;
    std::vector<uint64_t> done; // the seed's games in the file already, sorted
    uint64_t workers;
    WorkerProgress *progress;
    std::vector<pid_t> pids; // 0 once a worker has ended
    double startMs;
    bool failed = false;
};

void report(const Run &run, const char *what) {
    uint64_t games = 0, positions = 0;
    for (uint64_t i = 0; i < run.workers; i++) {
        games += run.progress[i].games.load(std::memory_order_relaxed);
        positions += run.progress[i].positions.load(std::memory_order_relaxed);
    }
    const double seconds = std::max(0.001, (getRealTime() - run.startMs) / 1000.0);
    writeErr("datagen: %s%" PRIu64 " games, %" PRIu64 " positions, %.0f positions/s, %.0f s\n", what, games,
             positions, (double)positions / seconds, seconds);
}

// Everything before the first game: the evaluation, the tables, the files, the shared progress
// counters, the signal handlers, then the workers. Ends the program when something cannot be had,
// and when the seed has all its games already.
void startRun(Run *run) {
    const DatagenSettings &settings = run->settings;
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
    } else
        UseNNUE = 0; // without --nnue the games are the hand-tuned evaluation's, whatever the default
    if (settings.syzygy) {
        tb_init(settings.syzygy);
        if (!TB_LARGEST) {
            writeErr("datagen: no tablebases found in '%s'\n", settings.syzygy);
            std::exit(1);
        }
    }

    run->done = openDataFile(settings.file, settings.seed, settings.games, &run->file);
    const uint64_t already = run->done.size(), left = settings.games - already;
    if (!left) {
        writeErr("datagen: seed %" PRIu64 " has all its %" PRIu64 " games in '%s' already: nothing to play\n",
                 settings.seed, settings.games, settings.file);
        std::exit(0);
    }
    run->workers = std::min(settings.workers, left);
    const size_t sharedBytes = sizeof(WorkerProgress) * run->workers;
    void *shared = mmap(nullptr, sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        writeErr("datagen: cannot map the progress counters: %s\n", strerror(errno));
        std::exit(1);
    }
    run->progress = static_cast<WorkerProgress *>(shared);
    for (uint64_t i = 0; i < run->workers; i++) new (&run->progress[i]) WorkerProgress{{0}, {0}};

    // Installed before the fork, so that no worker ever runs with the default (fatal) action.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (already)
        writeErr("datagen: seed %" PRIu64 " has %" PRIu64 " of its %" PRIu64
                 " games in '%s' already: playing the other %" PRIu64 "\n",
                 settings.seed, already, settings.games, settings.file, left);
    char chess960[64] = "";
    if (settings.chess960PerMille)
        snprintf(chess960, sizeof chess960, ", %d in 1000 games from Chess960 positions",
                 settings.chess960PerMille);
    writeErr("datagen: appending to '%s': %" PRIu64 " games, %" PRIu64 " workers, %" PRIu64
             " nodes a move, seed %" PRIu64 "%s%s%s%.200s\n",
             settings.file, settings.games, run->workers, settings.nodes, settings.seed, chess960,
             settings.syzygy ? ", with tablebases" : "",
             settings.network ? ", network " : ", hand-tuned evaluation",
             settings.network ? settings.network : "");

    run->startMs = getRealTime();
    const pid_t parent = getpid();
    run->pids.assign(run->workers, 0);
    for (uint64_t i = 0; i < run->workers && !run->failed; i++) {
        const pid_t pid = fork();
        if (pid == 0) {
            // A worker stops with its parent, even when the parent is killed outright.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) std::_Exit(1);
            std::_Exit(runWorker(settings, run->file, run->done, i, run->workers, &run->progress[i]));
        }
        if (pid < 0) {
            writeErr("datagen: cannot start worker %" PRIu64 ": %s\n", i, strerror(errno));
            run->failed = true;
        } else
            run->pids[i] = pid;
    }
}

// Waits for every worker, passing a stop request on (and stopping the rest when one fails: a
// full disk fails them all), with a progress line every ReportEveryMs.
void superviseRun(Run *run) {
    int forwarded = 0;
    double lastReport = run->startMs;
    for (size_t alive = std::count_if(run->pids.begin(), run->pids.end(), [](pid_t p) { return p > 0; });
         alive;) {
        int status;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            for (pid_t &worker : run->pids)
                if (worker == pid) worker = 0, alive--;
            run->failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
        const int stop = run->failed ? SIGTERM : StopSignal.load(std::memory_order_relaxed);
        if (stop && !forwarded) {
            for (pid_t worker : run->pids)
                if (worker > 0) kill(worker, stop);
            forwarded = stop;
        }
        if (getRealTime() - lastReport >= ReportEveryMs) {
            report(*run, "");
            lastReport = getRealTime();
        }
        if (alive) {
            const timespec pause = {0, SupervisePauseNs};
            nanosleep(&pause, nullptr);
        }
    }
}

// The last line and the exit status: failed, stopped by a signal, or done.
[[noreturn]] void finishRun(const Run &run) {
    const int stopped = StopSignal.load(std::memory_order_relaxed);
    report(run, run.failed ? "failed after " : stopped ? "stopped after " : "done: ");
    std::exit(run.failed ? 1 : stopped ? 128 + stopped : 0);
}

} // namespace

void packPosition(const Board *board, int whiteScore, int result, uint8_t *record) {
    using namespace netformat;
    std::memset(record, 0, RECORD_SIZE);
    const Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    writeLE(record + RECORD_OCCUPANCY, occupied, 8);
    int index = 0;
    for (Bitboard left = occupied; left && index < RECORD_MAX_PIECES; index++) {
        const int piece = board->squares[poplsb(&left)];
        const int code = pieceType(piece) + (pieceColour(piece) == BLACK ? RECORD_BLACK_PIECE : 0);
        record[RECORD_PIECES + index / 2] |= (uint8_t)(code << (4 * (index & 1)));
    }
    writeLE(record + RECORD_SCORE, (uint16_t)(int16_t)std::clamp(whiteScore, -32767, 32767), 2);
    record[RECORD_RESULT] = (uint8_t)result;

    int flags = board->sideToMove == BLACK ? RECORD_BLACK_TO_MOVE : 0;
    for (Bitboard rooks = board->castlingRooks; rooks;) {
        const int rook = poplsb(&rooks), colour = pieceColour(board->squares[rook]);
        const int king = getlsb(board->colours[colour] & board->pieces[KING]);
        flags |= 1 << (RECORD_CASTLING_SHIFT + 2 * colour + (fileOf(rook) < fileOf(king)));
    }
    record[RECORD_FLAGS] = (uint8_t)flags;
    writeLE(record + RECORD_FULLMOVE, (uint64_t)std::clamp(board->fullmoveNumber, 0, 65535), 2);
    record[RECORD_HALFMOVE] = (uint8_t)std::clamp(board->halfmoveClock, 0, 255);
    record[RECORD_EN_PASSANT] =
        (uint8_t)(board->enPassantSquare < 0 ? (int)RECORD_NO_EN_PASSANT : board->enPassantSquare);
}

int chess960StartOf(uint64_t seed, uint64_t game, int perMille) {
    const uint64_t draw = mix64(gameSeed(seed, game) ^ Chess960Salt);
    return draw % 1000 < (uint64_t)std::max(perMille, 0) ? (int)(draw / 1000 % CHESS960_POSITIONS) : -1;
}

void runDatagen(const DatagenSettings &settings) {
    Run run;
    run.settings = settings;
    startRun(&run);
    superviseRun(&run);
    finishRun(run);
}
