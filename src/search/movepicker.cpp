// The staged move picker. Moves are chosen by a linear scan for the best score and removed by
// moving the last entry into the gap, so no list is ever sorted.

#include "search/movepicker.h"

#include <cassert>

#include "board/move.h"
#include "movegen/movegen.h"
#include "movegen/pseudolegal.h"
#include "search/history.h"
#include "search/see.h"
#include "search/thread.h"

namespace {

// Index of the highest score in [begin, end), the first one on ties.
inline int bestIndex(const int *scores, int begin, int end) {
    int best = begin;
    for (int i = begin + 1; i < end; i++)
        if (scores[i] > scores[best]) best = i;
    return best;
}

// Takes entry i out of the range ending at last (inclusive), which moves into its place.
inline uint16_t takeMove(MovePicker *picker, int i, int last) {
    const uint16_t move = picker->moves[i];
    picker->moves[i] = picker->moves[last];
    picker->scores[i] = picker->scores[last];
    return move;
}

inline bool isSpecialMove(const MovePicker *picker, uint16_t move) {
    return move == picker->ttMove || move == picker->killer1 || move == picker->killer2
        || move == picker->counterMove;
}

void scoreNoisyMoves(MovePicker *picker, const Board *board) {
    for (int i = 0; i < picker->noisyLeft; i++) {
        const uint16_t move = picker->moves[i];
        if (moveType(move) == MOVE_ENPASS) {
            picker->scores[i] = 100;
            continue;
        }
        int score =
            MVVLVAValues[pieceType(board->squares[moveTo(move)])] - pieceType(board->squares[moveFrom(move)]);
        if (moveType(move) == MOVE_PROMOTION && movePromoType(move) == QUEEN) score += 1300;
        picker->scores[i] = score;
    }
}

// The best noisy move that passes the exchange threshold; failures are marked -1 and stay in
// the list as bad noisy moves.
uint16_t nextGoodNoisy(MovePicker *picker, const Board *board) {
    while (picker->noisyLeft > 0) {
        const int best = bestIndex(picker->scores, 0, picker->noisyLeft);
        if (picker->scores[best] < 0) break;

        const uint16_t move = picker->moves[best];
        if (!staticExchangeEvaluation(board, move, picker->seeThreshold)) {
            picker->scores[best] = -1;
            continue;
        }

        takeMove(picker, best, --picker->noisyLeft);
        if (move == picker->ttMove) continue;

        // Returned here, so the killer or counter steps must not offer it again.
        if (move == picker->killer1) picker->killer1 = MOVE_NONE;
        if (move == picker->killer2) picker->killer2 = MOVE_NONE;
        if (move == picker->counterMove) picker->counterMove = MOVE_NONE;
        return move;
    }
    return MOVE_NONE;
}

// The killer or counter move of the current stage, unless an earlier stage offers it.
inline uint16_t specialMoveOfStage(const MovePicker *picker) {
    const uint16_t tt = picker->ttMove, k1 = picker->killer1, k2 = picker->killer2;
    switch (picker->stage) {
    case PICK_KILLER_1: return k1 != tt ? k1 : MOVE_NONE;
    case PICK_KILLER_2: return k2 != tt && k2 != k1 ? k2 : MOVE_NONE;
    default: {
        const uint16_t counter = picker->counterMove;
        return counter != tt && counter != k1 && counter != k2 ? counter : MOVE_NONE;
    }
    }
}

// Quiet moves are skipped from here on. Killers and the counter move not yet offered are
// forgotten, so that a bad noisy move equal to one of them is still returned.
void skipToBadNoisy(MovePicker *picker) {
    if (picker->stage <= PICK_KILLER_1) picker->killer1 = MOVE_NONE;
    if (picker->stage <= PICK_KILLER_2) picker->killer2 = MOVE_NONE;
    if (picker->stage <= PICK_COUNTER) picker->counterMove = MOVE_NONE;
    picker->stage = PICK_BAD_NOISY;
}

// The checked build's record of handed-out moves starts empty.
inline void forgetReturnedMoves([[maybe_unused]] MovePicker *picker) {
#ifndef NDEBUG
    picker->returnedCount = 0;
#endif
}

// The stage machine of selectNextMove.
uint16_t nextMove(MovePicker *picker, const Board *board, int skipQuietMoves) {
    // The noisy-only picker never offers killers, counter moves or quiet moves.
    const bool skip = skipQuietMoves || picker->noisyOnly;

    for (;;) {
        switch (picker->stage) {
        case PICK_TT:
            picker->stage = PICK_GENERATE_NOISY;
            if (moveIsPseudoLegal(board, picker->ttMove)) return picker->ttMove;
            break;

        case PICK_GENERATE_NOISY:
            picker->noisySplit = picker->noisyLeft = genAllNoisyMoves(board, picker->moves);
            scoreNoisyMoves(picker, board);
            picker->stage = PICK_GOOD_NOISY;
            break;

        case PICK_GOOD_NOISY: {
            const uint16_t move = nextGoodNoisy(picker, board);
            if (move != MOVE_NONE) return move;
            picker->stage = PICK_KILLER_1;
            break;
        }

        case PICK_KILLER_1:
        case PICK_KILLER_2:
        case PICK_COUNTER: {
            if (skip) {
                skipToBadNoisy(picker);
                break;
            }
            const uint16_t move = specialMoveOfStage(picker);
            picker->stage++;
            if (move != MOVE_NONE && moveIsPseudoLegal(board, move)) return move;
            break;
        }

        case PICK_GENERATE_QUIET:
            if (skip) {
                skipToBadNoisy(picker);
                break;
            }
            picker->quietLeft = genAllQuietMoves(board, picker->moves + picker->noisySplit);
            assert(picker->noisySplit + picker->quietLeft <= MAX_MOVES);
            getHistoryScores(picker->thread, picker->moves + picker->noisySplit,
                             picker->scores + picker->noisySplit, picker->quietLeft, picker->height);
            picker->stage = PICK_QUIET;
            break;

        case PICK_QUIET:
            while (!skip && picker->quietLeft > 0) {
                const int begin = picker->noisySplit;
                const int last = begin + picker->quietLeft - 1;
                const uint16_t move = takeMove(picker, bestIndex(picker->scores, begin, last + 1), last);
                picker->quietLeft--;
                if (!isSpecialMove(picker, move)) return move;
            }
            picker->stage = PICK_BAD_NOISY;
            break;

        case PICK_BAD_NOISY:
            // In list order, not by score.
            while (!picker->noisyOnly && picker->noisyLeft > 0) {
                const uint16_t move = takeMove(picker, 0, --picker->noisyLeft);
                if (!isSpecialMove(picker, move)) return move;
            }
            picker->stage = PICK_DONE;
            return MOVE_NONE;

        default: return MOVE_NONE;
        }
    }
}

} // namespace

