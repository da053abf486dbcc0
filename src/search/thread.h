#pragma once

// The per-thread search record and the pool of them, with the pool's helper threads.

#include <atomic>
#include <csetjmp>
#include <cstdint>

#include "board/board.h"
#include "board/move.h"
#include "eval/evaluate.h"
#include "search/limits.h"
#include "search/params.h"
#include "search/search.h"

struct Limits;
struct SearchHelpers;
struct SearchProgress;

// The per-ply value stacks accept heights -STACK_OFFSET .. PLY_LIMIT - 1; the entries below
// zero stay 0 so that the root sees MOVE_NONE as its previous moves.
enum { STACK_OFFSET = 4, STACK_SIZE = PLY_LIMIT + STACK_OFFSET };

enum { MAX_THREADS = 2048 }; // the largest pool the Threads option and bench accept

// A node counter written by its own thread and read by the reporting thread while it grows.
// Plain loads and stores in relaxed order: no locked instruction on the hot path.
struct RelaxedCounter {
    std::atomic<uint64_t> value;

    operator uint64_t() const { return value.load(std::memory_order_relaxed); }
    RelaxedCounter &operator=(uint64_t v) {
        value.store(v, std::memory_order_relaxed);
        return *this;
    }
    RelaxedCounter &operator+=(uint64_t v) {
        value.store(value.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
        return *this;
    }
    RelaxedCounter &operator++() { return *this += 1; }
    uint64_t operator++(int) {
        uint64_t old = value.load(std::memory_order_relaxed);
        value.store(old + 1, std::memory_order_relaxed);
        return old;
    }
};

struct Thread {
    Board board;                      // own copy of the root position, changed while searching
    PrincipalVariation pv;            // line of the last root search
    Limits *limits;                   // limits of the running go command
    SearchProgress *progress;         // shared per-search record
    const SearchParams *params;       // the set this search reads, chosen when it starts
    const ReductionTable *reductions; // and that set's late-move reductions

    int lineIndex; // MultiPV line being searched
    int lineValues[MAX_ROOT_MOVES];
    uint16_t lineBestMoves[MAX_ROOT_MOVES];
    uint16_t linePonderMoves[MAX_ROOT_MOVES];

    int depth; // current iteration depth
    int seldepth;
    RelaxedCounter nodes;
    RelaxedCounter tbhits;

    // Per-ply stacks: each pointer addresses slot STACK_OFFSET of its array.
    int *evalAtPly;
    int evalStack[STACK_SIZE];
    uint16_t *moveAtPly;
    uint16_t moveStack[STACK_SIZE];
    int *pieceAtPly; // type of the piece moved at each ply
    int pieceStack[STACK_SIZE];
    Undo undoAtPly[PLY_LIMIT];

    EvalState evalState; // caches, accumulators and contempt of this thread's evaluations

    uint16_t killerMoves[PLY_LIMIT + 1][2];
    uint16_t counterMoves[COLOUR_NB][PIECE_TYPE_NB][SQUARE_NB];
    int16_t quietHistory[COLOUR_NB][SQUARE_NB][SQUARE_NB];
    int16_t continuationHistory[2][PIECE_TYPE_NB][SQUARE_NB][PIECE_TYPE_NB][SQUARE_NB];

    int threadIndex; // 0 for the main thread
    int poolSize;
    Thread *pool;      // first record of the pool
    jmp_buf abortJump; // target of the jump that abandons a search

    SearchHelpers *helpers; // the pool's parked threads, shared by every record
};

// `count` zeroed records (count < 1 is taken as 1) and one parked thread for each record after
// the first, or nullptr when the memory or the threads are not there; the caller then keeps its
// old pool. Record 0 has no thread of its own: whoever runs a search runs it.
Thread *createThreadPool(int count);

// Ends the parked threads, joins them and frees the records. Never during a search.
void deleteThreadPool(Thread *pool);

// Opens a search for the helpers of a prepared pool: each one, as it wakes, runs
// iterativeDeepening on its record. Returns at once.
void startSearchHelpers(Thread *pool);

// Closes the search (a helper that wakes only now stays parked) and returns once every helper
// that joined it is parked again. Set ABORT_SIGNAL first: short of their own clock checks,
// nothing else ends their searches.
void waitForSearchHelpers(Thread *pool);

// Forget what earlier games taught: pawn-king caches, killers, counter moves, histories.
// The evaluation cache is kept; its entries are verified against the position key.
void resetThreadPool(Thread *pool);

// Prepare every record for a search: limits, progress, parameter set, zero counters, board copy,
// contempt.
void newSearchThreadPool(Thread *pool, const Board *board, Limits *limits, SearchProgress *progress);

uint64_t nodesSearchedThreadPool(const Thread *pool);
uint64_t tbhitsThreadPool(const Thread *pool);
