// Evaluation: worked examples of the terms, the driver's arithmetic, both caches and colour symmetry.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "eval/evaluate.h"
#include "eval/score.h"
#include "eval/tables.h"
#include "movegen/movegen.h"
#include "support.h"

namespace {

struct EvalFixture : ::testing::Test {
    std::unique_ptr<EvalState> owned = std::make_unique<EvalState>(); // zeroed: contempt 0
    EvalState *const state = owned.get();
    Board board;

    void SetUp() override { ContemptDrawPenalty = ContemptComplexity = 0; }

    void clearCaches() {
        std::memset(state->cache, 0, sizeof(state->cache));
        std::memset(state->pkTable, 0, sizeof(state->pkTable));
    }

    int evaluateFresh(const std::string &fen) {
        boardFromFEN(&board, fen.c_str(), 0);
        clearCaches();
        return evaluateBoard(state, &board);
    }

    // The EvalInfo as the driver has it after the piece terms, for the later terms to read.
    void prepare(const char *fen, EvalInfo *ei) {
        boardFromFEN(&board, fen, 0);
        initEvalInfo(&board, ei);
        ei->pkScore[WHITE] = evaluatePawns(ei, &board, WHITE);
        ei->pkScore[BLACK] = evaluatePawns(ei, &board, BLACK);
        for (int colour = WHITE; colour <= BLACK; colour++) {
            evaluateKnights(ei, &board, colour);
            evaluateBishops(ei, &board, colour);
            evaluateRooks(ei, &board, colour);
            evaluateQueens(ei, &board, colour);
        }
    }

    // The White-relative sum the driver blends: every term, contempt 0.
    int unblendedSum(const char *fen) {
        EvalInfo ei;
        boardFromFEN(&board, fen, 0);
        initEvalInfo(&board, &ei);
        ei.pkScore[WHITE] = evaluatePawns(&ei, &board, WHITE);
        ei.pkScore[BLACK] = evaluatePawns(&ei, &board, BLACK);
        int eval = evaluatePieces(&ei, &board);
        eval += board.psqtScore + ei.pkScore[WHITE] - ei.pkScore[BLACK];
        eval += evaluateClosedness(&ei, &board);
        eval += evaluateComplexity(&ei, &board, eval);
        return eval;
    }
};

// --- Driver --------------------------------------------------------------------------------

TEST_F(EvalFixture, StartPositionIsTempoForEitherSide) {
    EXPECT_EQ(evaluateFresh(StartFEN), Tempo);
    EXPECT_EQ(evaluateFresh("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"), Tempo);
}

TEST_F(EvalFixture, OtherSideToMoveIsAnsweredFromTheCacheWithTheSignFlipped) {
    const std::string fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
    const int white = evaluateFresh(fen);

    std::string black = fen;
    black[black.find(" w ") + 1] = 'b';
    boardFromFEN(&board, black.c_str(), 0);
    int cached = 0;
    ASSERT_TRUE(getCachedEvaluation(state, &board, &cached));
    EXPECT_EQ(evaluateBoard(state, &board), -(white - Tempo) + Tempo);
    EXPECT_EQ(cached + Tempo, evaluateBoard(state, &board));
}

TEST_F(EvalFixture, PhaseFollowsMaterialAndIsNotClamped) {
    struct Case {
        const char *fen;
        int phase;
    } cases[] = {
        {StartFEN, 0},
        {"4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1", 256},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 256},
        {"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", 245},
        // Three queens and every other initial piece: (-4 * 256 + 12) / 24 truncates to -42.
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPQ/RNBQKBNR w KQkq - 0 1", -42},
        // Nine queens a side with all other pieces: (-64 * 256 + 12) / 24.
        {"rnbqkbnr/qqqqqqqq/8/8/8/8/QQQQQQQQ/RNBQKBNR w KQkq - 0 1", -682},
    };
    for (const Case &c : cases) {
        boardFromFEN(&board, c.fen, 0);
        EXPECT_EQ(evaluatePhase(&board), c.phase) << c.fen;
    }
}

