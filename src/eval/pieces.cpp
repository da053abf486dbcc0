// Knights, bishops, rooks and queens: placement, mobility and the king-attack counters.

#include "board/attacks.h"
#include "board/board.h"
#include "board/masks.h"
#include "board/queries.h"
#include "eval/evaluate.h"
#include "eval/tables.h"

namespace {

// The long diagonals without the four centre squares.
constexpr Bitboard LONG_DIAGONALS = 0x8142240000244281ull;
// The squares d4, e4, d5 and e5.
constexpr Bitboard CENTER_SQUARES = 0x0000001818000000ull;
constexpr Bitboard EDGE_FILES = Files[0] | Files[7];

// The squares directly in front of each square of a set, for the colour's direction.
inline Bitboard inFront(int colour, Bitboard set) { return colour == WHITE ? set << 8 : set >> 8; }

// Record a piece's attacks for the later terms and its pressure on the enemy king.
inline void recordAttacks(EvalInfo *ei, int US, int type, Bitboard attacks, int weight) {
    // cover2 must be updated first: it collects squares that an earlier piece already covered.
    // With the two lines swapped, every attacked square would count as attacked twice.
    ei->cover2[US] |= ei->cover[US] & attacks;
    ei->cover[US] |= attacks;
    ei->coverBy[US][type] |= attacks;

    // The zone belongs to the enemy king. A knight reaching two of its squares adds 2 to zoneHits,
    // but 1 to zoneAttackers and its weight once.
    const Bitboard hits = attacks & ei->hitZone[!US];
    if (hits) {
        ei->zoneHits[US] += popcount(hits);
        ei->zoneAttackers[US] += 1;
        ei->zoneWeight[US] += weight;
    }
}

// Outposts: no enemy pawn can ever attack the square.
inline int outpost(const EvalInfo *ei, int US, int sq, Bitboard enemyPawns, const int table[2][2]) {
    if (!testBit(outpostRanksMasks(US), sq) || (outpostSquareMasks(US, sq) & enemyPawns)) return 0;
    // The first index is 1 on the a- or h-file, the second 1 with an own pawn defending. A
    // defended knight on a central file thus gets table[0][1], S(40, -2).
    return table[testBit(EDGE_FILES, sq)][testBit(ei->pawnCover[US], sq)];
}

} // namespace

// Returns the score from the side of US and, through recordAttacks, adds to the shared attack
// sets. The king squares, hit zones, pawn cover and mobility zones in ei must be filled in
// beforehand.
int evaluateKnights(EvalInfo *ei, const Board *board, int colour) {
    const int US = colour, THEM = !colour;
    const Bitboard enemyPawns = board->pieces[PAWN] & board->colours[THEM];
    // Squares directly behind a pawn of either colour, seen from US.
    const Bitboard behindPawns = inFront(THEM, board->pieces[PAWN]);

    int eval = 0;
    Bitboard tempKnights = board->pieces[KNIGHT] & board->colours[US];

    while (tempKnights) {
        const int sq = poplsb(&tempKnights);
        const Bitboard attacks = knightAttacks(sq);

        recordAttacks(ei, US, KNIGHT, attacks, SafetyKnightWeight);

        eval += outpost(ei, US, sq, enemyPawns, KnightOutpost);

        if (testBit(behindPawns, sq)) eval += KnightBehindPawn;

        const int own = distanceBetween(sq, ei->kingSq[US]);
        const int enemy = distanceBetween(sq, ei->kingSq[THEM]);
        // The nearer king counts. At 6 from the own king and 5 from the enemy's, the distance is 5
        // and the index 1, S(-10, -18). The table's four entries serve distances 4 to 7.
        const int distance = own < enemy ? own : enemy;
        if (distance >= 4) eval += KnightInSiberia[distance - 4];

        // A knight attacks at most eight squares, which fits the nine entries, zero included.
        eval += KnightMobility[popcount(ei->mobilityZone[US] & attacks)];
    }

    return eval;
}

