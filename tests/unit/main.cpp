// Unit-test runner: fills the precomputed tables in start-up order, then runs every test.

#include <gtest/gtest.h>

#include "board/attacks.h"
#include "board/board.h"
#include "board/masks.h"
#include "eval/psqt.h"
#include "search/search.h"
#include "search/tt.h"

int main(int argc, char **argv) {
    // Start-up order: attacks, masks, PSQT, search tables, Zobrist keys, transposition table.
    // (Each subsystem adds its init call here once it exists.)
    initAttacks();
    initMasks();
    initEval();
    initSearch();
    initZobrist();
    initTT(16);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
