// Space: squares contested weakly, and control of the centre while much material remains.

#include "board/board.h"
#include "eval/evaluate.h"
#include "eval/tables.h"

namespace {

constexpr Bitboard BIG_CENTER = 0x00003C3C3C3C0000ull; // c3 to f6

} // namespace

int evaluateSpace(EvalInfo *ei, const Board *board, int colour) {
    const int US = colour, THEM = !colour;
    const Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    const Bitboard minors = board->pieces[KNIGHT] | board->pieces[BISHOP];
    const Bitboard majors = board->pieces[ROOK] | board->pieces[QUEEN];

    int eval = 0;

    // Squares we attack once, not with a pawn, that the enemy attacks twice.
    const Bitboard uncontrolled = ei->cover2[THEM] & ei->cover[US] & ~ei->cover2[US] & ~ei->pawnCover[US];
    eval += SpaceRestrictPiece * popcount(uncontrolled & occupied);
    eval += SpaceRestrictEmpty * popcount(uncontrolled & ~occupied);

    if (popcount(minors) + 2 * popcount(majors) > 12)
        eval += SpaceCenterControl
            * popcount(~ei->cover[THEM] & (ei->cover[US] | board->colours[US]) & BIG_CENTER);

    return eval;
}
