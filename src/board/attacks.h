#pragma once

// Attack sets of every piece kind, from tables filled once by initAttacks. Slider lookups hash the
// relevant occupancy with a multiply-and-shift, or with a parallel bit extract in the PEXT builds.

#include <cstdint>

#include "board/types.h"

#if defined(USE_PEXT)
#include <immintrin.h>
#endif

struct SliderMagic {
    uint64_t magic;   // multiplier (unused by the PEXT builds)
    Bitboard mask;    // relevant occupancy: the rays without their far edge squares
    uint64_t shift;   // 64 - popcount(mask)
    Bitboard *offset; // this square's block in BishopAttacks / RookAttacks
};

enum { BISHOP_ATTACKS_SIZE = 5248, ROOK_ATTACKS_SIZE = 102400 };

extern Bitboard PawnAttacks[COLOUR_NB][SQUARE_NB];
extern Bitboard KnightAttacks[SQUARE_NB];
extern Bitboard KingAttacks[SQUARE_NB];

extern SliderMagic BishopTable[SQUARE_NB];
extern SliderMagic RookTable[SQUARE_NB];
extern Bitboard BishopAttacks[BISHOP_ATTACKS_SIZE];
extern Bitboard RookAttacks[ROOK_ATTACKS_SIZE];

extern const uint64_t BishopMagics[SQUARE_NB];
extern const uint64_t RookMagics[SQUARE_NB];

// Fills the leaper tables and both slider tables; must run before anything else at start-up.
void initAttacks();

// Fills table[sq] and its block; sets table[sq + 1].offset, so squares go in ascending order.
// directions holds four (rank step, file step) pairs.
void initSliderAttacks(int sq, SliderMagic *table, uint64_t magic, const int directions[4][2]);

inline unsigned sliderIndex(Bitboard occupied, const SliderMagic *entry) {
#if defined(USE_PEXT)
    return (unsigned)_pext_u64(occupied, entry->mask);
#else
    return (unsigned)(((occupied & entry->mask) * entry->magic) >> entry->shift);
#endif
}

inline Bitboard pawnAttacks(int colour, int sq) { return PawnAttacks[colour][sq]; }
inline Bitboard knightAttacks(int sq) { return KnightAttacks[sq]; }
inline Bitboard kingAttacks(int sq) { return KingAttacks[sq]; }

inline Bitboard bishopAttacks(int sq, Bitboard occupied) {
    return BishopTable[sq].offset[sliderIndex(occupied, &BishopTable[sq])];
}

inline Bitboard rookAttacks(int sq, Bitboard occupied) {
    return RookTable[sq].offset[sliderIndex(occupied, &RookTable[sq])];
}

inline Bitboard queenAttacks(int sq, Bitboard occupied) {
    return bishopAttacks(sq, occupied) | rookAttacks(sq, occupied);
}

// Captures towards the a-file for White, towards the h-file for Black.
inline Bitboard pawnLeftAttacks(Bitboard pawns, Bitboard targets, int colour) {
    return targets & (colour == WHITE ? (pawns << 7) & ~Files[7] : (pawns >> 7) & ~Files[0]);
}

// Captures towards the h-file for White, towards the a-file for Black.
inline Bitboard pawnRightAttacks(Bitboard pawns, Bitboard targets, int colour) {
    return targets & (colour == WHITE ? (pawns << 9) & ~Files[0] : (pawns >> 9) & ~Files[7]);
}

inline Bitboard pawnAttackSpan(Bitboard pawns, Bitboard targets, int colour) {
    return pawnLeftAttacks(pawns, targets, colour) | pawnRightAttacks(pawns, targets, colour);
}

inline Bitboard pawnAttackDouble(Bitboard pawns, Bitboard targets, int colour) {
    return pawnLeftAttacks(pawns, targets, colour) & pawnRightAttacks(pawns, targets, colour);
}

inline Bitboard pawnAdvance(Bitboard pawns, Bitboard occupied, int colour) {
    return ~occupied & (colour == WHITE ? pawns << 8 : pawns >> 8);
}

inline Bitboard pawnEnpassCaptures(Bitboard pawns, int epSquare, int colour) {
    return epSquare == -1 ? 0 : PawnAttacks[!colour][epSquare] & pawns;
}
