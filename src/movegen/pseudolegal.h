#pragma once

// Whether a move that was not generated here (hash move, killer, counter move) is one the
// generators could have produced in this position.

#include <cstdint>

#include "board/board.h"

bool moveIsPseudoLegal(const Board *board, uint16_t move);
