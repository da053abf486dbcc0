// The staged move picker: order, skipping quiet moves, the noisy-only and singular pickers,
// every move exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "movegen/movegen.h"
#include "search/movepicker.h"
#include "search/thread.h"
#include "support.h"

namespace {

// White to move. Good captures: Qxa4 (rook), exd5 (knight, defended by a pawn). Bad captures:
// Qxd5 and Qxh5 (both lose the queen to a pawn).
constexpr const char *PickerFen = "4k3/8/2p3p1/3n3p/r3P3/8/8/3QK3 w - - 0 1";
constexpr int HEIGHT = 2;

const uint16_t QxA4 = mv("d1a4"), EXD5 = mv("e4d5"), QxD5 = mv("d1d5"), QxH5 = mv("d1h5");
const uint16_t TT = mv("d1d3"), KILLER1 = mv("e1f2"), KILLER2 = mv("d1g4"), COUNTER = mv("d1c2");
const uint16_t FAVOURITE = mv("e1e2"); // highest quiet history

class MovePickerTest : public ::testing::Test {
protected:
    Thread *thread = nullptr;

    void SetUp() override {
        thread = createThreadPool(1);
        ASSERT_NE(thread, nullptr);
        boardFromFEN(&thread->board, PickerFen, 0);
    }
    void TearDown() override { deleteThreadPool(thread); }

    // The previous move was the black rook arriving on a4; killers, counter and one history entry.
    void setOrderingMemory(uint16_t killer1, uint16_t killer2, uint16_t counter) {
        thread->moveAtPly[HEIGHT - 1] = mv("a8a4");
        thread->pieceAtPly[HEIGHT - 1] = ROOK;
        thread->killerMoves[HEIGHT][0] = killer1;
        thread->killerMoves[HEIGHT][1] = killer2;
        thread->counterMoves[BLACK][ROOK][sq("a4")] = counter;
        thread->quietHistory[WHITE][sq("e1")][sq("e2")] = 3000;
    }

    std::vector<uint16_t> allMoves() {
        uint16_t moves[MAX_MOVES];
        int count = genAllNoisyMoves(&thread->board, moves);
        count += genAllQuietMoves(&thread->board, moves + count);
        return std::vector<uint16_t>(moves, moves + count);
    }

    // The same moves, each as often, in any order.
    static void expectSameMoves(std::vector<uint16_t> got, std::vector<uint16_t> expected,
                                const char *name = "") {
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << name;
    }

    static bool isNoisy(uint16_t move) {
        return move == QxA4 || move == EXD5 || move == QxD5 || move == QxH5;
    }

    // Drains the picker, recording each move and the stage it leaves behind.
    std::vector<uint16_t> drain(MovePicker *picker, std::vector<int> *stages = nullptr,
                                int skipFrom = 1 << 30) {
        std::vector<uint16_t> out;
        for (int i = 0; i < 2 * MAX_MOVES; i++) {
            const uint16_t move = selectNextMove(picker, &thread->board, i >= skipFrom);
            if (move == MOVE_NONE) break;
            out.push_back(move);
            if (stages) stages->push_back(picker->stage);
        }
        EXPECT_EQ(picker->stage, PICK_DONE);
        EXPECT_EQ(selectNextMove(picker, &thread->board, 0), MOVE_NONE);
        return out;
    }
};

TEST_F(MovePickerTest, StagesComeInOrderAndEveryMoveExactlyOnce) {
    setOrderingMemory(KILLER1, KILLER2, COUNTER);
    MovePicker picker;
    initMovePicker(&picker, thread, TT, HEIGHT);
    std::vector<int> stages;
    const std::vector<uint16_t> out = drain(&picker, &stages);

    const std::vector<uint16_t> head = {TT, QxA4, EXD5, KILLER1, KILLER2, COUNTER, FAVOURITE};
    const std::vector<int> headStages = {PICK_GENERATE_NOISY, PICK_GOOD_NOISY, PICK_GOOD_NOISY,
                                         PICK_KILLER_2,       PICK_COUNTER,    PICK_GENERATE_QUIET,
                                         PICK_QUIET};
    ASSERT_GE(out.size(), head.size() + 2);
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + 7), head);
    EXPECT_EQ(std::vector<int>(stages.begin(), stages.begin() + 7), headStages);

    // The losing captures come last, after every quiet move.
    const std::vector<uint16_t> tail(out.end() - 2, out.end());
    EXPECT_TRUE(std::is_permutation(tail.begin(), tail.end(), std::vector<uint16_t>{QxD5, QxH5}.begin()));
    EXPECT_EQ(stages.back(), PICK_BAD_NOISY);
    for (size_t i = 7; i + 2 < out.size(); i++) {
        EXPECT_FALSE(isNoisy(out[i]));
        EXPECT_EQ(stages[i], PICK_QUIET);
    }

    expectSameMoves(out, allMoves());
}

