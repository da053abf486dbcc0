#pragma once

// The command loop: reads UCI commands, applies options, hands `go` to the search thread.

struct Board;
struct Thread;

// What `id name` says: the version and the build's instruction set.
extern const char EngineName[];

// Runs the command loop until `quit` or end of input; returns the exit status.
int uciLoop(Board *board, Thread **threads);

// Keyword tests on a whole line.
bool strEquals(const char *line, const char *keyword);
bool strStartsWith(const char *line, const char *keyword);
