// The pool of search-thread records and the threads that search with them.

#include "search/thread.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "search/iterate.h"

// The helpers live as long as their pool and sleep between searches, so that a search starts
// by waking them, not by creating hundreds of threads. The wake-up spreads as a tree: the
// caller wakes the first few helpers, and each helper wakes the next few before it searches,
// so that no single thread pays for waking thousands.
enum { WAKE_FANOUT = 4 };

struct SearchHelpers {
    // Where one helper waits for its next search.
    struct Slot {
        std::mutex lock;
        std::condition_variable wake;
        uint64_t search = 0; // the newest search handed to this helper
        bool ending = false;
    };
    std::unique_ptr<Slot[]> slots;    // slots[i] for record i; slot 0 is the caller's, unused
    std::vector<std::thread> threads; // threads[i - 1] searches with record i
    int count = 0;                    // records in the pool

    // A helper joins a search only while it is open: one that wakes after the main thread has
    // finished has nothing left to add and goes back to sleep.
    std::mutex lock;
    std::condition_variable parked; // the last helper that joined is back
    uint64_t searchesStarted = 0;
    uint64_t openSearch = 0; // the search helpers may join, 0 when none is open
    int searching = 0;       // helpers that joined it and are not back yet
};

namespace {

// Hands the search on to the helpers below record `index` in the wake-up tree.
void wakeHelpersBelow(SearchHelpers *helpers, int index, uint64_t search) {
    for (int child = index * WAKE_FANOUT + 1; child <= index * WAKE_FANOUT + WAKE_FANOUT; child++) {
        if (child >= helpers->count) return;
        SearchHelpers::Slot *slot = &helpers->slots[child];
        {
            std::lock_guard<std::mutex> guard(slot->lock);
            slot->search = search;
        }
        slot->wake.notify_one();
    }
}

void helperMain(SearchHelpers *helpers, Thread *thread) {
    SearchHelpers::Slot *slot = &helpers->slots[thread->threadIndex];
    uint64_t search = 0;
    while (true) {
        {
            std::unique_lock<std::mutex> guard(slot->lock);
            slot->wake.wait(guard, [&] { return slot->ending || slot->search != search; });
            if (slot->ending) return;
            search = slot->search;
        }
        wakeHelpersBelow(helpers, thread->threadIndex, search);

        {
            std::lock_guard<std::mutex> guard(helpers->lock);
            if (helpers->openSearch != search) continue;
            helpers->searching += 1;
        }
        iterativeDeepening(thread);
        std::lock_guard<std::mutex> guard(helpers->lock);
        if (--helpers->searching == 0) helpers->parked.notify_one();
    }
}

void endHelpers(SearchHelpers *helpers) {
    for (int i = 1; i < helpers->count; i++) {
        SearchHelpers::Slot *slot = &helpers->slots[i];
        {
            std::lock_guard<std::mutex> guard(slot->lock);
            slot->ending = true;
        }
        slot->wake.notify_one();
    }
    for (std::thread &thread : helpers->threads) thread.join();
    delete helpers;
}

} // namespace

Thread *createThreadPool(int count) {
    if (count < 1) count = 1;

    // calloc hands back zeroed pages lazily, so even a large pool costs nothing until it is used;
    // a failed allocation is reported, never dereferenced.
    void *memory = std::calloc((size_t)count, sizeof(Thread));
    if (memory == nullptr) return nullptr;
    SearchHelpers *helpers = new (std::nothrow) SearchHelpers;
    SearchHelpers::Slot *slots = helpers ? new (std::nothrow) SearchHelpers::Slot[count] : nullptr;
    if (slots == nullptr) {
        delete helpers;
        std::free(memory);
        return nullptr;
    }
    helpers->slots.reset(slots);
    helpers->count = count;

    Thread *pool = static_cast<Thread *>(memory);
    for (int i = 0; i < count; i++) {
        Thread *thread = new (&pool[i]) Thread;
        thread->threadIndex = i;
        thread->poolSize = count;
        thread->pool = pool;
        thread->evalAtPly = thread->evalStack + STACK_OFFSET;
        thread->moveAtPly = thread->moveStack + STACK_OFFSET;
        thread->pieceAtPly = thread->pieceStack + STACK_OFFSET;
        thread->helpers = helpers;
        // Until a search chooses, the move picker and the search read the design's set.
        thread->params = &DesignParams;
        thread->reductions = &DesignReductions;
    }

    // The system may refuse threads as it may refuse memory: the pool is then not there.
    try {
        helpers->threads.reserve((size_t)count - 1);
        for (int i = 1; i < count; i++) helpers->threads.emplace_back(helperMain, helpers, &pool[i]);
    } catch (const std::exception &) {
        endHelpers(helpers);
        std::free(memory);
        return nullptr;
    }
    return pool;
}

void deleteThreadPool(Thread *pool) {
    if (pool == nullptr) return;
    endHelpers(pool->helpers);
    // Every member of a record is trivially destructible; nothing but the block to release.
    std::free(pool);
}

void resetThreadPool(Thread *pool) {
    for (int i = 0; i < pool->poolSize; i++) {
        Thread *thread = &pool[i];
        newGameEvalState(&thread->evalState);
        std::memset(thread->killerMoves, 0, sizeof(thread->killerMoves));
        std::memset(thread->counterMoves, 0, sizeof(thread->counterMoves));
        std::memset(thread->quietHistory, 0, sizeof(thread->quietHistory));
        std::memset(thread->continuationHistory, 0, sizeof(thread->continuationHistory));
    }
}

void newSearchThreadPool(Thread *pool, const Board *board, Limits *limits, SearchProgress *progress) {
    const int contempt = rootContempt(board);

    for (int i = 0; i < pool->poolSize; i++) {
        Thread *thread = &pool[i];
        thread->limits = limits;
        thread->progress = progress;
        thread->params = &activeSearchParams();
        thread->reductions = &activeReductions();
        thread->nodes = 0;
        thread->tbhits = 0;
        std::memcpy(&thread->board, board, sizeof(Board));
        resetAccumulators(&thread->evalState.accumulators, &thread->board);
        setContempt(&thread->evalState, contempt);
    }
}

uint64_t nodesSearchedThreadPool(const Thread *pool) {
    uint64_t nodes = 0;
    for (int i = 0; i < pool->poolSize; i++) nodes += pool[i].nodes;
    return nodes;
}

uint64_t tbhitsThreadPool(const Thread *pool) {
    uint64_t tbhits = 0;
    for (int i = 0; i < pool->poolSize; i++) tbhits += pool[i].tbhits;
    return tbhits;
}

void startSearchHelpers(Thread *pool) {
    SearchHelpers *helpers = pool->helpers;
    uint64_t search;
    {
        std::lock_guard<std::mutex> guard(helpers->lock);
        search = helpers->searchesStarted += 1;
        helpers->openSearch = search;
    }
    wakeHelpersBelow(helpers, 0, search);
}

void waitForSearchHelpers(Thread *pool) {
    SearchHelpers *helpers = pool->helpers;
    std::unique_lock<std::mutex> guard(helpers->lock);
    helpers->openSearch = 0;
    helpers->parked.wait(guard, [&] { return helpers->searching == 0; });
}
