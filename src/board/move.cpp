// The UCI text of a move; making and unmaking are inline in the header.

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
