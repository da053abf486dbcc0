// The thread pool: creation, the per-game reset, per-search preparation, the counters, and the
// helper threads that wait between searches.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "board/board.h"
#include "eval/evaluate.h"
#include "eval/score.h"
#include "search/limits.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "support.h"

namespace {

// Builds pools of Thread records, writes into them or runs them, and checks what the pool
// functions leave behind. createThreadPool returns record 0 of a contiguous array, so the tests
// index the pool directly and hand the same pointer to deleteThreadPool. A search follows a fixed
// order: newSearchThreadPool prepares the records, startSearchHelpers wakes the helpers,
// ABORT_SIGNAL stops them and waitForSearchHelpers returns once they rest. The contempt settings,
// IS_PONDERING and ABORT_SIGNAL are globals, so the tests that depend on them set them first.
bool allZero(const void *data, size_t size) {
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; i++)
        if (bytes[i]) return false;
    return true;
}

TEST(ThreadPool, SingleThreadPointsToItself) {
    Thread *pool = createThreadPool(1);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->threadIndex, 0);
    EXPECT_EQ(pool->poolSize, 1);
    EXPECT_EQ(pool->pool, pool);
    deleteThreadPool(pool);
}

TEST(ThreadPool, RecordsAreZeroedAndIndexed) {
    const int count = 4;
    Thread *pool = createThreadPool(count);
    ASSERT_NE(pool, nullptr);
    for (int i = 0; i < count; i++) {
        Thread *t = &pool[i];
        EXPECT_EQ(t->threadIndex, i);
        EXPECT_EQ(t->poolSize, count);
        EXPECT_EQ(t->pool, pool);
        EXPECT_EQ(uint64_t(t->nodes), 0u);
        EXPECT_TRUE(allZero(&t->evalState, sizeof(t->evalState)));
        EXPECT_TRUE(allZero(t->killerMoves, sizeof(t->killerMoves)));
        EXPECT_TRUE(allZero(t->continuationHistory, sizeof(t->continuationHistory)));

        // The stacks accept heights -4 .. 127, and what lies below 0 reads as MOVE_NONE.
        EXPECT_EQ(t->evalAtPly, t->evalStack + STACK_OFFSET);
        EXPECT_EQ(t->moveAtPly, t->moveStack + STACK_OFFSET);
        EXPECT_EQ(t->pieceAtPly, t->pieceStack + STACK_OFFSET);
        // The pointers start STACK_OFFSET entries into their arrays, so a negative height is still
        // inside: height -4 is entry 0 of the stack. A look back from height 0 needs no bounds
        // check down to there.
        for (int h = -STACK_OFFSET; h < 0; h++) {
            EXPECT_EQ(t->moveAtPly[h], MOVE_NONE);
            EXPECT_EQ(t->evalAtPly[h], 0);
            EXPECT_EQ(t->pieceAtPly[h], 0);
        }
        // Height 127 lands on entry 127 + 4 = 131, the last one, so the array has no slack and
        // PLY_LIMIT, STACK_OFFSET and STACK_SIZE must change together.
        EXPECT_EQ(&t->evalAtPly[PLY_LIMIT - 1], &t->evalStack[STACK_SIZE - 1]);
    }
    deleteThreadPool(pool);
}

TEST(ThreadPool, ACountBelowOneStillGivesOneThread) {
    for (int count : {0, -5}) {
        Thread *pool = createThreadPool(count);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->poolSize, 1);
        deleteThreadPool(pool);
    }
}

TEST(ThreadPool, AnImpossiblePoolIsReportedNotFatal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers abort on an impossible allocation by default";
#endif
    // Far more than any address space holds: the caller gets nullptr and keeps its old pool.
    Thread *pool = createThreadPool(1 << 30);
    EXPECT_EQ(pool, nullptr);
    // Deleting nullptr has to be harmless too, as a failed creation leaves the caller with just
    // that.
    deleteThreadPool(pool);
}

TEST(ThreadPool, ResetClearsLearnedTablesButKeepsTheEvaluationCache) {
    Thread *pool = createThreadPool(2);
    ASSERT_NE(pool, nullptr);
    // One non-zero entry per table is enough, since the checks below scan whole tables, and
    // marking both records exposes a reset that stops at record 0.
    for (int i = 0; i < 2; i++) {
        Thread *t = &pool[i];
        t->evalState.cache[7] = 0xABCDull;
        t->evalState.pkTable[3].key = 99;
        t->killerMoves[5][1] = 123;
        t->counterMoves[1][2][3] = 456;
        t->quietHistory[0][1][2] = -77;
        t->continuationHistory[1][5][63][4][0] = 300;
    }
    resetThreadPool(pool);
    for (int i = 0; i < 2; i++) {
        Thread *t = &pool[i];
        // The cache sits in evalState beside pkTable, which must be cleared, so the reset cannot
        // wipe evalState as a whole.
        EXPECT_EQ(t->evalState.cache[7], 0xABCDull);
        EXPECT_TRUE(allZero(t->evalState.pkTable, sizeof(t->evalState.pkTable)));
        EXPECT_TRUE(allZero(t->killerMoves, sizeof(t->killerMoves)));
        EXPECT_TRUE(allZero(t->counterMoves, sizeof(t->counterMoves)));
        EXPECT_TRUE(allZero(t->quietHistory, sizeof(t->quietHistory)));
        EXPECT_TRUE(allZero(t->continuationHistory, sizeof(t->continuationHistory)));
    }
    deleteThreadPool(pool);

    // A new pool (a changed Threads value) starts with an empty evaluation cache as well.
    pool = createThreadPool(2);
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(allZero(pool[1].evalState.cache, sizeof(pool[1].evalState.cache)));
    deleteThreadPool(pool);
}

