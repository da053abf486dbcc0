#include "commands.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/move.h"
#include "common/output.h"
#include "eval/evaluate.h"
#include "movegen/movegen.h"
#include "search/thread.h"
#include "tablebase/probe.h"

namespace {

const char *StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Keys older than this are dropped from a long game's history: the search needs room for its own
// plies, and no position older than the fifty-move window can repeat.
constexpr int HistoryKeep = 200;
constexpr int HistoryLimit = 300;

// Plays one move text if it names a legal move; unmatched texts are skipped.
void playMoveText(Board *board, const char *text, size_t length) {
    if (length < 4 || length > 5) return;

    uint16_t moves[MAX_MOVES];
    char name[8];
    int count = genAllLegalMoves(board, moves);
    for (int i = 0; i < count; i++) {
        moveToString(moves[i], name, board->chess960);
        if (strlen(name) == length && !strncmp(name, text, length)) {
            Undo undo;
            applyMove(board, moves[i], &undo);
            if (board->halfmoveClock == 0)
                board->historyLength = 0;
            else if (board->historyLength > HistoryLimit)
                trimKeyHistory(board, HistoryKeep);
            return;
        }
    }
}

} // namespace

void uciPosition(const char *line, Board *board, int chess960) {
    // Work on a copy so that a refused FEN leaves the game as it was.
    Board next = *board;

    const char *moves = strstr(line, "moves");
    if (const char *fen = strstr(line, "fen")) {
        // The FEN runs up to the move list; GUIs may leave out its last two fields.
        const char *start = fen + 3;
        const char *end = moves && moves > start ? moves : start + strlen(start);
        while (start < end && *start == ' ') start++;
        std::string text(start, end);
        if (const char *reason = validateFEN(text.c_str(), chess960)) {
            writeOut("info string invalid FEN: %s\n", reason);
            return;
        }
        boardFromFEN(&next, text.c_str(), chess960);
    } else if (strstr(line, "startpos"))
        boardFromFEN(&next, StartFEN, chess960);

    if (moves) {
        const char *p = moves + 5;
        while (*p) {
            while (*p == ' ') p++;
            const char *start = p;
            while (*p && *p != ' ') p++;
            if (p > start) playMoveText(&next, start, (size_t)(p - start));
        }
    }

    *board = next;
}

void uciPerft(const char *line, Board *board) {
    const char *text = line + 5;
    long depth = strtol(text, nullptr, 10);
    uint64_t count = depth <= 0 ? 1 : perft(board, (int)(depth > 64 ? 64 : depth));
    writeOut("%" PRIu64 "\n", count);
}

void uciGoPerft(const char *line, Board *board) {
    // The depth follows "go perft"; without one, or below 1, there is nothing to divide.
    const char *text = line + strlen("go perft");
    char *end;
    long depth = strtol(text, &end, 10);
    if (end == text || depth < 1) {
        writeOut("info string go perft needs a depth of 1 or more\n");
        return;
    }
    depth = depth > 64 ? 64 : depth;

    uint16_t moves[MAX_MOVES];
    char name[8];
    uint64_t total = 0;
    const int count = genAllLegalMoves(board, moves);
    for (int i = 0; i < count; i++) {
        Board next = *board;
        Undo undo;
        applyMove(&next, moves[i], &undo);
        const uint64_t nodes = perft(&next, (int)depth - 1);
        total += nodes;
        moveToString(moves[i], name, board->chess960);
        writeOut("%s: %" PRIu64 "\n", name, nodes);
    }
    writeOut("\nNodes searched: %" PRIu64 "\n", total);
}

void uciPrint(Board *board) {
    char picture[1024], fen[256];
    printBoard(board, picture);
    boardToFEN(board, fen);
    writeOut("%s\n%s\n\n", picture, fen);
}

void uciEval(Thread *thread, Board *board) {
    // The same value the search would see at the root.
    thread->contempt = searchContempt(board);
    writeOut("eval %d\n", evaluateBoard(thread, board));
}

void uciTbProbe(Board *board) {
    const TbValues values = tablebasesProbeValues(board);
    char wdl[16] = "none", dtz[16] = "none";
    if (values.wdlFound) snprintf(wdl, sizeof wdl, "%d", values.wdl);
    if (values.dtzFound) snprintf(dtz, sizeof dtz, "%d", values.dtz);
    writeOut("wdl %s dtz %s\n", wdl, dtz);
}
