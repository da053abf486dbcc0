#include "search/search.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <csetjmp>

#include "board/board.h"
#include "board/move.h"
#include "board/queries.h"
#include "common/output.h"
#include "eval/evaluate.h"
#include "search/history.h"
#include "search/limits.h"
#include "search/movepicker.h"
#include "search/see.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebase/probe.h"

// Every frame between iterativeDeepening's setjmp and the longjmp of an abandoned search is
// skipped without unwinding: nothing in this file may own a non-trivial destructor.

std::atomic<int> ABORT_SIGNAL{0};
std::atomic<int> IS_PONDERING{0};

namespace {

// Captures, en passant and promotions; castling (king takes own rook) is quiet.
inline bool moveIsTactical(const Board *board, uint16_t move) {
    return (board->squares[moveTo(move)] != EMPTY && moveType(move) != MOVE_CASTLE)
        || moveType(move) == MOVE_ENPASS || moveType(move) == MOVE_PROMOTION;
}

inline int lmrReduction(const Thread *thread, int depth, int played) {
    return (*thread->reductions)[std::min<int>(depth, LMR_TABLE_SIZE - 1)]
                                [std::min<int>(played, LMR_TABLE_SIZE - 1)];
}

// Leaves the search at once; the frames in between are discarded (see the note above).
[[noreturn]] inline void abandonSearch(Thread *thread) { longjmp(thread->abortJump, 1); }

inline void checkForAbort(Thread *thread) {
    if (ABORT_SIGNAL.load(std::memory_order_relaxed) || terminateSearchEarly(thread)) abandonSearch(thread);
}

// The singular test's bound: alternatives must stay below it for the table move to be singular,
// and a multi-cut returns it.
inline int singularBeta(const SearchParams &params, int ttValue, int depth) {
    return std::max<int>(ttValue - params.SingularMargin * depth, -MATE_SCORE);
}

// Draw scores alternate between +1 and -1 with the node count, so that the search does not
// treat every repetition as exactly equal.
inline int drawScore(const Thread *thread) { return 1 - (int)((uint64_t)thread->nodes & 2); }

// A stored bound that already settles the node for this window.
inline bool boundCutsOff(int bound, int value, int alpha, int beta) {
    return bound == BOUND_EXACT || (bound == BOUND_LOWER && value >= beta)
        || (bound == BOUND_UPPER && value <= alpha);
}

// The table's evaluation when it has one; after a null move the previous ply's evaluation
// seen from the other side (the position is the same); otherwise a fresh evaluation.
inline int staticEvaluation(Thread *thread, int ttEval, int height) {
    if (ttEval != NO_SCORE) return ttEval;
    if (thread->moveAtPly[height - 1] == MOVE_NULL)
        return evaluateAfterNullMove(&thread->evalState, &thread->board, thread->evalAtPly[height - 1]);
    return evaluateBoard(&thread->evalState, &thread->board);
}

// The node's static evaluation, kept on the stack for the nodes below.
inline int nodeEvaluation(Thread *thread, int ttEval, int height) {
    return thread->evalAtPly[height] = staticEvaluation(thread, ttEval, height);
}

// Null move, in a node of a null window not in check: the opponent moves twice. When a reduced
// search still beats beta, the node is not worth more. Not after a null move one or two plies up,
// not with pawns and king alone (where passing may be the best move), not when the table's upper
// bound says the node falls short of beta.
[[gnu::always_inline]] inline bool nullMoveCutsOff(Thread *thread, const SearchParams &params, int eval,
                                                   int beta, int depth, int height, bool tableBelowBeta) {
    Board *const board = &thread->board;
    if (eval < beta || depth < params.NullMoveDepth || tableBelowBeta) return false;
    if (thread->moveAtPly[height - 1] == MOVE_NULL || thread->moveAtPly[height - 2] == MOVE_NULL)
        return false;
    if (!boardHasNonPawnMaterial(board, board->sideToMove)) return false;

    const int R = params.NullMoveReduction + depth / params.NullMoveDepthDivisor
        + std::min<int>(params.NullMoveEvalReductionLimit, (eval - beta) / params.NullMoveEvalDivisor);
    PrincipalVariation lpv;
    apply(thread, board, MOVE_NULL, height);
    const int value = -search(thread, &lpv, -beta, -beta + 1, depth - R, height + 1);
    revert(thread, board, MOVE_NULL, height);
    return value >= beta;
}

// Probcut, in a node of a null window: a capture that beats beta by a margin in a shallow search
// very likely does so in the full one. That capture's score, or NO_SCORE when none does.
[[gnu::always_inline]] inline int probCut(Thread *thread, const SearchParams &params, int eval, int beta,
                                          int depth, int height) {
    Board *const board = &thread->board;
    if (depth < params.ProbCutDepth || std::abs(beta) >= MATE_FLOOR) return NO_SCORE;
    if (eval < beta && eval + moveBestCaseValue(board) < beta + params.ProbCutMargin) return NO_SCORE;

    const int rBeta = std::min<int>(beta + params.ProbCutMargin, MATE_FLOOR - 1);
    MovePicker picker;
    PrincipalVariation lpv;
    initNoisyMovePicker(&picker, thread, rBeta - eval);
    uint16_t move;
    while ((move = selectNextMove(&picker, board, 1)) != MOVE_NONE) {
        if (!apply(thread, board, move, height)) continue;
        int value = 0;
        if (depth > params.ProbCutVerifyDepth)
            value = -search(thread, &lpv, -rBeta, -rBeta + 1, 1, height + 1);
        if (depth <= params.ProbCutVerifyDepth || value >= rBeta)
            value = -search(thread, &lpv, -rBeta, -rBeta + 1, depth - params.ProbCutReduction, height + 1);
        revert(thread, board, move, height);
        if (value >= rBeta) return value;
    }
    return NO_SCORE;
}

// Before any move of a node of a null window: reverse futility pruning (the evaluation beats beta
// by a margin that grows with depth), the null move and probcut. The score that settles the
// node, or NO_SCORE.
[[gnu::always_inline]] inline int pruneBeforeMoves(Thread *thread, const SearchParams &params, int eval,
                                                   int beta, int depth, int height, bool inCheck,
                                                   bool tableBelowBeta) {
    if (!inCheck && depth <= params.ReverseFutilityDepth
        && eval - params.ReverseFutilityMargin * depth > beta)
        return eval;
    if (!inCheck && nullMoveCutsOff(thread, params, eval, beta, depth, height, tableBelowBeta)) return beta;
    return probCut(thread, params, eval, beta, depth, height);
}

// Below the root, for a position the tablebases hold: their score when its bound settles the
// window (stored in the table as well), else NO_SCORE with their value and bound put in place of
// the table's for the later tests.
[[gnu::always_inline]] inline int probeTablebases(Thread *thread, int alpha, int beta, int depth, int height,
                                                  int *ttValue, int *ttBound) {
    Board *const board = &thread->board;
    if (TB_LARGEST <= 0 || popcount(board->colours[WHITE] | board->colours[BLACK]) > TB_LARGEST)
        return NO_SCORE;
    const unsigned wdl = tablebasesProbeWDL(board, depth);
    if (wdl == TB_RESULT_FAILED) return NO_SCORE;

    thread->tbhits += 1;
    int tbBound;
    const int tbValue = tablebasesScoreWDL(wdl, height, &tbBound);
    if (boundCutsOff(tbBound, tbValue, alpha, beta)) {
        storeTTEntry(board->zobristKey, MOVE_NONE, valueToTT(tbValue, height), NO_SCORE, depth, tbBound);
        return tbValue;
    }
    // Later tests read bound and value as one pair: keep the tables' value with their bound.
    *ttBound = tbBound;
    *ttValue = tbValue;
    return NO_SCORE;
}

// The late-move reduction of a quiet move after the first: the table's, one more off the
// principal variation, when not improving, for an extended move and for a king stepping out of
// check, one less for the killers and the counter move, and up to LMRHistoryLimit either way by
// the move's histories. At least one ply, and less than the depth.
[[gnu::always_inline]] inline int lateMoveReduction(const Thread *thread, const SearchParams &params,
                                                    int depth, int played, int height, int stage, bool pvNode,
                                                    bool improving, bool inCheck, int ext, int histories) {
    int R = lmrReduction(thread, depth, played);
    R += !pvNode + !improving + ext;
    R += inCheck && thread->pieceAtPly[height] == KING;
    R -= stage < PICK_QUIET;
    R -= std::clamp(histories / params.LMRHistoryDivisor, -params.LMRHistoryLimit, params.LMRHistoryLimit);
    R = std::max<int>(R, 1);
    if (R >= depth) R = depth - 1;
    return R;
}

void uciReportCurrentMove(Thread *thread, uint16_t move, int number) {
    char text[8];
    moveToString(move, text, thread->board.chess960);
    writeOut("info depth %d currmove %s currmovenumber %d\n", thread->depth, text, number);
}

} // namespace

