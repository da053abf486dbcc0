#include "go.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "board/move.h"
#include "common/output.h"
#include "movegen/movegen.h"
#include "search/launch.h"
#include "search/limits.h"
#include "search/timeman.h"
#include "uci.h"

namespace {

// The value of go nodes or go mate: a positive decimal count (past 64 bits it saturates).
// Anything else is refused with one line and the limit stays off.
uint64_t positiveCount(const char *keyword, const char *text) {
    if (*text >= '1' && *text <= '9') {
        const char *p = text;
        while (*p >= '0' && *p <= '9') p++;
        if (*p == '\0') return strtoull(text, nullptr, 10); // ULLONG_MAX when it overflows
    }
    writeOut("info string ignoring go %s %s: not a positive number\n", keyword, text);
    return 0;
}

} // namespace

void parseGoLimits(Limits *limits, const char *command, Board *board, int multiPV) {
    uint16_t legal[MAX_MOVES];
    char texts[MAX_MOVES][8];
    const int legalCount = genAllLegalMoves(board, legal);
    for (int i = 0; i < legalCount; i++) moveToString(legal[i], texts[i], board->chess960);

    char line[sizeof GoRequest::command];
    snprintf(line, sizeof line, "%s", command);
    char *tokens[sizeof line / 2 + 1];
    int tokenCount = 0;
    char *save = nullptr;
    for (char *token = strtok_r(line, " ", &save); token; token = strtok_r(nullptr, " ", &save))
        tokens[tokenCount++] = token;

    const bool white = board->sideToMove == WHITE;
    double wtime = 0, btime = 0, winc = 0, binc = 0;
    bool hasClock[COLOUR_NB] = {false, false};
    int collected = 0;
    limits->movesToGo = -1;

    for (int i = 1; i < tokenCount; i++) {
        const char *token = tokens[i];
        // A keyword at the very end of the line has no value: it reads as 0.
        const char *next = i + 1 < tokenCount ? tokens[i + 1] : "0";
        bool takesValue = true;
        if (!strcmp(token, "wtime"))
            wtime = atoi(next), hasClock[WHITE] = true;
        else if (!strcmp(token, "btime"))
            btime = atoi(next), hasClock[BLACK] = true;
        else if (!strcmp(token, "winc"))
            winc = atoi(next);
        else if (!strcmp(token, "binc"))
            binc = atoi(next);
        else if (!strcmp(token, "movestogo"))
            limits->movesToGo = atoi(next);
        else if (!strcmp(token, "movetime"))
            limits->moveTimeMs = atoi(next);
        else if (!strcmp(token, "depth"))
            limits->targetDepth = atoi(next);
        else if (!strcmp(token, "nodes"))
            limits->nodeLimit = positiveCount(token, next);
        else if (!strcmp(token, "mate"))
            limits->mateLimit = (int)std::min<uint64_t>(positiveCount(token, next), MAX_DEPTH);
        else {
            takesValue = false;
            if (!strcmp(token, "infinite"))
                limits->infinite = 1;
            else if (!strcmp(token, "searchmoves"))
                limits->restrictRootMoves = 1;
        }
        if (takesValue) {
            i += 1;
            continue;
        }
        uint16_t *named = limits->searchMoves;
        for (int m = 0; m < legalCount; m++)
            if (!strcmp(token, texts[m])
                && std::find(named, named + collected, legal[m]) == named + collected)
                named[collected++] = legal[m];
    }

    limits->clockMs = white ? wtime : btime;
    limits->incrementMs = white ? winc : binc;
    limits->fixedMoveTime = limits->moveTimeMs != 0;
    limits->fixedDepth = limits->targetDepth != 0;
    // go nodes and go mate alone have no clock: only their own limit (or stop) ends them.
    const bool clockGiven = white ? hasClock[WHITE] : hasClock[BLACK];
    const bool ownLimit = limits->nodeLimit || limits->mateLimit;
    limits->selfManaged =
        !limits->fixedDepth && !limits->fixedMoveTime && !limits->infinite && (clockGiven || !ownLimit);
    const int lines = std::clamp(multiPV, 1, (int)MAX_ROOT_MOVES);
    limits->multiPV = std::min(lines, limits->restrictRootMoves ? collected : legalCount);
}

void uciGo(GoRequest *request) {
    // The search works on its own copies: the loop may print or perft the game board meanwhile.
    Limits limits;
    std::memset(&limits, 0, sizeof limits);
    limits.startMs = getRealTime();
    Board board = *request->board;
    parseGoLimits(&limits, request->command, &board, request->multiPV);

    uint16_t best, ponder;
    getBestMove(request->threads, &board, &limits, &best, &ponder);

    char bestText[8] = "0000", ponderText[8];
    if (best != MOVE_NONE) moveToString(best, bestText, board.chess960);
    if (ponder != MOVE_NONE) {
        moveToString(ponder, ponderText, board.chess960);
        writeOut("bestmove %s ponder %s\n", bestText, ponderText);
    } else
        writeOut("bestmove %s \n", bestText);

    READYLOCK.release();
}
