#pragma once

// The benchmark, run from the command line or the command loop, and the evaluation book.

struct Thread;

// The 50 positions of bench, then an empty string.
extern const char *const Benchmarks[];

// The depth of a bench that names none.
enum { BENCH_DEPTH = 13 };

// What a bench or an evaluation book searches with: the depth, threads and table megabytes.
struct Measure {
    int depth, threads, hash;
};

// Searches the 50 positions to depth (brought into 1..127) on the caller's pool, clearing the
// table before each, and prints the table of results. It searches with the options in force:
// from the command line those of a fresh start; the command loop sets bench's own first
// (withBenchDefaults).
void benchmark(Thread *pool, int depth);

// Numbers out of range are brought to the nearest usable value: depth 1..127, at least one
// thread, the table's smallest size.
[[noreturn]] void runBenchmark(int depth, int threads, int hash);
[[noreturn]] void runEvalBook(const char *file, int depth, int threads, int hash);
