#include "search/iterate.h"

#include <algorithm>
#include <cinttypes>
#include <csetjmp>
#include <cstdio>

#include "board/move.h"
#include "common/output.h"
#include "search/binding.h"
#include "search/limits.h"
#include "search/params.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/wdl.h"
#include "tablebase/probe.h"

// Like the search itself, nothing here between the setjmp and the search may own a
// non-trivial destructor: an abandoned search jumps straight back to the setjmp.

namespace {

// Pools larger than this bind their threads to processors.
constexpr int UnboundPoolLimit = 8;

// Room for the text of one move.
constexpr int MoveTextSize = 8;
// Room for the widest header of a report (20-digit counters, a mate bound) and its longest pv.
constexpr int ReportHeaderSize = 256;
constexpr int ReportSize = ReportHeaderSize + (MoveTextSize - 2) * PLY_LIMIT;

// Between iterations, the main thread's stop rules; true when the search is over.
bool mainThreadShouldStop(Thread *thread) {
    SearchProgress *progress = thread->progress;
    const Limits *limits = thread->limits;

    if (limits->selfManaged) updateTimeManagment(progress, limits);
    if (IS_PONDERING.load(std::memory_order_relaxed)) return false;
    const bool clockRules = limits->selfManaged && progress->completedDepth >= progress->floorDepth;
    if (clockRules && terminateTimeManagment(progress, *thread->params)) return true;
    if (clockRules && elapsedTime(progress) > progress->abortMs) return true;
    if (limits->fixedMoveTime && elapsedTime(progress) > limits->moveTimeMs) return true;
    if (limits->nodeLimit && nodesSearchedThreadPool(thread->pool) >= limits->nodeLimit) return true;
    if (mateLimitReached(limits, progress->depthValue[progress->completedDepth])) return true;
    return limits->fixedDepth && thread->depth >= limits->targetDepth;
}

// At an analysed root that the tables know, a line whose move keeps the root's result shows
// the tables' score, unless the search has proved a mate, which says more.
bool verdictApplies(const SearchProgress *progress, uint16_t move, int value) {
    const uint16_t *keeping = progress->verdictMoves, *end = keeping + progress->verdictMoveCount;
    return value > -MATE_FLOOR && value < MATE_FLOOR && std::find(keeping, end, move) != end;
}

int shownValue(const SearchProgress *progress, uint16_t move, int value) {
    return verdictApplies(progress, move, value) ? progress->verdictValue : value;
}

// Orders the lines of a completed depth by the score they show, best first: each line is
// searched with its own move first and at full depth, so a later line may well beat the score
// that an earlier line's reduced search gave the same move. Lines that show the same tables'
// score go by the search's score, and equals stay in the order they were searched. order[k]
// receives the line that now stands k-th, shown[i] the score line i shows.
void rankLines(Thread *thread, int count, int *order, int *shown) {
    const int *values = thread->lineValues;
    for (int i = 0; i < count; i++) {
        shown[i] = shownValue(thread->progress, thread->lineBestMoves[i], values[i]);
        order[i] = i;
    }
    const auto before = [&](int a, int b) {
        return shown[a] > shown[b] || (shown[a] == shown[b] && values[a] > values[b]);
    };
    // Stable and allocation-free; there are a handful of lines.
    for (int i = 1; i < count; i++)
        for (int k = i; k > 0 && before(order[k], order[k - 1]); k--) std::swap(order[k], order[k - 1]);

    int searchValues[MAX_ROOT_MOVES];
    uint16_t bestMoves[MAX_ROOT_MOVES], ponderMoves[MAX_ROOT_MOVES];
    std::copy_n(thread->lineValues, count, searchValues);
    std::copy_n(thread->lineBestMoves, count, bestMoves);
    std::copy_n(thread->linePonderMoves, count, ponderMoves);
    for (int k = 0; k < count; k++) {
        thread->lineValues[k] = searchValues[order[k]];
        thread->lineBestMoves[k] = bestMoves[order[k]];
        thread->linePonderMoves[k] = ponderMoves[order[k]];
    }
}

// One info line of the main thread's search: line at this depth and place, its score as seen
// through the window, and the pool's figures now. Returns the node count it shows.
uint64_t printReport(Thread *pool, int depth, int place, const RootLine *line, int alpha, int beta) {
    const Thread *main = &pool[0];
    const int hashfull = hashfullTT();
    const int elapsed = (int)elapsedTime(main->progress);
    const uint64_t nodes = nodesSearchedThreadPool(pool);
    const uint64_t tbhits = tbhitsThreadPool(pool);
    const uint64_t nps = nodes / (uint64_t)(elapsed + 1) * 1000;

    const char *kind, *bound;
    int number;
    reportedScore(alpha, beta, line->shown, &kind, &number, &bound);
    char wdl[ChancesTextSize];
    if (line->pv.length > 0 && verdictApplies(main->progress, line->pv.line[0], line->value))
        certainChancesText(wdl, sizeof wdl, line->shown);
    else
        wdlText(wdl, sizeof wdl, std::clamp<int>(line->shown, alpha, beta), &main->board);

    // The whole line is built first and written at once, so no other output splits it.
    char text[ReportSize];
    int length = snprintf(text, sizeof text,
                          "info depth %d seldepth %d multipv %d score %s %d%s%stime %d nodes %" PRIu64
                          " nps %" PRIu64 " tbhits %" PRIu64 " hashfull %d pv ",
                          depth, line->seldepth, place, kind, number, wdl, bound, elapsed, nodes, nps, tbhits,
                          hashfull);
    for (int i = 0; i < line->pv.length && length < (int)sizeof text - MoveTextSize; i++) {
        char move[MoveTextSize];
        moveToString(line->pv.line[i], move, main->board.chess960);
        length += snprintf(text + length, sizeof text - (size_t)length, "%s ", move);
    }
    writeOut("%s\n", text);
    return nodes;
}

// The main thread's bookkeeping of a completed depth: its ranked lines become the result.
void completeDepth(Thread *thread, const int *order, const int *shown) {
    SearchProgress *progress = thread->progress;
    const int depth = thread->depth, count = thread->limits->multiPV;
    progress->completedDepth = depth;
    progress->depthValue[depth] = thread->lineValues[0];
    progress->depthBestMove[depth] = thread->lineBestMoves[0];
    progress->depthPonderMove[depth] = thread->linePonderMoves[0];
    progress->lineCount = count;
    std::copy_n(thread->lineValues, count, progress->lineValues);
    std::copy_n(thread->lineBestMoves, count, progress->lineBestMoves);
    std::copy_n(thread->linePonderMoves, count, progress->linePonderMoves);
    for (int k = 0; k < count; k++) {
        progress->lines[k] = progress->searchedLines[order[k]];
        progress->lines[k].shown = shown[order[k]];
    }
    for (int k = 0; k < count; k++)
        progress->reportedNodes =
            printReport(thread->pool, depth, k + 1, &progress->lines[k], -MATE_SCORE, MATE_SCORE);
}

} // namespace

