// The move-ordering memory: killers, counter moves, the quiet and continuation histories, and
// their update after a quiet cut-off.

#include <gtest/gtest.h>

#include "board/board.h"
#include "board/move.h"
#include "search/history.h"
#include "search/thread.h"
#include "support.h"

namespace {

// White to move, the black rook just arrived on a4; the position of the move-picker tests.
constexpr const char *HistoryFen = "4k3/8/2p3p1/3n3p/r3P3/8/8/3QK3 w - - 0 1";
// The lowest height at which both earlier plies, HEIGHT - 1 and HEIGHT - 2, are non-negative
// indexes.
constexpr int HEIGHT = 2;

// Quiet moves of the position.
const uint16_t KingToF2 = mv("e1f2"), QueenToD3 = mv("d1d3"), QueenToG4 = mv("d1g4"), QueenToC2 = mv("d1c2");

// gtest builds a new fixture for each test, so every test gets its own thread and no history
// carries over. The expected values count on entries that start at 0.
class HistoryTest : public ::testing::Test {
protected:
    Thread *thread = nullptr;

    // At HEIGHT, after black's Ra8-a4 (one ply back) and white's Qd2-d1 (two plies back).
    void SetUp() override {
        thread = createThreadPool(1);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // thread.
        ASSERT_NE(thread, nullptr);
        boardFromFEN(&thread->board, HistoryFen, 0);
        thread->moveAtPly[HEIGHT - 1] = mv("a8a4");
        thread->pieceAtPly[HEIGHT - 1] = ROOK;
        thread->moveAtPly[HEIGHT - 2] = mv("d2d1");
        thread->pieceAtPly[HEIGHT - 2] = QUEEN;
    }
    void TearDown() override { deleteThreadPool(thread); }

