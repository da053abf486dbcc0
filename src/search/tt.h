#pragma once

// The transposition table: one process-wide table shared by every search thread, read and
// written without locks. A slot may mix two concurrent writes; a probed move is therefore
// always checked for pseudo-legality before it is played.

#include <cstdint>

#include "common/scores.h"

struct TTEntry {
    int8_t depth;
    uint8_t ageBound; // generation | bound
    int16_t eval;
    int16_t value;
    uint16_t move;
    uint16_t key16; // bits 48..63 of the Zobrist key
};

struct TTBucket {
    TTEntry slots[3];
    uint16_t padding;
};

struct TTable {
    TTBucket *buckets;
    uint64_t indexMask; // buckets - 1, a power of two minus one
    uint8_t generation; // multiple of 4: the low two bits of ageBound hold the bound
};

static_assert(sizeof(TTEntry) == 10, "a slot is 10 bytes");
static_assert(sizeof(TTBucket) == 32, "a bucket is half a cache line");

extern TTable Table;

// Table sizes accepted by initTT, in megabytes; values outside are clamped.
enum { TT_MIN_MB = 2, TT_MAX_MB = 131072 };

// The number of buckets initTT chooses for a request: the largest power-of-two byte size not
// above the request, never below 2 MB.
uint64_t bucketCountForMB(int64_t megabytes);

// (Re)allocates a zeroed table. Returns false, the previous table (if any) staying in use
// unchanged, when the memory is not there.
bool initTT(int64_t megabytes);
void clearTT();
int hashSizeMBTT();
void updateTT();
int hashfullTT();

// Probe. On a hit returns 1, fills every output (value ply-adjusted) and refreshes the slot's
// age; on a miss returns 0 and sets *move = MOVE_NONE, *eval = NO_SCORE.
int getTTEntry(uint64_t key, int height, uint16_t *move, int *value, int *eval, int *depth,
               int *bound);

// `value` must already be converted with valueToTT.
void storeTTEntry(uint64_t key, uint16_t move, int value, int eval, int depth, int bound);

inline TTBucket *bucketOfKey(uint64_t key) { return &Table.buckets[key & Table.indexMask]; }

inline void prefetchTTEntry(uint64_t key) { __builtin_prefetch(bucketOfKey(key)); }

// Mate and tablebase scores are kept as distances from the stored node, not from the root.
inline int valueToTT(int value, int height) {
    return value >= TB_WIN_FLOOR ? value + height : value <= -TB_WIN_FLOOR ? value - height : value;
}

inline int valueFromTT(int value, int height) {
    return value >= TB_WIN_FLOOR ? value - height : value <= -TB_WIN_FLOOR ? value + height : value;
}
