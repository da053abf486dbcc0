#pragma once

// The position record, its Zobrist keys, FEN reading and writing, and the board picture.

#include <cstdint>
#include <cstring>

#include "board/types.h"

enum { MAX_MOVES = 256, KEY_HISTORY_SIZE = 512 };

inline constexpr char StartFEN[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The Chess960 start positions, numbered as is usual (518 is the standard one).
enum { CHESS960_POSITIONS = 960, CHESS960_STANDARD = 518 };

// Flat data without pointers: search threads take their copy with a plain memory copy.
struct Board {
    uint8_t squares[SQUARE_NB]; // piece code per square, EMPTY where empty
    Bitboard pieces[8];         // per piece type; slot 6 is scratch for EMPTY
    Bitboard colours[3];        // per colour; slot 2 is scratch for EMPTY
    uint64_t zobristKey;
    uint64_t pawnKingKey;              // pawns and kings of both colours
    Bitboard checkers;                 // enemy pieces giving check to the side to move
    Bitboard castlingRooks;            // rooks that still carry a castling right, both colours
    Bitboard castlingMasks[SQUARE_NB]; // ANDed into castlingRooks for a move's from and to
    int sideToMove;
    int enPassantSquare; // -1 when none
    int halfmoveClock;
    int fullmoveNumber;
    int psqtScore; // packed sum of PSQT over all pieces
    int historyLength;
    int chess960;
    uint64_t keyHistory[KEY_HISTORY_SIZE]; // zobristKey of earlier positions, oldest first
};

extern uint64_t ZobristKeys[32][SQUARE_NB];
extern uint64_t ZobristEnpassKeys[FILE_NB];
extern uint64_t ZobristCastleKeys[SQUARE_NB];
extern uint64_t ZobristTurnKey;

// The fixed pseudo-random sequence the keys are drawn from.
uint64_t rand64();
void initZobrist();

// Replaces the whole Board. Reads at most the six FEN fields; a missing clock pair means 0 1.
// Castling letters that name no rook of that side on its first rank are dropped.
void boardFromFEN(Board *board, const char *fen, int chess960);

// Writes the six FEN fields (128 characters suffice).
void boardToFEN(const Board *board, char *text);

// Writes the FEN of Chess960 start position index (taken modulo CHESS960_POSITIONS), the
// castling rights as the rooks' files (64 characters suffice).
void chess960StartFEN(int index, char *text);

// Writes the board picture of the print command (1024 characters suffice).
void printBoard(const Board *board, char *text);

// nullptr when the FEN can be set up safely, otherwise a short static English reason.
// Reads only the six fields and never past the NUL.
const char *validateFEN(const char *fen, int chess960);

// Every field that make and unmake keep incrementally agrees with the square table: the
// bitboards, both keys, psqtScore, the check set, and castling rights only on own rooks. The
// checked build asserts it after every make and unmake.
bool boardIsConsistent(const Board *board);

// Keeps only the newest keep keys of keyHistory, never fewer than 100: beyond 100 plies
// without a capture or pawn move the fifty-move rule decides, so the repetition scan
// never reads what is dropped.
inline void trimKeyHistory(Board *board, int keep) {
    if (keep < 100) keep = 100;
    if (board->historyLength <= keep) return;
    std::memmove(board->keyHistory, board->keyHistory + board->historyLength - keep,
                 sizeof(uint64_t) * (size_t)keep);
    board->historyLength = keep;
}
