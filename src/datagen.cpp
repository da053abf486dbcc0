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
#include <string>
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
//
// The journal (the data file's name and ".games") makes a run that was stopped continue exactly:
// a text line "base <end>" for what the data file held before it, then one line
// "game <seed> <number> <end>" per game appended, end being the data file's size in bytes once
// the game's records are in. A game is appended under an exclusive lock on the data file: first
// the data file is cut back to the last journaled end (a writer killed in between leaves records
// of no journaled game, or half a record), then the records go in, then the journal line. A seed's
// games are numbered, and every game is the same whichever worker plays it, so a run plays only
// the numbers its seed has not journaled: no game twice, none lost, whatever the worker counts.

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

// The last line of a journal is read from this many bytes before its end: more than one line.
constexpr size_t JournalTail = 256;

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

// The two files of a run, open for the whole of it.
struct Files {
    const char *data;
    std::string journal;
    int dataFd, journalFd;
};

int lockFile(int fd) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

int writeAll(int fd, const void *bytes, size_t size) {
    ssize_t written;
    do written = write(fd, bytes, size);
    while (written < 0 && errno == EINTR);
    return written == (ssize_t)size ? 0 : written < 0 ? errno : ENOSPC;
}

// The end of the data that the journal's last whole line records, or -1 when the journal has no
// whole line; a line cut short by a killed writer is cut off. Returns 0 or the errno value.
int lastJournaledEnd(int fd, int64_t *end) {
    struct stat status;
    if (fstat(fd, &status) != 0) return errno;
    char tail[JournalTail + 1];
    const off_t from = std::max<off_t>(0, status.st_size - (off_t)JournalTail);
    const ssize_t got = pread(fd, tail, (size_t)(status.st_size - from), from);
    if (got != status.st_size - from) return got < 0 ? errno : EIO;
    ssize_t last = got - 1;
    while (last >= 0 && tail[last] != '\n') last--;
    if (last < got - 1 && ftruncate(fd, from + last + 1) != 0) return errno;
    *end = -1;
    if (last < 0) return 0;
    tail[last] = '\0';
    const char *line = strrchr(tail, '\n');
    const char *word = strrchr(line ? line : tail, ' ');
    *end = word ? strtoll(word + 1, nullptr, 10) : -1;
    return 0;
}

// Appends one game under the lock, as the comment at the top says. Returns 0 or the errno value.
int appendGame(const Files &files, uint64_t seed, uint64_t game, const std::vector<uint8_t> &records) {
    if (const int error = lockFile(files.dataFd)) return error;
    int64_t end = -1;
    struct stat status;
    int error = lastJournaledEnd(files.journalFd, &end);
    if (!error && fstat(files.dataFd, &status) != 0) error = errno;
    if (!error && (end < 0 || status.st_size < end)) error = EIO; // changed behind the run's back
    if (!error && status.st_size > end && ftruncate(files.dataFd, end) != 0) error = errno;
    if (!error) {
        error = writeAll(files.dataFd, records.data(), records.size());
        if (!error) {
            char line[96];
            const int length = snprintf(line, sizeof line, "game %" PRIu64 " %" PRIu64 " %" PRId64 "\n", seed,
                                        game, end + (int64_t)records.size());
            error = writeAll(files.journalFd, line, (size_t)length);
        }
        // Records without their journal line are taken back (or cut by the next writer).
        if (error && ftruncate(files.dataFd, end) != 0) {
        }
    }
    flock(files.dataFd, LOCK_UN);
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
    if (board->halfmoveClock >= FiftyMovePlies || occurrencesBefore(board) >= 2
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
        found = searchNodes(pool, &board, settings.nodes);
    }
    // The result byte, filled in once the game is over.
    for (size_t at = netformat::RECORD_RESULT; at < records->size(); at += PACKED_POSITION_SIZE)
        (*records)[at] = (uint8_t)result;
    return true;
}

