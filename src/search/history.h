#pragma once

// The move-ordering memory of a search thread, kept in its Thread record: killer moves, counter
// moves, the quiet history and the two continuation histories (after the move one and two plies
// earlier). The reads for move ordering and pruning, and the updates after a quiet cut-off.

#include <cstdint>

#include "board/move.h"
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