void initSearch() { initReductionTables(); }

int apply(Thread *thread, Board *board, uint16_t move, int height) {
    assert(height >= 0 && height < PLY_LIMIT); // the per-ply stacks
    thread->moveAtPly[height] = move;
    if (move == MOVE_NULL) {
        applyNullMove(board, &thread->undoAtPly[height]);
        prefetchTTEntry(board->zobristKey);
        if (UseNNUE)
            recordAccumulatorMove(&thread->evalState.accumulators, board, move, &thread->undoAtPly[height]);
        return 1;
    }
    thread->pieceAtPly[height] = pieceType(board->squares[moveFrom(move)]);
    applyMove(board, move, &thread->undoAtPly[height]);
    // Start loading the child's bucket now: the probe comes after the legality test.
    prefetchTTEntry(board->zobristKey);
    if (moveWasLegal(board)) {
        if (UseNNUE)
            recordAccumulatorMove(&thread->evalState.accumulators, board, move, &thread->undoAtPly[height]);
        return 1;
    }
    revertMove(board, move, &thread->undoAtPly[height]);
    return 0;
}

void revert(Thread *thread, Board *board, uint16_t move, int height) {
    if (move == MOVE_NULL)
        revertNullMove(board, &thread->undoAtPly[height]);
    else
        revertMove(board, move, &thread->undoAtPly[height]);
}

