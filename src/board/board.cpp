// The Board record: Zobrist keys, FEN reading, checking and writing, and the board picture.

#include "board/board.h"

#include <cstdio>
#include <cstring>

#include "board/attacks.h"
#include "board/queries.h"
#include "eval/psqt.h"

// Turns FEN text into a Board and back, and keeps the random keys that identify positions.
// boardFromFEN splits the text, places the pieces through putPiece, which updates bitboards, keys
// and score together, and then derives castling, en passant and check data from that placement. It
// tolerates bad input, whereas validateFEN checks the text first and then sets up a scratch Board
// with the same code for the questions that need a position. boardIsConsistent recomputes the
// derived fields from the square table. initZobrist must run before a Board is set up, or the keys
// would all be zero.
uint64_t ZobristKeys[32][SQUARE_NB];
uint64_t ZobristEnpassKeys[FILE_NB];
uint64_t ZobristCastleKeys[SQUARE_NB];
uint64_t ZobristTurnKey;

// Three shift-and-XOR steps advance the state and a multiplication scrambles the result. The state
// must not be zero, since zero would map to itself for ever. It is shared by all callers and is
// not locked.
uint64_t rand64() {
    static uint64_t state = 1070372ull;
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
}

// The order of the draws fixes every key, so reordering these loops, or drawing from rand64
// beforehand, changes the key of every position. Rows of ZobristKeys that belong to no piece, such
// as the one for EMPTY, are not written and stay zero.
void initZobrist() {
    for (int type = PAWN; type <= KING; type++)
        for (int sq = 0; sq < SQUARE_NB; sq++) {
            ZobristKeys[makePiece(type, WHITE)][sq] = rand64();
            ZobristKeys[makePiece(type, BLACK)][sq] = rand64();
        }
    for (int file = 0; file < FILE_NB; file++) ZobristEnpassKeys[file] = rand64();
    for (int sq = 0; sq < SQUARE_NB; sq++) ZobristCastleKeys[sq] = rand64();
    ZobristTurnKey = rand64();
}

