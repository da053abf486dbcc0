// What becomes of the endgame half: the complexity term moves it away from zero or toward it,
// and the scale factor shrinks it in drawish material.

#include <cstdlib>

#include "board/board.h"
#include "eval/evaluate.h"
#include "eval/tables.h"

namespace {

constexpr Bitboard LEFT_FLANK = Files[0] | Files[1] | Files[2] | Files[3];
constexpr Bitboard RIGHT_FLANK = Files[4] | Files[5] | Files[6] | Files[7];

} // namespace

int evaluateComplexity(EvalInfo *, const Board *board, int eval) {
    const Bitboard pawns = board->pieces[PAWN];
    const Bitboard pieces =
        board->pieces[KNIGHT] | board->pieces[BISHOP] | board->pieces[ROOK] | board->pieces[QUEEN];

    const int eg = ScoreEG(eval);
    const int sign = (eg > 0) - (eg < 0);

    const int complexity = ScoreEG(ComplexityTotalPawns) * popcount(pawns)
        + ScoreEG(ComplexityPawnFlanks) * ((pawns & LEFT_FLANK) && (pawns & RIGHT_FLANK))
        + ScoreEG(ComplexityPawnEndgame) * !pieces + ScoreEG(ComplexityAdjustment);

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
        if (!(rooks | queens) && onlyOne(white & knights) && onlyOne(black & knights)) return 106;
        if (!(knights | queens) && onlyOne(white & rooks) && onlyOne(black & rooks)) return 96;
        if (!(knights | rooks | queens)) return 64;
    }

    // A lone queen against several pieces.
    if (onlyOne(queens) && several(pieces) && pieces == (weak & pieces)) return 88;

    // A lone minor piece with no pawns cannot win.
    if ((strong & minors) && popcount(strong) == 2) return 0;

    // A large pawn majority with little material left.
    if (!queens && !several(white & pieces) && !several(black & pieces)
        && popcount(strong & pawns) - popcount(weak & pawns) > 2)
        return 144;

    return 128;
}
