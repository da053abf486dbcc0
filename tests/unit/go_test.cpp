// The go line: the limits it fills, which decide the time rules that apply, and its move list.

#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "board/move.h"
#include "go.h"
#include "search/limits.h"
#include "support.h"

namespace {

// Feeds UCI go lines to parseGoLimits and compares the resulting Limits with expected values. Each
// check parses one line into a zeroed Limits against a board built from a FEN, because the side to
// move picks the clock and the position decides which search moves are legal. A table of lines
// covers the general fields, and separate tests cover node and mate limits, the stored move list
// and Black's clock.
struct ParseCase {
    const char *line;
    // The initialisers in the table are positional, so a field added or moved here shifts the
    // meaning of every row below.
    int selfManaged, fixedDepth, targetDepth, fixedMoveTime, infinite, restrict, multiPV;
    double clock, increment, movesToGo;
};

class GoParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GoParseTest, FillsTheLimits) {
    const ParseCase &c = GetParam();
    Board board = fromFEN(StartFEN);
    Limits limits;
    // Zeroing first makes a field the parser leaves untouched compare as 0 instead of an
    // indeterminate value.
    std::memset(&limits, 0, sizeof limits);
    // The 3 is the requested number of lines. It comes back unchanged in multiPV unless
    // searchmoves leaves fewer moves: two legal moves give 2.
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

// Depth, movetime and infinite switch selfManaged off, even beside a clock as in "go depth 5 wtime
// 1000", while a zero depth or movetime counts as not given. An absent movestogo is -1, which
// keeps it apart from a value of 0. Test names come from the index because gtest accepts no spaces
// in them.
INSTANTIATE_TEST_SUITE_P(
    Lines, GoParseTest,
    ::testing::Values(
        ParseCase{"go", 1, 0, 0, 0, 0, 0, 3, 0, 0, -1},
        ParseCase{"go wtime 60000 btime 50000 winc 100 binc 200 movestogo 20", 1, 0, 0, 0, 0, 0, 3, 60000,
                  100, 20},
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
    // Values too large are clamped, nodes to UINT64_MAX and mate to MAX_DEPTH. Zero, negative or
    // partly numeric values such as "12abc" set no limit, so selfManaged stays 1 as for a bare go.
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
    Board board = fromFEN(StartFEN);
    for (const Case &c : cases) {
        Limits limits;
        std::memset(&limits, 0, sizeof limits);
        parseGoLimits(&limits, c.line, &board, 1);
        EXPECT_EQ(limits.nodeLimit, c.nodes) << c.line;
        EXPECT_EQ(limits.mateLimit, c.mate) << c.line;
        EXPECT_EQ(limits.selfManaged, c.selfManaged) << c.line;
    }
}

// Squares count from a1 = 0 along the ranks, so g1f3 is 6 to 21 and e2e4 is 12 to 28. The two
// repeats take no slot, and MOVE_NONE follows the last move.
TEST(GoParse, CollectsEachNamedMoveOnceInOrder) {
    Board board = fromFEN(StartFEN);
    Limits limits;
    std::memset(&limits, 0, sizeof limits);
    parseGoLimits(&limits, "go searchmoves g1f3 e2e4 g1f3 e2e4", &board, 1);
    EXPECT_EQ(limits.searchMoves[0], makeMove(6, 21, MOVE_NORMAL));
    EXPECT_EQ(limits.searchMoves[1], makeMove(12, 28, MOVE_NORMAL));
    EXPECT_EQ(limits.searchMoves[2], MOVE_NONE);
}

// Black is to move in this FEN, so btime and binc must be picked although the White values come
// first in the line.
TEST(GoParse, ClockAndIncrementFollowTheSideToMove) {
    Board board = fromFEN("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    Limits limits;
    std::memset(&limits, 0, sizeof limits);
    parseGoLimits(&limits, "go wtime 1000 btime 2000 winc 10 binc 20", &board, 1);
    EXPECT_EQ(limits.clockMs, 2000);
    EXPECT_EQ(limits.incrementMs, 20);
}

} // namespace
