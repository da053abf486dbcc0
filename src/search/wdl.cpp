#include "search/wdl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "board/board.h"
#include "board/types.h"
#include "search/tt.h"

int SHOW_WDL = 0;

namespace {

// The chances are per mille.
constexpr int Certain = 1000;

// Material in pawns by piece type, kings not counted; the start position holds StartMaterial.
constexpr int MaterialValue[] = {1, 3, 3, 5, 9};
constexpr int StartMaterial = 78;

// win(s, m) = 1 / (1 + exp(-(s - a(x)) / b(x))) with x = m / StartMaterial, the material left as
// a fraction of the start's; a and b are cubics (lowest power first) fitted by tools/wdl_model.py
// to 1000 games of self-play at depth 13 from balanced random openings, 148763 positions.
constexpr double ModelA[] = {502.25, -1516.54, 2191.74, -1072.26};
constexpr double ModelB[] = {123.78, -288.75, 439.03, -205.80};

// A draw margin a and a spread b of at least this (one centipawn) keep win + loss below certain
// for every score.
constexpr double ModelLeast = 1.0;

// Scores are clamped to this many centipawns: beyond it the rounded chances change no more.
constexpr int ScoreLimit = 4000;

double cubic(const double *c, double x) { return c[0] + x * (c[1] + x * (c[2] + x * c[3])); }

} // namespace

WinDrawLoss wdlFromScore(int value, int material) {
    if (value >= TB_WIN_FLOOR) return {Certain, 0, 0};
    if (value <= -TB_WIN_FLOOR) return {0, 0, Certain};

    const double x = std::clamp(material, 0, StartMaterial) / (double)StartMaterial;
    const double a = std::max(ModelLeast, cubic(ModelA, x));
    const double b = std::max(ModelLeast, cubic(ModelB, x));
    const double score = std::clamp(value, -ScoreLimit, ScoreLimit);
    const int win = (int)std::lround(Certain / (1.0 + std::exp(-(score - a) / b)));
    const int loss = (int)std::lround(Certain / (1.0 + std::exp(-(-score - a) / b)));
    return {win, Certain - win - loss, loss};
}

int wdlMaterial(const Board *board) {
    int material = 0;
    for (int type = PAWN; type <= QUEEN; type++)
        material += MaterialValue[type] * popcount(board->pieces[type]);
    return material;
}

void wdlText(char *text, int size, int value, const Board *board) {
    text[0] = '\0';
    if (!SHOW_WDL) return;
    const WinDrawLoss wdl = wdlFromScore(value, wdlMaterial(board));
    snprintf(text, (size_t)size, " wdl %d %d %d", wdl.win, wdl.draw, wdl.loss);
}
