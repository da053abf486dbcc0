// The win-rate model of UCI_ShowWDL: whatever its fitted parameters, the chances it reports must
// be per mille that add up, favour the side the score favours, grow with the score and mirror.

#include <gtest/gtest.h>

#include "search/tt.h"
#include "search/wdl.h"
#include "support.h"

namespace {

TEST(WinDrawLoss, ChancesAreSoundAtEveryScoreAndMaterial) {
    for (int material : {0, 3, 10, 24, 40, 60, 78, 100}) {
        // Starts at the first score of the sweep, so the first comparison is of equal values and
        // each later one is with the score 25 lower.
        WinDrawLoss previous = wdlFromScore(-5000, material);
        for (int score = -5000; score <= 5000; score += 25) {
            SCOPED_TRACE(testing::Message() << "score " << score << " material " << material);
            const WinDrawLoss wdl = wdlFromScore(score, material);
            const WinDrawLoss mirror = wdlFromScore(-score, material);
            EXPECT_EQ(wdl.win + wdl.draw + wdl.loss, 1000);
            EXPECT_GE(wdl.draw, 0);
            EXPECT_GE(wdl.win, 0);
            EXPECT_GE(wdl.loss, 0);
            if (score > 0) {
                EXPECT_GE(wdl.win, wdl.loss);
            }
            // Checking one side is enough: the sweep is symmetric about 0, so the negated score
            // comes up as well. At score 0 this forces win and loss to be equal.
            EXPECT_EQ(wdl.win, mirror.loss);
            // Equality is allowed because whole per mille values stay flat where the curve is
            // shallow.
            EXPECT_GE(wdl.win, previous.win);
            EXPECT_LE(wdl.loss, previous.loss);
            previous = wdl;
        }
    }
}

TEST(WinDrawLoss, MateAndTablebaseScoresAreCertain) {
    // Both ranges are tried from their lowest score, where a threshold off by one would leave some
    // chance of a draw.
    for (int score : {(int)TB_WIN_FLOOR, TB_WIN_SCORE - 40, (int)MATE_FLOOR, MATE_SCORE - 1}) {
        const WinDrawLoss won = wdlFromScore(score, 20), lost = wdlFromScore(-score, 20);
        EXPECT_EQ(won.win, 1000);
        EXPECT_EQ(lost.loss, 1000);
    }
}

TEST(WinDrawLoss, MaterialCountsPiecesOfBothSides) {
    const struct {
        const char *fen;
        // Pawns count 1, knights and bishops 3, rooks 5, queens 9 and kings nothing: 39 a side
        // makes 78 at the start. The last case has Black to move with 9 against 18, and the sum is
        // still 27.
        int material;
    } cases[] = {{StartFEN, 78},
                 {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0},
                 {"4k3/p7/8/8/8/8/8/R3K1N1 w - - 0 1", 9},
                 {"3qk3/8/8/8/8/8/8/QQ2K3 b - - 0 1", 27}};
    for (const auto &c : cases) {
        const Board board = fromFEN(c.fen);
        EXPECT_EQ(wdlMaterial(&board), c.material) << c.fen;
    }
}

} // namespace
