#include "search/launch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "board/board.h"
#include "board/move.h"
#include "common/output.h"
#include "movegen/movegen.h"
#include "search/iterate.h"
#include "search/limits.h"
#include "search/search.h"
#include "search/skill.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/wdl.h"
#include "tablebase/probe.h"

namespace {

// How often a held result looks whether it may go.
constexpr auto HoldPollInterval = std::chrono::milliseconds(1);

// The search adds up to PLY_LIMIT keys to the root's history, and a few more slots stay spare;
// a history that leaves less room keeps only its newest half, far more than repetitions need.
constexpr int HistorySpareKeys = 8;
constexpr int RootHistoryLimit = (int)KEY_HISTORY_SIZE - (int)PLY_LIMIT - HistorySpareKeys;

// Owned here so that it stays readable after getBestMove returns (bench reads the score of its
// depth through the main thread's progress pointer) until the next search begins.
SearchProgress Progress;

// Under pondering, or an infinite search that no stop has ended yet, the interface is not
// ready for a bestmove line: the result waits, letting the processor go between looks.
bool resultHeld(const Limits *limits) {
    return IS_PONDERING.load(std::memory_order_relaxed)
        || (limits->infinite && !ABORT_SIGNAL.load(std::memory_order_relaxed));
}

void holdResult(const Limits *limits) {
    while (resultHeld(limits)) std::this_thread::sleep_for(HoldPollInterval);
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
    for (int i = 0; i < legalCount; i++)
        if (rootMoveNamed(limits, legal[i])) moves[count++] = legal[i];
    for (int i = 0; i < count; i++)
        if (!rootMoveBarred(limits, moves[i])) moves[allowed++] = moves[i];
    return allowed ? allowed : count;
}

// A ponder move is kept only when it is legal after the best move.
uint16_t checkedPonderMove(const Board *board, uint16_t best, uint16_t ponder) {
    if (ponder == MOVE_NONE) return MOVE_NONE;
    Board after = *board;
    Undo undo;
    applyMove(&after, best, &undo);
    uint16_t replies[MAX_MOVES];
    const int count = genAllLegalMoves(&after, replies);
    return listContains(replies, count, ponder) ? ponder : MOVE_NONE;
}

// Analysis of a root the tables know: the lines whose move keeps the root's result are to show
// the tables' score.
void giveTablesVerdict(Board *root, SearchProgress *progress) {
    unsigned rootClass;
    const int keeping = tablebasesRootVerdict(root, &rootClass, progress->verdictMoves);
    if (keeping == 0) return;
    int bound;
    progress->verdictValue = tablebasesScoreWDL(rootClass, 0, &bound);
    progress->verdictMoveCount = keeping;
}

void runSearchThreads(Thread *pool) {
    startSearchHelpers(pool);
    iterativeDeepening(&pool[0]);

    // An infinite search that completed its last depth by itself still waits for stop, the only
    // word that ends it; the stop also ends the helpers.
    while (pool->limits->infinite && !ABORT_SIGNAL.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(HoldPollInterval);

    // The main thread's result is final: the helpers stop before any wait for ponderhit.
    ABORT_SIGNAL.store(1, std::memory_order_relaxed);
    waitForSearchHelpers(pool);
}

} // namespace

void getBestMove(Thread *pool, Board *board, Limits *limits, uint16_t *best, uint16_t *ponder) {
    std::memset(&Progress, 0, sizeof Progress);
    pool->progress = &Progress;
    *best = *ponder = MOVE_NONE;

    Board root = *board;
    if (root.historyLength > RootHistoryLimit) trimKeyHistory(&root, KEY_HISTORY_SIZE / 2);

    uint16_t candidates[MAX_MOVES];
    int candidateCount = rootCandidates(&root, limits, candidates);
    if (candidateCount == 0) {
        uint16_t legal[MAX_MOVES];
        const bool over = genAllLegalMoves(&root, legal) == 0, mated = over && root.checkers;
        char chances[ChancesTextSize];
        if (over) // mate or stalemate: a certain result
            certainChancesText(chances, sizeof chances, mated ? -MATE_SCORE : 0);
        else
            wdlText(chances, sizeof chances, 0, &root);
        writeOut(mated ? "info depth 0 score mate 0%s\n" : "info depth 0 score cp 0%s\n", chances);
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
    if (ANALYSISMODE) giveTablesVerdict(&root, &Progress);
    weakenSearch(limits, candidateCount);

    Progress.instability = 0;
    updateTT();
    Progress.startMs = limits->startMs;
    initTimeManagment(&Progress, limits);
    newSearchThreadPool(pool, &root, limits, &Progress);

    runSearchThreads(pool);
    holdResult(limits);

    // A search stopped before its first depth completed still answers with a legal move.
    uint16_t found = Progress.depthBestMove[Progress.completedDepth];
    uint16_t expected = Progress.depthPonderMove[Progress.completedDepth];
    pickSkillMove(&Progress, limits, &root, &found, &expected);
    if (Progress.completedDepth > 0 && listContains(candidates, candidateCount, found)) {
        *best = found;
        *ponder = checkedPonderMove(&root, found, expected);
        uciReportAtStop(pool, found);
    } else
        *best = candidates[0];
}
