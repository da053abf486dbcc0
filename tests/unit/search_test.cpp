// The searches, iterative deepening and the search launch: scores of terminal nodes, the
// aspiration-window sequence, the reported score, root filters and the move a search answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/move.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "movegen/movegen.h"
#include "search/iterate.h"
#include "search/launch.h"
#include "search/limits.h"
#include "search/movepicker.h"
#include "search/params.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "support.h"

namespace {

std::string textOf(uint16_t move) {
    char buffer[8];
    moveToString(move, buffer, 0);
    return move == MOVE_NONE ? "none" : buffer;
}

TEST(LMRTable, FollowsTheLogarithmicFormula) {
    EXPECT_EQ(DesignReductions[0][0], 0);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(DesignReductions[1][i], 0) << i;
        EXPECT_EQ(DesignReductions[i][1], 0) << i;
        EXPECT_EQ(DesignReductions[0][i], 0) << i;
        EXPECT_EQ(DesignReductions[i][0], 0) << i;
    }
    EXPECT_EQ(DesignReductions[63][63], 8);
    EXPECT_EQ(DesignReductions[8][8], 2);  // 0.75 + ln(8) * ln(8) / 2.25 = 2.67
    EXPECT_EQ(DesignReductions[3][20], 2); // 0.75 + ln(3) * ln(20) / 2.25 = 2.21
}

TEST(LMRTable, NeverShrinksWithDepthOrMoveCount) {
    for (int d = 1; d < 64; d++)
        for (int m = 1; m < 64; m++) {
            EXPECT_GE(DesignReductions[d][m], DesignReductions[d - 1][m]) << d << " " << m;
            EXPECT_GE(DesignReductions[d][m], DesignReductions[d][m - 1]) << d << " " << m;
        }
}

TEST(LMRTable, FollowsTheSetsBaseAndDivisor) {
    SearchParams params = DesignParams;
    params.LMRBase = 175;    // 1.75
    params.LMRDivisor = 450; // 4.5
    static ReductionTable table;
    fillReductionTable(table, params);
    EXPECT_EQ(table[0][5], 0);
    EXPECT_EQ(table[1][5], 1);
    EXPECT_EQ(table[63][63], 5); // 1.75 + ln(63) * ln(63) / 4.5 = 5.56
    EXPECT_EQ(table[8][8], 2);   // 1.75 + 0.96
}

struct ScoreCase {
    int alpha, beta, value;
    const char *kind;
    int number;
    const char *bound;
};

class ReportedScoreTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ReportedScoreTest, ShowsKindNumberAndBound) {
    const ScoreCase &c = GetParam();
    const char *kind, *bound;
    int number;
    reportedScore(c.alpha, c.beta, c.value, &kind, &number, &bound);
    EXPECT_STREQ(kind, c.kind);
    EXPECT_EQ(number, c.number);
    EXPECT_STREQ(bound, c.bound);
}

INSTANTIATE_TEST_SUITE_P(
    Scores, ReportedScoreTest,
    ::testing::Values(ScoreCase{-32128, 32128, 32127, "mate", 1, " "}, // we mate in one
                      ScoreCase{-32128, 32128, 32125, "mate", 2, " "},
                      ScoreCase{-32128, 32128, -32126, "mate", -1, " "}, // we are mated in one
                      ScoreCase{-32128, 32128, -32124, "mate", -2, " "},
                      ScoreCase{-32128, 32128, 31999, "cp", 31999, " "}, // tablebase wins are cp
                      ScoreCase{-32128, 32128, 35, "cp", 35, " "},
                      ScoreCase{-20, 40, 50, "cp", 40, " lowerbound "}, // clamped into the window
                      ScoreCase{-20, 40, -100, "cp", -20, " upperbound "},
                      ScoreCase{31990, 32128, 32127, "mate", 1, " "}));

