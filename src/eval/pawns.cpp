// Pawn structure: passers, candidates, isolated, stacked, backward and connected pawns.

#include "board/attacks.h"
#include "board/board.h"
#include "board/masks.h"
#include "eval/evaluate.h"
#include "eval/tables.h"

int evaluatePawns(EvalInfo *ei, const Board *board, int colour) {
    const int US = colour, THEM = !colour;
    const int forward = US == WHITE ? 8 : -8;

    const Bitboard myPawns = board->pieces[PAWN] & board->colours[US];
    const Bitboard enemyPawns = board->pieces[PAWN] & board->colours[THEM];

    int eval = 0;
    Bitboard tempPawns = myPawns;

    while (tempPawns) {
        const int sq = poplsb(&tempPawns);
        const int rank = relativeRankOf(US, sq);
        const int file = fileOf(sq);
        // A pawn on its last rank has no square in front; treat the attacks from there as none.
        const int front = sq + forward;
        const bool hasFront = (unsigned)front < SQUARE_NB;

        const Bitboard neighbours = myPawns & adjacentFilesMasks(file);
        const Bitboard backup = myPawns & passedPawnMasks(THEM, sq);
        const Bitboard stoppers = enemyPawns & passedPawnMasks(US, sq);
        const Bitboard threats = enemyPawns & pawnAttacks(US, sq);
        const Bitboard support = myPawns & pawnAttacks(THEM, sq);
        const Bitboard pushThreats = hasFront ? enemyPawns & pawnAttacks(US, front) : 0;
        const Bitboard pushSupport = hasFront ? myPawns & pawnAttacks(THEM, front) : 0;
        const Bitboard leftovers = stoppers & ~(threats | pushThreats);

        if (!stoppers) ei->passerSet |= 1ull << sq;

        // Every stopper can be met by a capture now or after one push: a candidate passer.
        else if (!leftovers && popcount(pushThreats) <= popcount(pushSupport))
            eval += PawnCandidatePasser[popcount(threats) <= popcount(support)][rank];

        if (!(neighbours | threats)) eval += PawnIsolated;

        if (several(Files[file] & myPawns)) {
            const bool hard = (stoppers && (threats | neighbours)) || (stoppers & ~forwardFileMasks(US, sq));
            eval += PawnStacked[hard];
        }

        if (neighbours && pushThreats && !backup)
            eval += PawnBackwards[!(Files[file] & enemyPawns)][rank];

        else if (pawnConnectedMasks(US, sq) & myPawns)
            eval += PawnConnected32[relativeSquare32(US, sq)];
    }

    return eval;
}
