#pragma once

// The two records of one go command: what the interface asked for (Limits) and what the
// search has learned so far (SearchProgress). The go parser fills the first; getBestMove owns
// the second, which stays readable after the search until the next one begins.

#include <cstdint>

#include "board/move.h"
#include "common/ply.h"
#include "search/search.h"

// The most root moves a search takes, and so the most lines MultiPV asks for.
enum { MAX_ROOT_MOVES = 256 };

struct Limits {
    double startMs; // clock reading when the go command was handled
    double clockMs; // remaining time of the side to move
    double incrementMs;
    double movesToGo;  // -1 when absent
    double moveTimeMs; // 0 when absent
    int infinite;
    int fixedMoveTime;
    int selfManaged; // no depth, no movetime, not infinite: the clock decides
    int fixedDepth;
    int restrictRootMoves;
    int targetDepth;
    int multiPV;        // lines to search, at most the number of root moves
    uint64_t nodeLimit; // go nodes: stop once the pool has searched this many; 0 when absent
    int mateLimit;      // go mate: stop once a mate in this many moves is proven; 0 when absent
    int skillWeakness;  // weakened play: random spread in centipawns among the lines; 0 at full strength
    uint16_t searchMoves[MAX_ROOT_MOVES];       // MOVE_NONE after the last
    uint16_t excludedRootMoves[MAX_ROOT_MOVES]; // barred by the root tablebase probe
};

// The root moves a search may play, one test for the launch, the root search and weakened play.
// Named: the go line's searchmoves name it, or it named none (searchMoves ends at MOVE_NONE).
inline bool rootMoveNamed(const Limits *limits, uint16_t move) {
    if (!limits->restrictRootMoves) return true;
    for (int i = 0; i < MAX_ROOT_MOVES && limits->searchMoves[i] != 0; i++)
        if (limits->searchMoves[i] == move) return true;
    return false;
}

// Barred: the root tablebase probe ruled it out (its slots may have gaps, so all are read).
inline bool rootMoveBarred(const Limits *limits, uint16_t move) {
    for (int i = 0; i < MAX_ROOT_MOVES; i++)
        if (limits->excludedRootMoves[i] == move) return true;
    return false;
}

inline bool rootMoveAllowed(const Limits *limits, uint16_t move) {
    return rootMoveNamed(limits, move) && !rootMoveBarred(limits, move);
}

// One principal line of a depth as the reports show it.
struct RootLine {
    int value; // the search's score
    int shown; // the reported score: the tables' where they know what the line's move keeps
    int seldepth;
    PrincipalVariation pv;
};

enum { ROOT_MOVE_SLOTS = 64 * 64 };

struct SearchProgress {
    int completedDepth;        // last depth the main thread finished, 0 before any
    int depthValue[MAX_DEPTH]; // score of the first line per completed depth
    uint16_t depthBestMove[MAX_DEPTH];
    uint16_t depthPonderMove[MAX_DEPTH];
    int lineCount; // the lines of the last completed depth, for weakened play
    int lineValues[MAX_ROOT_MOVES];
    uint16_t lineBestMoves[MAX_ROOT_MOVES];
    uint16_t linePonderMoves[MAX_ROOT_MOVES];
    RootLine lines[MAX_ROOT_MOVES];         // the lines of the last completed depth, best first
    RootLine searchedLines[MAX_ROOT_MOVES]; // the lines of the depth being searched, as they end
    int endedInsideIteration;               // the main thread abandoned a depth it had begun
    uint64_t reportedNodes;                 // the node count of the last report of a whole depth
    // Analysis of a root the tables know: the tables' score of the root and the root moves that
    // keep its result; no moves when the tables gave no verdict.
    int verdictValue;
    int verdictMoveCount;
    uint16_t verdictMoves[MAX_ROOT_MOVES];
    double startMs;
    double idealMs, iterationCapMs, abortMs;
    int floorDepth;  // the depths up to this one end by themselves, never on time
    int instability; // counts down after a change of best move
    // The main thread's nodes below each root move, by its from and to squares (promotions
    // share theirs), and below all of them, over the whole search.
    uint64_t rootMoveNodes[ROOT_MOVE_SLOTS];
    uint64_t rootNodes;
};

inline int rootMoveSlot(uint16_t move) { return moveFrom(move) + 64 * moveTo(move); }