TEST(AspirationWindow, WidensWithTheGrowingDelta) {
    // Depth 7, previous score 100: the first window is 100 +- 14.
    int alpha = 86, beta = 114, delta = 14, searchDepth = 7;

    widenAspirationWindow(80, &alpha, &beta, &delta, &searchDepth, 7); // fail low
    EXPECT_EQ(alpha, 72);
    EXPECT_EQ(beta, 100);
    EXPECT_EQ(delta, 21);
    EXPECT_EQ(searchDepth, 7);

    widenAspirationWindow(60, &alpha, &beta, &delta, &searchDepth, 7); // fail low again
    EXPECT_EQ(alpha, 51);
    EXPECT_EQ(beta, 86);
    EXPECT_EQ(delta, 31);

    widenAspirationWindow(90, &alpha, &beta, &delta, &searchDepth, 7); // fail high: one ply less
    EXPECT_EQ(alpha, 51);
    EXPECT_EQ(beta, 117);
    EXPECT_EQ(delta, 46);
    EXPECT_EQ(searchDepth, 6);

    widenAspirationWindow(200, &alpha, &beta, &delta, &searchDepth, 7); // reductions accumulate
    EXPECT_EQ(beta, 163);
    EXPECT_EQ(delta, 69);
    EXPECT_EQ(searchDepth, 5);

    widenAspirationWindow(20, &alpha, &beta, &delta, &searchDepth, 7); // a fail low restores it
    EXPECT_EQ(alpha, -18);
    EXPECT_EQ(beta, 107);
    EXPECT_EQ(searchDepth, 7);
}

TEST(AspirationWindow, MateScoresKeepTheDepthAndTheWindowStaysInRange) {
    int alpha = 32000, beta = 32100, delta = 69, searchDepth = 9;
    widenAspirationWindow(32127, &alpha, &beta, &delta, &searchDepth, 9);
    EXPECT_EQ(beta, 32128);
    EXPECT_EQ(searchDepth, 9);

    alpha = -32100, beta = -32000;
    widenAspirationWindow(-32127, &alpha, &beta, &delta, &searchDepth, 9);
    EXPECT_EQ(alpha, -32128);
}

// A thread pool of one, prepared for a direct call of the search functions.
class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool = createThreadPool(1);
        ASSERT_NE(pool, nullptr);
        clearTT();
        std::memset(&limits, 0, sizeof limits);
        limits.fixedDepth = 1;
        limits.targetDepth = 1;
        limits.multiPV = 1;
        limits.movesToGo = -1;
        limits.startMs = getRealTime();
        std::memset(&progress, 0, sizeof progress);
        progress.startMs = limits.startMs;
        ABORT_SIGNAL = 0;
        IS_PONDERING = 0;
    }
    void TearDown() override {
        deleteThreadPool(pool);
        ABORT_SIGNAL = 0;
    }

    Thread *prepare(const char *fen) {
        boardFromFEN(&board, fen, 0);
        newSearchThreadPool(pool, &board, &limits, &progress);
        pool->depth = 1;
        return pool;
    }

    // A complete search as the go command runs it, to the given depth.
    uint16_t bestMoveAtDepth(const char *fen, int depth, uint16_t *ponder = nullptr) {
        boardFromFEN(&board, fen, 0);
        limits.targetDepth = depth;
        limits.startMs = getRealTime();
        ABORT_SIGNAL = 0; // whoever starts a search clears it; the last search left it set
        uint16_t best, reply;
        getBestMove(pool, &board, &limits, &best, &reply);
        if (ponder) *ponder = reply;
        return best;
    }

    Thread *pool = nullptr;
    Board board;
    Limits limits;
    SearchProgress progress;
};

TEST_F(SearchTest, MatedAndStalematedNodesScoreByHeight) {
    PrincipalVariation pv;
    Thread *thread = prepare("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1"); // black is mated
    EXPECT_EQ(search(thread, &pv, -MATE_SCORE, MATE_SCORE, 1, 3), 3 - MATE_SCORE);
    EXPECT_EQ(pv.length, 0);

    thread = prepare("7k/8/6QK/8/8/8/8/8 b - - 0 1"); // black is stalemated
    EXPECT_EQ(search(thread, &pv, -MATE_SCORE, MATE_SCORE, 1, 3), 0);
}

