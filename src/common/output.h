#pragma once

// The one writer of protocol output: every call emits whole lines under one mutex and flushes,
// so lines from the command loop, the search threads and the tablebase code never interleave.

#include <cstdio>

// printf-style; the text should end with '\n'. Written to standard output.
void writeOut(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The same for standard error.
void writeErr(const char *format, ...) __attribute__((format(printf, 1, 2)));
