/*
 * Turns the program's arguments into one request and runs it, or returns so that the caller can go
 * on to the UCI loop. runCommandLine compares the first argument with the known requests; help,
 * version and manual page print their text and exit with status 0. The numbers of bench and
 * evalbook are read leniently and passed to functions that never return, whereas those of datagen
 * are checked strictly, and the first bad one ends the process with status 1 before a game is
 * played. The default values are shared between the parsing and the usage text, so the help shows
 * what is really used.
 */
#include "cmdline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench.h"
#include "common/output.h"
#include "common/random.h"
#include "datagen.h"
#include "eval/nnue.h"
#include "manpage.h"
#include "uci.h"

namespace {

// What bench and evalbook search with when the line names less.
constexpr Measure BenchDefaults = {BENCH_DEPTH, 1, 16};
// The order is that of Measure: depth, threads, megabytes. usageText prints these same fields, so
// a change here reaches the help by itself.
constexpr Measure EvalBookDefaults = {12, 1, 2};

// The ranges datagen takes its numbers from.
constexpr uint64_t MaxGames = 1000000000;
constexpr uint64_t MaxWorkers = 256;
// Both ends are allowed, since parseCount refuses only what lies outside them. The seed has no
// limits here because it may be any 64-bit value.
constexpr uint64_t MinNodes = 100, MaxNodes = 100000000;

// Shown after every datagen refusal. It is written separately from the longer list in usageText,
// so a new option has to be added to both.
const char DatagenUsage[] = "corvane datagen <file> [games] [threads] [nodes] [seed] [--syzygy <path>] "
                            "[--nnue <network>] [--chess960 <fraction>]";

// Printed after "Usage: <program>".
std::string usageText() {
    // A default-constructed record supplies the numbers, the same starting point that
    // datagenArguments uses.
    const DatagenSettings datagen;
    // snprintf cuts the text off silently at this size, so a longer help text needs a larger
    // buffer.
    char text[4096];
    snprintf(text, sizeof text,
             " [request]\n"
             "\n"
             "Without a request Corvane reads UCI commands on standard input and answers on standard\n"
             "output, for a chess GUI or a tournament manager (type \"uci\" to see its options).\n"
             "It evaluates with its built-in network; \"setoption name UseNNUE value false\" switches\n"
             "to the hand-tuned evaluation.\n"
             "\n"
             "Requests:\n"
             "  bench [depth [threads [hash]]] [nnue|hce]\n"
             "                                          search 50 built-in positions (depth %d, %d thread,\n"
             "                                          %d MB) and print each result and the node total;\n"
             "                                          with the built-in network (the default, nnue) or\n"
             "                                          the hand-tuned evaluation (hce)\n"
             "  evalbook file [depth [threads [hash]]]  search every FEN line of a file (depth %d,\n"
             "                                          %d thread, %d MB) and print the time taken\n"
             "  datagen file [games [threads [nodes [seed]]]] [--syzygy path] [--nnue network]\n"
             "          [--chess960 fraction]\n"
             "                                          play self-play games (%" PRIu64 " games, %" PRIu64
             " worker,\n"
             "                                          %" PRIu64
             " nodes a move, a seed from the clock) and\n"
             "                                          append their positions, scores and results to\n"
             "                                          file, for training; a seed's games already in\n"
             "                                          the file are not played again; --chess960:\n"
             "                                          that fraction of the games (0 to 1, default\n"
             "                                          %g) start from a random Chess960 position\n"
             "  --help, -h                              print this text\n"
             "  --version, -v                           print the id name line\n"
             "\n"
             "Any other argument is named on standard error, and the UCI loop starts. Besides the UCI\n"
             "commands the loop knows perft <depth>, go perft <depth>, print (or d), eval, tbprobe and\n"
             "bench [depth]; it answers a line it does not know with \"info string unknown command\".\n",
             BenchDefaults.depth, BenchDefaults.threads, BenchDefaults.hash, EvalBookDefaults.depth,
             EvalBookDefaults.threads, EvalBookDefaults.hash, datagen.games, datagen.workers, datagen.nodes,
             datagen.chess960PerMille / 1000.0);
    return text;
}

const char *programName(const char *path) {
    // "/usr/bin/corvane" gives "corvane"; a path without a slash is returned whole.
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The numbers after the request's words, each its default where the line ends first.
Measure measureArguments(int argc, char **argv, int first, Measure defaults) {
    // With first = 2, "bench 10 4" gives depth 10, 4 threads and the default hash. atoi turns a
    // word that is no number into 0, which the callee then raises to its smallest usable value.
    return {argc > first ? atoi(argv[first]) : defaults.depth,
            argc > first + 1 ? atoi(argv[first + 1]) : defaults.threads,
            argc > first + 2 ? atoi(argv[first + 2]) : defaults.hash};
}

// Bad datagen arguments: one line on standard error, with the usage, and exit status 1.
[[noreturn]] void refuseDatagen(const char *problem) {
    writeErr("datagen: %s; usage: %s\n", problem, DatagenUsage);
    std::exit(1);
}

uint64_t parseCount(const char *name, const char *text, uint64_t low, uint64_t high) {
    // The largest 64-bit number, 18446744073709551615, has 20 digits, so a longer text is refused,
    // even one padded with zeros. Checking each character matters because strtoull alone would
    // accept leading blanks and a sign, and would wrap "-1" round to a huge value.
    bool digits = *text != '\0' && strlen(text) <= 20;
    for (const char *p = text; digits && *p; p++) digits = *p >= '0' && *p <= '9';
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number. A 20-digit text such as 99999999999999999999 is caught this way.
    errno = 0;
    const unsigned long long value = digits ? strtoull(text, nullptr, 10) : 0;
    if (!digits || errno == ERANGE || value < low || value > high) {
        char problem[160];
        // At most 40 characters of the argument are quoted, which keeps the whole message within
        // the buffer.
        snprintf(problem, sizeof problem,
                 "%s must be a whole number from %" PRIu64 " to %" PRIu64 ", not '%.40s'", name, low, high,
                 text);
        refuseDatagen(problem);
    }
    return value;
}

// A fraction from 0 to 1 in at most three decimals ("1", "0.1", ".25"), in thousandths.
int parseThousandths(const char *name, const char *text) {
    int value = 0, digits = 0, decimals = -1; // decimals: digits after the point, -1 before one
    bool valid = strlen(text) <= 20;
    for (const char *p = text; valid && *p; p++) {
        // A second point fails this test and the digit test too, so it makes the text invalid.
        if (*p == '.' && decimals < 0)
            decimals = 0;
        else if (*p >= '0' && *p <= '9' && decimals < 3 && value <= 1000) {
            // The digit test stops once value exceeds 1000, so neither this step nor the scaling
            // below can overflow an int.
            value = 10 * value + (*p - '0'), digits++;
            if (decimals >= 0) decimals++;
        } else
            valid = false;
    }
    // Missing decimals are filled with zeros: "0.1" has value 1 and one decimal, so two steps give
    // 100; ".25" gives 250; "1" has no point and takes all three steps to 1000.
    for (int place = std::max(decimals, 0); place < 3; place++) value *= 10;
    // Counting digits refuses an empty text and a lone point, which would otherwise pass as 0.
    // "1.001" becomes 1001 and is too large.
    if (!valid || !digits || value > 1000) {
        char problem[160];
        snprintf(problem, sizeof problem,
                 "%s must be a fraction from 0 to 1 in at most three decimals, not '%.40s'", name, text);
        refuseDatagen(problem);
    }
    return value;
}

// The seed of a run that names none: from the clock and the process, and named in the first line.
uint64_t clockSeed() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Two processes that read the same clock value still get different seeds, because their
    // process numbers differ.
    return mix64((uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec) ^ (uint64_t)getpid();
}

DatagenSettings datagenArguments(int argc, char **argv) {
    DatagenSettings settings;
    const char *positional[5] = {};
    int count = 0;
    // Starts after the program name and the word datagen. Options may stand before, between or
    // after the positional arguments, and each takes the next argument as its value, whatever that
    // looks like.
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], "--syzygy")) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') refuseDatagen("--syzygy needs a path");
            settings.syzygy = argv[++i];
        } else if (!strcmp(argv[i], "--nnue")) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                refuseDatagen("--nnue needs a network file or <internal>");
            settings.network = argv[++i];
        } else if (!strcmp(argv[i], "--chess960")) {
            if (i + 1 >= argc) refuseDatagen("--chess960 needs the fraction of games, such as 0.1");
            settings.chess960PerMille = parseThousandths("--chess960", argv[++i]);
        } else if (!strncmp(argv[i], "--", 2) || count == 5) {
            // The test for five also keeps the store below within positional.
            char problem[120];
            snprintf(problem, sizeof problem,
                     count == 5 ? "too many arguments at '%.40s'" : "unknown option '%.40s'", argv[i]);
            refuseDatagen(problem);
        } else
            positional[count++] = argv[i];
    }
    // The count is tested first because positional[0] is null when no file was named.
    if (count == 0 || positional[0][0] == '\0') refuseDatagen("missing the output file");

    settings.file = positional[0];
    if (count > 1) settings.games = parseCount("games", positional[1], 1, MaxGames);
    if (count > 2) settings.workers = parseCount("threads", positional[2], 1, MaxWorkers);
    if (count > 3) settings.nodes = parseCount("nodes", positional[3], MinNodes, MaxNodes);
    // The clock is read only when no seed is given. As the arguments go by position, a seed can be
    // named only after games, threads and nodes.
    settings.seed = count > 4 ? parseCount("seed", positional[4], 0, UINT64_MAX) : clockSeed();
    return settings;
}

} // namespace

