// Time management: the budgets of a go command, their stretching between iterations, and the
// parsing of the go line that decides which rules apply.

#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "board/move.h"
#include "go.h"
#include "search/limits.h"
#include "search/timeman.h"

namespace {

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

class BudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetTest, ComputesTheThreeBudgets) {
    const BudgetCase &c = GetParam();
    const int savedOverhead = MoveOverhead;
    MoveOverhead = c.overhead;
    Limits limits = clockLimits(c.clock, c.increment, c.movesToGo);
    SearchProgress progress{};
    initTimeManagment(&progress, &limits);
    MoveOverhead = savedOverhead;

    EXPECT_NEAR(progress.idealMs, c.ideal, 0.01);
    EXPECT_NEAR(progress.iterationCapMs, c.cap, 0.01);
    EXPECT_NEAR(progress.abortMs, c.abort, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, BudgetTest,
    ::testing::Values(
        BudgetCase{"SuddenDeath", 5000, 0, -1, 250, 100, 500, 1000},
        BudgetCase{"SuddenDeathWithIncrement", 10000, 100, -1, 250, 250, 1250, 2500},
        BudgetCase{"MovesToGoZero", 1000, 0, 0, 250, 150, 4000.0 / 7, 750},
        BudgetCase{"MovesToGoForty", 60000, 0, 40, 250, 0.75 * 60000 / 45, 4.0 * 60000 / 47, 10.0 * 60000 / 50},
        BudgetCase{"ClockBelowOverhead", 200, 0, -1, 250, -50, -50, -50},
        BudgetCase{"NoClockAtAll", 0, 0, -1, 250, -250, -250, -250},
        BudgetCase{"NegativeClock", -3000, 0, -1, 250, -3250, -3250, -3250},
        BudgetCase{"ZeroOverhead", 5000, 0, -1, 0, 100, 500, 1000}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST(TimeManagement, FixedMoveTimeSetsEveryBudget) {
    Limits limits;
    std::memset(&limits, 0, sizeof limits);
    limits.fixedMoveTime = 1;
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
    progress.completedDepth = 6;
    progress.depthValue[5] = c.last;
    progress.depthValue[6] = c.now;
    updateTimeManagment(&progress, &limits);
    EXPECT_NEAR(progress.idealMs, 1000 * c.factor, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Scores, StretchTest,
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
    progress.depthValue[3] = -100;
    progress.completedDepth = 3;
    updateTimeManagment(&progress, &limits);
    EXPECT_EQ(progress.idealMs, 1000);

    progress.depthValue[5] = 30;
    progress.depthValue[6] = 5;
    progress.completedDepth = 6;
    updateTimeManagment(&progress, &limits);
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

    progress.completedDepth = 5;
    updateTimeManagment(&progress, &limits);
    EXPECT_EQ(progress.instability, 8);
    progress.completedDepth = 6;
    updateTimeManagment(&progress, &limits);
    EXPECT_EQ(progress.instability, 7);
}

TEST(TimeManagement, TerminationAllowsMoreTimeWhenUnstableButNeverPastTheCap) {
    SearchProgress progress{};
    progress.startMs = getRealTime() - 150; // 150 ms have passed
    progress.idealMs = 100;
    progress.iterationCapMs = 1000;
    progress.instability = 0;
    EXPECT_TRUE(terminateTimeManagment(&progress));
    progress.instability = 8; // 168 ms allowed
    EXPECT_FALSE(terminateTimeManagment(&progress));
    progress.iterationCapMs = 120;
    EXPECT_TRUE(terminateTimeManagment(&progress));
}

// The go line decides which of the rules apply.
struct ParseCase {
    const char *line;
    int selfManaged, fixedDepth, targetDepth, fixedMoveTime, infinite, restrict, multiPV;
    double clock, increment, movesToGo;
};

class GoParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GoParseTest, FillsTheLimits) {
    const ParseCase &c = GetParam();
    Board board;
    boardFromFEN(&board, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0);
    Limits limits;
    std::memset(&limits, 0, sizeof limits);
    parseGoLimits(&limits, c.line, &board, 3);

    EXPECT_EQ(limits.selfManaged, c.selfManaged);
    EXPECT_EQ(limits.fixedDepth, c.fixedDepth);
    EXPECT_EQ(limits.targetDepth, c.targetDepth);
    EXPECT_EQ(limits.fixedMoveTime, c.fixedMoveTime);
    EXPECT_EQ(limits.infinite, c.infinite);
    EXPECT_EQ(limits.restrictRootMoves, c.restrict);
    EXPECT_EQ(limits.multiPV, c.multiPV);
    EXPECT_EQ(limits.clockMs, c.clock);
    EXPECT_EQ(limits.incrementMs, c.increment);
    EXPECT_EQ(limits.movesToGo, c.movesToGo);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GoParseTest,
    ::testing::Values(
        ParseCase{"go", 1, 0, 0, 0, 0, 0, 3, 0, 0, -1},
        ParseCase{"go wtime 60000 btime 50000 winc 100 binc 200 movestogo 20", 1, 0, 0, 0, 0, 0, 3, 60000, 100, 20},
        ParseCase{"go depth 5 wtime 1000", 0, 1, 5, 0, 0, 0, 3, 1000, 0, -1},
        ParseCase{"go depth 0", 1, 0, 0, 0, 0, 0, 3, 0, 0, -1},
        ParseCase{"go movetime 0", 1, 0, 0, 0, 0, 0, 3, 0, 0, -1},
        ParseCase{"go movetime 1000", 0, 0, 0, 1, 0, 0, 3, 0, 0, -1},
        ParseCase{"go infinite", 0, 0, 0, 0, 1, 0, 3, 0, 0, -1},
        ParseCase{"go wtime -500 btime 100", 1, 0, 0, 0, 0, 0, 3, -500, 0, -1},
        // A keyword without its value reads as 0.
        ParseCase{"go wtime", 1, 0, 0, 0, 0, 0, 3, 0, 0, -1},
        ParseCase{"go depth", 1, 0, 0, 0, 0, 0, 3, 0, 0, -1},
        ParseCase{"go movestogo", 1, 0, 0, 0, 0, 0, 3, 0, 0, 0},
        // Search moves: illegal ones ignored, a repeated one counted once, none left means 0 lines.
        ParseCase{"go searchmoves e2e4 d2d4", 1, 0, 0, 0, 0, 1, 2, 0, 0, -1},
        ParseCase{"go searchmoves e2e4 e2e4 e7e5", 1, 0, 0, 0, 0, 1, 1, 0, 0, -1},
        ParseCase{"go searchmoves e2e5 a1a1", 1, 0, 0, 0, 0, 1, 0, 0, 0, -1},
        ParseCase{"go  depth  7", 0, 1, 7, 0, 0, 0, 3, 0, 0, -1}),
    [](const auto &tc) { return "Line" + std::to_string(tc.index); });

// go nodes and go mate: their own limit, a clock only when one is named for the side to move.
TEST(GoParse, NodeAndMateLimits) {
    struct Case {
        const char *line;
        uint64_t nodes;
        int mate, selfManaged;
    };
    const Case cases[] = {
        {"go nodes 200000", 200000, 0, 0},
        {"go mate 3", 0, 3, 0},
        {"go nodes 5000 wtime 1000 btime 1000", 5000, 0, 1},
        {"go nodes 5000 btime 1000", 5000, 0, 0}, // only Black's clock: White to move has none
        {"go depth 30 nodes 100", 100, 0, 0},
        {"go nodes 99999999999999999999999", UINT64_MAX, 0, 0},
        {"go mate 1000000", 0, MAX_DEPTH, 0},
        {"go nodes 0", 0, 0, 1},
        {"go nodes -5 mate", 0, 0, 1},
        {"go nodes 12abc", 0, 0, 1},
    };
    Board board;
    boardFromFEN(&board, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0);
    for (const Case &c : cases) {
        Limits limits;
        std::memset(&limits, 0, sizeof limits);
        parseGoLimits(&limits, c.line, &board, 1);
        EXPECT_EQ(limits.nodeLimit, c.nodes) << c.line;
        EXPECT_EQ(limits.mateLimit, c.mate) << c.line;
        EXPECT_EQ(limits.selfManaged, c.selfManaged) << c.line;
    }
}

TEST(GoParse, CollectsEachNamedMoveOnceInOrder) {
    Board board;
    boardFromFEN(&board, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0);
    Limits limits;
    std::memset(&limits, 0, sizeof limits);
    parseGoLimits(&limits, "go searchmoves g1f3 e2e4 g1f3 e2e4", &board, 1);
    EXPECT_EQ(limits.searchMoves[0], makeMove(6, 21, MOVE_NORMAL));
    EXPECT_EQ(limits.searchMoves[1], makeMove(12, 28, MOVE_NORMAL));
    EXPECT_EQ(limits.searchMoves[2], MOVE_NONE);
}

TEST(GoParse, ClockAndIncrementFollowTheSideToMove) {
    Board board;
    boardFromFEN(&board, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", 0);
    Limits limits;
    std::memset(&limits, 0, sizeof limits);
    parseGoLimits(&limits, "go wtime 1000 btime 2000 winc 10 binc 20", &board, 1);
    EXPECT_EQ(limits.clockMs, 2000);
    EXPECT_EQ(limits.incrementMs, 20);
}

} // namespace
