/*
 * Fills the precomputed tables in a fixed order, ending with the choice of network kernels.
 */
#include "init.h"

#include "board/attacks.h"
#include "board/board.h"
#include "board/masks.h"
#include "eval/nnue.h"
#include "eval/psqt.h"
#include "search/search.h"

void initPrecomputedTables() {
    initAttacks();
    initMasks();
    initEval();
    initSearch();
    initZobrist();
    selectNetworkKernels(true);
}
