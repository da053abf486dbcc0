#pragma once

// The journalled data file of self-play: a file of 32-byte position records and beside it a
// journal of the games appended, so that a run that was stopped continues exactly and no seed's
// game goes in twice. Several runs (of different seeds) and their worker processes may append
// to one file at the same time.

#include <cstdint>
#include <string>
#include <vector>

// The journal beside a data file: the file's name with this added.
inline constexpr char JournalSuffix[] = ".games";

// The two files of a run, open for the whole of it.
struct DataFile {
    const char *data; // the data file's name
    std::string journal;
    int dataFd, journalFd;
};

// Opens the data file and its journal, creating them, claims seed for this process and brings
// the two into agreement before any game is appended: the data file is cut back to what the
// journal records (a new journal records what is there). Returns the numbers below games of the
// seed's games that the journal lists, sorted. Ends the program with status 1 and one line on
// standard error when the files cannot be used or another run plays the seed into the file, and
// before it cuts or writes anything when they are not datagen's: a data file that is neither
// empty, nor records by the trainer's rule, nor what its journal lists, or a journal that is not
// one. Those are left as they were.
std::vector<uint64_t> openDataFile(const char *name, uint64_t seed, uint64_t games, DataFile *file);

// A worker's own opening of the run's files: a lock belongs to an opening, and the run's is
// shared with every process it forks. Returns 0 or the errno value.
int reopenDataFile(const DataFile &run, DataFile *own);

void closeDataFile(const DataFile &file);

// Appends one game of the seed (its records, then its journal line) under an exclusive lock on
// the data file, after cutting whatever no journal line covers. Returns 0 or the errno value.
int appendGame(const DataFile &file, uint64_t seed, uint64_t game, const std::vector<uint8_t> &records);
