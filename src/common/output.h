#pragma once

// The one writer of protocol output: every call emits whole lines under one mutex and flushes,
// so lines from the command loop, the search threads and the tablebase code never interleave.

#include <cstdio>
#include <string>

// printf-style; the text should end with '\n'. Written to standard output.
void writeOut(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The same for standard error.
void writeErr(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The Debug Log File: while open, every line read from standard input (logged by the reader as
// ">> line") and every line written to standard output ("<< line") is appended to it, in the
// order they happen. "<empty>" or an empty path closes it. A path that cannot be opened leaves
// the log as it was and returns false.
bool openDebugLog(const char *path);
std::string debugLogName(); // the open log's path, or "<empty>"
void logInputLine(const char *line);

// While one of these lives, writeOut drops its lines (and does not log them): the command loop
// sets options back quietly after a bench, when no search is running.
struct MutedOutput {
    MutedOutput();
    ~MutedOutput();
};
