#pragma once

// The go command: its words, the Limits they make for a position, the search they start, and
// the bestmove reply.

#include <cstdint>

#include "board/types.h"
#include "search/limits.h"

struct Board;
struct Thread;

// What one search is asked for, in the go line's terms, before it meets a position. A go line
// fills it word by word; bench and datagen name their one limit. Zero means "not given".
struct SearchRequest {
    double clockMs[COLOUR_NB] = {0, 0}, incrementMs[COLOUR_NB] = {0, 0};
    bool hasClock[COLOUR_NB] = {false, false};
    double movesToGo = -1; // -1 when not given
    double moveTimeMs = 0;
    int depth = 0;
    uint64_t nodes = 0;
    int mate = 0;
    bool infinite = false;
    bool searchMovesOnly = false; // the line said "searchmoves"
    uint16_t moves[MAX_ROOT_MOVES] = {};
    int moveCount = 0; // legal moves the line named, each once, in order
    int multiPV = 1;
};

// The one place where a request becomes Limits for board: the side to move's clock, which
// time rules apply, the number of lines. startMs is when the search counts its time from.
void buildLimits(Limits *limits, const SearchRequest &request, Board *board, double startMs);

// Reads a go line's words into request; legal moves named on the line are collected (each once).
void parseGoLine(SearchRequest *request, const char *command, Board *board);

// parseGoLine then buildLimits, with the given MultiPV; startMs is left to the caller.
void parseGoLimits(Limits *limits, const char *command, Board *board, int multiPV);

// One search run from the caller's thread without the command loop (bench, datagen): no
// pondering, no stop, the best move and the reply in *best and *ponder. The pool's progress
// record tells the rest until the next search begins.
void searchRequested(Thread *pool, Board *board, const SearchRequest &request, uint16_t *best,
                     uint16_t *ponder);

// Filled by the command loop for each go line and handed to the go thread.
struct GoRequest {
    int multiPV;       // the MultiPV option
    char command[512]; // the go line
    Board *board;      // the game position
    Thread *threads;   // the search thread pool
};

// Body of the go thread: parse, search, print "bestmove". The command loop sets ABORT_SIGNAL
// and IS_PONDERING for this search before it starts the thread.
void uciGo(GoRequest *request);
