#pragma once

// Move-ordering memory of a search thread: killer moves, counter moves, the quiet history and
// the two continuation histories (after the move one and two plies earlier).

#include <algorithm>
#include <cstdint>

#include "board/move.h"
#include "common/scores.h"
#include "search/thread.h"

// Largest bonus of one update; at this bonus an entry of 16384 is a fixed point, so entries
// stay within 16 bits.
enum { HISTORY_MAX_BONUS = 400, HISTORY_DIVISOR = 512, HISTORY_MULTIPLIER = 32 };

// A move that really was played: neither absent nor the null move.
inline bool moveIsReal(uint16_t move) { return move != MOVE_NONE && move != MOVE_NULL; }

// The two killers of the ply and the counter move to the previous move (MOVE_NONE if that
// move was not real).
void getRefutationMoves(Thread *thread, int height, uint16_t *killer1, uint16_t *killer2, uint16_t *counter);

// The three history values of a quiet move: hist from quietHistory, cmhist (counter-move
// history) from continuationHistory[0], after the move one ply back, and fmhist (follow-up
// history) from continuationHistory[1], after the move two plies back. A continuation value
// is 0 when that earlier move is not real.
void getHistory(Thread *thread, uint16_t move, int height, int *hist, int *cmhist, int *fmhist);

// Ordering scores of quiet moves: the sum of the three history entries of each.
void getHistoryScores(Thread *thread, const uint16_t *moves, int *scores, int count, int height);

// After a beta cut-off by a quiet move: quiets are the quiet moves searched at the node in
// search order, the cut-off move last.
void updateHistoryHeuristics(Thread *thread, const uint16_t *quiets, int count, int height, int depth);

void updateKillerMoves(Thread *thread, int height, uint16_t move);

// The evaluation's correction: each entry is a running average, in 1/256 cp, of how far search
// results at positions of its side to move and pawn-king key came out from their static
// evaluation; deeper searches weigh more. Kept within 64 cp either way.
enum { EVAL_CORRECTION_GRAIN = 256, EVAL_CORRECTION_LIMIT = 64 * EVAL_CORRECTION_GRAIN };

inline int16_t *evalCorrectionEntry(Thread *thread) {
    const Board *board = &thread->board;
    return &thread->evalCorrection[board->sideToMove][board->pawnKingKey & (EVAL_CORRECTION_SIZE - 1)];
}

// The static evaluation plus `scale` hundredths of its entry's average gap.
inline int correctedEvaluation(Thread *thread, int scale, int eval) {
    const int correction = *evalCorrectionEntry(thread) * scale / (100 * EVAL_CORRECTION_GRAIN);
    return std::clamp(eval + correction, -TB_WIN_FLOOR + 1, TB_WIN_FLOOR - 1);
}

// A search of `depth` found the node `gap` centipawns above (or below) its raw static evaluation.
inline void updateEvalCorrection(Thread *thread, int depth, int gap) {
    int16_t *entry = evalCorrectionEntry(thread);
    const int weight = std::min(depth + 1, 16);
    const int target = std::clamp(gap, -1024, 1024) * EVAL_CORRECTION_GRAIN;
    *entry = (int16_t)std::clamp((*entry * (256 - weight) + target * weight) / 256,
                                 -(int)EVAL_CORRECTION_LIMIT, (int)EVAL_CORRECTION_LIMIT);
}
