// Closedness: the worth of knights and rooks by how locked the pawn structure is.

#include "board/board.h"
#include "board/masks.h"
#include "eval/evaluate.h"
#include "eval/tables.h"

// Turns the pawn structure into a table index from 0 to 8, then weights White's surplus of knights
// and rooks by it; initEvalInfo must have filled rammedSet first.
int evaluateClosedness(EvalInfo *ei, const Board *board) {
    const Bitboard white = board->colours[WHITE];
    const Bitboard black = board->colours[BLACK];
    const Bitboard knights = board->pieces[KNIGHT];
    const Bitboard rooks = board->pieces[ROOK];
    const Bitboard pawns = board->pieces[PAWN];

    // White's rammed pawns alone count each locked pair once.
    const int closedness = popcount(pawns) + 3 * popcount(ei->rammedSet[WHITE]) - 4 * openFileCount(pawns);
    int index = closedness / 3;
    // Sixteen pawns, four locked pairs and no open file give 28 / 3 = 9, held to 8.
    index = index < 0 ? 0 : index > 8 ? 8 : index;

    int eval = 0;
    eval += (popcount(white & knights) - popcount(black & knights)) * ClosednessKnightAdjustment[index];
    eval += (popcount(white & rooks) - popcount(black & rooks)) * ClosednessRookAdjustment[index];
    return eval;
}
