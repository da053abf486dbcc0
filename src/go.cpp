/*
 * Turns the words of a go command into search limits for a position, runs the search and prints
 * its reply. Parsing fills a SearchRequest that still holds both sides' clocks; buildLimits then
 * picks the side to move and decides which time rules apply. A search from the command loop begins
 * with text, while one from inside the program brings a finished request, and both paths meet in
 * buildLimits and getBestMove. The start time is passed along separately, so a caller can count
 * parsing as part of the thinking time.
 */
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
#include "search/search.h"
#include "search/timeman.h"

namespace {

// The value of go nodes or go mate: a positive decimal count (past 64 bits it saturates).
// Anything else is refused with one line and the limit stays off.
uint64_t positiveCount(const char *keyword, const char *text) {
    // The first digit must not be zero, so "0", "007", "-5" and "+5" are refused, and the scan to
    // the end of the word refuses "10k".
    if (*text >= '1' && *text <= '9') {
        const char *p = text;
        while (*p >= '0' && *p <= '9') p++;
        if (*p == '\0') return strtoull(text, nullptr, 10); // ULLONG_MAX when it overflows
    }
    writeOut("info string ignoring go %s %s: not a positive number\n", keyword, text);
    return 0;
}

} // namespace

void parseGoLine(SearchRequest *request, const char *command, Board *board) {
    uint16_t legal[MAX_MOVES];
    char texts[MAX_MOVES][8];
    // Moves are recognised by comparing text, so every legal move is spelled out first, in the
    // castling notation the board's chess960 flag selects.
    const int legalCount = genAllLegalMoves(board, legal);
    for (int i = 0; i < legalCount; i++) moveToString(legal[i], texts[i], board->chess960);

    // strtok_r writes terminators into its input, so it works on a copy; a longer command is cut
    // to fit.
    char line[sizeof GoRequest::command];
    snprintf(line, sizeof line, "%s", command);
    // Each token but the last needs a character and a separator: 512 bytes hold 511 characters, at
    // most 256 tokens, and there are 257 slots.
    char *tokens[sizeof line / 2 + 1];
    int tokenCount = 0;
    char *save = nullptr;
    for (char *token = strtok_r(line, " ", &save); token; token = strtok_r(nullptr, " ", &save))
        tokens[tokenCount++] = token;

    // Index 0 is the command word itself.
    for (int i = 1; i < tokenCount; i++) {
        const char *token = tokens[i];
        // A keyword at the very end of the line has no value: it reads as 0.
        const char *next = i + 1 < tokenCount ? tokens[i + 1] : "0";
        bool takesValue = true;
        if (!strcmp(token, "wtime"))
            request->clockMs[WHITE] = atoi(next), request->hasClock[WHITE] = true;
        else if (!strcmp(token, "btime"))
            request->clockMs[BLACK] = atoi(next), request->hasClock[BLACK] = true;
        else if (!strcmp(token, "winc"))
            request->incrementMs[WHITE] = atoi(next);
        else if (!strcmp(token, "binc"))
            request->incrementMs[BLACK] = atoi(next);
        else if (!strcmp(token, "movestogo"))
            request->movesToGo = atoi(next);
        else if (!strcmp(token, "movetime"))
            request->moveTimeMs = atoi(next);
        else if (!strcmp(token, "depth"))
            request->depth = atoi(next);
        else if (!strcmp(token, "nodes"))
            request->nodes = positiveCount(token, next);
        else if (!strcmp(token, "mate"))
            request->mate = (int)std::min<uint64_t>(positiveCount(token, next), MAX_DEPTH);
        else {
            takesValue = false;
            if (!strcmp(token, "infinite"))
                request->infinite = true;
            else if (!strcmp(token, "searchmoves"))
                request->searchMovesOnly = true;
        }
        // The value is consumed whatever it looks like: in "depth wtime 1000" the word wtime is
        // read as depth 0 and is not seen as a keyword.
        if (takesValue) {
            i += 1;
            continue;
        }
        // A move counts wherever it stands on the line, not just after searchmoves. The find keeps
        // repeats out: "e2e4 d2d4 e2e4" stores two moves. Words that match no legal move are
        // dropped without a message.
        uint16_t *named = request->moves;
        for (int m = 0; m < legalCount; m++)
            if (!strcmp(token, texts[m])
                && std::find(named, named + request->moveCount, legal[m]) == named + request->moveCount)
                named[request->moveCount++] = legal[m];
    }
}

