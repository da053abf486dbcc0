// Self-play data: the 32-byte position record, byte for byte, as the trainer reads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "common/netformat.h"
#include "datagen.h"
#include "support.h"

namespace {

struct RecordCase {
    const char *fen;
    int whiteScore;
    int result;
    const char *hex; // the 32 bytes in file order
};

// Start position; en passant, one castling right and a negative score; Black to move with a
// score beyond 16 bits (clamped).
const RecordCase RecordCases[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 35, netformat::RESULT_WHITE_WINS,
     "ffff00000000ffff"
     "1342253100000000888888889bcaadb9"
     "2300"
     "02"
     "1e"
     "0100"
     "00"
     "ff"},
    {"4k3/8/8/3pP3/8/8/8/R3K3 w Q d6 0 42", -1234, netformat::RESULT_BLACK_WINS,
     "1100000018000010"
     "53080d00000000000000000000000000"
     "2efb"
     "00"
     "04"
     "2a00"
     "00"
     "2b"},
    {"8/8/8/8/8/8/6k1/4K2R b K - 17 80", 40000, netformat::RESULT_DRAW,
     "9040000000000000"
     "350d0000000000000000000000000000"
     "ff7f"
     "01"
     "03"
     "5000"
     "11"
     "ff"},
};

TEST(PackPosition, WritesTheDocumentedRecord) {
    for (const RecordCase &c : RecordCases) {
        const Board board = fromFEN(c.fen);
        uint8_t record[netformat::RECORD_SIZE];
        packPosition(&board, c.whiteScore, c.result, record);
        std::string hex;
        for (uint8_t byte : record) {
            char text[3];
            snprintf(text, sizeof text, "%02x", byte);
            hex += text;
        }
        EXPECT_EQ(hex, c.hex) << c.fen;
        // The reader that the trainer trains from and datagen checks a file with takes it back.
        netformat::Record decoded;
        ASSERT_TRUE(netformat::decodeRecord(record, &decoded)) << c.fen;
        EXPECT_EQ(decoded.count, popcount(board.colours[WHITE] | board.colours[BLACK])) << c.fen;
        EXPECT_EQ(decoded.sideToMove, board.sideToMove) << c.fen;
        EXPECT_EQ(decoded.result, c.result) << c.fen;
        EXPECT_EQ(decoded.score, std::clamp(c.whiteScore, -32767, 32767)) << c.fen;
    }
}

// Which games of a seed start from a Chess960 position: none at 0, all at 1000, about the
// fraction between, spread over all the setups; a larger fraction keeps the smaller one's games
// with their setups, so a game that starts as usual is the same game whatever the fraction.
TEST(Chess960Starts, FollowTheFraction) {
    constexpr int Games = 10000;
    const struct {
        int perMille, fewest, most;
    } Cases[] = {{0, 0, 0}, {1, 1, 25}, {100, 900, 1100}, {1000, Games, Games}};
    for (const auto &c : Cases) {
        int chosen = 0;
        std::set<int> setups;
        for (uint64_t game = 0; game < Games; game++) {
            const int start = chess960StartOf(7, game, c.perMille);
            ASSERT_GE(start, -1);
            ASSERT_LT(start, (int)CHESS960_POSITIONS);
            if (start < 0) continue;
            chosen++;
            setups.insert(start);
            EXPECT_EQ(chess960StartOf(7, game, 1000), start) << game;
        }
        EXPECT_GE(chosen, c.fewest) << c.perMille;
        EXPECT_LE(chosen, c.most) << c.perMille;
        if (c.perMille == 1000) {
            EXPECT_GT(setups.size(), 900u);
        }
    }
    // Another seed, other games.
    int same = 0;
    for (uint64_t game = 0; game < 100; game++)
        same += chess960StartOf(7, game, 1000) == chess960StartOf(8, game, 1000);
    EXPECT_LT(same, 5);
}

} // namespace
