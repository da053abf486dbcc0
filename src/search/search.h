#pragma once

// The main alpha-beta search, the quiescence search and the singular-extension test.

#include <atomic>
#include <cstdint>

#include "common/ply.h"

struct Board;
struct MovePicker;
struct Thread;

// Milliseconds a search runs before the main thread reports current moves and out-of-window
// scores as well.
inline constexpr double ReportDelayMs = 2500;

struct PrincipalVariation {
    uint16_t line[PLY_LIMIT];
    int length;
};

// Polled by every search thread at every node; relaxed loads and stores suffice.
// ABORT_SIGNAL: the search must stop. IS_PONDERING: no stop rule applies while it is set.
extern std::atomic<int> ABORT_SIGNAL;
extern std::atomic<int> IS_PONDERING;

// Fills both parameter sets' late-move-reduction tables.
void initSearch();

int search(Thread *thread, PrincipalVariation *pv, int alpha, int beta, int depth, int height);
int qsearch(Thread *thread, PrincipalVariation *pv, int alpha, int beta, int height);

// Called with the transposition-table move made at picker->height. 1 when that move is
// singular; may set picker->stage to PICK_DONE to ask the caller for a multi-cut.
int singularity(Thread *thread, MovePicker *picker, int ttValue, int depth, int beta);

// Makes the move (MOVE_NULL included) at this height of the thread's stacks. Returns 0, with
// the board unchanged, when it would leave the mover's king attacked.
int apply(Thread *thread, Board *board, uint16_t move, int height);
void revert(Thread *thread, Board *board, uint16_t move, int height);

// Root filter beside the limits' move lists (rootMoveAllowed): a line searched earlier at this depth.
bool moveExaminedByMultiPV(const Thread *thread, uint16_t move);
