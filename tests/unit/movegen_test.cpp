// Move generation, perft and the pseudo-legality test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/queries.h"
#include "movegen/movegen.h"
#include "movegen/pseudolegal.h"
#include "support.h"

namespace {

// Checks the move generators against known move counts, against hand-made positions and against
// each other. Small helpers turn the generators' buffers into vectors, which the tests then
// compare by content or by order. Perft compares path counts with reference numbers, the edge
// cases look at noisy, quiet and legal lists separately, and the pseudo-legality tests use the
// generated lists as the reference for moveIsPseudoLegal. Generated moves may still leave the king
// attacked; only the legal list has such moves removed.
std::vector<uint16_t> noisy(const Board *board) {
    uint16_t moves[MAX_MOVES];
    return std::vector<uint16_t>(moves, moves + genAllNoisyMoves(board, moves));
}

std::vector<uint16_t> quiet(const Board *board) {
    uint16_t moves[MAX_MOVES];
    return std::vector<uint16_t>(moves, moves + genAllQuietMoves(board, moves));
}

// Keeps the generator's order, which LegalListKeepsNoisyMovesFirst compares element by element.
std::vector<uint16_t> legal(Board *board) {
    uint16_t moves[MAX_MOVES];
    return std::vector<uint16_t>(moves, moves + genAllLegalMoves(board, moves));
}

bool contains(const std::vector<uint16_t> &moves, uint16_t move) {
    return std::find(moves.begin(), moves.end(), move) != moves.end();
}

} // namespace

// ---------------------------------------------------------------- perft

struct PerftCase {
    const char *fen;
    // Set to 1 for positions whose castling rights name rook files, such as HFhf.
    int chess960;
    std::vector<uint64_t> counts; // depth 1, 2, ...
};

class Perft : public ::testing::TestWithParam<PerftCase> {};

