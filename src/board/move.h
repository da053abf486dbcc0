#pragma once

// The 16-bit move, the Undo record, making and unmaking moves, and the UCI move text.
// bits 0-5 from, 6-11 to, 12-13 type, 14-15 promotion piece.

#include <cassert>
#include <cstdint>

#include "board/attacks.h"
#include "board/board.h"
#include "board/queries.h"
#include "board/types.h"
#include "eval/psqt.h"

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
constexpr int movePromoType(uint16_t move) { return (move >> 14) + 1; } // KNIGHT..QUEEN
constexpr int movePromoPiece(uint16_t move, int colour) { return makePiece(movePromoType(move), colour); }

// Castling is encoded as the king taking its own rook; these give where both end up.
constexpr int castleKingTo(int king, int rook) { return square(rankOf(king), rook > king ? 6 : 2); }
constexpr int castleRookTo(int king, int rook) { return square(rankOf(king), rook > king ? 5 : 3); }

// Making and unmaking moves, inline: they run at every node of the search and of perft.
// Every Board field is updated incrementally, nothing is scanned.
//
// applyMove plays a pseudo-legal move without testing the mover's king safety; revertMove takes
// it back. applyNullMove passes the turn, only for a side to move that is not in check.
// moveWasLegal, after applyMove: the side that just moved did not leave its king attacked.
// applyLegal: applyMove, and revertMove again when the move was illegal; true when it stays played.

inline void toggleSquare(Bitboard *b, int sq) { *b ^= 1ull << sq; }

// The squares beside sq on its rank.
inline Bitboard adjacentPawnSquares(int sq) {
    return (((1ull << sq) << 1) & ~Files[0]) | (((1ull << sq) >> 1) & ~Files[7]);
}

// Drops the castling rights a move touches and keys out the rooks that lost theirs.
inline void updateCastlingRooks(Board *board, Bitboard mask) {
    Bitboard changed = board->castlingRooks & ~mask;
    board->castlingRooks &= mask;
    while (changed) board->zobristKey ^= ZobristCastleKeys[poplsb(&changed)];
}

inline void applyNormalMove(Board *board, uint16_t move, Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int piece = board->squares[from], captured = board->squares[to];
    const int us = board->sideToMove;

    board->halfmoveClock = (captured != EMPTY || pieceType(piece) == PAWN) ? 0 : board->halfmoveClock + 1;

    board->pieces[pieceType(piece)] ^= (1ull << from) | (1ull << to);
    board->colours[us] ^= (1ull << from) | (1ull << to);
    toggleSquare(&board->pieces[pieceType(captured)], to);
    toggleSquare(&board->colours[pieceColour(captured)], to);

    board->squares[from] = EMPTY;
    board->squares[to] = (uint8_t)piece;
    undo->capturedPiece = captured;

    updateCastlingRooks(board, board->castlingMasks[from] & board->castlingMasks[to]);

    board->psqtScore += PSQT[piece][to] - PSQT[piece][from] - PSQT[captured][to];
    board->zobristKey ^=
        ZobristKeys[piece][from] ^ ZobristKeys[piece][to] ^ ZobristKeys[captured][to] ^ ZobristTurnKey;

    if (pieceType(piece) == PAWN || pieceType(piece) == KING)
        board->pawnKingKey ^= ZobristKeys[piece][from] ^ ZobristKeys[piece][to];
    if (pieceType(captured) == PAWN) board->pawnKingKey ^= ZobristKeys[captured][to];

    // Set an en-passant square only when an enemy pawn could actually capture onto it.
    if (pieceType(piece) == PAWN && (from ^ to) == 16) {
        const Bitboard enemyPawns = board->pieces[PAWN] & board->colours[!us];
        if (enemyPawns & adjacentPawnSquares(to)) {
            board->enPassantSquare = us == WHITE ? from + 8 : from - 8;
            board->zobristKey ^= ZobristEnpassKeys[fileOf(from)];
        }
    }
}

