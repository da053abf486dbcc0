/*
 * Fixes the numbering the board code relies on: a square is 8 * rank + file, bit s of a Bitboard
 * stands for square s, and a piece code keeps its type above two colour bits. The conversions are
 * plain arithmetic without range checks. Sets are walked by popping the lowest or highest bit
 * until none is left, so the scan functions must not be given an empty set.
 */
#pragma once

// Squares, colours, pieces and the small bit operations every subsystem uses.

#include <cstdint>

#if defined(USE_POPCNT) || defined(USE_PEXT)
#include <immintrin.h>
#endif

using Bitboard = uint64_t;

enum { WHITE = 0, BLACK = 1, COLOUR_NB = 2 };
enum { PAWN = 0, KNIGHT = 1, BISHOP = 2, ROOK = 3, QUEEN = 4, KING = 5, PIECE_TYPE_NB = 6 };

// EMPTY splits into type 6 and colour 2, one past the real values. Move making toggles the
// captured piece's type and colour without testing for EMPTY, so arrays indexed by them need that
// extra slot.
enum {
    WHITE_PAWN = 0,
    BLACK_PAWN = 1,
    WHITE_KNIGHT = 4,
    BLACK_KNIGHT = 5,
    WHITE_BISHOP = 8,
    BLACK_BISHOP = 9,
    WHITE_ROOK = 12,
    BLACK_ROOK = 13,
    WHITE_QUEEN = 16,
    BLACK_QUEEN = 17,
    WHITE_KING = 20,
    BLACK_KING = 21,
    EMPTY = 26
};

enum { SQUARE_NB = 64, FILE_NB = 8, RANK_NB = 8 };

inline constexpr const char *PieceLabel[COLOUR_NB] = {"PNBRQK", "pnbrqk"};

inline constexpr Bitboard Files[FILE_NB] = {
    0x0101010101010101ull << 0, 0x0101010101010101ull << 1, 0x0101010101010101ull << 2,
    0x0101010101010101ull << 3, 0x0101010101010101ull << 4, 0x0101010101010101ull << 5,
    0x0101010101010101ull << 6, 0x0101010101010101ull << 7,
};

inline constexpr Bitboard Ranks[RANK_NB] = {
    0xFFull << 0,  0xFFull << 8,  0xFFull << 16, 0xFFull << 24,
    0xFFull << 32, 0xFFull << 40, 0xFFull << 48, 0xFFull << 56,
};

inline constexpr Bitboard LIGHT_SQUARES = 0x55AA55AA55AA55AAull;
inline constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55ull;

inline constexpr int Mirror[FILE_NB] = {0, 1, 2, 3, 3, 2, 1, 0};

constexpr int makePiece(int type, int colour) { return 4 * type + colour; }
// Piece codes are never negative, so a shift and a mask do what / 4 and % 4 would, without the
// sign fix-ups the compiler must add for a signed int.
constexpr int pieceType(int piece) { return piece >> 2; }
constexpr int pieceColour(int piece) { return piece & 3; }

constexpr int fileOf(int sq) { return sq % 8; }
constexpr int rankOf(int sq) { return sq / 8; }
constexpr int square(int rank, int file) { return rank * 8 + file; }
constexpr int relativeRankOf(int colour, int sq) { return colour == WHITE ? rankOf(sq) : 7 - rankOf(sq); }
constexpr int relativeSquare(int colour, int sq) { return square(relativeRankOf(colour, sq), fileOf(sq)); }
constexpr int mirrorFile(int file) { return Mirror[file]; }
// Numbers the 32 squares left when files are mirrored and ranks are seen from colour's side. White
// on g1 (6) and Black on g8 (62) both give 4 * 0 + 1 = 1.
constexpr int relativeSquare32(int colour, int sq) {
    return 4 * relativeRankOf(colour, sq) + mirrorFile(fileOf(sq));
}

constexpr Bitboard squaresOfMatchingColour(int sq) {
    return ((LIGHT_SQUARES >> sq) & 1) ? LIGHT_SQUARES : DARK_SQUARES;
}

// Writes three characters including the terminator; moveToString relies on its second call to end
// the text.
inline void squareToString(int sq, char *text) {
    text[0] = char('a' + fileOf(sq));
    text[1] = char('1' + rankOf(sq));
    text[2] = '\0';
}

inline int popcount(Bitboard b) {
#if defined(USE_POPCNT)
    return (int)_mm_popcnt_u64(b);
#else
    // Portable SWAR count: the generic build must not emit the popcnt instruction.
    b = b - ((b >> 1) & 0x5555555555555555ull);
    b = (b & 0x3333333333333333ull) + ((b >> 2) & 0x3333333333333333ull);
    b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    // The multiplication adds all eight byte counts into the top byte; the largest sum, 64, fits
    // there.
    return (int)((b * 0x0101010101010101ull) >> 56);
#endif
}

// The builtins behind getlsb and getmsb are undefined for zero.
inline int getlsb(Bitboard b) { return __builtin_ctzll(b); }
inline int getmsb(Bitboard b) { return 63 ^ __builtin_clzll(b); }

inline int poplsb(Bitboard *b) {
    int sq = getlsb(*b);
    *b &= *b - 1;
    return sq;
}

inline int popmsb(Bitboard *b) {
    int sq = getmsb(*b);
    *b ^= 1ull << sq;
    return sq;
}

// b & (b - 1) removes the lowest bit, so something remains only when two or more were set; an
// empty set gives false.
constexpr bool several(Bitboard b) { return (b & (b - 1)) != 0; }
constexpr bool onlyOne(Bitboard b) { return b && !several(b); }
constexpr bool testBit(Bitboard b, int sq) { return (b >> sq) & 1; }
inline void setBit(Bitboard *b, int sq) { *b |= 1ull << sq; }
inline void clearBit(Bitboard *b, int sq) { *b &= ~(1ull << sq); }

// Black advances towards lower squares, so its rearmost piece is the highest bit.
inline int backmost(int colour, Bitboard b) { return colour == WHITE ? getlsb(b) : getmsb(b); }
inline int frontmost(int colour, Bitboard b) { return colour == WHITE ? getmsb(b) : getlsb(b); }
