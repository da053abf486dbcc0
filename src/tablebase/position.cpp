// The tablebase position: generation, making moves with their legality, check and the
// material key.

#include "tablebase/position.h"

namespace tb {

namespace {

// The engine's attack tables are indexed by engine colour: WHITE 0, so 1 - turn.
inline unsigned engine_colour(unsigned turn) { return turn ? 0u : 1u; }

// Pieces of `them` that attack sq, for a king of engine colour `colour` standing there; the
// enemy king only when with_king is set. The order of the tests follows the move maker.
bool square_attacked(const TbPosition *pos, unsigned sq, uint64_t them, unsigned colour, bool with_king) {
    // The test looks outward from sq with each piece's own attack pattern, since a rook on sq
    // reaches just the squares from which a rook would reach sq. Both colours block the sliding
    // lines.
    uint64_t occ = pos->white | pos->black;
    if (with_king && (kingAttacks(sq) & pos->kings & them)) return true;
    if (rookAttacks(sq, occ) & (pos->queens | pos->rooks) & them) return true;
    if (bishopAttacks(sq, occ) & (pos->queens | pos->bishops) & them) return true;
    if (knightAttacks(sq) & pos->knights & them) return true;
    // Pawn attacks have a direction, so the king's own colour is used: its pawn on sq would hit
    // the squares from which enemy pawns hit sq.
    return (pawnAttacks(colour, sq) & pos->pawns & them) != 0;
}

inline uint64_t ostrel_enable_bit(uint64_t b, unsigned sq) { return b | (1ull << sq); }
inline uint64_t ostrel_disable_bit(uint64_t b, unsigned sq) { return b & ~(1ull << sq); }
// Used on every bitboard alike. Clearing to drops a captured piece from its board, and the origin
// bit, read from the unchanged b, sets to only on the boards that held the moving piece.
inline uint64_t ostrel_do_bb_move(uint64_t b, unsigned from, unsigned to) {
    return ostrel_disable_bit(ostrel_disable_bit(b, to), from) | ((uint64_t)ostrel_test_bit(b, from) << to);
}

inline bool ostrel_pawn_start_square(unsigned turn, unsigned sq) { return (sq >> 3) == (turn ? 1u : 6u); }
inline bool ostrel_promo_square(unsigned sq) { return sq < 8 || sq >= 56; }

// Appends one move, or the four promotions (queen, knight, rook, bishop) of a pawn reaching
// the last rank.
TbMove *ostrel_add_move(TbMove *moves, bool promotes, unsigned from, unsigned to) {
    // The flag only permits the expansion and the target square decides, so pawn pushes and
    // captures can pass true from any rank. Piece moves and en passant pass false.
    if (promotes && ostrel_promo_square(to)) {
        *moves++ = ostrel_make_move(TB_PROMOTES_QUEEN, from, to);
        *moves++ = ostrel_make_move(TB_PROMOTES_KNIGHT, from, to);
        *moves++ = ostrel_make_move(TB_PROMOTES_ROOK, from, to);
        *moves++ = ostrel_make_move(TB_PROMOTES_BISHOP, from, to);
    } else
        *moves++ = ostrel_make_move(TB_PROMOTES_NONE, from, to);
    return moves;
}

TbMove *add_all(TbMove *moves, unsigned from, uint64_t targets) {
    while (targets) moves = ostrel_add_move(moves, false, from, poplsb(&targets));
    return moves;
}

// The moves are pseudo-legal: one that leaves the own king attacked is still listed, and
// ostrel_do_move reports it. The order of the loops fixes the order of the list.
TbMove *generate(const TbPosition *pos, TbMove *moves, bool captures_only) {
    uint64_t occ = pos->white | pos->black;
    uint64_t us = ostrel_us(pos), them = ostrel_them(pos);
    // Captures are part of the full list too, because ~us covers enemy pieces as well as empty
    // squares.
    uint64_t targets = captures_only ? them : ~us;
    unsigned colour = engine_colour(pos->turn);

    for (uint64_t b = us & pos->kings; b;) {
        unsigned from = poplsb(&b);
        moves = add_all(moves, from, kingAttacks(from) & targets);
    }
    // Queens pass through this loop for their straight lines and through the next for their
    // diagonals. The two target sets never overlap, so no move appears twice.
    for (uint64_t b = us & (pos->queens | pos->rooks); b;) {
        unsigned from = poplsb(&b);
        moves = add_all(moves, from, rookAttacks(from, occ) & targets);
    }
    for (uint64_t b = us & (pos->queens | pos->bishops); b;) {
        unsigned from = poplsb(&b);
        moves = add_all(moves, from, bishopAttacks(from, occ) & targets);
    }
    for (uint64_t b = us & pos->knights; b;) {
        unsigned from = poplsb(&b);
        moves = add_all(moves, from, knightAttacks(from) & targets);
    }
    for (uint64_t b = us & pos->pawns; b;) {
        unsigned from = poplsb(&b);
        // Tested outside the captures_only branch because the target square is empty and would be
        // missed by the them mask. Square 0 can stand for none, as no double step passes over a1.
        if (pos->ep != 0 && ostrel_test_bit(pawnAttacks(colour, from), pos->ep))
            moves = ostrel_add_move(moves, false, from, pos->ep);
        if (!captures_only) {
            unsigned to = pos->turn ? from + 8 : from - 8;
            if (!ostrel_test_bit(occ, to)) {
                moves = ostrel_add_move(moves, true, from, to);
                unsigned to2 = pos->turn ? to + 8 : to - 8;
                // The start-square test must come first: from 52, to2 would be 68, beyond the 64
                // bits that can be tested.
                if (ostrel_pawn_start_square(pos->turn, from) && !ostrel_test_bit(occ, to2))
                    moves = ostrel_add_move(moves, true, from, to2);
            }
        }
        // Promotions by capture are expanded in both modes, whereas a promotion by a plain push is
        // found only in the full list.
        for (uint64_t att = pawnAttacks(colour, from) & them; att;)
            moves = ostrel_add_move(moves, true, from, poplsb(&att));
    }
    return moves;
}

} // namespace

uint64_t ostrel_pieces_by_type(const TbPosition *pos, unsigned colour, unsigned type) {
    uint64_t side = colour == 0 ? pos->white : pos->black;
    switch (type) {
    case 1: return pos->pawns & side;
    case 2: return pos->knights & side;
    case 3: return pos->bishops & side;
    case 4: return pos->rooks & side;
    case 5: return pos->queens & side;
    case 6: return pos->kings & side;
    default: return 0;
    }
}

unsigned ostrel_type_of_piece(const TbPosition *pos, unsigned sq) {
    for (unsigned type = 1; type <= 6; type++)
        if (ostrel_test_bit(ostrel_pieces_by_type(pos, 0, type) | ostrel_pieces_by_type(pos, 1, type), sq))
            return type;
    return 0;
}

// An empty square also gives 0, so only ostrel_type_of_piece can tell it from a white piece.
unsigned ostrel_colour_of_piece(const TbPosition *pos, unsigned sq) {
    return ostrel_test_bit(pos->black, sq) ? 1 : 0;
}

TbMove *ostrel_gen_captures(const TbPosition *pos, TbMove *moves) { return generate(pos, moves, true); }
TbMove *ostrel_gen_moves(const TbPosition *pos, TbMove *moves) { return generate(pos, moves, false); }

TbMove *ostrel_gen_legal(const TbPosition *pos, TbMove *moves) {
    TbMove pseudo[TB_MAX_MOVES];
    TbMove *end = ostrel_gen_moves(pos, pseudo);
    // Filtering keeps the generator's order, and moves receives legal moves only.
    for (TbMove *m = pseudo; m < end; m++)
        if (ostrel_legal_move(pos, *m)) *moves++ = *m;
    return moves;
}

bool ostrel_do_move(TbPosition *next, const TbPosition *pos, TbMove move) {
    unsigned from = ostrel_move_from(move), to = ostrel_move_to(move);
    unsigned promotes = ostrel_move_promotes(move);
    bool captures = ostrel_test_bit(pos->white | pos->black, to);

    // next must not be the same record as pos: the turn is overwritten here, while pos->turn and
    // the old bitboards are still read below.
    next->turn = pos->turn ^ 1;
    next->ep = 0;
    next->white = ostrel_do_bb_move(pos->white, from, to);
    next->black = ostrel_do_bb_move(pos->black, from, to);
    next->kings = ostrel_do_bb_move(pos->kings, from, to);
    next->queens = ostrel_do_bb_move(pos->queens, from, to);
    next->rooks = ostrel_do_bb_move(pos->rooks, from, to);
    next->bishops = ostrel_do_bb_move(pos->bishops, from, to);
    next->knights = ostrel_do_bb_move(pos->knights, from, to);
    next->pawns = ostrel_do_bb_move(pos->pawns, from, to);

    // The board moves above have already carried the pawn to the last rank, so it is taken off
    // there and the new piece put in its place.
    if (promotes != TB_PROMOTES_NONE) {
        next->pawns = ostrel_disable_bit(next->pawns, to);
        switch (promotes) {
        case TB_PROMOTES_QUEEN: next->queens = ostrel_enable_bit(next->queens, to); break;
        case TB_PROMOTES_ROOK: next->rooks = ostrel_enable_bit(next->rooks, to); break;
        case TB_PROMOTES_BISHOP: next->bishops = ostrel_enable_bit(next->bishops, to); break;
        default: next->knights = ostrel_enable_bit(next->knights, to); break;
        }
        next->halfmove = 0;
    } else if (ostrel_test_bit(pos->pawns, from)) {
        next->halfmove = 0;
        // Only a double step differs by exactly 16: e2-e4 is 12 ^ 28 = 16, while e2-e3 is 12 ^ 20
        // = 24.
        if ((from ^ to) == 16) {
            // An en-passant right exists only when a pawn can take it.
            unsigned passed = pos->turn ? from + 8 : from - 8;
            uint64_t takers = ostrel_them(pos) & pos->pawns;
            // A mover's pawn on the passed square would attack the squares the takers stand on:
            // after e2-e4 passed is 20, and black pawns on d4 or f4 count. Whether such a pawn is
            // pinned is not examined.
            if (pawnAttacks(engine_colour(pos->turn), passed) & takers) next->ep = (uint8_t)passed;
        } else if (pos->ep != 0 && to == pos->ep) {
            // The captured pawn stands behind the target: white taking on d6 (43) removes the pawn
            // on d5 (35). Clearing both colour boards is harmless, since just one holds it.
            unsigned taken = pos->turn ? to - 8 : to + 8;
            next->white = ostrel_disable_bit(next->white, taken);
            next->black = ostrel_disable_bit(next->black, taken);
            next->pawns = ostrel_disable_bit(next->pawns, taken);
        }
    } else
        next->halfmove = captures ? 0 : (uint8_t)(pos->halfmove + 1);

    return ostrel_is_legal(next);
}

bool ostrel_legal_move(const TbPosition *pos, TbMove move) {
    TbPosition scratch;
    return ostrel_do_move(&scratch, pos, move);
}

bool ostrel_is_legal(const TbPosition *pos) {
    // The side that just moved is the one not to move now.
    uint64_t mover = pos->turn ? pos->black : pos->white;
    uint64_t king = pos->kings & mover;
    // A missing king makes the position illegal here, whereas ostrel_is_check answers that there
    // is no check.
    if (!king) return false;
    // The enemy king has to count because the generator lets a king step next to it.
    return !square_attacked(pos, getlsb(king), ostrel_us(pos), engine_colour(pos->turn ^ 1), true);
}

bool ostrel_is_check(const TbPosition *pos) {
    uint64_t king = pos->kings & ostrel_us(pos);
    if (!king) return false;
    return square_attacked(pos, getlsb(king), ostrel_them(pos), engine_colour(pos->turn), false);
}

bool ostrel_is_mate(const TbPosition *pos) {
    // Without check there is no mate, so stalemate gives false and the move list is built only
    // when needed.
    if (!ostrel_is_check(pos)) return false;
    TbMove moves[TB_MAX_MOVES];
    TbMove *end = ostrel_gen_moves(pos, moves);
    for (TbMove *m = moves; m < end; m++)
        if (ostrel_legal_move(pos, *m)) return false;
    return true;
}

namespace {

// Per material: queens, rooks, bishops, knights, pawns; first row the first colour.
constexpr uint64_t KeyConstants[2][5] = {
    {0xA3EC1ABC71E90863ull, 0x985DEB9FC49333F9ull, 0xAADC1A2BE446234Dull, 0xD2FB81862830191Full,
     0xEC0ADE190C0F6003ull},
    {0xD6E4E47D24962951ull, 0xFD7866B439B94495ull, 0xD5A4C95928F2FBE3ull, 0xBAEB854CD3259441ull,
     0xA24F0F571BB202E7ull},
};

} // namespace

uint64_t ostrel_calc_key(const TbPosition *pos, bool mirror) {
    // The king slots 6 and 14 stay 0.
    int pcs[16] = {};
    for (unsigned colour = 0; colour < 2; colour++)
        for (unsigned type = 1; type <= 5; type++)
            pcs[colour * 8 + type] = popcount(ostrel_pieces_by_type(pos, colour, type));
    return ostrel_calc_key_from_pcs(pcs, mirror);
}

uint64_t ostrel_calc_key_from_pcs(const int *pcs, bool mirror) {
    uint64_t key = 0;
    for (unsigned colour = 0; colour < 2; colour++) {
        // With a lone white queen, pcs[5] is 1 and the key is KeyConstants[0][0]. Mirrored, the
        // second row reads white's counts and gives KeyConstants[1][0], the key of a lone black
        // queen. Sums wrap modulo 2^64, which keeps equal material at equal keys.
        unsigned side = colour ^ (mirror ? 1u : 0u);
        // Slot type: 5 queen, 4 rook, 3 bishop, 2 knight, 1 pawn.
        for (unsigned i = 0; i < 5; i++) key += (uint64_t)pcs[side * 8 + 5 - i] * KeyConstants[colour][i];
    }
    return key;
}

} // namespace tb