inline void applyCastleMove(Board *board, uint16_t move, Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int kingTo = castleKingTo(from, to), rookTo = castleRookTo(from, to);
    const int us = board->sideToMove;
    const int king = makePiece(KING, us), rook = makePiece(ROOK, us);

    board->halfmoveClock += 1;

    toggleSquare(&board->pieces[KING], from), toggleSquare(&board->pieces[KING], kingTo);
    toggleSquare(&board->pieces[ROOK], to), toggleSquare(&board->pieces[ROOK], rookTo);
    toggleSquare(&board->colours[us], from), toggleSquare(&board->colours[us], kingTo);
    toggleSquare(&board->colours[us], to), toggleSquare(&board->colours[us], rookTo);

    // Emptying both first is right for every Chess960 overlap of the four squares.
    board->squares[from] = board->squares[to] = EMPTY;
    board->squares[kingTo] = (uint8_t)king;
    board->squares[rookTo] = (uint8_t)rook;

    updateCastlingRooks(board, board->castlingMasks[from]);

    board->psqtScore += PSQT[king][kingTo] - PSQT[king][from] + PSQT[rook][rookTo] - PSQT[rook][to];
    board->zobristKey ^= ZobristKeys[king][from] ^ ZobristKeys[king][kingTo] ^ ZobristKeys[rook][to]
        ^ ZobristKeys[rook][rookTo] ^ ZobristTurnKey;
    board->pawnKingKey ^= ZobristKeys[king][from] ^ ZobristKeys[king][kingTo];

    undo->capturedPiece = EMPTY;
}

inline void applyEnpassMove(Board *board, uint16_t move, Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int us = board->sideToMove;
    const int ep = us == WHITE ? to - 8 : to + 8;
    const int pawn = makePiece(PAWN, us), theirPawn = makePiece(PAWN, !us);

    board->halfmoveClock = 0;

    board->pieces[PAWN] ^= (1ull << from) | (1ull << to) | (1ull << ep);
    board->colours[us] ^= (1ull << from) | (1ull << to);
    toggleSquare(&board->colours[!us], ep);

    board->squares[from] = EMPTY;
    board->squares[to] = (uint8_t)pawn;
    board->squares[ep] = EMPTY;
    undo->capturedPiece = theirPawn;

    board->psqtScore += PSQT[pawn][to] - PSQT[pawn][from] - PSQT[theirPawn][ep];

    const uint64_t keys = ZobristKeys[pawn][from] ^ ZobristKeys[pawn][to] ^ ZobristKeys[theirPawn][ep];
    board->zobristKey ^= keys ^ ZobristTurnKey;
    board->pawnKingKey ^= keys;
}

inline void applyPromotionMove(Board *board, uint16_t move, Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int us = board->sideToMove;
    const int pawn = makePiece(PAWN, us), promoted = movePromoPiece(move, us);
    const int captured = board->squares[to];

    board->halfmoveClock = 0;

    toggleSquare(&board->pieces[PAWN], from);
    toggleSquare(&board->pieces[pieceType(promoted)], to);
    board->colours[us] ^= (1ull << from) | (1ull << to);
    toggleSquare(&board->pieces[pieceType(captured)], to);
    toggleSquare(&board->colours[pieceColour(captured)], to);

    board->squares[from] = EMPTY;
    board->squares[to] = (uint8_t)promoted;
    undo->capturedPiece = captured;

    updateCastlingRooks(board, board->castlingMasks[to]);

    board->psqtScore += PSQT[promoted][to] - PSQT[pawn][from] - PSQT[captured][to];
    board->zobristKey ^=
        ZobristKeys[pawn][from] ^ ZobristKeys[promoted][to] ^ ZobristKeys[captured][to] ^ ZobristTurnKey;
    board->pawnKingKey ^= ZobristKeys[pawn][from];
}

