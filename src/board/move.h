#pragma once

// The 16-bit move, the Undo record, making and unmaking moves, and the UCI move text.
// bits 0-5 from, 6-11 to, 12-13 type, 14-15 promotion piece.

#include <cstdint>

#include "board/board.h"
#include "board/types.h"

inline constexpr uint16_t MOVE_NONE = 0;
inline constexpr uint16_t MOVE_NULL = 11; // d2 to a1: no real move looks like it

inline constexpr int MOVE_NORMAL = 0;
inline constexpr int MOVE_CASTLE = 0x1000;
inline constexpr int MOVE_ENPASS = 0x2000;
inline constexpr int MOVE_PROMOTION = 0x3000;

inline constexpr int PROMO_KNIGHT = 0;
inline constexpr int PROMO_BISHOP = 0x4000;
inline constexpr int PROMO_ROOK = 0x8000;
inline constexpr int PROMO_QUEEN = 0xC000;

struct Undo {
    uint64_t zobristKey;
    uint64_t pawnKingKey;
    Bitboard checkers;
    Bitboard castlingRooks;
    int enPassantSquare;
    int halfmoveClock;
    int psqtScore;
    int capturedPiece; // EMPTY for a quiet move or castling
};

constexpr uint16_t makeMove(int from, int to, int flags) { return (uint16_t)(from | (to << 6) | flags); }
constexpr int moveFrom(uint16_t move) { return move & 63; }
constexpr int moveTo(uint16_t move) { return (move >> 6) & 63; }
constexpr int moveType(uint16_t move) { return move & 0x3000; }
constexpr int movePromoType(uint16_t move) { return (move >> 14) + 1; }            // KNIGHT..QUEEN
constexpr int movePromoPiece(uint16_t move, int colour) { return makePiece(movePromoType(move), colour); }

// Castling is encoded as the king taking its own rook; these give where both end up.
constexpr int castleKingTo(int king, int rook) { return square(rankOf(king), rook > king ? 6 : 2); }
constexpr int castleRookTo(int king, int rook) { return square(rankOf(king), rook > king ? 5 : 3); }

// Plays a pseudo-legal move without testing the mover's king safety.
void applyMove(Board *board, uint16_t move, Undo *undo);
void revertMove(Board *board, uint16_t move, Undo *undo);

void applyNormalMove(Board *board, uint16_t move, Undo *undo);
void applyCastleMove(Board *board, uint16_t move, Undo *undo);
void applyEnpassMove(Board *board, uint16_t move, Undo *undo);
void applyPromotionMove(Board *board, uint16_t move, Undo *undo);

// Passes the turn; only for a side to move that is not in check.
void applyNullMove(Board *board, Undo *undo);
void revertNullMove(Board *board, Undo *undo);

// After applyMove: the side that just moved did not leave its king attacked.
bool moveWasLegal(const Board *board);

// applyMove, and revertMove again when the move was illegal; true when it stays played.
bool applyLegal(Board *board, uint16_t move, Undo *undo);

// UCI text (at least 6 characters of room): castling as e1g1, or king-takes-rook with chess960.
void moveToString(uint16_t move, char *text, int chess960);
