#include "datafile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/netformat.h"
#include "common/output.h"
#include "common/random.h"

// The journal (the data file's name and ".games") makes a run that was stopped continue exactly:
// a text line "base <end>" for what the data file held before it, then one line
// "game <seed> <number> <end>" per game appended, end being the data file's size in bytes once
// the game's records are in. A game is appended under an exclusive lock on the data file: first
// the data file is cut back to the last journaled end (a writer killed in between leaves records
// of no journaled game, or half a record), then the records go in, then the journal line. A seed's
// games are numbered, and every game is the same whichever worker plays it, so a run plays only
// the numbers its seed has not journaled: no game twice, none lost, whatever the worker counts.

namespace {

// The last line of a journal is read from this many bytes before its end: more than one line.
constexpr size_t JournalTail = 256;

int lockFile(int fd) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

int writeAll(int fd, const void *bytes, size_t size) {
    ssize_t written;
    do written = write(fd, bytes, size);
    while (written < 0 && errno == EINTR);
    return written == (ssize_t)size ? 0 : written < 0 ? errno : ENOSPC;
}

// The end of the data that the journal's last whole line records, or -1 when the journal has no
// whole line; a line cut short by a killed writer is cut off. Returns 0 or the errno value.
int lastJournaledEnd(int fd, int64_t *end) {
    struct stat status;
    if (fstat(fd, &status) != 0) return errno;
    char tail[JournalTail + 1];
    const off_t from = std::max<off_t>(0, status.st_size - (off_t)JournalTail);
    const ssize_t got = pread(fd, tail, (size_t)(status.st_size - from), from);
    if (got != status.st_size - from) return got < 0 ? errno : EIO;
    ssize_t last = got - 1;
    while (last >= 0 && tail[last] != '\n') last--;
    if (last < got - 1 && ftruncate(fd, from + last + 1) != 0) return errno;
    *end = -1;
    if (last < 0) return 0;
    tail[last] = '\0';
    const char *line = strrchr(tail, '\n');
    const char *word = strrchr(line ? line : tail, ' ');
    *end = word ? strtoll(word + 1, nullptr, 10) : -1;
    return 0;
}

[[noreturn]] void stopWith(const char *format, const char *file, const char *detail) {
    writeErr(format, file, detail);
    std::exit(1);
}

// One run of a seed into a file at a time: a second one would play the same games meanwhile.
// The claim is a record lock on one byte of the journal, chosen by the seed, held while this
// process keeps the journal open; closing any descriptor of the file in this process would drop
// it, so the journal is only ever read through the one descriptor. Workers need no claim.
void claimSeed(const char *name, uint64_t seed, int journalFd) {
    struct flock claim;
    std::memset(&claim, 0, sizeof claim);
    claim.l_type = F_WRLCK;
    claim.l_whence = SEEK_SET;
    claim.l_start = (off_t)(mix64(seed) >> 2); // any non-negative offset will do
    claim.l_len = 1;
    if (fcntl(journalFd, F_SETLK, &claim) == 0) return;
    writeErr("datagen: another run is playing seed %" PRIu64 " into '%s'\n", seed, name);
    std::exit(1);
}

} // namespace