// The games of worker index among workers: the index-th game of the seed and every workers-th
// after it, less those already done (sorted). Returns the exit status.
int runWorker(const DatagenSettings &settings, const Files &files, const std::vector<uint64_t> &done,
              uint64_t index, uint64_t workers, WorkerProgress *progress) {
    // Its own opening of both files: a lock belongs to an opening, and the parent's is shared.
    Files own = files;
    own.dataFd = open(files.data, O_RDWR | O_APPEND | O_CLOEXEC);
    own.journalFd = open(files.journal.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (own.dataFd < 0 || own.journalFd < 0) {
        writeErr("datagen: worker %" PRIu64 " cannot open '%s': %s\n", index, settings.file, strerror(errno));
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
        progress->positions.fetch_add(records.size() / PACKED_POSITION_SIZE, std::memory_order_relaxed);
        progress->games.fetch_add(1, std::memory_order_relaxed);
    }
    deleteThreadPool(pool);
    close(own.dataFd);
    close(own.journalFd);
    return 0;
}

[[noreturn]] void stopWith(const char *format, const char *file, const char *detail) {
    writeErr(format, file, detail);
    std::exit(1);
}

// One run of a seed into a file at a time: a second one would play the same games meanwhile.
// The claim is a record lock on one byte of the journal, chosen by the seed, held while this
// process keeps the journal open; closing any descriptor of the file in this process would drop
// it, so the journal is only ever read through the one descriptor. Workers need no claim.
void claimSeed(const DatagenSettings &settings, int journalFd) {
    struct flock claim;
    std::memset(&claim, 0, sizeof claim);
    claim.l_type = F_WRLCK;
    claim.l_whence = SEEK_SET;
    claim.l_start = (off_t)(mix64(settings.seed) >> 2); // any non-negative offset will do
    claim.l_len = 1;
    if (fcntl(journalFd, F_SETLK, &claim) == 0) return;
    writeErr("datagen: another run is playing seed %" PRIu64 " into '%s'\n", settings.seed, settings.file);
    std::exit(1);
}

// Opens both files, creating them, and brings them into agreement before any worker starts:
// the data file is cut back to what the journal records (a new journal records what is there).
// Returns the numbers of the seed's games that the journal lists, sorted. Ends the program when
// the files cannot be used.
std::vector<uint64_t> openFiles(const DatagenSettings &settings, Files *files) {
    files->data = settings.file;
    files->journal = std::string(settings.file) + JournalSuffix;
    const char *journal = files->journal.c_str();
    files->dataFd = open(settings.file, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat status;
    if (files->dataFd < 0 || fstat(files->dataFd, &status) != 0)
        stopWith("datagen: cannot open '%s' for writing: %s\n", settings.file, strerror(errno));
    if (!S_ISREG(status.st_mode)) stopWith("datagen: '%s' is not a regular file%s\n", settings.file, "");
    files->journalFd = open(journal, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (files->journalFd < 0)
        stopWith("datagen: cannot open the journal '%s': %s\n", journal, strerror(errno));
    claimSeed(settings, files->journalFd);
    if (const int error = lockFile(files->dataFd))
        stopWith("datagen: cannot lock '%s': %s\n", settings.file, strerror(error));

    int64_t end;
    if (const int error = lastJournaledEnd(files->journalFd, &end))
        stopWith("datagen: cannot read the journal '%s': %s\n", journal, strerror(error));
    fstat(files->dataFd, &status);
    if (end >= 0 && status.st_size == 0 && end > 0) {
        // The data were removed: what the journal lists is in no file any more.
        writeErr("datagen: '%s' is empty: starting its journal '%s' afresh\n", settings.file, journal);
        if (ftruncate(files->journalFd, 0) != 0)
            stopWith("datagen: cannot reset '%s': %s\n", journal, strerror(errno));
        end = -1;
    }
    if (end < 0) {
        end = status.st_size - status.st_size % PACKED_POSITION_SIZE;
        char line[64];
        const int length = snprintf(line, sizeof line, "base %" PRId64 "\n", end);
        if (const int error = writeAll(files->journalFd, line, (size_t)length))
            stopWith("datagen: cannot write the journal '%s': %s\n", journal, strerror(error));
    }
    if (status.st_size < end) {
        writeErr("datagen: '%s' holds %" PRId64 " bytes, less than its journal '%s' lists (%" PRId64
                 "): remove the journal to start it afresh\n",
                 settings.file, (int64_t)status.st_size, journal, end);
        std::exit(1);
    }
    if (status.st_size > end) {
        if (ftruncate(files->dataFd, end) != 0)
            stopWith("datagen: cannot repair '%s': %s\n", settings.file, strerror(errno));
        writeErr("datagen: cut %" PRId64 " bytes of no journaled game from the end of '%s'\n",
                 (int64_t)(status.st_size - end), settings.file);
    }

    // The seed's games already in the file, read without a second descriptor (see claimSeed).
    std::vector<uint64_t> done;
    std::string text;
    char chunk[1 << 16];
    for (ssize_t got; (got = pread(files->journalFd, chunk, sizeof chunk, (off_t)text.size())) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) stopWith("datagen: cannot read the journal '%s': %s\n", journal, strerror(errno));
        text.append(chunk, (size_t)got);
    }
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        uint64_t seed, game;
        if (sscanf(text.c_str() + at, "game %" SCNu64 " %" SCNu64, &seed, &game) == 2 && seed == settings.seed
            && game < settings.games)
            done.push_back(game);
        if (text.find('\n', at) == std::string::npos) break;
    }
    flock(files->dataFd, LOCK_UN);
    std::sort(done.begin(), done.end());
    done.erase(std::unique(done.begin(), done.end()), done.end());
    return done;
}

// A run under way: its workers and what they have done.
struct Run {
    DatagenSettings settings;
    Files files;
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

    run->done = openFiles(settings, &run->files);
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
            std::_Exit(runWorker(settings, run->files, run->done, i, run->workers, &run->progress[i]));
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
    putBytes(record + RECORD_OCCUPANCY, occupied, 8);
    int index = 0;
    for (Bitboard left = occupied; left && index < RECORD_MAX_PIECES; index++) {
        const int piece = board->squares[poplsb(&left)];
        const int code = pieceType(piece) + (pieceColour(piece) == BLACK ? RECORD_BLACK_PIECE : 0);
        record[RECORD_PIECES + index / 2] |= (uint8_t)(code << (4 * (index & 1)));
    }
    putBytes(record + RECORD_SCORE, (uint16_t)(int16_t)std::clamp(whiteScore, -32767, 32767), 2);
    record[RECORD_RESULT] = (uint8_t)result;

    int flags = board->sideToMove == BLACK ? RECORD_BLACK_TO_MOVE : 0;
    for (Bitboard rooks = board->castlingRooks; rooks;) {
        const int rook = poplsb(&rooks), colour = pieceColour(board->squares[rook]);
        const int king = getlsb(board->colours[colour] & board->pieces[KING]);
        flags |= 1 << (RECORD_CASTLING_SHIFT + 2 * colour + (fileOf(rook) < fileOf(king)));
    }
    record[RECORD_FLAGS] = (uint8_t)flags;
    putBytes(record + RECORD_FULLMOVE, (uint64_t)std::clamp(board->fullmoveNumber, 0, 65535), 2);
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
