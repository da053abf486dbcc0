#pragma once

// The precomputed tables, filled once at start-up by the engine and by the unit tests alike.

// Attack tables, masks, piece-square table, late-move reductions, Zobrist keys, then the
// network's vector code for this processor: each step may read the tables of the steps before
// it. Read-only afterwards, without locks.
void initPrecomputedTables();
