/*
 * Turns the two parameter sets into late-move reduction tables and selects the set and table that
 * match the evaluation in use. The tables have to be filled before a search reads them, and the
 * two selectors test the same flag, so a set and its table stay paired as long as that flag does
 * not change between the calls. A tuning build also flattens the network's set into a list of
 * named integers; writing one through that list changes the live set and rebuilds the network's
 * table.
 */
#include "search/params.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "eval/nnue.h"

// Both tables hold zeros until initReductionTables runs. With the built-in values they end up
// equal, because the network's set keeps the design's LMRBase and LMRDivisor.
ReductionTable DesignReductions;
ReductionTable NetworkReductions;

#ifdef CORVANE_TUNE
SearchParams NetworkParams = NetworkDefaultParams;
#endif

void fillReductionTable(ReductionTable &table, const SearchParams &params) {
    const double base = params.LMRBase / LMRScale;
    const double divisor = params.LMRDivisor / LMRScale;
    // Index 0 is handled apart because the logarithm of 0 is minus infinity, which has no int
    // value.
    for (int depth = 0; depth < LMR_TABLE_SIZE; depth++)
        for (int played = 0; played < LMR_TABLE_SIZE; played++)
            table[depth][played] =
                depth && played ? (int)(base + std::log(depth) * std::log(played) / divisor) : 0;
}

void initReductionTables() {
    fillReductionTable(DesignReductions, DesignParams);
    fillReductionTable(NetworkReductions, NetworkParams);
}

// Returns a reference, not a copy: in a tuning build, later option changes show through it.
const SearchParams &activeSearchParams() { return UseNNUE ? NetworkParams : DesignParams; }

const ReductionTable &activeReductions() { return UseNNUE ? NetworkReductions : DesignReductions; }

#ifdef CORVANE_TUNE

namespace {

// A field of the network's set and the range its entries may take; arrays give one option per
// entry.
struct TunableField {
    const char *name;
    // Points into the live NetworkParams, so a write through it takes effect there directly.
    int *first;
    const int *shownFirst; // the same entries of NetworkDefaultParams
    int rows, columns;     // 1 and 1 for a plain int
    int min, max;
    bool isSwitch;
};

// clang-format off
#define SCALAR(field, lo, hi) {#field, &NetworkParams.field, &NetworkDefaultParams.field, 1, 1, lo, hi, false}
#define ROW(field, lo, hi)    {#field, NetworkParams.field, NetworkDefaultParams.field, 1, 2, lo, hi, false}
// Takes the address of the first int so that both rows can be walked as one run of 2 *
// LMP_TABLE_DEPTHS entries.
#define TABLE(field, lo, hi)  {#field, &NetworkParams.field[0][0], &NetworkDefaultParams.field[0][0], \
                               2, LMP_TABLE_DEPTHS, lo, hi, false}
#define SWITCH(field)         {#field, &NetworkParams.field, &NetworkDefaultParams.field, 1, 1, 0, 1, true}