    // Entry for a move as a reply to the rook's arrival on a4, one ply back. The key holds the
    // moving piece and its destination but not its origin; the reference lets tests preset the
    // value.
    int16_t &cmhistEntry(uint16_t move, int piece) {
        return thread->continuationHistory[0][ROOK][sq("a4")][piece][moveTo(move)];
    }
    // The same for the move two plies back, the queen's arrival on d1, in the table with first
    // index 1.
    int16_t &fmhistEntry(uint16_t move, int piece) {
        return thread->continuationHistory[1][QUEEN][sq("d1")][piece][moveTo(move)];
    }
    int16_t &quiet(uint16_t move) { return thread->quietHistory[WHITE][moveFrom(move)][moveTo(move)]; }
};

// A single quiet at depth 3 leaves the histories at 0. At depth 4 the step is 32 * 4 * 4 = 512,
// added to all three tables.
TEST_F(HistoryTest, LoneQuietCutOffAtLowDepthOnlySetsKillerAndCounter) {
    const uint16_t quiets[] = {KingToF2};
    updateHistoryHeuristics(thread, quiets, 1, HEIGHT, 3);
    EXPECT_EQ(thread->killerMoves[HEIGHT][0], KingToF2);
    EXPECT_EQ(thread->counterMoves[BLACK][ROOK][sq("a4")], KingToF2);
    EXPECT_EQ(quiet(KingToF2), 0);
    EXPECT_EQ(cmhistEntry(KingToF2, KING), 0);

    updateHistoryHeuristics(thread, quiets, 1, HEIGHT, 4);
    EXPECT_EQ(quiet(KingToF2), 512);
    EXPECT_EQ(cmhistEntry(KingToF2, KING), 512);
    EXPECT_EQ(fmhistEntry(KingToF2, KING), 512);

    int hist, cmhist, fmhist;
    getHistory(thread, KingToF2, HEIGHT, &hist, &cmhist, &fmhist);
    EXPECT_EQ(hist, 512);
    EXPECT_EQ(cmhist, 512);
    EXPECT_EQ(fmhist, 512);
}

TEST_F(HistoryTest, CutOffMoveGainsAndEarlierQuietsLose) {
    // The last move in the list is the one that caused the cut-off; those before it were tried
    // without success and are penalised.
    const uint16_t quiets[] = {QueenToG4, QueenToC2, QueenToD3};
    quiet(QueenToG4) = 1000;
    updateHistoryHeuristics(thread, quiets, 3, HEIGHT, 5);
    // e + 32 * delta - e * 25 / 512, truncated toward zero.
    EXPECT_EQ(quiet(QueenToD3), 800);
    EXPECT_EQ(quiet(QueenToC2), -800);
    // The decay term is 1000 * 25 / 512 = 48.8, truncated to 48, which leaves 152. The other
    // entries start at 0 and so have no decay.
    EXPECT_EQ(quiet(QueenToG4), 1000 - 800 - 48);
    EXPECT_EQ(cmhistEntry(QueenToD3, QUEEN), 800);
    EXPECT_EQ(fmhistEntry(QueenToC2, QUEEN), -800);
    EXPECT_EQ(thread->killerMoves[HEIGHT][0], QueenToD3);
}

// Depth 40 squared is 1600, and 32 * 1600 = 51200 would not fit an int16_t, so this depth strains
// the bound. The queen move ends both lists and keeps gaining, while the king move only loses.
TEST_F(HistoryTest, EntriesStayWithinSixteenBits) {
    const uint16_t good[] = {QueenToD3};
    const uint16_t bad[] = {KingToF2, QueenToD3};
    for (int i = 0; i < 500; i++) {
        updateHistoryHeuristics(thread, good, 1, HEIGHT, 40);
        updateHistoryHeuristics(thread, bad, 2, HEIGHT, 1 + i % 30);
    }
    // Gain and decay balance where 32 * delta = e * delta / 512, which is e = 16384 whatever the
    // delta. These repeats bring the entry to exactly that value.
    for (int i = 0; i < 500; i++) updateHistoryHeuristics(thread, good, 1, HEIGHT, 40);
    EXPECT_EQ(quiet(QueenToD3), 16384);
    EXPECT_GE(quiet(KingToF2), -16384);
    EXPECT_LT(quiet(KingToF2), 0);
}

// The score is the sum of the three histories: 10 + 70 + 90 = 170 with both earlier moves present.
// A null or missing move takes its part out, as in 10 + 90 = 100.
TEST_F(HistoryTest, ContinuationEntriesNeedRealEarlierMoves) {
    cmhistEntry(QueenToD3, QUEEN) = 70;
    fmhistEntry(QueenToD3, QUEEN) = 90;
    quiet(QueenToD3) = 10;
    thread->counterMoves[BLACK][ROOK][sq("a4")] = QueenToC2;

    struct Case {
        uint16_t prev1, prev2;
        int cmhist, fmhist, score;
        uint16_t counter;
    };
    const Case cases[] = {{mv("a8a4"), mv("d2d1"), 70, 90, 170, QueenToC2},
                          {MOVE_NULL, mv("d2d1"), 0, 90, 100, MOVE_NONE},
                          {mv("a8a4"), MOVE_NONE, 70, 0, 80, QueenToC2},
                          {MOVE_NONE, MOVE_NONE, 0, 0, 10, MOVE_NONE}};
    for (const Case &c : cases) {
        // The pieces from SetUp and the preset table entries stay in place, so the zeros and the
        // missing counter move must follow from the move value alone.
        thread->moveAtPly[HEIGHT - 1] = c.prev1;
        thread->moveAtPly[HEIGHT - 2] = c.prev2;
        int hist, cmhist, fmhist, score;
        getHistory(thread, QueenToD3, HEIGHT, &hist, &cmhist, &fmhist);
        getHistoryScores(thread, &QueenToD3, &score, 1, HEIGHT);
        EXPECT_EQ(hist, 10);
        EXPECT_EQ(cmhist, c.cmhist);
        EXPECT_EQ(fmhist, c.fmhist);
        EXPECT_EQ(score, c.score);
        uint16_t k1, k2, counter;
        getRefutationMoves(thread, HEIGHT, &k1, &k2, &counter);
        EXPECT_EQ(counter, c.counter);
    }
}

// Storing the move already in slot 0 must change nothing; shifting anyway would fill both slots
// with one move and lose the other killer.
TEST_F(HistoryTest, KillerSlotsShiftOnlyForANewMove) {
    updateKillerMoves(thread, 5, KingToF2);
    updateKillerMoves(thread, 5, QueenToG4);
    EXPECT_EQ(thread->killerMoves[5][0], QueenToG4);
    EXPECT_EQ(thread->killerMoves[5][1], KingToF2);
    updateKillerMoves(thread, 5, QueenToG4);
    EXPECT_EQ(thread->killerMoves[5][1], KingToF2);
    // The king move sits in slot 1 here, so storing it again swaps the two slots.
    updateKillerMoves(thread, 5, KingToF2);
    EXPECT_EQ(thread->killerMoves[5][0], KingToF2);
    EXPECT_EQ(thread->killerMoves[5][1], QueenToG4);
}

} // namespace
