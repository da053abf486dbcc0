// Noisy, quiet and legal move lists, and perft. Each piece kind is generated as whole bitboards.

#include "movegen/movegen.h"

#include "board/attacks.h"
#include "board/masks.h"
#include "board/move.h"
#include "board/queries.h"

namespace {

// Pawn moves to every square of targets, the origin rebuilt with a fixed offset.
inline uint16_t *buildPawnMoves(uint16_t *moves, Bitboard targets, int delta) {
    // poplsb takes the lowest square out of the set, which ends the loop and lists targets in
    // ascending order. A white single push to e4 (28) with delta 8 gives the origin e3 (20).
    while (targets) {
        const int to = poplsb(&targets);
        *moves++ = makeMove(to - delta, to, MOVE_NORMAL);
    }
    return moves;
}

// Each target yields four moves, queen first, so a promotion uses four slots of the caller's
// array.
inline uint16_t *buildPawnPromotions(uint16_t *moves, Bitboard targets, int delta) {
    while (targets) {
        const int to = poplsb(&targets);
        *moves++ = makeMove(to - delta, to, MOVE_PROMOTION | PROMO_QUEEN);
        *moves++ = makeMove(to - delta, to, MOVE_PROMOTION | PROMO_ROOK);
        *moves++ = makeMove(to - delta, to, MOVE_PROMOTION | PROMO_BISHOP);
        *moves++ = makeMove(to - delta, to, MOVE_PROMOTION | PROMO_KNIGHT);
    }
    return moves;
}

// Here the set holds origins, not targets: up to two pawns can capture onto the one en-passant
// square.
inline uint16_t *buildEnpassMoves(uint16_t *moves, Bitboard attacks, int epSquare) {
    while (attacks) *moves++ = makeMove(poplsb(&attacks), epSquare, MOVE_ENPASS);
    return moves;
}

inline uint16_t *buildNormalMoves(uint16_t *moves, Bitboard attacks, int from) {
    while (attacks) *moves++ = makeMove(from, poplsb(&attacks), MOVE_NORMAL);
    return moves;
}

// The table gives attacks regardless of who stands there; targets is what keeps our own pieces
// from being captured.
inline uint16_t *buildJumperMoves(uint16_t *moves, Bitboard pieces, Bitboard targets, const Bitboard *table) {
    while (pieces) {
        const int from = poplsb(&pieces);
        moves = buildNormalMoves(moves, table[from] & targets, from);
    }
    return moves;
}

// The attack function is a parameter so that diagonal and straight movers share one loop. occupied
// must be the full board, not the targets, or rays would run through blockers.
inline uint16_t *buildSliderMoves(uint16_t *moves, Bitboard pieces, Bitboard targets, Bitboard occupied,
                                  Bitboard (*attacks)(int, Bitboard)) {
    while (pieces) {
        const int from = poplsb(&pieces);
        moves = buildNormalMoves(moves, attacks(from, occupied) & targets, from);
    }
    return moves;
}

// Squares whose occupation by the mover would block nothing outside [a, b]: the squares strictly
// between plus both ends.
inline Bitboard spanInclusive(int a, int b) { return bitsBetweenMasks(a, b) | (1ull << a) | (1ull << b); }

// Black's offsets mirror White's. A black capture landing on d4 (27) with base 7 has delta -7,
// which rebuilds the origin c5 (34).
inline int pawnDelta(int us, int base) { return us == WHITE ? base : -base; }

// Our pieces that stand alone between our king and an enemy slider aiming at it.
inline Bitboard pinnedPieces(const Board *board, int us, int kingSq) {
    const Bitboard friendly = board->colours[us], enemy = board->colours[!us];
    const Bitboard occupied = friendly | enemy;
    // Rays from the king through our pieces, stopped only by enemy pieces.
    Bitboard snipers = (rookAttacks(kingSq, enemy) & enemy & (board->pieces[ROOK] | board->pieces[QUEEN]))
        | (bishopAttacks(kingSq, enemy) & enemy & (board->pieces[BISHOP] | board->pieces[QUEEN]));
    Bitboard pinned = 0;
    while (snipers) {
        // Enemy pieces stopped the rays, so whatever stands between is ours. One blocker is
        // pinned; with two, either may leave without exposing the king.
        const Bitboard between = bitsBetweenMasks(kingSq, poplsb(&snipers)) & occupied;
        if (onlyOne(between)) pinned |= between & friendly;
    }
    return pinned;
}

} // namespace

