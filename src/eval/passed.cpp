// Passed pawns: rank, a safe step forward, the distances of both kings and a free path.

#include "board/board.h"
#include "board/masks.h"
#include "eval/evaluate.h"
#include "eval/tables.h"

int evaluatePassed(EvalInfo *ei, const Board *board, int colour) {
    const int US = colour, THEM = !colour;
    const Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    const Bitboard myPassers = board->colours[US] & board->pieces[PAWN] & ei->passerSet;

    int eval = 0;
    Bitboard tempPawns = myPassers;

    while (tempPawns) {
        const int sq = poplsb(&tempPawns);
        const int rank = relativeRankOf(US, sq);
        // Shifting the pawn's own bit keeps a (never legal) last-rank pawn inside the board.
        const Bitboard front = US == WHITE ? (1ull << sq) << 8 : (1ull << sq) >> 8;

        const bool canAdvance = !(front & occupied);
        const bool safeAdvance = !(front & ei->cover[THEM]);
        eval += PassedPawn[canAdvance][safeAdvance][rank];

        // A passer with an own passer ahead on its file gets nothing more.
        if (several(forwardFileMasks(US, sq) & myPassers)) continue;

        eval += PassedFriendlyDistance[rank] * distanceBetween(sq, ei->kingSq[US]);
        eval += PassedEnemyDistance[rank] * distanceBetween(sq, ei->kingSq[THEM]);

        // The pawn's own square and every square ahead of it, free of the enemy.
        const Bitboard path = Files[fileOf(sq)] & forwardRanksMasks(US, rankOf(sq));
        if (!(path & (board->colours[THEM] | ei->cover[THEM]))) eval += PassedSafePromotionPath;
    }

    return eval;
}
