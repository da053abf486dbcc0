// Engine glue into the tablebase code: the search's WDL probe, the root move choice and the
// values of the tbprobe command, all on the engine's Board.

#include "tablebase/probe.h"

#include "board/board.h"
#include "board/move.h"
#include "common/output.h"
#include "common/scores.h"
#include "tablebase/probing.h"

int TB_PROBE_DEPTH = 0;
int ANALYSISMODE = 0;
int SYZYGY_50_MOVE_RULE = 1;

namespace {

// A class as the engine counts it: without the fifty-move rule a cursed win is a win and a
// blessed loss a loss. TB_RESULT_FAILED stays what it is.
unsigned countedClass(unsigned wdl) {
    if (SYZYGY_50_MOVE_RULE) return wdl;
    if (wdl == TB_CURSED_WIN) return TB_WIN;
    if (wdl == TB_BLESSED_LOSS) return TB_LOSS;
    return wdl;
}

int pieceCount(const Board *board) { return popcount(board->colours[WHITE] | board->colours[BLACK]); }

// The Board's position in the tablebase code's form; false when the tables cannot be asked.
bool positionFromBoard(const Board *board, tb::TbPosition *pos) {
    return tb::make_position(pos, board->colours[WHITE], board->colours[BLACK], board->pieces[KING],
                             board->pieces[QUEEN], board->pieces[ROOK], board->pieces[BISHOP],
                             board->pieces[KNIGHT], board->pieces[PAWN], board->halfmoveClock & 0xFF,
                             board->enPassantSquare < 0 ? 0 : (unsigned)board->enPassantSquare,
                             board->sideToMove == WHITE);
}

// The engine's move for a root result.
uint16_t resultToMove(const Board *board, unsigned result) {
    int from = (int)tb::result_from(result), to = (int)tb::result_to(result);
    unsigned promotes = tb::result_promotes(result);
    if (tb::result_ep(result)) return makeMove(from, board->enPassantSquare, MOVE_ENPASS);
    if (promotes) return makeMove(from, to, MOVE_PROMOTION | (int)((4 - promotes) << 14));
    return makeMove(from, to, MOVE_NORMAL);
}

// The tables' results of every legal root move (TB_RESULT_FAILED after the last) and the one
// they choose, or TB_RESULT_FAILED when they cannot answer.
unsigned probeRoot(Board *board, unsigned *results) {
    if (board->castlingRooks || pieceCount(board) > TB_LARGEST) return TB_RESULT_FAILED;
    tb::TbPosition pos;
    if (!positionFromBoard(board, &pos)) return TB_RESULT_FAILED;
    return tb::tb_probe_root(&pos, results);
}

} // namespace

unsigned tablebasesProbeWDL(Board *board, int depth) {
    // The cheap tests first: most nodes never build a position.
    if (board->castlingRooks || board->halfmoveClock != 0) return TB_RESULT_FAILED;
    int n = pieceCount(board);
    if (n > TB_LARGEST || (n == TB_LARGEST && depth < TB_PROBE_DEPTH)) return TB_RESULT_FAILED;

    return countedClass(tb::tb_probe_wdl(
        board->colours[WHITE], board->colours[BLACK], board->pieces[KING], board->pieces[QUEEN],
        board->pieces[ROOK], board->pieces[BISHOP], board->pieces[KNIGHT], board->pieces[PAWN], 0,
        board->enPassantSquare < 0 ? 0 : (unsigned)board->enPassantSquare, board->sideToMove == WHITE));
}

int tablebasesScoreWDL(unsigned wdl, int height, int *bound) {
    if (wdl == TB_LOSS) {
        *bound = BOUND_UPPER;
        return height - TB_WIN_SCORE;
    }
    if (wdl == TB_WIN) {
        *bound = BOUND_LOWER;
        return TB_WIN_SCORE - height;
    }
    *bound = BOUND_EXACT;
    return 0;
}

bool tablebasesProbeDTZ(Board *board, uint16_t *excluded, uint16_t *best, uint16_t *ponder, unsigned *wdl) {
    unsigned results[tb::TB_MAX_MOVES + 1];
    const unsigned chosen = probeRoot(board, results);
    if (chosen == TB_RESULT_FAILED) return false;

    if (!ANALYSISMODE) {
        *best = resultToMove(board, chosen);
        *ponder = MOVE_NONE;
        if (wdl) *wdl = countedClass(tb::result_wdl(chosen));
        return true;
    }

    // Analysis: search on, but never with a move that spoils the tablebase result.
    static_assert(int(tb::TB_MAX_MOVES) <= int(MAX_MOVES), "each root result has its place");
    for (int k = 0; k < tb::TB_MAX_MOVES && results[k] != TB_RESULT_FAILED; k++) {
        if (countedClass(tb::result_wdl(results[k])) == countedClass(tb::result_wdl(chosen))) continue;
        uint16_t move = resultToMove(board, results[k]);
        char text[8];
        excluded[k] = move;
        moveToString(move, text, board->chess960);
        writeOut("info string ignoring %s as per Syzygy\n", text);
    }
    return false;
}

int tablebasesRootVerdict(Board *board, unsigned *wdl, uint16_t *keeping) {
    unsigned results[tb::TB_MAX_MOVES + 1];
    const unsigned chosen = probeRoot(board, results);
    if (chosen == TB_RESULT_FAILED) return 0;
    int count = 0;
    for (int k = 0; k < tb::TB_MAX_MOVES && results[k] != TB_RESULT_FAILED; k++)
        if (countedClass(tb::result_wdl(results[k])) == countedClass(tb::result_wdl(chosen)))
            keeping[count++] = resultToMove(board, results[k]);
    *wdl = countedClass(tb::result_wdl(chosen));
    return count;
}

TbValues tablebasesProbeValues(const Board *board) {
    TbValues values{};
    tb::TbPosition pos;
    if (TB_LARGEST == 0 || board->castlingRooks || pieceCount(board) > TB_LARGEST
        || !positionFromBoard(board, &pos))
        return values;
    int wdlSuccess, dtzSuccess = 0;
    values.wdl = tb::probe_wdl(&pos, &wdlSuccess);
    if (wdlSuccess) values.dtz = tb::probe_dtz(&pos, &dtzSuccess);
    values.wdlFound = wdlSuccess != 0;
    values.dtzFound = dtzSuccess != 0;
    return values;
}
