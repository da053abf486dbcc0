// Corvane: a UCI chess engine.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench.h"
#include "board/board.h"
#include "eval/nnue.h"
#include "init.h"
#include "search/thread.h"
#include "search/tt.h"
#include "uci.h"

namespace {

// Printed after "Usage: <program>".
const char Usage[] =
    " [request]\n"
    "\n"
    "Without a request Corvane reads UCI commands on standard input and answers on standard\n"
    "output, for a chess GUI or a tournament manager (type \"uci\" to see its options).\n"
    "\n"
    "Requests:\n"
    "  bench [depth [threads [hash]]]          search 50 built-in positions (depth 13, 1 thread,\n"
    "                                          16 MB) and print each result and the node total\n"
    "  evalbook file [depth [threads [hash]]]  search every FEN line of a file (depth 12,\n"
    "                                          1 thread, 2 MB) and print the time taken\n"
    "  datagen file [games [threads [nodes [seed]]]] [--syzygy path] [--nnue network]\n"
    "                                          play self-play games and append their positions,\n"
    "                                          scores and results to file, for training\n"
    "  --help                                  print this text\n"
    "  --version                               print the id name line\n"
    "\n"
    "Any other argument is ignored and the UCI loop starts. Besides the UCI commands the loop\n"
    "knows perft <depth>, go perft <depth>, print (or d), eval, tbprobe and bench [depth].\n";

// --help and --version answer and end the program.
void handleInfoRequest(int argc, char **argv) {
    if (argc < 2) return;
    if (!strcmp(argv[1], "--help")) {
        const char *slash = strrchr(argv[0], '/');
        printf("Usage: %s%s", slash ? slash + 1 : argv[0], Usage);
        std::exit(0);
    }
    if (!strcmp(argv[1], "--version")) {
        printf("id name %s\n", EngineName);
        std::exit(0);
    }
}

} // namespace

int main(int argc, char **argv) {
    handleInfoRequest(argc, argv);

    initPrecomputedTables();
    loadInternalNetwork();
    initTT(16);
    Thread *threads = createThreadPool(1);

    static Board board;
    boardFromFEN(&board, StartFEN, 0);

    // bench and evalbook run their measurement and end the program.
    handleCommandLine(argc, argv);

    int status = uciLoop(&board, &threads);
    deleteThreadPool(threads);
    return status;
}
