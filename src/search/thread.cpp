// The pool of search-thread records.

#include "search/thread.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "eval/score.h"

Thread *createThreadPool(int count) {
    if (count < 1)
        count = 1;

    // calloc hands back zeroed pages lazily, so even a large pool costs nothing until it is used;
    // a failed allocation is reported, never dereferenced.
    void *memory = std::calloc((size_t)count, sizeof(Thread));
    if (memory == nullptr)
        return nullptr;

    Thread *pool = static_cast<Thread *>(memory);
    for (int i = 0; i < count; i++) {
        Thread *thread = new (&pool[i]) Thread;
        thread->threadIndex = i;
        thread->poolSize = count;
        thread->pool = pool;
        thread->evalAtPly = thread->evalStack + STACK_OFFSET;
        thread->moveAtPly = thread->moveStack + STACK_OFFSET;
        thread->pieceAtPly = thread->pieceStack + STACK_OFFSET;
    }
    return pool;
}

void deleteThreadPool(Thread *pool) {
    // Every member is trivially destructible; nothing but the block itself to release.
    std::free(pool);
}

void resetThreadPool(Thread *pool) {
    for (int i = 0; i < pool->poolSize; i++) {
        Thread *thread = &pool[i];
        std::memset(thread->pkTable, 0, sizeof(thread->pkTable));
        std::memset(thread->killerMoves, 0, sizeof(thread->killerMoves));
        std::memset(thread->counterMoves, 0, sizeof(thread->counterMoves));
        std::memset(thread->quietHistory, 0, sizeof(thread->quietHistory));
        std::memset(thread->continuationHistory, 0, sizeof(thread->continuationHistory));
    }
}

int searchContempt(const Board *board) {
    const int contempt = MakeScore(ContemptDrawPenalty + ContemptComplexity, ContemptDrawPenalty);
    return board->sideToMove == WHITE ? contempt : -contempt;
}

void newSearchThreadPool(Thread *pool, const Board *board, Limits *limits, SearchProgress *progress) {
    const int contempt = searchContempt(board);

    for (int i = 0; i < pool->poolSize; i++) {
        Thread *thread = &pool[i];
        thread->limits = limits;
        thread->progress = progress;
        thread->nodes = 0;
        thread->tbhits = 0;
        std::memcpy(&thread->board, board, sizeof(Board));
        thread->contempt = contempt;
    }
}

uint64_t nodesSearchedThreadPool(const Thread *pool) {
    uint64_t nodes = 0;
    for (int i = 0; i < pool->poolSize; i++)
        nodes += pool[i].nodes;
    return nodes;
}

uint64_t tbhitsThreadPool(const Thread *pool) {
    uint64_t tbhits = 0;
    for (int i = 0; i < pool->poolSize; i++)
        tbhits += pool[i].tbhits;
    return tbhits;
}
