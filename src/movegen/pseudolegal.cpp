// The test of a move that was not generated here: exactly the conditions under which the
// generators would produce it, apart from the check-evasion restriction.

#include "movegen/pseudolegal.h"

#include "board/attacks.h"
#include "board/masks.h"
#include "board/move.h"
#include "board/queries.h"

bool moveIsPseudoLegal(const Board *board, uint16_t move) {
    const int from = moveFrom(move), to = moveTo(move);
    const int type = moveType(move);
    const int us = board->sideToMove;
    const int piece = board->squares[from];
    const Bitboard friendly = board->colours[us], enemy = board->colours[!us];
    const Bitboard occupied = friendly | enemy;

    if (move == MOVE_NONE || move == MOVE_NULL) return false;
    // A remembered move may come from another position, so its origin must hold a piece of the
    // side to move before its kind is trusted.
    if (pieceColour(piece) != us) return false;

    // Promotion bits belong only to a promotion, and only a pawn promotes.
    if ((move & PROMO_QUEEN) && type != MOVE_PROMOTION) return false;

    switch (pieceType(piece)) {
    // The type is checked as well as the squares: a knight move carrying castling or en-passant
    // bits is not one the generators write.
    case KNIGHT: return type == MOVE_NORMAL && testBit(knightAttacks(from) & ~friendly, to);
    case BISHOP: return type == MOVE_NORMAL && testBit(bishopAttacks(from, occupied) & ~friendly, to);
    case ROOK: return type == MOVE_NORMAL && testBit(rookAttacks(from, occupied) & ~friendly, to);
    case QUEEN: return type == MOVE_NORMAL && testBit(queenAttacks(from, occupied) & ~friendly, to);

    case PAWN: {
        if (type == MOVE_CASTLE) return false;
        // The en-passant square is empty, so it would fail the enemy test below and has to be
        // matched here.
        if (type == MOVE_ENPASS) return to == board->enPassantSquare && testBit(pawnAttacks(us, from), to);

        const int forward = us == WHITE ? 8 : -8;
        Bitboard destinations = pawnAttacks(us, from) & enemy;
        const int single = from + forward;
        // The range test protects the shift. The double step needs no such test because it starts
        // from the pawn's second rank: from e2 (12), single is 20 and the double is 28.
        if (single >= 0 && single < SQUARE_NB && !testBit(occupied, single)) {
            destinations |= 1ull << single;
            if (type == MOVE_NORMAL && relativeRankOf(us, from) == 1 && !testBit(occupied, single + forward))
                destinations |= 1ull << (single + forward);
        }
        // Type and rank must agree: e7-e8 marked as a normal move is refused, and so is e2-e4
        // marked as a promotion.
        const Bitboard promoRanks = Ranks[0] | Ranks[7];
        if (type == MOVE_PROMOTION) return testBit(destinations & promoRanks, to);
        return testBit(destinations & ~promoRanks, to);
    }

    case KING: {
        if (type == MOVE_NORMAL) return testBit(kingAttacks(from) & ~friendly, to);
        if (type != MOVE_CASTLE) return false;

        const Bitboard castlers = board->castlingRooks & friendly;
        // The destination of a castling move is the rook's square, so it must be one of our rooks
        // that still has the right.
        if (!castlers || board->checkers || !testBit(castlers, to)) return false;

        const int kingTo = castleKingTo(from, to), rookTo = castleRookTo(from, to);
        const Bitboard span = bitsBetweenMasks(from, kingTo) | bitsBetweenMasks(to, rookTo) | (1ull << kingTo)
            | (1ull << rookTo);
        // King and rook do not block each other: with the king on f1 and the rook on g1 they swap,
        // and no other square has to be empty.
        if (occupied & span & ~((1ull << from) | (1ull << to))) return false;

        // As in the generator, an attack on the king's destination is not looked for here and
        // remains for the legality test.
        for (Bitboard passed = bitsBetweenMasks(from, kingTo); passed;)
            if (squareIsAttacked(board, us, poplsb(&passed))) return false;
        return true;
    }

    default: return false;
    }
}
