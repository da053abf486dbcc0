// The option table: every row must be one the `uci` reply and setoption can serve, so that a row
// added later cannot advertise a default outside its own range or shadow another name.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <strings.h>

#include "common/output.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "options.h"
#include "search/skill.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/wdl.h"
#include "support.h"
#include "tablebase/probe.h"

namespace {

TEST(OptionTable, RowsAreWellFormed) {
    for (int i = 0; i < UciOptionCount; i++) {
        const UciOption &option = UciOptions[i];
        SCOPED_TRACE(option.name);
        // " value " ends a name in a setoption line.
        EXPECT_EQ(strstr(option.name, " value"), nullptr);
        for (int j = 0; j < i; j++)
            EXPECT_NE(strcasecmp(option.name, UciOptions[j].name), 0) << "same name as row " << j;
        if (option.type == OPTION_SPIN) {
            char *end;
            const long shown = strtol(option.shown, &end, 10);
            EXPECT_EQ(*end, '\0');
            EXPECT_LE(option.min, shown);
            EXPECT_LE(shown, option.max);
            EXPECT_NE(strstr(option.reply, "%d"), nullptr);
        }
        if (option.type == OPTION_CHECK) {
            EXPECT_TRUE(!strcmp(option.shown, "false") || !strcmp(option.shown, "true"));
        }
        if (option.type == OPTION_BUTTON) {
            EXPECT_EQ(option.shown, nullptr);
        }
        // An option that does something says what it did.
        EXPECT_EQ(option.set == nullptr, option.reply == nullptr);
    }
}

TEST(OptionTable, UciLinesFollowTheTable) {
    const std::string lines = optionLines();
    size_t at = 0;
    for (int i = 0; i < UciOptionCount; i++) {
        const std::string start = std::string("option name ") + UciOptions[i].name + " type ";
        ASSERT_EQ(lines.compare(at, start.size(), start), 0) << lines.substr(at, 80);
        at = lines.find('\n', at) + 1;
    }
    EXPECT_EQ(at, lines.size());
}

// The value each option has in force, as the `uci` reply would write it: read from where the
// engine keeps it, not from the table. A row added without a reader here fails the test below.
std::string number(int value) { return std::to_string(value); }
std::string check(int on) { return on ? "true" : "false"; }

const std::map<std::string, std::function<std::string(const LoopOptions &)>> InForce = {
    {"Hash", [](const LoopOptions &) { return number(hashSizeMBTT()); }},
    {"Threads", [](const LoopOptions &loop) { return number((*loop.threads)->poolSize); }},
    {"MultiPV", [](const LoopOptions &loop) { return number(loop.multiPV); }},
    {"ContemptDrawPenalty", [](const LoopOptions &) { return number(ContemptDrawPenalty); }},
    {"ContemptComplexity", [](const LoopOptions &) { return number(ContemptComplexity); }},
    {"MoveOverhead", [](const LoopOptions &) { return number(MoveOverhead); }},
    {"SyzygyPath", [](const LoopOptions &) { return std::string(TB_LARGEST ? "(tables)" : "<empty>"); }},
    {"SyzygyProbeDepth", [](const LoopOptions &) { return number(TB_PROBE_DEPTH); }},
    {"Ponder", [](const LoopOptions &) { return check(0); }}, // nothing in the engine to set
    {"AnalysisMode", [](const LoopOptions &loop) { return check(loop.analysisMode); }},
    {"UCI_Chess960", [](const LoopOptions &loop) { return check(loop.chess960); }},
    {"UCI_ShowWDL", [](const LoopOptions &) { return check(SHOW_WDL); }},
    {"UCI_AnalyseMode", [](const LoopOptions &loop) { return check(loop.analyseMode); }},
    {"UCI_LimitStrength", [](const LoopOptions &) { return check(UCI_LIMIT_STRENGTH); }},
    {"UCI_Elo", [](const LoopOptions &) { return number(UCI_ELO); }},
    {"Skill Level", [](const LoopOptions &) { return number(SKILL_LEVEL); }},
    {"UseNNUE", [](const LoopOptions &) { return check(StartUseNNUE); }},
    {"EvalFile", [](const LoopOptions &) { return std::string(EvalFileName); }},
    {"Syzygy50MoveRule", [](const LoopOptions &) { return check(SYZYGY_50_MOVE_RULE); }},
    {"Debug Log File", [](const LoopOptions &) { return debugLogName(); }},
};

TEST(OptionTable, ShownDefaultsAreTheStartValues) {
    // As start-up makes the state the options read (the other values are the variables' own).
    Thread *pool = createThreadPool(START_THREADS);
    ASSERT_NE(pool, nullptr);
    const int hash = hashSizeMBTT();
    ASSERT_TRUE(initTT(START_HASH_MB));
    LoopOptions loop;
    loop.threads = &pool;

    for (int i = 0; i < UciOptionCount; i++) {
        const UciOption &option = UciOptions[i];
        if (option.type == OPTION_BUTTON) continue;
        SCOPED_TRACE(option.name);
        const auto reader = InForce.find(option.name);
        ASSERT_NE(reader, InForce.end()) << "no reader of the value in force";
        EXPECT_EQ(reader->second(loop), option.shown);
    }
    deleteThreadPool(pool);
    initTT(hash);
}

} // namespace