TEST_F(EvalFixture, BlendWeighsTheHalvesByPhaseAndScalesTheEndgame) {
    // Kings and pawns: phase 256, so the endgame half times the factor over 128.
    const char *pawns = "4k3/ppp5/8/8/8/8/PPPPP3/4K3 w - - 0 1";
    int sum = unblendedSum(pawns);
    ASSERT_EQ(evaluateScaleFactor(&board, sum), 128);
    EXPECT_EQ(evaluateFresh(pawns), Tempo + ScoreEG(sum));

    // King and knight against king: factor 0 and phase 245 leave the midgame half times 11/256.
    const char *knight = "4k3/8/8/8/8/8/8/3NK3 w - - 0 1";
    sum = unblendedSum(knight);
    ASSERT_GE(ScoreEG(sum), 0);
    EXPECT_EQ(evaluateFresh(knight), Tempo + ScoreMG(sum) * 11 / 256);

    // Three queens and all other pieces: phase -42 weighs the midgame 298/256, the endgame -42/256.
    const char *queens = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPQ/RNBQKBNR w KQkq - 0 1";
    sum = unblendedSum(queens);
    const int factor = evaluateScaleFactor(&board, sum);
    EXPECT_EQ(evaluateFresh(queens), Tempo + (ScoreMG(sum) * 298 + ScoreEG(sum) * -42 * factor / 128) / 256);
}

TEST_F(EvalFixture, ContemptIsAddedOnWhitesSide) {
    const int neutral = evaluateFresh(StartFEN);
    setContempt(state, MakeScore(30, 30));
    EXPECT_EQ(evaluateFresh(StartFEN), neutral + 30);
    setContempt(state, -MakeScore(30, 30));
    EXPECT_EQ(evaluateFresh("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"), neutral + 30);
}

// A search sets the contempt from the options and the side to move at its root; the cache, kept
// from earlier searches, must answer as a fresh evaluation under the contempt now set.
TEST_F(EvalFixture, CacheAnswersOnlyUnderTheContemptItsValueWasComputedWith) {
    const char *fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 4 4";
    struct Case {
        int drawPenalty, complexity;
    } cases[] = {{0, 0}, {40, 0}, {40, 25}, {-300, 100}, {0, 0}, {40, 25}};
    boardFromFEN(&board, fen, 0);
    clearCaches();
    for (const Case &c : cases) {
        ContemptDrawPenalty = c.drawPenalty;
        ContemptComplexity = c.complexity;
        const std::unique_ptr<EvalState> fresh = std::make_unique<EvalState>();
        setContempt(fresh.get(), rootContempt(&board));
        const int expected = evaluateBoard(fresh.get(), &board);

        setContempt(state, rootContempt(&board));
        EXPECT_EQ(evaluateBoard(state, &board), expected) << c.drawPenalty << " " << c.complexity;
        Board white = board; // the twin sharing the slot, under the same contempt
        white.sideToMove = WHITE;
        white.zobristKey ^= ZobristTurnKey;
        EXPECT_EQ(evaluateBoard(state, &white), 2 * Tempo - expected) << c.drawPenalty << " " << c.complexity;
    }
    ContemptDrawPenalty = ContemptComplexity = 0;
}

TEST_F(EvalFixture, CacheStoresSixteenBitsUnderTheHighKeyBits) {
    boardFromFEN(&board, StartFEN, 0);
    clearCaches();
    for (int value : {0, 1, -1, 12345, -12345, 32767, -32768}) {
        storeCachedEvaluation(state, &board, value);
        int got = 0;
        ASSERT_TRUE(getCachedEvaluation(state, &board, &got));
        EXPECT_EQ(got, value);
    }
    // A different position in the same slot does not hit.
    Board other = board;
    other.zobristKey ^= 1ull << 40;
    int got = 0;
    EXPECT_FALSE(getCachedEvaluation(state, &other, &got));
}

