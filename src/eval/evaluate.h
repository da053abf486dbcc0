#pragma once

// The static evaluation: driver, per-evaluation scratch record and the per-thread state it
// evaluates with (two caches, the network's accumulators, the contempt).

#include <cstdint>

#include "board/types.h"
#include "eval/nnue.h"
#include "eval/score.h"

struct Board;

// Bonus for the side to move, in final units (not a packed score).
inline constexpr int Tempo = 20;

// Contempt options, written by the option handler and read when a search starts.
extern int ContemptDrawPenalty;
extern int ContemptComplexity;

// Evaluation cache: one 64-bit word per slot, the high 48 bits of the key over the
// 16-bit White-relative evaluation (Tempo not included).
enum { EVAL_CACHE_KEY_SIZE = 16, EVAL_CACHE_SIZE = 1 << EVAL_CACHE_KEY_SIZE };
enum : uint64_t { EVAL_CACHE_MASK = EVAL_CACHE_SIZE - 1 };
using EvalCache = uint64_t[EVAL_CACHE_SIZE];

// Pawn-king cache: passed pawns and the pawn-structure plus king-shelter score of
// one arrangement of pawns and kings.
struct PKEntry {
    uint64_t key;    // the Board's pawnKingKey
    uint64_t passed; // passed pawns of both colours
    int score;       // packed, White minus Black
};

enum { PK_CACHE_KEY_SIZE = 16, PK_CACHE_SIZE = 1 << PK_CACHE_KEY_SIZE };
enum : uint64_t { PK_CACHE_MASK = PK_CACHE_SIZE - 1 };
using PKTable = PKEntry[PK_CACHE_SIZE];

// What one evaluating thread owns. Zeroed memory is the state of a fresh thread: empty caches,
// contempt 0. Too large for a stack; the search's Thread record embeds one.
struct EvalState {
    EvalCache cache;
    PKTable pkTable;
    AccumulatorStack accumulators; // the network's first layer per ply, when UseNNUE is set
    int contempt;                  // packed, added on White's side; set with setContempt
    uint64_t contemptKey;          // folded into every evaluation cache key, from the contempt
};

// Scratch record of one evaluation; lives on the caller's stack.
struct EvalInfo {
    Bitboard pawnCover[COLOUR_NB];  // squares attacked by the colour's pawns
    Bitboard pawnCover2[COLOUR_NB]; // squares attacked by two of them
    Bitboard rammedSet[COLOUR_NB];  // pawns with an enemy pawn directly in front
    Bitboard stuckPawns[COLOUR_NB]; // pawns with any piece directly in front
    int kingSq[COLOUR_NB];
    Bitboard kingZone[COLOUR_NB];
    Bitboard hitZone[COLOUR_NB]; // kingZone less squares the own pawns cover twice
    Bitboard mobilityZone[COLOUR_NB];
    Bitboard cover[COLOUR_NB];  // attacked by any piece of the colour
    Bitboard cover2[COLOUR_NB]; // attacked at least twice
    Bitboard coverBy[COLOUR_NB][PIECE_TYPE_NB];
    Bitboard bishopOcc[COLOUR_NB]; // occupancy seen by the colour's bishops
    Bitboard rookOcc[COLOUR_NB];   // occupancy seen by the colour's rooks
    Bitboard passerSet;            // passed pawns of both colours
    int zoneHits[COLOUR_NB];
    int zoneAttackers[COLOUR_NB];
    int zoneWeight[COLOUR_NB]; // packed
    int pkScore[COLOUR_NB];    // packed, filled only on a pawn-king cache miss
    PKEntry *pkSlot;           // matching pawn-king slot, or nullptr
};

// Score of the board for the side to move: the hand-tuned evaluation with Tempo included, or
// the network's when UseNNUE is set.
int evaluateBoard(EvalState *state, const Board *board);

// The score after a null move, given the score before it. The hand-tuned evaluation differs only
// by Tempo; the network sees the side to move and is asked again.
int evaluateAfterNullMove(EvalState *state, const Board *board, int previous);

// The contempt of a search from root, from the contempt options: good for the side to move there.
int rootContempt(const Board *root);

// The contempt the state evaluates with from now on (packed, White's view). The evaluation cache
// then answers only for values computed under this contempt.
void setContempt(EvalState *state, int contempt);

// What a new game forgets: the pawn-king cache. The evaluation cache stays; its entries are
// checked against the position and the contempt.
void newGameEvalState(EvalState *state);

// Evaluation cache. The lookup gives the value from the side to move's view, Tempo excluded;
// the store takes a White-relative value.
bool getCachedEvaluation(const EvalState *state, const Board *board, int *eval);
void storeCachedEvaluation(EvalState *state, const Board *board, int eval);

// Pawn-king cache: the slot whose key equals the board's pawnKingKey, or nullptr.
PKEntry *getCachedPawnKingEval(EvalState *state, const Board *board);
void storeCachedPawnKingEval(EvalState *state, const Board *board, Bitboard passed, int score);

void initEvalInfo(const Board *board, EvalInfo *ei);

// All piece, king, passer, threat and space terms: White's sum minus Black's (packed).
int evaluatePieces(EvalInfo *ei, const Board *board);

// Term functions: packed score good for `colour` when positive.
int evaluatePawns(EvalInfo *ei, const Board *board, int colour);
int evaluateKnights(EvalInfo *ei, const Board *board, int colour);
int evaluateBishops(EvalInfo *ei, const Board *board, int colour);
int evaluateRooks(EvalInfo *ei, const Board *board, int colour);
int evaluateQueens(EvalInfo *ei, const Board *board, int colour);
int evaluateKings(EvalInfo *ei, const Board *board, int colour);
int evaluatePassed(EvalInfo *ei, const Board *board, int colour);
int evaluateThreats(EvalInfo *ei, const Board *board, int colour);
int evaluateSpace(EvalInfo *ei, const Board *board, int colour);

// White-relative terms over both colours.
int evaluateClosedness(EvalInfo *ei, const Board *board);
int evaluateComplexity(EvalInfo *ei, const Board *board, int eval);

// Endgame scale factor in 128ths (128 leaves the endgame half unchanged).
int evaluateScaleFactor(const Board *board, int eval);

// King danger (packed) to its penalty: the midgame half costs its square over 720, the endgame
// half a twentieth; a negative half costs nothing. Divisions truncate toward zero.
inline int kingDangerPenalty(int danger) {
    const int mg = ScoreMG(danger), eg = ScoreEG(danger);
    return MakeScore(-mg * (mg > 0 ? mg : 0) / 720, -(eg > 0 ? eg : 0) / 20);
}

// Game phase: 0 with the initial material, 256 with pawns and kings only; not clamped.
int evaluatePhase(const Board *board);
