// Transposition table: sizing, replacement and aging, probing, fill rate, score adjustment.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <iterator>

#include "search/tt.h"

namespace {

// Keys that share bucket `index` but differ in their verification bits.
uint64_t keyIn(uint64_t index, uint16_t key16) { return (uint64_t(key16) << 48) | index; }

// Gives each test a fresh 2 MB table at generation 0 and leaves a 16 MB one behind. The table is
// global, so without this, slots and ages from one test would decide victims and fill rates in the
// next.
class TTTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(initTT(2), 1);
        Table.generation = 0;
    }
    void TearDown() override {
        initTT(16);
        Table.generation = 0;
    }

    // Writes a slot directly, as an earlier store in the given generation would have.
    static void putSlot(uint64_t index, int slot, uint16_t key16, int depth, uint8_t generation) {
        TTEntry &e = Table.buckets[index].slots[slot];
        // The age and the bound share one byte: generations are multiples of 4, so the low two
        // bits are free for the bound. Generation 36 with a lower bound is stored as 36 |
        // BOUND_LOWER.
        e = TTEntry{int8_t(depth), uint8_t(generation | BOUND_LOWER), 0, 0, 0, key16};
    }

    // Finds a slot by its verification bits alone, or returns -1. It ignores the bound, so key16
    // must not be 0, which would match a never written slot.
    static int slotWith(uint64_t index, uint16_t key16) {
        for (int i = 0; i < 3; i++)
            if (Table.buckets[index].slots[i].key16 == key16) return i;
        return -1;
    }
};

struct SizeCase {
    int64_t requestMB;
    int sizeMB;
};

class TTSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TTSizeTest, LargestPowerOfTwoNotAboveRequestAndAtLeastTwoMB) {
    const SizeCase c = GetParam();
    // The cast comes before the shift because 131072 << 20 is 2^37 and would overflow an int. A
    // request of 24 must give 16 MB of buckets; zero, negative and tiny requests are raised to 2
    // MB, and 1000000 is cut to 131072.
    EXPECT_EQ(bucketCountForMB(c.requestMB) * sizeof(TTBucket), uint64_t(c.sizeMB) << 20);
}

// The large values cross 2^31 and 2^32 bytes, where 32-bit size arithmetic breaks.
INSTANTIATE_TEST_SUITE_P(Requests, TTSizeTest,
                         ::testing::Values(SizeCase{1, 2}, SizeCase{2, 2}, SizeCase{3, 2}, SizeCase{4, 4},
                                           SizeCase{5, 4}, SizeCase{16, 16}, SizeCase{24, 16},
                                           SizeCase{2047, 1024}, SizeCase{2048, 2048}, SizeCase{4095, 2048},
                                           SizeCase{4096, 4096}, SizeCase{65535, 32768},
                                           SizeCase{131071, 65536}, SizeCase{131072, 131072}, SizeCase{0, 2},
                                           SizeCase{-7, 2}, SizeCase{1000000, 131072}));

TEST_F(TTTest, AllocatedTableIsZeroedAlignedAndReportsItsSize) {
    for (int mb : {1, 3, 5, 24}) {
        ASSERT_EQ(initTT(mb), 1);
        EXPECT_EQ(hashSizeMBTT(), mb == 24 ? 16 : mb == 5 ? 4 : 2) << mb;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Table.buckets) % 64, 0u) << mb;
        EXPECT_EQ(hashfullTT(), 0);
        // The index mask is also the number of the last bucket, so this reads the far end of the
        // allocation, where a table sized or zeroed too short would show.
        const TTBucket &last = Table.buckets[Table.indexMask];
        for (const TTEntry &e : last.slots) EXPECT_EQ(e.ageBound, 0);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// Left out under AddressSanitizer, whose shadow memory reserves far more address space than the