TEST_F(EvalFixture, PawnKingCacheHitReturnsTheStoredEntryWhateverThePieces) {
    boardFromFEN(&board, "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", 0);
    clearCaches();
    EXPECT_EQ(getCachedPawnKingEval(state, &board), nullptr);
    storeCachedPawnKingEval(state, &board, 0x1234ull, MakeScore(7, -9));

    // Same pawns and kings, other pieces: the same slot answers.
    boardFromFEN(&board, "3qk3/8/8/3p4/4P3/8/8/R3K3 w - - 0 1", 0);
    const PKEntry *slot = getCachedPawnKingEval(state, &board);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->passed, 0x1234ull);
    EXPECT_EQ(slot->score, MakeScore(7, -9));
}

// --- Pawns ---------------------------------------------------------------------------------

struct PawnCase {
    const char *fen;
    int whiteScore;
    Bitboard passers;
};

class PawnStructure : public EvalFixture, public ::testing::WithParamInterface<PawnCase> {};

TEST_P(PawnStructure, WhiteScoreAndPassers) {
    const PawnCase &c = GetParam();
    boardFromFEN(&board, c.fen, 0);
    EvalInfo ei;
    initEvalInfo(&board, &ei);
    const int score = evaluatePawns(&ei, &board, WHITE);
    EXPECT_EQ(ScoreMG(score), ScoreMG(c.whiteScore)) << c.fen;
    EXPECT_EQ(ScoreEG(score), ScoreEG(c.whiteScore)) << c.fen;
    EXPECT_EQ(ei.passerSet, c.passers) << c.fen;
}

constexpr Bitboard bit(int sq) { return 1ull << sq; }
enum { A2 = 8, B3 = 17, E2 = 12, E3 = 20, E4 = 28, D4 = 27 };

INSTANTIATE_TEST_SUITE_P(
    Examples, PawnStructure,
    ::testing::Values(
        // b3 is connected through a2 behind it; a2 is not; both passed, neither isolated.
        PawnCase{"4k3/8/8/8/8/1P6/P7/4K3 w - - 0 1", PawnConnected32[9], bit(A2) | bit(B3)},
        // A lone e4 is isolated; with d5 to capture it is not (it becomes a candidate instead).
        PawnCase{"4k3/8/8/8/4P3/8/8/4K3 w - - 0 1", PawnIsolated, bit(E4)},
        PawnCase{"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", PawnCandidatePasser[0][3], 0},
        // Stacked, passed and isolated twice over, never connected.
        PawnCase{"4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1", 2 * (PawnIsolated + PawnStacked[0]), bit(E2) | bit(E3)},
        // d4 against e5 alone: one target, no defender.
        PawnCase{"4k3/8/8/4p3/3P4/8/8/4K3 w - - 0 1", PawnCandidatePasser[0][3], 0},
        // d4 passed and connected; e4 backward, so not connected, and a candidate.
        PawnCase{"4k3/8/5p2/8/3PP3/8/8/4K3 w - - 0 1",
                 PawnConnected32[15] + PawnBackwards[1][3] + PawnCandidatePasser[1][3], bit(D4)}));

TEST_F(EvalFixture, CandidateIndexCountsDefenders) {
    // With e3 added, d4's candidate index becomes 1; d4 is also connected to e3 now.
    boardFromFEN(&board, "4k3/8/8/4p3/3P4/4P3/8/4K3 w - - 0 1", 0);
    EvalInfo ei;
    initEvalInfo(&board, &ei);
    EXPECT_EQ(evaluatePawns(&ei, &board, WHITE), PawnCandidatePasser[1][3] + PawnConnected32[15]);
}

// --- Pieces --------------------------------------------------------------------------------

// Each case: two positions whose piece term (for White) differs by exactly one table entry.
struct TermDelta {
    const char *name;
    const char *with;
    const char *without;
    int (*term)(EvalInfo *, const Board *, int);
    int delta;
};

class PieceTerms : public EvalFixture, public ::testing::WithParamInterface<TermDelta> {};

