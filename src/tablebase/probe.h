#pragma once

// What the engine calls in the tablebase subsystem: the SyzygyPath scan, the WDL probe of the
// search, the DTZ choice of the root move and the values the tbprobe command shows. The engine
// includes no other tablebase header. The tablebase code keeps its own naming (tb_init) and
// everything else of its own in namespace tb; the glue around it is in the engine's style.

#include <cstdint>

struct Board;

// Largest number of pieces (kings included) a registered table holds; 0 while tablebases are
// off. Written by tb_init under READYLOCK, read by the search.
extern int TB_LARGEST;
// Nodes with exactly TB_LARGEST pieces are probed only from this remaining depth on
// (the SyzygyProbeDepth option).
extern int TB_PROBE_DEPTH;
// Non-zero: the root probe bars the moves that spoil the tablebase result instead of
// choosing the move itself (the AnalysisMode option).
extern int ANALYSISMODE;
// Non-zero (the default): a win the fifty-move rule spoils is a draw, and so is a loss it saves.
// Zero: the classes below come out as TB_WIN and TB_LOSS instead (the Syzygy50MoveRule option).
extern int SYZYGY_50_MOVE_RULE;

// The whole effect of "setoption name SyzygyPath value <path>": releases every table found
// before, scans the directories (';'-separated; ':' is accepted as well) and prints the
// "info string Found ..." line. An empty path or "<empty>" leaves tablebases off. It does not
// print the "info string set SyzygyPath" reply: that is the command loop's.
void tb_init(const char *path);

// Unmaps every table and forgets the directory list; tablebases are off afterwards.
void tb_free();

// WDL classes as the search sees them: the WDL value + 2.
enum {
    TB_LOSS = 0,
    TB_BLESSED_LOSS = 1,
    TB_DRAW = 2,
    TB_CURSED_WIN = 3,
    TB_WIN = 4,
};
// No answer; the tablebase code also ends a list of root results with it.
inline constexpr unsigned TB_RESULT_FAILED = 0xFFFFFFFFu;

// The classes of the search's probes, the root's choice and verdict follow SYZYGY_50_MOVE_RULE;
// the tbprobe command's values are the tables' own.
// WDL class of the position for a search node with this remaining depth, or TB_RESULT_FAILED
// when the node does not qualify (castling rights, a half-move clock above 0, too many pieces,
// exactly TB_LARGEST pieces below TB_PROBE_DEPTH) or the tables give no answer. Thread-safe.
unsigned tablebasesProbeWDL(Board *board, int depth);

// Score and bound (1 lower, 2 upper, 3 exact) of a WDL class at this height: a loss is
// height - TB_WIN_SCORE with an upper bound, a win TB_WIN_SCORE - height with a lower bound,
// everything between a draw (0, exact). Without a cut-off the caller should take both the value
// and the bound as its transposition-table value and bound, never the bound alone.
int tablebasesScoreWDL(unsigned wdl, int height, int *bound);

// Root probe of a go command (only without searchmoves and with one principal line). Outside
// analysis mode: true with the move in best and MOVE_NONE in ponder when the tables choose the
// move, and the search is skipped. In analysis mode: writes every root move whose result class
// differs from the position's into excluded (at the move's index in the tablebase move order;
// room for MAX_MOVES, the other entries left as they are), prints "info string ignoring <move>
// as per Syzygy" for each, and returns false. Returns false, changing nothing, when the tables
// give no answer. When the tables choose and wdl is given, it receives the class (TB_LOSS ..
// TB_WIN) that the chosen move keeps, the fifty-move rule counted.
bool tablebasesProbeDTZ(Board *board, uint16_t *excluded, uint16_t *best, uint16_t *ponder,
                        unsigned *wdl = nullptr);

// The tables' verdict on a root position, for analysis: the class of its result (TB_LOSS ..
// TB_WIN, the fifty-move rule counted) in wdl and the root moves that keep it in keeping (room
// for MAX_MOVES); returns their number. Returns 0, changing nothing, when the tables give no
// answer, under the conditions of tablebasesProbeDTZ.
int tablebasesRootVerdict(Board *board, unsigned *wdl, uint16_t *keeping);

// The tables' values of a position: WDL -2 (loss) .. 2 (win) and DTZ, each valid only when
// found. Nothing is found with tablebases off, castling rights or more than TB_LARGEST pieces.
struct TbValues {
    int wdl, dtz;
    bool wdlFound, dtzFound;
};
TbValues tablebasesProbeValues(const Board *board);
