/*
 * Builds the manual page as one string of roff source, top to bottom. manPage writes the fixed
 * sections itself and hands the middle to two helpers: appendUsage cuts the --help text into
 * paragraphs and lists, passing each list to appendList, and appendOptions walks the option table.
 * The helpers append to the same string, so the order of calls is the order of the sections. Plain
 * text has to pass through roff() or put() to be escaped; text added with += must already be roff.
 */
#include "manpage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"

namespace {

// What each option does, for the page; the table gives its type, default and range. An option
// missing here is still listed, with those alone.
struct OptionHelp {
    // The name has to equal the table's name letter for letter, case included. The text is plain
    // words, because put escapes it.
    const char *name, *text;
};
// Looked up by name, so the order here is free: the page follows the order of UciOptions, and an
// entry that matches no option is never printed.
const OptionHelp Help[] = {
    {"Hash",
     "Size of the transposition table in megabytes; the largest power of two not above the "
     "value is taken, and the reply says how much."},
    {"Threads", "Search threads; all of them share the one table."},
    {"MultiPV",
     "Number of best lines searched and reported; bestmove plays the first. Above 1 the "
     "tablebases do not choose the root move."},
    {"ContemptDrawPenalty",
     "Centipawns counted in favour of the side Corvane plays at the root: positive "
     "values make a draw look worse than playing on, negative ones welcome it."},
    {"ContemptComplexity",
     "The same, added to the middlegame half of the evaluation only: positive values "
     "keep pieces on the board, negative ones steer towards simplification."},
    {"MoveOverhead",
     "Milliseconds kept in hand on every move for the delays of the GUI and the system; "
     "raise it if Corvane loses on time."},
    {"SyzygyPath",
     "Folders of Syzygy tablebase files, separated by ; or :. <empty> turns the tablebases off."},
    {"SyzygyProbeDepth",
     "Remaining depth from which positions with as many pieces as the largest table are "
     "probed in the search; smaller positions are probed at any depth."},
    {"Ponder",
     "Offered so that GUIs allow pondering, which they drive with go ponder; the value changes "
     "nothing."},
    {"AnalysisMode",
     "Where the tablebases know the root's result, search the moves that keep it instead of "
     "playing the tables' move at once, so that analysis shows a whole line."},
    {"UCI_Chess960",
     "Chess960: castling letters of the rook's file in FEN, castling written as the king "
     "taking its rook."},
    {"Clear Hash", "Empties the transposition table."},
    {"UCI_ShowWDL",
     "Info lines with a score also give wdl W D L, the chances of a win, a draw and a loss in "
     "per mille for the side to move."},
    {"UCI_AnalyseMode", "What GUIs set while analysing; it means what AnalysisMode means."},
    {"UCI_LimitStrength", "Play at the strength UCI_Elo gives instead of Skill Level."},
    {"UCI_Elo", "The strength under UCI_LimitStrength; the top of the range is full strength."},
    {"Skill Level", "The strength while UCI_LimitStrength is off; the top of the range is full strength."},
    {"UseNNUE", "Evaluate with the network; false: with the hand-tuned evaluation."},
    {"EvalFile",
     "The network file; <internal> is the network built into the program. A file that cannot be "
     "used is refused with one info string line, and the network in use stays."},
    {"Syzygy50MoveRule",
     "true: the tablebases' verdicts count the fifty-move rule, so a win that takes too "
     "long scores as a draw; false: such a cursed win counts as a win."},
    {"Debug Log File",
     "Empty: off. A path: every line in and out, marked by its direction, is appended to "
     "that file; a path that cannot be opened is named, and play goes on."},
};

// Text for a roff line: backslashes and minus signs as roff writes them, and no control
// character at the start.
std::string roff(const std::string &text) {
    // A line that begins with a dot or an apostrophe would be taken as a request, so the
    // zero-width \& goes before it. Empty text is fine, as text[0] is then the terminating zero.
    // Only the first character is checked, so the text must be a single line.
    std::string out = text[0] == '.' || text[0] == '\'' ? "\\&" : "";
    // One pass over the input, so the backslashes added here are not escaped again: a\b-c becomes
    // a\eb\-c.
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// Appends one line: a request (or nothing) and the text, escaped.
void put(std::string *page, const char *request, const std::string &text) {
    *page += request;
    *page += roff(text);
    *page += '\n';
}

// Adds a piece of text to a run of words.
void addWords(std::string *words, const std::string &text) {
    // An empty piece adds no space, so appendList may pass the empty half of a line without
    // leaving double spaces.
    if (!words->empty() && !text.empty()) *words += ' ';
    *words += text;
}

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(' ');
    // A blank text must return early: substr from npos would throw.
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// For a blank line the search gives npos, the largest size_t, and min turns it into the line's
// length.
size_t indentOf(const std::string &line) { return std::min(line.find_first_not_of(' '), line.size()); }

// Where the text after an entry's form starts: after its first run of two or more spaces.
size_t descriptionStart(const std::string &line) {
    // The search starts behind the indent, which is itself a run of spaces. In "  bench [depth]
    // Run" the gap is at 15 and the description at 17.
    const size_t gap = line.find("  ", indentOf(line));
    // 0 for a line without a gap leaves the maximum in appendList unchanged.
    return gap == std::string::npos ? 0 : std::min(line.find_first_not_of(' ', gap), line.size());
}

// A list of the --help text ("Requests:" and its entries): each entry's form at an indent of
// two, continued further in, and its description in a column of its own, as .TP paragraphs.
void appendList(std::string *page, const std::vector<std::string> &lines) {
    size_t column = 0;
    // The column is the furthest start found in the whole list, so it takes in both the
    // descriptions beside a form and the continuation lines indented to the column. No line is
    // indented beyond it.
    for (const std::string &line : lines) column = std::max({column, indentOf(line), descriptionStart(line)});
    std::string form, text;
    auto flush = [&] {
        // The first entry's flush comes before anything has been gathered and must write nothing.
        if (form.empty()) return;
        // The request's word in bold, without the comma that may part it from its short form.
        size_t word = form.find(' ');
        // In "--help, -h" the first space is at 7 and the comma at 6, so word becomes 6: "--help"
        // is bold and ", -h" follows in roman. A form without a space is bold as a whole.
        if (word != std::string::npos && word && form[word - 1] == ',') word--;
        *page += ".TP\n\\fB";
        *page += roff(form.substr(0, word));
        // .TP takes the one line after it as the tag, so the form has to end its line here before
        // the description starts on the next.
        put(page, "\\fR", word == std::string::npos ? "" : form.substr(word));
        put(page, "", text);
        form.clear(), text.clear();
    };
    for (const std::string &line : lines) {
        const size_t indent = indentOf(line);
        // The description starts in the column, after at least two spaces.
        const bool split = indent < column && line.size() > column && line.compare(column - 2, 2, "  ") == 0;
        const std::string formPart = trimmed(split ? line.substr(0, column) : line);
        // A line in the column is all description; one that starts before it and does not split is
        // all form.
        const std::string textPart = trimmed(split ? line.substr(column) : indent == column ? line : "");
        // An indent of two or less starts a new entry, so the previous one is written before this
        // line's words are added. Deeper lines continue the current entry.
        if (indent <= 2) flush();
        if (indent < column) addWords(&form, formPart);
        addWords(&text, textPart);
    }
    // No further line follows to push out the last entry.
    flush();
}

// The --help text's paragraphs and lists: paragraphs before the first list go into the
// description, and each list opens a section named by its heading.
void appendUsage(std::string *page, const std::string &usage, const std::string &beforeFirstList) {
    // Blocks are the runs of lines between blank lines. The list starts with one empty block so
    // that back() is valid from the first line on.
    std::vector<std::vector<std::string>> blocks(1);
    size_t at = usage.find('\n'); // the first line is the synopsis's rest: " [request]"
    while (at != std::string::npos && at + 1 < usage.size()) {
        const size_t end = usage.find('\n', at + 1);
        const std::string line = usage.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        if (trimmed(line).empty()) {
            // Several blank lines in a row open just one new block; a blank line at the end can
            // leave an empty one, which the loop below skips.
            if (!blocks.back().empty()) blocks.emplace_back();
        } else
            blocks.back().push_back(line);
        at = end;
    }
    bool listed = false;
    for (const std::vector<std::string> &block : blocks) {
        if (block.empty()) continue;
        const std::string &first = block[0];
        // A list needs both signs: a first line ending in a colon and an indented second line. A
        // paragraph whose first line merely ends in a colon stays a paragraph. back() is valid
        // because blank lines are never stored.
        if (block.size() > 1 && first.back() == ':' && indentOf(block[1]) > 0) {
            if (!listed) *page += beforeFirstList;
            listed = true;
            std::string heading = first.substr(0, first.size() - 1);
            // The cast matters: toupper is undefined for a negative char other than EOF.
            for (char &c : heading) c = (char)toupper((unsigned char)c);
            put(page, ".SH ", heading);
            appendList(page, std::vector<std::string>(block.begin() + 1, block.end()));
        } else {
            std::string text;
            // Leading spaces would force a line break in roff, so the lines are trimmed and
            // joined, and roff fills the paragraph anew. After a list, the paragraph falls into
            // that list's section.
            for (const std::string &line : block) addWords(&text, trimmed(line));
            put(page, ".PP\n", text);
        }
    }
    if (!listed) *page += beforeFirstList;
}

void appendOptions(std::string *page) {
    // Indexed by option.type, so the order must follow the enum's, as in the same list in
    // optionLines.
    static const char *const TypeNames[] = {"spin", "check", "string", "button"};
    *page += ".SH OPTIONS\n"
             "The UCI options, as the\n.B uci\ncommand lists them and\n"
             ".B setoption name\n.I name\n.B value\n.I value\nsets them. Names, and the values\n"
             ".B true\nand\n.BR false ,\nmay be written in any case; a number outside an option's range is "
             "brought to its nearest end. Each entry gives the type, the default and, for a spin, the "
             "range.\n";
    // Reads the fixed table rather than offeredOptions(), so the rows a tuning build adds stay off
    // the page.
    for (int i = 0; i < UciOptionCount; i++) {
        const UciOption &option = UciOptions[i];
        std::string summary = TypeNames[option.type];
        // A button's shown text is null in the table, and appending a null pointer to a string is
        // undefined. MoveOverhead gives "spin, default 100, from 0 to 10000".
        if (option.type != OPTION_BUTTON) summary += std::string(", default ") + option.shown;
        if (option.type == OPTION_SPIN)
            summary += ", from " + std::to_string(option.min) + " to " + std::to_string(option.max);
        put(page, ".TP\n.B ", option.name);
        put(page, "", summary);
        const OptionHelp *help = std::find_if(std::begin(Help), std::end(Help), [&](const OptionHelp &h) {
            return !strcmp(h.name, option.name);
        });
        if (help != std::end(Help)) put(page, ".br\n", help->text);
    }
}

} // namespace

std::string manPage(const std::string &usage) {
    // The prose below says "five programs" and names their variants by hand, so a change to this
    // list needs a change there too.
    static const char *const Programs[] = {"corvane", "corvane-popcnt", "corvane-popcnt-avx", "corvane-pext",
                                           "corvane-pext-avx"};
    std::string page =
        ".\\\" corvane(6), written by corvane --manpage from its option table and --help text.\n"
        ".TH CORVANE 6 \"\" \"Corvane " CORVANE_VERSION "\" \"Games\"\n"
        ".nh\n"
        ".SH NAME\n";
    // The names and the description must share one line under NAME, so they are added without put,
    // which would end the line after each.
    for (const char *program : Programs) {
        if (program != Programs[0]) page += ", ";
        page += roff(program);
    }
    page += " \\- a UCI chess engine\n.SH SYNOPSIS\n";
    for (const char *program : Programs) {
        if (program != Programs[0]) page += ".br\n";
        put(&page, ".B ", program);
        // .RI alternates roman and italic and joins its arguments without spaces, which prints
        // [request] with only the word in italics.
        page += ".RI [ request ]\n";
    }
    // Already roff, so the dashes in program names are escaped by hand. The thread range is plain
    // text too and does not follow the Threads row of the table.
    page += ".SH DESCRIPTION\n"
            "Corvane plays standard chess and Chess960. It has no window of its own: a chess GUI, a "
            "tournament manager or a person at a terminal drives it over the UCI protocol. It "
            "searches on 1 to 2048 threads that share one transposition table, evaluates with a "
            "neural network or a hand-tuned evaluation, and probes Syzygy endgame tablebases.\n"
            ".PP\n"
            "The five programs play identically and differ only in the processor instructions they "
            "use:\n"
            ".B corvane\n"
            "runs on any 64\\-bit x86 processor,\n"
            ".B corvane\\-popcnt\n"
            "needs POPCNT and\n"
            ".B corvane\\-pext\n"
            "POPCNT and BMI2 (fastest on Intel Haswell and AMD Zen 3 and later; slow on older AMD "
            "processors); the\n"
            ".B \\-avx\n"
            "programs need AVX as well. A GUI is given the full path of one of them.\n";
    // Follows the description with no heading between, so the usage's opening paragraphs continue
    // that section until the first list opens its own.
    appendUsage(&page, usage, "");
    appendOptions(&page);
    page += ".SH FILES\n"
            ".TP\n.I /usr/games/corvane*\n"
            "The five programs, where the Debian package puts them (not always on the PATH);\n"
            ".B cmake \\-\\-install\n"
            "puts them in bin below another prefix.\n"
            ".TP\n.I /usr/share/doc/corvane/README.md\n"
            "The user guide: building, GUIs, options, tablebases, the network.\n"
            ".TP\n.IR *.rtbw \", \" *.rtbz\n"
            "Syzygy tablebase files, in the folders of SyzygyPath: win/draw/loss tables for the search, "
            "distance tables for the root move.\n"
            ".TP\n.I *.cvnn\n"
            "Network files, named by EvalFile or by datagen's \\-\\-nnue.\n"
            ".TP\n.IR file \" and \" file .games\n"
            "The record file that datagen appends to and its journal of the games in it.\n"
            ".SH EXIT STATUS\n"
            ".TP\n.B 0\n"
            "The command loop ended (quit or end of input), or a request did its work.\n"
            ".TP\n.B 1\n"
            "A request could not run or failed: bad arguments, a file that cannot be opened, read or used, "
            "memory that cannot be had, a datagen worker that failed.\n"
            ".TP\n.BI 128+ n\n"
            "datagen was stopped by signal\n.I n\n(130 for Ctrl\\-C); the games written stay whole, and "
            "the same command continues the run.\n"
            ".SH SEE ALSO\n"
            ".BR xboard (6),\n"
            ".BR polyglot (6)\n";
    return page;
}