TEST_P(PieceTerms, DifferByOneEntry) {
    const TermDelta &c = GetParam();
    EvalInfo ei;
    prepare(c.with, &ei);
    const int with = c.term(&ei, &board, WHITE);
    prepare(c.without, &ei);
    const int without = c.term(&ei, &board, WHITE);
    EXPECT_EQ(with - without, c.delta) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PieceTerms,
    ::testing::Values(
        // The black c6 pawn could attack d5 one day: no outpost (and no change of mobility).
        TermDelta{"knight outpost", "4k3/8/8/3N4/2P1P3/8/8/4K3 w - - 0 1",
                  "4k3/8/2p5/3N4/2P1P3/8/8/4K3 w - - 0 1", evaluateKnights, KnightOutpost[0][1]},
        // Two light-squared bishops are no pair.
        TermDelta{"bishop pair", "4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", "4k3/8/8/8/8/7B/8/4KB2 w - - 0 1",
                  evaluateBishops, BishopPair},
        // A rook with its own pawn behind it on the file earns nothing for the file.
        TermDelta{"rook file", "4k3/8/8/8/8/8/1P6/R3K3 w - - 0 1", "4k3/8/8/8/8/8/P7/R3K3 w - - 0 1",
                  evaluateRooks, RookFile[1] + RookMobility[10] - RookMobility[4]},
        // A knight screening the e-file between the queen and a black rook; a black queen does not count.
        TermDelta{"relative pin", "4r2k/8/8/8/4N3/8/8/K3Q3 w - - 0 1", "4q2k/8/8/8/4N3/8/8/K3Q3 w - - 0 1",
                  evaluateQueens, QueenRelativePin}));

TEST_F(EvalFixture, KnightFarFromBothKingsIsInSiberia) {
    EvalInfo ei;
    prepare("4k3/8/8/8/8/8/8/N3K3 w - - 0 1", &ei);
    EXPECT_EQ(evaluateKnights(&ei, &board, WHITE), KnightInSiberia[0] + KnightMobility[2]);
}

TEST_F(EvalFixture, KnightWithEveryTargetCoveredByPawnsHasNoMobility) {
    // Knight on a1: b3 and c2 are both covered by black pawns on a4/c4 and b3/d3.
    EvalInfo ei;
    prepare("7k/8/8/8/2p5/1p1p4/8/N6K w - - 0 1", &ei);
    const int knights = evaluateKnights(&ei, &board, WHITE);
    EXPECT_EQ(knights, KnightMobility[0] + KnightInSiberia[3]);
}

TEST_F(EvalFixture, LongDiagonalIsSeenThroughPawnsOnly) {
    EvalInfo ei;
    // g2 behind f3: blocked. g2 with a knight on f3: pawns only count, so it sees d5 and e4.
    prepare("4k3/8/8/8/8/5P2/6B1/4K3 w - - 0 1", &ei);
    const int blocked = evaluateBishops(&ei, &board, WHITE);
    prepare("4k3/8/8/8/8/5N2/6B1/4K3 w - - 0 1", &ei);
    const int open = evaluateBishops(&ei, &board, WHITE);
    // f1, h1, f3, h3 either way; the pawn is diagonally in front, not directly.
    EXPECT_EQ(blocked, BishopMobility[4]);
    EXPECT_EQ(open, BishopLongDiagonal + BishopMobility[4]);
}

// --- King safety and threats ---------------------------------------------------------------

TEST(KingDanger, PenaltyArithmetic) {
    EXPECT_EQ(kingDangerPenalty(S(120, 40)), S(-20, -2));
    EXPECT_EQ(kingDangerPenalty(S(-44, -20)), S(0, 0));
    EXPECT_EQ(kingDangerPenalty(S(100, -50)), S(-100 * 100 / 720, 0));
    EXPECT_EQ(kingDangerPenalty(S(-10, 39)), S(0, -1));
}

