#pragma once

// Iterative deepening with aspiration windows, MultiPV, and the search report lines. Each
// depth's lines are reported once the depth is complete, ranked by the score they show.

#include <cstdint>

struct Board;
struct Thread;

// Body of every search thread: depth after depth until stopped. Returns 0.
int iterativeDeepening(Thread *thread);

// One root search of the current line at the current depth, widened until the score falls
// inside the window. Leaves the line in thread->pv.
int aspirationWindow(Thread *thread);

// After a search that ended inside a depth (stop, a node limit, the clock), the one info line
// clients keep as its result: the last completed depth's line of the move played, with the
// pool's nodes and time at the end. Prints nothing when no depth was completed, when move is no
// line's, or when the last report of a depth already said all of it.
void uciReportAtStop(Thread *pool, uint16_t move);

// The one info line of a search that the root tablebase probe answered: move with the score of
// its class on the search's tablebase scale, at the probe's one ply.
void uciReportTablebaseRoot(const Board *board, uint16_t move, unsigned wdl, double elapsedMs);

// " wdl W D L" for a result that is certain (a win above 0, a draw at 0, a loss below) while
// SHOW_WDL is on, else empty; ChancesTextSize is room for it.
inline constexpr int ChancesTextSize = 40;
void certainChancesText(char *text, int size, int value);

// What the report shows for a score: kind "mate" with moves to mate (negative when mated) or
// kind "cp"; writes the bound word (" lowerbound ", " upperbound " or " ") into bound.
void reportedScore(int alpha, int beta, int value, const char **kind, int *number, const char **bound);

// The window sequence of aspirationWindow, for a thread-free check of its arithmetic: the
// window after a fail (low when value <= alpha), with delta and the depth reduction updated.
void widenAspirationWindow(int value, int *alpha, int *beta, int *delta, int *searchDepth, int depth);