int iterativeDeepening(Thread *thread) {
    if (thread->poolSize > UnboundPoolLimit) bindThisThread(thread->threadIndex);

    for (thread->depth = 1; thread->depth < MAX_DEPTH; thread->depth++) {
        if (setjmp(thread->abortJump)) {
            if (thread->threadIndex == 0) thread->progress->endedInsideIteration = 1;
            return 0;
        }

        const int count = thread->limits->multiPV;
        for (thread->lineIndex = 0; thread->lineIndex < count; thread->lineIndex++) {
            const int value = aspirationWindow(thread);
            const int line = thread->lineIndex;
            thread->lineValues[line] = value;
            thread->lineBestMoves[line] = thread->pv.line[0];
            thread->linePonderMoves[line] = thread->pv.length > 1 ? thread->pv.line[1] : MOVE_NONE;
            if (thread->threadIndex == 0) {
                RootLine *searched = &thread->progress->searchedLines[line];
                searched->value = value;
                searched->seldepth = thread->seldepth;
                searched->pv = thread->pv;
            }
        }

        int order[MAX_ROOT_MOVES], shown[MAX_ROOT_MOVES];
        rankLines(thread, count, order, shown);
        if (thread->threadIndex != 0) continue;

        completeDepth(thread, order, shown);
        if (mainThreadShouldStop(thread)) return 0;
    }
    return 0;
}

