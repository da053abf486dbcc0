// Time management: the budgets of a go command and their stretching between iterations.

#include <gtest/gtest.h>

#include <cstring>

#include "board/move.h"
#include "search/limits.h"
#include "search/timeman.h"

namespace {

// Limits and a SearchProgress are filled by hand, so no search runs. initTimeManagment turns the
// clock into three budgets and a floor depth, updateTimeManagment adjusts the ideal time and the
// instability from the scores and best moves of the last completed depths, and
// terminateTimeManagment decides whether to stop. The tests take these steps one at a time,
// sharing state through SearchProgress, whose arrays are indexed by depth.
Limits clockLimits(double clock, double increment, double movesToGo) {
    Limits limits;
    std::memset(&limits, 0, sizeof limits);
    limits.selfManaged = 1;
    limits.clockMs = clock;
    limits.incrementMs = increment;
    limits.movesToGo = movesToGo;
    return limits;
}

struct BudgetCase {
    const char *name;
    double clock, increment, movesToGo;
    int overhead;
    double ideal, cap, abort;
};

// One test per table row; the row's name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores.
class BudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetTest, ComputesTheThreeBudgets) {
    const BudgetCase &c = GetParam();
    const int savedOverhead = MoveOverhead;
    // The overhead is a global read during the init call, so it is set just before and restored
    // right after, ahead of the checks.
    MoveOverhead = c.overhead;
    Limits limits = clockLimits(c.clock, c.increment, c.movesToGo);
    SearchProgress progress{};
    initTimeManagment(&progress, &limits);
    MoveOverhead = savedOverhead;

    EXPECT_NEAR(progress.idealMs, c.ideal, 0.01);
    EXPECT_NEAR(progress.iterationCapMs, c.cap, 0.01);
    EXPECT_NEAR(progress.abortMs, c.abort, 0.01);
}

