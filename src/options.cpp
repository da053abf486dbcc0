#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "common/output.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "search/params.h"
#include "search/skill.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/wdl.h"
#include "tablebase/probe.h"

namespace {

bool setHash(LoopOptions *, int *megabytes, const char *) {
    if (!initTT(*megabytes)) {
        writeOut("info string cannot allocate %dMB for Hash, keeping %dMB\n", *megabytes, hashSizeMBTT());
        return false;
    }
    *megabytes = hashSizeMBTT();
    return true;
}

bool setThreads(LoopOptions *loop, int *count, const char *) {
    Thread *pool = createThreadPool(*count);
    if (!pool) {
        writeOut("info string cannot allocate %d threads, keeping %d\n", *count, (*loop->threads)->poolSize);
        return false;
    }
    deleteThreadPool(*loop->threads);
    *loop->threads = pool;
    return true;
}

void updateAnalysisMode(const LoopOptions *loop) { ANALYSISMODE = loop->analysisMode || loop->analyseMode; }

// A folder of the list that is not there would only show as a smaller count of tables: say which.
// The list is split as the tablebase scan splits it, at ';' and ':'.
void reportMissingFolders(const char *paths) {
    if (!strcmp(paths, "<empty>")) return;
    for (const char *p = paths; *p;) {
        const size_t length = strcspn(p, ";:");
        if (length) {
            const std::string folder(p, length);
            struct stat status;
            if (stat(folder.c_str(), &status) != 0)
                writeOut("info string SyzygyPath: no folder %s\n", folder.c_str());
            else if (!S_ISDIR(status.st_mode))
                writeOut("info string SyzygyPath: %s is not a folder\n", folder.c_str());
        }
        p += length + (p[length] != '\0');
    }
}

bool setSyzygyPath(LoopOptions *, int *, const char *paths) {
    reportMissingFolders(paths);
    tb_init(paths);
    return true;
}

// A check value is read by its first letters, in any case: GUIs write "True" as readily as
// "true", and a line with trailing text after the word still says what it means.
bool readCheckValue(const char *text, int *on) {
    if (!strncasecmp(text, "true", 4)) return *on = 1, true;
    if (!strncasecmp(text, "false", 5)) return *on = 0, true;
    return false;
}

// A spin value is a whole decimal number alone on the line (spaces around it allowed); numbers
// past 64 bits read as the nearest end, which the range then clamps.
bool readSpinValue(const char *text, long long *number) {
    char *end;
    *number = strtoll(text, &end, 10);
    if (end == text) return false;
    while (*end == ' ' || *end == '\t') end++;
    return *end == '\0';
}

bool setDebugLog(LoopOptions *, int *, const char *path) {
    if (openDebugLog(path)) return true;
    writeOut("info string Debug Log File: cannot open %s, keeping %s\n", path, debugLogName().c_str());
    return false;
}

#ifdef CORVANE_TUNE

// A tuning build offers every entry of the network's search parameters after the table's
// options, as rows of the same kind: one parser and one set of replies serve both.
void appendTunableRows(std::vector<UciOption> *rows) {
    static std::deque<std::string> texts; // the rows' shown defaults and replies
    int count;
    const TunableParam *params = tunableParams(&count);
    for (int i = 0; i < count; i++) {
        const TunableParam &param = params[i];
        texts.push_back(param.isSwitch ? (param.shown ? "true" : "false") : std::to_string(param.shown));
        const char *shown = texts.back().c_str();
        texts.push_back(std::string("info string set ") + param.name
                        + (param.isSwitch ? " to %s" : " to %d"));
        UciOption row{param.name,
                      param.isSwitch ? OPTION_CHECK : OPTION_SPIN,
                      shown,
                      param.min,
                      param.max,
                      nullptr,
                      texts.back().c_str()};
        row.tunable = &param;
        rows->push_back(row);
    }
}

#endif

} // namespace

