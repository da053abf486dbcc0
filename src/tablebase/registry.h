#pragma once

// Discovery of the table files, the registry keyed by material, and the lazy mapping of a
// file on the first probe that needs it.

#include <atomic>
#include <cstdint>

#include "tablebase/encoding.h"

namespace tb {

// File kinds, everywhere in the tablebase code.
enum { TB_WDL = 0, TB_DTM = 1, TB_DTZ = 2 };

enum { TB_HASH_SIZE = 4096 };

// Head of both entry kinds.
struct TbBaseEntry {
    uint64_t key;                 // material as the file name reads (first colour first)
    const uint8_t *mappedData[3]; // per file kind; null while not mapped
    uint64_t mappedSize[3];       // length of each mapping, for unmapping
    std::atomic<bool> loaded[3];  // set last, with release order, once a kind is usable
    uint8_t pieceCount;           // kings included
    bool colourSymmetric;
    bool withPawns;
    bool dtmPresent;
    bool dtzPresent;
    uint8_t kingsOnlyEncoding; // pawnless: only the two kings are single pieces
    uint8_t pawnCounts[2];     // pawns: the leading colour's count, then the other's
    uint8_t tableCounts[16];   // pieces by table colour * 8 + type (1 pawn .. 6 king)

    // DTZ value maps, per sub-table (one for a pawnless table, four for a pawn table).
    const uint8_t *dtzValueMaps; // start of the maps in the mapping
    uint32_t dtzMapStart[4][4];  // per sub-table and map: where its values begin
    uint32_t dtzMapCount[4][4];  // and how many there are
    uint8_t dtzHeaderFlags[4];
};

struct TbPieceEntry : TbBaseEntry {
    TbEncoding wdl[2]; // side 0, side 1
    TbEncoding dtz[1];
};

struct TbPawnEntry : TbBaseEntry {
    TbEncoding wdl[8]; // files 0-3 for side 0, then files 0-3 for side 1
    TbEncoding dtz[4]; // one per leading-pawn file
};

struct TbHashSlot {
    uint64_t key;                     // 0 = empty slot
    std::atomic<TbBaseEntry *> entry; // null = no usable table
};

extern TbHashSlot tbHash[TB_HASH_SIZE];
extern int numWdl, numDtm, numDtz;

inline int num_tables(const TbBaseEntry *entry) { return entry->withPawns ? 4 : 1; }

// First encoding record of a file kind: the WDL records are (side 0: sub-tables 0..T-1, then
// side 1), the DTZ records one per sub-table.
TbEncoding *first_ei(TbBaseEntry *entry, int kind);

// The registry slot of a material key, or null when the key was never registered. Takes no lock.
TbHashSlot *lookup_slot(uint64_t key);

// Makes one file kind of the entry (found through slot) ready under tbMutex. False when it
// cannot be used (absent, unmappable or damaged); the table is then disabled until the next
// tb_init.
bool load_table(TbHashSlot *slot, TbBaseEntry *entry, int kind);

// Calls visit with every material signature of 3 to 7 pieces ("KQvK", "KRvK", ...) in the
// order the tables are looked for; returns how many there are.
int visit_signatures(void (*visit)(const char *name, void *context), void *context);

// The pieces of a table name ("KQvKR"), by colour * 8 + type; colour 0 is the part before 'v'.
void count_pieces(const char *name, int *pcs);

} // namespace tb