// Without movesToGo (-1) the numbers fit (clock + 25 * increment) divided by 50, 10 and 5: 10000
// with 100 gives 12500, hence 250, 1250 and 2500. With movesToGo the divisors are the moves plus
// 5, 7 and 10. No budget exceeds clock minus overhead: for 1000 ms and 0 moves the abort would be
// 1000 but becomes 750, and a clock of 200 puts all three at -50.
INSTANTIATE_TEST_SUITE_P(
    Clock, BudgetTest,
    ::testing::Values(BudgetCase{"SuddenDeath", 5000, 0, -1, 250, 100, 500, 1000},
                      BudgetCase{"SuddenDeathWithIncrement", 10000, 100, -1, 250, 250, 1250, 2500},
                      BudgetCase{"MovesToGoZero", 1000, 0, 0, 250, 150, 4000.0 / 7, 750},
                      BudgetCase{"MovesToGoForty", 60000, 0, 40, 250, 0.75 * 60000 / 45, 4.0 * 60000 / 47,
                                 10.0 * 60000 / 50},
                      BudgetCase{"ClockBelowOverhead", 200, 0, -1, 250, -50, -50, -50},
                      BudgetCase{"NoClockAtAll", 0, 0, -1, 250, -250, -250, -250},
                      BudgetCase{"NegativeClock", -3000, 0, -1, 250, -3250, -3250, -3250},
                      BudgetCase{"ZeroOverhead", 5000, 0, -1, 0, 100, 500, 1000}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST(TimeManagement, OnlyAClockWithTimeOnItGetsTheFloorDepth) {
    // The clock's rules wait for the floor depth however small the clock; a bare go, a clock
    // already past the flag and a fixed movetime keep the one depth that is never cut short.
    struct Case {
        double clock;
        int fixedMoveTime, floor;
    } cases[] = {{50, 0, CLOCK_FLOOR_DEPTH}, {1, 0, CLOCK_FLOOR_DEPTH}, {0, 0, 1}, {-300, 0, 1}, {0, 1, 1}};
    for (const Case &c : cases) {
        Limits limits = clockLimits(c.clock, 0, -1);
        // The two modes exclude each other here, so the fixed movetime row reaches the init call
        // with self management off.
        limits.selfManaged = !c.fixedMoveTime;
        limits.fixedMoveTime = c.fixedMoveTime;
        SearchProgress progress{};
        initTimeManagment(&progress, &limits);
        EXPECT_EQ(progress.floorDepth, c.floor) << c.clock;
    }
    EXPECT_GE(CLOCK_FLOOR_DEPTH, 2); // a mate in one needs its replies searched, not left to quiescence
}

TEST(TimeManagement, FixedMoveTimeSetsEveryBudget) {
    Limits limits;
    std::memset(&limits, 0, sizeof limits);
    limits.fixedMoveTime = 1;
    // All three budgets must equal this value exactly, with no share taken and no overhead
    // deducted.
    limits.moveTimeMs = 500;
    SearchProgress progress{};
    initTimeManagment(&progress, &limits);
    EXPECT_EQ(progress.idealMs, 500);
    EXPECT_EQ(progress.iterationCapMs, 500);
    EXPECT_EQ(progress.abortMs, 500);
}

struct StretchCase {
    const char *name;
    int last, now;
    double factor;
};

class StretchTest : public ::testing::TestWithParam<StretchCase> {};

TEST_P(StretchTest, ScoreChangeStretchesTheIdealTime) {
    const StretchCase &c = GetParam();
    Limits limits = clockLimits(60000, 0, -1);
    SearchProgress progress{};
    progress.idealMs = 1000;
    // The update compares the score of the completed depth with the one before it, so depths 5 and
    // 6 hold the pair. Both best moves stay zero and therefore equal.
    progress.completedDepth = 6;
    progress.depthValue[5] = c.last;
    progress.depthValue[6] = c.now;
    updateTimeManagment(&progress, &limits);
    EXPECT_NEAR(progress.idealMs, 1000 * c.factor, 1e-6);
}

// The steps multiply. A drop of 10 changes nothing, 11 gives 1.05, 25 gives 1.05 twice (1.1025)
// and 50 three times. A rise stretches less: 16 gives 1.025, and 35 gives 1.025 * 1.05 = 1.07625.
INSTANTIATE_TEST_SUITE_P(Scores, StretchTest,
                         ::testing::Values(StretchCase{"Stable", 30, 30, 1.0},
                                           StretchCase{"DropOfTen", 30, 20, 1.0},
                                           StretchCase{"DropOfEleven", 30, 19, 1.05},
                                           StretchCase{"DropOfTwentyFive", 30, 5, 1.05 * 1.05},
                                           StretchCase{"DropOfFifty", 30, -20, 1.05 * 1.05 * 1.05},
                                           StretchCase{"RiseOfSixteen", 0, 16, 1.025},
                                           StretchCase{"RiseOfThirtyFive", 0, 35, 1.025 * 1.05}),
                         [](const auto &tc) { return std::string(tc.param.name); });

TEST(TimeManagement, StretchesAccumulateAndShallowDepthsChangeNothing) {
    Limits limits = clockLimits(60000, 0, -1);
    SearchProgress progress{};
    progress.idealMs = 1000;

    // Depths 1 to 3 never touch the budget, whatever the scores do.
    progress.depthValue[2] = 100;
    // A fall of 200 points, far beyond the largest drop in the table above, to show that the depth
    // alone blocks the stretch.
    progress.depthValue[3] = -100;
    progress.completedDepth = 3;
    updateTimeManagment(&progress, &limits);
    EXPECT_EQ(progress.idealMs, 1000);

    progress.depthValue[5] = 30;
    progress.depthValue[6] = 5;
    progress.completedDepth = 6;
    updateTimeManagment(&progress, &limits);
    // Depth 7 repeats the score of depth 6, so the second update must neither stretch again nor
    // undo the first: the 1102.5 ms stay.
    progress.depthValue[7] = 5;
    progress.completedDepth = 7;
    updateTimeManagment(&progress, &limits);
    EXPECT_NEAR(progress.idealMs, 1000 * 1.05 * 1.05, 1e-6);
}

TEST(TimeManagement, BestMoveChangeRaisesInstabilityWhichDecays) {
    Limits limits = clockLimits(60000, 0, -1);
    SearchProgress progress{};
    progress.idealMs = 1000;
    progress.depthBestMove[4] = makeMove(12, 28, MOVE_NORMAL);
    progress.depthBestMove[5] = makeMove(11, 27, MOVE_NORMAL);
    progress.depthBestMove[6] = makeMove(11, 27, MOVE_NORMAL);

    // The best move differs between depths 4 and 5, which lifts the instability from 0 to 8. Depth
    // 6 keeps the move of depth 5, so the next update lowers it by one.
    progress.completedDepth = 5;
    updateTimeManagment(&progress, &limits);
    EXPECT_EQ(progress.instability, 8);
    progress.completedDepth = 6;
    updateTimeManagment(&progress, &limits);
    EXPECT_EQ(progress.instability, 7);
}

TEST(TimeManagement, TerminationAllowsMoreTimeWhenUnstableButNeverPastTheCap) {
    SearchProgress progress{};
    // Moving the start into the past simulates elapsed time without sleeping. The real clock keeps
    // running, so the limits under test stay some milliseconds away from 150.
    progress.startMs = getRealTime() - 150; // 150 ms have passed
    progress.idealMs = 100;
    progress.iterationCapMs = 1000;
    progress.instability = 0;
    EXPECT_TRUE(terminateTimeManagment(&progress, DesignParams));
    progress.instability = 8; // 168 ms allowed
    EXPECT_FALSE(terminateTimeManagment(&progress, DesignParams));
    // The instability would still allow 168 ms, but the cap of 120 is already passed, so the
    // search must stop.
    progress.iterationCapMs = 120;
    EXPECT_TRUE(terminateTimeManagment(&progress, DesignParams));
}

TEST(TimeManagement, TheBestMovesShareOfTheRootsNodesScalesTheSoftLimitOnlyWhereTheSetAsks) {
    SearchParams params = DesignParams;
    // In hundredths: 150 and 100 make the factor 1.5 - share. The set is a copy, so DesignParams
    // stays as it is for the comparison below, where the same progress must not stop even at a
    // share of 0.9.
    params.NodeTimeBase = 150;
    params.NodeTimeScale = 100;
    SearchProgress progress{};
    progress.startMs = getRealTime() - 150; // 150 ms have passed
    progress.idealMs = 200;
    progress.iterationCapMs = 1000;
    // Selects the entry of depthBestMove whose node count is taken as the best move's share.
    progress.completedDepth = 7;
    const uint16_t best = makeMove(12, 28, MOVE_NORMAL), other = makeMove(6, 21, MOVE_NORMAL);
    progress.depthBestMove[7] = best;

    struct Case {
        uint64_t bestNodes, otherNodes;
        bool stops; // with the node share: 200 ms times (1.5 - share)
    } cases[] = {
        {900, 100, true},  // 0.9: 120 ms allowed
        {500, 500, false}, // 0.5: 200 ms
        {200, 800, false}, // 0.2: 260 ms
        {0, 0, false},     // no root nodes counted yet: the limit stays 200 ms
    };
    for (const Case &c : cases) {
        progress.rootMoveNodes[rootMoveSlot(best)] = c.bestNodes;
        progress.rootMoveNodes[rootMoveSlot(other)] = c.otherNodes;
        // The total is kept by hand in step with the two slots, since the share is the best move's
        // nodes over this number. It is 0 in the last row, where no share can be formed.
        progress.rootNodes = c.bestNodes + c.otherNodes;
        EXPECT_EQ(terminateTimeManagment(&progress, params), c.stops) << c.bestNodes;
        EXPECT_FALSE(terminateTimeManagment(&progress, DesignParams)) << c.bestNodes;
    }

    // The cap still holds however small the share.
    progress.rootMoveNodes[rootMoveSlot(best)] = 0;
    progress.rootNodes = 1000;
    // A share of 0 would allow 200 * 1.5 = 300 ms, so only the cap of 140 can end the search after
    // 150.
    progress.iterationCapMs = 140;
    EXPECT_TRUE(terminateTimeManagment(&progress, params));
}

} // namespace