bool moveExaminedByMultiPV(const Thread *thread, uint16_t move) {
    for (int i = 0; i < thread->lineIndex; i++)
        if (thread->lineBestMoves[i] == move) return true;
    return false;
}

int search(Thread *thread, PrincipalVariation *pv, int alpha, int beta, int depth, int height) {
    Board *const board = &thread->board;
    const SearchParams &params = *thread->params;
    const bool pvNode = alpha != beta - 1;
    const bool rootNode = height == 0;
    const bool inCheck = board->checkers != 0;

    if (depth <= 0 && !inCheck) return qsearch(thread, pv, alpha, beta, height);
    depth = std::max<int>(depth, 0);

    prefetchTTEntry(board->zobristKey);
    pv->length = 0;
    thread->seldepth = rootNode ? 0 : std::max<int>(thread->seldepth, height);

    thread->nodes += 1;
    checkForAbort(thread);

    if (!rootNode) {
        // In check on the hundredth ply the game may still be lost: a mate given by the move that
        // completes the fifty moves stands. Such a node is searched (its children are draws).
        if (boardIsDrawn(board, height) && !(inCheck && boardDrawnByFiftyMoveRule(board)))
            return drawScore(thread);
        if (height >= PLY_LIMIT) return evaluateBoard(&thread->evalState, board);

        // Mate-distance pruning: no line from here can beat a mate already found nearer the root.
        const int rAlpha = std::max<int>(alpha, height - MATE_SCORE);
        const int rBeta = std::min<int>(beta, MATE_SCORE - height - 1);
        if (rAlpha >= rBeta) return rAlpha;
    }

    const TTProbe tt = getTTEntry(board->zobristKey, height);
    const bool ttHit = tt.bound != BOUND_NONE;
    const uint16_t ttMove = tt.move;
    const int ttEval = tt.eval, ttDepth = tt.depth;
    int ttValue = tt.value, ttBound = tt.bound; // the tablebases may replace both
    if (ttHit && ttDepth >= depth && (depth == 0 || !pvNode) && boundCutsOff(ttBound, ttValue, alpha, beta))
        return ttValue;

    if (!rootNode) {
        const int value = probeTablebases(thread, alpha, beta, depth, height, &ttValue, &ttBound);
        if (value != NO_SCORE) return value;
    }

    const int eval = nodeEvaluation(thread, ttEval, height);
    const bool improving = height >= 2 && eval > thread->evalAtPly[height - 2];
    thread->killerMoves[height + 1][0] = thread->killerMoves[height + 1][1] = MOVE_NONE;

    if (!pvNode) {
        const int value = pruneBeforeMoves(thread, params, eval, beta, depth, height, inCheck,
                                           ttHit && (ttBound & BOUND_UPPER) && ttValue < beta);
        if (value != NO_SCORE) return value;
    }

    MovePicker picker;
    PrincipalVariation lpv;
    uint16_t quietsTried[MAX_MOVES];
    initMovePicker(&picker, thread, ttMove, height);

    const int oldAlpha = alpha;
    int best = -MATE_SCORE, value = -MATE_SCORE;
    uint16_t bestMove = MOVE_NONE, move;
    int played = 0, quietsSeen = 0, quietsPlayed = 0;
    const int seeNoisyThreshold = params.SEENoisyMargin * depth * depth;
    const int seeQuietThreshold = params.SEEQuietMargin * depth;
    const int futilityMargin = params.FutilityMargin * depth;
    // A shallow search must see every root move, or a weakened level misses a mate in one.
    const bool movePruning = !(rootNode && params.RootUnpruned);
    bool quietsStopped = false; // by futility or late-move pruning: the picker skips the rest

    while ((move = selectNextMove(&picker, board, quietsStopped)) != MOVE_NONE) {
        // The pruning tests below take long enough to hide most of the child's bucket load.
        prefetchTTEntry(keyAfterMove(board, move));
        if (rootNode) {
            if (moveExaminedByMultiPV(thread, move) || !rootMoveAllowed(thread->limits, move)) continue;
        }

        const bool isQuiet = !moveIsTactical(board, move);

        int hist = 0, cmhist = 0, fmhist = 0;
        if (isQuiet) {
            getHistory(thread, move, height, &hist, &cmhist, &fmhist);
            quietsSeen += 1;
        }

        if (best > -MATE_FLOOR && movePruning) {
            if (isQuiet && depth <= params.FutilityPruningDepth) {
                if (eval + futilityMargin <= alpha
                    && hist + cmhist + fmhist < params.FutilityPruningHistoryLimit[improving])
                    quietsStopped = true;
                if (eval + futilityMargin + params.FutilityExtraMargin < alpha) quietsStopped = true;
                if (quietsSeen >= params.LateMovePruningCounts[improving][depth]) quietsStopped = true;
            }

            if (isQuiet && picker.stage > PICK_COUNTER) {
                const int lmrDepth = depth - lmrReduction(thread, depth, played);
                if (cmhist < params.CounterMoveHistoryLimit[improving]
                    && lmrDepth <= params.CounterMovePruningDepth[improving])
                    continue;
                if (fmhist < params.FollowUpMoveHistoryLimit[improving]
                    && lmrDepth <= params.FollowUpMovePruningDepth[improving])
                    continue;
            }

            if (depth <= params.SEEPruningDepth && picker.stage > PICK_GOOD_NOISY
                && !staticExchangeEvaluation(board, move, isQuiet ? seeQuietThreshold : seeNoisyThreshold))
                continue;
        }

        if (!apply(thread, board, move, height)) continue;
        played += 1;
        if (isQuiet) quietsTried[quietsPlayed++] = move;

        if (rootNode && thread->threadIndex == 0 && elapsedTime(thread->progress) > ReportDelayMs)
            uciReportCurrentMove(thread, move, played + thread->lineIndex);

        int ext;
        if (!rootNode && depth >= params.SingularDepth && move == ttMove
            && ttDepth >= depth - params.SingularTTDepthMargin && (ttBound & BOUND_LOWER))
            ext = singularity(thread, &picker, ttValue, depth, beta);
        else
            ext = inCheck
                || (pvNode && isQuiet && cmhist > params.ExtensionHistoryLimit
                    && fmhist > params.ExtensionHistoryLimit);
        const int newDepth = depth + (ext && !rootNode);

        if (picker.stage == PICK_DONE) {
            revert(thread, board, move, height);
            return singularBeta(params, ttValue, depth);
        }

        const int R = isQuiet && played > 1 && depth >= params.LMRDepth
            ? lateMoveReduction(thread, params, depth, played, height, picker.stage, pvNode, improving,
                                inCheck, ext, hist + cmhist + fmhist)
            : 1;

        const uint64_t nodesBefore = thread->nodes;
        bool settled = false;
        if (R != 1) {
            value = -search(thread, &lpv, -alpha - 1, -alpha, newDepth - R, height + 1);
            settled = value <= alpha;
        }

        if (!settled) {
            if (pvNode && played == 1)
                value = -search(thread, &lpv, -beta, -alpha, newDepth - 1, height + 1);
            else {
                value = -search(thread, &lpv, -alpha - 1, -alpha, newDepth - 1, height + 1);
                if (pvNode && value > alpha)
                    value = -search(thread, &lpv, -beta, -alpha, newDepth - 1, height + 1);
            }
        }

        revert(thread, board, move, height);
        if (rootNode && thread->threadIndex == 0) {
            const uint64_t spent = thread->nodes - nodesBefore;
            thread->progress->rootMoveNodes[rootMoveSlot(move)] += spent;
            thread->progress->rootNodes += spent;
        }

        if (value > best) {
            best = value;
            bestMove = move;
            if (value > alpha) {
                pv->length = 1 + lpv.length;
                pv->line[0] = move;
                std::copy(lpv.line, lpv.line + lpv.length, pv->line + 1);
                if (value >= beta) break;
                alpha = value;
            }
        }
    }

    if (played == 0) return inCheck ? height - MATE_SCORE : 0;

    if (best >= beta && !moveIsTactical(board, bestMove))
        updateHistoryHeuristics(thread, quietsTried, quietsPlayed, height, depth);

    if (rootNode && thread->lineIndex > 0) return best;

    const int bound = best >= beta ? BOUND_LOWER : best > oldAlpha ? BOUND_EXACT : BOUND_UPPER;
    prefetchTTEntry(board->zobristKey);
    storeTTEntry(board->zobristKey, bestMove, valueToTT(best, height), eval, depth, bound);
    return best;
}

