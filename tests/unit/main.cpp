// Unit-test runner: fills the precomputed tables as the engine does at start-up, creates the
// transposition table, then runs every test.

#include <gtest/gtest.h>

#include "init.h"
#include "search/tt.h"

int main(int argc, char **argv) {
    initPrecomputedTables();
    initTT(16);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
