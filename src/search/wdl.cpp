#include "search/wdl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "board/board.h"
#include "board/types.h"
#include "search/tt.h"

int SHOW_WDL = 0;

namespace {

// win(s, m) = 1 / (1 + exp(-(s - a(x)) / b(x))) with x = m / 78, the material left as a fraction of
// the start's; a and b are cubics (lowest power first) fitted by tools/wdl_model.py to 1000 games
// of self-play at depth 13 from balanced random openings, 148763 positions.
constexpr double ModelA[] = {502.25, -1516.54, 2191.74, -1072.26};
constexpr double ModelB[] = {123.78, -288.75, 439.03, -205.80};

double cubic(const double *c, double x) { return c[0] + x * (c[1] + x * (c[2] + x * c[3])); }

} // namespace

WinDrawLoss wdlFromScore(int value, int material) {
    if (value >= TB_WIN_FLOOR) return {1000, 0, 0};
    if (value <= -TB_WIN_FLOOR) return {0, 0, 1000};

    const double x = std::clamp(material, 0, 78) / 78.0;
    // A draw margin of at least one centipawn keeps win + loss below 1 for every score.
    const double a = std::max(1.0, cubic(ModelA, x));
    const double b = std::max(1.0, cubic(ModelB, x));
    const double score = std::clamp(value, -4000, 4000);
    const int win = (int)std::lround(1000.0 / (1.0 + std::exp(-(score - a) / b)));
    const int loss = (int)std::lround(1000.0 / (1.0 + std::exp(-(-score - a) / b)));
    return {win, 1000 - win - loss, loss};
}

int wdlMaterial(const Board *board) {
    return popcount(board->pieces[PAWN]) + 3 * popcount(board->pieces[KNIGHT] | board->pieces[BISHOP])
        + 5 * popcount(board->pieces[ROOK]) + 9 * popcount(board->pieces[QUEEN]);
}

void wdlText(char *text, int size, int value, const Board *board) {
    text[0] = '\0';
    if (!SHOW_WDL) return;
    const WinDrawLoss wdl = wdlFromScore(value, wdlMaterial(board));
    snprintf(text, (size_t)size, " wdl %d %d %d", wdl.win, wdl.draw, wdl.loss);
}
