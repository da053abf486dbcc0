#pragma once

// The commands that work on the game Board: position, perft, go perft, print, eval and tbprobe.

struct Board;
struct Thread;

// Applies a `position` line. A malformed FEN is refused with one info string line and the
// Board keeps its previous position.
void uciPosition(const char *line, Board *board, int chess960);

void uciPerft(const char *line, Board *board);
// "go perft N": the count below each legal move, a blank line and the total.
void uciGoPerft(const char *line, Board *board);
void uciPrint(Board *board);
void uciEval(Thread *thread, Board *board);

// Prints "wdl <v> dtz <d>" for the position, each "none" when the tables give no answer.
void uciTbProbe(Board *board);
