// Killers, counter moves and the history tables: reads for ordering and pruning, and the update
// after a quiet cut-off.

#include "search/history.h"

#include <algorithm>
#include <cassert>

namespace {

// The history entries of a quiet move at this height, named as getHistory names their values;
// a continuation entry is nullptr when the earlier move it follows is not real.
struct HistoryEntries {
    int16_t *quiet;  // quietHistory
    int16_t *cmhist; // continuationHistory[0]: after the move one ply back (counter move)
    int16_t *fmhist; // continuationHistory[1]: after the move two plies back (follow-up move)
};

inline HistoryEntries historyEntries(Thread *thread, uint16_t move, int height) {
    const Board *board = &thread->board;
    const int from = moveFrom(move);
    const int to = moveTo(move);
    const int piece = pieceType(board->squares[from]);
    assert(piece < PIECE_TYPE_NB); // a quiet move starts from an occupied square

    const uint16_t prev1 = thread->moveAtPly[height - 1];
    const uint16_t prev2 = thread->moveAtPly[height - 2];

    HistoryEntries e;
    e.quiet = &thread->quietHistory[board->sideToMove][from][to];
    e.cmhist = moveIsReal(prev1)
        ? &thread->continuationHistory[0][thread->pieceAtPly[height - 1]][moveTo(prev1)][piece][to]
        : nullptr;
    e.fmhist = moveIsReal(prev2)
        ? &thread->continuationHistory[1][thread->pieceAtPly[height - 2]][moveTo(prev2)][piece][to]
        : nullptr;
    return e;
}

// Moves the entry toward +16384 (or -16384 for a malus) by a share that grows with the bonus;
// it never leaves that range, so 16 bits suffice.
inline void applyBonus(int16_t *entry, int delta, int bonus) {
    const int e = *entry;
    *entry = int16_t(e + HISTORY_MULTIPLIER * delta - e * bonus / HISTORY_DIVISOR);
}

} // namespace

void getRefutationMoves(Thread *thread, int height, uint16_t *killer1, uint16_t *killer2, uint16_t *counter) {
    *killer1 = thread->killerMoves[height][0];
    *killer2 = thread->killerMoves[height][1];

    const uint16_t previous = thread->moveAtPly[height - 1];
    *counter = moveIsReal(previous)
        ? thread->counterMoves[!thread->board.sideToMove][thread->pieceAtPly[height - 1]][moveTo(previous)]
        : MOVE_NONE;
}

void getHistory(Thread *thread, uint16_t move, int height, int *hist, int *cmhist, int *fmhist) {
    const HistoryEntries e = historyEntries(thread, move, height);
    *hist = *e.quiet;
    *cmhist = e.cmhist ? *e.cmhist : 0;
    *fmhist = e.fmhist ? *e.fmhist : 0;
}

void getHistoryScores(Thread *thread, const uint16_t *moves, int *scores, int count, int height) {
    for (int i = 0; i < count; i++) {
        const HistoryEntries e = historyEntries(thread, moves[i], height);
        scores[i] = *e.quiet + (e.cmhist ? *e.cmhist : 0) + (e.fmhist ? *e.fmhist : 0);
    }
}

void updateKillerMoves(Thread *thread, int height, uint16_t move) {
    if (thread->killerMoves[height][0] == move) return;
    thread->killerMoves[height][1] = thread->killerMoves[height][0];
    thread->killerMoves[height][0] = move;
}

void updateHistoryHeuristics(Thread *thread, const uint16_t *quiets, int count, int height, int depth) {
    const uint16_t best = quiets[count - 1];
    updateKillerMoves(thread, height, best);

    const uint16_t previous = thread->moveAtPly[height - 1];
    if (moveIsReal(previous))
        thread->counterMoves[!thread->board.sideToMove][thread->pieceAtPly[height - 1]][moveTo(previous)] =
            best;

    // A lone quiet move at low depth says too little to change the histories.
    if (count == 1 && depth <= 3) return;

    const int bonus = std::min(depth * depth, int(HISTORY_MAX_BONUS));
    for (int i = 0; i < count; i++) {
        const int delta = quiets[i] == best ? bonus : -bonus;
        const HistoryEntries e = historyEntries(thread, quiets[i], height);
        applyBonus(e.quiet, delta, bonus);
        if (e.cmhist) applyBonus(e.cmhist, delta, bonus);
        if (e.fmhist) applyBonus(e.fmhist, delta, bonus);
    }
}
