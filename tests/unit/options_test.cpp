// The option table: every row must be one the `uci` reply and setoption can serve, so that a row
// added later cannot advertise a default outside its own range or shadow another name.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "options.h"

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

} // namespace
