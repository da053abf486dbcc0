// Static exchange evaluation, the estimated value of a move and the best case of a position.

#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "board/move.h"
#include "search/see.h"
#include "support.h"

namespace {

// Checks the static exchange evaluation and two simpler estimates against fixed positions. Three
// tables of FEN, input and expected answer feed three parameterised tests, and each test parses
// its own board, so no case depends on another. The exchange function only answers whether a move
// reaches a threshold, so an exact value is pinned by one passing case and a failing one a point
// higher. Several position constants serve both the exchange and the move value tables, so editing
// one can shift expectations in both.
struct SeeCase {
    const char *name;
    const char *fen;
    uint16_t move;
    int threshold;
    int passes;
};

// GoogleTest finds this through the parameter's namespace and uses it to print a case by name;
// without it the struct would be dumped as raw bytes.
void PrintTo(const SeeCase &c, std::ostream *os) { *os << c.name; }

class SeeTest : public ::testing::TestWithParam<SeeCase> {};

TEST_P(SeeTest, ThresholdAnswer) {
    const SeeCase &c = GetParam();
    Board board;
    boardFromFEN(&board, c.fen, 0);
    // The copy is taken before the call so that the byte comparison below catches any change the
    // evaluation leaves in the board it was given a pointer to.
    const Board before = board;
    EXPECT_EQ(staticExchangeEvaluation(&board, c.move, c.threshold), c.passes) << c.name;
    EXPECT_EQ(std::memcmp(&board, &before, sizeof board), 0) << c.name;
}

constexpr const char *QuietFen = "4k3/8/8/8/8/8/8/4K1N1 w - - 0 1";
// The pawn on c6 retakes on d5, so the exchange is 100 - 100 = 0, while the estimated value of the
// same capture stays 100.
constexpr const char *PawnsFen = "4k3/8/2p5/3p4/4P3/8/8/4K3 w - - 0 1";
constexpr const char *CastleFen = "4k3/8/8/8/8/8/8/4K2R w K - 0 1";
// The rook on h8 bears on h1, the square a castling move names as its target here. The expected
// exchange is still 0: the move neither captures the own rook nor exposes the king to capture
// there.
constexpr const char *CastleAttackedFen = "4k2r/8/8/8/8/8/8/4K2R w Kk - 0 1";
constexpr const char *PromoFen = "4k3/P7/8/8/8/8/8/4K3 w - - 0 1";
// The rook on b8 attacks a8 and can itself be taken from a7. Promoting on a8 therefore gains 1200
// and loses the 1300 queen, -100 in all, while capturing on b8 is estimated at 675 + 1200 = 1875.
constexpr const char *PromoAttackedFen = "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1";
// Rook takes d5; the bishop recaptures; the knight retakes; the queen behind the bishop then
// joins: white ends at -575 instead of -125.
constexpr const char *XrayFen = "7k/5q2/4b3/3p4/8/2N5/8/K2R4 w - - 0 1";
// With no queen on f7 the knight has the last word: 100 - 675 + 450 = -125.
constexpr const char *NoXrayFen = "7k/8/4b3/3p4/8/2N5/8/K2R4 w - - 0 1";
// The king on e6 defends d5, but the bishop on f3 also covers it.
constexpr const char *KingCoveredFen = "8/8/4k3/3p4/8/5B2/8/K2R4 w - - 0 1";
// Nothing covers d5 here, so the king may retake the rook: 100 - 675 = -575.
constexpr const char *KingFreeFen = "8/8/4k3/3p4/8/8/8/K2R4 w - - 0 1";
// En passant: the rook on d1 behind the captured pawn sees d6 once that pawn is gone.
constexpr const char *EnpassFen = "3r3k/8/8/3pP3/8/8/8/K2R4 w - d6 0 1";
// Pawn takes a defended knight: the defenders line up (pawn first, then the rook behind).
constexpr const char *LeastValuableFen = "4k3/3r4/2p5/3n4/4P3/8/8/3RK3 w - - 0 1";

// The thresholds follow from pawn 100, knight and bishop 450, rook 675 and queen 1300. A promotion
// counts the new piece less the pawn, so a queen gives 1200 and a knight 350. Pawn takes knight
// gives 450 - 100 = 350, because white does better to stop than to retake with the rook and lose
// it to d7. In the en passant case black's rook would win a pawn on d6 but be lost to the rook on
// d1, so the full 100 stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeeTest,
    ::testing::Values(
        SeeCase{"quiet to a safe square, 0", QuietFen, mv("g1", "f3"), 0, 1},
        SeeCase{"quiet to a safe square, 1", QuietFen, mv("g1", "f3"), 1, 0},
        SeeCase{"pawn takes defended pawn, 0", PawnsFen, mv("e4", "d5"), 0, 1},
        SeeCase{"pawn takes defended pawn, 1", PawnsFen, mv("e4", "d5"), 1, 0},
        SeeCase{"castle, 0", CastleFen, mv("e1", "h1", MOVE_CASTLE), 0, 1},
        SeeCase{"castle, -500", CastleFen, mv("e1", "h1", MOVE_CASTLE), -500, 1},
        SeeCase{"castle, 1", CastleFen, mv("e1", "h1", MOVE_CASTLE), 1, 0},
        SeeCase{"castle onto a rook's file, 0", CastleAttackedFen, mv("e1", "h1", MOVE_CASTLE), 0, 1},
        SeeCase{"queen promotion, 1200", PromoFen, mv("a7", "a8", MOVE_PROMOTION | PROMO_QUEEN), 1200, 1},
        SeeCase{"queen promotion, 1201", PromoFen, mv("a7", "a8", MOVE_PROMOTION | PROMO_QUEEN), 1201, 0},
        SeeCase{"knight promotion, 350", PromoFen, mv("a7", "a8", MOVE_PROMOTION | PROMO_KNIGHT), 350, 1},
        SeeCase{"queen promotion taken, 0", PromoAttackedFen, mv("a7", "a8", MOVE_PROMOTION | PROMO_QUEEN), 0,
                0},
        SeeCase{"queen promotion taken, -100", PromoAttackedFen, mv("a7", "a8", MOVE_PROMOTION | PROMO_QUEEN),
                -100, 1},
        SeeCase{"x-ray queen, -200", XrayFen, mv("d1", "d5"), -200, 0},
        SeeCase{"x-ray queen, -574", XrayFen, mv("d1", "d5"), -574, 0},
        SeeCase{"x-ray queen, -575", XrayFen, mv("d1", "d5"), -575, 1},
        SeeCase{"without the queen, -125", NoXrayFen, mv("d1", "d5"), -125, 1},
        SeeCase{"without the queen, -124", NoXrayFen, mv("d1", "d5"), -124, 0},
        SeeCase{"king may not retake a covered square", KingCoveredFen, mv("d1", "d5"), 100, 1},
        SeeCase{"king retakes", KingFreeFen, mv("d1", "d5"), 0, 0},
        SeeCase{"king retakes, -575", KingFreeFen, mv("d1", "d5"), -575, 1},
        SeeCase{"en passant with rook behind, 100", EnpassFen, mv("e5", "d6", MOVE_ENPASS), 100, 1},
        SeeCase{"en passant with rook behind, 101", EnpassFen, mv("e5", "d6", MOVE_ENPASS), 101, 0},
        SeeCase{"pawn takes knight, 350", LeastValuableFen, mv("e4", "d5"), 350, 1},
        SeeCase{"pawn takes knight, 351", LeastValuableFen, mv("e4", "d5"), 351, 0},
        SeeCase{"rook takes knight, 0", LeastValuableFen, mv("d1", "d5"), 0, 0},
        SeeCase{"rook takes knight, -225", LeastValuableFen, mv("d1", "d5"), -225, 1}));

