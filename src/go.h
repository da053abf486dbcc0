#pragma once

// The go command: parsing its limits, handing them to the search, and the bestmove reply.

struct Board;
struct Limits;
struct Thread;

// Filled by the command loop for each go line and handed to the go thread.
struct GoRequest {
    int multiPV;       // the MultiPV option
    char command[512]; // the go line
    Board *board;      // the game position
    Thread *threads;   // the search thread pool
};

// Body of the go thread: parse, search, print "bestmove", release READYLOCK. The command loop
// sets ABORT_SIGNAL and IS_PONDERING for this search before it starts the thread.
void uciGo(GoRequest *request);

// Fills limits from a go line for the given position; legal moves named on the line are
// collected as search moves (each once). startMs is set by the caller.
void parseGoLimits(Limits *limits, const char *command, Board *board, int multiPV);
