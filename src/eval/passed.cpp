// Passed pawns, space, closedness, complexity and the endgame scale factor.

#include <cstdlib>

#include "board/attacks.h"
#include "board/board.h"
#include "board/masks.h"
#include "eval/evaluate.h"
#include "eval/tables.h"

namespace {

constexpr Bitboard BIG_CENTER = 0x00003C3C3C3C0000ull; // c3 to f6
constexpr Bitboard LEFT_FLANK = Files[0] | Files[1] | Files[2] | Files[3];
constexpr Bitboard RIGHT_FLANK = Files[4] | Files[5] | Files[6] | Files[7];

} // namespace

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

        const int canAdvance = !(front & occupied);
        const int safeAdvance = !(front & ei->cover[THEM]);
        eval += PassedPawn[canAdvance][safeAdvance][rank];

        // A passer with an own passer ahead on its file gets nothing more.
        if (several(forwardFileMasks(US, sq) & myPassers))
            continue;

        eval += PassedFriendlyDistance[rank] * distanceBetween(sq, ei->kingSq[US]);
        eval += PassedEnemyDistance[rank] * distanceBetween(sq, ei->kingSq[THEM]);

        // The pawn's own square and every square ahead of it, free of the enemy.
        const Bitboard path = Files[fileOf(sq)] & forwardRanksMasks(US, rankOf(sq));
        if (!(path & (board->colours[THEM] | ei->cover[THEM])))
            eval += PassedSafePromotionPath;
    }

    return eval;
}

int evaluateSpace(EvalInfo *ei, const Board *board, int colour) {
    const int US = colour, THEM = !colour;
    const Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    const Bitboard minors = board->pieces[KNIGHT] | board->pieces[BISHOP];
    const Bitboard majors = board->pieces[ROOK] | board->pieces[QUEEN];

    int eval = 0;

    // Squares we attack once, not with a pawn, that the enemy attacks twice.
    const Bitboard uncontrolled = ei->cover2[THEM] & ei->cover[US] & ~ei->cover2[US] & ~ei->pawnCover[US];
    eval += SpaceRestrictPiece * popcount(uncontrolled & occupied);
    eval += SpaceRestrictEmpty * popcount(uncontrolled & ~occupied);

    if (popcount(minors) + 2 * popcount(majors) > 12)
        eval += SpaceCenterControl
              * popcount(~ei->cover[THEM] & (ei->cover[US] | board->colours[US]) & BIG_CENTER);

    return eval;
}

int evaluateClosedness(EvalInfo *ei, const Board *board) {
    const Bitboard white = board->colours[WHITE];
    const Bitboard black = board->colours[BLACK];
    const Bitboard knights = board->pieces[KNIGHT];
    const Bitboard rooks = board->pieces[ROOK];
    const Bitboard pawns = board->pieces[PAWN];

    const int closedness = popcount(pawns) + 3 * popcount(ei->rammedSet[WHITE]) - 4 * openFileCount(pawns);
    int index = closedness / 3;
    index = index < 0 ? 0 : index > 8 ? 8 : index;

    int eval = 0;
    eval += (popcount(white & knights) - popcount(black & knights)) * ClosednessKnightAdjustment[index];
    eval += (popcount(white & rooks) - popcount(black & rooks)) * ClosednessRookAdjustment[index];
    return eval;
}

int evaluateComplexity(EvalInfo *, const Board *board, int eval) {
    const Bitboard pawns = board->pieces[PAWN];
    const Bitboard pieces = board->pieces[KNIGHT] | board->pieces[BISHOP]
                          | board->pieces[ROOK] | board->pieces[QUEEN];

    const int eg = ScoreEG(eval);
    const int sign = (eg > 0) - (eg < 0);

    const int complexity = ScoreEG(ComplexityTotalPawns) * popcount(pawns)
                         + ScoreEG(ComplexityPawnFlanks) * ((pawns & LEFT_FLANK) && (pawns & RIGHT_FLANK))
                         + ScoreEG(ComplexityPawnEndgame) * !pieces
                         + ScoreEG(ComplexityAdjustment);

    // A negative complexity pulls the endgame half toward zero but never past it.
    const int floor = -std::abs(eg);
    const int v = sign * (complexity > floor ? complexity : floor);
    return MakeScore(0, v);
}

int evaluateScaleFactor(const Board *board, int eval) {
    const Bitboard pawns = board->pieces[PAWN];
    const Bitboard knights = board->pieces[KNIGHT];
    const Bitboard bishops = board->pieces[BISHOP];
    const Bitboard rooks = board->pieces[ROOK];
    const Bitboard queens = board->pieces[QUEEN];
    const Bitboard minors = knights | bishops;
    const Bitboard pieces = knights | bishops | rooks;

    const Bitboard white = board->colours[WHITE];
    const Bitboard black = board->colours[BLACK];
    const Bitboard strong = board->colours[ScoreEG(eval) < 0 ? BLACK : WHITE];
    const Bitboard weak = board->colours[ScoreEG(eval) < 0 ? WHITE : BLACK];

    // Opposite-coloured bishops.
    if (onlyOne(white & bishops) && onlyOne(black & bishops) && onlyOne(bishops & LIGHT_SQUARES)) {
        if (!(rooks | queens) && onlyOne(white & knights) && onlyOne(black & knights))
            return 106;
        if (!(knights | queens) && onlyOne(white & rooks) && onlyOne(black & rooks))
            return 96;
        if (!(knights | rooks | queens))
            return 64;
    }

    // A lone queen against several pieces.
    if (onlyOne(queens) && several(pieces) && pieces == (weak & pieces))
        return 88;

    // A lone minor piece with no pawns cannot win.
    if ((strong & minors) && popcount(strong) == 2)
        return 0;

    // A large pawn majority with little material left.
    if (!queens && !several(white & pieces) && !several(black & pieces)
        && popcount(strong & pawns) - popcount(weak & pawns) > 2)
        return 144;

    return 128;
}
