#pragma once

// The win-rate model behind UCI_ShowWDL: the chances of a score, fitted to Corvane's own
// self-play games (tools/wdl_model.py plays and fits them).

struct Board;

// Non-zero: search reports carry " wdl W D L" after the score (the UCI_ShowWDL option).
// Written by the command loop while no search runs.
extern int SHOW_WDL;

// Per mille, summing to 1000.
struct WinDrawLoss {
    int win, draw, loss;
};

// The chances of the side to move at a score (its point of view) with this much material on
// the board (pawn 1, knight and bishop 3, rook 5, queen 9, both sides: 78 at the start). Win is
// at least loss for a score above 0; mate and tablebase scores are certain.
WinDrawLoss wdlFromScore(int value, int material);

int wdlMaterial(const Board *board);

// " wdl W D L" for a report's score on board while SHOW_WDL is on, else empty.
void wdlText(char *text, int size, int value, const Board *board);
