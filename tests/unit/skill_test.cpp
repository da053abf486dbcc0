// Weakened play: the strength scale, what a weakening does to the limits of a search, and the
// choice among the lines.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/scores.h"
#include "eval/nnue.h"
#include "search/limits.h"
#include "search/skill.h"

namespace {

// Strength settings from a table go through skillStrength once per evaluation scale, and an elo
// sweep checks that a higher strength never lowers the node cap or raises the weakness or line
// count. A second table sets the global options, lets weakenSearch edit a Limits and compares the
// result. The last tests draw a line repeatedly from scores, passing a random state that the
// caller seeds and owns.
struct StrengthCase {
    const char *name;
    int limitStrength, elo, level;
    double strength;
};

// With limitStrength 0 the level decides and the elo is ignored; with 1 it is the other way round,
// so level 0 beside UCI_ELO_MAX still gives SKILL_MAX. Values out of range are clamped: level -3
// gives 0.
const StrengthCase StrengthCases[] = {
    {"full by default", 0, UCI_ELO_DEFAULT, SKILL_MAX, SKILL_MAX},
    {"skill level alone", 0, 2000, 7, 7},
    {"level below range", 0, 2000, -3, 0},
    {"highest elo is full strength", 1, UCI_ELO_MAX, 0, SKILL_MAX},
    {"elo above range", 1, 9999, 0, SKILL_MAX},
};

// Both evaluations' scales.
class SkillStrength : public ::testing::TestWithParam<bool> {};

TEST_P(SkillStrength, FromLevelOrElo) {
    const bool network = GetParam();
    for (const StrengthCase &c : StrengthCases)
        EXPECT_DOUBLE_EQ(skillStrength(c.limitStrength, c.elo, c.level, network), c.strength) << c.name;
    EXPECT_DOUBLE_EQ(skillStrength(1, 100, SKILL_MAX, network),
                     skillStrength(1, UCI_ELO_MIN, SKILL_MAX, network))
        << "an elo below the range plays as the lowest";
    EXPECT_LT(skillStrength(1, UCI_ELO_MIN, SKILL_MAX, network),
              skillStrength(1, UCI_ELO_MIN + 1, SKILL_MAX, network));
}

TEST_P(SkillStrength, GrowsWithEloAndItsCostsShrink) {
    // Below any valid strength, so a strength of 0 at the lowest elo still counts as growth. The
    // cost helpers are given 0 instead of this -1 on the first round.
    double previous = -1;
    for (int elo = UCI_ELO_MIN; elo <= UCI_ELO_MAX; elo += 25) {
        const double strength = skillStrength(1, elo, 5, GetParam());
        EXPECT_GT(strength, previous) << elo;
        EXPECT_GE(skillNodeCap(strength), skillNodeCap(previous < 0 ? 0 : previous)) << elo;
        EXPECT_LE(skillWeakness(strength), skillWeakness(previous < 0 ? 0 : previous)) << elo;
        EXPECT_LE(skillLines(strength), skillLines(previous < 0 ? 0 : previous)) << elo;
        previous = strength;
    }
    EXPECT_EQ(skillWeakness(SKILL_MAX), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, SkillStrength, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return std::string(param.param ? "Network" : "Design");
                         });

struct WeakenCase {
    const char *name;
    int limitStrength, elo, level;
    int multiPV, rootMoves;
    uint64_t nodeLimit;
    bool weakened;
    int lines;        // multiPV afterwards
    uint64_t nodeCap; // 0: the cap of the strength
};

// The lines widen to SKILL_LINES at most, never beyond the root moves (2 moves give 2 lines) and
// never below the multiPV asked for (8 stays 8).
const WeakenCase WeakenCases[] = {
    {"full strength untouched", 0, 1500, SKILL_MAX, 1, 20, 0, false, 1, 0},
    {"full strength keeps go nodes", 0, 1500, SKILL_MAX, 3, 20, 5000, false, 3, 5000},
    {"skill level widens to four lines", 0, 2550, 0, 1, 20, 0, true, SKILL_LINES, 0},
    {"near full strength one line", 1, 2530, SKILL_MAX, 1, 20, 0, true, 1, 0},
    {"fewer root moves than lines", 1, 1500, SKILL_MAX, 1, 2, 0, true, 2, 0},
    {"a wider multipv stays", 1, 1500, SKILL_MAX, 8, 20, 0, true, 8, 0},
    {"a smaller go nodes stays", 1, 2000, SKILL_MAX, 1, 20, 100, true, SKILL_LINES, 100},
};

TEST(WeakenSearch, SetsLinesAndNodeCap) {
    // weakenSearch is handed no strength and takes it from these globals, so they are put back at
    // the end for the tests that run later.
    const int saved[3] = {UCI_LIMIT_STRENGTH, UCI_ELO, SKILL_LEVEL};
    for (const WeakenCase &c : WeakenCases) {
        UCI_LIMIT_STRENGTH = c.limitStrength, UCI_ELO = c.elo, SKILL_LEVEL = c.level;
        Limits limits;
        // The memcmp below compares raw bytes, so every byte must start out defined.
        std::memset(&limits, 0, sizeof limits);
        limits.multiPV = c.multiPV;
        limits.nodeLimit = c.nodeLimit;
        Limits before = limits;
        weakenSearch(&limits, c.rootMoves);
        if (!c.weakened) {
            EXPECT_EQ(std::memcmp(&limits, &before, sizeof limits), 0) << c.name;
            continue;
        }
        const double strength = skillStrength(c.limitStrength, c.elo, c.level, UseNNUE);
        EXPECT_EQ(limits.multiPV, c.lines) << c.name;
        EXPECT_EQ(limits.nodeLimit, c.nodeCap ? c.nodeCap : skillNodeCap(strength)) << c.name;
        EXPECT_GT(limits.skillWeakness, 0) << c.name;
    }
    UCI_LIMIT_STRENGTH = saved[0], UCI_ELO = saved[1], SKILL_LEVEL = saved[2];
}

TEST(ChooseSkillLine, AMateIsAlwaysPlayed) {
    uint64_t random = 1;
    const int values[] = {50, MATE_SCORE - 3, 40, 30};
    for (int draw = 0; draw < 200; draw++) EXPECT_EQ(chooseSkillLine(values, 4, 1000, &random), 1);
}

TEST(ChooseSkillLine, StaysWithinTheWeaknessAndVaries) {
    uint64_t random = 12345;
    // With a weakness of 60 the limit lies at 100 - 60 = 40: 80 is within reach, while 20 and the
    // mated line are not. Only indices 0 and 1 may appear, and 500 draws must show both.
    const int values[] = {100, 80, 20, -MATE_SCORE + 5};
    std::set<int> chosen;
    for (int draw = 0; draw < 500; draw++) {
        const int line = chooseSkillLine(values, 4, 60, &random);
        EXPECT_LT(line, 2) << "a line more than the weakness below the best";
        chosen.insert(line);
    }
    EXPECT_EQ(chosen.size(), 2u) << "the random term never moved the choice";

    const int close[] = {10, 9, 8};
    // The second line trails by 1, which is the whole weakness, and still must not be chosen.
    EXPECT_EQ(chooseSkillLine(close, 3, 1, &random), 0) << "a weakness of 1 keeps the best line";
}

} // namespace
