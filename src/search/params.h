#pragma once

// The numbers that make the search selective, as one table with two sets of values: the
// design's, which grew up with the hand-tuned evaluation, and the network's, whose scores have
// a scale of their own. A search reads one set from its first node to its last; the code that
// reads it is the same for both. A tuning build (CORVANE_TUNE) lets the network's set be
// changed through UCI options; elsewhere both sets are constants.

enum {
    LMR_TABLE_SIZE = 64,  // late-move reductions by [min(depth, 63)][min(moves played, 63)]
    LMP_TABLE_DEPTHS = 9, // late-move pruning counts exist for depths 0 .. 8
};

// LMRBase and LMRDivisor are written in hundredths.
inline constexpr double LMRScale = 100;

// Indexed [improving] or [improving][depth]: whether the static evaluation is above that of the
// node two plies up, where the same side was to move.
struct SearchParams {
    int ReverseFutilityDepth;  // reverse futility pruning up to this depth ...
    int ReverseFutilityMargin; // ... when the evaluation beats beta by this per ply of depth

    int NullMoveDepth;              // null move from this depth, reduced by
    int NullMoveReduction;          // this many plies
    int NullMoveDepthDivisor;       // + depth / this
    int NullMoveEvalDivisor;        // + (eval - beta) / this,
    int NullMoveEvalReductionLimit; //   at most this many plies

    int ProbCutDepth;       // probcut from this depth: captures searched
    int ProbCutMargin;      // against beta plus this,
    int ProbCutReduction;   // this many plies shallower;
    int ProbCutVerifyDepth; // above this depth a depth-1 search screens each capture first

    int FutilityPruningDepth;           // futility and late-move pruning of quiet moves up to this depth
    int FutilityMargin;                 // margin per ply of depth
    int FutilityExtraMargin;            // beyond margin + this even a good history does not keep quiet moves
    int FutilityPruningHistoryLimit[2]; // [improving] history sum below which futility applies
    int LateMovePruningCounts[2][LMP_TABLE_DEPTHS]; // [improving][depth] quiet moves seen, then no more

    // A quiet move after the killers is skipped when its counter-move (or follow-up) history is
    // below the limit and its reduced depth is at most the pruning depth; by [improving].
    int CounterMovePruningDepth[2];
    int CounterMoveHistoryLimit[2];
    int FollowUpMovePruningDepth[2];
    int FollowUpMoveHistoryLimit[2];

    int SEEPruningDepth; // exchange pruning up to this depth:
    int SEENoisyMargin;  // a noisy move may lose this per depth squared,
    int SEEQuietMargin;  // a quiet move this per ply of depth

    int SingularDepth;         // singular test from this depth,
    int SingularTTDepthMargin; // for a table move stored at most this much shallower;
    int SingularMargin;        // alternatives must stay this per ply of depth below the table's score;
    int SingularQuietLimit;    // it gives up once more quiet
    int SingularTacticalLimit; // and more tactical alternatives than these have failed

    int ExtensionHistoryLimit; // a PV node's quiet move is extended when both continuation histories exceed this

    int LMRDepth;          // late-move reductions from this depth;
    int LMRBase;           // the table's reduction is LMRBase + ln(depth) ln(played) / LMRDivisor,
    int LMRDivisor;        //   both in hundredths, truncated;
    int LMRHistoryDivisor; // the history sum changes a reduction by one ply per this,
    int LMRHistoryLimit;   // by at most this many plies either way

    int DeltaMargin;      // quiescence: the least margin of delta pruning;
    int QSearchSEEMargin; // how far short of alpha - eval a capture's exchange may fall

    int AspirationDepth; // aspiration windows from this depth,
    int AspirationDelta; // the previous score plus and minus this, widened by as much, half again each time

    // A clock's soft limit scales by NodeTimeScale * (NodeTimeBase - share) / 100^2, where share
    // is the part of the root's nodes, in hundredths, spent below the best move: a move that
    // took most of the search is rarely overturned. NodeTimeScale 0: the limit stays as it is.
    int NodeTimeBase;
    int NodeTimeScale;

    // Switches, 0 or 1.
    int RootUnpruned; // the root's moves escape the move loop's pruning (futility, counts, history, exchange)
};

