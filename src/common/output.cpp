/*
 * Formats printf-style text for standard output or standard error and mirrors standard output,
 * plus the input lines handed in, to an optional log. Both writers go through writeTo, which
 * formats unlocked, then writes, flushes and logs under OutputLock. That one mutex also guards the
 * log and the mute count, so log order matches write order.
 */
#include "common/output.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex OutputLock;
FILE *DebugLog = nullptr; // under OutputLock
std::string DebugLogName; // under OutputLock; empty while no log is open
// A count rather than a flag, so overlapping MutedOutput objects keep output muted until the last
// is gone.
int Muted = 0;            // under OutputLock

// Each line of text with the direction's mark in front; called under OutputLock.
void logLines(const char *mark, const char *text, size_t length) {
    for (const char *end = text + length; text < end;) {
        const char *newline = static_cast<const char *>(memchr(text, '\n', (size_t)(end - text)));
        const size_t lineLength = newline ? (size_t)(newline - text) : (size_t)(end - text);
        fprintf(DebugLog, "%s%.*s\n", mark, (int)lineLength, text);
        text += lineLength + (newline != nullptr);
    }
    fflush(DebugLog);
}

void writeTo(FILE *stream, const char *format, va_list args) {
    // Format first so the lock is held only for the write itself.
    char small[1024];
    va_list copy;
    // The first vsnprintf uses up the list it gets, so args itself stays fresh for the second
    // pass.
    va_copy(copy, args);
    int length = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return;

    std::string large;
    const char *text = small;
    // length excludes the terminating zero: 1023 characters fit in small, 1024 need a buffer of
    // 1025.
    if ((size_t)length >= sizeof small) {
        large.resize((size_t)length + 1);
        vsnprintf(large.data(), large.size(), format, args);
        text = large.c_str();
    }

    std::lock_guard<std::mutex> guard(OutputLock);
    if (stream == stdout && Muted) return;
    fwrite(text, 1, (size_t)length, stream);
    fflush(stream);
    if (stream == stdout && DebugLog) logLines("<< ", text, (size_t)length);
}

} // namespace

void writeOut(const char *format, ...) {
    va_list args;
    va_start(args, format);
    writeTo(stdout, format, args);
    va_end(args);
}

void writeErr(const char *format, ...) {
    va_list args;
    va_start(args, format);
    writeTo(stderr, format, args);
    va_end(args);
}

bool openDebugLog(const char *path) {
    FILE *file = nullptr;
    if (*path && strcmp(path, "<empty>")) {
        // Opened before the old log is closed, so a failure leaves that log in use.
        file = fopen(path, "a");
        if (!file) return false;
    }
    std::lock_guard<std::mutex> guard(OutputLock);
    if (DebugLog) fclose(DebugLog);
    DebugLog = file;
    DebugLogName = file ? path : "";
    return true;
}

std::string debugLogName() {
    std::lock_guard<std::mutex> guard(OutputLock);
    return DebugLogName.empty() ? "<empty>" : DebugLogName;
}

void logInputLine(const char *line) {
    std::lock_guard<std::mutex> guard(OutputLock);
    // logLines writes nothing for length 0, so an empty line is passed as a lone newline and logs
    // a bare mark.
    if (DebugLog) logLines(">> ", *line ? line : "\n", *line ? strlen(line) : 1);
}

MutedOutput::MutedOutput() {
    std::lock_guard<std::mutex> guard(OutputLock);
    Muted++;
}

MutedOutput::~MutedOutput() {
    std::lock_guard<std::mutex> guard(OutputLock);
    Muted--;
}
