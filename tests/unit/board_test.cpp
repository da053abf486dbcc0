// Board subsystem: bit primitives, attack tables, masks, packed scores and PSQT, Zobrist keys,
// FEN reading/writing/checking, make and unmake, attack queries and draw rules.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board/attacks.h"
#include "board/board.h"
#include "board/masks.h"
#include "board/move.h"
#include "board/queries.h"
#include "board/types.h"
#include "eval/psqt.h"
#include "eval/score.h"
#include "movegen/movegen.h"
#include "support.h"

namespace {

// Copies the FEN into a std::string, so that the EXPECT_EQ checks below compare text rather than
// the addresses of character arrays.
std::string toFEN(const Board *board) {
    char text[128];
    boardToFEN(board, text);
    return text;
}

// ORs one bit per name, so the order of the names does not matter and a repeated name changes
// nothing.
Bitboard squares(std::initializer_list<const char *> names) {
    Bitboard b = 0;
    for (const char *name : names) b |= 1ull << sq(name);
    return b;
}

// Looks the text up with findMove and makes the move for good: the Undo is local, so a test cannot
// take the move back. A failed ASSERT leaves only this helper, so the calling test goes on with
// the board as it was before the move.
void play(Board *board, const char *text) {
    Undo undo;
    const uint16_t move = findMove(board, text);
    ASSERT_NE(move, MOVE_NONE) << text;
    applyMove(board, move, &undo);
}

} // namespace

// ---------------------------------------------------------------- primitives

TEST(Types, SquareAndBitOperations) {
    EXPECT_EQ(relativeSquare(BLACK, sq("a1")), sq("a8"));
    for (int s = 0; s < 64; s++) EXPECT_EQ(relativeSquare(WHITE, s), s);
    // Files are folded onto the nearer edge: d2 and e2 both give 4 * 1 + 3 = 7, the second rank
    // and the fourth file from the side. Black's e7 is first mirrored to e2 and lands on the same
    // entry.
    EXPECT_EQ(relativeSquare32(WHITE, sq("e2")), 7);
    EXPECT_EQ(relativeSquare32(WHITE, sq("d2")), 7);
    EXPECT_EQ(relativeSquare32(BLACK, sq("e7")), 7);
    EXPECT_EQ(squaresOfMatchingColour(sq("a1")), DARK_SQUARES);
    EXPECT_EQ(squaresOfMatchingColour(sq("h1")), LIGHT_SQUARES);
    EXPECT_FALSE(several(1ull << 20));
    EXPECT_TRUE(several(3));
    // The empty set is the edge case here: it is neither several nor exactly one.
    EXPECT_FALSE(onlyOne(0));
    EXPECT_TRUE(onlyOne(1ull << 63));
    // An empty square decodes to type 6 and colour 2, which lie outside the six piece types and
    // the two colours, so neither may be used to index a table sized for real pieces.
    EXPECT_EQ(pieceType(EMPTY), 6);
    EXPECT_EQ(pieceColour(EMPTY), 2);
    // Front and back are seen from the given side: Black advances towards rank 1, so its backmost
    // square on the c-file is c7 and its frontmost is c2.
    EXPECT_EQ(backmost(BLACK, squares({"c2", "c5", "c7"})), sq("c7"));
    EXPECT_EQ(frontmost(BLACK, squares({"c2", "c5", "c7"})), sq("c2"));
    EXPECT_EQ(backmost(WHITE, squares({"c2", "c5", "c7"})), sq("c2"));

    std::mt19937_64 rng(7);
    for (int i = 0; i < 1000; i++) {
        // The AND of two random words leaves about a quarter of the bits set, closer to a real
        // occupancy than a plain random word.
        const Bitboard b = rng() & rng();
        EXPECT_EQ(popcount(b), __builtin_popcountll(b));
    }
    Bitboard b = squares({"b2", "g7"});
    // Both pops must clear the bit they return. The first takes g7 from the top, the second b2
    // from the bottom, and only then is the set empty.
    EXPECT_EQ(popmsb(&b), sq("g7"));
    EXPECT_EQ(poplsb(&b), sq("b2"));
    EXPECT_EQ(b, 0u);
    char text[3];
    squareToString(sq("h8"), text);
    EXPECT_STREQ(text, "h8");
}

// ---------------------------------------------------------------- attack tables

