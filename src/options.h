#pragma once

// The UCI options. One table gives each option its name, type, advertised default, range, what
// it sets and its reply; the `uci` reply, setoption and the clamping of values all read it.

#include <functional>
#include <string>
#include <vector>

struct Thread;
struct TunableParam;

// The Hash and Threads values the engine starts with: start-up sets them, not a variable's
// initial value.
enum { START_HASH_MB = 16, START_THREADS = 1 };

enum OptionType { OPTION_SPIN, OPTION_CHECK, OPTION_STRING, OPTION_BUTTON };

// Option values that belong to the command loop rather than to a subsystem.
struct LoopOptions {
    Thread **threads; // the search thread pool, rebuilt by Threads
    int multiPV = 1;
    int chess960 = 0;
    int analysisMode = 0; // AnalysisMode and UCI_AnalyseMode: ANALYSISMODE is on while either is
    int analyseMode = 0;
    // The value in force of each offered option as last set, as its reply wrote it; empty for
    // one still at its default.
    std::vector<std::string> setValues;
};

struct UciOption {
    const char *name; // matched without regard to case; replies use it as written here
    OptionType type;
    const char *shown; // the default the `uci` reply lists (spin, check and string)
    int min, max;      // spin: values are read as decimal and clamped into this range
    // Applies a value: the clamped number of a spin, 1 or 0 for a check, and the text after
    // "value " (empty for a button). May change *number to what it actually set (Hash). Returns
    // false when it printed a reply of its own instead of `reply`. Null: the option does nothing.
    bool (*set)(LoopOptions *loop, int *number, const char *text);
    // printf format of the reply, given the number (spin), "true"/"false" (check) or the text
    // (string); a button's is printed as it stands. Null: no reply.
    const char *reply;
    // The option changes what a search of bench finds: bench runs with the default and puts the
    // value in force back afterwards, so that its node total is the same in every session.
    bool benchDefault = false;
    // A tuning build's row for an entry of the network's search parameters: the value goes there
    // instead of to set.
    const TunableParam *tunable = nullptr;
};

extern const UciOption UciOptions[];
extern const int UciOptionCount;

// Every option the `uci` reply lists, in its order: the table, then, in a tuning build, one row
// for each entry of the network's search parameters. setoption serves the same rows.
const std::vector<UciOption> &offeredOptions();

// The option lines of the `uci` reply, in table order, each ending in a newline.
std::string optionLines();

// Applies one "setoption name <name> [value <value>]" line and answers it. A line that names no
// option, a name that matches none, a missing value, a spin value that is not a whole number and
// a check value that is neither true nor false change nothing and get one info string line
// saying so. Ponder takes any value and gets no reply.
void uciSetOption(const char *line, LoopOptions *loop);

// Runs a bench's searches with every benchDefault option at its default, then sets each back to
// the value in force; both through the options' own setters, with no replies.
void withBenchDefaults(LoopOptions *loop, const std::function<void()> &run);