// Taking back each kind; the saved fields are restored by revertMove, us is again the mover.
inline void revertNormalMove(Board *board, uint16_t move, const Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int us = board->sideToMove, piece = board->squares[to], captured = undo->capturedPiece;
    board->pieces[pieceType(piece)] ^= (1ull << from) | (1ull << to);
    board->colours[us] ^= (1ull << from) | (1ull << to);
    toggleSquare(&board->pieces[pieceType(captured)], to);
    toggleSquare(&board->colours[pieceColour(captured)], to);
    board->squares[from] = (uint8_t)piece;
    board->squares[to] = (uint8_t)captured;
}

inline void revertCastleMove(Board *board, uint16_t move, const Undo *) {
    const int from = moveFrom(move), to = moveTo(move);
    const int kingTo = castleKingTo(from, to), rookTo = castleRookTo(from, to);
    const int us = board->sideToMove;
    toggleSquare(&board->pieces[KING], from), toggleSquare(&board->pieces[KING], kingTo);
    toggleSquare(&board->pieces[ROOK], to), toggleSquare(&board->pieces[ROOK], rookTo);
    toggleSquare(&board->colours[us], from), toggleSquare(&board->colours[us], kingTo);
    toggleSquare(&board->colours[us], to), toggleSquare(&board->colours[us], rookTo);
    board->squares[kingTo] = board->squares[rookTo] = EMPTY;
    board->squares[from] = (uint8_t)makePiece(KING, us);
    board->squares[to] = (uint8_t)makePiece(ROOK, us);
}

inline void revertEnpassMove(Board *board, uint16_t move, const Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int us = board->sideToMove;
    const int ep = us == WHITE ? to - 8 : to + 8;
    board->pieces[PAWN] ^= (1ull << from) | (1ull << to) | (1ull << ep);
    board->colours[us] ^= (1ull << from) | (1ull << to);
    toggleSquare(&board->colours[!us], ep);
    board->squares[from] = (uint8_t)makePiece(PAWN, us);
    board->squares[to] = EMPTY;
    board->squares[ep] = (uint8_t)undo->capturedPiece;
}

inline void revertPromotionMove(Board *board, uint16_t move, const Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int us = board->sideToMove, promoted = movePromoPiece(move, us), captured = undo->capturedPiece;
    toggleSquare(&board->pieces[PAWN], from);
    toggleSquare(&board->pieces[pieceType(promoted)], to);
    board->colours[us] ^= (1ull << from) | (1ull << to);
    toggleSquare(&board->pieces[pieceType(captured)], to);
    toggleSquare(&board->colours[pieceColour(captured)], to);
    board->squares[from] = (uint8_t)makePiece(PAWN, us);
    board->squares[to] = (uint8_t)captured;
}

inline void applyMove(Board *board, uint16_t move, Undo *undo) {
    undo->zobristKey = board->zobristKey;
    undo->pawnKingKey = board->pawnKingKey;
    undo->checkers = board->checkers;
    undo->castlingRooks = board->castlingRooks;
    undo->enPassantSquare = board->enPassantSquare;
    undo->halfmoveClock = board->halfmoveClock;
    undo->psqtScore = board->psqtScore;

    assert(board->historyLength < KEY_HISTORY_SIZE);
    board->keyHistory[board->historyLength++] = board->zobristKey;
    board->fullmoveNumber += board->sideToMove == BLACK;

    if (board->enPassantSquare != -1) board->zobristKey ^= ZobristEnpassKeys[fileOf(board->enPassantSquare)];

    // A switch rather than a table of functions: all four kinds inline.
    switch (moveType(move)) {
    case MOVE_NORMAL: applyNormalMove(board, move, undo); break;
    case MOVE_CASTLE: applyCastleMove(board, move, undo); break;
    case MOVE_ENPASS: applyEnpassMove(board, move, undo); break;
    default: applyPromotionMove(board, move, undo); break;
    }

    if (board->enPassantSquare == undo->enPassantSquare) board->enPassantSquare = -1;

    board->sideToMove = !board->sideToMove;
    board->checkers = attackersToKingSquare(board);
    assert(boardIsConsistent(board));
}