namespace {

enum { FEN_FIELDS = 6, FIELD_SIZE = 96 };

// The six space-separated FEN fields, each copied with a bound; whatever follows is never read.
struct FenFields {
    // Each field holds at most 95 characters and its NUL. A full placement needs at most 71: 64
    // squares and 7 slashes.
    char text[FEN_FIELDS][FIELD_SIZE];
    int count;
    // Set when a field was cut; validateFEN rejects the text then, while boardFromFEN works with
    // what was kept.
    bool truncated;
};

void splitFEN(const char *fen, FenFields *fields) {
    // The zero fill terminates every field and makes a missing one read as an empty string, which
    // the callers rely on.
    std::memset(fields, 0, sizeof *fields);
    const char *p = fen;
    while (fields->count < FEN_FIELDS) {
        while (*p == ' ' || *p == '\t') p++;
        if (*p == '\0' || *p == '\n' || *p == '\r') break;
        int length = 0;
        for (; *p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r'; p++) {
            // Characters beyond the bound are still consumed, so the rest of a long field is not
            // taken for the next one.
            if (length < FIELD_SIZE - 1)
                fields->text[fields->count][length++] = *p;
            else
                fields->truncated = true;
        }
        fields->count++;
    }
}

int pieceFromLetter(char c) {
    for (int colour = WHITE; colour <= BLACK; colour++)
        for (int type = PAWN; type <= KING; type++)
            if (PieceLabel[colour][type] == c) return makePiece(type, colour);
    return EMPTY;
}

// A decimal field, saturating rather than overflowing; empty or missing gives fallback.
int parseCount(const char *text, int fallback) {
    // A sign is not a digit, so "-5" gives the fallback, while "12x" gives 12.
    if (*text < '0' || *text > '9') return fallback;
    long value = 0;
    // Capping after every digit keeps the intermediate value at 10000009 or less, which fits even
    // a 32-bit long.
    for (; *text >= '0' && *text <= '9'; text++)
        if ((value = value * 10 + (*text - '0')) > 1000000) value = 1000000;
    return (int)value;
}

bool allDigits(const char *text) {
    if (!*text) return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// The square must be empty: the bits, keys and score of a piece already there would not be taken
// out.
void putPiece(Board *board, int piece, int sq) {
    board->squares[sq] = (uint8_t)piece;
    setBit(&board->pieces[pieceType(piece)], sq);
    setBit(&board->colours[pieceColour(piece)], sq);
    board->zobristKey ^= ZobristKeys[piece][sq];
    board->psqtScore += PSQT[piece][sq];
    if (pieceType(piece) == PAWN || pieceType(piece) == KING) board->pawnKingKey ^= ZobristKeys[piece][sq];
}

// The castling rook a letter names, or -1. K and Q pick the outermost rook on that wing of the
// king; A..H pick the rook on that file. The rook must stand on its side's first rank.
int castlingRookFor(const Board *board, char letter) {
    // The letter's case picks the side. A "-" falls through every test below and gives -1.
    const int colour = (letter >= 'a' && letter <= 'z') ? BLACK : WHITE;
    const char upper = colour == BLACK ? (char)(letter - 'a' + 'A') : letter;
    const Bitboard firstRank = Ranks[colour == WHITE ? 0 : 7];
    const Bitboard rooks = board->pieces[ROOK] & board->colours[colour] & firstRank;
    const Bitboard king = board->pieces[KING] & board->colours[colour] & firstRank;
    // With no king, or two, on the first rank there is no wing to speak of, and getlsb below needs
    // a king to find.
    if (!rooks || !onlyOne(king)) return -1;
    const int kingSq = getlsb(king);

    if (upper == 'K') {
        // Keeps the squares above the king. For e1, square 4, (2 << 4) - 1 is 31, bits 0 to 4, and
        // the complement starts at f1. For h8 the shift gives 0, the subtraction all ones, and the
        // wing is empty.
        const Bitboard wing = rooks & ~((2ull << kingSq) - 1);
        return wing ? getmsb(wing) : -1;
    }
    if (upper == 'Q') {
        const Bitboard wing = rooks & ((1ull << kingSq) - 1);
        return wing ? getlsb(wing) : -1;
    }
    if (upper >= 'A' && upper <= 'H') {
        const Bitboard onFile = rooks & Files[upper - 'A'];
        return onFile ? getlsb(onFile) : -1;
    }
    return -1;
}

// The squares of rook's rank on the same side of its king: one castling rook per wing at most.
Bitboard castlingWing(const Board *board, int rook) {
    // Assumes that the rook shares its rank with its king, as castlingRookFor ensures. A rook on
    // h1 with the king on e1 gives f1, g1 and h1.
    const Bitboard rank = Ranks[rankOf(rook)];
    const int king = getlsb(board->pieces[KING] & board->colours[pieceColour(board->squares[rook])] & rank);
    return rook > king ? rank & ~((2ull << king) - 1) : rank & ((1ull << king) - 1);
}

// The square of a two-character name, or -1.
int parseSquare(const char *text) {
    // The tests stop at the first bad character, so an empty string is never read past its NUL;
    // the last one rejects longer text such as "e33".
    if (text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8' || text[2] != '\0') return -1;
    return square(text[1] - '1', text[0] - 'a');
}

// An en-passant square is only usable when the pawn that advanced two squares stands in front
// of it and the two squares it crossed are empty; otherwise capturing onto it would corrupt the Board.
bool enPassantConsistent(const Board *board, int ep) {
    const int us = board->sideToMove;
    // With White to move and e6 given, a black pawn must stand on e5 while e6 and e7 are empty.
    if (rankOf(ep) != (us == WHITE ? 5 : 2)) return false;
    const int pawnSq = us == WHITE ? ep - 8 : ep + 8;
    const int startSq = us == WHITE ? ep + 8 : ep - 8;
    return board->squares[pawnSq] == makePiece(PAWN, !us) && board->squares[ep] == EMPTY
        && board->squares[startSq] == EMPTY;
}

} // namespace

// Reports no errors: unknown letters and unusable rights are dropped. The order matters, since
// castling and en passant look at the placed pieces, and the en-passant and check tests also need
// the side to move.
void boardFromFEN(Board *board, const char *fen, int chess960) {
    FenFields fields;
    splitFEN(fen, &fields);

    std::memset(board, 0, sizeof *board);
    // The zero fill above does not mark squares as empty, so they get their own code before any
    // piece is placed.
    std::memset(board->squares, EMPTY, sizeof board->squares);

    // Placement: squares off the board are never written.
    int sq = 56;
    // Starts on a8, square 56. Eight files lead to 64, and the slash takes off 16 to reach 48,
    // which is a7.
    for (const char *p = fields.text[0]; *p; p++) {
        if (*p >= '0' && *p <= '9')
            sq += *p - '0';
        else if (*p == '/')
            sq -= 16;
        else {
            const int piece = pieceFromLetter(*p);
            if (piece == EMPTY) continue;
            if (sq >= 0 && sq < SQUARE_NB && board->squares[sq] == EMPTY) putPiece(board, piece, sq);
            sq++;
        }
    }

    // A missing field means White; any present field that does not start with w means Black.
    board->sideToMove = fields.text[1][0] == 'w' || fields.count < 2 ? WHITE : BLACK;
    if (board->sideToMove == BLACK) board->zobristKey ^= ZobristTurnKey;

    for (const char *p = fields.text[2]; *p; p++) {
        const int rook = castlingRookFor(board, *p);
        // One wing can hold only one right. With the white king on e1 and rooks on f1 and h1, "KF"
        // gives the right to h1 by K, and F is then dropped because that wing is taken.
        if (rook < 0 || (board->castlingRooks & castlingWing(board, rook) & ~(1ull << rook))) continue;
        board->castlingRooks ^= 1ull << rook;
    }

    // A move from or onto a castling rook's square ends that rook's right, which covers its
    // capture too; the king's square clears all rights of its colour. Every other square leaves
    // the rights alone.
    for (int s = 0; s < SQUARE_NB; s++) {
        board->castlingMasks[s] = ~0ull;
        if (testBit(board->castlingRooks, s)) clearBit(&board->castlingMasks[s], s);
        if (board->squares[s] == WHITE_KING) board->castlingMasks[s] &= ~board->colours[WHITE];
        if (board->squares[s] == BLACK_KING) board->castlingMasks[s] &= ~board->colours[BLACK];
    }

    for (Bitboard rooks = board->castlingRooks; rooks;)
        board->zobristKey ^= ZobristCastleKeys[poplsb(&rooks)];

    const int ep = parseSquare(fields.text[3]);
    // Zero would mean a1, so the field needs an explicit -1. An en-passant square that fails the
    // test leaves the key untouched, so such a FEN gets the same key as one with "-".
    board->enPassantSquare = -1;
    if (ep >= 0 && enPassantConsistent(board, ep)) {
        board->enPassantSquare = ep;
        board->zobristKey ^= ZobristEnpassKeys[fileOf(ep)];
    }

    board->halfmoveClock = parseCount(fields.text[4], 0);
    board->fullmoveNumber = parseCount(fields.text[5], 1);
    board->historyLength = 0;

    const Bitboard ourKing = board->colours[board->sideToMove] & board->pieces[KING];
    // A side without a king has no square to test, so its check set stays empty.
    board->checkers = ourKing ? attackersToKingSquare(board) : 0;

    // Castling text is unambiguous in standard notation only for rooks in the corners and a
    // king on the e-file; anything else is written king-takes-rook.
    const Bitboard castlingKings = board->pieces[KING]
        & ((board->castlingRooks & Ranks[0] ? board->colours[WHITE] : 0)
           | (board->castlingRooks & Ranks[7] ? board->colours[BLACK] : 0));
    // The constant has every bit set except the four corners. Only kings whose side still has a
    // right are tested against the e-file, so a king on d1 without rights does not switch the mode
    // on.
    board->chess960 =
        chess960 || (board->castlingRooks & 0x7EFFFFFFFFFFFF7Eull) || (castlingKings & ~Files[4]);
}

// Takes the square table as the truth and rebuilds the rest from it. The castling masks, the
// clocks and the contents of the key history are not compared.
bool boardIsConsistent(const Board *board) {
    Bitboard pieces[PIECE_TYPE_NB] = {}, colours[COLOUR_NB] = {};
    uint64_t key = board->sideToMove == BLACK ? ZobristTurnKey : 0, pawnKingKey = 0;
    int psqt = 0;

    for (int sq = 0; sq < SQUARE_NB; sq++) {
        const int piece = board->squares[sq];
        if (piece == EMPTY) continue;
        // Must come before the lines below, which use the type and colour as array indexes.
        if (pieceType(piece) > KING || pieceColour(piece) > BLACK) return false;
        setBit(&pieces[pieceType(piece)], sq);
        setBit(&colours[pieceColour(piece)], sq);
        key ^= ZobristKeys[piece][sq];
        psqt += PSQT[piece][sq];
        if (pieceType(piece) == PAWN || pieceType(piece) == KING) pawnKingKey ^= ZobristKeys[piece][sq];
    }
    for (int type = PAWN; type <= KING; type++)
        if (pieces[type] != board->pieces[type]) return false;
    if (colours[WHITE] != board->colours[WHITE] || colours[BLACK] != board->colours[BLACK]) return false;

    if (board->castlingRooks & ~pieces[ROOK]) return false;
    for (Bitboard rooks = board->castlingRooks; rooks;) key ^= ZobristCastleKeys[poplsb(&rooks)];
    if (board->enPassantSquare != -1) key ^= ZobristEnpassKeys[fileOf(board->enPassantSquare)];

    // Positions without their king occur only in tests of other parts; they have no check set.
    const bool oneKing = onlyOne(pieces[KING] & colours[board->sideToMove]);
    return key == board->zobristKey && pawnKingKey == board->pawnKingKey && psqt == board->psqtScore
        && (!oneKing || board->checkers == attackersToKingSquare(board)) && board->historyLength >= 0
        && board->historyLength <= KEY_HISTORY_SIZE;
}

// The reasons are string literals, so the caller does not free them. Text checks come first
// because the position tests at the end rely on what they establish, above all one king per side.
const char *validateFEN(const char *fen, int chess960) {
    (void)chess960; // both castling notations are read in either mode
    FenFields fields;
    splitFEN(fen, &fields);

    if (fields.count < 1) return "missing placement field";
    if (fields.count < 2) return "missing side-to-move field";
    // A cut field could look valid without its tail, so it is refused before anything is read from
    // it.
    if (fields.truncated) return "a field is too long";

    static const char *const RankErrors[8] = {
        "rank 1 does not have eight squares", "rank 2 does not have eight squares",
        "rank 3 does not have eight squares", "rank 4 does not have eight squares",
        "rank 5 does not have eight squares", "rank 6 does not have eight squares",
        "rank 7 does not have eight squares", "rank 8 does not have eight squares",
    };

    int counts[32] = {0};
    int rank = 7, file = 0;
    for (const char *p = fields.text[0];; p++) {
        // The end of the text is handled like a slash, so that the last rank is also checked for
        // eight squares.
        if (*p == '/' || *p == '\0') {
            if (file != 8) return RankErrors[rank];
            if (*p == '\0') break;
            if (--rank < 0) return "placement has more than eight ranks";
            file = 0;
        } else if (*p >= '1' && *p <= '8') {
            if ((file += *p - '0') > 8) return RankErrors[rank];
        } else {
            const int piece = pieceFromLetter(*p);
            if (piece == EMPTY) return "unknown character in placement";
            if (file >= 8) return RankErrors[rank];
            if (pieceType(piece) == PAWN && (rank == 0 || rank == 7)) return "pawn on the first or last rank";
            counts[piece]++, file++;
        }
    }
    // Catches text that ends early, such as "8/8", which stops with rank at 6.
    if (rank != 0) return "placement has fewer than eight ranks";

    for (int colour = WHITE; colour <= BLACK; colour++) {
        if (counts[makePiece(KING, colour)] != 1) return "each side needs exactly one king";
        const int pawns = counts[makePiece(PAWN, colour)];
        if (pawns > 8) return "more than eight pawns for one side";
        auto extra = [&](int type, int normal) {
            const int n = counts[makePiece(type, colour)];
            return n > normal ? n - normal : 0;
        };
        // Pieces beyond the starting set must have been pawns once. With 6 pawns, 3 queens and 3
        // knights the sum is 2 + 1 = 3, more than the 2 missing pawns, so the FEN is refused.
        const int promoted = extra(KNIGHT, 2) + extra(BISHOP, 2) + extra(ROOK, 2) + extra(QUEEN, 1);
        if (promoted > 8 - pawns) return "more promoted pieces than missing pawns";
    }

    if (std::strcmp(fields.text[1], "w") && std::strcmp(fields.text[1], "b"))
        return "side to move is not w or b";
    const int us = fields.text[1][0] == 'w' ? WHITE : BLACK;

    if (fields.count > 2 && std::strcmp(fields.text[2], "-")) {
        // Only the alphabet is checked here. A letter that names no rook passes, and boardFromFEN
        // drops the right.
        for (const char *p = fields.text[2]; *p; p++) {
            const char c = *p;
            if (!(c == 'K' || c == 'Q' || c == 'k' || c == 'q' || (c >= 'A' && c <= 'H')
                  || (c >= 'a' && c <= 'h')))
                return "unknown character in castling field";
        }
    }

    int ep = -1;
    if (fields.count > 3 && std::strcmp(fields.text[3], "-")) {
        ep = parseSquare(fields.text[3]);
        if (ep < 0) return "en-passant field is not a square";
        if (rankOf(ep) != (us == WHITE ? 5 : 2)) return "en-passant square is on the wrong rank";
    }

    if (fields.count > 4 && !allDigits(fields.text[4])) return "halfmove clock is not a number";
    if (fields.count > 5 && !allDigits(fields.text[5])) return "fullmove number is not a number";

    // The shape is sound: set it up and ask the questions that need the position.
    Board board;
    boardFromFEN(&board, fen, chess960);
    // boardFromFEN leaves -1 when the pawn or the empty squares are not there, so a mismatch
    // reveals it.
    if (ep >= 0 && board.enPassantSquare != ep)
        return "en-passant square without a pawn that just advanced two squares";

    // The count above guarantees that this bitboard holds exactly one king.
    const int theirKing = getlsb(board.colours[!us] & board.pieces[KING]);
    if (squareIsAttacked(&board, !us, theirKing)) return "the side not to move is in check";
    return nullptr;
}

void boardToFEN(const Board *board, char *text) {
    char *out = text;
    for (int rank = 7; rank >= 0; rank--) {
        int run = 0;
        for (int file = 0; file < 8; file++) {
            const int piece = board->squares[square(rank, file)];
            if (piece == EMPTY) {
                run++;
                continue;
            }
            // The pending run of empty squares must be written before the piece that ends it, and
            // starts again from zero.
            if (run) *out++ = char('0' + run), run = 0;
            *out++ = PieceLabel[pieceColour(piece)][pieceType(piece)];
        }
        if (run) *out++ = char('0' + run);
        if (rank) *out++ = '/';
    }

    *out++ = ' ';
    *out++ = board->sideToMove == WHITE ? 'w' : 'b';
    *out++ = ' ';

    const char *castlingStart = out;
    for (int colour = WHITE; colour <= BLACK; colour++) {
        Bitboard rooks = board->castlingRooks & board->colours[colour];
        while (rooks) {
            // Taking the highest square first puts the h-side rook before the a-side one, which
            // with White's turn first gives the usual KQkq order.
            const int sq = popmsb(&rooks);
            const char base = colour == WHITE ? 'A' : 'a';
            if (board->chess960)
                *out++ = char(base + fileOf(sq));
            else if (fileOf(sq) == 7)
                *out++ = colour == WHITE ? 'K' : 'k';
            else if (fileOf(sq) == 0)
                *out++ = colour == WHITE ? 'Q' : 'q';
        }
    }
    if (out == castlingStart) *out++ = '-';

    char ep[3] = "-";
    if (board->enPassantSquare != -1) squareToString(board->enPassantSquare, ep);
    std::sprintf(out, " %s %d %d", ep, board->halfmoveClock, board->fullmoveNumber);
}

// Index 518 as an example: 518 % 4 = 2 puts a bishop on f1, 129 % 4 = 1 the other on c1, 32 % 6 =
// 2 the queen on the third free file, d. The 5 left over selects knight pair {1, 3}, files b and
// g, and rook, king and rook fill a, e and h.
void chess960StartFEN(int index, char *text) {
    // The index read as digits of mixed base: the bishop on a light square (b, d, f, h), the one
    // on a dark square (a, c, e, g), the queen among the six squares left, the two knights among
    // the five left; the rooks and the king, in that order from the a-file, take the last three.
    static constexpr int KnightPairs[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                               {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    char rank[FILE_NB + 1] = {};
    auto place = [&rank](int nthFree, char piece) {
        // The counter drops only on free files, because the test for a taken file comes first.
        for (int file = 0; file < FILE_NB; file++)
            if (!rank[file] && nthFree-- == 0) {
                rank[file] = piece;
                return;
            }
    };
    // The cast keeps a negative index from giving a negative remainder. As 960 is 4 * 4 * 6 * 10,
    // what is left for the knights is 0 to 9, the range of KnightPairs.
    int left = (int)((unsigned)index % CHESS960_POSITIONS);
    rank[2 * (left % 4) + 1] = 'b', left /= 4;
    rank[2 * (left % 4)] = 'b', left /= 4;
    place(left % 6, 'q'), left /= 6;
    // The later knight first, so that the earlier one's count of free squares still holds.
    place(KnightPairs[left][1], 'n'), place(KnightPairs[left][0], 'n');
    // Filling the first free file each time leaves the king between the rooks.
    place(0, 'r'), place(0, 'k'), place(0, 'r');

    char white[FILE_NB + 1], rooks[2] = {}, *rook = rooks;
    for (int file = 0; file < FILE_NB; file++) {
        white[file] = char(rank[file] - 'a' + 'A');
        if (rank[file] == 'r') *rook++ = char('a' + file);
    }
    white[FILE_NB] = '\0';
    // rooks runs from the a-file, so the second entry is printed first: the standard array gives
    // HAha.
    std::sprintf(text, "%s/pppppppp/8/8/8/8/PPPPPPPP/%s w %c%c%c%c - 0 1", rank, white, rooks[1] - 'a' + 'A',
                 rooks[0] - 'a' + 'A', rooks[1], rooks[0]);
}

// Each sprintf returns the length it wrote, which moves out to the NUL for the next piece of text
// to overwrite. White's pieces are marked with a star.
void printBoard(const Board *board, char *text) {
    static const char Border[] = "\n     |----|----|----|----|----|----|----|----|";
    char *out = text;

    for (int rank = 7; rank >= 0; rank--) {
        out += std::sprintf(out, "%s\n   %d ", Border, rank + 1);
        for (int file = 0; file < 8; file++) {
            const int piece = board->squares[square(rank, file)];
            if (piece == EMPTY)
                out += std::sprintf(out, "|    ");
            else if (pieceColour(piece) == WHITE)
                out += std::sprintf(out, "| *%c ", PieceLabel[WHITE][pieceType(piece)]);
            else
                out += std::sprintf(out, "|  %c ", PieceLabel[BLACK][pieceType(piece)]);
        }
        out += std::sprintf(out, "|");
    }
    std::sprintf(out, "%s\n        A    B    C    D    E    F    G    H\n", Border);
}
