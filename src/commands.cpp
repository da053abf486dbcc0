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

// The legal move whose text is the length characters at text, or MOVE_NONE.
uint16_t legalMoveNamed(Board *board, const char *text, size_t length) {
    uint16_t moves[MAX_MOVES];
    char name[8];
    const int count = genAllLegalMoves(board, moves);
    for (int i = 0; i < count; i++) {
        moveToString(moves[i], name, board->chess960);
        if (strlen(name) == length && !strncmp(name, text, length)) return moves[i];
    }
    return MOVE_NONE;
}

// Plays the move texts of a position line in order. The first one that is not legal where it
// stands ends the list, with one line that names it and what was left unplayed: playing on
// would move for the wrong side.
void playMoveList(Board *board, const char *list) {
    for (const char *p = list;;) {
        while (*p == ' ') p++;
        if (!*p) return;
        const char *start = p;
        while (*p && *p != ' ') p++;
        const uint16_t move = legalMoveNamed(board, start, (size_t)(p - start));
        if (move == MOVE_NONE) {
            std::string rest(start);
            while (!rest.empty() && rest.back() == ' ') rest.pop_back();
            writeOut("info string position: %.*s is not legal here; not played: %s\n", (int)(p - start),
                     start, rest.c_str());
            return;
        }
        applyGameMove(board, move);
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

    if (moves) playMoveList(&next, moves + strlen("moves"));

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
    // The key and the checkers, which a bug report needs, after what print has always shown.
    std::string checkers;
    for (Bitboard left = board->checkers; left;) {
        char square[3];
        squareToString(poplsb(&left), square);
        checkers += std::string(" ") + square;
    }
    writeOut("%s\n%s\n\nKey: %016" PRIX64 "\nCheckers:%s\n", picture, fen, board->zobristKey,
             checkers.c_str());
}

void uciEval(Thread *thread, Board *board) {
    // The same value the search would see at the root.
    setContempt(&thread->evalState, rootContempt(board));
    writeOut("eval %d\n", evaluateBoard(&thread->evalState, board));
}

void uciTbProbe(Board *board) {
    const TbValues values = tablebasesProbeValues(board);
    char wdl[16] = "none", dtz[16] = "none";
    if (values.wdlFound) snprintf(wdl, sizeof wdl, "%d", values.wdl);
    if (values.dtzFound) snprintf(dtz, sizeof dtz, "%d", values.dtz);
    writeOut("wdl %s dtz %s\n", wdl, dtz);
}