// In the order of the `uci` reply. New options go after the first eleven, whose order and texts
// stay: GUI settings and scripts that match those lines go on working. benchDefault marks the
// options that change what bench's fixed-depth searches find.
const UciOption UciOptions[] = {
    // The table takes the largest power of two in bytes not above the value: the reply gives that.
    {"Hash", OPTION_SPIN, "16", TT_MIN_MB, TT_MAX_MB, setHash, "info string set Hash to %dMB"},
    {"Threads", OPTION_SPIN, "1", 1, MAX_THREADS, setThreads, "info string set Threads to %d"},
    {"MultiPV", OPTION_SPIN, "1", 1, MAX_ROOT_MOVES,
     [](LoopOptions *loop, int *lines, const char *) { return loop->multiPV = *lines, true; },
     "info string set MultiPV to %d"},
    {"ContemptDrawPenalty", OPTION_SPIN, "0", -300, 300,
     [](LoopOptions *, int *value, const char *) { return ContemptDrawPenalty = *value, true; },
     "info string set ContemptDrawPenalty to %d", true},
    {"ContemptComplexity", OPTION_SPIN, "0", -100, 100,
     [](LoopOptions *, int *value, const char *) { return ContemptComplexity = *value, true; },
     "info string set ContemptComplexity to %d", true},
    {"MoveOverhead", OPTION_SPIN, "100", 0, 10000,
     [](LoopOptions *, int *ms, const char *) { return MoveOverhead = *ms, true; },
     "info string set MoveOverhead to %d"},
    // "<empty>" is the shown default and, as a value, means no tables; a line for each folder
    // that is missing and the scan's summary line come before the reply.
    {"SyzygyPath", OPTION_STRING, "<empty>", 0, 0, setSyzygyPath, "info string set SyzygyPath to %s", true},
    {"SyzygyProbeDepth", OPTION_SPIN, "0", 0, 127,
     [](LoopOptions *, int *depth, const char *) { return TB_PROBE_DEPTH = *depth, true; },
     "info string set SyzygyProbeDepth to %d"},
    // Offered so that GUIs enable pondering; they drive it with "go ponder", so setting it changes
    // nothing and gets no reply: a GUI sends it with every game, and there is nothing to report.
    {"Ponder", OPTION_CHECK, "false", 0, 0, nullptr, nullptr},
    {"AnalysisMode", OPTION_CHECK, "false", 0, 0,
     [](LoopOptions *loop, int *on, const char *) {
         return loop->analysisMode = *on, updateAnalysisMode(loop), true;
     },
     "info string set AnalysisMode to %s"},
    {"UCI_Chess960", OPTION_CHECK, "false", 0, 0,
     [](LoopOptions *loop, int *on, const char *) { return loop->chess960 = *on, true; },
     "info string set UCI_Chess960 to %s"},
    // A button sent with a value still just clears.
    {"Clear Hash", OPTION_BUTTON, nullptr, 0, 0,
     [](LoopOptions *, int *, const char *) { return clearTT(), true; }, "info string Hash cleared"},
    {"UCI_ShowWDL", OPTION_CHECK, "false", 0, 0,
     [](LoopOptions *, int *on, const char *) { return SHOW_WDL = *on, true; },
     "info string set UCI_ShowWDL to %s"},
    // What GUIs set while they analyse: the same root tablebase behaviour as AnalysisMode.
    {"UCI_AnalyseMode", OPTION_CHECK, "false", 0, 0,
     [](LoopOptions *loop, int *on, const char *) {
         return loop->analyseMode = *on, updateAnalysisMode(loop), true;
     },
     "info string set UCI_AnalyseMode to %s"},
    // Weakened play for human opponents; UCI_Elo (when UCI_LimitStrength is on) wins over Skill Level.
    {"UCI_LimitStrength", OPTION_CHECK, "false", 0, 0,
     [](LoopOptions *, int *on, const char *) { return UCI_LIMIT_STRENGTH = *on, true; },
     "info string set UCI_LimitStrength to %s", true},
    {"UCI_Elo", OPTION_SPIN, "1350", UCI_ELO_MIN, UCI_ELO_MAX,
     [](LoopOptions *, int *elo, const char *) { return UCI_ELO = *elo, true; },
     "info string set UCI_Elo to %d"},
    {"Skill Level", OPTION_SPIN, "20", 0, SKILL_MAX,
     [](LoopOptions *, int *level, const char *) { return SKILL_LEVEL = *level, true; },
     "info string set Skill Level to %d", true},
    // The network is the default evaluation; false gives the hand-tuned one, whose search is the
    // design's own (bench 4421897).
    {"UseNNUE", OPTION_CHECK, "true", 0, 0,
     [](LoopOptions *, int *on, const char *) { return UseNNUE = *on, true; },
     "info string set UseNNUE to %s"},
    // "<internal>" is the network built into the program; a file that is refused keeps the one in use.
    {"EvalFile", OPTION_STRING, "<internal>", 0, 0,
     [](LoopOptions *, int *, const char *name) { return setEvalFile(name); },
     "info string set EvalFile to %s"},
    // false: a win that the fifty-move rule would spoil is still a win, and a loss it would save
    // still a loss, for the search's probes and the root's choice alike.
    {"Syzygy50MoveRule", OPTION_CHECK, "true", 0, 0,
     [](LoopOptions *, int *on, const char *) { return SYZYGY_50_MOVE_RULE = *on, true; },
     "info string set Syzygy50MoveRule to %s"},
    // "<empty>" (or nothing) is no log; a path is opened for appending, and one that cannot be
    // opened leaves the log as it was.
    {"Debug Log File", OPTION_STRING, "<empty>", 0, 0, setDebugLog, "info string set Debug Log File to %s"},
};

const int UciOptionCount = sizeof UciOptions / sizeof UciOptions[0];

