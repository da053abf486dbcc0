#pragma once

// Self-play data for training an evaluation: games with fixed-node searches, every quiet
// position appended with its search score and the game's result to a file of fixed 32-byte
// records, and beside it a journal of the games appended, so that no seed's game goes in twice.

#include <cstdint>

struct Board;

// One record, little-endian (trainer/README.md describes it for the reader):
//   0  u64  occupancy, bit i for square i (a1 = 0, h8 = 63)
//   8  16 bytes of 4-bit piece codes, one per occupied square in ascending order, the first in
//           the low half of byte 8; code = type (pawn 0 .. king 5) + 8 for Black; unused nibbles 0
//   24 i16  search score in centipawns from White's point of view
//   26 u8   game result from White's point of view: 0 loss, 1 draw, 2 win
//   27 u8   bit 0 Black to move; bits 1-4 castling rights K, Q, k, q
//   28 u16  fullmove number
//   30 u8   halfmove clock (at most 255)
//   31 u8   en-passant square, 255 when none
enum { PACKED_POSITION_SIZE = 32 };
enum { RESULT_BLACK_WINS = 0, RESULT_DRAW = 1, RESULT_WHITE_WINS = 2 };

// Writes the record of board with its score (White's view); the result byte is set to result.
void packPosition(const Board *board, int whiteScore, int result, uint8_t *record);

// A run as the command line asks for it; the initial values are the defaults.
struct DatagenSettings {
    const char *file = nullptr;
    uint64_t games = 10000; // games of the seed, counting those already in the file
    uint64_t workers = 1;   // worker processes
    uint64_t nodes = 5000;  // nodes of each move's search
    uint64_t seed = 0;
    const char *syzygy = nullptr;  // tablebase folders that end games
    const char *network = nullptr; // search with this network ("<internal>" or a file) instead
};

// The journal beside a data file: the file's name with this added.
inline constexpr char JournalSuffix[] = ".games";

// Plays the games of the seed that the journal does not list yet and ends the program: status
// 0 when every game was played, 1 when a file or the network cannot be used, 128 + the signal
// when SIGINT or SIGTERM stopped it.
[[noreturn]] void runDatagen(const DatagenSettings &settings);
