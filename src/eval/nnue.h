#pragma once

// The learned evaluation: 768 piece-square inputs seen from each side, one hidden layer of H
// neurons per side with a squared clipped ReLU, and B output heads chosen by the number of pieces
// on the board (file format in common/netformat.h). A version 3 file gives each side's inputs K
// sets of weights, chosen by where that side's own king stands, and may turn the board left to
// right for it.
// The search keeps one accumulator pair per ply and brings a child's up to date from its
// parent's by the few pieces the move changed, only when the child is evaluated; a view whose
// king changed its set of weights is built afresh, from a per-thread cache.

#include <cstddef>
#include <cstdint>

#include "board/board.h"
#include "board/move.h"
#include "common/netformat.h"
#include "common/ply.h"

enum { NNUE_BOTH_VIEWS = (1 << WHITE) | (1 << BLACK) };

// The network in use. Replaced only while no search runs.
struct Network {
    int hidden;        // H; 0 until a network is loaded
    int qa, qb, scale; // accumulator scale, output weight scale, centipawns per unit
    int buckets;       // B output heads, 1 in a version 1 file
    int kingBuckets;   // K sets of feature weights, 1 before version 3
    // By the view's own king square as the view sees it (Black's turned over): the set of
    // weights, | KING_FLIP when the view turns the board left to right. All 0 before version 3.
    uint8_t kingTable[SQUARE_NB];
    uint32_t generation;     // counts the loads: what a cache built from the weights checks
    int16_t *featureWeights; // [K][768][H]
    int16_t *featureBiases;  // [H]
    int16_t *outputWeights;  // [B][2H]: per head the side to move's half, then the other's
    int32_t outputBiases[netformat::MAX_BUCKETS];
    uint32_t checksum; // the file's own, to name it
};

extern Network NNUE;
extern int UseNNUE;         // the UseNNUE option: the search evaluates with the network
extern char EvalFileName[]; // the EvalFile option as set: "<internal>" or a path

// Reads a network from a file's bytes. nullptr on success and NNUE replaced; otherwise a short
// static English reason and NNUE unchanged.
const char *loadNetwork(const uint8_t *data, size_t size);

// "<internal>" or a path into NNUE: nullptr on success, otherwise a short static English reason
// and NNUE unchanged.
const char *loadNetworkFile(const char *name);

// The EvalFile option: "<internal>" or a path. True when the network is replaced; otherwise
// prints one info string line that says why and returns false.
bool setEvalFile(const char *name);

// The network built into the program; loaded at start-up.
void loadInternalNetwork();

// The vector code the network runs: AVX2 where asked and the processor has it, otherwise SSE2
// (every x86-64 processor), with the same results. Chosen at start-up; the tests run both.
// Returns whether AVX2 is in use. Only while no search runs.
bool selectNetworkKernels(bool avx2);

// A piece code on a square: one row of the first layer per view.
struct NNUEChange {
    uint8_t piece, square;
};

struct Accumulator {
    int16_t values[COLOUR_NB][netformat::MAX_HIDDEN]; // by view: White's, Black's
    uint64_t key;                                     // zobristKey of the position
    uint64_t parentKey; // zobristKey one ply up, to check the chain before updating from it
    // One bit per view (1 << view). Set in computed: the view's values are up to date; otherwise
    // the changes below are pending. Set in kingChanged: the move changed the view's king entry,
    // so the parent's values are of other weights.
    uint8_t computed, kingChanged;
    uint8_t added, removed;
    NNUEChange adds[2], removes[2];
};

// One view's accumulator for one king entry, with the pieces it was built for: a view whose king
// changes its weights is brought up to date from here by the pieces that differ, usually far
// fewer than all of them.
struct AccumulatorCacheEntry {
    int16_t values[netformat::MAX_HIDDEN];
    Bitboard pieces[COLOUR_NB][PIECE_TYPE_NB];
    uint32_t generation; // NNUE.generation it was built with; any other means empty
};

// Index 0 is the root of the search; index i the position i plies below it.
struct AccumulatorStack {
    Accumulator entries[PLY_LIMIT + 1];
    const Board *board; // the Board whose moves the stack follows; any other is evaluated afresh
    int rootLength;     // its historyLength at the root
    // By view, king bucket and left-right turn. Only the entries a network uses are touched, so
    // the zeroed pages of the others cost nothing.
    AccumulatorCacheEntry cache[COLOUR_NB][netformat::MAX_KING_BUCKETS][2];
};

// A new search from this root, whose moves are made on board: nothing below it is known yet.
inline void resetAccumulators(AccumulatorStack *stack, const Board *board) {
    stack->board = board;
    stack->rootLength = board->historyLength;
    stack->entries[0].key = board->zobristKey;
    stack->entries[0].computed = 0;
}

// After the search made a move (or a null move) on board: notes what changed, so that the
// child can be brought up to date from its parent when it is evaluated. Out of line: the
// search's move path stays as small as without the network.
void recordAccumulatorMove(AccumulatorStack *stack, const Board *board, uint16_t move, const Undo *undo);

// The network's value of the board in centipawns for the side to move. Uses and updates the
// stack when board is the one it follows; otherwise computes from scratch.
int evaluateNetwork(AccumulatorStack *stack, const Board *board);

// From scratch, without the stack, in plain scalar code: what the vector code must equal.
int evaluateNetworkScalar(const Board *board);

// The king table entry of view's own king on kingSquare.
inline int kingEntry(int view, int kingSquare) {
    return NNUE.kingTable[netformat::viewSquare(view, kingSquare)];
}

// The first-layer input of a piece code seen from view, whose king has the given table entry.
constexpr int featureIndex(int view, int piece, int sq, int entry) {
    return netformat::featureIndex(view, pieceType(piece), pieceColour(piece), sq, entry);
}

// Both views of the board from scratch into acc (values only), with the vector code.
void refreshAccumulator(Accumulator *acc, const Board *board);