void buildLimits(Limits *limits, const SearchRequest &request, Board *board, double startMs) {
    std::memset(limits, 0, sizeof *limits);
    const int side = board->sideToMove;
    limits->startMs = startMs;
    limits->clockMs = request.clockMs[side];
    limits->incrementMs = request.incrementMs[side];
    limits->movesToGo = request.movesToGo;
    limits->moveTimeMs = request.moveTimeMs;
    limits->targetDepth = request.depth;
    limits->nodeLimit = request.nodes;
    limits->mateLimit = request.mate;
    limits->infinite = request.infinite;
    limits->restrictRootMoves = request.searchMovesOnly;
    std::copy(request.moves, request.moves + request.moveCount, limits->searchMoves);

    // Zero stands for "not given", so "movetime 0" sets no fixed time.
    limits->fixedMoveTime = limits->moveTimeMs != 0;
    limits->fixedDepth = limits->targetDepth != 0;
    // go nodes and go mate alone have no clock: only their own limit (or stop) ends them.
    const bool ownLimit = limits->nodeLimit || limits->mateLimit;
    // With White to move, "go nodes 5000" gives false, while "go wtime 60000 nodes 5000" gives
    // true and keeps both limits. A bare "go" also gives true, since it has no limit of its own.
    limits->selfManaged = !limits->fixedDepth && !limits->fixedMoveTime && !limits->infinite
        && (request.hasClock[side] || !ownLimit);
    uint16_t legal[MAX_MOVES];
    // There cannot be more lines than root moves: MultiPV 5 with two named moves becomes 2. The
    // result is 0 when the position has no legal move, or when searchmoves named none.
    const int lines = std::clamp(request.multiPV, 1, (int)MAX_ROOT_MOVES);
    limits->multiPV =
        std::min(lines, limits->restrictRootMoves ? request.moveCount : genAllLegalMoves(board, legal));
}

void parseGoLimits(Limits *limits, const char *command, Board *board, int multiPV) {
    SearchRequest request;
    request.multiPV = multiPV;
    parseGoLine(&request, command, board);
    // buildLimits clears the whole struct, so the caller's start time is read out first and handed
    // back in.
    const double startMs = limits->startMs;
    buildLimits(limits, request, board, startMs);
}

void searchRequested(Thread *pool, Board *board, const SearchRequest &request, uint16_t *best,
                     uint16_t *ponder) {
    Limits limits;
    buildLimits(&limits, request, board, getRealTime());
    // No command loop prepares these flags on this path, so values left by an earlier search are
    // cleared before the new one starts.
    ABORT_SIGNAL.store(0, std::memory_order_relaxed);
    IS_PONDERING.store(0, std::memory_order_relaxed);
    getBestMove(pool, board, &limits, best, ponder);
}

void uciGo(GoRequest *request) {
    // The search works on its own copies: the loop may print or perft the game board meanwhile.
    const double startMs = getRealTime();
    // parseGoLine plays and takes back moves while it lists the legal ones, so even parsing has to
    // use the copy.
    Board board = *request->board;
    SearchRequest words;
    words.multiPV = request->multiPV;
    parseGoLine(&words, request->command, &board);
    Limits limits;
    buildLimits(&limits, words, &board, startMs);

    uint16_t best, ponder;
    getBestMove(request->threads, &board, &limits, &best, &ponder);

    // "0000" is the UCI null move, sent when the search has no move to give. ponderText stays
    // unset until there is a ponder move to print.
    char bestText[8] = "0000", ponderText[8];
    if (best != MOVE_NONE) moveToString(best, bestText, board.chess960);
    if (ponder != MOVE_NONE) {
        moveToString(ponder, ponderText, board.chess960);
        writeOut("bestmove %s ponder %s\n", bestText, ponderText);
    } else
        writeOut("bestmove %s \n", bestText);
}
