#pragma once

// One complete search: the root moves, the root tablebase probe, the table's new generation,
// the time budget, and the pool's threads run until the main thread is done.

#include <cstdint>

struct Board;
struct Limits;
struct Thread;

// One complete search of board under limits: the best move in *best and the expected reply in
// *ponder (MOVE_NONE when none). Both are legal whenever the position has a legal root move to
// search; MOVE_NONE in *best means there was none. While IS_PONDERING is set, or the search is
// infinite and no stop came, the result is held back before returning. Does not clear
// ABORT_SIGNAL: whoever starts the search does that. Thread 0 searches on the calling thread;
// every helper is back in its parked state when this returns. The search's SearchProgress
// (pool->progress) stays readable until the next search begins.
void getBestMove(Thread *pool, Board *board, Limits *limits, uint16_t *best, uint16_t *ponder);