namespace {

// Reference for the table lookups: walks one square at a time in each of four directions until the
// edge of the board or the first occupied square. The starting square is not part of the result,
// since each walk begins one step away from it.
Bitboard slowRay(int from, Bitboard occupied, const int (*steps)[2]) {
    Bitboard set = 0;
    for (int i = 0; i < 4; i++) {
        for (int r = rankOf(from) + steps[i][0], f = fileOf(from) + steps[i][1];
             r >= 0 && r < 8 && f >= 0 && f < 8; r += steps[i][0], f += steps[i][1]) {
            // The square is added before the blocker test, so a blocker belongs to the attack set
            // whatever its colour. Removing own pieces is left to the caller.
            set |= 1ull << square(r, f);
            if (testBit(occupied, square(r, f))) break;
        }
    }
    return set;
}

// Each pair is a rank step followed by a file step, the order in which slowRay reads them.
const int Diagonals[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
const int Lines[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

} // namespace

// Runs in every build variant: the multiply-and-shift and the bit-extract indexing must agree
// with walking the rays.
TEST(Attacks, SlidersMatchRayWalkForRandomOccupancies) {
    // The fixed seed makes a failure repeat with the same occupancies.
    std::mt19937_64 rng(20240611);
    for (int from = 0; from < 64; from++) {
        for (int i = 0; i < 3000; i++) {
            // Sparse to dense occupancies.
            Bitboard occupied = rng();
            // Each extra AND halves the expected number of pieces: i % 4 of 0, 1, 2 and 3 gives
            // about 32, 16, 8 and 4 occupied squares.
            for (int thin = i % 4; thin > 0; thin--) occupied &= rng();
            ASSERT_EQ(bishopAttacks(from, occupied), slowRay(from, occupied, Diagonals)) << from;
            ASSERT_EQ(rookAttacks(from, occupied), slowRay(from, occupied, Lines)) << from;
            ASSERT_EQ(queenAttacks(from, occupied),
                      slowRay(from, occupied, Diagonals) | slowRay(from, occupied, Lines));
        }
        // The empty and the completely full board are checked separately, because random words
        // practically never produce them.
        EXPECT_EQ(bishopAttacks(from, 0), slowRay(from, 0, Diagonals));
        EXPECT_EQ(rookAttacks(from, ~0ull), slowRay(from, ~0ull, Lines));
    }
}

TEST(Attacks, TableLayoutAndEdgeCases) {
    int rookTotal = 0, bishopTotal = 0;
    for (int s = 0; s < 64; s++) {
        // A square with n relevant blocker squares needs 2^n table entries. Summed over the board,
        // these must give the declared array sizes, otherwise lookups would run past the end or
        // leave entries unused.
        rookTotal += 1 << popcount(RookTable[s].mask);
        bishopTotal += 1 << popcount(BishopTable[s].mask);
        EXPECT_EQ(RookTable[s].shift, 64u - popcount(RookTable[s].mask));
        if (s < 63) {
            // Slices lie back to back: the next square's slice starts right after the 2^n entries
            // of this one. The last square has no successor, hence the bound of 63.
            EXPECT_EQ(RookTable[s + 1].offset - RookTable[s].offset, 1 << popcount(RookTable[s].mask));
        }
    }
    EXPECT_EQ(rookTotal, ROOK_ATTACKS_SIZE);
    EXPECT_EQ(bishopTotal, BISHOP_ATTACKS_SIZE);
    // With the first slice at the start of the array, the slices contiguous and their sum equal to
    // the array size, the rook slices cover RookAttacks exactly.
    EXPECT_EQ(RookTable[0].offset, RookAttacks);
    // One entry at the start of the bishop table and one at the end of the rook table are pinned,
    // so a shifted or reordered list is noticed.
    EXPECT_EQ(BishopMagics[0], 0xFFEDF9FD7CFCFFFFull);
    EXPECT_EQ(RookMagics[63], 0x7645FFFECBFEA79Eull);

    EXPECT_EQ(popcount(rookAttacks(sq("a1"), 0)), 14);
    // From d4 the four diagonals hold 4, 3, 3 and 3 squares, which makes 13.
    EXPECT_EQ(popcount(bishopAttacks(sq("d4"), 0)), 13);
    EXPECT_EQ(rookAttacks(sq("a1"), squares({"a4", "c1"})), squares({"a2", "a3", "a4", "b1", "c1"}));
    // Pieces off the rays or on their last square change nothing.
    EXPECT_EQ(rookAttacks(sq("a1"), squares({"a8", "h1", "d5"})), rookAttacks(sq("a1"), 0));

    // Pawns on the edge files must not wrap around to the other side of the board, so a2 and h7
    // attack one square each. On the last rank of their side they attack nothing.
    EXPECT_EQ(pawnAttacks(WHITE, sq("a2")), squares({"b3"}));
    EXPECT_EQ(pawnAttacks(BLACK, sq("h7")), squares({"g6"}));
    EXPECT_EQ(pawnAttacks(WHITE, sq("e8")), 0u);
    EXPECT_EQ(pawnAttacks(BLACK, sq("e1")), 0u);
    EXPECT_EQ(knightAttacks(sq("a1")), squares({"b3", "c2"}));
    EXPECT_EQ(popcount(kingAttacks(sq("e1"))), 5);
    EXPECT_EQ(popcount(kingAttacks(sq("e4"))), 8);
}

TEST(Attacks, BitboardWidePawnOperations) {
    // The white set has a pawn on the a-file and one on the h-file, and so does the black set, so
    // each shift below has to drop one pawn at the edge instead of wrapping it round.
    const Bitboard white = squares({"a2", "e4", "h5"});
    const Bitboard black = squares({"a7", "d5", "h3"});
    const Bitboard all = ~0ull;
    EXPECT_EQ(pawnLeftAttacks(white, all, WHITE), squares({"d5", "g6"}));
    EXPECT_EQ(pawnRightAttacks(white, all, WHITE), squares({"b3", "f5"}));
    // Left and right are taken from the pawn's own side. For Black, left means towards the h-file:
    // a7 hits b6, d5 hits e4, and h3 falls off the board.
    EXPECT_EQ(pawnLeftAttacks(black, all, BLACK), squares({"b6", "e4"}));
    EXPECT_EQ(pawnRightAttacks(black, all, BLACK), squares({"c4", "g2"}));
    // The second argument limits the result: the pawns attack b3, d5, f5 and g6, and of the three
    // squares asked for c3 is not attacked.
    EXPECT_EQ(pawnAttackSpan(white, squares({"d5", "b3", "c3"}), WHITE), squares({"d5", "b3"}));
    // Only squares attacked by two pawns count: c4 hits b5 and d5, e4 hits d5 and f5, so d5
    // remains.
    EXPECT_EQ(pawnAttackDouble(squares({"c4", "e4"}), all, WHITE), squares({"d5"}));
    // Here the second argument is the occupancy, not a target set: the piece on e5 stops the e4
    // pawn while the other two advance.
    EXPECT_EQ(pawnAdvance(white, squares({"e5"}), WHITE), squares({"a3", "h6"}));
    EXPECT_EQ(pawnEnpassCaptures(squares({"d5", "f5", "a5"}), sq("e6"), WHITE), squares({"d5", "f5"}));
    // A square of -1 stands for no en-passant square and must give an empty set instead of being
    // used as an index or shift.
    EXPECT_EQ(pawnEnpassCaptures(squares({"d5"}), -1, WHITE), 0u);
}

// ---------------------------------------------------------------- masks

TEST(Masks, EdgeCases) {
    EXPECT_EQ(distanceBetween(sq("a1"), sq("h8")), 7);
    // The distance is the larger of the file and rank differences, that is, king steps: e4 to f6
    // is one file and two ranks, so 2.
    EXPECT_EQ(distanceBetween(sq("e4"), sq("f6")), 2);
    EXPECT_EQ(distanceBetween(sq("c3"), sq("c3")), 0);

    // Both end squares are excluded and the order of the arguments does not matter. Squares that
    // share no line, adjacent squares and a square paired with itself all give the empty set.
    EXPECT_EQ(bitsBetweenMasks(sq("a1"), sq("h8")), squares({"b2", "c3", "d4", "e5", "f6", "g7"}));
    EXPECT_EQ(bitsBetweenMasks(sq("h8"), sq("a1")), bitsBetweenMasks(sq("a1"), sq("h8")));
    EXPECT_EQ(bitsBetweenMasks(sq("a1"), sq("b3")), 0u);
    EXPECT_EQ(bitsBetweenMasks(sq("e1"), sq("e2")), 0u);
    EXPECT_EQ(bitsBetweenMasks(sq("e1"), sq("e1")), 0u);
    EXPECT_EQ(bitsBetweenMasks(sq("b1"), sq("g1")), squares({"c1", "d1", "e1", "f1"}));

    // On its first rank the king's area reaches two ranks forward, and together with the king's
    // own rank that makes nine squares.
    EXPECT_EQ(kingAreaMasks(WHITE, sq("g1")),
              squares({"f1", "g1", "h1", "f2", "g2", "h2", "f3", "g3", "h3"}));
    // In the open the area is the king's square, its eight neighbours and three more squares one
    // rank further forward, 12 in all. For White on e4 that is d to f on ranks 3 to 6.
    EXPECT_EQ(popcount(kingAreaMasks(WHITE, sq("e4"))), 12);
    EXPECT_EQ(kingAreaMasks(WHITE, sq("e4")) & Ranks[2], squares({"d3", "e3", "f3"}));
    EXPECT_EQ(kingAreaMasks(WHITE, sq("e4")) & Ranks[5], squares({"d6", "e6", "f6"}));
    // A king on an edge file is treated as if it stood one file further in, so the area from a8
    // includes the c-file and keeps its full width of three files.
    EXPECT_EQ(kingAreaMasks(BLACK, sq("a8")),
              squares({"a6", "b6", "c6", "a7", "b7", "c7", "a8", "b8", "c8"}));

    // The forward file and forward rank masks include the starting rank, while the passed-pawn
    // masks start one rank ahead. Code that mixes them up is off by one rank.
    EXPECT_EQ(forwardFileMasks(WHITE, sq("e2")), Files[4] & ~squares({"e1"}));
    EXPECT_EQ(forwardRanksMasks(BLACK, 2), Ranks[0] | Ranks[1] | Ranks[2]);
    EXPECT_EQ(passedPawnMasks(WHITE, sq("e2")), (Files[3] | Files[4] | Files[5]) & ~(Ranks[0] | Ranks[1]));
    EXPECT_EQ(passedPawnMasks(WHITE, sq("e8")), 0u);
    // Only the two adjacent files ahead of the square are included, the places from which an enemy
    // pawn could come to attack it. The square's own file is left out.
    EXPECT_EQ(outpostSquareMasks(BLACK, sq("d5")), squares({"c4", "c3", "c2", "c1", "e4", "e3", "e2", "e1"}));
    // Each rank is one byte, with rank 1 in the lowest: White's mask covers ranks 4 to 6, Black's
    // covers ranks 3 to 5.
    EXPECT_EQ(outpostRanksMasks(WHITE), 0x0000FFFFFF000000ull);
    EXPECT_EQ(outpostRanksMasks(BLACK), 0x000000FFFFFF0000ull);
    EXPECT_EQ(adjacentFilesMasks(0), Files[1]);
    EXPECT_EQ(adjacentFilesMasks(4), Files[3] | Files[5]);

    // Connected squares are those beside the pawn and those diagonally behind it. On an edge file
    // only one neighbour remains, and on a side's first rank, where no pawn can stand, the mask is
    // empty.
    EXPECT_EQ(pawnConnectedMasks(WHITE, sq("e4")), squares({"d3", "f3", "d4", "f4"}));
    EXPECT_EQ(pawnConnectedMasks(WHITE, sq("a2")), squares({"b1", "b2"}));
    EXPECT_EQ(pawnConnectedMasks(WHITE, sq("e1")), 0u);
    EXPECT_EQ(pawnConnectedMasks(BLACK, sq("e5")), squares({"d6", "f6", "d5", "f5"}));

    // The second index is a set of files: 0x81 means pawns on the a-file and the h-file. From the
    // e-file these are 4 and 3 files away, and the smaller distance counts. An empty set gives 0,
    // the same as a pawn on the king's own file.
    EXPECT_EQ(KingPawnFileDistance[4][0x81], 3);
    EXPECT_EQ(KingPawnFileDistance[4][0], 0);
    EXPECT_EQ(kingPawnFileDistance(squares({"a2", "h7"}), sq("e1")), 3);
    EXPECT_EQ(kingPawnFileDistance(squares({"f5"}), sq("f1")), 0);
    EXPECT_EQ(openFileCount(0), 8);
    // Doubled pawns occupy a file once: a2 and a3 close the a-file, d4 closes the d-file, and 8 -
    // 2 = 6 files stay open.
    EXPECT_EQ(openFileCount(squares({"a2", "a3", "d4"})), 6);
}

// ---------------------------------------------------------------- packed scores and PSQT

TEST(Score, PackingAndPieceSquareTable) {
    // Two signed halves share one integer, so a negative lower half borrows from the upper one.
    // Trying each sign in each half shows that the extraction undoes the borrow.
    EXPECT_EQ(ScoreMG(MakeScore(-5, 3)), -5);
    EXPECT_EQ(ScoreEG(MakeScore(-5, 3)), 3);
    EXPECT_EQ(ScoreMG(MakeScore(7, -9)), 7);
    EXPECT_EQ(ScoreEG(MakeScore(7, -9)), -9);
    // One addition sums both halves without one leaking into the other: -200 + 50 = -150 in the
    // endgame half.
    EXPECT_EQ(ScoreEG(MakeScore(-100, -200) + MakeScore(30, 50)), -150);
    EXPECT_EQ(ScoreMG(-MakeScore(12, -34)), -12);

    // A black piece reads the White table from its own side of the board, negated.
    EXPECT_EQ(PSQT[makePiece(KNIGHT, BLACK)][sq("a8")], -(KnightValue + KnightPSQT[sq("a1")]));
    // No pawn can stand on a1, but the table is still filled there, because the set-up covers all
    // 64 squares for each piece.
    EXPECT_EQ(PSQT[makePiece(PAWN, WHITE)][sq("a1")], PawnValue + PawnPSQT[sq("a1")]);
    EXPECT_EQ(PSQT[WHITE_QUEEN][sq("d1")], QueenValue + QueenPSQT[sq("d1")]);
    // Both lists are indexed by piece type, so their order must follow the constants from PAWN to
    // KING.
    const int values[] = {PawnValue, KnightValue, BishopValue, RookValue, QueenValue, KingValue};
    const int *tables[] = {PawnPSQT, KnightPSQT, BishopPSQT, RookPSQT, QueenPSQT, KingPSQT};
    for (int s = 0; s < 64; s++) {
        EXPECT_EQ(PSQT[EMPTY][s], 0);
        for (int type = PAWN; type <= KING; type++) {
            EXPECT_EQ(PSQT[makePiece(type, WHITE)][s], values[type] + tables[type][s]);
            EXPECT_EQ(PSQT[makePiece(type, BLACK)][s],
                      -PSQT[makePiece(type, WHITE)][relativeSquare(BLACK, s)]);
        }
    }

    Board board = fromFEN(StartFEN);
    // The starting position mirrors itself, so each white term is cancelled by the matching black
    // one.
    EXPECT_EQ(board.psqtScore, 0);
}

// ---------------------------------------------------------------- Zobrist and FEN

TEST(Zobrist, KeysFollowTheFixedSequence) {
    // An independent copy of the generator: the keys must be drawn in the documented order.
    uint64_t state = 1070372;
    auto next = [&] {
        // An xorshift generator with a multiplied output. The product is only returned and never
        // written back to the state, so moving the multiplication into the state update would
        // change each key after the first.
        state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    };
    EXPECT_EQ(ZobristKeys[WHITE_PAWN][0], next());
    EXPECT_EQ(ZobristKeys[BLACK_PAWN][0], next());
    EXPECT_EQ(ZobristKeys[WHITE_PAWN][1], next());
    // Three keys are already drawn. The loop skips the remaining 837 of the 12 * 64 + 8 + 64 = 840
    // that come before the side-to-move key. Adding or reordering keys ahead of it breaks this
    // count.
    for (int i = 3; i < 12 * 64 + 8 + 64; i++) next();
    EXPECT_EQ(ZobristTurnKey, next());
    // A zero key for the empty square means that XORing it in or out leaves a hash unchanged.
    for (int s = 0; s < 64; s++) EXPECT_EQ(ZobristKeys[EMPTY][s], 0u);

    Board white = fromFEN("4k3/8/8/8/8/8/8/4K2R w K - 0 1");
    Board black = fromFEN("4k3/8/8/8/8/8/8/4K2R b K - 0 1");
    EXPECT_EQ(white.zobristKey ^ black.zobristKey, ZobristTurnKey);
    // The pawn-king key ignores the other pieces: the rook on h1 does not appear in it.
    EXPECT_EQ(white.pawnKingKey, ZobristKeys[WHITE_KING][sq("e1")] ^ ZobristKeys[BLACK_KING][sq("e8")]);
}

// The pair holds the FEN and the Chess960 flag that is handed to fromFEN.
class FenRoundTrip : public ::testing::TestWithParam<std::pair<const char *, int>> {};

TEST_P(FenRoundTrip, WritesBackWhatItRead) {
    Board board = fromFEN(GetParam().first, GetParam().second);
    EXPECT_EQ(toFEN(&board), GetParam().first);
}

// The texts must already be in the form the writer produces, since the comparison is exact. They
// cover partial rights, en-passant squares for both sides, large clocks, and rook-file letters,
// which are written only in Chess960 mode.
INSTANTIATE_TEST_SUITE_P(
    Board, FenRoundTrip,
    ::testing::Values(std::make_pair(StartFEN, 0),
                      std::make_pair("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                                     0),
                      std::make_pair("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", 0),
                      std::make_pair("rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b Kq d3 0 3", 0),
                      std::make_pair("8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 37 120", 0),
                      std::make_pair("bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 1),
                      std::make_pair("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", 1),
                      std::make_pair("1r4kr/8/8/8/8/8/8/1R4KR b Hb - 0 1", 1)));

TEST(Fen, CastlingField) {
    Board standard = fromFEN(StartFEN);
    EXPECT_EQ(standard.castlingRooks, squares({"a1", "h1", "a8", "h8"}));
    EXPECT_EQ(standard.chess960, 0);
    EXPECT_EQ(standard.checkers, 0u);

    // Rook files name the same rights and the same key; the text follows the mode.
    Board byFile = fromFEN("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1");
    EXPECT_EQ(byFile.castlingRooks, standard.castlingRooks);
    EXPECT_EQ(byFile.zobristKey, standard.zobristKey);
    // Without the Chess960 flag the rights come back as KQkq although they were read as HAha.
    EXPECT_EQ(toFEN(&byFile), StartFEN);
    Board byFile960 = fromFEN("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", 1);
    EXPECT_EQ(toFEN(&byFile960), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1");

    // Rooks off the corners switch the Board to king-takes-rook notation by themselves.
    Board inner = fromFEN("1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w KQkq - 0 1");
    EXPECT_EQ(inner.chess960, 1);
    EXPECT_EQ(toFEN(&inner), "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1");

    // A letter given twice cancels; letters naming no rook of that side are dropped.
    EXPECT_EQ(fromFEN("4k3/8/8/8/8/8/8/R3K2R w KK - 0 1").castlingRooks, 0u);
    // K finds the rook on h1. Q, k and q find no rook, and C names the empty c1, so one right
    // survives.
    EXPECT_EQ(fromFEN("4k3/8/8/8/8/8/8/4K2R w KQkqC - 0 1").castlingRooks, squares({"h1"}));
    EXPECT_EQ(fromFEN("r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1").castlingRooks, squares({"h1", "a8"}));
    // One castling rook per wing: a second letter on the same wing is ignored.
    EXPECT_EQ(fromFEN("4k3/8/8/8/8/8/8/RR2K2R w ABH - 0 1").castlingRooks, squares({"a1", "h1"}));
    // With the letters the other way round the b1 rook is kept: the first letter of a wing wins,
    // not the outermost rook.
    EXPECT_EQ(fromFEN("4k3/8/8/8/8/8/8/RR2K2R w BAH - 0 1").castlingRooks, squares({"b1", "h1"}));
    // No right for a side whose king has left its first rank.
    EXPECT_EQ(fromFEN("8/8/8/8/8/4k3/8/R3K2R w KQkq - 0 1").castlingRooks, squares({"a1", "h1"}));
    EXPECT_EQ(fromFEN("r3k2r/8/8/8/8/8/4K3/R6R w KQkq - 0 1").castlingRooks, squares({"a8", "h8"}));
    // Q only names a rook on the queen's wing of the king.
    EXPECT_EQ(fromFEN("4k3/8/8/8/8/8/8/4K2R w Q - 0 1").castlingRooks, 0u);
    // A king with rights off the e-file is written in king-takes-rook notation too.
    EXPECT_EQ(fromFEN("rk5r/8/8/8/8/8/8/RK5R w KQkq - 0 1").chess960, 1);
}

TEST(Fen, EnPassantClocksAndTrailingText) {
    // A strict-FEN en-passant square is kept even when no pawn can take.
    Board strict = fromFEN("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
    EXPECT_EQ(strict.enPassantSquare, sq("e3"));
    Board plain = fromFEN("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    // The two boards differ only in the en-passant square, so their keys differ by exactly the key
    // of the e-file, index 4.
    EXPECT_EQ(strict.zobristKey, plain.zobristKey ^ ZobristEnpassKeys[4]);
    // One without the pawn that made it possible would corrupt the Board on capture: dropped.
    EXPECT_EQ(fromFEN("4k3/8/8/3P4/8/8/8/4K3 w - e6 0 1").enPassantSquare, -1);

    // This FEN ends after the castling field. The missing fields take their defaults: no
    // en-passant square, clock 0 and move number 1.
    Board shortFEN = fromFEN("4k3/8/8/8/8/8/8/4K3 b -");
    EXPECT_EQ(shortFEN.halfmoveClock, 0);
    EXPECT_EQ(shortFEN.fullmoveNumber, 1);
    EXPECT_EQ(shortFEN.sideToMove, BLACK);

    // The rest of a position line (its move list) is never read.
    Board trailing = fromFEN("4k3/8/8/8/8/8/8/4K3 w - - 5 9 moves e1e2 e8e7");
    EXPECT_EQ(toFEN(&trailing), "4k3/8/8/8/8/8/8/4K3 w - - 5 9");

    Board check = fromFEN("4k3/8/8/8/8/8/4r3/4K2N w - - 0 1");
    // The check set is filled while the FEN is read, not just by later moves.
    EXPECT_EQ(check.checkers, squares({"e2"}));
}

TEST(Fen, MalformedTextNeverWritesOffTheBoard) {
    // Whatever the text, boardFromFEN stays inside the record.
    const char *const texts[] = {
        "",
        "   ",
        "99999999999/pppppppppppppppp/",
        "////////////////",
        "K7/8/8/8/8/8/8/8/8/8/8/8/k w",
        "rnbqkbnrrnbqkbnr w KQkq",
        "8/8/8/8/8/8/8/8 w KQkq a9 -5 x",
    };
    for (const char *text : texts) {
        Board board = fromFEN(text);
        int occupied = 0;
        // The square table and the bitboards must agree on the number of pieces. A text that
        // writes two pieces to one square, or one past the end, would make the counts differ.
        for (int s = 0; s < 64; s++) occupied += board.squares[s] != EMPTY;
        EXPECT_EQ(occupied, popcount(board.colours[WHITE] | board.colours[BLACK])) << text;
        EXPECT_NE(validateFEN(text, 0), nullptr) << text;
    }
}

// Every Chess960 start keeps the setup's rules (pawns on their ranks, Black mirroring White,
// bishops on both colours, the king between the rooks, whose rights the FEN gives), reads back
// as written, and no two are alike; the usual numbers name the usual setups.
TEST(Fen, Chess960StartPositions) {
    // Pins the first number, the last number and the standard setup, so a change to the numbering
    // cannot pass unnoticed.
    const std::pair<int, const char *> Named[] = {
        {0, "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1"},
        {CHESS960_STANDARD, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1"},
        {959, "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w CAca - 0 1"},
    };
    for (const auto &[index, fen] : Named) {
        char text[64];
        chess960StartFEN(index, text);
        EXPECT_STREQ(text, fen) << index;
    }
    std::set<std::string> setups;
    for (int index = 0; index < CHESS960_POSITIONS; index++) {
        // The longest text here is 43 characters of placement and 13 for the other fields. With
        // the terminator that makes 57, which fits in 64.
        char fen[64];
        chess960StartFEN(index, fen);
        SCOPED_TRACE(fen);
        ASSERT_EQ(validateFEN(fen, 1), nullptr);
        const Board board = fromFEN(fen, 1);
        EXPECT_EQ(toFEN(&board), fen);
        EXPECT_EQ(board.pieces[PAWN], Ranks[1] | Ranks[6]);
        EXPECT_EQ(board.colours[WHITE], Ranks[0] | Ranks[1]);
        for (int file = 0; file < FILE_NB; file++)
            EXPECT_EQ(board.squares[square(7, file)], makePiece(pieceType(board.squares[file]), BLACK));
        const Bitboard bishops = board.pieces[BISHOP] & board.colours[WHITE];
        // 0x55 selects a1, c1, e1 and g1, the dark squares of the first rank. One of the two
        // bishops there puts the other on a light square.
        EXPECT_TRUE(popcount(bishops) == 2 && onlyOne(bishops & 0x55ull));
        EXPECT_EQ(popcount(board.pieces[KNIGHT] & Ranks[0]), 2);
        EXPECT_TRUE(onlyOne(board.pieces[QUEEN] & Ranks[0]));
        const Bitboard rooks = board.pieces[ROOK] & Ranks[0];
        const int king = getlsb(board.pieces[KING] & Ranks[0]);
        // On the first rank the square index equals the file, so the lowest and the highest rook
        // bit must lie on either side of the king's.
        EXPECT_TRUE(popcount(rooks) == 2 && getlsb(rooks) < king && king < getmsb(rooks));
        EXPECT_EQ(board.castlingRooks, board.pieces[ROOK]);
        // The first eight characters are Black's back rank, which identifies the setup. The set
        // drops duplicates, so its final size shows whether two numbers gave the same one.
        setups.insert(std::string(fen, 8));
    }
    EXPECT_EQ(setups.size(), (size_t)CHESS960_POSITIONS);
}

struct FenCase {
    const char *fen;
    bool valid;
};

class ValidateFen : public ::testing::TestWithParam<FenCase> {};

TEST_P(ValidateFen, AcceptsOnlySafePositions) {
    // The validator returns null for an acceptable FEN and otherwise a text with the reason.
    const char *reason = validateFEN(GetParam().fen, 0);
    if (GetParam().valid) {
        // The message is streamed only when the check fails, that is, when reason is not null, so
        // a null pointer is never printed.
        EXPECT_EQ(reason, nullptr) << reason;
    } else {
        EXPECT_NE(reason, nullptr);
    }
}

// Most rejected cases differ from a valid one in a single detail. Extra pieces must be paid for
// with missing pawns: a second queen beside eight pawns is refused, beside seven it is accepted.
// Rights that name no rook are tolerated, but an unknown castling letter such as Z is an error.
INSTANTIATE_TEST_SUITE_P(
    Board, ValidateFen,
    ::testing::Values(
        FenCase{"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true},
        FenCase{"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", true}, // strict e.p. square
        FenCase{"4k3/8/8/8/8/8/8/4K3 w -", true},                                     // no clocks
        FenCase{"4k3/8/8/8/8/8/8/4K3 w", true}, FenCase{"4k3/8/8/8/8/8/8/4K3 b - - 3 40 moves e8e7", true},
        FenCase{"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
        FenCase{"QQQQQQQQ/QQQQQQQQ/8/8/8/8/8/K6k w - - 0 1", false}, // promoted pieces
        FenCase{"4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", true},           // rights without rooks dropped
        FenCase{"3Qk3/8/8/8/8/8/8/4K3 w - - 0 1", false},            // side not to move in check
        FenCase{"4k3/8/8/8/8/8/8/4K3 b - - 0 1", true}, FenCase{"", false},
        FenCase{"4k3/8/8/8/8/8/8/4K3", false},             // no side field
        FenCase{"4k3/8/8/8/8/8/8/4K2 w - - 0 1", false},   // short rank
        FenCase{"4k3/8/8/8/8/8/8/4K4 w - - 0 1", false},   // long rank
        FenCase{"4k3/8/8/8/8/8/4K3 w - - 0 1", false},     // seven ranks
        FenCase{"4k3/8/8/8/8/8/8/8/4K3 w - - 0 1", false}, // nine ranks
        FenCase{"4k3/8/8/8/8/8/8/44K3 w - - 0 1", false},
        FenCase{"4k3/8/8/8/8/8/8/8 w - - 0 1", false},            // no white king
        FenCase{"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", false},         // two kings
        FenCase{"P3k3/8/8/8/8/8/8/4K3 w - - 0 1", false},         // pawn on the last rank
        FenCase{"4k3/8/8/8/8/8/8/p3K3 w - - 0 1", false},         // pawn on the first rank
        FenCase{"4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1", false},  // nine pawns
        FenCase{"4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1", false}, // queen without a missing pawn
        FenCase{"4k3/8/8/8/8/8/PPPPPPP1/QQ2K3 w - - 0 1", true},  // one promoted queen
        FenCase{"4k3/8/8/8/8/8/8/4KX2 w - - 0 1", false},         // unknown piece letter
        FenCase{"4k3/8/8/8/8/8/8/4K3 x - - 0 1", false}, FenCase{"4k3/8/8/8/8/8/8/4K3 w KZ - 0 1", false},
        FenCase{"4k3/8/8/8/8/8/8/4K3 w - e4 0 1", false},   // e.p. on the wrong rank
        FenCase{"4k3/8/8/4p3/8/8/8/4K3 b - e6 0 1", false}, // e.p. rank of the wrong side
        FenCase{"4k3/8/8/8/8/8/8/4K3 w - z9 0 1", false},
        FenCase{"4k3/8/8/3P4/8/8/8/4K3 w - e6 0 1", false}, // no pawn that just advanced
        FenCase{"4k3/8/8/8/8/8/8/4K3 w - - x 1", false}, FenCase{"4k3/8/8/8/8/8/8/4K3 w - - 0 -1", false}));

TEST(ValidateFen, AcceptsPositionsFullOfPromotionsAndPins) {
    // Crowded but legal positions with pawns one step from promotion, guarding against a validator
    // that refuses too much.
    const char *const fens[] = {
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    };
    for (const char *fen : fens) EXPECT_EQ(validateFEN(fen, 0), nullptr) << fen;
}

TEST(ValidateFen, LongInputIsReadOnlyAsFarAsSixFields) {
    // A single field of 5000 characters with no space must be refused, not copied whole into a
    // fixed buffer.
    std::string longField(5000, '8');
    EXPECT_NE(validateFEN(longField.c_str(), 0), nullptr);
    std::string longTail = std::string(StartFEN) + " moves";
    // Adds about 10000 characters of moves after the sixth field. The position in front of them is
    // valid, so their length must not matter.
    for (int i = 0; i < 2000; i++) longTail += " e2e4";
    EXPECT_EQ(validateFEN(longTail.c_str(), 0), nullptr);
}

// ---------------------------------------------------------------- make and unmake

namespace {

// Everything a make/unmake pair must restore: the record up to the key history, and the valid keys.
size_t liveBytes(const Board *board) {
    // Key slots beyond historyLength are left out, since a make writes a key there and an unmake
    // need only shorten the history. A field declared after keyHistory would escape this
    // comparison, so state that must be restored belongs before it.
    return offsetof(Board, keyHistory) + sizeof(uint64_t) * (size_t)board->historyLength;
}

// The incrementally kept fields against a fresh setup of the same position.
void expectMatchesRecomputation(const Board *board, const char *context) {
    char fen[128];
    boardToFEN(board, fen);
    // Passing on the board's own mode matters: the castling letters were written in that notation
    // and must be read back in the same one.
    Board fresh = fromFEN(fen, board->chess960);
    EXPECT_EQ(board->zobristKey, fresh.zobristKey) << context << " " << fen;
    EXPECT_EQ(board->pawnKingKey, fresh.pawnKingKey) << context << " " << fen;
    EXPECT_EQ(board->psqtScore, fresh.psqtScore) << context << " " << fen;
    EXPECT_EQ(board->checkers, fresh.checkers) << context << " " << fen;
    EXPECT_EQ(board->castlingRooks, fresh.castlingRooks) << context << " " << fen;
    EXPECT_EQ(0, std::memcmp(board->squares, fresh.squares, sizeof fresh.squares)) << context;
    for (int t = PAWN; t <= KING; t++) EXPECT_EQ(board->pieces[t], fresh.pieces[t]) << context;
    EXPECT_EQ(board->colours[WHITE], fresh.colours[WHITE]) << context;
    EXPECT_EQ(board->colours[BLACK], fresh.colours[BLACK]) << context;
}

// Every legal move and every legal reply: keys recomputed, and byte-identical after unmake.
void checkMakeUnmake(Board *board, int depth) {
    uint16_t moves[MAX_MOVES];
    const int count = genAllLegalMoves(board, moves);
    Board before;
    // A memcpy also copies padding bytes, which plain assignment need not do. The byte comparison
    // after the unmake relies on that.
    std::memcpy(&before, board, sizeof before);
    for (int i = 0; i < count; i++) {
        // Five characters for a promotion such as e7e8q, plus the terminator.
        char name[6];
        moveToString(moves[i], name, board->chess960);
        Undo undo;
        applyMove(board, moves[i], &undo);
        EXPECT_EQ(board->historyLength, before.historyLength + 1);
        // The key stored at the old end of the history is the one from before the move, which is
        // what the repetition scan later looks for.
        EXPECT_EQ(board->keyHistory[before.historyLength], before.zobristKey);
        expectMatchesRecomputation(board, name);
        EXPECT_TRUE(boardIsConsistent(board)) << name;
        if (depth > 1) checkMakeUnmake(board, depth - 1);

        // A side in check may not pass, as its king could then be captured, so the null move is
        // tried only in quiet positions.
        if (!board->checkers) {
            Undo nullUndo;
            Board beforeNull;
            std::memcpy(&beforeNull, board, sizeof beforeNull);
            applyNullMove(board, &nullUndo);
            expectMatchesRecomputation(board, "null move");
            revertNullMove(board, &nullUndo);
            EXPECT_EQ(0, std::memcmp(&beforeNull, board, liveBytes(board))) << "null after " << name;
        }

        // Moves are taken back in reverse order: by now the deeper moves and the null move are
        // undone, so this Undo fits the board again.
        revertMove(board, moves[i], &undo);
        // This is an ASSERT because the remaining moves were generated for the original position,
        // and trying them on a damaged board would only report follow-on errors.
        ASSERT_EQ(0, std::memcmp(&before, board, liveBytes(board))) << name;
    }
}

} // namespace

class MakeUnmake : public ::testing::TestWithParam<std::pair<const char *, int>> {};

TEST_P(MakeUnmake, RestoresTheBoardAndKeepsKeysExact) {
    Board board = fromFEN(GetParam().first, GetParam().second);
    // Depth 2 covers each legal move and each reply, so rights or en-passant squares created by
    // one move are also exercised by the next.
    checkMakeUnmake(&board, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Board, MakeUnmake,
    ::testing::Values(
        std::make_pair("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0),
        std::make_pair("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1", 0),
        std::make_pair("r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 0),
        std::make_pair("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 0),
        std::make_pair("8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 0),
        std::make_pair("r3k2r/1P4P1/8/8/8/8/1p4p1/R3K2R w KQkq - 0 1", 0), // promotions onto castling rooks
        std::make_pair("r3k2r/1P4P1/8/8/8/8/1p4p1/R3K2R b KQkq - 0 1", 0),
        std::make_pair("bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 1),
        std::make_pair("1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", 1), // king g1 and rook h1
        std::make_pair("4rkr1/8/8/8/8/8/8/4RKR1 w GEge - 0 1", 1), // king f1 between rooks
        std::make_pair("rk5r/8/8/8/8/8/8/RK5R w AHah - 0 1", 1))); // king b1 beside the rook

// The checked build asserts boardIsConsistent after every make and unmake: it must see each
// kind of damage to the incrementally kept fields.
TEST(MakeUnmake, ConsistencyCheckSeesEachKindOfDamage) {
    const Board good = fromFEN("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    ASSERT_TRUE(boardIsConsistent(&good));

    struct Damage {
        const char *what;
        void (*apply)(Board *);
    };
    // Each entry damages one field and leaves the rest alone, so it must be caught by a check of
    // its own. The values are chosen for this position: bit 63 is h8, where a rook stands and not
    // a knight, bit 4 is e1 with the white king, and b1 is empty.
    const Damage damages[] = {
        {"piece bitboard", [](Board *b) { b->pieces[KNIGHT] ^= 1ull << 63; }},
        {"colour bitboard", [](Board *b) { b->colours[BLACK] ^= 1ull << 4; }},
        {"square table", [](Board *b) { b->squares[0] = WHITE_KING; }},
        {"zobrist key", [](Board *b) { b->zobristKey ^= 1; }},
        {"pawn-king key", [](Board *b) { b->pawnKingKey ^= ZobristKeys[WHITE_KNIGHT][0]; }},
        {"piece-square score", [](Board *b) { b->psqtScore += 1; }},
        {"check set", [](Board *b) { b->checkers = 1ull << 0; }},
        {"castling right on a lost rook", [](Board *b) { b->castlingRooks |= 1ull << 1; }},
        {"side to move without its key", [](Board *b) { b->sideToMove = BLACK; }},
        {"en-passant square without its key", [](Board *b) { b->enPassantSquare = 20; }},
        {"key history beyond its array", [](Board *b) { b->historyLength = KEY_HISTORY_SIZE + 1; }},
    };
    for (const Damage &damage : damages) {
        // A fresh copy for each case, so that earlier damage cannot hide a kind the check misses.
        Board board = good;
        damage.apply(&board);
        EXPECT_FALSE(boardIsConsistent(&board)) << damage.what;
    }
}

TEST(MakeUnmake, CastlingRightsEnPassantAndClocks) {
    Board board = fromFEN(StartFEN);
    play(&board, "e2e4");
    EXPECT_EQ(board.enPassantSquare, -1); // no black pawn can take
    // The move number rises only after Black's move: still 1 after e2e4, then 2 after e7e5.
    EXPECT_EQ(board.fullmoveNumber, 1);
    play(&board, "e7e5");
    EXPECT_EQ(board.fullmoveNumber, 2);

    Board withPawn = fromFEN("rnbqkbnr/ppp1pppp/8/8/3p4/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    play(&withPawn, "e2e4");
    // Here the black pawn on d4 can capture on e3, so the square is recorded, unlike after the
    // same move from the starting position.
    EXPECT_EQ(withPawn.enPassantSquare, sq("e3"));

    // Capturing a castling rook takes its right; a king move takes both of its side's.
    Board capture = fromFEN("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    play(&capture, "a1a8");
    EXPECT_EQ(capture.castlingRooks, squares({"h1", "h8"})); // a1 moved, a8 was taken
    // The capture on a8 gave check along the empty back rank, so the king has to respond. Its move
    // also gives up the right with the h8 rook.
    play(&capture, "e8e7");
    EXPECT_EQ(capture.castlingRooks, squares({"h1"}));
    Board promote = fromFEN("r3k2r/1P6/8/8/8/8/8/4K3 w kq - 0 1");
    play(&promote, "b7a8q");
    // A promotion that captures on a8 must clear that rook's right just like an ordinary capture.
    EXPECT_EQ(promote.castlingRooks, squares({"h8"}));

    Board king960 = fromFEN("1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", 1);
    play(&king960, "g1h1"); // king stays on g1, rook goes to f1
    EXPECT_EQ(king960.squares[sq("g1")], WHITE_KING);
    EXPECT_EQ(king960.squares[sq("f1")], WHITE_ROOK);
    EXPECT_EQ(king960.squares[sq("h1")], EMPTY);
    EXPECT_EQ(king960.castlingRooks, squares({"b8", "h8"}));
    // Castling is written as the king moving onto its own rook, yet it is not a capture, so the
    // clock goes from 0 to 1 instead of being reset.
    EXPECT_EQ(king960.halfmoveClock, 1);

    Board swap960 = fromFEN("5k2/8/8/8/8/8/8/5KR1 w G - 0 1", 1);
    // Each piece lands on the square the other one leaves, so a make that set one down before
    // lifting the other would lose a piece.
    play(&swap960, "f1g1"); // king and rook swap
    EXPECT_EQ(swap960.squares[sq("g1")], WHITE_KING);
    EXPECT_EQ(swap960.squares[sq("f1")], WHITE_ROOK);
}

TEST(MakeUnmake, MoveText) {
    char text[6];
    // A castling move stores the king's square and the rook's square. Only the text depends on the
    // mode: e1g1 in standard notation, e1h1 in Chess960.
    moveToString(makeMove(sq("e1"), sq("h1"), MOVE_CASTLE), text, 0);
    EXPECT_STREQ(text, "e1g1");
    moveToString(makeMove(sq("e1"), sq("h1"), MOVE_CASTLE), text, 1);
    EXPECT_STREQ(text, "e1h1");
    moveToString(makeMove(sq("e8"), sq("a8"), MOVE_CASTLE), text, 0);
    EXPECT_STREQ(text, "e8c8");
    moveToString(makeMove(sq("e7"), sq("e8"), MOVE_PROMOTION | PROMO_QUEEN), text, 0);
    EXPECT_STREQ(text, "e7e8q");
    moveToString(makeMove(sq("b2"), sq("a1"), MOVE_PROMOTION | PROMO_KNIGHT), text, 0);
    EXPECT_STREQ(text, "b2a1n");
    // The two special values are not real moves, but they must still print something. Their text
    // is simply their from and to squares: 0 and 0 for the first, 11 (d2) and 0 for the second.
    moveToString(MOVE_NONE, text, 0);
    EXPECT_STREQ(text, "a1a1");
    moveToString(MOVE_NULL, text, 0);
    EXPECT_STREQ(text, "d2a1");

    const uint16_t move = makeMove(sq("g7"), sq("h8"), MOVE_PROMOTION | PROMO_ROOK);
    EXPECT_EQ(moveFrom(move), sq("g7"));
    EXPECT_EQ(moveTo(move), sq("h8"));
    EXPECT_EQ(moveType(move), MOVE_PROMOTION);
    EXPECT_EQ(movePromoType(move), ROOK);
    // The move holds only the promotion type, so the caller has to supply the colour.
    EXPECT_EQ(movePromoPiece(move, BLACK), BLACK_ROOK);
    // The target squares depend on the wing, not on how far the king travels: castling with the a1
    // rook takes a king on b1 to the right, to c1, with the rook on d1.
    EXPECT_EQ(castleKingTo(sq("b1"), sq("a1")), sq("c1"));
    EXPECT_EQ(castleRookTo(sq("b1"), sq("a1")), sq("d1"));
    EXPECT_EQ(castleKingTo(sq("e8"), sq("h8")), sq("g8"));
    EXPECT_EQ(castleRookTo(sq("e8"), sq("h8")), sq("f8"));
}

TEST(MakeUnmake, ApplyLegalRefusesMovesIntoCheck) {
    Board board = fromFEN("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1");
    Board before;
    std::memcpy(&before, &board, sizeof before);
    Undo undo;
    // On d2 the king would still be attacked along the rank by the rook on e2. The move is refused
    // and the board must be left as it was, so the caller has nothing to revert.
    EXPECT_FALSE(applyLegal(&board, makeMove(sq("e1"), sq("d2"), MOVE_NORMAL), &undo));
    EXPECT_EQ(0, std::memcmp(&before, &board, liveBytes(&board)));
    // Taking the undefended rook is legal. The Undo then holds the captured piece, which an unmake
    // needs to put it back.
    EXPECT_TRUE(applyLegal(&board, makeMove(sq("e1"), sq("e2"), MOVE_NORMAL), &undo));
    EXPECT_EQ(undo.capturedPiece, BLACK_ROOK);
}

// ---------------------------------------------------------------- queries and draws

TEST(Queries, AttacksOnSquares) {
    Board board = fromFEN("4k3/8/8/3p4/8/8/3P4/4K3 w - - 0 1");
    // The colour argument names the side that is being attacked, so WHITE asks about attacks by
    // black pieces.
    EXPECT_TRUE(squareIsAttacked(&board, WHITE, sq("e4")));  // the black pawn on d5
    EXPECT_FALSE(squareIsAttacked(&board, WHITE, sq("e3"))); // only the white pawn attacks it
    EXPECT_TRUE(squareIsAttacked(&board, BLACK, sq("e3")));

    Board xray = fromFEN("3rk3/8/8/3n4/8/8/8/3QK3 w - - 0 1");
    const Bitboard all = xray.colours[WHITE] | xray.colours[BLACK];
    // The result includes attackers of both colours, and the occupancy is passed separately from
    // the board. Clearing d5 in it opens the file for the rook on d8 while the board stays
    // unchanged.
    EXPECT_EQ(allAttackersToSquare(&xray, all, sq("d3")), squares({"d1"}));
    EXPECT_EQ(allAttackersToSquare(&xray, all & ~squares({"d5"}), sq("d3")), squares({"d1", "d8"}));
    EXPECT_EQ(allAttackersToSquare(&xray, all, sq("e3")), squares({"d5"}));

    // Reports enemy sliders that would reach the square if one piece moved out of the way: behind
    // the knight on d5 stands the rook on d8. With a second blocker on d4, removing a single piece
    // opens nothing and the result is empty.
    EXPECT_EQ(discoveredAttacks(&xray, sq("d1"), WHITE), squares({"d8"}));
    Board two = fromFEN("3rk3/8/8/3n4/3p4/8/8/3QK3 w - - 0 1");
    EXPECT_EQ(discoveredAttacks(&two, sq("d1"), WHITE), 0u);

    EXPECT_TRUE(boardHasNonPawnMaterial(&xray, WHITE));
    EXPECT_FALSE(boardHasNonPawnMaterial(&board, WHITE));

    Board doubleCheck = fromFEN("4k3/8/8/8/1b6/8/4r3/4K3 w - - 0 1");
    // The query and the stored field must agree, and in a double check both have to contain both
    // checkers.
    EXPECT_EQ(attackersToKingSquare(&doubleCheck), squares({"b4", "e2"}));
    EXPECT_EQ(doubleCheck.checkers, squares({"b4", "e2"}));
}

struct MaterialCase {
    const char *fen;
    bool drawn;
};

class InsufficientMaterial : public ::testing::TestWithParam<MaterialCase> {};

TEST_P(InsufficientMaterial, FollowsTheRule) {
    Board board = fromFEN(GetParam().fen);
    EXPECT_EQ(boardDrawnByInsufficientMaterial(&board), GetParam().drawn) << GetParam().fen;
}

// The expected values encode this engine's rule: a bare king against a single minor piece or two
// knights is drawn, although two knights can mate with the opponent's help. A minor piece on each
// side is not drawn.
INSTANTIATE_TEST_SUITE_P(
    Board, InsufficientMaterial,
    ::testing::Values(MaterialCase{"4k3/8/8/8/8/8/8/4K3 w - - 0 1", true},
                      MaterialCase{"4k3/8/8/8/8/8/8/2N1K1N1 w - - 0 1",
                                   true}, // two knights against a bare king
                      MaterialCase{"4k1n1/8/8/8/8/8/8/4K1N1 w - - 0 1", false}, // neither side bare
                      MaterialCase{"4k3/8/8/8/8/8/8/4KB2 w - - 0 1", true},
                      MaterialCase{"4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", false},   // two bishops
                      MaterialCase{"4k3/8/8/8/8/8/8/2N1KB2 w - - 0 1", false},   // bishop and knight
                      MaterialCase{"4k3/8/8/8/8/8/8/N1N1K1N1 w - - 0 1", false}, // three knights
                      MaterialCase{"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", false},
                      MaterialCase{"4k3/8/8/8/8/8/8/4K2R w - - 0 1", false}));

TEST(Draws, FiftyMoveRuleHasNoMateException) {
    Board mated = fromFEN("R3k3/8/4K3/8/8/8/8/8 b - - 100 80");
    uint16_t moves[MAX_MOVES];
    // Black is checkmated: the rook covers the back rank and the white king covers d7, e7 and f7.
    // The clock of 100 still makes it a draw here, so code that gives mate priority must look for
    // it before asking.
    EXPECT_EQ(genAllLegalMoves(&mated, moves), 0);
    EXPECT_TRUE(boardDrawnByFiftyMoveRule(&mated));
    EXPECT_TRUE(boardIsDrawn(&mated, 0));
    Board fresh = fromFEN("R3k3/8/4K3/8/8/8/8/8 b - - 99 80");
    EXPECT_FALSE(boardIsDrawn(&fresh, 0));
}

TEST(Draws, Repetition) {
    const char *const shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    Board board = fromFEN(StartFEN);

    // Before the root: the start position occurred once, so its second occurrence is not yet
    // a draw at the root, and its third is.
    for (const char *move : shuffle) play(&board, move);
    // Four half-moves bring the starting position back once. One earlier occurrence at or before
    // the root is not enough, but after the second round there are two.
    EXPECT_FALSE(boardDrawnByRepetition(&board, 0));
    for (const char *move : shuffle) play(&board, move);
    EXPECT_TRUE(boardDrawnByRepetition(&board, 0));

    // Nothing before the last capture or pawn move is looked at.
    board.halfmoveClock = 4;
    // The earlier occurrences lie 4 and 8 half-moves back. A clock of 4 lets the scan reach only
    // the nearer one, so the count falls short.
    EXPECT_FALSE(boardDrawnByRepetition(&board, 0));

    // Inside the search line (after the root) a single recurrence is a draw; a recurrence of a
    // position at or before the root is only counted.
    Board search = fromFEN(StartFEN);
    for (const char *move : shuffle) play(&search, move);
    play(&search, "g1f3");
    // Five half-moves were played, and the position now matches the one after the first. A
    // distance of 5 puts the root at the start, so the match lies after it and counts as a draw at
    // once.
    EXPECT_TRUE(boardDrawnByRepetition(&search, 5));
    EXPECT_TRUE(boardIsDrawn(&search, 5));
    // With a distance of 4 the root is itself the position after the first move. The match is then
    // at the root and would need a further occurrence.
    EXPECT_FALSE(boardDrawnByRepetition(&search, 4));
}

TEST(Draws, TrimmedKeyHistoryStillFindsRepetitions) {
    Board board = fromFEN("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
    const char *const cycle[] = {"a1a2", "e8d8", "a2a1", "d8e8"};
    // One key is stored per move and the limit is 384, so 480 moves are enough to force trimming.
    for (int i = 0; i < 480; i++) {
        play(&board, cycle[i % 4]);
        board.halfmoveClock = i % 4 == 3 ? 0 : board.halfmoveClock; // keep the rule from ending it
        if (board.historyLength > 384) trimKeyHistory(&board, 384);
        ASSERT_LE(board.historyLength, 384);
    }
    // The last move completed a cycle, so the current position also stood 4 and 8 half-moves ago.
    // A clock of 8 is just enough for the scan to reach both.
    board.halfmoveClock = 8;
    EXPECT_TRUE(boardDrawnByRepetition(&board, 0));
    trimKeyHistory(&board, 10); // never below what the repetition scan can reach
    // The scan can look back as far as the fifty-move rule allows, 100 half-moves, so a request to
    // keep 10 keys must still leave at least that many.
    EXPECT_GE(board.historyLength, 100);
    EXPECT_TRUE(boardDrawnByRepetition(&board, 0));
}