// The special moves in odd roles: equal to each other, to a generated capture, or impossible
// here. Whatever they are, every move comes out exactly once and the impossible ones never.
struct SpecialCase {
    const char *name;
    uint16_t tt, killer1, killer2, counter;
    uint16_t first; // the first move returned
};

void PrintTo(const SpecialCase &c, std::ostream *os) { *os << c.name; }

class MovePickerSpecialTest : public MovePickerTest, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(MovePickerSpecialTest, EveryMoveOnceAndNothingImpossible) {
    const SpecialCase &c = GetParam();
    setOrderingMemory(c.killer1, c.killer2, c.counter);
    MovePicker picker;
    initMovePicker(&picker, thread, c.tt, HEIGHT);
    const std::vector<uint16_t> out = drain(&picker);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), c.first) << c.name;
    expectSameMoves(out, allMoves(), c.name);
}

const uint16_t BLOCKED = mv("d1d6");  // through the knight on d5
const uint16_t NO_PIECE = mv("b1c3"); // no piece on b1
const uint16_t BLACKS = mv("e8d8");   // the other side's move

INSTANTIATE_TEST_SUITE_P(
    Cases, MovePickerSpecialTest,
    ::testing::Values(SpecialCase{"plain", TT, KILLER1, KILLER2, COUNTER, TT},
                      SpecialCase{"tt not pseudo-legal", BLOCKED, KILLER1, KILLER2, COUNTER, QxA4},
                      SpecialCase{"no tt move", MOVE_NONE, KILLER1, KILLER2, COUNTER, QxA4},
                      SpecialCase{"tt is a capture", QxH5, KILLER1, KILLER2, COUNTER, QxH5},
                      SpecialCase{"tt is also killer and counter", TT, TT, KILLER2, TT, TT},
                      SpecialCase{"killers are good captures", TT, QxA4, EXD5, QxA4, TT},
                      SpecialCase{"killers are bad captures", TT, QxH5, QxD5, QxH5, TT},
                      SpecialCase{"impossible killers and counter", TT, NO_PIECE, BLACKS, BLOCKED, TT},
                      SpecialCase{"killers equal", TT, KILLER1, KILLER1, KILLER1, TT}));

// Skipping quiet moves, switched on before call skipFrom: the moves before it, then the
// losing captures in any order.
struct SkipCase {
    const char *name;
    uint16_t killer1, killer2, counter;
    int skipFrom;
    std::vector<uint16_t> head, badTail;
};

void PrintTo(const SkipCase &c, std::ostream *os) { *os << c.name; }