int qsearch(Thread *thread, PrincipalVariation *pv, int alpha, int beta, int height) {
    Board *const board = &thread->board;
    const SearchParams &params = *thread->params;

    prefetchTTEntry(board->zobristKey);
    pv->length = 0;
    thread->seldepth = std::max<int>(thread->seldepth, height);

    thread->nodes += 1;
    checkForAbort(thread);

    if (boardIsDrawn(board, height)) return drawScore(thread);
    if (height >= PLY_LIMIT) return evaluateBoard(&thread->evalState, board);

    const TTProbe tt = getTTEntry(board->zobristKey, height);
    if (tt.bound != BOUND_NONE && boundCutsOff(tt.bound, tt.value, alpha, beta)) return tt.value;

    const int eval = nodeEvaluation(thread, tt.eval, height);

    // Stand pat.
    int best = eval;
    alpha = std::max<int>(alpha, eval);
    if (alpha >= beta) return eval;

    // Delta pruning: not even winning the best piece on the board reaches alpha.
    if (alpha - eval > std::max<int>(params.DeltaMargin, moveBestCaseValue(board))) return eval;

    MovePicker picker;
    PrincipalVariation lpv;
    initNoisyMovePicker(&picker, thread, std::max<int>(1, alpha - eval - params.QSearchSEEMargin));

    uint16_t move;
    while ((move = selectNextMove(&picker, board, 1)) != MOVE_NONE) {
        prefetchTTEntry(keyAfterMove(board, move));
        if (!apply(thread, board, move, height)) continue;
        const int value = -qsearch(thread, &lpv, -beta, -alpha, height + 1);
        revert(thread, board, move, height);

        if (value > best) {
            best = value;
            if (value > alpha) {
                alpha = value;
                pv->length = 1 + lpv.length;
                pv->line[0] = move;
                std::copy(lpv.line, lpv.line + lpv.length, pv->line + 1);
            }
        }
        if (alpha >= beta) break;
    }

    return best;
}