// cap set here would allow.
TEST_F(TTTest, FailedAllocationKeepsThePreviousTable) {
    storeTTEntry(keyIn(9, 77), 1234, 55, 12, 8, BOUND_EXACT);
    TTBucket *before = Table.buckets;

    // Cap the address space well below the request so the allocation is refused.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit capped = saved;
    capped.rlim_cur = 8ull << 30;
    // A soft limit already under 8 GiB is kept, so the cap never raises what the process was
    // given.
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < capped.rlim_cur) capped = saved;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    const int result = initTT(TT_MAX_MB);
    // The limit is lifted before any check on the result, since a failing ASSERT returns at once
    // and would leave the rest of the run short of address space.
    setrlimit(RLIMIT_AS, &saved);

    EXPECT_EQ(result, 0);
    // A refused resize must leave the old buckets in place, not merely a usable table: the same
    // pointer, the same size and the entry stored above still found.
    EXPECT_EQ(Table.buckets, before);
    EXPECT_EQ(hashSizeMBTT(), 2);
    const TTProbe hit = getTTEntry(keyIn(9, 77), 0);
    ASSERT_NE(hit.bound, BOUND_NONE);
    EXPECT_EQ(hit.move, 1234);
}
#endif

TEST_F(TTTest, StoreThenProbeReturnsEveryField) {
    const uint64_t key = 0x9ABC000000001234ull;
    // Each field gets a different value, so two swapped fields cannot pass unnoticed. The score is
    // far from the mate range, so probing at height 3 returns it unchanged.
    storeTTEntry(key, 0x0F3C, -321, NO_SCORE, 17, BOUND_UPPER);

    const TTProbe hit = getTTEntry(key, 3);
    EXPECT_EQ(hit.move, 0x0F3C);
    EXPECT_EQ(hit.value, -321);
    EXPECT_EQ(hit.eval, NO_SCORE);
    EXPECT_EQ(hit.depth, 17);
    EXPECT_EQ(hit.bound, BOUND_UPPER);

    // Only the low bits choose the bucket and only the top 16 bits verify: other keys miss.
    const TTProbe miss = getTTEntry(key ^ (1ull << 48), 3);
    EXPECT_EQ(miss.bound, BOUND_NONE);
    EXPECT_EQ(miss.move, 0);
    EXPECT_EQ(miss.eval, NO_SCORE);
    // A score of 0 is also an ordinary result, so callers have to tell a miss by its bound and not
    // by its value.
    EXPECT_EQ(miss.value, 0);
    EXPECT_EQ(miss.depth, 0);
}

// Evaluations outside int16 must saturate. Plain truncation would turn 50000 into -15536, flipping
// the sign, and -70000 into -4464.
TEST_F(TTTest, EvaluationIsKeptWithinItsSixteenBits) {
    const struct {
        int eval, kept;
    } cases[] = {{0, 0},
                 {-321, -321},
                 {NO_SCORE, NO_SCORE},
                 {INT16_MAX, INT16_MAX},
                 {INT16_MAX + 1, INT16_MAX},
                 {50000, INT16_MAX},
                 {INT16_MIN, INT16_MIN},
                 {INT16_MIN - 1, INT16_MIN},
                 {-70000, INT16_MIN}};
    for (uint64_t i = 0; i < std::size(cases); i++) {
        // Each case uses its own bucket, so no result depends on what the case before it left
        // there.
        const uint64_t key = keyIn(20 + i, 0x4321);
        storeTTEntry(key, 0, 0, cases[i].eval, 4, BOUND_EXACT);
        EXPECT_EQ(getTTEntry(key, 0).eval, cases[i].kept) << cases[i].eval;
    }
}

TEST_F(TTTest, NeverWrittenSlotIsNotAHitForKeysWithZeroTopBits) {
    // The top 16 bits of this key are 0, just like key16 in a zeroed slot. Comparing keys alone
    // would report a hit, so the bound has to be checked too.
    const TTProbe miss = getTTEntry(0x0000123456789ABCull, 0);
    EXPECT_EQ(miss.bound, BOUND_NONE);
    EXPECT_EQ(miss.move, 0);
    EXPECT_EQ(miss.eval, NO_SCORE);

    // Once written, such a key is found, and a second store updates the same slot.
    storeTTEntry(0x0000123456789ABCull, 42, 10, 5, 3, BOUND_LOWER);
    storeTTEntry(0x0000123456789ABCull, 43, 11, 5, 4, BOUND_LOWER);
    const TTProbe hit = getTTEntry(0x0000123456789ABCull, 0);
    ASSERT_EQ(hit.bound, BOUND_LOWER);
    EXPECT_EQ(hit.move, 43);
    int written = 0;
    for (const TTEntry &e : bucketOfKey(0x0000123456789ABCull)->slots) written += e.ageBound != 0;
    EXPECT_EQ(written, 1);
}

