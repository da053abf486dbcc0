#pragma once

// Self-play data for training an evaluation: games with fixed-node searches, every quiet
// position appended with its search score and the game's result to a file of fixed 32-byte
// records, and beside it a journal of the games appended, so that no seed's game goes in twice
// (datafile.h).

#include <cstdint>

struct Board;

// Writes the 32-byte record of board with its score (White's view); the result byte is set to
// result. The record is described in common/netformat.h (and in trainer/README.md).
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
    int chess960PerMille = 0;      // games in a thousand that start from a Chess960 position
};

// The Chess960 start position (0 to 959) of the seed's game number game in a run that starts
// perMille games in a thousand from one, or -1 when that game starts from the standard position.
int chess960StartOf(uint64_t seed, uint64_t game, int perMille);

// Plays the games of the seed that the journal does not list yet and ends the program: status
// 0 when every game was played, 1 when a file or the network cannot be used, 128 + the signal
// when SIGINT or SIGTERM stopped it.
[[noreturn]] void runDatagen(const DatagenSettings &settings);