int genAllNoisyMoves(const Board *board, uint16_t *moves) {
    uint16_t *const start = moves;
    const int us = board->sideToMove, them = !us;
    const Bitboard friendly = board->colours[us], enemy = board->colours[them];
    const Bitboard occupied = friendly | enemy;
    const Bitboard kings = friendly & board->pieces[KING];
    const int kingSq = getlsb(kings);

    // In double check no single capture or block answers both checkers, so just the king moves.
    if (several(board->checkers)) return (int)(buildJumperMoves(moves, kings, enemy, KingAttacks) - start);

    // In single check a capture by another piece has to take the checker.
    const Bitboard targets = board->checkers ? board->checkers : enemy;
    const Bitboard pawns = friendly & board->pieces[PAWN];
    const Bitboard knights = friendly & board->pieces[KNIGHT];
    // Queens are in both slider sets: the diagonal and the straight call each produce half of
    // their moves, with no duplicates.
    const Bitboard bishops = friendly & (board->pieces[BISHOP] | board->pieces[QUEEN]);
    const Bitboard rooks = friendly & (board->pieces[ROOK] | board->pieces[QUEEN]);
    const Bitboard promoRanks = Ranks[0] | Ranks[7];

    // Not limited to targets, because the captured pawn does not stand on the square moved to.
    // Filtering would lose an en-passant capture that removes a checking pawn.
    moves = buildEnpassMoves(moves, pawnEnpassCaptures(pawns, board->enPassantSquare, us),
                             board->enPassantSquare);

    moves = buildPawnMoves(moves, pawnLeftAttacks(pawns, targets, us) & ~promoRanks, pawnDelta(us, 7));
    moves = buildPawnMoves(moves, pawnRightAttacks(pawns, targets, us) & ~promoRanks, pawnDelta(us, 9));

    // Promotions use occupied and enemy instead of targets, so in check some may leave the king
    // attacked; the later legality test drops those. Pushes belong here too, as every promotion
    // counts as noisy.
    moves = buildPawnPromotions(moves, pawnAdvance(pawns, occupied, us) & promoRanks, pawnDelta(us, 8));
    moves = buildPawnPromotions(moves, pawnLeftAttacks(pawns, enemy, us) & promoRanks, pawnDelta(us, 7));
    moves = buildPawnPromotions(moves, pawnRightAttacks(pawns, enemy, us) & promoRanks, pawnDelta(us, 9));

    moves = buildJumperMoves(moves, knights, targets, KnightAttacks);
    moves = buildSliderMoves(moves, bishops, targets, occupied, bishopAttacks);
    moves = buildSliderMoves(moves, rooks, targets, occupied, rookAttacks);
    // The king may take any enemy piece, even in check, since stepping onto another square can
    // also be the escape.
    moves = buildNormalMoves(moves, KingAttacks[kingSq] & enemy, kingSq);

    return (int)(moves - start);
}

