#pragma once

// The command-line requests that replace the protocol: bench and evalbook (and datagen).

// The 50 positions of bench, then an empty string.
extern const char *const Benchmarks[];

// "bench [depth [threads [hash]]]", "evalbook file [depth [threads [hash]]]" and "datagen ..."
// (datagen.h) run and end the program; any other argument list returns and the command loop
// starts.
void handleCommandLine(int argc, char **argv);

// Numbers out of range are brought to the nearest usable value: depth 1..127, at least one
// thread, the table's smallest size.
[[noreturn]] void runBenchmark(int depth, int threads, int hash);
[[noreturn]] void runEvalBook(const char *file, int depth, int threads, int hash);