const std::vector<UciOption> &offeredOptions() {
    static const std::vector<UciOption> rows = [] {
        std::vector<UciOption> all(UciOptions, UciOptions + UciOptionCount);
#ifdef CORVANE_TUNE
        appendTunableRows(&all);
#endif
        return all;
    }();
    return rows;
}

std::string optionLines() {
    static const char *const TypeNames[] = {"spin", "check", "string", "button"};
    std::string lines;
    for (const UciOption &option : offeredOptions()) {
        char line[256];
        int length =
            snprintf(line, sizeof line, "option name %s type %s", option.name, TypeNames[option.type]);
        if (option.type != OPTION_BUTTON)
            length += snprintf(line + length, sizeof line - (size_t)length, " default %s", option.shown);
        if (option.type == OPTION_SPIN)
            snprintf(line + length, sizeof line - (size_t)length, " min %d max %d", option.min, option.max);
        lines += line;
        lines += '\n';
    }
    return lines;
}

namespace {

bool setRow(const UciOption &option, LoopOptions *loop, int *number, const char *text) {
#ifdef CORVANE_TUNE
    if (option.tunable) return setTunableParam(*option.tunable, *number), true;
#endif
    return option.set(loop, number, text);
}

// Applies text as the value of one option and, unless quiet, answers as its row says; a value the
// option cannot take is refused with one line (even when quiet: it is a fault) and changes nothing.
void applyValue(const UciOption &option, LoopOptions *loop, const char *text, bool quiet) {
    int number = 0;
    if (option.type == OPTION_SPIN) {
        long long asked;
        if (!readSpinValue(text, &asked)) {
            writeOut("info string %s takes a whole number from %d to %d, not '%s': unchanged\n", option.name,
                     option.min, option.max, text);
            return;
        }
        number = (int)std::clamp<long long>(asked, option.min, option.max);
    } else if (option.type == OPTION_CHECK && !readCheckValue(text, &number)) {
        writeOut("info string %s takes true or false, not '%s': unchanged\n", option.name, text);
        return;
    }

    if (!setRow(option, loop, &number, text)) return;

    char value[32];
    if (option.type == OPTION_SPIN)
        snprintf(value, sizeof value, "%d", number);
    else if (option.type == OPTION_CHECK)
        snprintf(value, sizeof value, "%s", number ? "true" : "false");
    const std::vector<UciOption> &rows = offeredOptions();
    loop->setValues.resize(rows.size());
    loop->setValues[(size_t)(&option - rows.data())] = option.type == OPTION_STRING ? text : value;

    if (quiet || !option.reply) return;
    const std::string format = std::string(option.reply) + "\n";
    if (option.type == OPTION_SPIN)
        writeOut(format.c_str(), number);
    else if (option.type == OPTION_BUTTON)
        writeOut("%s\n", option.reply);
    else
        writeOut(format.c_str(), option.type == OPTION_STRING ? text : value);
}

} // namespace

void uciSetOption(const char *line, LoopOptions *loop) {
    static const char Prefix[] = "setoption name ";
    if (strncmp(line, Prefix, sizeof Prefix - 1)) {
        writeOut("info string setoption takes: setoption name <option> [value <value>], not '%s'\n", line);
        return;
    }
    const char *name = line + sizeof Prefix - 1;
    const char *value = strstr(name, " value ");
    size_t nameLength = value ? (size_t)(value - name) : strlen(name);
    // Without a value: trailing spaces, or a bare " value" at the end, are not part of the name.
    while (!value && nameLength && name[nameLength - 1] == ' ') nameLength--;
    if (!value && nameLength >= 6 && !strncmp(name + nameLength - 6, " value", 6)) nameLength -= 6;

    const std::vector<UciOption> &rows = offeredOptions();
    const auto option = std::find_if(rows.begin(), rows.end(), [&](const UciOption &o) {
        return strlen(o.name) == nameLength && !strncasecmp(o.name, name, nameLength);
    });
    if (option == rows.end()) {
        writeOut("info string unknown option: %.*s\n", (int)nameLength, name);
        return;
    }
    if (!option->set && !option->tunable) return; // Ponder
    // Only a button is complete without a value.
    if (!value && option->type != OPTION_BUTTON) {
        writeOut("info string %s needs a value: setoption name %s value <value>\n", option->name,
                 option->name);
        return;
    }
    applyValue(*option, loop, value ? value + strlen(" value ") : "", false);
}

void withBenchDefaults(LoopOptions *loop, const std::function<void()> &run) {
    const std::vector<UciOption> &rows = offeredOptions();
    loop->setValues.resize(rows.size());
    const std::vector<std::string> inForce = loop->setValues;
    auto setAll = [&](bool defaults) {
        // The options' own lines (a tablebase scan's summary, say) would only repeat what the user
        // was told when setting them.
        MutedOutput muted;
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].benchDefault && !inForce[i].empty())
                applyValue(rows[i], loop, defaults ? rows[i].shown : inForce[i].c_str(), true);
    };
    setAll(true);
    run();
    setAll(false);
    loop->setValues = inForce;
}
