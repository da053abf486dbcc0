#pragma once

// The WDL and DTZ probes and the root probe. Values are from the side to move's point of view:
// WDL -2 loss, -1 blessed loss, 0 draw, 1 cursed win, 2 win. Success flags: 0 no answer, 1 read
// from the tables, 2 decided by a capture or en passant (for DTZ: the best move zeroes), and -1
// (probe_table with DTZ only) when the DTZ file stores the other side to move. Everything here
// is re-entrant and allocates nothing.

#include <cstdint>

#include "tablebase/position.h"
#include "tablebase/probe.h"

namespace tb {

int probe_wdl(const TbPosition *pos, int *success);
int probe_dtz(const TbPosition *pos, int *success);

// Root results, one per legal root move: bits 0-3 WDL class (0 loss .. 4 win), 4-9 destination,
// 10-15 origin, 16-18 promotion (1 queen .. 4 knight), 19 en passant, 20-31 |DTZ|.
// TB_RESULT_FAILED ends a list of them.
inline unsigned result_wdl(unsigned r) { return r & 0xF; }
inline unsigned result_to(unsigned r) { return (r >> 4) & 0x3F; }
inline unsigned result_from(unsigned r) { return (r >> 10) & 0x3F; }
inline unsigned result_promotes(unsigned r) { return (r >> 16) & 0x7; }
inline unsigned result_ep(unsigned r) { return (r >> 19) & 0x1; }

// Fills a position from the eight sets; false when it is not one the tables can be asked about
// (not one king a side, more than seven pieces, pawns on the first or last rank, overlapping
// sets, or an en-passant square a double push cannot have made, which is then dropped).
bool make_position(TbPosition *pos, uint64_t white, uint64_t black, uint64_t kings, uint64_t queens,
                   uint64_t rooks, uint64_t bishops, uint64_t knights, uint64_t pawns, unsigned halfmove,
                   unsigned ep, bool turn);

// probe_wdl of the position: WDL value + 2, or TB_RESULT_FAILED.
unsigned tb_probe_wdl(uint64_t white, uint64_t black, uint64_t kings, uint64_t queens, uint64_t rooks,
                      uint64_t bishops, uint64_t knights, uint64_t pawns, unsigned halfmove, unsigned ep,
                      bool turn);

// Scores every legal move from the DTZ tables and chooses one: the quickest win, the longest
// resistance, or one of the drawing moves chosen by the material key. results receives one
// result per legal move in generation order and TB_RESULT_FAILED after the last (room for
// TB_MAX_MOVES + 1). Returns the chosen move's result with the position's own class and |DTZ|,
// or TB_RESULT_FAILED when a probe fails or no move qualifies (mate, stalemate).
unsigned tb_probe_root(const TbPosition *pos, unsigned *results);

} // namespace tb
