/*
 * Declares lookup tables indexed by square, file, rank or colour, each with an inline accessor
 * that is a plain array read, so callers must pass indexes already in range. The helpers at the
 * end squeeze a pawn set into one byte of files, which then serves as a table index or is counted
 * directly.
 */
#pragma once

// Geometric tables looked up by move generation and evaluation; filled once by initMasks,
// after initAttacks.

#include <cstdint>

#include "board/types.h"

extern int DistanceBetween[SQUARE_NB][SQUARE_NB];
// The second index is the file byte from foldPawnFiles, hence 256 entries for each king file.
extern int KingPawnFileDistance[FILE_NB][256];
extern Bitboard BitsBetweenMasks[SQUARE_NB][SQUARE_NB];
extern Bitboard KingAreaMasks[COLOUR_NB][SQUARE_NB];
extern Bitboard ForwardRanksMasks[COLOUR_NB][RANK_NB];
extern Bitboard ForwardFileMasks[COLOUR_NB][SQUARE_NB];
extern Bitboard AdjacentFilesMasks[FILE_NB];
extern Bitboard PassedPawnMasks[COLOUR_NB][SQUARE_NB];
extern Bitboard OutpostSquareMasks[COLOUR_NB][SQUARE_NB];
extern Bitboard OutpostRanksMasks[COLOUR_NB];
extern Bitboard PawnConnectedMasks[COLOUR_NB][SQUARE_NB];

void initMasks();

inline int distanceBetween(int s1, int s2) { return DistanceBetween[s1][s2]; }
inline Bitboard bitsBetweenMasks(int s1, int s2) { return BitsBetweenMasks[s1][s2]; }
inline Bitboard kingAreaMasks(int colour, int sq) { return KingAreaMasks[colour][sq]; }
inline Bitboard forwardRanksMasks(int colour, int rank) { return ForwardRanksMasks[colour][rank]; }
inline Bitboard forwardFileMasks(int colour, int sq) { return ForwardFileMasks[colour][sq]; }
inline Bitboard adjacentFilesMasks(int file) { return AdjacentFilesMasks[file]; }
inline Bitboard passedPawnMasks(int colour, int sq) { return PassedPawnMasks[colour][sq]; }
inline Bitboard outpostSquareMasks(int colour, int sq) { return OutpostSquareMasks[colour][sq]; }
inline Bitboard outpostRanksMasks(int colour) { return OutpostRanksMasks[colour]; }
inline Bitboard pawnConnectedMasks(int colour, int sq) { return PawnConnectedMasks[colour][sq]; }

// Folds a pawn set onto one byte: bit f is set when file f holds a pawn.
inline unsigned foldPawnFiles(Bitboard pawns) {
    // The shifts by 8, 16 and 32 together OR all eight ranks into the lowest byte. Pawns on
    // squares 12 and 52 both land on bit 4 and give 0x10.
    pawns |= pawns >> 8;
    pawns |= pawns >> 16;
    pawns |= pawns >> 32;
    return (unsigned)(pawns & 0xFF);
}

inline int kingPawnFileDistance(Bitboard pawns, int sq) {
    return KingPawnFileDistance[fileOf(sq)][foldPawnFiles(pawns)];
}

// The mask drops the upper bits that the inversion sets. No pawns give 8; pawns on two files give
// 6.
inline int openFileCount(Bitboard pawns) { return popcount(~(Bitboard)foldPawnFiles(pawns) & 0xFF); }