void runCommandLine(int argc, char **argv) {
    if (argc < 2) return;
    const char *request = argv[1];
    if (!strcmp(request, "--help") || !strcmp(request, "-h")) {
        printf("Usage: %s%s", programName(argv[0]), usageText().c_str());
        std::exit(0);
    }
    if (!strcmp(request, "--version") || !strcmp(request, "-v")) {
        printf("id name %s\n"
               "evaluation: the built-in network corvane-%08x (UseNNUE true; false: the hand-tuned one)\n",
               EngineName, NNUE.checksum);
        std::exit(0);
    }
    // Not in --help: the build writes the manual page with it, from the same texts.
    if (!strcmp(request, "--manpage")) {
        fputs(manPage(usageText()).c_str(), stdout);
        std::exit(0);
    }
    if (!strcmp(request, "datagen")) runDatagen(datagenArguments(argc, argv));
    if (!strcmp(request, "bench")) {
        // A last word names the evaluation, so that scripts need no UCI loop to pick one:
        // bench [depth threads hash] nnue|hce. Without it the default (the network) runs.
        if (argc > 2 && !strcmp(argv[argc - 1], "nnue"))
            UseNNUE = 1, argc--;
        else if (argc > 2 && !strcmp(argv[argc - 1], "hce"))
            UseNNUE = 0, argc--;
        // The evaluation word has been taken off argc by now, so "bench 10 nnue" leaves only the
        // depth to read and is not taken for a thread count.
        const Measure bench = measureArguments(argc, argv, 2, BenchDefaults);
        runBenchmark(bench.depth, bench.threads, bench.hash);
    }
    if (!strcmp(request, "evalbook") && argc >= 3) {
        const Measure book = measureArguments(argc, argv, 3, EvalBookDefaults);
        runEvalBook(argv[2], book.depth, book.threads, book.hash);
    }
    // Not a request: say so before the loop, where a typo would otherwise pass unseen.
    if (!strcmp(request, "evalbook")) {
        writeErr("%s: evalbook needs a file (--help); reading UCI commands\n", programName(argv[0]));
        return;
    }
    // Every argument is quoted, not just the first, so "foo bar" is reported as 'foo' 'bar'.
    std::string ignored;
    for (int i = 1; i < argc; i++) ignored += std::string(" '") + argv[i] + "'";
    writeErr("%s: not a request:%s (--help lists them); reading UCI commands\n", programName(argv[0]),
             ignored.c_str());
}