TEST_F(EvalFixture, SingleAttackerWithoutQueenCausesNoDanger) {
    EvalInfo ei;
    prepare("6k1/8/8/8/8/8/8/K5R1 w - - 0 1", &ei);
    ASSERT_EQ(ei.zoneAttackers[WHITE], 1);
    EXPECT_EQ(evaluateKings(&ei, &board, BLACK), KingDefenders[0]);
}

TEST_F(EvalFixture, ShelterAndStormOfACastledKing) {
    EvalInfo ei;
    prepare("k7/8/8/8/8/8/5PPP/6K1 w - - 0 1", &ei);
    ei.pkScore[WHITE] = 0;
    evaluateKings(&ei, &board, WHITE);
    const int expected = KingPawnFileProximity[0] + KingShelter[0][5][1] + KingShelter[1][6][1]
        + KingShelter[0][7][1] + KingStorm[0][2][7] + KingStorm[0][1][7] + KingStorm[0][0][7];
    EXPECT_EQ(ei.pkScore[WHITE], expected);
}

TEST_F(EvalFixture, CornerKingExaminesTwoFiles) {
    EvalInfo ei;
    prepare("7k/8/8/8/8/8/PPP5/K7 w - - 0 1", &ei);
    ei.pkScore[WHITE] = 0;
    evaluateKings(&ei, &board, WHITE);
    EXPECT_EQ(ei.pkScore[WHITE],
              KingPawnFileProximity[0] + KingShelter[1][0][1] + KingShelter[0][1][1] + KingStorm[0][0][7]
                  + KingStorm[0][1][7]);
}

TEST_F(EvalFixture, ShelterIsSkippedOnAPawnKingHit) {
    EvalInfo ei;
    prepare("7k/8/8/8/8/8/PPP5/K7 w - - 0 1", &ei);
    PKEntry slot{};
    ei.pkSlot = &slot;
    ei.pkScore[WHITE] = 0;
    evaluateKings(&ei, &board, WHITE);
    EXPECT_EQ(ei.pkScore[WHITE], 0);
}

struct ThreatCase {
    const char *fen;
    int whiteThreats;
};

class Threats : public EvalFixture, public ::testing::WithParamInterface<ThreatCase> {};

TEST_P(Threats, WhiteScore) {
    EvalInfo ei;
    prepare(GetParam().fen, &ei);
    EXPECT_EQ(evaluateThreats(&ei, &board, WHITE), GetParam().whiteThreats) << GetParam().fen;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Threats,
    ::testing::Values(
        // The queen is attacked by a rook and a knight: counted once.
        ThreatCase{"3r2k1/8/4n3/8/3Q4/8/8/K7 w - - 0 1", ThreatQueenAttackedByOne},
        ThreatCase{"6k1/8/8/8/3Q4/8/7r/K6n w - - 0 1", 0},
        // A knight attacked by a pawn pays whether defended or not; defended once and attacked
        // once it is also overloaded.
        ThreatCase{"7k/8/8/4p3/3N4/8/8/K7 w - - 0 1", ThreatMinorAttackedByPawn},
        ThreatCase{"7k/8/8/4p3/3N4/2P5/8/K7 w - - 0 1", ThreatMinorAttackedByPawn + ThreatOverloadedPieces},
        // d2-d4 would hit the knight on e5: d3 and d4 empty, d4 unattacked.
        ThreatCase{"7k/8/8/4n3/8/8/3P4/K7 w - - 0 1", ThreatByPawnPush},
        // d3 blocked.
        ThreatCase{"7k/8/8/4n3/8/3b4/3P4/K7 w - - 0 1", 0},
        // d4 covered by the c5 pawn, d3 by the knight.
        ThreatCase{"7k/8/8/2p1n3/8/8/3P4/K7 w - - 0 1", 0}));

// --- Passers, closedness, complexity, scale factor -----------------------------------------

