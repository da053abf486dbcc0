// Corvane: a UCI chess engine.

#include "bench.h"
#include "board/board.h"
#include "init.h"
#include "search/thread.h"
#include "search/tt.h"
#include "uci.h"

int main(int argc, char **argv) {
    initPrecomputedTables();
    initTT(16);
    Thread *threads = createThreadPool(1);

    static Board board;
    boardFromFEN(&board, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0);

    // bench and evalbook run their measurement and end the program.
    handleCommandLine(argc, argv);

    int status = uciLoop(&board, &threads);
    deleteThreadPool(threads);
    return status;
}