int evaluateBishops(EvalInfo *ei, const Board *board, int colour) {
    const int US = colour, THEM = !colour;
    const Bitboard pawns = board->pieces[PAWN];
    const Bitboard enemyPawns = pawns & board->colours[THEM];
    // Shifting in the enemy's direction moves each pawn one rank back toward US: for White, a pawn
    // on e4 marks e3.
    const Bitboard behindPawns = inFront(THEM, pawns);

    int eval = 0;
    Bitboard tempBishops = board->pieces[BISHOP] & board->colours[US];

    // Tested before the loop, because poplsb empties the set. Two bishops on the same square
    // colour earn nothing.
    if ((tempBishops & LIGHT_SQUARES) && (tempBishops & DARK_SQUARES)) eval += BishopPair;

    while (tempBishops) {
        const int sq = poplsb(&tempBishops);
        // The blockers come from ei->bishopOcc[US], not from the board's occupancy here, so king
        // pressure and mobility both depend on that set.
        const Bitboard attacks = bishopAttacks(sq, ei->bishopOcc[US]);

        recordAttacks(ei, US, BISHOP, attacks, SafetyBishopWeight);

        // The term is negative: three rammed pawns on the bishop's colour cost S(-21, -45).
        eval += BishopRammedPawns * popcount(ei->rammedSet[US] & squaresOfMatchingColour(sq));

        eval += outpost(ei, US, sq, enemyPawns, BishopOutpost);

        if (testBit(behindPawns, sq)) eval += BishopBehindPawn;

        // Only pawns block the view of the centre here.
        if (testBit(LONG_DIAGONALS, sq) && several(bishopAttacks(sq, pawns) & CENTER_SQUARES))
            eval += BishopLongDiagonal;

        eval += BishopMobility[popcount(ei->mobilityZone[US] & attacks)];
    }

    return eval;
}

int evaluateRooks(EvalInfo *ei, const Board *board, int colour) {
    const int US = colour, THEM = !colour;
    const Bitboard myPawns = board->pieces[PAWN] & board->colours[US];
    const Bitboard enemyPawns = board->pieces[PAWN] & board->colours[THEM];

    int eval = 0;
    Bitboard tempRooks = board->pieces[ROOK] & board->colours[US];

    while (tempRooks) {
        const int sq = poplsb(&tempRooks);
        const Bitboard attacks = rookAttacks(sq, ei->rookOcc[US]);

        recordAttacks(ei, US, ROOK, attacks, SafetyRookWeight);

        // An own pawn on the file rules out the bonus. Otherwise an enemy pawn selects index 0,
        // half-open, and none selects index 1, open.
        if (!(myPawns & Files[fileOf(sq)])) eval += RookFile[!(enemyPawns & Files[fileOf(sq)])];

        // Relative ranks count from 0, so 6 is the seventh. For a black rook that is rank 2, with
        // the white king on rank 1 or 2.
        if (relativeRankOf(US, sq) == 6 && relativeRankOf(US, ei->kingSq[THEM]) >= 6) eval += RookOnSeventh;

        eval += RookMobility[popcount(ei->mobilityZone[US] & attacks)];
    }

    return eval;
}

int evaluateQueens(EvalInfo *ei, const Board *board, int colour) {
    const int US = colour;
    const Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];

    int eval = 0;
    Bitboard tempQueens = board->pieces[QUEEN] & board->colours[US];

    while (tempQueens) {
        const int sq = poplsb(&tempQueens);
        // Unlike bishops and rooks, queens use the full occupancy, so their lines stop at the
        // first piece of either colour.
        const Bitboard attacks = queenAttacks(sq, occupied);

        recordAttacks(ei, US, QUEEN, attacks, SafetyQueenWeight);

        // Charged once per queen, however many attackers the set holds.
        if (discoveredAttacks(board, sq, US)) eval += QueenRelativePin;

        // A queen reaches at most 27 squares, the last index of the table.
        eval += QueenMobility[popcount(ei->mobilityZone[US] & attacks)];
    }

    return eval;
}