TEST(ThreadPool, NewSearchCopiesTheBoardAndSetsContemptBySide) {
    const int savedDraw = ContemptDrawPenalty, savedComplexity = ContemptComplexity;
    ContemptDrawPenalty = 12;
    ContemptComplexity = -5;

    Thread *pool = createThreadPool(3);
    ASSERT_NE(pool, nullptr);
    Limits limits{};
    SearchProgress progress{};
    Board board;

    // Stale counts make the zero checks below mean something: a fresh pool would pass them without
    // any reset.
    for (int i = 0; i < 3; i++) {
        pool[i].nodes = 1000 + i;
        pool[i].tbhits = 7;
    }

    // With a draw penalty of 12 and a complexity of -5 the first half of the score is 12 - 5 = 7
    // and the second is 12 alone. The sign follows the side to move: plus for White, minus for
    // Black.
    struct Case {
        const char *fen;
        int contempt;
    } cases[] = {
        {StartFEN, MakeScore(7, 12)},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", -MakeScore(7, 12)},
    };
    for (const Case &c : cases) {
        boardFromFEN(&board, c.fen, 0);
        newSearchThreadPool(pool, &board, &limits, &progress);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(pool[i].limits, &limits);
            EXPECT_EQ(pool[i].progress, &progress);
            EXPECT_EQ(uint64_t(pool[i].nodes), 0u);
            EXPECT_EQ(uint64_t(pool[i].tbhits), 0u);
            EXPECT_EQ(std::memcmp(&pool[i].board, &board, sizeof(Board)), 0);
            EXPECT_EQ(pool[i].evalState.contempt, c.contempt) << c.fen;
        }
    }

    ContemptDrawPenalty = savedDraw;
    ContemptComplexity = savedComplexity;
    deleteThreadPool(pool);
}

TEST(ThreadPool, CountersSumOverThePoolWhileThreadsCount) {
    const int count = 4;
    Thread *pool = createThreadPool(count);
    ASSERT_NE(pool, nullptr);

    // Each thread counts its own nodes while this one reads the sums (a race detector run
    // checks the counters are safe to read this way).
    std::thread workers[count];
    for (int i = 0; i < count; i++)
        workers[i] = std::thread([pool, i] {
            for (int n = 0; n < 100000; n++) {
                pool[i].nodes++;
                if (n % 10 == 0) pool[i].tbhits += 1;
            }
        });
    uint64_t previous = 0;
    for (int k = 0; k < 100; k++) {
        const uint64_t now = nodesSearchedThreadPool(pool);
        // The counters only grow while the workers run, so a later sum may equal an earlier one
        // but not fall below it, even though the records are read at slightly different moments.
        EXPECT_GE(now, previous);
        previous = now;
    }
    for (std::thread &w : workers) w.join();

    // Exact totals hold only after the joins: 4 * 100000 = 400000 nodes, and one tbhits step in
    // every ten gives 4 * 10000 = 40000.
    EXPECT_EQ(nodesSearchedThreadPool(pool), uint64_t(count) * 100000);
    EXPECT_EQ(tbhitsThreadPool(pool), uint64_t(count) * 10000);
    deleteThreadPool(pool);
}

TEST(ThreadPool, HelpersSearchEachTimeTheyAreWokenAndRestInBetween) {
    const int count = 4;
    Thread *pool = createThreadPool(count);
    ASSERT_NE(pool, nullptr);
    Limits limits{};
    limits.infinite = 1; // only ABORT_SIGNAL ends the helpers' searches
    limits.multiPV = 1;
    limits.movesToGo = -1;
    SearchProgress progress{};
    Board board;
    boardFromFEN(&board, StartFEN, 0);
    IS_PONDERING = 0;

    // Three rounds on one pool, since helpers that work once could still fail to wake again after
    // a rest.
    for (int search = 0; search < 3; search++) {
        // The previous round left the signal at 1; it must be down before the helpers start, or
        // they would end their searches straight away.
        ABORT_SIGNAL = 0;
        progress.startMs = getRealTime();
        newSearchThreadPool(pool, &board, &limits, &progress);
        startSearchHelpers(pool);

        // The search stays open until the caller waits for the helpers: each of them joins.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto allCounting = [&] {
            for (int i = 1; i < count; i++)
                if (pool[i].nodes == 0) return false;
            return true;
        };
        while (!allCounting() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(allCounting()) << "search " << search;

        // The order matters: with infinite limits, waiting before the signal is raised would never
        // end.
        ABORT_SIGNAL = 1;
        waitForSearchHelpers(pool);
        // Back in their slots: nothing counts any more, and record 0 was left to the caller.
        const uint64_t after = nodesSearchedThreadPool(pool);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(nodesSearchedThreadPool(pool), after);
        EXPECT_EQ(uint64_t(pool[0].nodes), 0u);
    }
    deleteThreadPool(pool);
    ABORT_SIGNAL = 0;
}

} // namespace