TEST_F(EvalFixture, PassedPawnOnTheSeventh) {
    EvalInfo ei;
    prepare("k7/4P3/8/8/8/8/8/4K3 w - - 0 1", &ei);
    const int sq = 52; // e7
    const int expected = PassedPawn[1][1][6] + PassedFriendlyDistance[6] * 6 + PassedEnemyDistance[6] * 4
        + PassedSafePromotionPath;
    EXPECT_EQ(ei.passerSet, bit(sq));
    EXPECT_EQ(evaluatePassed(&ei, &board, WHITE), expected);
}

TEST_F(EvalFixture, RearPasserGetsOnlyItsRankEntry) {
    EvalInfo ei;
    prepare("k7/8/4P3/4P3/8/8/8/7K w - - 0 1", &ei);
    // e6: free and unattacked ahead; e5: blocked by e6, not attacked by Black.
    const int e6 = PassedPawn[1][1][5] + PassedFriendlyDistance[5] * 5 + PassedEnemyDistance[5] * 4
        + PassedSafePromotionPath;
    const int e5 = PassedPawn[0][1][4];
    EXPECT_EQ(evaluatePassed(&ei, &board, WHITE), e6 + e5);
}

TEST_F(EvalFixture, PromotionPathIncludesThePawnsOwnSquare) {
    EvalInfo ei;
    prepare("8/8/8/8/4P3/8/8/K6k w - - 0 1", &ei);
    EXPECT_EQ(evaluatePassed(&ei, &board, WHITE),
              PassedPawn[1][1][3] + PassedFriendlyDistance[3] * 4 + PassedEnemyDistance[3] * 3
                  + PassedSafePromotionPath);
    // The king on f3 attacks e4 itself but nothing ahead of it.
    prepare("8/8/8/8/4P3/5k2/8/K7 w - - 0 1", &ei);
    EXPECT_EQ(evaluatePassed(&ei, &board, WHITE),
              PassedPawn[1][1][3] + PassedFriendlyDistance[3] * 4 + PassedEnemyDistance[3] * 1);
}

TEST_F(EvalFixture, ClosednessWithoutPawnsUsesIndexZero) {
    EvalInfo ei;
    prepare("4k3/8/8/8/8/8/8/1N2K2R w - - 0 1", &ei);
    EXPECT_EQ(evaluateClosedness(&ei, &board), ClosednessKnightAdjustment[0] + ClosednessRookAdjustment[0]);
}

TEST_F(EvalFixture, ComplexityPullsTowardZeroButNotPast) {
    EvalInfo ei;
    prepare("4k3/8/8/8/8/8/8/4K3 w - - 0 1", &ei);
    // Kings only: no pawns and no pieces (-81 today), pulling toward zero.
    const int kingsOnly = ScoreEG(ComplexityPawnEndgame) + ScoreEG(ComplexityAdjustment);
    ASSERT_LT(kingsOnly, -1);
    const int near = -kingsOnly / 2, far = -2 * kingsOnly;
    EXPECT_EQ(evaluateComplexity(&ei, &board, S(10, near)), S(0, -near));
    EXPECT_EQ(evaluateComplexity(&ei, &board, S(10, far)), S(0, kingsOnly));
    EXPECT_EQ(evaluateComplexity(&ei, &board, S(10, -far)), S(0, -kingsOnly));
    EXPECT_EQ(evaluateComplexity(&ei, &board, S(10, 0)), S(0, 0));
    // Sixteen pawns on both wings with pieces (53 today) push away from zero.
    const int start =
        16 * ScoreEG(ComplexityTotalPawns) + ScoreEG(ComplexityPawnFlanks) + ScoreEG(ComplexityAdjustment);
    ASSERT_GT(start, 0);
    prepare(StartFEN, &ei);
    EXPECT_EQ(evaluateComplexity(&ei, &board, S(0, -10)), S(0, -start));
}

struct ScaleCase {
    const char *fen;
    int eg;
    int factor;
};

