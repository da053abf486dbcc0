#pragma once

// Small helpers the unit tests share: squares and moves by name, boards from FEN, the shared data.

#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/move.h"
#include "movegen/movegen.h"

inline const char *const StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// A square by its name, "e4".
inline int sq(const char *name) { return square(name[1] - '1', name[0] - 'a'); }

// A move from its squares' names, or a normal move from its UCI text ("e2e4"); not checked
// against any position.
inline uint16_t mv(const char *from, const char *to, int flags = MOVE_NORMAL) {
    return makeMove(sq(from), sq(to), flags);
}
inline uint16_t mv(const char *text) { return makeMove(sq(text), sq(text + 2), MOVE_NORMAL); }

inline Board fromFEN(const char *fen, int chess960 = 0) {
    Board board;
    boardFromFEN(&board, fen, chess960);
    return board;
}

// The legal move with the given UCI text, or MOVE_NONE.
inline uint16_t findMove(Board *board, const char *text) {
    uint16_t moves[MAX_MOVES];
    const int count = genAllLegalMoves(board, moves);
    for (int i = 0; i < count; i++) {
        char name[8];
        moveToString(moves[i], name, board->chess960);
        if (!std::strcmp(name, text))
            return moves[i];
    }
    return MOVE_NONE;
}

// The shared data folder: $CORVANE_SHARED, else the folder beside the repository.
inline std::string sharedDir() {
    if (const char *env = std::getenv("CORVANE_SHARED"))
        return env;
    std::string file = __FILE__; // <repo>/tests/unit/support.h
    for (int i = 0; i < 3; i++)
        file = file.substr(0, file.find_last_of('/'));
    return file + "/../shared";
}