struct ValueCase {
    const char *fen;
    uint16_t move;
    int value;
};

class MoveValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(MoveValueTest, EstimatedValue) {
    Board board;
    boardFromFEN(&board, GetParam().fen, 0);
    // The estimate looks only at what the move itself gains and ignores any reply: the rook's
    // capture in XrayFen is worth 100 here, yet -575 as an exchange.
    EXPECT_EQ(moveEstimatedValue(&board, GetParam().move), GetParam().value) << GetParam().fen;
}

// En passant must count 100 although its target square is empty, and castling 0 although its
// target holds the own rook. The last case has the king capture a queen, for the plain 1300.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveValueTest,
    ::testing::Values(ValueCase{QuietFen, mv("g1", "f3"), 0}, ValueCase{PawnsFen, mv("e4", "d5"), 100},
                      ValueCase{XrayFen, mv("d1", "d5"), 100},
                      ValueCase{LeastValuableFen, mv("e4", "d5"), 450},
                      ValueCase{CastleFen, mv("e1", "h1", MOVE_CASTLE), 0},
                      ValueCase{EnpassFen, mv("e5", "d6", MOVE_ENPASS), 100},
                      ValueCase{PromoFen, mv("a7", "a8", MOVE_PROMOTION | PROMO_QUEEN), 1200},
                      ValueCase{PromoFen, mv("a7", "a8", MOVE_PROMOTION | PROMO_ROOK), 575},
                      ValueCase{PromoAttackedFen, mv("a7", "b8", MOVE_PROMOTION | PROMO_QUEEN), 1875},
                      ValueCase{"4k3/8/8/8/8/8/8/3qK3 w - - 0 1", mv("e1", "d1"), 1300}));

struct BestCaseCase {
    const char *fen;
    int value;
};

class BestCaseTest : public ::testing::TestWithParam<BestCaseCase> {};

TEST_P(BestCaseTest, MostValuableEnemyPiecePlusPromotion) {
    Board board;
    boardFromFEN(&board, GetParam().fen, 0);
    EXPECT_EQ(moveBestCaseValue(&board), GetParam().value) << GetParam().fen;
}

// Bare kings still give 100, so a pawn's value is the floor. Only enemy pieces count, hence 675
// when the queen is white's own. A pawn of the side to move one step from promotion adds 1200: 100
// + 1200 = 1300, or 675 + 1200 = 1875 for black's pawn on a2. A white pawn on a2 adds nothing.
INSTANTIATE_TEST_SUITE_P(Cases, BestCaseTest,
                         ::testing::Values(BestCaseCase{"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 100},
                                           BestCaseCase{"4k3/8/8/8/8/8/8/3QK3 b - - 0 1", 1300},
                                           BestCaseCase{"r2qk3/8/8/8/8/8/8/4K3 w - - 0 1", 1300},
                                           BestCaseCase{"r3k3/8/8/8/8/8/8/3QK3 w - - 0 1", 675},
                                           BestCaseCase{"2n1kb2/8/8/8/8/8/8/4K3 w - - 0 1", 450},
                                           BestCaseCase{"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", 1300},
                                           BestCaseCase{"4k3/P7/8/8/8/8/8/4K3 b - - 0 1", 100},
                                           BestCaseCase{"4k3/8/8/8/8/8/p7/3RK3 b - - 0 1", 1875},
                                           BestCaseCase{"4k3/8/8/8/8/8/P7/3rK3 w - - 0 1", 675}));

} // namespace
