// The UCI text of a move and the moves of a game; making and unmaking are inline in the header.

#include "board/move.h"

void moveToString(uint16_t move, char *text, int chess960) {
    const int from = moveFrom(move);
    const int to =
        moveType(move) == MOVE_CASTLE && !chess960 ? castleKingTo(from, moveTo(move)) : moveTo(move);
    squareToString(from, text);
    squareToString(to, text + 2);
    if (moveType(move) == MOVE_PROMOTION) {
        text[4] = PieceLabel[BLACK][movePromoType(move)];
        text[5] = '\0';
    }
}

void applyGameMove(Board *board, uint16_t move) {
    // Keys older than HistoryKeep are dropped once the history passes HistoryLimit: the search
    // needs room for its own plies, and nothing older than the fifty-move window can repeat.
    constexpr int HistoryKeep = 200, HistoryLimit = 300;
    Undo undo;
    applyMove(board, move, &undo);
    if (board->halfmoveClock == 0)
        board->historyLength = 0; // nothing before a capture or pawn move can come back
    else if (board->historyLength > HistoryLimit)
        trimKeyHistory(board, HistoryKeep);
}