TEST_F(SearchTest, RepetitionInsideTheSearchScoresPlusOrMinusOne) {
    Thread *thread = prepare(StartFEN);
    Board *b = &thread->board;
    Undo undo[4];
    const char *shuffle[4] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    for (int i = 0; i < 4; i++) applyMove(b, findMove(b, shuffle[i]), &undo[i]);

    // The start position recurs four plies later; seen from height 5 that lies inside the line.
    for (uint64_t nodes : {0, 1, 2, 5}) {
        thread->nodes = nodes;
        PrincipalVariation pv;
        const int value = search(thread, &pv, -MATE_SCORE, MATE_SCORE, 3, 5);
        EXPECT_EQ(value, ((nodes + 1) & 2) ? -1 : 1) << nodes;
    }
}

TEST_F(SearchTest, HeightLimitReturnsTheStaticEvaluation) {
    Thread *thread = prepare("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    PrincipalVariation pv;
    const int value = search(thread, &pv, -MATE_SCORE, MATE_SCORE, 5, PLY_LIMIT);
    EXPECT_EQ(value, evaluateBoard(&thread->evalState, &thread->board));
    EXPECT_EQ(thread->nodes, 1u);
}

TEST_F(SearchTest, QuiescenceStandsPatWithoutSearchingAMove) {
    // Static evaluation above beta.
    Thread *thread = prepare("4k3/8/8/8/8/8/8/QQQQK3 w - - 0 1");
    PrincipalVariation pv;
    const int eval = evaluateBoard(&thread->evalState, &thread->board);
    EXPECT_EQ(qsearch(thread, &pv, -MATE_SCORE, -1000, 1), eval);
    EXPECT_EQ(thread->nodes, 1u);

    // The only capture is an even trade (pawn takes a pawn that a pawn defends): not searched.
    thread = prepare("4k3/8/2p5/3p4/4P3/8/8/4K3 w - - 0 1");
    thread->nodes = 0;
    EXPECT_EQ(qsearch(thread, &pv, -MATE_SCORE, MATE_SCORE, 1),
              evaluateBoard(&thread->evalState, &thread->board));
    EXPECT_EQ(thread->nodes, 1u);
    EXPECT_EQ(pv.length, 0);
}

TEST_F(SearchTest, QuiescenceWinsHangingMaterial) {
    Thread *thread = prepare("4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1");
    PrincipalVariation pv;
    const int eval = evaluateBoard(&thread->evalState, &thread->board);
    const int value = qsearch(thread, &pv, -MATE_SCORE, MATE_SCORE, 1);
    EXPECT_GT(value, eval + 500);
    ASSERT_GE(pv.length, 1);
    EXPECT_EQ(textOf(pv.line[0]), "e4d5");
}

TEST_F(SearchTest, QuiescenceGivesUpWhenNotEvenTheBestCaptureReachesAlpha) {
    // White can win the queen (exd5); the best enemy piece is worth 1300.
    const char *fen = "4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1";
    Thread *thread = prepare(fen);
    PrincipalVariation pv;
    const int eval = evaluateBoard(&thread->evalState, &thread->board);

    thread->nodes = 0;
    EXPECT_EQ(qsearch(thread, &pv, eval + 1301, eval + 1400, 1), eval);
    EXPECT_EQ(thread->nodes, 1u);

    // One point less and the capture (exchange 1200 against threshold 1190) is searched.
    thread->nodes = 0;
    qsearch(thread, &pv, eval + 1300, eval + 1400, 1);
    EXPECT_GT(thread->nodes, 1u);
}

struct TableCutCase {
    const char *name;
    int inCheck;     // use the position in check (else the quiet one)
    int storedDepth; // exact result of 777 stored with this depth
    int depth;       // depth of the search call
    int pvNode;
    int cuts;
};

class TableCutTest : public SearchTest, public ::testing::WithParamInterface<TableCutCase> {};

TEST_P(TableCutTest, ExactEntryEndsTheNodeOnlyWhenDeepEnoughAndOutsidePVNodes) {
    const TableCutCase &c = GetParam();
    // Both positions keep castling rights, so no tablebase loaded by another test answers.
    Thread *thread = prepare(c.inCheck ? "4k3/8/8/8/1b6/8/8/4K2R w K - 0 1"
                                       : "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    thread->depth = 4;
    const int height = 2;
    storeTTEntry(thread->board.zobristKey, MOVE_NONE, valueToTT(777, height), NO_SCORE, c.storedDepth,
                 BOUND_EXACT);
    PrincipalVariation pv;
    thread->nodes = 0;
    const int value = c.pvNode ? search(thread, &pv, -1000, 1000, c.depth, height)
                               : search(thread, &pv, 776, 777, c.depth, height);
    if (c.cuts) {
        EXPECT_EQ(value, 777);
        EXPECT_EQ(thread->nodes, 1u);
    } else
        EXPECT_GT(thread->nodes, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableCutTest,
                         ::testing::Values(TableCutCase{"NullWindowSameDepth", 0, 3, 3, 0, 1},
                                           TableCutCase{"NullWindowShallower", 0, 2, 3, 0, 0},
                                           TableCutCase{"PVNodeSameDepth", 0, 3, 3, 1, 0},
                                           TableCutCase{"PVNodeInCheckAtTheHorizon", 1, 0, 0, 1, 1},
                                           TableCutCase{"PVNodeInCheckBelowTheHorizon", 1, 0, -2, 1, 1},
                                           TableCutCase{"PVNodeInCheckAtDepthOne", 1, 5, 1, 1, 0}),
                         [](const ::testing::TestParamInfo<TableCutCase> &param) {
                             return std::string(param.param.name);
                         });

TEST_F(SearchTest, NullMoveCutOffReturnsBetaAndIsNotTriedTwoPliesAfterAnother) {
    // Three queens up: the null move fails high at once. Depth 10 is beyond reverse futility.
    const char *fen = "4k3/8/8/8/8/8/8/QQQ1K3 w - - 0 1";
    Thread *thread = prepare(fen);
    thread->depth = 10;
    PrincipalVariation pv;
    EXPECT_EQ(search(thread, &pv, 99, 100, 10, 2), 100);

    // With a null move two plies back the node searches its moves and fails high by more.
    prepare(fen);
    clearTT();
    thread->depth = 10;
    thread->moveAtPly[0] = MOVE_NULL;
    const int value = search(thread, &pv, 99, 100, 10, 2);
    thread->moveAtPly[0] = MOVE_NONE;
    EXPECT_GT(value, 100);
}

TEST_F(SearchTest, LaterMultiPVLinesStoreNothingForTheRoot) {
    for (int line : {1, 0}) {
        clearTT();
        Thread *thread = prepare(StartFEN);
        thread->lineIndex = line;
        thread->lineBestMoves[0] = findMove(&thread->board, "e2e4");
        PrincipalVariation pv;
        search(thread, &pv, -MATE_SCORE, MATE_SCORE, 3, 0);
        thread->lineIndex = 0;

        const bool hit = getTTEntry(thread->board.zobristKey, 0).bound != BOUND_NONE;
        EXPECT_EQ(hit, line == 0) << line;
        if (line == 1) {
            EXPECT_NE(textOf(pv.line[0]), "e2e4");
        }
    }
}

// The table move made at HEIGHT, as the main search calls the singular test.
class SingularTest : public SearchTest {
protected:
    static constexpr int HEIGHT = 2;

    void makeTableMove(Thread *thread, const char *text) {
        ttMove = findMove(&thread->board, text);
        ASSERT_NE(ttMove, MOVE_NONE);
        thread->depth = 8;
        initMovePicker(&picker, thread, ttMove, HEIGHT);
        ASSERT_EQ(selectNextMove(&picker, &thread->board, 0), ttMove);
        ASSERT_TRUE(apply(thread, &thread->board, ttMove, HEIGHT));
        keyAfter = thread->board.zobristKey;
    }

    // The singular test leaves the table move made, as it found it.
    void expectTableMoveMade(Thread *thread) {
        EXPECT_EQ(thread->board.zobristKey, keyAfter);
        EXPECT_EQ(thread->moveAtPly[HEIGHT], ttMove);
    }

    MovePicker picker;
    uint16_t ttMove = MOVE_NONE;
    uint64_t keyAfter = 0;
};

TEST_F(SingularTest, OnlyLegalMoveIsSingular) {
    Thread *thread = prepare("k7/8/2K5/8/8/8/8/1R6 b - - 0 1"); // Ka7 is the only move
    makeTableMove(thread, "a8a7");
    EXPECT_EQ(singularity(thread, &picker, 0, 8, 1), 1);
    EXPECT_EQ(picker.stage, PICK_GENERATE_NOISY); // untouched: still right after the table move
    expectTableMoveMade(thread);
}

TEST_F(SingularTest, AlternativeAboveTheMarginIsAMultiCutOnlyWhenTheMarginReachesBeta) {
    const char *fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
    // ttValue -20000 at depth 8: rBeta = -20008, which any alternative beats.
    Thread *thread = prepare(fen);
    makeTableMove(thread, "f1c4");
    EXPECT_EQ(singularity(thread, &picker, -20000, 8, -20007), 0);
    EXPECT_EQ(picker.stage, PICK_GENERATE_NOISY); // rBeta below beta: no multi-cut
    expectTableMoveMade(thread);

    thread = prepare(fen);
    std::memset(thread->killerMoves, 0, sizeof thread->killerMoves);
    makeTableMove(thread, "f1c4");
    EXPECT_EQ(singularity(thread, &picker, -20000, 8, -20008), 0);
    EXPECT_EQ(picker.stage, PICK_DONE);
    expectTableMoveMade(thread);
    // No capture passes the exchange test: the refutation is quiet and becomes the killer.
    EXPECT_NE(thread->killerMoves[HEIGHT][0], MOVE_NONE);
    EXPECT_NE(thread->killerMoves[HEIGHT][0], ttMove);
}

// Positions where the design's pruning hides a mate in one from a depth-1 search, and which
// switch of a parameter set brings it back.
struct PruningSwitchCase {
    const char *name;
    const char *fen;
    int rootUnpruned;
    int findsMate;
};

class PruningSwitchTest : public SearchTest, public ::testing::WithParamInterface<PruningSwitchCase> {};

TEST_P(PruningSwitchTest, DepthOneFindsTheMateOnlyWithTheRightSwitch) {
    const PruningSwitchCase &c = GetParam();
    SearchParams params = DesignParams;
    params.RootUnpruned = c.rootUnpruned;
    Thread *thread = prepare(c.fen);
    thread->params = &params;
    PrincipalVariation pv;
    const int value = search(thread, &pv, -MATE_SCORE, MATE_SCORE, 1, 0);
    ASSERT_GE(pv.length, 1);
    EXPECT_EQ(value == MATE_SCORE - 1, (bool)c.findsMate) << value << " " << textOf(pv.line[0]);
}

// Qf7: after the stalemating Qa2 comes first, futility stops every other quiet move (the mates
// Qe8, Qf8, Qg7 among them). Qh5: the mating Qxh7 loses the queen to a knight by the exchange
// count, which does not see that Bc3 pins the knight; an unpruned root tries it all the same.
constexpr const char *QuietMate = "7k/5Q2/6K1/8/8/8/8/8 w - - 0 1";
constexpr const char *PinnedDefenderMate = "7k/7p/5n2/7Q/8/2BB4/8/4K3 w - - 0 1";

INSTANTIATE_TEST_SUITE_P(
    Cases, PruningSwitchTest,
    ::testing::Values(PruningSwitchCase{"QuietMateDesign", QuietMate, 0, 0},
                      PruningSwitchCase{"QuietMateRootUnpruned", QuietMate, 1, 1},
                      PruningSwitchCase{"PinnedDefenderDesign", PinnedDefenderMate, 0, 0},
                      PruningSwitchCase{"PinnedDefenderRootUnpruned", PinnedDefenderMate, 1, 1}),
    [](const ::testing::TestParamInfo<PruningSwitchCase> &param) { return std::string(param.param.name); });

TEST_F(SearchTest, EachSearchReadsTheSetOfTheEvaluationInUse) {
    for (int network : {0, 1}) {
        UseNNUE = network;
        Thread *thread = prepare(StartFEN);
        EXPECT_EQ(thread->params, network ? &NetworkParams : &DesignParams);
        EXPECT_EQ(thread->reductions, network ? &NetworkReductions : &DesignReductions);
    }
    UseNNUE = 0;
}

struct MateCase {
    const char *fen;
    const char *move;
    int depth;
    int value;
};

class MateSearchTest : public SearchTest, public ::testing::WithParamInterface<MateCase> {};

TEST_P(MateSearchTest, FindsTheMateAndScoresItByDistance) {
    const MateCase &c = GetParam();
    const uint16_t best = bestMoveAtDepth(c.fen, c.depth);
    EXPECT_EQ(textOf(best), c.move);
    EXPECT_EQ(pool->progress->completedDepth, c.depth);
    EXPECT_EQ(pool->progress->depthValue[c.depth], c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Mates, MateSearchTest,
    ::testing::Values(MateCase{"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "a1a8", 6, MATE_SCORE - 1},
                      MateCase{"r5k1/5ppp/8/8/8/8/5PPP/6K1 b - - 0 1", "a8a1", 6, MATE_SCORE - 1},
                      // Black to move cannot avoid mate in one (after any move, Ra8#).
                      MateCase{"7k/8/6K1/8/8/8/8/R7 b - - 0 1", "h8g8", 6, -(MATE_SCORE - 2)}));

TEST_F(SearchTest, NoLegalMoveAnswersNoMove) {
    uint16_t ponder = 1;
    EXPECT_EQ(bestMoveAtDepth("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", 3, &ponder), MOVE_NONE);
    EXPECT_EQ(ponder, MOVE_NONE);
    EXPECT_EQ(bestMoveAtDepth("7k/8/6QK/8/8/8/8/8 b - - 0 1", 3), MOVE_NONE);
}

TEST_F(SearchTest, SearchMovesRestrictTheRoot) {
    boardFromFEN(&board, StartFEN, 0);
    limits.restrictRootMoves = 1;
    limits.searchMoves[0] = findMove(&board, "a2a3");
    limits.searchMoves[1] = findMove(&board, "h2h3");
    const std::string best = textOf(bestMoveAtDepth(StartFEN, 5));
    EXPECT_TRUE(best == "a2a3" || best == "h2h3") << best;

    // A winning capture outside the list is never played.
    const char *fen = "4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1";
    boardFromFEN(&board, fen, 0);
    std::memset(limits.searchMoves, 0, sizeof limits.searchMoves);
    limits.searchMoves[0] = findMove(&board, "e1f1");
    EXPECT_EQ(textOf(bestMoveAtDepth(fen, 4)), "e1f1");
}

TEST_F(SearchTest, MultiPVLinesStartWithDistinctMovesAndStandBestFirst) {
    limits.multiPV = 3;
    const uint16_t best =
        bestMoveAtDepth("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", 10);
    const uint16_t *moves = pool->lineBestMoves;
    EXPECT_NE(moves[0], MOVE_NONE);
    EXPECT_NE(moves[0], moves[1]);
    EXPECT_NE(moves[0], moves[2]);
    EXPECT_NE(moves[1], moves[2]);

    // The result is the ranked lines: the thread's, the progress's and the move played agree.
    const SearchProgress *result = pool->progress;
    ASSERT_EQ(result->lineCount, 3);
    EXPECT_EQ(best, result->lines[0].pv.line[0]);
    EXPECT_EQ(result->depthValue[10], result->lines[0].value);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(result->lines[k].pv.line[0], moves[k]) << k;
        EXPECT_EQ(result->lines[k].value, pool->lineValues[k]) << k;
        EXPECT_EQ(result->lines[k].shown, result->lines[k].value) << k; // no tables here
        if (k > 0) {
            EXPECT_GE(result->lines[k - 1].shown, result->lines[k].shown) << k;
        }
    }
}

TEST_F(SearchTest, StoppedBeforeTheFirstDepthPlaysTheFirstLegalMove) {
    boardFromFEN(&board, StartFEN, 0);
    uint16_t legal[MAX_MOVES];
    genAllLegalMoves(&board, legal);
    limits.targetDepth = 10;
    uint16_t best, ponder;
    ABORT_SIGNAL = 1; // a stop that came before the search could start
    getBestMove(pool, &board, &limits, &best, &ponder);
    EXPECT_EQ(best, legal[0]);
    EXPECT_EQ(pool->progress->completedDepth, 0);
    EXPECT_EQ(ponder, MOVE_NONE);

    // With search moves, the first of them.
    limits.restrictRootMoves = 1;
    limits.searchMoves[0] = findMove(&board, "b1c3");
    ABORT_SIGNAL = 1;
    getBestMove(pool, &board, &limits, &best, &ponder);
    EXPECT_EQ(textOf(best), "b1c3");
}

TEST_F(SearchTest, StopRulesEndTheIterations) {
    // A depth limit with clock times: the clock is ignored.
    limits.clockMs = 1;
    bestMoveAtDepth(StartFEN, 4);
    EXPECT_EQ(pool->progress->completedDepth, 4);

    // No clock at all under self-management: one iteration.
    std::memset(&limits, 0, sizeof limits);
    limits.selfManaged = 1;
    limits.movesToGo = -1;
    limits.multiPV = 1;
    uint16_t ponder;
    const uint16_t best = bestMoveAtDepth(StartFEN, 0, &ponder);
    EXPECT_EQ(pool->progress->completedDepth, 1);
    EXPECT_NE(best, MOVE_NONE);
}

TEST_F(SearchTest, TheSameSearchCountsTheSameNodes) {
    // What bench relies on: one thread, cleared table and tables, same position, same count.
    uint64_t counts[2];
    for (uint64_t &count : counts) {
        resetThreadPool(pool);
        clearTT();
        bestMoveAtDepth("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", 7);
        count = nodesSearchedThreadPool(pool);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GT(counts[0], 1000u);
}

TEST_F(SearchTest, TheRootCountsTheNodesBelowEachOfItsMoves) {
    const uint16_t best =
        bestMoveAtDepth("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", 7);
    const SearchProgress *result = pool->progress;
    uint64_t sum = 0;
    for (uint64_t n : result->rootMoveNodes) sum += n;
    EXPECT_EQ(sum, result->rootNodes);
    EXPECT_GT(result->rootMoveNodes[rootMoveSlot(best)], 0u);
    // Everything but the root nodes themselves lies below some root move.
    EXPECT_LT(result->rootNodes, (uint64_t)pool->nodes);
    EXPECT_GT(result->rootNodes, (uint64_t)pool->nodes / 2);
}

TEST_F(SearchTest, PonderMoveIsLegalAfterTheBestMove) {
    uint16_t ponder;
    const uint16_t best = bestMoveAtDepth(StartFEN, 6, &ponder);
    ASSERT_NE(best, MOVE_NONE);
    ASSERT_NE(ponder, MOVE_NONE);
    Undo undo;
    applyMove(&board, best, &undo);
    uint16_t replies[MAX_MOVES];
    const int count = genAllLegalMoves(&board, replies);
    EXPECT_NE(std::find(replies, replies + count, ponder), replies + count);
}

} // namespace
