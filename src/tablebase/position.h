#pragma once

// The tablebase code's own small position, move generator and move maker. The probes search a
// few plies themselves (captures, en passant, the root moves) and work only on this record;
// the engine's Board, moves and generator are never touched. There is no castling here: tables
// are probed only in positions without castling rights.

#include <cstdint>

#include "board/attacks.h"
#include "board/types.h"

namespace tb {

struct TbPosition {
    uint64_t white, black;
    uint64_t kings, queens, rooks, bishops, knights, pawns;
    uint8_t halfmove; // plies since the last capture or pawn move
    uint8_t ep;       // square a pawn may capture to en passant; 0 = none
    uint8_t turn;     // 1 = white, 0 = black (the engine colour is 1 - turn)
};

// bits 0-5 destination, 6-11 origin, 12-14 promotion: 0 none, 1 queen, 2 rook, 3 bishop, 4 knight.
using TbMove = uint16_t;

enum {
    TB_PROMOTES_NONE = 0,
    TB_PROMOTES_QUEEN = 1,
    TB_PROMOTES_ROOK = 2,
    TB_PROMOTES_BISHOP = 3,
    TB_PROMOTES_KNIGHT = 4
};

// Room for the generated lists; no position of at most seven pieces comes near either.
enum { TB_MAX_CAPTURES = 64, TB_MAX_MOVES = 256 };

// Index colour * 8 + type, type 1 pawn .. 6 king, colour 0 white.
inline constexpr char ostrel_piece_to_char[] = " PNBRQK  pnbrqk";

// Inverse of ostrel_piece_to_char on the upper-case letters; 0 for any other character.
inline int ostrel_char_to_piece_type(char c) {
    switch (c) {
    case 'P': return 1;
    case 'N': return 2;
    case 'B': return 3;
    case 'R': return 4;
    case 'Q': return 5;
    case 'K': return 6;
    default: return 0;
    }
}

inline unsigned ostrel_move_from(TbMove move) { return (move >> 6) & 63; }
inline unsigned ostrel_move_to(TbMove move) { return move & 63; }
inline unsigned ostrel_move_promotes(TbMove move) { return (move >> 12) & 7; }
inline TbMove ostrel_make_move(unsigned promote, unsigned from, unsigned to) {
    return (TbMove)((promote << 12) | (from << 6) | to);
}

inline bool ostrel_test_bit(uint64_t b, unsigned sq) { return (b >> sq) & 1; }

inline uint64_t ostrel_us(const TbPosition *pos) { return pos->turn ? pos->white : pos->black; }
inline uint64_t ostrel_them(const TbPosition *pos) { return pos->turn ? pos->black : pos->white; }

// Squares of the pieces of one type (1 pawn .. 6 king) and colour (0 white, 1 black).
uint64_t ostrel_pieces_by_type(const TbPosition *pos, unsigned colour, unsigned type);

// Piece type (1-6, 0 for an empty square) and colour (0 white, 1 black) on a square.
unsigned ostrel_type_of_piece(const TbPosition *pos, unsigned sq);
unsigned ostrel_colour_of_piece(const TbPosition *pos, unsigned sq);

// Captures and en-passant captures of the side to move (promotions expanded), and all
// pseudo-legal moves; both return the end of what they wrote. The order decides ties at the root.
TbMove *ostrel_gen_captures(const TbPosition *pos, TbMove *moves);
TbMove *ostrel_gen_moves(const TbPosition *pos, TbMove *moves);
TbMove *ostrel_gen_legal(const TbPosition *pos, TbMove *moves);

// Writes the position after the move into next (in every case); true when the mover's king
// is then safe.
bool ostrel_do_move(TbPosition *next, const TbPosition *pos, TbMove move);
bool ostrel_legal_move(const TbPosition *pos, TbMove move);

// After a move: the side that just moved does not leave its king attacked (enemy king included).
bool ostrel_is_legal(const TbPosition *pos);
// The side to move's king is attacked (the enemy king is not looked at).
bool ostrel_is_check(const TbPosition *pos);
bool ostrel_is_mate(const TbPosition *pos);

inline bool ostrel_is_en_passant(const TbPosition *pos, TbMove move) {
    unsigned from = ostrel_move_from(move), to = ostrel_move_to(move);
    return ostrel_test_bit(pos->pawns & ostrel_us(pos), from) && pos->ep != 0 && to == pos->ep;
}
inline bool ostrel_is_capture(const TbPosition *pos, TbMove move) {
    return ostrel_test_bit(ostrel_them(pos), ostrel_move_to(move)) || ostrel_is_en_passant(pos, move);
}
inline bool ostrel_is_pawn_move(const TbPosition *pos, TbMove move) {
    return ostrel_test_bit(pos->pawns & ostrel_us(pos), ostrel_move_from(move));
}

// Material key; with mirror set the colours are exchanged, so it equals the key of the
// colour-swapped position. Kings do not count: kings alone give 0.
uint64_t ostrel_calc_key(const TbPosition *pos, bool mirror);
// The same from counts indexed colour * 8 + type (type 1 pawn .. 5 queen).
uint64_t ostrel_calc_key_from_pcs(const int *pcs, bool mirror);

} // namespace tb
