// The tuning program's options: every entry of the network's search parameters is one option
// within its range, and setting one changes the network's set (and its reductions) alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <strings.h>

#include "options.h"
#include "search/params.h"

namespace {

TEST(TunableParams, CoverEveryEntryOfTheNetworksSetOnce) {
    int count;
    const TunableParam *params = tunableParams(&count);
    const uintptr_t first = reinterpret_cast<uintptr_t>(&NetworkParams);
    const uintptr_t end = first + sizeof(SearchParams);
    std::set<uintptr_t> entries;
    for (int i = 0; i < count; i++) {
        const TunableParam &p = params[i];
        SCOPED_TRACE(p.name);
        const uintptr_t at = reinterpret_cast<uintptr_t>(p.value);
        EXPECT_TRUE(at >= first && at < end);
        EXPECT_TRUE(entries.insert(at).second) << "an entry with two options";
        for (int j = 0; j < i; j++) EXPECT_NE(strcasecmp(p.name, params[j].name), 0);
        EXPECT_EQ(*p.value, p.shown); // the default the `uci` reply shows is the one in force
        EXPECT_LE(p.min, p.shown);
        EXPECT_LE(p.shown, p.max);
        if (p.isSwitch) {
            EXPECT_EQ(p.min, 0);
            EXPECT_EQ(p.max, 1);
        }
    }
    EXPECT_EQ(entries.size() * sizeof(int), sizeof(SearchParams));
}

TEST(TunableParams, SetOptionChangesTheNetworksSetAlone) {
    LoopOptions loop{};
    const int designFirst = DesignReductions[1][8];
    uciSetOption("setoption name LMRBase value 175", &loop);
    EXPECT_EQ(NetworkParams.LMRBase, 175);
    EXPECT_EQ(NetworkReductions[1][8], 1); // 1.75 + ln(1) ln(8) / 2.25
    EXPECT_EQ(DesignReductions[1][8], designFirst);

    uciSetOption("setoption name lmrbase value many", &loop); // refused: the value stays
    EXPECT_EQ(NetworkParams.LMRBase, 175);
    uciSetOption("setoption name LMRBase value 100000", &loop); // clamped into the range
    EXPECT_EQ(NetworkParams.LMRBase, 250);

    uciSetOption("setoption name LateMovePruningCounts[1][3] value 20", &loop);
    EXPECT_EQ(NetworkParams.LateMovePruningCounts[1][3], 20);
    uciSetOption("setoption name RootUnpruned value false", &loop);
    EXPECT_EQ(NetworkParams.RootUnpruned, 0);
    uciSetOption("setoption name RootUnpruned value maybe", &loop);
    EXPECT_EQ(NetworkParams.RootUnpruned, 0);

    // The `uci` reply keeps showing the values the program started with.
    const std::string lines = optionLines();
    EXPECT_NE(lines.find("option name LMRBase type spin default 75 min 0 max 250\n"), std::string::npos);
    EXPECT_NE(lines.find("option name RootUnpruned type check default true\n"), std::string::npos);

    NetworkParams = NetworkDefaultParams;
    initReductionTables();
}

} // namespace
