// Corvane: a UCI chess engine. Start-up fills the tables in their order, then a command-line
// request (bench, evalbook, datagen, --help, --version) runs and ends the program, or the
// command loop starts.

#include "board/board.h"
#include "cmdline.h"
#include "eval/nnue.h"
#include "init.h"
#include "options.h"
#include "search/thread.h"
#include "search/tt.h"
#include "uci.h"

int main(int argc, char **argv) {
    initPrecomputedTables();
    loadInternalNetwork();
    initTT(START_HASH_MB);
    Thread *threads = createThreadPool(START_THREADS);

    static Board board;
    boardFromFEN(&board, StartFEN, 0);

    runCommandLine(argc, argv);

    int status = uciLoop(&board, &threads);
    deleteThreadPool(threads);
    return status;
}