inline void revertMove(Board *board, uint16_t move, Undo *undo) {
    board->zobristKey = undo->zobristKey;
    board->pawnKingKey = undo->pawnKingKey;
    board->checkers = undo->checkers;
    board->castlingRooks = undo->castlingRooks;
    board->enPassantSquare = undo->enPassantSquare;
    board->halfmoveClock = undo->halfmoveClock;
    board->psqtScore = undo->psqtScore;
    board->historyLength -= 1;
    board->sideToMove = !board->sideToMove;
    board->fullmoveNumber -= board->sideToMove == BLACK;

    switch (moveType(move)) {
    case MOVE_NORMAL: revertNormalMove(board, move, undo); break;
    case MOVE_CASTLE: revertCastleMove(board, move, undo); break;
    case MOVE_ENPASS: revertEnpassMove(board, move, undo); break;
    default: revertPromotionMove(board, move, undo); break;
    }
    assert(boardIsConsistent(board));
}

inline void applyNullMove(Board *board, Undo *undo) {
    undo->zobristKey = board->zobristKey;
    undo->enPassantSquare = board->enPassantSquare;
    undo->halfmoveClock = board->halfmoveClock;

    assert(board->checkers == 0 && board->historyLength < KEY_HISTORY_SIZE);
    board->halfmoveClock += 1;
    board->keyHistory[board->historyLength++] = board->zobristKey;
    board->fullmoveNumber += board->sideToMove == BLACK;
    board->sideToMove = !board->sideToMove;
    board->zobristKey ^= ZobristTurnKey;

    if (board->enPassantSquare != -1) {
        board->zobristKey ^= ZobristEnpassKeys[fileOf(board->enPassantSquare)];
        board->enPassantSquare = -1;
    }
    assert(boardIsConsistent(board));
}

inline void revertNullMove(Board *board, Undo *undo) {
    board->zobristKey = undo->zobristKey;
    board->enPassantSquare = undo->enPassantSquare;
    board->halfmoveClock = undo->halfmoveClock;
    board->checkers = 0;
    board->sideToMove = !board->sideToMove;
    board->historyLength -= 1;
    board->fullmoveNumber -= board->sideToMove == BLACK;
    assert(boardIsConsistent(board));
}

inline bool moveWasLegal(const Board *board) {
    const int mover = !board->sideToMove;
    const int kingSq = getlsb(board->colours[mover] & board->pieces[KING]);
    return !squareIsAttacked(board, mover, kingSq);
}

inline bool applyLegal(Board *board, uint16_t move, Undo *undo) {
    applyMove(board, move, undo);
    if (moveWasLegal(board)) return true;
    revertMove(board, move, undo);
    return false;
}

// The key after a normal move or capture, from the Board before it: enough to start loading the
// child's table bucket before the move is made. Castling, en passant, promotions and lost
// castling rights may give another key; only the prefetch is then in vain.
inline uint64_t keyAfterMove(const Board *board, uint16_t move) {
    const int from = moveFrom(move), to = moveTo(move);
    const int piece = board->squares[from], captured = board->squares[to];
    uint64_t key = board->zobristKey ^ ZobristTurnKey ^ ZobristKeys[piece][from] ^ ZobristKeys[piece][to]
        ^ ZobristKeys[captured][to];
    if (board->enPassantSquare != -1) key ^= ZobristEnpassKeys[fileOf(board->enPassantSquare)];
    return key;
}

// UCI text (at least 6 characters of room): castling as e1g1, or king-takes-rook with chess960.
void moveToString(uint16_t move, char *text, int chess960);

// Plays a move of the game itself (a position line, a self-play game), for good: the key history
// keeps what can still repeat and leaves the search room for its plies.
void applyGameMove(Board *board, uint16_t move);
