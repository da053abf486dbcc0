#include "go.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "common/output.h"
#include "movegen/movegen.h"
#include "search/iterate.h"
#include "search/limits.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebase/probe.h"
#include "uci.h"

namespace {

// Owned here so that it stays readable after getBestMove returns (bench reads the score of its
// depth through the main thread's progress pointer) until the next search begins.
SearchProgress Progress;

// One handle per helper thread; grown before a search starts, never during one.
std::vector<pthread_t> HelperHandles;
std::vector<char> HelperStarted;

void *helperMain(void *thread) {
    iterativeDeepening((Thread *)thread);
    return nullptr;
}

// Under pondering, or an infinite search that no stop has ended yet, the interface is not
// ready for a bestmove line: the result waits, letting the processor go between looks.
bool resultHeld(const Limits *limits) {
    return IS_PONDERING.load(std::memory_order_relaxed)
        || (limits->infinite && !ABORT_SIGNAL.load(std::memory_order_relaxed));
}

void holdResult(const Limits *limits) {
    while (resultHeld(limits))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The value of go nodes or go mate: a positive decimal count (past 64 bits it saturates).
// Anything else is refused with one line and the limit stays off.
uint64_t positiveCount(const char *keyword, const char *text) {
    if (*text >= '1' && *text <= '9') {
        const char *p = text;
        while (*p >= '0' && *p <= '9')
            p++;
        if (*p == '\0')
            return strtoull(text, nullptr, 10); // ULLONG_MAX when it overflows
    }
    writeOut("info string ignoring go %s %s: not a positive number\n", keyword, text);
    return 0;
}

bool listContains(const uint16_t *moves, int count, uint16_t move) {
    return std::find(moves, moves + count, move) != moves + count;
}

// The root moves this search may play, in generation order: the legal moves, less those the
// line did not name after searchmoves and those the tablebases barred (unless that bars all).
int rootCandidates(Board *board, const Limits *limits, uint16_t *moves) {
    uint16_t legal[MAX_MOVES];
    const int legalCount = genAllLegalMoves(board, legal);
    int count = 0, allowed = 0;
    for (int i = 0; i < legalCount; i++) {
        if (limits->restrictRootMoves && !listContains(limits->searchMoves, MAX_ROOT_MOVES, legal[i]))
            continue;
        moves[count++] = legal[i];
    }
    for (int i = 0; i < count; i++)
        if (!listContains(limits->excludedRootMoves, MAX_ROOT_MOVES, moves[i]))
            moves[allowed++] = moves[i];
    return allowed ? allowed : count;
}

// A ponder move is kept only when it is legal after the best move.
uint16_t checkedPonderMove(const Board *board, uint16_t best, uint16_t ponder) {
    if (ponder == MOVE_NONE)
        return MOVE_NONE;
    Board after = *board;
    Undo undo;
    applyMove(&after, best, &undo);
    uint16_t replies[MAX_MOVES];
    const int count = genAllLegalMoves(&after, replies);
    return listContains(replies, count, ponder) ? ponder : MOVE_NONE;
}

void runSearchThreads(Thread *pool) {
    const int helpers = pool->poolSize - 1;
    if ((int)HelperHandles.size() < helpers) {
        HelperHandles.resize(helpers);
        HelperStarted.resize(helpers);
    }
    for (int i = 0; i < helpers; i++)
        HelperStarted[i] = pthread_create(&HelperHandles[i], nullptr, helperMain, &pool[i + 1]) == 0;

    iterativeDeepening(&pool[0]);

    // An infinite search that completed its last depth by itself still waits for stop, the only
    // word that ends it; the stop also ends the helpers.
    while (pool->limits->infinite && !ABORT_SIGNAL.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The main thread's result is final: the helpers stop before any wait for ponderhit.
    ABORT_SIGNAL.store(1, std::memory_order_relaxed);
    for (int i = 0; i < helpers; i++)
        if (HelperStarted[i])
            pthread_join(HelperHandles[i], nullptr);
}

} // namespace

void parseGoLimits(Limits *limits, const char *command, Board *board, int multiPV) {
    uint16_t legal[MAX_MOVES];
    char texts[MAX_MOVES][8];
    const int legalCount = genAllLegalMoves(board, legal);
    for (int i = 0; i < legalCount; i++)
        moveToString(legal[i], texts[i], board->chess960);

    char line[sizeof GoRequest::command];
    snprintf(line, sizeof line, "%s", command);
    char *tokens[sizeof line / 2 + 1];
    int tokenCount = 0;
    char *save = nullptr;
    for (char *token = strtok_r(line, " ", &save); token; token = strtok_r(nullptr, " ", &save))
        tokens[tokenCount++] = token;

    const bool white = board->sideToMove == WHITE;
    double wtime = 0, btime = 0, winc = 0, binc = 0;
    bool hasClock[COLOUR_NB] = {false, false};
    int collected = 0;
    limits->movesToGo = -1;

    for (int i = 1; i < tokenCount; i++) {
        const char *token = tokens[i];
        // A keyword at the very end of the line has no value: it reads as 0.
        const char *next = i + 1 < tokenCount ? tokens[i + 1] : "0";
        bool takesValue = true;
        if (!strcmp(token, "wtime")) wtime = atoi(next), hasClock[WHITE] = true;
        else if (!strcmp(token, "btime")) btime = atoi(next), hasClock[BLACK] = true;
        else if (!strcmp(token, "winc")) winc = atoi(next);
        else if (!strcmp(token, "binc")) binc = atoi(next);
        else if (!strcmp(token, "movestogo")) limits->movesToGo = atoi(next);
        else if (!strcmp(token, "movetime")) limits->moveTimeMs = atoi(next);
        else if (!strcmp(token, "depth")) limits->targetDepth = atoi(next);
        else if (!strcmp(token, "nodes")) limits->nodeLimit = positiveCount(token, next);
        else if (!strcmp(token, "mate"))
            limits->mateLimit = (int)std::min<uint64_t>(positiveCount(token, next), MAX_DEPTH);
        else {
            takesValue = false;
            if (!strcmp(token, "infinite")) limits->infinite = 1;
            else if (!strcmp(token, "searchmoves")) limits->restrictRootMoves = 1;
        }
        if (takesValue) {
            i += 1;
            continue;
        }
        for (int m = 0; m < legalCount; m++)
            if (!strcmp(token, texts[m]) && !listContains(limits->searchMoves, collected, legal[m]))
                limits->searchMoves[collected++] = legal[m];
    }

    limits->clockMs = white ? wtime : btime;
    limits->incrementMs = white ? winc : binc;
    limits->fixedMoveTime = limits->moveTimeMs != 0;
    limits->fixedDepth = limits->targetDepth != 0;
    // go nodes and go mate alone have no clock: only their own limit (or stop) ends them.
    const bool clockGiven = white ? hasClock[WHITE] : hasClock[BLACK];
    const bool ownLimit = limits->nodeLimit || limits->mateLimit;
    limits->selfManaged = !limits->fixedDepth && !limits->fixedMoveTime && !limits->infinite
                       && (clockGiven || !ownLimit);
    const int lines = std::clamp(multiPV, 1, (int)MAX_ROOT_MOVES);
    limits->multiPV = std::min(lines, limits->restrictRootMoves ? collected : legalCount);
}

void getBestMove(Thread *pool, Board *board, Limits *limits, uint16_t *best, uint16_t *ponder) {
    std::memset(&Progress, 0, sizeof Progress);
    pool->progress = &Progress;
    *best = *ponder = MOVE_NONE;

    // The search adds up to PLY_LIMIT keys to the history; only the newest ones matter.
    Board root = *board;
    if (root.historyLength > (int)KEY_HISTORY_SIZE - (int)PLY_LIMIT - 8)
        trimKeyHistory(&root, KEY_HISTORY_SIZE / 2);

    uint16_t candidates[MAX_MOVES];
    int candidateCount = rootCandidates(&root, limits, candidates);
    if (candidateCount == 0) {
        uint16_t legal[MAX_MOVES];
        const bool mated = root.checkers && genAllLegalMoves(&root, legal) == 0;
        writeOut(mated ? "info depth 0 score mate 0\n" : "info depth 0 score cp 0\n");
        holdResult(limits);
        return;
    }
    limits->multiPV = std::clamp(limits->multiPV, 1, candidateCount);

    unsigned wdl;
    if (!limits->restrictRootMoves && limits->multiPV == 1
        && tablebasesProbeDTZ(&root, limits->excludedRootMoves, best, ponder, &wdl)) {
        if (listContains(candidates, candidateCount, *best)) {
            *ponder = MOVE_NONE;
            uciReportTablebaseRoot(&root, *best, wdl, getRealTime() - limits->startMs);
            holdResult(limits);
            return;
        }
        *best = *ponder = MOVE_NONE; // not a move of this position: search instead
    }
    // In analysis mode the probe may have barred some root moves.
    candidateCount = rootCandidates(&root, limits, candidates);

    Progress.instability = 0;
    updateTT();
    Progress.startMs = limits->startMs;
    initTimeManagment(&Progress, limits);
    newSearchThreadPool(pool, &root, limits, &Progress);

    runSearchThreads(pool);
    holdResult(limits);

    // A search stopped before its first depth completed still answers with a legal move.
    const uint16_t found = Progress.depthBestMove[Progress.completedDepth];
    if (Progress.completedDepth > 0 && listContains(candidates, candidateCount, found)) {
        *best = found;
        *ponder = checkedPonderMove(&root, found, Progress.depthPonderMove[Progress.completedDepth]);
    } else
        *best = candidates[0];
}

void uciGo(GoRequest *request) {
    // The search works on its own copies: the loop may print or perft the game board meanwhile.
    Limits limits;
    std::memset(&limits, 0, sizeof limits);
    limits.startMs = getRealTime();
    Board board = *request->board;
    parseGoLimits(&limits, request->command, &board, request->multiPV);

    uint16_t best, ponder;
    getBestMove(request->threads, &board, &limits, &best, &ponder);

    char bestText[8] = "0000", ponderText[8];
    if (best != MOVE_NONE)
        moveToString(best, bestText, board.chess960);
    if (ponder != MOVE_NONE) {
        moveToString(ponder, ponderText, board.chess960);
        writeOut("bestmove %s ponder %s\n", bestText, ponderText);
    } else
        writeOut("bestmove %s \n", bestText);

    READYLOCK.release();
}
