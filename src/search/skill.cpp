#include "search/skill.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "board/board.h"
#include "board/move.h"
#include "common/random.h"
#include "common/scores.h"
#include "eval/nnue.h"
#include "movegen/movegen.h"
#include "search/limits.h"

int UCI_LIMIT_STRENGTH = 0;
int UCI_ELO = UCI_ELO_DEFAULT;
int SKILL_LEVEL = SKILL_MAX;

namespace {

// Strength on the 0..SKILL_MAX scale at which Corvane scores even against Stockfish 15.1 set
// to the same UCI_Elo, at 10 s + 0.1 s a move with one thread (README, strength section);
// linear between the points. Each evaluation has its own: the network plays better on the same
// nodes.
struct EloPoint {
    int elo;
    double strength;
};
constexpr EloPoint DesignEloScale[] = {
    {UCI_ELO_MIN, 5.0}, {1500, 7.35}, {2000, 15.3}, {2500, 19.5}, {UCI_ELO_MAX, SKILL_MAX},
};
constexpr EloPoint NetworkEloScale[] = {
    {UCI_ELO_MIN, 5.2}, {1500, 7.6}, {2000, 14.8}, {2500, 19.4}, {UCI_ELO_MAX, SKILL_MAX},
};
static_assert(std::size(DesignEloScale) == std::size(NetworkEloScale));

// Seeded once per process: two games from the same position need not repeat.
uint64_t SkillRandom = std::random_device{}() * SplitMixStep | 1;

// The next number of the sequence as a fraction in [0, 1): its top 53 bits.
double nextFraction(uint64_t *state) { return (double)(splitmix64(state) >> 11) * 0x1.0p-53; }

} // namespace

double skillStrength(int limitStrength, int elo, int level, bool network) {
    if (!limitStrength) return std::clamp(level, 0, SKILL_MAX);
    elo = std::clamp(elo, UCI_ELO_MIN, UCI_ELO_MAX);
    const EloPoint *scale = network ? NetworkEloScale : DesignEloScale;
    for (size_t i = 1; i < std::size(DesignEloScale); i++) {
        const EloPoint low = scale[i - 1], high = scale[i];
        if (elo <= high.elo)
            return low.strength + (high.strength - low.strength) * (elo - low.elo) / (high.elo - low.elo);
    }
    return SKILL_MAX;
}

// Each strength step is a constant factor in nodes: playing strength grows with the log of
// the effort. At the top the cap is about what a move gets at 10 s + 0.1 s.
uint64_t skillNodeCap(double strength) { return (uint64_t)(256 * std::exp2(0.55 * strength)); }

int skillWeakness(double strength) { return (int)std::lround(12 * (SKILL_MAX - strength)); }

// A line costs effort: near full strength, where the spread is a few centipawns, fewer lines
// keep the weakening to the node cap.
int skillLines(double strength) { return std::clamp(1 + skillWeakness(strength) / 8, 1, SKILL_LINES); }

void weakenSearch(Limits *limits, int rootMoves) {
    const double strength = skillStrength(UCI_LIMIT_STRENGTH, UCI_ELO, SKILL_LEVEL, UseNNUE);
    if (strength >= SKILL_MAX) return;
    limits->skillWeakness = std::max(1, skillWeakness(strength));
    limits->multiPV = std::max(limits->multiPV, std::min(skillLines(strength), rootMoves));
    const uint64_t cap = skillNodeCap(strength);
    limits->nodeLimit = limits->nodeLimit ? std::min(limits->nodeLimit, cap) : cap;
}

int chooseSkillLine(const int *values, int count, int weakness, uint64_t *random) {
    int best = 0;
    for (int i = 1; i < count; i++)
        if (values[i] > values[best]) best = i;
    if (values[best] >= MATE_FLOOR) return best;
    int chosen = best;
    double top = -1e9;
    for (int i = 0; i < count; i++) {
        const double pushed = values[i] + weakness * nextFraction(random);
        if (pushed > top) top = pushed, chosen = i;
    }
    return chosen;
}

uint16_t mateInOne(const Board *board) {
    Board work = *board;
    uint16_t moves[MAX_MOVES], replies[MAX_MOVES];
    const int count = genAllLegalMoves(&work, moves);
    for (int i = 0; i < count; i++) {
        Undo undo;
        applyMove(&work, moves[i], &undo);
        const bool mates = work.checkers && genAllLegalMoves(&work, replies) == 0;
        revertMove(&work, moves[i], &undo);
        if (mates) return moves[i];
    }
    return MOVE_NONE;
}

void pickSkillMove(const SearchProgress *progress, const Limits *limits, const Board *root, uint16_t *best,
                   uint16_t *ponder) {
    if (!limits->skillWeakness || progress->lineCount == 0) return;
    const uint16_t mate = mateInOne(root);
    if (mate != MOVE_NONE && rootMoveAllowed(limits, mate)) {
        *best = mate, *ponder = MOVE_NONE;
        return;
    }
    const int line =
        chooseSkillLine(progress->lineValues, progress->lineCount, limits->skillWeakness, &SkillRandom);
    *best = progress->lineBestMoves[line];
    *ponder = progress->linePonderMoves[line];
}