int singularity(Thread *thread, MovePicker *picker, int ttValue, int depth, int beta) {
    Board *const board = &thread->board;
    const SearchParams &params = *thread->params;
    const int height = picker->height;
    const uint16_t ttMove = picker->ttMove;
    const int rBeta = singularBeta(params, ttValue, depth);

    // Back to the node's own position to try the alternatives.
    revert(thread, board, ttMove, height);

    MovePicker movePicker;
    PrincipalVariation lpv;
    initSingularMovePicker(&movePicker, thread, ttMove, height);

    const int searchDepth = depth / 2 - 1;
    int value = -MATE_SCORE, tacticals = 0, quiets = 0, skipQuietMoves = 0;
    uint16_t move;
    while ((move = selectNextMove(&movePicker, board, skipQuietMoves)) != MOVE_NONE) {
        const bool isQuiet = !moveIsTactical(board, move);
        if (!apply(thread, board, move, height)) continue;
        value = -search(thread, &lpv, -rBeta - 1, -rBeta, searchDepth, height + 1);
        revert(thread, board, move, height);

        if (value > rBeta) break;

        tacticals += !isQuiet;
        quiets += isQuiet;
        if (quiets > params.SingularQuietLimit) skipQuietMoves = 1;
        if (tacticals > params.SingularTacticalLimit && quiets > params.SingularQuietLimit) break;
    }

    // An alternative also beats beta: the node fails high without searching the table move.
    if (value > rBeta && rBeta >= beta) {
        if (!moveIsTactical(board, move)) updateKillerMoves(thread, height, move);
        picker->stage = PICK_DONE;
    }

    apply(thread, board, ttMove, height);
    return value <= rBeta;
}
