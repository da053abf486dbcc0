#include "datafile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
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

// A journal vouches for its data file when this many records before its last end read as
// datagen's (about two games); no game stores MaxGameRecords positions, so more records than
// that beyond the end are someone else's, not those of a writer killed before its journal line.
constexpr int64_t CheckedRecords = 256, MaxGameRecords = 4096;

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

// What a journal says, read whole.
struct Journal {
    int64_t end = -1; // the data file's size that its last whole line records; -1: no whole line
    size_t whole = 0; // the bytes of its whole lines; a line cut short by a killed writer may follow
    std::vector<uint64_t> done; // the numbers of the seed's games that it lists
};

// Reads "<word> <number>..." with count decimal numbers, exactly; false for anything else.
bool readLine(const char *line, size_t length, const char *word, int count, uint64_t *numbers) {
    const size_t wordLength = strlen(word);
    if (length < wordLength || memcmp(line, word, wordLength) != 0) return false;
    size_t at = wordLength;
    for (int i = 0; i < count; i++) {
        if (at >= length || line[at++] != ' ' || at >= length || !isdigit((unsigned char)line[at]))
            return false;
        uint64_t value = 0;
        for (; at < length && isdigit((unsigned char)line[at]); at++) {
            const unsigned digit = (unsigned)(line[at] - '0');
            if (value > (UINT64_MAX - digit) / 10) return false;
            value = value * 10 + digit;
        }
        numbers[i] = value;
    }
    return at == length;
}

// Whether text may be the start of a journal line that a killed writer cut short.
bool startsALine(const char *text, size_t length) {
    for (const char *word : {"base ", "game "}) {
        const size_t shared = std::min(length, strlen(word));
        if (memcmp(text, word, shared) == 0)
            return std::all_of(text + shared, text + length,
                               [](char c) { return c == ' ' || isdigit((unsigned char)c) != 0; });
    }
    return false;
}

// Whether an end can be one that datagen wrote: the size of a file of whole records.
bool isRecordEnd(uint64_t end) { return end <= (uint64_t)INT64_MAX && end % netformat::RECORD_SIZE == 0; }

// Reads a journal's text as datagen writes it: "base <end>" first, then "game <seed> <number>
// <end>" lines whose ends never go back, every end a whole number of records; the last line may
// be cut short. Returns 0, or the number of the first line that is none of these.
size_t readJournal(const std::string &text, uint64_t seed, uint64_t games, Journal *journal) {
    size_t number = 1;
    for (size_t at = 0; at < text.size(); number++) {
        const size_t newline = text.find('\n', at);
        const char *line = text.c_str() + at;
        if (newline == std::string::npos) return startsALine(line, text.size() - at) ? 0 : number;
        const size_t length = newline - at;
        uint64_t values[3];
        if (number == 1 ? !readLine(line, length, "base", 1, values)
                        : !readLine(line, length, "game", 3, values) || (int64_t)values[2] < journal->end)
            return number;
        const uint64_t end = values[number == 1 ? 0 : 2];
        if (!isRecordEnd(end)) return number;
        if (number > 1 && values[0] == seed && values[1] < games) journal->done.push_back(values[1]);
        journal->end = (int64_t)end;
        journal->whole = at = newline + 1;
    }
    return 0;
}