std::vector<uint64_t> openDataFile(const char *name, uint64_t seed, uint64_t games, DataFile *file) {
    file->data = name;
    file->journal = std::string(name) + JournalSuffix;
    const char *journal = file->journal.c_str();
    file->dataFd = open(name, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat status;
    if (file->dataFd < 0 || fstat(file->dataFd, &status) != 0)
        stopWith("datagen: cannot open '%s' for writing: %s\n", name, strerror(errno));
    if (!S_ISREG(status.st_mode)) stopWith("datagen: '%s' is not a regular file%s\n", name, "");
    file->journalFd = open(journal, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file->journalFd < 0) stopWith("datagen: cannot open the journal '%s': %s\n", journal, strerror(errno));
    claimSeed(name, seed, file->journalFd);
    if (const int error = lockFile(file->dataFd)) stopWith("datagen: cannot lock '%s': %s\n", name, strerror(error));

    int64_t end;
    if (const int error = lastJournaledEnd(file->journalFd, &end))
        stopWith("datagen: cannot read the journal '%s': %s\n", journal, strerror(error));
    fstat(file->dataFd, &status);
    if (end >= 0 && status.st_size == 0 && end > 0) {
        // The data were removed: what the journal lists is in no file any more.
        writeErr("datagen: '%s' is empty: starting its journal '%s' afresh\n", name, journal);
        if (ftruncate(file->journalFd, 0) != 0) stopWith("datagen: cannot reset '%s': %s\n", journal, strerror(errno));
        end = -1;
    }
    if (end < 0) {
        end = status.st_size - status.st_size % netformat::RECORD_SIZE;
        char line[64];
        const int length = snprintf(line, sizeof line, "base %" PRId64 "\n", end);
        if (const int error = writeAll(file->journalFd, line, (size_t)length))
            stopWith("datagen: cannot write the journal '%s': %s\n", journal, strerror(error));
    }
    if (status.st_size < end) {
        writeErr("datagen: '%s' holds %" PRId64 " bytes, less than its journal '%s' lists (%" PRId64
                 "): remove the journal to start it afresh\n",
                 name, (int64_t)status.st_size, journal, end);
        std::exit(1);
    }
    if (status.st_size > end) {
        if (ftruncate(file->dataFd, end) != 0) stopWith("datagen: cannot repair '%s': %s\n", name, strerror(errno));
        writeErr("datagen: cut %" PRId64 " bytes of no journaled game from the end of '%s'\n",
                 (int64_t)(status.st_size - end), name);
    }

    // The seed's games already in the file, read without a second descriptor (see claimSeed).
    std::vector<uint64_t> done;
    std::string text;
    char chunk[1 << 16];
    for (ssize_t got; (got = pread(file->journalFd, chunk, sizeof chunk, (off_t)text.size())) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) stopWith("datagen: cannot read the journal '%s': %s\n", journal, strerror(errno));
        text.append(chunk, (size_t)got);
    }
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        uint64_t gameSeed, game;
        if (sscanf(text.c_str() + at, "game %" SCNu64 " %" SCNu64, &gameSeed, &game) == 2 && gameSeed == seed
            && game < games)
            done.push_back(game);
        if (text.find('\n', at) == std::string::npos) break;
    }
    flock(file->dataFd, LOCK_UN);
    std::sort(done.begin(), done.end());
    done.erase(std::unique(done.begin(), done.end()), done.end());
    return done;
}

int reopenDataFile(const DataFile &run, DataFile *own) {
    *own = run;
    own->journalFd = -1;
    if ((own->dataFd = open(run.data, O_RDWR | O_APPEND | O_CLOEXEC)) < 0) return errno;
    if ((own->journalFd = open(run.journal.c_str(), O_RDWR | O_APPEND | O_CLOEXEC)) < 0) return errno;
    return 0;
}

void closeDataFile(const DataFile &file) {
    close(file.dataFd);
    close(file.journalFd);
}

int appendGame(const DataFile &file, uint64_t seed, uint64_t game, const std::vector<uint8_t> &records) {
    if (const int error = lockFile(file.dataFd)) return error;
    int64_t end = -1;
    struct stat status;
    int error = lastJournaledEnd(file.journalFd, &end);
    if (!error && fstat(file.dataFd, &status) != 0) error = errno;
    if (!error && (end < 0 || status.st_size < end)) error = EIO; // changed behind the run's back
    if (!error && status.st_size > end && ftruncate(file.dataFd, end) != 0) error = errno;
    if (!error) {
        error = writeAll(file.dataFd, records.data(), records.size());
        if (!error) {
            char line[96];
            const int length = snprintf(line, sizeof line, "game %" PRIu64 " %" PRIu64 " %" PRId64 "\n", seed,
                                        game, end + (int64_t)records.size());
            error = writeAll(file.journalFd, line, (size_t)length);
        }
        // Records without their journal line are taken back (or cut by the next writer).
        if (error && ftruncate(file.dataFd, end) != 0) {
        }
    }
    flock(file.dataFd, LOCK_UN);
    return error;
}