void widenAspirationWindow(int value, int *alpha, int *beta, int *delta, int *searchDepth, int depth) {
    if (value <= *alpha) {
        *beta = (*alpha + *beta) / 2;
        *alpha = std::max<int>(-MATE_SCORE, *alpha - *delta);
        *searchDepth = depth;
    } else if (value >= *beta) {
        *beta = std::min<int>(MATE_SCORE, *beta + *delta);
        // A mate score needs its full depth to be proven; anything else re-searches shallower.
        if (value >= -MATE_SCORE / 2 && value <= MATE_SCORE / 2) *searchDepth -= 1;
    }
    *delta += *delta / 2;
}

int aspirationWindow(Thread *thread) {
    const int depth = thread->depth;
    const SearchParams &params = *thread->params;
    int alpha = -MATE_SCORE, beta = MATE_SCORE;
    if (depth >= params.AspirationDepth) {
        alpha = std::max<int>(-MATE_SCORE, thread->lineValues[0] - params.AspirationDelta);
        beta = std::min<int>(MATE_SCORE, thread->lineValues[0] + params.AspirationDelta);
    }
    int delta = params.AspirationDelta, searchDepth = depth;
    // A bound says something about the first line alone: the lines after it are ranked only
    // once the depth is complete. Where the tables show their score, the search's bound says
    // nothing worth showing.
    const bool reportsBounds =
        thread->threadIndex == 0 && thread->lineIndex == 0 && thread->progress->verdictMoveCount == 0;

    while (true) {
        const int value = search(thread, &thread->pv, alpha, beta, std::max<int>(1, searchDepth), 0);
        if (alpha < value && value < beta) return value;

        if (reportsBounds && elapsedTime(thread->progress) >= ReportDelayMs) {
            const RootLine line = {value, value, thread->seldepth, thread->pv};
            printReport(thread->pool, depth, 1, &line, alpha, beta);
        }
        widenAspirationWindow(value, &alpha, &beta, &delta, &searchDepth, depth);
    }
}

void reportedScore(int alpha, int beta, int value, const char **kind, int *number, const char **bound) {
    const int bounded = std::clamp<int>(value, alpha, beta);
    if (bounded >= MATE_FLOOR) {
        *kind = "mate";
        *number = (MATE_SCORE + 1 - bounded) / 2;
    } else if (bounded <= -MATE_FLOOR) {
        *kind = "mate";
        *number = (-MATE_SCORE - bounded) / 2;
    } else {
        *kind = "cp";
        *number = bounded;
    }
    *bound = bounded >= beta ? " lowerbound " : bounded <= alpha ? " upperbound " : " ";
}

void certainChancesText(char *text, int size, int value) {
    text[0] = '\0';
    if (SHOW_WDL)
        snprintf(text, (size_t)size, " wdl %d %d %d", value > 0 ? 1000 : 0, value == 0 ? 1000 : 0,
                 value < 0 ? 1000 : 0);
}

void uciReportAtStop(Thread *pool, uint16_t move) {
    const SearchProgress *progress = pool->progress;
    const Limits *limits = pool->limits;
    if (progress->completedDepth == 0 || nodesSearchedThreadPool(pool) == progress->reportedNodes) return;
    // Ended at a depth's end, the last report stands, unless helpers took the pool past a node
    // limit after it was printed.
    if (!progress->endedInsideIteration
        && !(limits->nodeLimit && progress->reportedNodes < limits->nodeLimit))
        return;
    for (int k = 0; k < progress->lineCount; k++)
        if (progress->lines[k].pv.line[0] == move) {
            printReport(pool, progress->completedDepth, k + 1, &progress->lines[k], -MATE_SCORE, MATE_SCORE);
            return;
        }
}

void uciReportTablebaseRoot(const Board *board, uint16_t move, unsigned wdl, double elapsedMs) {
    int bound;
    const int value = tablebasesScoreWDL(wdl, 0, &bound);
    const char *kind, *boundWord;
    int number;
    reportedScore(-MATE_SCORE, MATE_SCORE, value, &kind, &number, &boundWord);
    char text[MoveTextSize];
    moveToString(move, text, board->chess960);
    // The tables' result is certain; under the fifty-move rule a cursed win or blessed loss is a draw.
    char chances[ChancesTextSize];
    certainChancesText(chances, sizeof chances, value);
    writeOut("info depth 1 seldepth 1 multipv 1 score %s %d%s%stime %d nodes 0 nps 0 tbhits 1 hashfull %d pv "
             "%s \n",
             kind, number, chances, boundWord, (int)elapsedMs, hashfullTT(), text);
}