[[noreturn]] void stopWith(const char *format, const char *file, const char *detail) {
    writeErr(format, file, detail);
    std::exit(1);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void refuse(const char *format, ...) {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    writeErr("%s", line);
    std::exit(1);
}

// The whole of a file, read through fd (see claimSeed for why no other descriptor). Returns 0
// or the errno value.
int readWhole(int fd, std::string *text) {
    char chunk[1 << 16];
    for (ssize_t got; (got = pread(fd, chunk, sizeof chunk, (off_t)text->size())) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        text->append(chunk, (size_t)got);
    }
    return 0;
}

// The records of bytes [from, to) of the data file that no writer makes. Returns 0 or the errno
// value.
int countUnreadable(int fd, int64_t from, int64_t to, uint64_t *unreadable) {
    constexpr size_t ChunkRecords = 2048;
    std::vector<uint8_t> chunk(ChunkRecords * netformat::RECORD_SIZE);
    *unreadable = 0;
    while (from < to) {
        const size_t want = (size_t)std::min<int64_t>(to - from, (int64_t)chunk.size());
        const ssize_t got = pread(fd, chunk.data(), want, from);
        if (got < 0 && errno == EINTR) continue;
        if (got != (ssize_t)want) return got < 0 ? errno : EIO;
        for (size_t at = 0; at < want; at += netformat::RECORD_SIZE) {
            netformat::Record record;
            *unreadable += !netformat::decodeRecord(chunk.data() + at, &record);
        }
        from += (int64_t)want;
    }
    return 0;
}

// Ends the program, with the files as they are, unless the data file is one that datagen may
// cut and append to: empty; or, without a journal, a whole number of records (a cut last one
// aside) that read as datagen's by the trainer's rule; or the size its journal lists, with
// records at the journal's end that read as datagen's and at most a game's records beyond it.
void checkData(const DataFile &file, int64_t size, const Journal &journal) {
    constexpr int64_t RecordSize = netformat::RECORD_SIZE;
    const int64_t whole = size - size % RecordSize;
    if (size == 0) return;
    int64_t from = 0;
    if (journal.end >= 0) {
        if (size < journal.end)
            refuse("datagen: '%s' holds %" PRId64 " bytes, less than its journal '%s' lists (%" PRId64
                   "): remove the journal to start it afresh\n",
                   file.data, size, file.journal.c_str(), journal.end);
        if (whole - journal.end > MaxGameRecords * RecordSize)
            refuse("datagen: '%s' holds %" PRId64
                   " bytes beyond the end its journal '%s' lists, more than a game"
                   "'s: refusing to cut them\n",
                   file.data, size - journal.end, file.journal.c_str());
        from = std::max<int64_t>(0, journal.end - CheckedRecords * RecordSize);
    }
    if (whole == from)
        refuse("datagen: '%s' holds %" PRId64
               " bytes, not one whole position record: refusing to write to it\n",
               file.data, size);
    uint64_t unreadable;
    if (const int error = countUnreadable(file.dataFd, from, whole, &unreadable))
        stopWith("datagen: cannot read '%s': %s\n", file.data, strerror(error));
    const uint64_t records = (uint64_t)((whole - from) / RecordSize);
    if (netformat::readsAsRecords(unreadable, records)) return;
    if (journal.end < 0)
        refuse("datagen: '%s' is not a file of position records (%" PRIu64 " of %" PRIu64
               " records unreadable): refusing to write to it\n",
               file.data, unreadable, records);
    refuse("datagen: '%s' does not match its journal '%s' (%" PRIu64 " of the last %" PRIu64
           " records unreadable): refusing to write to either\n",
           file.data, file.journal.c_str(), unreadable, records);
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
    // Under the lock no other run appends while the files are checked and repaired.
    if (const int error = lockFile(file->dataFd))
        stopWith("datagen: cannot lock '%s': %s\n", name, strerror(error));
    // The journal is created only once the data file is known to be one datagen may write to.
    file->journalFd = open(journal, O_RDWR | O_APPEND | O_CLOEXEC);
    if (file->journalFd < 0 && errno != ENOENT)
        stopWith("datagen: cannot open the journal '%s': %s\n", journal, strerror(errno));

    Journal read;
    if (file->journalFd >= 0) {
        std::string text;
        if (const int error = readWhole(file->journalFd, &text))
            stopWith("datagen: cannot read the journal '%s': %s\n", journal, strerror(error));
        if (const size_t line = readJournal(text, seed, games, &read))
            refuse("datagen: '%s' is not a datagen journal (line %zu): refusing to write to '%s'\n", journal,
                   line, name);
    }
    fstat(file->dataFd, &status);
    checkData(*file, status.st_size, read);

    if (file->journalFd < 0) {
        file->journalFd = open(journal, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (file->journalFd < 0)
            stopWith("datagen: cannot open the journal '%s': %s\n", journal, strerror(errno));
    }
    claimSeed(name, seed, file->journalFd);

    // Repairs, now that both files are known to be datagen's: a journal line cut short by a
    // killed writer goes, and so do records that no journal line covers.
    int64_t end = read.end;
    if (end > 0 && status.st_size == 0) {
        // The data were removed: what the journal lists is in no file any more.
        writeErr("datagen: '%s' is empty: starting its journal '%s' afresh\n", name, journal);
        read = Journal();
        end = -1;
    }
    if (ftruncate(file->journalFd, (off_t)read.whole) != 0)
        stopWith("datagen: cannot repair '%s': %s\n", journal, strerror(errno));
    if (end < 0) {
        end = status.st_size - status.st_size % netformat::RECORD_SIZE;
        char line[64];
        const int length = snprintf(line, sizeof line, "base %" PRId64 "\n", end);
        if (const int error = writeAll(file->journalFd, line, (size_t)length))
            stopWith("datagen: cannot write the journal '%s': %s\n", journal, strerror(error));
    }
    if (status.st_size > end) {
        if (ftruncate(file->dataFd, end) != 0)
            stopWith("datagen: cannot repair '%s': %s\n", name, strerror(errno));
        writeErr("datagen: cut %" PRId64 " bytes of no journaled game from the end of '%s'\n",
                 (int64_t)(status.st_size - end), name);
    }
    flock(file->dataFd, LOCK_UN);
    std::sort(read.done.begin(), read.done.end());
    read.done.erase(std::unique(read.done.begin(), read.done.end()), read.done.end());
    return read.done;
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
