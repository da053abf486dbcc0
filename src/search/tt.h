#pragma once

// The transposition table: one process-wide table shared by every search thread, read and
// written without locks. A slot may mix two concurrent writes; a probed move is therefore
// always checked for pseudo-legality before it is played.

#include <atomic>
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

// Empties every slot; the generation runs on (Clear Hash, and bench between its positions).
void clearTT();

// As at start-up: every slot empty and the first generation, which the replacement rule reads
// even in empty slots. What a search then does depends on nothing searched before (ucinewgame).
void resetTT();

int hashSizeMBTT();
void updateTT();
int hashfullTT();

// What a probe yields, small enough to come back in one register. A miss has bound
// BOUND_NONE, move MOVE_NONE (0), eval NO_SCORE and value and depth 0.
struct TTProbe {
    uint16_t move;
    int16_t eval;
    int16_t value; // ply-adjusted with valueFromTT
    int8_t depth;
    uint8_t bound;
};

static_assert(sizeof(TTProbe) == 8, "a probe result fits in one register");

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

// Search threads read and write slots concurrently by design. Relaxed atomic accesses compile to
// the same plain moves but keep the races defined; a slot may still mix two writes.
template <typename T> inline T loadTTField(T &field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

template <typename T> inline void storeTTField(T &field, T v) {
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}

inline int boundOfTT(uint8_t ageBound) { return ageBound & 3; }

// A slot holds the position when it was written and its verification key matches. Slots never
// written have key16 0 and would otherwise match every key whose top bits are 0.
inline bool slotHoldsTT(TTEntry &slot, uint16_t key16) {
    return loadTTField(slot.key16) == key16 && boundOfTT(loadTTField(slot.ageBound)) != BOUND_NONE;
}

// Probe, at every node: the first slot of the key's bucket that holds the position. A hit
// refreshes the slot's age.
inline TTProbe getTTEntry(uint64_t key, int height) {
    const uint16_t key16 = uint16_t(key >> 48);

    for (TTEntry &slot : bucketOfKey(key)->slots) {
        if (!slotHoldsTT(slot, key16)) continue;

        const int bound = boundOfTT(loadTTField(slot.ageBound));
        storeTTField(slot.ageBound, uint8_t(Table.generation | bound));
        return TTProbe{loadTTField(slot.move), loadTTField(slot.eval),
                       int16_t(valueFromTT(loadTTField(slot.value), height)), loadTTField(slot.depth),
                       uint8_t(bound)};
    }
    return TTProbe{0, NO_SCORE, 0, 0, BOUND_NONE};
}
