#pragma once

// Small helpers the unit tests share: squares and moves by name, boards from FEN, the shared data.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "movegen/movegen.h"

// UseNNUE as the program starts: the runner turns the network off before the tests.
extern int StartUseNNUE;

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
        if (!std::strcmp(name, text)) return moves[i];
    }
    return MOVE_NONE;
}

// The shared data folder: $CORVANE_SHARED, else the folder beside the repository.
inline std::string sharedDir() {
    if (const char *env = std::getenv("CORVANE_SHARED")) return env;
    std::string file = __FILE__; // <repo>/tests/unit/support.h
    for (int i = 0; i < 3; i++) file = file.substr(0, file.find_last_of('/'));
    return file + "/../shared";
}

// A whole file's bytes; none where it cannot be read.
inline std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The same position seen from the other side: ranks flipped, colours and side to move swapped.
inline std::string mirrorFEN(const std::string &fen) {
    char placement[128], side[8], castling[16], ep[8];
    int halfmove = 0, fullmove = 1;
    int fields = std::sscanf(fen.c_str(), "%127s %7s %15s %7s %d %d", placement, side, castling, ep,
                             &halfmove, &fullmove);
    EXPECT_GE(fields, 4) << fen;

    std::vector<std::string> ranks;
    std::string rank;
    for (const char *c = placement; *c; c++) {
        if (*c == '/') {
            ranks.push_back(rank);
            rank.clear();
        } else
            rank += std::isupper((unsigned char)*c) ? (char)std::tolower(*c) : (char)std::toupper(*c);
    }
    ranks.push_back(rank);

    std::string out;
    for (int i = (int)ranks.size() - 1; i >= 0; i--) out += ranks[i] + (i ? "/" : "");

    std::string rights;
    for (const char *c = castling; *c; c++)
        rights += std::isupper((unsigned char)*c) ? (char)std::tolower(*c) : (char)std::toupper(*c);

    std::string enpass = ep;
    if (enpass != "-") enpass[1] = (char)('1' + '8' - enpass[1]);

    return out + (side[0] == 'w' ? " b " : " w ") + rights + " " + enpass + " " + std::to_string(halfmove)
        + " " + std::to_string(fullmove);
}