class ScaleFactor : public EvalFixture, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaleFactor, Constellation) {
    boardFromFEN(&board, GetParam().fen, 0);
    EXPECT_EQ(evaluateScaleFactor(&board, S(0, GetParam().eg)), GetParam().factor) << GetParam().fen;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScaleFactor,
    ::testing::Values(
        ScaleCase{"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", 100, 0},          // knight and king only
        ScaleCase{"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", -100, 128},       // Black strong: not the knight side
        ScaleCase{"4kb2/pp6/8/8/8/8/PPP5/3BK3 w - - 0 1", 50, 64},    // opposite bishops, pawns only
        ScaleCase{"4kb2/pp6/8/8/8/8/PP6/2B1K3 w - - 0 1", 50, 128},   // same-coloured bishops
        ScaleCase{"3nkb2/pp6/8/8/8/8/PPP5/3BKN2 w - - 0 1", 50, 106}, // plus one knight each
        ScaleCase{"3rkb2/pp6/8/8/8/8/PPP5/3BKR2 w - - 0 1", 50, 96},  // plus one rook each
        ScaleCase{"3rkb2/8/8/8/8/8/8/3QK3 w - - 0 1", 50, 88},        // queen against rook and bishop
        ScaleCase{"3rk3/8/8/8/8/8/8/3QK3 w - - 0 1", 50, 128},        // queen against a lone rook
        ScaleCase{"4k3/p7/8/8/8/8/PPPP4/3RK3 w - - 0 1", 50, 144},    // three pawns more, little material
        ScaleCase{"4k3/p7/8/8/8/8/PPP5/3RK3 w - - 0 1", 50, 128},     // only two more
        ScaleCase{"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0, 128}));

// --- Whole-board properties ----------------------------------------------------------------

std::vector<std::string> suitePositions() {
    std::vector<std::string> fens;
    std::ifstream in(sharedDir() + "/perft/perft.epd");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        fens.push_back(line.substr(0, line.find(';')));
    }
    return fens;
}

// Every position of the suite and those reached from it in one and two plies.
std::vector<std::string> widenedPositions(const std::vector<std::string> &roots) {
    std::vector<std::string> out;
    char text[128];
    for (const std::string &fen : roots) {
        Board board;
        boardFromFEN(&board, fen.c_str(), 0);
        out.push_back(fen);
        uint16_t moves[MAX_MOVES], replies[MAX_MOVES];
        const int count = genAllLegalMoves(&board, moves);
        for (int i = 0; i < count; i++) {
            Undo undo, undo2;
            applyMove(&board, moves[i], &undo);
            boardToFEN(&board, text);
            out.push_back(text);
            const int replyCount = genAllLegalMoves(&board, replies);
            for (int j = 0; j < replyCount; j += 3) {
                applyMove(&board, replies[j], &undo2);
                boardToFEN(&board, text);
                out.push_back(text);
                revertMove(&board, replies[j], &undo2);
            }
            revertMove(&board, moves[i], &undo);
        }
    }
    return out;
}

// Positions where no table index has room to spare: bare kings, no pawns, nine queens a side.
const char *EXTREME_FENS[] = {
    "4k3/8/8/8/8/8/8/4K3 w - - 0 1",
    "k7/8/8/8/8/8/8/7K b - - 0 1",
    "rnbqkbnr/8/8/8/8/8/8/RNBQKBNR w KQkq - 0 1",
    "rnbqkbnr/qqqqqqqq/8/8/8/8/QQQQQQQQ/RNBQKBNR w KQkq - 0 1",
    "1qqqkqq1/qqqq1qqq/8/8/8/8/QQQ1QQQQ/1QQQKQQ1 b - - 0 1",
    "K6k/8/8/8/8/8/Q7/QQQQQQQQ b - - 0 1",
    "7k/P7/1P6/2P5/3P4/4P3/5P2/K7 w - - 0 1",
    "8/8/3k4/8/8/8/8/NNNNKBBB w - - 0 1",
    "k7/8/8/8/8/8/8/K7 w - - 0 1",
    "7k/8/8/8/8/8/8/7K w - - 0 1",
};

TEST_F(EvalFixture, ColourMirrorEvaluatesTheSame) {
    std::vector<std::string> roots = suitePositions();
    if (roots.empty()) GTEST_SKIP() << "perft suite not found under " << sharedDir();
    for (const char *fen : EXTREME_FENS) roots.push_back(fen);

    const std::vector<std::string> positions = widenedPositions(roots);
    int compared = 0;
    for (const std::string &fen : positions) {
        const std::string mirrored = mirrorFEN(fen);
        const int a = evaluateFresh(fen);
        const int b = evaluateFresh(mirrored);
        ASSERT_EQ(a, b) << fen << "  vs  " << mirrored;
        compared++;
    }
    EXPECT_GT(compared, 10000);
}

TEST_F(EvalFixture, RepeatedEvaluationThroughTheCachesIsStable) {
    std::vector<std::string> roots = suitePositions();
    for (const char *fen : EXTREME_FENS) roots.push_back(fen);
    const std::vector<std::string> positions = widenedPositions(roots);

    // Fresh values first, then the same positions again in turn with both caches warm; the
    // other side to move comes from the same cache slot.
    std::vector<int> fresh;
    for (const std::string &fen : positions) fresh.push_back(evaluateFresh(fen));

    clearCaches();
    for (int pass = 0; pass < 2; pass++) {
        for (size_t i = 0; i < positions.size(); i++) {
            boardFromFEN(&board, positions[i].c_str(), 0);
            ASSERT_EQ(evaluateBoard(state, &board), fresh[i]) << positions[i] << " pass " << pass;
            Board other = board;
            other.sideToMove = !other.sideToMove;
            other.zobristKey ^= ZobristTurnKey;
            EXPECT_EQ(evaluateBoard(state, &other), 2 * Tempo - fresh[i]) << positions[i];
        }
    }
}

TEST_F(EvalFixture, ExtremeMaterialStaysInsideEveryTable) {
    // Run under the sanitizer build this catches any index beyond a table; here it checks the
    // scores stay well inside the 16 bits the cache keeps.
    for (const char *fen : EXTREME_FENS) {
        const int value = evaluateFresh(fen);
        EXPECT_LT(std::abs(value), 32000) << fen;
        boardFromFEN(&board, fen, 0);
        EXPECT_EQ(evaluateBoard(state, &board), value) << fen;
    }
}

// Evaluations per second, caches cold (cleared each round) and warm. Not a pass/fail test:
// run with --gtest_also_run_disabled_tests --gtest_filter='*EvalSpeed*'.
TEST_F(EvalFixture, DISABLED_EvalSpeed) {
    std::vector<std::string> roots = suitePositions();
    roots.push_back(StartFEN);
    std::vector<std::string> fens = widenedPositions(roots);
    // A set small enough that the boards themselves stay in cache, so the figure is the
    // evaluation's own cost.
    if (fens.size() > 1024) fens.resize(1024);
    std::vector<Board> boards(fens.size());
    for (size_t i = 0; i < fens.size(); i++) boardFromFEN(&boards[i], fens[i].c_str(), 0);

    // clearEval / clearPawnKing: which cache is emptied (untimed) before every round.
    auto measure = [&](const char *label, bool clearEval, bool clearPawnKing) {
        const int rounds = 200;
        long long sink = 0;
        double seconds = 0;
        for (int r = 0; r < rounds; r++) {
            if (clearEval) std::memset(state->cache, 0, sizeof(state->cache));
            if (clearPawnKing) std::memset(state->pkTable, 0, sizeof(state->pkTable));
            const auto start = std::chrono::steady_clock::now();
            for (Board &b : boards) sink += evaluateBoard(state, &b);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        std::printf("%-42s %zu positions x %d: %.2f million evaluations/s (%lld)\n", label, boards.size(),
                    rounds, boards.size() * rounds / seconds / 1e6, sink);
    };
    measure("both caches cleared every round", true, true);
    measure("evaluation cache cleared, pawn-king warm", true, false);
    measure("both caches warm", false, false);
}

} // namespace
