#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// As before, a check value is read by its first letters: "true" or "false", now in any case.
bool readCheckValue(const char *text, int *on) {
    if (!strncasecmp(text, "true", 4)) return *on = 1, true;
    if (!strncasecmp(text, "false", 5)) return *on = 0, true;
    return false;
}

#ifdef CORVANE_TUNE

// A tuning build offers every entry of the network's search parameters after the options above.
void appendTunableLines(std::string *lines) {
    int count;
    const TunableParam *params = tunableParams(&count);
    for (int i = 0; i < count; i++) {
        char line[160];
        if (params[i].isSwitch)
            snprintf(line, sizeof line, "option name %s type check default %s\n", params[i].name,
                     params[i].shown ? "true" : "false");
        else
            snprintf(line, sizeof line, "option name %s type spin default %d min %d max %d\n", params[i].name,
                     params[i].shown, params[i].min, params[i].max);
        *lines += line;
    }
}

// A value the tuner sent that is not a number is refused, and the parameter keeps its value.
void setTunable(const char *name, size_t nameLength, const char *value) {
    int count;
    const TunableParam *params = tunableParams(&count);
    const TunableParam *param = std::find_if(params, params + count, [&](const TunableParam &p) {
        return strlen(p.name) == nameLength && !strncasecmp(p.name, name, nameLength);
    });
    if (param == params + count || !value) return;
    const char *text = value + strlen(" value ");

    int number;
    if (param->isSwitch) {
        if (!readCheckValue(text, &number)) {
            writeOut("info string %s takes true or false, keeping %s\n", param->name,
                     *param->value ? "true" : "false");
            return;
        }
    } else {
        char *end;
        const long long asked = strtoll(text, &end, 10);
        if (end == text) {
            writeOut("info string %s takes a whole number from %d to %d, keeping %d\n", param->name,
                     param->min, param->max, *param->value);
            return;
        }
        number = (int)std::clamp<long long>(asked, param->min, param->max);
    }
    setTunableParam(*param, number);
    if (param->isSwitch)
        writeOut("info string set %s to %s\n", param->name, number ? "true" : "false");
    else
        writeOut("info string set %s to %d\n", param->name, number);
}

#endif

} // namespace

// In the order of the `uci` reply. New options go after the first eleven, whose order and texts
// stay: GUI settings and scripts that match those lines go on working.
const UciOption UciOptions[] = {
    // The table takes the largest power of two in bytes not above the value: the reply gives that.
    {"Hash", OPTION_SPIN, "16", TT_MIN_MB, TT_MAX_MB, setHash, "info string set Hash to %dMB"},
    {"Threads", OPTION_SPIN, "1", 1, MAX_THREADS, setThreads, "info string set Threads to %d"},
    {"MultiPV", OPTION_SPIN, "1", 1, MAX_LINES,
     [](LoopOptions *loop, int *lines, const char *) { return loop->multiPV = *lines, true; },
     "info string set MultiPV to %d"},
    {"ContemptDrawPenalty", OPTION_SPIN, "0", -300, 300,
     [](LoopOptions *, int *value, const char *) { return ContemptDrawPenalty = *value, true; },
     "info string set ContemptDrawPenalty to %d"},
    {"ContemptComplexity", OPTION_SPIN, "0", -100, 100,
     [](LoopOptions *, int *value, const char *) { return ContemptComplexity = *value, true; },
     "info string set ContemptComplexity to %d"},
    // Advertised as 100 while 250 is in force until set: GUIs have always been shown 100, and a
    // GUI that never sets it keeps the larger reserve.
    {"MoveOverhead", OPTION_SPIN, "100", 0, 10000,
     [](LoopOptions *, int *ms, const char *) { return MoveOverhead = *ms, true; },
     "info string set MoveOverhead to %d"},
    // "<empty>" is the shown default and, as a value, means no tables; a line for each folder
    // that is missing and the scan's summary line come before the reply.
    {"SyzygyPath", OPTION_STRING, "<empty>", 0, 0, setSyzygyPath, "info string set SyzygyPath to %s"},
    {"SyzygyProbeDepth", OPTION_SPIN, "0", 0, 127,
     [](LoopOptions *, int *depth, const char *) { return TB_PROBE_DEPTH = *depth, true; },
     "info string set SyzygyProbeDepth to %d"},
    // Offered so that GUIs enable pondering; they drive it with "go ponder", so setting it changes
    // nothing and, as always, gets no reply.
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
     "info string set UCI_LimitStrength to %s"},
    {"UCI_Elo", OPTION_SPIN, "1350", UCI_ELO_MIN, UCI_ELO_MAX,
     [](LoopOptions *, int *elo, const char *) { return UCI_ELO = *elo, true; },
     "info string set UCI_Elo to %d"},
    {"Skill Level", OPTION_SPIN, "20", 0, SKILL_MAX,
     [](LoopOptions *, int *level, const char *) { return SKILL_LEVEL = *level, true; },
     "info string set Skill Level to %d"},
    // The network is the default evaluation; false gives the hand-tuned one, whose search is the
    // design's own (bench 4421897).
    {"UseNNUE", OPTION_CHECK, "true", 0, 0,
     [](LoopOptions *, int *on, const char *) { return UseNNUE = *on, true; },
     "info string set UseNNUE to %s"},
    // "<internal>" is the network built into the program; a file that is refused keeps the one in use.
    {"EvalFile", OPTION_STRING, "<internal>", 0, 0,
     [](LoopOptions *, int *, const char *name) { return setEvalFile(name); },
     "info string set EvalFile to %s"},
};

