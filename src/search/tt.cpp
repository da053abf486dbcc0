// Transposition table: sizing, replacement and aging (the probe is inline in the header).

#include "search/tt.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

TTable Table;

namespace {

// Start of the calloc block the buckets were carved from (they are aligned up to 64 bytes
// inside it so that no bucket straddles two cache lines).
void *TableBlock = nullptr;

constexpr uint64_t BUCKET_BYTES = sizeof(TTBucket);
constexpr uint64_t MIN_BUCKETS = 1ull << 16;

} // namespace

uint64_t bucketCountForMB(int64_t megabytes) {
    if (megabytes < 1) megabytes = 1;
    if (megabytes > TT_MAX_MB) megabytes = TT_MAX_MB;
    const uint64_t bytes = uint64_t(megabytes) << 20;
    uint64_t buckets = MIN_BUCKETS;
    while (buckets * 2 * BUCKET_BYTES <= bytes) buckets *= 2;
    return buckets;
}

bool initTT(int64_t megabytes) {
    const uint64_t buckets = bucketCountForMB(megabytes);
    const uint64_t bytes = buckets * BUCKET_BYTES;

    // calloc leaves large blocks to fresh zero pages, so no clearing pass is needed; the slack
    // of 64 bytes lets the buckets start on a cache-line boundary.
    void *block = std::calloc(1, bytes + 64);
    if (block == nullptr) return false;

    std::free(TableBlock);
    TableBlock = block;
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63);
    Table.buckets = reinterpret_cast<TTBucket *>(aligned);
    Table.indexMask = buckets - 1;
    return true;
}

void clearTT() {
    if (Table.buckets == nullptr) return;
    std::memset(static_cast<void *>(Table.buckets), 0, (Table.indexMask + 1) * BUCKET_BYTES);
}

void resetTT() {
    clearTT();
    Table.generation = 0;
}

int hashSizeMBTT() { return int(((Table.indexMask + 1) * BUCKET_BYTES) >> 20); }

void updateTT() { Table.generation = uint8_t(Table.generation + 4); }

int hashfullTT() {
    if (Table.buckets == nullptr) return 0;
    int used = 0;
    for (int i = 0; i < 1000; i++) {
        for (TTEntry &slot : Table.buckets[i].slots) {
            const uint8_t ageBound = loadTTField(slot.ageBound);
            used += boundOfTT(ageBound) != BOUND_NONE && (ageBound & 0xFC) == Table.generation;
        }
    }
    return used / 3;
}

void storeTTEntry(uint64_t key, uint16_t move, int value, int eval, int depth, int bound) {
    // Each must fit its field of the slot.
    assert(depth >= 0 && depth <= INT8_MAX);
    assert(bound >= BOUND_LOWER && bound <= BOUND_EXACT);
    assert(value >= -MATE_SCORE && value <= MATE_SCORE);
    const uint16_t key16 = uint16_t(key >> 48);
    TTEntry *slots = bucketOfKey(key)->slots;
    TTEntry *target = nullptr;

    for (int i = 0; i < 3 && target == nullptr; i++)
        if (slotHoldsTT(slots[i], key16)) target = &slots[i];

    if (target != nullptr) {
        // Keep a much deeper result for the same position unless the new one is exact.
        if (bound != BOUND_EXACT && depth < loadTTField(target->depth) - 3) return;
    } else {
        // Replace the least worthy slot: shallow and old. Ties go to the later slot.
        auto worth = [](TTEntry &slot) {
            return loadTTField(slot.depth) - ((259 + Table.generation - loadTTField(slot.ageBound)) & 0xFC);
        };
        target = &slots[0];
        if (!(worth(slots[0]) < worth(slots[1]))) target = &slots[1];
        if (!(worth(*target) < worth(slots[2]))) target = &slots[2];
    }

    storeTTField(target->depth, int8_t(depth));
    storeTTField(target->ageBound, uint8_t(Table.generation | bound));
    storeTTField(target->value, int16_t(value));
    // An evaluation of many promoted queens may lie beyond the field: the nearest value it holds,
    // not a wrapped one of the other sign.
    storeTTField(target->eval, int16_t(std::clamp<int>(eval, INT16_MIN, INT16_MAX)));
    storeTTField(target->move, move);
    storeTTField(target->key16, key16);
}
