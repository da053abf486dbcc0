// Making and unmaking moves: every Board field is updated incrementally, nothing is scanned.

#include "board/move.h"

#include "board/attacks.h"
#include "board/queries.h"
#include "eval/psqt.h"

namespace {

inline void toggle(Bitboard *b, int sq) { *b ^= 1ull << sq; }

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

} // namespace

void applyNormalMove(Board *board, uint16_t move, Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int piece = board->squares[from], captured = board->squares[to];
    const int us = board->sideToMove;

    board->halfmoveClock = (captured != EMPTY || pieceType(piece) == PAWN) ? 0 : board->halfmoveClock + 1;

    board->pieces[pieceType(piece)] ^= (1ull << from) | (1ull << to);
    board->colours[us] ^= (1ull << from) | (1ull << to);
    toggle(&board->pieces[pieceType(captured)], to);
    toggle(&board->colours[pieceColour(captured)], to);

    board->squares[from] = EMPTY;
    board->squares[to] = (uint8_t)piece;
    undo->capturedPiece = captured;

    updateCastlingRooks(board, board->castlingMasks[from] & board->castlingMasks[to]);

    board->psqtScore += PSQT[piece][to] - PSQT[piece][from] - PSQT[captured][to];
    board->zobristKey ^= ZobristKeys[piece][from] ^ ZobristKeys[piece][to] ^ ZobristKeys[captured][to] ^ ZobristTurnKey;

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

void applyCastleMove(Board *board, uint16_t move, Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int kingTo = castleKingTo(from, to), rookTo = castleRookTo(from, to);
    const int us = board->sideToMove;
    const int king = makePiece(KING, us), rook = makePiece(ROOK, us);

    board->halfmoveClock += 1;

    toggle(&board->pieces[KING], from), toggle(&board->pieces[KING], kingTo);
    toggle(&board->pieces[ROOK], to), toggle(&board->pieces[ROOK], rookTo);
    toggle(&board->colours[us], from), toggle(&board->colours[us], kingTo);
    toggle(&board->colours[us], to), toggle(&board->colours[us], rookTo);

    // Emptying both first is right for every Chess960 overlap of the four squares.
    board->squares[from] = board->squares[to] = EMPTY;
    board->squares[kingTo] = (uint8_t)king;
    board->squares[rookTo] = (uint8_t)rook;

    updateCastlingRooks(board, board->castlingMasks[from]);

    board->psqtScore += PSQT[king][kingTo] - PSQT[king][from] + PSQT[rook][rookTo] - PSQT[rook][to];
    board->zobristKey ^= ZobristKeys[king][from] ^ ZobristKeys[king][kingTo]
                       ^ ZobristKeys[rook][to] ^ ZobristKeys[rook][rookTo] ^ ZobristTurnKey;
    board->pawnKingKey ^= ZobristKeys[king][from] ^ ZobristKeys[king][kingTo];

    undo->capturedPiece = EMPTY;
}

void applyEnpassMove(Board *board, uint16_t move, Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int us = board->sideToMove;
    const int ep = us == WHITE ? to - 8 : to + 8;
    const int pawn = makePiece(PAWN, us), theirPawn = makePiece(PAWN, !us);

    board->halfmoveClock = 0;

    board->pieces[PAWN] ^= (1ull << from) | (1ull << to) | (1ull << ep);
    board->colours[us] ^= (1ull << from) | (1ull << to);
    toggle(&board->colours[!us], ep);

    board->squares[from] = EMPTY;
    board->squares[to] = (uint8_t)pawn;
    board->squares[ep] = EMPTY;
    undo->capturedPiece = theirPawn;

    board->psqtScore += PSQT[pawn][to] - PSQT[pawn][from] - PSQT[theirPawn][ep];

    const uint64_t keys = ZobristKeys[pawn][from] ^ ZobristKeys[pawn][to] ^ ZobristKeys[theirPawn][ep];
    board->zobristKey ^= keys ^ ZobristTurnKey;
    board->pawnKingKey ^= keys;
}

void applyPromotionMove(Board *board, uint16_t move, Undo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int us = board->sideToMove;
    const int pawn = makePiece(PAWN, us), promoted = movePromoPiece(move, us);
    const int captured = board->squares[to];

    board->halfmoveClock = 0;

    toggle(&board->pieces[PAWN], from);
    toggle(&board->pieces[pieceType(promoted)], to);
    board->colours[us] ^= (1ull << from) | (1ull << to);
    toggle(&board->pieces[pieceType(captured)], to);
    toggle(&board->colours[pieceColour(captured)], to);

    board->squares[from] = EMPTY;
    board->squares[to] = (uint8_t)promoted;
    undo->capturedPiece = captured;

    updateCastlingRooks(board, board->castlingMasks[to]);

    board->psqtScore += PSQT[promoted][to] - PSQT[pawn][from] - PSQT[captured][to];
    board->zobristKey ^= ZobristKeys[pawn][from] ^ ZobristKeys[promoted][to] ^ ZobristKeys[captured][to] ^ ZobristTurnKey;
    board->pawnKingKey ^= ZobristKeys[pawn][from];
}

namespace {

void (*const MoveTable[4])(Board *, uint16_t, Undo *) = {
    applyNormalMove, applyCastleMove, applyEnpassMove, applyPromotionMove,
};

} // namespace

void applyMove(Board *board, uint16_t move, Undo *undo) {
    undo->zobristKey = board->zobristKey;
    undo->pawnKingKey = board->pawnKingKey;
    undo->checkers = board->checkers;
    undo->castlingRooks = board->castlingRooks;
    undo->enPassantSquare = board->enPassantSquare;
    undo->halfmoveClock = board->halfmoveClock;
    undo->psqtScore = board->psqtScore;

    board->keyHistory[board->historyLength++] = board->zobristKey;
    board->fullmoveNumber += board->sideToMove == BLACK;

    if (board->enPassantSquare != -1) board->zobristKey ^= ZobristEnpassKeys[fileOf(board->enPassantSquare)];

    MoveTable[moveType(move) >> 12](board, move, undo);

    if (board->enPassantSquare == undo->enPassantSquare) board->enPassantSquare = -1;

    board->sideToMove = !board->sideToMove;
    board->checkers = attackersToKingSquare(board);
}

void revertMove(Board *board, uint16_t move, Undo *undo) {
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

    const int from = moveFrom(move), to = moveTo(move);
    const int us = board->sideToMove;
    const int captured = undo->capturedPiece;

    switch (moveType(move)) {
    case MOVE_NORMAL: {
        const int piece = board->squares[to];
        board->pieces[pieceType(piece)] ^= (1ull << from) | (1ull << to);
        board->colours[us] ^= (1ull << from) | (1ull << to);
        toggle(&board->pieces[pieceType(captured)], to);
        toggle(&board->colours[pieceColour(captured)], to);
        board->squares[from] = (uint8_t)piece;
        board->squares[to] = (uint8_t)captured;
        break;
    }
    case MOVE_CASTLE: {
        const int kingTo = castleKingTo(from, to), rookTo = castleRookTo(from, to);
        toggle(&board->pieces[KING], from), toggle(&board->pieces[KING], kingTo);
        toggle(&board->pieces[ROOK], to), toggle(&board->pieces[ROOK], rookTo);
        toggle(&board->colours[us], from), toggle(&board->colours[us], kingTo);
        toggle(&board->colours[us], to), toggle(&board->colours[us], rookTo);
        board->squares[kingTo] = board->squares[rookTo] = EMPTY;
        board->squares[from] = (uint8_t)makePiece(KING, us);
        board->squares[to] = (uint8_t)makePiece(ROOK, us);
        break;
    }
    case MOVE_ENPASS: {
        const int ep = us == WHITE ? to - 8 : to + 8;
        board->pieces[PAWN] ^= (1ull << from) | (1ull << to) | (1ull << ep);
        board->colours[us] ^= (1ull << from) | (1ull << to);
        toggle(&board->colours[!us], ep);
        board->squares[from] = (uint8_t)makePiece(PAWN, us);
        board->squares[to] = EMPTY;
        board->squares[ep] = (uint8_t)captured;
        break;
    }
    default: {
        const int promoted = movePromoPiece(move, us);
        toggle(&board->pieces[PAWN], from);
        toggle(&board->pieces[pieceType(promoted)], to);
        board->colours[us] ^= (1ull << from) | (1ull << to);
        toggle(&board->pieces[pieceType(captured)], to);
        toggle(&board->colours[pieceColour(captured)], to);
        board->squares[from] = (uint8_t)makePiece(PAWN, us);
        board->squares[to] = (uint8_t)captured;
        break;
    }
    }
}

void applyNullMove(Board *board, Undo *undo) {
    undo->zobristKey = board->zobristKey;
    undo->enPassantSquare = board->enPassantSquare;
    undo->halfmoveClock = board->halfmoveClock;

    board->halfmoveClock += 1;
    board->keyHistory[board->historyLength++] = board->zobristKey;
    board->fullmoveNumber += board->sideToMove == BLACK;
    board->sideToMove = !board->sideToMove;
    board->zobristKey ^= ZobristTurnKey;

    if (board->enPassantSquare != -1) {
        board->zobristKey ^= ZobristEnpassKeys[fileOf(board->enPassantSquare)];
        board->enPassantSquare = -1;
    }
}

void revertNullMove(Board *board, Undo *undo) {
    board->zobristKey = undo->zobristKey;
    board->enPassantSquare = undo->enPassantSquare;
    board->halfmoveClock = undo->halfmoveClock;
    board->checkers = 0;
    board->sideToMove = !board->sideToMove;
    board->historyLength -= 1;
    board->fullmoveNumber -= board->sideToMove == BLACK;
}

bool moveWasLegal(const Board *board) {
    const int mover = !board->sideToMove;
    const int kingSq = getlsb(board->colours[mover] & board->pieces[KING]);
    return !squareIsAttacked(board, mover, kingSq);
}

bool applyLegal(Board *board, uint16_t move, Undo *undo) {
    applyMove(board, move, undo);
    if (moveWasLegal(board)) return true;
    revertMove(board, move, undo);
    return false;
}

void moveToString(uint16_t move, char *text, int chess960) {
    const int from = moveFrom(move);
    const int to = moveType(move) == MOVE_CASTLE && !chess960 ? castleKingTo(from, moveTo(move)) : moveTo(move);
    squareToString(from, text);
    squareToString(to, text + 2);
    if (moveType(move) == MOVE_PROMOTION) {
        text[4] = PieceLabel[BLACK][movePromoType(move)];
        text[5] = '\0';
    }
}