class MovePickerSkipTest : public MovePickerTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(MovePickerSkipTest, QuietMovesDroppedLosingCapturesKept) {
    const SkipCase &c = GetParam();
    setOrderingMemory(c.killer1, c.killer2, c.counter);
    MovePicker picker;
    initMovePicker(&picker, thread, TT, HEIGHT);
    const std::vector<uint16_t> out = drain(&picker, nullptr, c.skipFrom);
    ASSERT_EQ(out.size(), c.head.size() + c.badTail.size()) << c.name;
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + c.head.size()), c.head) << c.name;
    EXPECT_TRUE(std::is_permutation(out.begin() + c.head.size(), out.end(), c.badTail.begin())) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovePickerSkipTest,
    ::testing::Values(
        SkipCase{"from the start", KILLER1, KILLER2, COUNTER, 0, {TT, QxA4, EXD5}, {QxD5, QxH5}},
        // A killer that is a losing capture comes at its killer step, not again at the end.
        SkipCase{"bad-capture killer", QxH5, KILLER2, COUNTER, 4, {TT, QxA4, EXD5, QxH5}, {QxD5}},
        // Killer 2 and the counter move were never offered, so as losing captures they still
        // come out with the others.
        SkipCase{"after killer 1", KILLER1, QxH5, QxD5, 4, {TT, QxA4, EXD5, KILLER1}, {QxD5, QxH5}},
        SkipCase{"during the quiet stage",
                 KILLER1,
                 KILLER2,
                 COUNTER,
                 7,
                 {TT, QxA4, EXD5, KILLER1, KILLER2, COUNTER, FAVOURITE},
                 {QxD5, QxH5}}));

struct NoisyCase {
    int threshold;
    std::vector<uint16_t> moves;
};

void PrintTo(const NoisyCase &c, std::ostream *os) { *os << "threshold " << c.threshold; }

class NoisyPickerTest : public MovePickerTest, public ::testing::WithParamInterface<NoisyCase> {};

TEST_P(NoisyPickerTest, OnlyCapturesPassingTheThreshold) {
    // Killers and history set up as for the main search: the noisy picker must ignore them.
    setOrderingMemory(KILLER1, KILLER2, COUNTER);
    MovePicker picker;
    initNoisyMovePicker(&picker, thread, GetParam().threshold);
    EXPECT_EQ(drain(&picker), GetParam().moves);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, NoisyPickerTest,
                         ::testing::Values(NoisyCase{-2000, {QxA4, EXD5, QxD5, QxH5}},
                                           NoisyCase{0, {QxA4, EXD5}}, NoisyCase{450, {QxA4, EXD5}},
                                           NoisyCase{451, {QxA4}}, NoisyCase{676, {}}));

TEST_F(MovePickerTest, SingularPickerNeverReturnsTheTableMove) {
    for (uint16_t tt : {TT, QxA4, KILLER1, COUNTER}) {
        setOrderingMemory(KILLER1, KILLER2, COUNTER);
        MovePicker picker;
        initSingularMovePicker(&picker, thread, tt, HEIGHT);
        std::vector<uint16_t> expected = allMoves();
        expected.erase(std::find(expected.begin(), expected.end(), tt));
        expectSameMoves(drain(&picker), expected);
    }
}

TEST_F(MovePickerTest, NoCapturesGoesStraightToTheKillers) {
    boardFromFEN(&thread->board, "4k3/8/8/8/8/8/7P/7K w - - 0 1", 0);
    thread->killerMoves[HEIGHT][0] = mv("h1g1");
    MovePicker picker;
    initMovePicker(&picker, thread, MOVE_NONE, HEIGHT);
    EXPECT_EQ(selectNextMove(&picker, &thread->board, 0), mv("h1g1"));
    EXPECT_EQ(picker.stage, PICK_KILLER_2);

    initMovePicker(&picker, thread, MOVE_NONE, HEIGHT);
    EXPECT_EQ(selectNextMove(&picker, &thread->board, 1), MOVE_NONE);
    EXPECT_EQ(picker.stage, PICK_DONE);
}

TEST_F(MovePickerTest, EqualScoresFavourTheLowestIndexOfTheShrinkingList) {
    // Four quiet moves and no capture; the first generated scores 5, the others 1.
    boardFromFEN(&thread->board, "k7/8/8/8/8/8/7P/7K w - - 0 1", 0);
    uint16_t quiets[MAX_MOVES];
    ASSERT_EQ(genAllQuietMoves(&thread->board, quiets), 4);
    for (int i = 0; i < 4; i++)
        thread->quietHistory[WHITE][moveFrom(quiets[i])][moveTo(quiets[i])] = i == 0 ? 5 : 1;

    MovePicker picker;
    initMovePicker(&picker, thread, MOVE_NONE, HEIGHT);
    EXPECT_EQ(drain(&picker), (std::vector<uint16_t>{quiets[0], quiets[3], quiets[2], quiets[1]}));
}

} // namespace
