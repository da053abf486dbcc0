// Self-play data: the 32-byte position record, byte for byte, as the trainer reads it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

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
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 35, RESULT_WHITE_WINS,
     "ffff00000000ffff"
     "1342253100000000888888889bcaadb9"
     "2300"
     "02"
     "1e"
     "0100"
     "00"
     "ff"},
    {"4k3/8/8/3pP3/8/8/8/R3K3 w Q d6 0 42", -1234, RESULT_BLACK_WINS,
     "1100000018000010"
     "53080d00000000000000000000000000"
     "2efb"
     "00"
     "04"
     "2a00"
     "00"
     "2b"},
    {"8/8/8/8/8/8/6k1/4K2R b K - 17 80", 40000, RESULT_DRAW,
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
        uint8_t record[PACKED_POSITION_SIZE];
        packPosition(&board, c.whiteScore, c.result, record);
        std::string hex;
        for (uint8_t byte : record) {
            char text[3];
            snprintf(text, sizeof text, "%02x", byte);
            hex += text;
        }
        EXPECT_EQ(hex, c.hex) << c.fen;
    }
}

} // namespace
