// The manual page made from a --help text: its paragraphs and request lists become the page's
// paragraphs and entries whatever the lengths of the forms, and every row of the option table
// becomes an entry.

#include <gtest/gtest.h>

#include <string>

#include "manpage.h"
#include "options.h"

namespace {

// A --help text in the shape the page reads: a form too long for its column, a form continued on
// the next line, descriptions over several lines, a second list and a closing paragraph.
const char Usage[] = " [request]\n"
                     "\n"
                     "Reads UCI commands,\n"
                     "one a line.\n"
                     "\n"
                     "Requests:\n"
                     "  bench [depth [threads [hash]]] [nnue|hce]\n"
                     "                                          search the positions; with the\n"
                     "                                          network\n"
                     "  datagen file [games]\n"
                     "          [--chess960 fraction]\n"
                     "                                          play games\n"
                     "  --help, -h                              print this text\n"
                     "\n"
                     "Loop commands:\n"
                     "  perft <depth>                           count paths\n"
                     "\n"
                     "Any other argument is named.\n";

struct PieceCase {
    const char *piece;
};

class ManPageTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(ManPageTest, CarriesTheUsageOver) {
    const std::string page = manPage(Usage);
    EXPECT_NE(page.find(GetParam().piece), std::string::npos) << page;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ManPageTest,
    ::testing::Values(PieceCase{".PP\nReads UCI commands, one a line.\n.SH REQUESTS\n"},
                      PieceCase{".TP\n\\fBbench\\fR [depth [threads [hash]]] [nnue|hce]\n"
                                "search the positions; with the network\n"},
                      PieceCase{".TP\n\\fBdatagen\\fR file [games] [\\-\\-chess960 fraction]\nplay games\n"},
                      PieceCase{".TP\n\\fB\\-\\-help\\fR, \\-h\nprint this text\n"},
                      PieceCase{".SH LOOP COMMANDS\n.TP\n\\fBperft\\fR <depth>\ncount paths\n"},
                      PieceCase{".PP\nAny other argument is named.\n.SH OPTIONS\n"}));

TEST(ManPage, HasAnEntryForEveryOption) {
    const std::string page = manPage(Usage);
    size_t at = page.find(".SH OPTIONS\n");
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < UciOptionCount; i++) {
        at = page.find(std::string(".TP\n.B ") + UciOptions[i].name + "\n", at);
        EXPECT_NE(at, std::string::npos) << UciOptions[i].name << " missing or out of order";
    }
}

} // namespace
