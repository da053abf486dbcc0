#pragma once

// The go command: parsing its limits, running the search, and the bestmove reply.

#include <cstdint>

struct Board;
struct Limits;
struct Thread;

// Filled by the command loop for each go line and handed to the go thread.
struct GoRequest {
    int multiPV;        // the MultiPV option
    char command[512];  // the go line
    Board *board;       // the game position
    Thread *threads;    // the search thread pool
};

// Body of the go thread: parse, search, print "bestmove", release READYLOCK. The command loop
// sets ABORT_SIGNAL and IS_PONDERING for this search before it starts the thread.
void uciGo(GoRequest *request);

// Fills limits from a go line for the given position; legal moves named on the line are
// collected as search moves (each once). startMs is set by the caller.
void parseGoLimits(Limits *limits, const char *command, Board *board, int multiPV);

// One complete search of board under limits: the best move in *best and the expected reply in
// *ponder (MOVE_NONE when none). Both are legal whenever the position has a legal root move to
// search; MOVE_NONE in *best means there was none. While IS_PONDERING is set, or the search is
// infinite and no stop came, the result is held back before returning. Does not clear
// ABORT_SIGNAL: whoever starts the search does that.
void getBestMove(Thread *pool, Board *board, Limits *limits, uint16_t *best, uint16_t *ponder);