void initMovePicker(MovePicker *picker, Thread *thread, uint16_t ttMove, int height) {
    picker->noisySplit = picker->noisyLeft = picker->quietLeft = 0;
    picker->stage = PICK_TT;
    picker->height = height;
    picker->noisyOnly = 0;
    picker->seeThreshold = 0;
    picker->ttMove = ttMove;
    getRefutationMoves(thread, height, &picker->killer1, &picker->killer2, &picker->counterMove);
    picker->thread = thread;
    forgetReturnedMoves(picker);
}

void initNoisyMovePicker(MovePicker *picker, Thread *thread, int threshold) {
    picker->noisySplit = picker->noisyLeft = picker->quietLeft = 0;
    picker->stage = PICK_GENERATE_NOISY;
    picker->height = 0;
    picker->noisyOnly = 1;
    picker->seeThreshold = threshold;
    picker->ttMove = picker->killer1 = picker->killer2 = picker->counterMove = MOVE_NONE;
    picker->thread = thread;
    forgetReturnedMoves(picker);
}

void initSingularMovePicker(MovePicker *picker, Thread *thread, uint16_t ttMove, int height) {
    initMovePicker(picker, thread, ttMove, height);
    picker->stage = PICK_GENERATE_NOISY;
}

// The checked build asserts here that no move is handed out twice.
uint16_t selectNextMove(MovePicker *picker, const Board *board, int skipQuietMoves) {
    const uint16_t move = nextMove(picker, board, skipQuietMoves);
#ifndef NDEBUG
    if (move != MOVE_NONE) {
        for (int i = 0; i < picker->returnedCount; i++) assert(picker->returned[i] != move);
        assert(picker->returnedCount < MAX_MOVES);
        picker->returned[picker->returnedCount++] = move;
    }
#endif
    return move;
}
