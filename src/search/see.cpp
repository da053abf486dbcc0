// Static exchange evaluation as a threshold test: it stops as soon as the answer is known and
// never builds a list of captures.

#include "search/see.h"

#include "board/attacks.h"
#include "board/move.h"
#include "board/queries.h"

int moveEstimatedValue(const Board *board, uint16_t move) {
    if (moveType(move) == MOVE_ENPASS) return SEEPieceValues[PAWN];
    if (moveType(move) == MOVE_CASTLE) return 0; // the "captured" rook is the mover's own

    int value = SEEPieceValues[pieceType(board->squares[moveTo(move)])];
    if (moveType(move) == MOVE_PROMOTION) value += SEEPieceValues[movePromoType(move)] - SEEPieceValues[PAWN];
    return value;
}

int moveBestCaseValue(const Board *board) {
    const int us = board->sideToMove;
    const Bitboard enemy = board->colours[!us];

    int value = SEEPieceValues[PAWN];
    if (enemy & board->pieces[QUEEN])
        value = SEEPieceValues[QUEEN];
    else if (enemy & board->pieces[ROOK])
        value = SEEPieceValues[ROOK];
    else if (enemy & (board->pieces[BISHOP] | board->pieces[KNIGHT]))
        value = SEEPieceValues[BISHOP];

    const Bitboard seventh = Ranks[us == WHITE ? 6 : 1];
    if (board->pieces[PAWN] & board->colours[us] & seventh)
        value += SEEPieceValues[QUEEN] - SEEPieceValues[PAWN];
    return value;
}

int staticExchangeEvaluation(const Board *board, uint16_t move, int threshold) {
    const int from = moveFrom(move);
    const int to = moveTo(move);
    const int type = moveType(move);

    int nextVictim = type == MOVE_PROMOTION ? movePromoType(move) : pieceType(board->squares[from]);

    // Even unanswered the move falls short.
    int balance = moveEstimatedValue(board, move) - threshold;
    if (balance < 0) return 0;

    // Even losing the moved piece for nothing it reaches the threshold.
    balance -= SEEPieceValues[nextVictim];
    if (balance >= 0) return 1;

    const Bitboard bishops = board->pieces[BISHOP] | board->pieces[QUEEN];
    const Bitboard rooks = board->pieces[ROOK] | board->pieces[QUEEN];

    Bitboard occupied = (board->colours[WHITE] | board->colours[BLACK]) ^ (1ull << from);
    occupied |= 1ull << to;
    if (type == MOVE_ENPASS) occupied &= ~(1ull << (board->sideToMove == WHITE ? to - 8 : to + 8));

    Bitboard attackers = allAttackersToSquare(board, occupied, to) & occupied;
    int colour = !board->sideToMove;

    while (true) {
        const Bitboard mine = attackers & board->colours[colour];
        if (!mine) break;

        for (nextVictim = PAWN; nextVictim <= QUEEN; nextVictim++)
            if (mine & board->pieces[nextVictim]) break;

        if (nextVictim == KING) {
            // The king may only take when nothing of the other side still attacks the square.
            occupied ^= mine & board->pieces[KING];
            attackers &= occupied;
            if (!(attackers & board->colours[!colour])) colour = !colour;
            break;
        }

        occupied ^= 1ull << getlsb(mine & board->pieces[nextVictim]);

        // The capturer may uncover a slider behind it; knights uncover nothing.
        if (nextVictim == PAWN || nextVictim == BISHOP || nextVictim == QUEEN)
            attackers |= bishopAttacks(to, occupied) & bishops;
        if (nextVictim == ROOK || nextVictim == QUEEN) attackers |= rookAttacks(to, occupied) & rooks;
        attackers &= occupied;

        colour = !colour;
        balance = -balance - 1 - SEEPieceValues[nextVictim];
        if (balance >= 0) break;
    }

    // The side to move when the exchange stops is the one that loses it.
    return colour != board->sideToMove;
}