// Ranges keep every divisor positive and every depth inside the tables it indexes.
const TunableField TunableFields[] = {
    //     field                             min  max
    SCALAR(ReverseFutilityDepth,               1, 16),
    SCALAR(ReverseFutilityMargin,             20, 250),
    SCALAR(NullMoveDepth,                      1, 8),
    SCALAR(NullMoveReduction,                  1, 8),
    SCALAR(NullMoveDepthDivisor,               2, 16),
    SCALAR(NullMoveEvalDivisor,               50, 600),
    SCALAR(NullMoveEvalReductionLimit,         0, 8),
    SCALAR(ProbCutDepth,                       2, 16),
    SCALAR(ProbCutMargin,                     20, 300),
    SCALAR(ProbCutReduction,                   2, 8),
    SCALAR(ProbCutVerifyDepth,                 2, 20),
    SCALAR(FutilityPruningDepth,               1, LMP_TABLE_DEPTHS - 1),
    SCALAR(FutilityMargin,                    20, 250),
    SCALAR(FutilityExtraMargin,                0, 600),
    ROW(   FutilityPruningHistoryLimit,   -20000, 30000),
    TABLE( LateMovePruningCounts,              0, 120),
    ROW(   CounterMovePruningDepth,            0, 8),
    ROW(   CounterMoveHistoryLimit,       -16384, 16384),
    ROW(   FollowUpMovePruningDepth,           0, 8),
    ROW(   FollowUpMoveHistoryLimit,      -16384, 16384),
    SCALAR(SEEPruningDepth,                    1, 16),
    SCALAR(SEENoisyMargin,                  -120, 0),
    SCALAR(SEEQuietMargin,                  -250, 0),
    SCALAR(SingularDepth,                      4, 16),
    SCALAR(SingularTTDepthMargin,              0, 8),
    SCALAR(SingularMargin,                     0, 10),
    SCALAR(SingularQuietLimit,                 1, 16),
    SCALAR(SingularTacticalLimit,              0, 8),
    SCALAR(ExtensionHistoryLimit,              0, 16384),
    SCALAR(LMRDepth,                           2, 8),
    SCALAR(LMRBase,                            0, 250),
    SCALAR(LMRDivisor,                       100, 600),
    SCALAR(LMRHistoryDivisor,               1000, 20000),
    SCALAR(LMRHistoryLimit,                    0, 4),
    SCALAR(DeltaMargin,                        0, 600),
    SCALAR(QSearchSEEMargin,                   0, 400),
    SCALAR(AspirationDepth,                    2, 16),
    SCALAR(AspirationDelta,                    5, 120),
    SCALAR(NodeTimeBase,                     100, 300),
    SCALAR(NodeTimeScale,                      0, 300),
    SWITCH(RootUnpruned),
};
// clang-format on

#undef SCALAR
#undef ROW
#undef TABLE
#undef SWITCH

struct TunableList {
    std::vector<std::string> names;
    std::vector<TunableParam> params;
};

// Built once, on the first `uci` or setoption, long before any search.
const TunableList &tunableList() {
    static const TunableList list = [] {
        TunableList l;
        for (const TunableField &f : TunableFields)
            for (int r = 0; r < f.rows; r++)
                for (int c = 0; c < f.columns; c++) {
                    char name[80];
                    if (f.rows > 1)
                        snprintf(name, sizeof name, "%s[%d][%d]", f.name, r, c);
                    else if (f.columns > 1)
                        snprintf(name, sizeof name, "%s[%d]", f.name, c);
                    else
                        snprintf(name, sizeof name, "%s", f.name);
                    l.names.push_back(name);
                }
        // The names are complete before any pointer into them is taken.
        size_t i = 0;
        // Growing the names vector may move its strings, and a short string's characters can move
        // with it, hence the second pass. It must visit entries in the same order as the first:
        // LateMovePruningCounts[1][3] is e = 1 * 9 + 3 = 12, with 11 as its shown value.
        for (const TunableField &f : TunableFields)
            for (int e = 0; e < f.rows * f.columns; e++)
                l.params.push_back(
                    {l.names[i++].c_str(), f.first + e, f.shownFirst[e], f.min, f.max, f.isSwitch});
        // Returning the list does not disturb the name pointers: a moved vector hands over its
        // buffer, so the strings stay where they are.
        return l;
    }();
    return list;
}

} // namespace

// The array belongs to the static list and is not changed after it is built, so the pointer can be
// kept. count must not be null.
const TunableParam *tunableParams(int *count) {
    const TunableList &list = tunableList();
    *count = (int)list.params.size();
    return list.params.data();
}

// Does no range check and takes no lock, so it must not run while a search is reading the set or
// the table. The table is refilled whichever field changed, which spares a test for the two fields
// it depends on.
void setTunableParam(const TunableParam &param, int value) {
    *param.value = value;
    fillReductionTable(NetworkReductions, NetworkParams);
}

#endif
