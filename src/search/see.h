#pragma once

// Static exchange evaluation: whether a move wins at least a threshold of material when both
// sides keep recapturing on its destination with their least valuable piece.

#include <cstdint>

#include "board/board.h"

// Piece values of the exchange code only, by piece type; index 6 is the type of EMPTY.
inline constexpr int SEEPieceValues[8] = {100, 450, 450, 675, 1300, 0, 0, 0};

// 1 if the exchange started by the pseudo-legal move is worth at least threshold to the mover.
// Pins, checks and recapturing promotions are ignored. The board is not changed.
int staticExchangeEvaluation(const Board *board, uint16_t move, int threshold);

// The material the move wins at once (captured piece, promotion gain).
int moveEstimatedValue(const Board *board, uint16_t move);

// The most material any move of the side to move could win: the best enemy piece, plus the
// promotion gain when the mover has a pawn on its seventh rank.
int moveBestCaseValue(const Board *board);