int genAllQuietMoves(const Board *board, uint16_t *moves) {
    uint16_t *const start = moves;
    const int us = board->sideToMove, them = !us;
    const Bitboard friendly = board->colours[us], enemy = board->colours[them];
    const Bitboard occupied = friendly | enemy;
    const Bitboard empty = ~occupied;
    const Bitboard kings = friendly & board->pieces[KING];
    const int kingSq = getlsb(kings);

    if (several(board->checkers)) return (int)(buildJumperMoves(moves, kings, empty, KingAttacks) - start);

    // In single check a quiet move must block: with the king on e1 and a rook on e8, that means e2
    // to e7. An adjacent checker leaves no square.
    const Bitboard targets = board->checkers ? bitsBetweenMasks(kingSq, getlsb(board->checkers)) : empty;
    const Bitboard pawns = friendly & board->pieces[PAWN];
    const Bitboard knights = friendly & board->pieces[KNIGHT];
    const Bitboard bishops = friendly & (board->pieces[BISHOP] | board->pieces[QUEEN]);
    const Bitboard rooks = friendly & (board->pieces[ROOK] | board->pieces[QUEEN]);
    const Bitboard promoRanks = Ranks[0] | Ranks[7];

    // Kept unfiltered until the doubles are derived. With the king on h4 checked by a rook on a4,
    // e2-e4 blocks although e3 does not; masking singles with targets here would lose it.
    const Bitboard singles = pawnAdvance(pawns, occupied, us) & ~promoRanks;
    // A pawn now on the third rank, seen from its own side, came from its start square, so it
    // alone may step again.
    const Bitboard doubles = pawnAdvance(singles & Ranks[us == WHITE ? 2 : 5], occupied, us);
    moves = buildPawnMoves(moves, singles & targets, pawnDelta(us, 8));
    moves = buildPawnMoves(moves, doubles & targets, pawnDelta(us, 16));

    moves = buildJumperMoves(moves, knights, targets, KnightAttacks);
    moves = buildSliderMoves(moves, bishops, targets, occupied, bishopAttacks);
    moves = buildSliderMoves(moves, rooks, targets, occupied, rookAttacks);
    // The king gets every empty square, not targets, as it leaves the checking line instead of
    // blocking it.
    moves = buildNormalMoves(moves, KingAttacks[kingSq] & empty, kingSq);

    if (!board->checkers) {
        for (Bitboard castlers = board->castlingRooks & friendly; castlers;) {
            const int rook = poplsb(&castlers);
            const int kingTo = castleKingTo(kingSq, rook), rookTo = castleRookTo(kingSq, rook);
            // Both paths must be clear apart from the two pieces themselves. King e1 with rook h1
            // needs f1 and g1 empty; with rook a1 it needs b1, c1 and d1. Removing the two origins
            // also covers Chess960 setups where king and rook cross or swap squares.
            const Bitboard mustBeEmpty = (spanInclusive(kingSq, kingTo) | spanInclusive(rook, rookTo))
                & ~((1ull << kingSq) | (1ull << rook));
            if (occupied & mustBeEmpty) continue;

            bool attacked = false;
            // Just the squares the king passes are tested. Its origin is known to be unattacked,
            // its destination is left to the legality test, and an attack on b1 alone does not
            // prevent castling.
            for (Bitboard passed = bitsBetweenMasks(kingSq, kingTo); passed && !attacked;)
                attacked = squareIsAttacked(board, us, poplsb(&passed));
            // Castling is encoded as the king moving to its own rook's square, which stays
            // unambiguous in Chess960.
            if (!attacked) *moves++ = makeMove(kingSq, rook, MOVE_CASTLE);
        }
    }

    return (int)(moves - start);
}

int genAllLegalMoves(Board *board, uint16_t *moves) {
    uint16_t pseudo[MAX_MOVES];
    Undo undo;
    int size = genAllNoisyMoves(board, pseudo);
    size += genAllQuietMoves(board, pseudo + size);

    int found = 0;
    // Legality is found by playing the move and looking at the result. The revert must run for
    // illegal moves too, or the next one would be applied to the wrong position.
    for (int i = 0; i < size; i++) {
        applyMove(board, pseudo[i], &undo);
        if (moveWasLegal(board)) moves[found++] = pseudo[i];
        revertMove(board, pseudo[i], &undo);
    }
    return found;
}

uint64_t perft(Board *board, int depth) {
    if (depth == 0) return 1;

    uint16_t moves[MAX_MOVES];
    Undo undo;
    int size = genAllNoisyMoves(board, moves);
    size += genAllQuietMoves(board, moves + size);

    // Out of check, a move by a piece that is neither the king nor pinned, and not en passant,
    // cannot expose the king: the attack test is needed only for the other moves.
    const int us = board->sideToMove;
    const int kingSq = getlsb(board->colours[us] & board->pieces[KING]);
    // Computed once before the loop; it holds for every move because each is reverted before the
    // next. In check all moves are tested, since the generators do not promise that each one
    // answers it.
    const Bitboard mustTest = board->checkers ? ~0ull : pinnedPieces(board, us, kingSq) | (1ull << kingSq);

    uint64_t found = 0;
    for (int i = size - 1; i >= 0; i--) {
        const uint16_t move = moves[i];
        applyMove(board, move, &undo);
        // En passant lifts two pawns off one rank. With our king on a5, our pawn on e5, an enemy
        // pawn on d5 and a rook on h5, e5 is not counted as pinned, yet capturing on d6 exposes
        // the king.
        const bool safe = !testBit(mustTest, moveFrom(move)) && moveType(move) != MOVE_ENPASS;
        // At depth 1 each legal move is one path, so it is counted directly instead of by a call
        // that would return 1.
        if (safe || moveWasLegal(board)) found += depth == 1 ? 1 : perft(board, depth - 1);
        revertMove(board, move, &undo);
    }
    return found;
}
