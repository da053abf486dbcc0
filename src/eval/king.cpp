// King safety: defenders, king danger, and the pawn shelter and storm kept in the pawn-king cache.

#include <cstdlib>

#include "board/attacks.h"
#include "board/board.h"
#include "board/masks.h"
#include "eval/evaluate.h"
#include "eval/tables.h"

namespace {

// Pawn-file proximity, shelter and storm: a function of pawns and kings alone, so its sum goes
// into the pawn-king cache rather than the return value.
int evaluateKingShelter(const EvalInfo *ei, const Board *board, int US) {
    const int THEM = !US;
    const int kingSq = ei->kingSq[US];
    const int kingFile = fileOf(kingSq);
    const int kingRank = rankOf(kingSq);
    const Bitboard pawns = board->pieces[PAWN];
    const Bitboard ahead = forwardRanksMasks(US, kingRank);
    const Bitboard ours = pawns & board->colours[US] & ahead;
    const Bitboard theirs = pawns & board->colours[THEM] & ahead;

    int eval = KingPawnFileProximity[kingPawnFileDistance(pawns, kingSq)];

    const int first = kingFile > 0 ? kingFile - 1 : 0;
    const int last = kingFile < 7 ? kingFile + 1 : 7;
    for (int file = first; file <= last; file++) {
        const Bitboard ourFile = ours & Files[file];
        const Bitboard theirFile = theirs & Files[file];
        const int ourDist = ourFile ? std::abs(kingRank - rankOf(backmost(US, ourFile))) : 7;
        const int theirDist = theirFile ? std::abs(kingRank - rankOf(backmost(US, theirFile))) : 7;
        const bool blocked = ourDist != 7 && ourDist == theirDist - 1;

        eval += KingShelter[file == kingFile][file][ourDist];
        eval += KingStorm[blocked][mirrorFile(file)][theirDist];
    }

    return eval;
}

} // namespace

int evaluateKings(EvalInfo *ei, const Board *board, int colour) {
    const int US = colour, THEM = !colour;
    const Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    const Bitboard myDefenders =
        board->colours[US] & (board->pieces[PAWN] | board->pieces[KNIGHT] | board->pieces[BISHOP]);
    const Bitboard enemyQueens = board->pieces[QUEEN] & board->colours[THEM];
    const int kingSq = ei->kingSq[US];

    // The king area holds at most twelve squares, one of them the king's own.
    int defenders = popcount(myDefenders & ei->kingZone[US]);
    int eval = KingDefenders[defenders < 11 ? defenders : 11];

    // With a queen one attacker is enough to make the king worth examining; without, two.
    if (ei->zoneAttackers[THEM] > 1 - popcount(enemyQueens)) {
        // Squares the enemy attacks that we defend at most once, and then only by queen or king.
        const Bitboard weak = ei->cover[THEM] & ~ei->cover2[US]
            & (~ei->cover[US] | ei->coverBy[US][QUEEN] | ei->coverBy[US][KING]);

        // Where a checking piece would not simply be taken.
        const Bitboard safe = ~board->colours[THEM] & (~ei->cover[US] | (weak & ei->cover2[THEM]));

        const Bitboard knightThreats = knightAttacks(kingSq);
        const Bitboard bishopThreats = bishopAttacks(kingSq, occupied);
        const Bitboard rookThreats = rookAttacks(kingSq, occupied);
        const Bitboard queenThreats = bishopThreats | rookThreats;

        const Bitboard knightChecks = knightThreats & safe & ei->coverBy[THEM][KNIGHT];
        const Bitboard bishopChecks = bishopThreats & safe & ei->coverBy[THEM][BISHOP];
        const Bitboard rookChecks = rookThreats & safe & ei->coverBy[THEM][ROOK];
        const Bitboard queenChecks = queenThreats & safe & ei->coverBy[THEM][QUEEN];

        // The truncated quotient of zoneHits * 9.0 by the area's size: both are small non-negative
        // integers, so integer division gives the same number without the floating-point trip.
        const int scaledAttacks =
            (int)((unsigned)(ei->zoneHits[THEM] * 9) / (unsigned)popcount(ei->kingZone[US]));

        const int danger = ei->zoneWeight[THEM] + SafetyAttackValue * scaledAttacks
            + SafetyWeakSquares * popcount(weak & ei->kingZone[US]) + SafetyNoEnemyQueens * !enemyQueens
            + SafetySafeQueenCheck * popcount(queenChecks) + SafetySafeRookCheck * popcount(rookChecks)
            + SafetySafeBishopCheck * popcount(bishopChecks) + SafetySafeKnightCheck * popcount(knightChecks)
            + SafetyAdjustment;

        eval += kingDangerPenalty(danger);
    }

    if (ei->pkSlot == nullptr) ei->pkScore[US] += evaluateKingShelter(ei, board, US);

    return eval;
}
