#pragma once

// The staged move picker: hands out the moves of a node one at a time, generating them only
// when the earlier, cheaper stages did not end the node.

#include <cstdint>

#include "board/board.h"

struct Thread;

enum {
    PICK_TT,             // the transposition-table move
    PICK_GENERATE_NOISY, // generate and score captures and promotions
    PICK_GOOD_NOISY,     // noisy moves passing the exchange threshold, best first
    PICK_KILLER_1,
    PICK_KILLER_2,
    PICK_COUNTER,
    PICK_GENERATE_QUIET, // generate and score quiet moves
    PICK_QUIET,          // quiet moves by history, best first
    PICK_BAD_NOISY,      // noisy moves that failed the threshold, in list order
    PICK_DONE,           // nothing left; the singular test also sets it to ask for a multi-cut
};

// Ordering value of the captured piece, by piece type; index 6 is the type of EMPTY.
inline constexpr int MVVLVAValues[8] = {100, 450, 475, 700, 1300, 0, 0, 0};

struct MovePicker {
    int noisySplit; // noisy moves generated; quiet moves start at this index
    int noisyLeft;  // noisy moves still in moves[0 .. noisyLeft - 1]
    int quietLeft;  // quiet moves still in moves[noisySplit ..]
    int stage;      // the step the next call runs
    int height;
    int noisyOnly;    // captures and promotions passing the threshold, nothing else
    int seeThreshold; // a noisy move is good when its exchange reaches this
    int scores[MAX_MOVES];
    uint16_t moves[MAX_MOVES];
    uint16_t ttMove, killer1, killer2, counterMove;
    Thread *thread;
#ifndef NDEBUG
    // The checked build keeps what was handed out, to assert that no move comes twice.
    uint16_t returned[MAX_MOVES];
    int returnedCount;
#endif
};

// Every stage: the main search.
void initMovePicker(MovePicker *picker, Thread *thread, uint16_t ttMove, int height);

// Only noisy moves passing threshold: probcut and the quiescence search.
void initNoisyMovePicker(MovePicker *picker, Thread *thread, int threshold);

// Every move except ttMove, in the usual order: the singular-extension test.
void initSingularMovePicker(MovePicker *picker, Thread *thread, uint16_t ttMove, int height);

// The next move, MOVE_NONE when there is none. With skipQuietMoves the killers, the counter
// move and the quiet moves are passed over; it may be switched on between calls.
uint16_t selectNextMove(MovePicker *picker, const Board *board, int skipQuietMoves);
