// The draw rules.

#include "board/queries.h"

// The clock counts plies, so the hundredth one without a capture or pawn move draws.
bool boardDrawnByFiftyMoveRule(const Board *board) { return board->halfmoveClock > 99; }

bool boardDrawnByRepetition(const Board *board, int height) {
    const int n = board->historyLength;
    // keyHistory holds one key per earlier ply, so the root's key is at n - height. With n = 10
    // and height = 4 that is 6: a match at 8 draws at once, while 6 and below need two matches.
    const int root = n - height;
    int reps = 0;

    // Only positions since the last capture or pawn move, and with the same side to move.
    for (int k = n - 2; k >= 0 && k >= n - board->halfmoveClock; k -= 2) {
        if (board->keyHistory[k] != board->zobristKey) continue;
        if (k > root || ++reps == 2) return true;
    }
    return false;
}

bool boardDrawnByInsufficientMaterial(const Board *board) {
    const Bitboard kings = board->pieces[KING];
    const Bitboard knights = board->pieces[KNIGHT], bishops = board->pieces[BISHOP];
    // At least one side must have nothing but its king; the other may hold one minor piece or two
    // knights.
    const bool bareKing = !(board->colours[WHITE] & ~kings) || !(board->colours[BLACK] & ~kings);

    return !(board->pieces[PAWN] | board->pieces[ROOK] | board->pieces[QUEEN]) && bareKing
        && (popcount(knights | bishops) <= 1 || (!bishops && popcount(knights) <= 2));
}

bool boardIsDrawn(const Board *board, int height) {
    return boardDrawnByFiftyMoveRule(board) || boardDrawnByRepetition(board, height)
        || boardDrawnByInsufficientMaterial(board);
}
