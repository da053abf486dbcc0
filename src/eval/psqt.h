#pragma once

// Material plus piece-square bonus of every piece code on every square, as packed scores, White
// minus Black. The Board sums it incrementally into psqtScore.

#include "board/types.h"

extern int PSQT[32][SQUARE_NB];

// The six tables from White's point of view, a1 first.
extern const int PawnPSQT[SQUARE_NB];
extern const int KnightPSQT[SQUARE_NB];
extern const int BishopPSQT[SQUARE_NB];
extern const int RookPSQT[SQUARE_NB];
extern const int QueenPSQT[SQUARE_NB];
extern const int KingPSQT[SQUARE_NB];

// Builds PSQT; must run before any Board is set up from FEN.
void initEval();
