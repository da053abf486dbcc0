#pragma once

// The UCI options. One table gives each option its name, type, advertised default, range, what
// it sets and its reply; the `uci` reply, setoption and the clamping of values all read it.

#include <string>

struct Thread;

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
};

extern const UciOption UciOptions[];
extern const int UciOptionCount;

// The option lines of the `uci` reply, in table order, each ending in a newline.
std::string optionLines();

// Applies one "setoption name <name> [value <value>]" line. A name that matches no option, a
// missing value, or a check value that is neither true nor false gets no reply.
void uciSetOption(const char *line, LoopOptions *loop);