// The design's set, read when UseNNUE is off.
inline constexpr SearchParams DesignParams = {
    .ReverseFutilityDepth = 8,
    .ReverseFutilityMargin = 85,
    .NullMoveDepth = 2,
    .NullMoveReduction = 4,
    .NullMoveDepthDivisor = 6,
    .NullMoveEvalDivisor = 200,
    .NullMoveEvalReductionLimit = 3,
    .ProbCutDepth = 5,
    .ProbCutMargin = 80,
    .ProbCutReduction = 4,
    .ProbCutVerifyDepth = 9,
    .FutilityPruningDepth = 8,
    .FutilityMargin = 65,
    .FutilityExtraMargin = 209,
    .FutilityPruningHistoryLimit = {12000, 6000},
    .LateMovePruningCounts = {{0, 3, 4, 6, 10, 14, 19, 25, 31}, {0, 5, 7, 11, 17, 26, 36, 48, 63}},
    .CounterMovePruningDepth = {3, 2},
    .CounterMoveHistoryLimit = {0, -1000},
    .FollowUpMovePruningDepth = {3, 2},
    .FollowUpMoveHistoryLimit = {-2000, -4000},
    .SEEPruningDepth = 9,
    .SEENoisyMargin = -17,
    .SEEQuietMargin = -55,
    .SingularDepth = 8,
    .SingularTTDepthMargin = 2,
    .SingularMargin = 1,
    .SingularQuietLimit = 5,
    .SingularTacticalLimit = 2,
    .ExtensionHistoryLimit = 10000,
    .LMRDepth = 3,
    .LMRBase = 75,
    .LMRDivisor = 225,
    .LMRHistoryDivisor = 5000,
    .LMRHistoryLimit = 2,
    .DeltaMargin = 150,
    .QSearchSEEMargin = 110,
    .AspirationDepth = 5,
    .AspirationDelta = 14,
    .NodeTimeBase = 150,
    .NodeTimeScale = 0,
    .RootUnpruned = 0,
};

// The network's set as the program is built: the design's values but for the lines below.
inline constexpr SearchParams NetworkDefaultParams = [] {
    SearchParams p = DesignParams;
    // +10 [+1, +18] at 10+0.1 against the limit as it is (1,872 games, SPRT 0/10 accepted).
    p.NodeTimeScale = 130;
    // Level at 10+0.1 (+3 [-6, +13], 1,193 games, quiet moves only), and a depth-1 or depth-2
    // search, as the weak levels run, no longer misses a mate in one.
    p.RootUnpruned = 1;
    return p;
}();

#ifdef CORVANE_TUNE
extern SearchParams NetworkParams; // starts as NetworkDefaultParams; the tuning options change it
#else
inline constexpr SearchParams NetworkParams = NetworkDefaultParams;
#endif

// The late-move-pruning table covers every depth that pruning may reach.
static_assert(DesignParams.FutilityPruningDepth < LMP_TABLE_DEPTHS);
static_assert(NetworkDefaultParams.FutilityPruningDepth < LMP_TABLE_DEPTHS);

using ReductionTable = int[LMR_TABLE_SIZE][LMR_TABLE_SIZE];

// A set's reductions: row 0 and column 0 are 0.
void fillReductionTable(ReductionTable &table, const SearchParams &params);

// Each set's reductions, filled by initSearch (and in a tuning build again whenever the network's
// LMRBase or LMRDivisor change).
extern ReductionTable DesignReductions;
extern ReductionTable NetworkReductions;
void initReductionTables();

// What a search started now reads, chosen by UseNNUE.
const SearchParams &activeSearchParams();
const ReductionTable &activeReductions();

#ifdef CORVANE_TUNE
// One entry of the network's set as a UCI option: a spin in [min, max], or a check (a switch).
struct TunableParam {
    const char *name; // the field as written in C++, "LateMovePruningCounts[1][3]"
    int *value;
    int shown; // the value the program starts with, which the `uci` reply lists as the default
    int min, max;
    bool isSwitch;
};

// Every entry of the network's set, in the order of the fields.
const TunableParam *tunableParams(int *count);

// Applies a new value to a tunable entry (already clamped into its range).
void setTunableParam(const TunableParam &param, int value);
#endif