const int UciOptionCount = sizeof UciOptions / sizeof UciOptions[0];

std::string optionLines() {
    static const char *const TypeNames[] = {"spin", "check", "string", "button"};
    std::string lines;
    for (const UciOption &option : UciOptions) {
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
#ifdef CORVANE_TUNE
    appendTunableLines(&lines);
#endif
    return lines;
}

void uciSetOption(const char *line, LoopOptions *loop) {
    static const char Prefix[] = "setoption name ";
    if (strncmp(line, Prefix, sizeof Prefix - 1)) return;
    const char *name = line + sizeof Prefix - 1;
    const char *value = strstr(name, " value ");
    size_t nameLength = value ? (size_t)(value - name) : strlen(name);
    // Without a value: trailing spaces, or a bare " value" at the end, are not part of the name.
    while (!value && nameLength && name[nameLength - 1] == ' ') nameLength--;
    if (!value && nameLength >= 6 && !strncmp(name + nameLength - 6, " value", 6)) nameLength -= 6;

    const UciOption *option = std::find_if(UciOptions, UciOptions + UciOptionCount, [&](const UciOption &o) {
        return strlen(o.name) == nameLength && !strncasecmp(o.name, name, nameLength);
    });
    if (option == UciOptions + UciOptionCount) {
#ifdef CORVANE_TUNE
        setTunable(name, nameLength, value);
#endif
        return;
    }
    // Only a button is complete without a value.
    if (!option->set || (!value && option->type != OPTION_BUTTON)) return;
    const char *text = value ? value + strlen(" value ") : "";

    int number = 0;
    if (option->type == OPTION_SPIN) {
        const long long asked = strtoll(text, nullptr, 10);
        number = (int)std::clamp<long long>(asked, option->min, option->max);
    } else if (option->type == OPTION_CHECK && !readCheckValue(text, &number))
        return;

    if (!option->set(loop, &number, text) || !option->reply) return;
    const std::string format = std::string(option->reply) + "\n";
    if (option->type == OPTION_SPIN)
        writeOut(format.c_str(), number);
    else if (option->type == OPTION_CHECK)
        writeOut(format.c_str(), number ? "true" : "false");
    else if (option->type == OPTION_STRING)
        writeOut(format.c_str(), text);
    else
        writeOut("%s\n", option->reply);
}
