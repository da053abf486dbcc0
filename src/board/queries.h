#pragma once

// Attack queries on a Board and the draw rules; none changes the Board.

#include "board/attacks.h"
#include "board/board.h"
#include "board/masks.h"
#include "board/types.h"

// True when a piece of the opponent of colour attacks sq, with the board's occupancy.
inline bool squareIsAttacked(const Board *board, int colour, int sq) {
    const Bitboard enemy = board->colours[!colour];
    const Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    const Bitboard enemyPawns = enemy & board->pieces[PAWN];
    const Bitboard enemyKnights = enemy & board->pieces[KNIGHT];
    const Bitboard enemyBishops = enemy & (board->pieces[BISHOP] | board->pieces[QUEEN]);
    const Bitboard enemyRooks = enemy & (board->pieces[ROOK] | board->pieces[QUEEN]);
    const Bitboard enemyKings = enemy & board->pieces[KING];

    return (pawnAttacks(colour, sq) & enemyPawns) || (knightAttacks(sq) & enemyKnights)
        || (enemyBishops && (bishopAttacks(sq, occupied) & enemyBishops))
        || (enemyRooks && (rookAttacks(sq, occupied) & enemyRooks)) || (kingAttacks(sq) & enemyKings);
}

// Pieces of both colours that attack sq when the occupancy is occupied.
inline Bitboard allAttackersToSquare(const Board *board, Bitboard occupied, int sq) {
    return (pawnAttacks(WHITE, sq) & board->colours[BLACK] & board->pieces[PAWN])
        | (pawnAttacks(BLACK, sq) & board->colours[WHITE] & board->pieces[PAWN])
        | (knightAttacks(sq) & board->pieces[KNIGHT]) | (kingAttacks(sq) & board->pieces[KING])
        | (bishopAttacks(sq, occupied) & (board->pieces[BISHOP] | board->pieces[QUEEN]))
        | (rookAttacks(sq, occupied) & (board->pieces[ROOK] | board->pieces[QUEEN]));
}

// The opponent's pieces that attack the king of the side to move.
// The same set as allAttackersToSquare of the king square masked to the opponent, but only the
// opponent's pieces are looked at, and a slider lookup only when it has such sliders.
inline Bitboard attackersToKingSquare(const Board *board) {
    const int us = board->sideToMove;
    const Bitboard enemy = board->colours[!us];
    const int kingSq = getlsb(board->colours[us] & board->pieces[KING]);
    const Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    const Bitboard bishops = enemy & (board->pieces[BISHOP] | board->pieces[QUEEN]);
    const Bitboard rooks = enemy & (board->pieces[ROOK] | board->pieces[QUEEN]);

    Bitboard attackers = (pawnAttacks(us, kingSq) & board->pieces[PAWN] & enemy)
        | (knightAttacks(kingSq) & board->pieces[KNIGHT] & enemy)
        | (kingAttacks(kingSq) & board->pieces[KING] & enemy);
    if (bishops) attackers |= bishopAttacks(kingSq, occupied) & bishops;
    if (rooks) attackers |= rookAttacks(kingSq, occupied) & rooks;
    return attackers;
}

// The opponent's rooks and bishops (not queens) screened from sq by exactly the first piece on a ray.
// A slider on a line through sq with exactly one piece between is such a one: that piece is the
// first on the ray, and nothing else stands in the way once it is gone. Testing the few enemy
// sliders on sq's lines this way takes no slider lookup.
inline Bitboard discoveredAttacks(const Board *board, int sq, int colour) {
    const Bitboard enemy = board->colours[!colour];
    const Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    const Bitboard straight = Files[fileOf(sq)] | Ranks[rankOf(sq)];

    // Squares between sq and a slider on no common line are none, so only aligned ones pass.
    Bitboard screened = 0;
    for (Bitboard rooks = enemy & board->pieces[ROOK] & straight; rooks;) {
        const int rook = poplsb(&rooks);
        if (onlyOne(BitsBetweenMasks[sq][rook] & occupied)) screened |= 1ull << rook;
    }
    for (Bitboard bishops = enemy & board->pieces[BISHOP] & ~straight; bishops;) {
        const int bishop = poplsb(&bishops);
        if (onlyOne(BitsBetweenMasks[sq][bishop] & occupied)) screened |= 1ull << bishop;
    }
    return screened;
}

// colour has a piece other than pawns and its king.
inline bool boardHasNonPawnMaterial(const Board *board, int colour) {
    const Bitboard friendly = board->colours[colour];
    return (friendly & (board->pieces[PAWN] | board->pieces[KING])) != friendly;
}

// The draw rules, asked at every node of the search: inline.
inline bool boardDrawnByFiftyMoveRule(const Board *board) { return board->halfmoveClock > 99; }

// height: plies from the root. A repetition inside the search line is a draw at once; one of a
// position from before the root only at its third occurrence.
inline bool boardDrawnByRepetition(const Board *board, int height) {
    const int n = board->historyLength;
    const int root = n - height;
    int reps = 0;

    // Only positions since the last capture or pawn move, and with the same side to move.
    for (int k = n - 2; k >= 0 && k >= n - board->halfmoveClock; k -= 2) {
        if (board->keyHistory[k] != board->zobristKey) continue;
        if (k > root || ++reps == 2) return true;
    }
    return false;
}

inline bool boardDrawnByInsufficientMaterial(const Board *board) {
    const Bitboard kings = board->pieces[KING];
    const Bitboard knights = board->pieces[KNIGHT], bishops = board->pieces[BISHOP];
    const bool bareKing = !(board->colours[WHITE] & ~kings) || !(board->colours[BLACK] & ~kings);

    return !(board->pieces[PAWN] | board->pieces[ROOK] | board->pieces[QUEEN]) && bareKing
        && (popcount(knights | bishops) <= 1 || (!bishops && popcount(knights) <= 2));
}

inline bool boardIsDrawn(const Board *board, int height) {
    return boardDrawnByFiftyMoveRule(board) || boardDrawnByRepetition(board, height)
        || boardDrawnByInsufficientMaterial(board);
}