struct SamePositionCase {
    int bound;
    int depth;
    bool overwrites;
};

class TTSamePositionTest : public TTTest, public ::testing::WithParamInterface<SamePositionCase> {};

// The slot holds depth 10. A new bound replaces it from depth 7 up, three plies short, but not at
// depth 6; an exact score replaces it even at depth 0. A refused store leaves the old move as well
// as the old depth.
TEST_P(TTSamePositionTest, DeeperResultIsKeptUnlessTheNewOneIsExactOrCloseInDepth) {
    const SamePositionCase c = GetParam();
    const uint64_t key = keyIn(5, 0xBEEF);
    storeTTEntry(key, 111, 50, 0, 10, BOUND_LOWER);
    storeTTEntry(key, 222, 60, 0, c.depth, c.bound);

    const TTProbe hit = getTTEntry(key, 0);
    ASSERT_NE(hit.bound, BOUND_NONE);
    EXPECT_EQ(hit.move, c.overwrites ? 222 : 111);
    EXPECT_EQ(hit.depth, c.overwrites ? c.depth : 10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TTSamePositionTest,
    ::testing::Values(SamePositionCase{BOUND_LOWER, 6, false}, SamePositionCase{BOUND_UPPER, 6, false},
                      SamePositionCase{BOUND_LOWER, 7, true}, SamePositionCase{BOUND_UPPER, 12, true},
                      SamePositionCase{BOUND_EXACT, 6, true}, SamePositionCase{BOUND_EXACT, 0, true}));

struct VictimCase {
    const char *name;
    int depth[3];
    int age[3]; // generations since the slot was written
    int victim;
};

void PrintTo(const VictimCase &c, std::ostream *os) { *os << c.name; }

class TTVictimTest : public TTTest, public ::testing::WithParamInterface<VictimCase> {};

TEST_P(TTVictimTest, NewPositionReplacesTheLeastWorthySlot) {
    const VictimCase c = GetParam();
    Table.generation = 40;
    for (int i = 0; i < 3; i++)
        putSlot(7, i, uint16_t(100 + i), c.depth[i], uint8_t(Table.generation - 4 * c.age[i]));

    // The new entry has depth 1, shallower than nearly every slot in the cases, because a position
    // not yet in the bucket is stored whatever the depth of its victim.
    storeTTEntry(keyIn(7, 500), 9, 1, 2, 1, BOUND_UPPER);
    EXPECT_EQ(slotWith(7, 500), c.victim) << c.name;
    for (int i = 0; i < 3; i++) {
        if (i == c.victim) continue;
        EXPECT_EQ(slotWith(7, uint16_t(100 + i)), i) << c.name;
    }
}

// Among equally poor slots the later one goes. Depth 10 from one generation ago loses to a fresh
// depth 7, so one generation of age must outweigh three plies of depth.
INSTANTIATE_TEST_SUITE_P(
    Cases, TTVictimTest,
    ::testing::Values(VictimCase{"all equal: last slot", {5, 5, 5}, {0, 0, 0}, 2},
                      VictimCase{"0 and 1 tie below 2", {3, 3, 5}, {0, 0, 0}, 1},
                      VictimCase{"0 strictly worst", {2, 3, 3}, {0, 0, 0}, 0},
                      VictimCase{"1 worst", {4, 1, 3}, {0, 0, 0}, 1},
                      VictimCase{"old deep slot loses to fresh shallow", {10, 7, 8}, {1, 0, 0}, 0},
                      VictimCase{"deep victim is still replaced", {60, 60, 60}, {0, 0, 0}, 2},
                      VictimCase{"age across the generation wrap", {20, 5, 5}, {63, 0, 0}, 0}));

TEST_F(TTTest, GenerationWrapsAfterSixtyFourSearches) {
    for (int i = 0; i < 64; i++) {
        // The low two bits must stay clear, or the generation would corrupt the bound it is
        // combined with. In steps of 4, 64 searches add 256, which returns the byte to 0.
        EXPECT_EQ(Table.generation % 4, 0);
        updateTT();
    }
    EXPECT_EQ(Table.generation, 0);
}

TEST_F(TTTest, HashfullCountsCurrentSlotsOfTheFirstThousandBuckets) {
    EXPECT_EQ(hashfullTT(), 0);

    // 300 slots of the first 1000 buckets (100 per mille), plus slots beyond them that never count.
    for (uint64_t i = 0; i < 300; i++) storeTTEntry(keyIn(i, 1), 0, 0, 0, 1, BOUND_EXACT);
    for (uint64_t i = 1000; i < 1300; i++) storeTTEntry(keyIn(i, 1), 0, 0, 0, 1, BOUND_EXACT);
    // The sample is 1000 buckets of three slots, so 300 current entries out of 3000 make 100 per
    // mille.
    EXPECT_EQ(hashfullTT(), 100);

    // A new search ages them out of the count, but they stay probe-able; a probe refreshes one.
    updateTT();
    EXPECT_EQ(hashfullTT(), 0);
    for (uint64_t i = 0; i < 3; i++) ASSERT_EQ(getTTEntry(keyIn(i, 1), 0).bound, BOUND_EXACT);
    // The three probed entries now carry the current generation: 3 of 3000 is 1 per mille.
    EXPECT_EQ(hashfullTT(), 1);

    // Three new keys per bucket fill all its slots, which also requires the aged entries to be
    // evicted first.
    for (uint64_t i = 0; i < 1000; i++)
        for (uint16_t k = 2; k < 5; k++) storeTTEntry(keyIn(i, k), 0, 0, 0, 1, BOUND_LOWER);
    EXPECT_EQ(hashfullTT(), 1000);

    const uint8_t generation = Table.generation;
    clearTT();
    EXPECT_EQ(hashfullTT(), 0);
    // One search has passed, so the generation is not 0 here and the check can tell clearing the
    // slots from the full reset below.
    EXPECT_EQ(Table.generation, generation);
    EXPECT_EQ(getTTEntry(keyIn(0, 1), 0).bound, BOUND_NONE);

    // A new game starts the generations again as well.
    storeTTEntry(keyIn(0, 1), 0, 0, 0, 1, BOUND_LOWER);
    resetTT();
    EXPECT_EQ(Table.generation, 0);
    EXPECT_EQ(getTTEntry(keyIn(0, 1), 0).bound, BOUND_NONE);
}

struct PlyCase {
    int value;    // as found, distance from the root
    int storeAt;  // height of the storing node
    int stored;   // valueToTT
    int probeAt;  // height of the probing node
    int readBack; // valueFromTT
};

class TTPlyTest : public TTTest, public ::testing::WithParamInterface<PlyCase> {};

// A mate found at height 5 as MATE_SCORE - 5 is stored as MATE_SCORE, its distance from the node.
// Probed at height 7 it reads MATE_SCORE - 7, so one entry serves every path to the position.
TEST_P(TTPlyTest, MateAndTablebaseScoresAreStoredRelativeToTheNode) {
    const PlyCase c = GetParam();
    EXPECT_EQ(valueToTT(c.value, c.storeAt), c.stored);
    EXPECT_EQ(valueFromTT(c.stored, c.probeAt), c.readBack);

    // Storing does not adjust the score, so the caller converts it first; probing converts it back
    // by the height it is given. Converting again after the probe would count the height twice.
    storeTTEntry(keyIn(3, 3), 0, valueToTT(c.value, c.storeAt), 0, 4, BOUND_EXACT);
    const TTProbe hit = getTTEntry(keyIn(3, 3), c.probeAt);
    ASSERT_EQ(hit.bound, BOUND_EXACT);
    EXPECT_EQ(hit.value, c.readBack);
}

INSTANTIATE_TEST_SUITE_P(Cases, TTPlyTest,
                         ::testing::Values(PlyCase{MATE_SCORE - 5, 5, MATE_SCORE, 7, MATE_SCORE - 7},
                                           PlyCase{5 - MATE_SCORE, 5, -MATE_SCORE, 7, 7 - MATE_SCORE},
                                           PlyCase{TB_WIN_SCORE - 9, 9, TB_WIN_SCORE, 2, TB_WIN_SCORE - 2},
                                           PlyCase{TB_WIN_FLOOR, 4, TB_WIN_FLOOR + 4, 4, TB_WIN_FLOOR},
                                           PlyCase{30999, 5, 30999, 7, 30999},
                                           PlyCase{-30999, 5, -30999, 7, -30999}, PlyCase{0, 20, 0, 1, 0}));

} // namespace
