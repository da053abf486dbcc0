// Unit-test runner: fills the precomputed tables as the engine does at start-up, creates the
// transposition table, then runs every test. The tests check the hand-tuned evaluation and the
// design's search, so they run with UseNNUE off; a test of the network turns it on itself.

#include <gtest/gtest.h>

#include "eval/nnue.h"
#include "init.h"
#include "search/tt.h"

int StartUseNNUE;

int main(int argc, char **argv) {
    initPrecomputedTables();
    initTT(16);
    StartUseNNUE = UseNNUE;
    UseNNUE = 0;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