TEST_P(Perft, CountsMovePaths) {
    Board board = fromFEN(GetParam().fen, GetParam().chess960);
    // Depth 0 counts the empty path, so the result is 1 and not 0.
    EXPECT_EQ(perft(&board, 0), 1u);
    // counts[0] belongs to depth 1, hence the + 1. From the start position, 20 moves with 20
    // replies each give counts[1] = 400.
    for (size_t d = 0; d < GetParam().counts.size(); d++)
        EXPECT_EQ(perft(&board, (int)d + 1), GetParam().counts[d]) << "depth " << d + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Movegen, Perft,
    ::testing::Values(
        PerftCase{"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, {20, 400, 8902, 197281}},
        PerftCase{
            "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0, {48, 2039, 97862}},
        PerftCase{"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 0, {14, 191, 2812, 43238}},
        PerftCase{"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 0, {6, 264, 9467}},
        PerftCase{"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 0, {44, 1486, 62379}},
        PerftCase{"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 1, {21, 528, 12189}}));

// The shared suite with every count below a million; the full depth runs through the programs.
TEST(Perft, SharedSuiteAtShallowDepth) {
    std::ifstream in(sharedDir() + "/perft/perft.epd");
    // Without the suite the test is reported as skipped, not failed.
    if (!in) GTEST_SKIP() << "no perft suite under " << sharedDir();

    int positions = 0, counts = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t firstCount = line.find(';');
        ASSERT_NE(firstCount, std::string::npos) << line;
        const std::string fen = line.substr(0, firstCount);
        // The ;960 mark may stand in any field of the line, and it must be known before the FEN is
        // read because it changes how the position is set up.
        const int chess960 = line.find(";960") != std::string::npos;
        EXPECT_EQ(validateFEN(fen.c_str(), chess960), nullptr) << fen;

        Board board = fromFEN(fen.c_str(), chess960);
        positions++;
        // Each field looks like ";D2 400": at + 2 skips to the digit, atoi stops at the space and
        // gives depth 2, and the number after that space is the expected 400.
        for (size_t at = line.find(";D"); at != std::string::npos; at = line.find(";D", at + 2)) {
            const int depth = std::atoi(line.c_str() + at + 2);
            const uint64_t expected = std::strtoull(line.c_str() + line.find(' ', at) + 1, nullptr, 10);
            // Skips only this count and goes on to the next field; a skipped one is not added to
            // counts.
            if (expected >= 1000000) continue;
            EXPECT_EQ(perft(&board, depth), expected) << fen << " depth " << depth;
            counts++;
        }
    }
    // Without these minimums, an empty or misread suite would pass with hardly any count checked.
    EXPECT_GE(positions, 100);
    EXPECT_GE(counts, 400);
}

// ---------------------------------------------------------------- generation edge cases

TEST(Movegen, PromotionsAreNoisyInFixedOrder) {
    // b8 is empty and nothing can be captured, so the four promotions are the whole noisy list.
    // The vectors are compared in order, queen first and knight last.
    Board board = fromFEN("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
    const std::vector<uint16_t> expected = {
        makeMove(sq("b7"), sq("b8"), MOVE_PROMOTION | PROMO_QUEEN),
        makeMove(sq("b7"), sq("b8"), MOVE_PROMOTION | PROMO_ROOK),
        makeMove(sq("b7"), sq("b8"), MOVE_PROMOTION | PROMO_BISHOP),
        makeMove(sq("b7"), sq("b8"), MOVE_PROMOTION | PROMO_KNIGHT),
    };
    std::vector<uint16_t> found = noisy(&board);
    EXPECT_EQ(found, expected);
    // The quiet generator must not offer the pawn as well, or the joined lists would hold a move
    // twice.
    for (uint16_t move : quiet(&board)) EXPECT_NE(moveFrom(move), sq("b7"));
}

TEST(Movegen, DoubleCheckLeavesOnlyKingMoves) {
    // The bishop on b4 and the rook on e2 both give check. The knight on g1 could take the rook,
    // but the bishop's check would remain, so only the king's capture may be generated.
    Board board = fromFEN("4k3/8/8/8/1b6/8/4r3/4K1N1 w - - 0 1");
    // If the position were not a double check, the expectations below would test the wrong rule,
    // so the test stops here.
    ASSERT_TRUE(several(board.checkers));
    EXPECT_EQ(noisy(&board), std::vector<uint16_t>{makeMove(sq("e1"), sq("e2"), MOVE_NORMAL)});
    const std::vector<uint16_t> quiets = quiet(&board);
    EXPECT_FALSE(quiets.empty());
    for (uint16_t move : quiets) EXPECT_EQ(moveFrom(move), sq("e1"));
}

TEST(Movegen, SingleCheckRestrictsTargets) {
    // A knight check cannot be blocked; the en-passant capture is still generated and then
    // dropped by the legality filter.
    Board board = fromFEN("4k3/8/8/3pP3/8/8/2n5/4K2R w K d6 0 1");
    ASSERT_EQ(board.checkers, 1ull << sq("c2"));
    const uint16_t enpass = makeMove(sq("e5"), sq("d6"), MOVE_ENPASS);
    EXPECT_TRUE(contains(noisy(&board), enpass));
    for (uint16_t move : quiet(&board)) EXPECT_EQ(moveFrom(move), sq("e1")); // no blocks, no castling
    // Taking on d6 leaves the knight on c2 in place and the king still in check.
    EXPECT_FALSE(contains(legal(&board), enpass));

    // A rook check can be blocked, and only on the squares between.
    Board rook = fromFEN("4k3/8/8/8/8/8/1R6/r3K3 w - - 0 1");
    // The rook on a1 checks along b1, c1 and d1. The rook on b2 reaches only b1 of these, so every
    // other quiet move has to be the king's.
    const std::vector<uint16_t> quiets = quiet(&rook);
    EXPECT_TRUE(contains(quiets, makeMove(sq("b2"), sq("b1"), MOVE_NORMAL)));
    for (uint16_t move : quiets) EXPECT_TRUE(moveFrom(move) == sq("e1") || moveTo(move) == sq("b1"));
}

TEST(Movegen, Castling) {
    // A castling move is written as the king moving to its own rook's square, so e1h1 stands for
    // the king going to g1.
    const uint16_t kingSide = makeMove(sq("e1"), sq("h1"), MOVE_CASTLE);
    const uint16_t queenSide = makeMove(sq("e1"), sq("a1"), MOVE_CASTLE);

    Board open = fromFEN("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1");
    EXPECT_TRUE(contains(quiet(&open), kingSide));
    EXPECT_TRUE(contains(quiet(&open), queenSide));

    // The rook on e2 gives check, and castling out of check is not even generated.
    Board inCheck = fromFEN("4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1");
    EXPECT_FALSE(contains(quiet(&inCheck), kingSide));
    EXPECT_FALSE(contains(quiet(&inCheck), queenSide));

    // f1 is passed over and attacked: no king-side castling; the queen side is free.
    Board passed = fromFEN("4kr2/8/8/8/8/8/8/R3K2R w KQ - 0 1");
    EXPECT_FALSE(contains(quiet(&passed), kingSide));
    EXPECT_TRUE(contains(quiet(&passed), queenSide));

    // Only the destination is attacked: generated, and the legality filter drops it. b1 is
    // crossed by the rook only, so its attack does not matter.
    Board target = fromFEN("1r4r1/4k3/8/8/8/8/8/R3K2R w KQ - 0 1");
    EXPECT_TRUE(contains(quiet(&target), kingSide));
    EXPECT_FALSE(contains(legal(&target), kingSide));
    EXPECT_TRUE(contains(legal(&target), queenSide));

    // The knight on b1 stands where only the rook passes. An attack on that square does not
    // matter, but a piece on it blocks castling.
    Board blocked = fromFEN("4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1");
    EXPECT_FALSE(contains(quiet(&blocked), queenSide));

    // Chess960, king on b1 beside its rook: c1 and d1 must be empty, nothing is passed over.
    const uint16_t b1a1 = makeMove(sq("b1"), sq("a1"), MOVE_CASTLE);
    Board near = fromFEN("4k3/8/8/8/8/8/8/RK6 w A - 0 1", 1);
    EXPECT_TRUE(contains(legal(&near), b1a1));
    // The king goes to c1 and the rook to d1, so a knight on d1 occupies the rook's target.
    Board nearBlocked = fromFEN("4k3/8/8/8/8/8/8/RK1N4 w A - 0 1", 1);
    EXPECT_FALSE(contains(quiet(&nearBlocked), b1a1));
    // The rook on c8 attacks c1, the king's destination. As in the standard case, the move is
    // generated and only the legality filter removes it.
    Board nearAttacked = fromFEN("2r1k3/8/8/8/8/8/8/RK6 w A - 0 1", 1);
    EXPECT_TRUE(contains(quiet(&nearAttacked), b1a1));
    EXPECT_FALSE(contains(legal(&nearAttacked), b1a1));
}

TEST(Movegen, LegalListKeepsNoisyMovesFirst) {
    Board board = fromFEN("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    const std::vector<uint16_t> noisyMoves = noisy(&board);
    const std::vector<uint16_t> quietMoves = quiet(&board);
    const std::vector<uint16_t> legalMoves = legal(&board);
    ASSERT_EQ(legalMoves.size(), 48u);

    // The legal list is the generated lists, noisy then quiet, with the illegal moves removed.
    std::vector<uint16_t> filtered;
    for (const auto *list : {&noisyMoves, &quietMoves})
        for (uint16_t move : *list) {
            Undo undo;
            // The move is reverted only when applyLegal accepts it, so the loop counts on a
            // refused move leaving the board as it was. Otherwise the moves after it would be
            // tried on a wrong position.
            if (applyLegal(&board, move, &undo)) {
                filtered.push_back(move);
                revertMove(&board, move, &undo);
            }
        }
    EXPECT_EQ(legalMoves, filtered);
    // A set drops duplicates, so equal sizes prove that no move is listed twice.
    EXPECT_EQ(std::set<uint16_t>(legalMoves.begin(), legalMoves.end()).size(), legalMoves.size());
}

TEST(Movegen, ManyMovesFitTheList) {
    // A position with 218 legal moves, the most known.
    Board board = fromFEN("R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1");
    // The buffer in legal has MAX_MOVES entries, so that constant must be at least 218 or the list
    // would run past its end.
    EXPECT_EQ(legal(&board).size(), 218u);
}

// ---------------------------------------------------------------- pseudo-legality

class PseudoLegal : public ::testing::TestWithParam<std::pair<const char *, int>> {};

// Every 16-bit value: out of check the test accepts exactly the generated moves; in check it may
// accept more, but the legal moves among them are the same.
TEST_P(PseudoLegal, AgreesWithTheGenerators) {
    Board board = fromFEN(GetParam().first, GetParam().second);
    std::vector<uint16_t> generated = noisy(&board);
    const std::vector<uint16_t> quiets = quiet(&board);
    generated.insert(generated.end(), quiets.begin(), quiets.end());
    const std::set<uint16_t> expected(generated.begin(), generated.end());

    Board before;
    // memcpy also copies padding bytes, which plain assignment need not do, and the memcmp at the
    // end compares them too.
    std::memcpy(&before, &board, sizeof before);
    int accepted = 0;
    // The counter is an int because a uint16_t would wrap from 65535 to 0 and the loop would never
    // end.
    for (int value = 0; value < 65536; value++) {
        const uint16_t move = (uint16_t)value;
        const bool pseudo = moveIsPseudoLegal(&board, move);
        const bool inList = expected.count(move) > 0;
        accepted += pseudo;
        // Out of check both directions are tested: a generated move that is refused fails, and so
        // does an accepted move that was not generated.
        if (!board.checkers) {
            ASSERT_EQ(pseudo, inList) << "move " << value;
        } else if (pseudo && !inList) {
            // In check, an accepted move missing from the lists is allowed only if it is illegal.
            // It is played to find out, since moveWasLegal judges the board after the move, and
            // then taken back.
            Undo undo;
            applyMove(&board, move, &undo);
            EXPECT_FALSE(moveWasLegal(&board)) << "move " << value;
            revertMove(&board, move, &undo);
        } else {
            // Fails in one case only, when a generated move is refused.
            ASSERT_TRUE(pseudo || !inList) << "move " << value;
        }
    }
    EXPECT_GE(accepted, (int)expected.size());
    // Stops at keyHistory, so what played moves leave in that array does not count. A Board field
    // placed after it would escape this comparison.
    EXPECT_EQ(0, std::memcmp(&before, &board, offsetof(Board, keyHistory)));
}

// Besides the three positions marked as checks, the third is one too: the bishop on b6 reaches g1
// through the open c5, d4, e3 and f2. These four use the looser comparison, the others the exact
// one.
INSTANTIATE_TEST_SUITE_P(
    Movegen, PseudoLegal,
    ::testing::Values(
        std::make_pair("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0),
        std::make_pair("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1", 0),
        std::make_pair("r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 0),
        std::make_pair("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 0),
        std::make_pair("rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 3", 0),
        std::make_pair("r3k2r/1P4P1/8/8/8/8/1p4p1/R3K2R b KQkq - 0 1", 0),
        std::make_pair("4kr2/8/8/8/8/8/8/R3K2R w KQ - 0 1", 0),
        std::make_pair("4k3/8/8/3pP3/8/8/2n5/4K2R w K d6 0 1", 0), // knight check, e.p.
        std::make_pair("4k3/8/8/8/1b6/8/4r3/4K1N1 w - - 0 1", 0),  // double check
        std::make_pair("4k3/8/8/8/8/8/1R6/r3K2R w K - 0 1", 0),    // rook check
        std::make_pair("bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 1),
        std::make_pair("1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", 1),
        std::make_pair("4rkr1/8/8/8/8/8/8/4RKR1 w GEge - 0 1", 1),
        std::make_pair("2r1k3/8/8/8/8/8/8/RK6 w A - 0 1", 1)));

// A move that fits some other position, or whose bits fit none, has to be judged from its 16 bits
// and the current board. Cases with matching squares show that the move type must match too: b7b8
// is accepted as a promotion and refused as a normal move.
TEST(PseudoLegal, RejectsStaleAndMalformedMoves) {
    Board board = fromFEN("r3k2r/1P6/8/8/4p3/8/3P4/R3K2R w KQkq - 0 1");
    struct Case {
        uint16_t move;
        bool accepted;
    };
    const Case cases[] = {
        {MOVE_NONE, false},
        {MOVE_NULL, false},
        {makeMove(sq("e4"), sq("e3"), MOVE_NORMAL), false},                  // opponent's pawn
        {makeMove(sq("c3"), sq("c4"), MOVE_NORMAL), false},                  // empty origin
        {makeMove(sq("a1"), sq("a5"), MOVE_NORMAL | PROMO_QUEEN), false},    // promotion bits on a rook
        {makeMove(sq("d2"), sq("d4"), MOVE_PROMOTION | PROMO_QUEEN), false}, // promotion to rank 4
        {makeMove(sq("b7"), sq("b8"), MOVE_PROMOTION | PROMO_KNIGHT), true},
        {makeMove(sq("b7"), sq("a8"), MOVE_PROMOTION | PROMO_QUEEN), true},
        {makeMove(sq("b7"), sq("b8"), MOVE_NORMAL), false}, // must promote
        {makeMove(sq("d2"), sq("d4"), MOVE_NORMAL), true},
        {makeMove(sq("d2"), sq("e3"), MOVE_ENPASS), false}, // no e.p. square
        {makeMove(sq("a1"), sq("a8"), MOVE_NORMAL), true},
        {makeMove(sq("a1"), sq("e1"), MOVE_NORMAL), false}, // own piece
        {makeMove(sq("h1"), sq("h8"), MOVE_NORMAL), true},
        {makeMove(sq("e1"), sq("h1"), MOVE_CASTLE), true},
        {makeMove(sq("e1"), sq("a1"), MOVE_CASTLE), true},
        {makeMove(sq("e1"), sq("g1"), MOVE_CASTLE), false}, // not a rook square
        {makeMove(sq("a1"), sq("e1"), MOVE_CASTLE), false},
    };
    for (const Case &c : cases) EXPECT_EQ(moveIsPseudoLegal(&board, c.move), c.accepted) << c.move;

    // A knight on d3 stops the single step on its target and the double step on the square it
    // crosses.
    Board blocked = fromFEN("4k3/8/8/8/8/3n4/3P4/4K3 w - - 0 1");
    EXPECT_FALSE(moveIsPseudoLegal(&blocked, makeMove(sq("d2"), sq("d4"), MOVE_NORMAL)));
    EXPECT_FALSE(moveIsPseudoLegal(&blocked, makeMove(sq("d2"), sq("d3"), MOVE_NORMAL)));
    // Here d3 is free and only the target d4 is occupied; a pawn cannot capture straight ahead.
    Board jump = fromFEN("4k3/8/8/8/3n4/8/3P4/4K3 w - - 0 1");
    EXPECT_FALSE(moveIsPseudoLegal(&jump, makeMove(sq("d2"), sq("d4"), MOVE_NORMAL)));

    Board enpass = fromFEN("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    EXPECT_TRUE(moveIsPseudoLegal(&enpass, makeMove(sq("e5"), sq("d6"), MOVE_ENPASS)));
    // f6 is also a diagonal step from e5, but the en-passant square is d6, so the move type alone
    // is not enough.
    EXPECT_FALSE(moveIsPseudoLegal(&enpass, makeMove(sq("e5"), sq("f6"), MOVE_ENPASS)));

    // Castling: in check, after the right is gone, through an attacked square; accepted when
    // only the destination is attacked.
    const uint16_t kingSide = makeMove(sq("e1"), sq("h1"), MOVE_CASTLE);
    // The accepted baseline for the refusals below, which test the same e1h1 move.
    EXPECT_TRUE(moveIsPseudoLegal(&board, kingSide));
    Board check = fromFEN("4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1");
    EXPECT_FALSE(moveIsPseudoLegal(&check, kingSide));
    // King and rook stand on their squares and the path is free, so the missing K right alone
    // refuses the move.
    Board noRight = fromFEN("4k3/8/8/8/8/8/8/R3K2R w Q - 0 1");
    EXPECT_FALSE(moveIsPseudoLegal(&noRight, kingSide));
    // The rook on f8 attacks f1, which the king crosses on its way to g1.
    Board through = fromFEN("5rk1/8/8/8/8/8/8/R3K2R w KQ - 0 1");
    EXPECT_FALSE(moveIsPseudoLegal(&through, kingSide));
    // The rook on g8 attacks only g1, the destination. This is accepted, in step with the
    // generator, which leaves that case to the legality filter.
    Board onTarget = fromFEN("6rk/8/8/8/8/8/8/R3K2R w KQ - 0 1");
    EXPECT_TRUE(moveIsPseudoLegal(&onTarget, kingSide));
    // White's own bishop on f1 stands between king and rook, so the move is refused although the
    // right is present.
    Board between = fromFEN("4k3/8/8/8/8/8/8/R3KB1R w KQ - 0 1");
    EXPECT_FALSE(moveIsPseudoLegal(&between, kingSide));
}
