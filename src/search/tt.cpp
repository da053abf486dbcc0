// Transposition table: sizing, probing, replacement and aging.

#include "search/tt.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

TTable Table;

namespace {

// Start of the calloc block the buckets were carved from (they are aligned up to 64 bytes
// inside it so that no bucket straddles two cache lines).
void *TableBlock = nullptr;

constexpr uint64_t BUCKET_BYTES = sizeof(TTBucket);
constexpr uint64_t MIN_BUCKETS = 1ull << 16;

// Search threads read and write slots concurrently by design. Relaxed atomic accesses compile to
// the same plain moves but keep the races defined; a slot may still mix two writes.
template <typename T> inline T load(T &field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

template <typename T> inline void store(T &field, T v) {
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}

inline int boundOf(uint8_t ageBound) { return ageBound & 3; }

// A slot holds the position when it was written and its verification key matches. Slots never
// written have key16 0 and would otherwise match every key whose top bits are 0.
inline bool slotHolds(TTEntry &slot, uint16_t key16) {
    return load(slot.key16) == key16 && boundOf(load(slot.ageBound)) != BOUND_NONE;
}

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

int hashSizeMBTT() { return int(((Table.indexMask + 1) * BUCKET_BYTES) >> 20); }

void updateTT() { Table.generation = uint8_t(Table.generation + 4); }

int hashfullTT() {
    if (Table.buckets == nullptr) return 0;
    int used = 0;
    for (int i = 0; i < 1000; i++) {
        for (TTEntry &slot : Table.buckets[i].slots) {
            const uint8_t ageBound = load(slot.ageBound);
            used += boundOf(ageBound) != BOUND_NONE && (ageBound & 0xFC) == Table.generation;
        }
    }
    return used / 3;
}

int getTTEntry(uint64_t key, int height, uint16_t *move, int *value, int *eval, int *depth,
               int *bound) {
    const uint16_t key16 = uint16_t(key >> 48);
    TTBucket *bucket = bucketOfKey(key);

    for (TTEntry &slot : bucket->slots) {
        if (!slotHolds(slot, key16)) continue;

        const int slotBound = boundOf(load(slot.ageBound));
        store(slot.ageBound, uint8_t(Table.generation | slotBound));
        *move = load(slot.move);
        *value = valueFromTT(load(slot.value), height);
        *eval = load(slot.eval);
        *depth = load(slot.depth);
        *bound = slotBound;
        return 1;
    }

    *move = 0;
    *eval = NO_SCORE;
    return 0;
}

void storeTTEntry(uint64_t key, uint16_t move, int value, int eval, int depth, int bound) {
    const uint16_t key16 = uint16_t(key >> 48);
    TTEntry *slots = bucketOfKey(key)->slots;
    TTEntry *target = nullptr;

    for (int i = 0; i < 3 && target == nullptr; i++)
        if (slotHolds(slots[i], key16)) target = &slots[i];

    if (target != nullptr) {
        // Keep a much deeper result for the same position unless the new one is exact.
        if (bound != BOUND_EXACT && depth < load(target->depth) - 3) return;
    } else {
        // Replace the least worthy slot: shallow and old. Ties go to the later slot.
        auto worth = [](TTEntry &slot) {
            return load(slot.depth) - ((259 + Table.generation - load(slot.ageBound)) & 0xFC);
        };
        target = &slots[0];
        if (!(worth(slots[0]) < worth(slots[1]))) target = &slots[1];
        if (!(worth(*target) < worth(slots[2]))) target = &slots[2];
    }

    store(target->depth, int8_t(depth));
    store(target->ageBound, uint8_t(Table.generation | bound));
    store(target->value, int16_t(value));
    store(target->eval, int16_t(eval));
    store(target->move, move);
    store(target->key16, key16);
}
