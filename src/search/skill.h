#pragma once

// Playing weaker on purpose, for human opponents. A weakened search looks at several lines
// under a node cap and then picks among them with a random term that grows with the weakness;
// a found mate is always played, and every choice is a root move the go allows.

#include <cstdint>

struct Board;
struct Limits;
struct SearchProgress;

// Option values; written only by the command loop.
extern int UCI_LIMIT_STRENGTH; // 1: play at UCI_ELO (wins over SKILL_LEVEL)
extern int UCI_ELO;
extern int SKILL_LEVEL; // 0..SKILL_MAX; SKILL_MAX is full strength

constexpr int SKILL_MAX = 20, SKILL_LINES = 4;
constexpr int UCI_ELO_MIN = 1350, UCI_ELO_MAX = 2550, UCI_ELO_DEFAULT = 1350;

// The strength of a search on the 0..SKILL_MAX scale (fractional from an Elo, on the scale of
// the network's play or of the hand-tuned evaluation's).
double skillStrength(int limitStrength, int elo, int level, bool network);

// What a strength below SKILL_MAX costs the search: nodes per move, the random spread in
// centipawns among the lines when choosing, and the number of lines (at most SKILL_LINES).
uint64_t skillNodeCap(double strength);
int skillWeakness(double strength);
int skillLines(double strength);

// Called before a search with the number of root moves it may play: under a weakening
// option, widens the search to skillLines lines and caps its nodes (keeping a smaller go
// nodes limit). Leaves a full-strength search untouched.
void weakenSearch(Limits *limits, int rootMoves);

// The line to play among the values of the last completed depth: the best line when it is a
// mate, else the one with the highest value plus weakness times a random number in [0, 1).
// random is the generator's state, advanced once per line.
int chooseSkillLine(const int *values, int count, int weakness, uint64_t *random);

// After a weakened search of root: replaces best and ponder by the chosen line's moves, or by
// a mate in one when root has one (a shallow capped search can miss it; no player of any
// strength should).
void pickSkillMove(const SearchProgress *progress, const Limits *limits, const Board *root, uint16_t *best,
                   uint16_t *ponder);

// A legal move of board that mates at once, or MOVE_NONE.
uint16_t mateInOne(const Board *board);
