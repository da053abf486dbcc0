#pragma once

// Move lists of the side to move, written into a caller's array of MAX_MOVES, and perft.
// In check the generators keep only moves that may answer it; king safety is tested later.

#include <cstdint>

#include "board/board.h"

// Captures, en-passant captures and every promotion. Returns the count written.
int genAllNoisyMoves(const Board *board, uint16_t *moves);

// Everything else, castling included.
int genAllQuietMoves(const Board *board, uint16_t *moves);

// The legal moves, noisy first, in generation order. The Board is left as it was.
int genAllLegalMoves(Board *board, uint16_t *moves);

// Number of legal move paths of depth plies; 1 for depth 0. The Board is left as it was.
uint64_t perft(Board *board, int depth);
