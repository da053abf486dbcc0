#pragma once

// Time management: the budgets of a clock-controlled search and the rules that end it.

#include <atomic>
#include <chrono>

#include "search/limits.h"
#include "search/params.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

// Milliseconds reserved per move for the delay between engine and interface.
extern int MoveOverhead;

// A search with time on its clock completes this depth whatever its budgets say, even when the
// clock is below MoveOverhead: it costs about a millisecond and sees a mate in one, which depth 1
// (its replies left to the quiescence search) does not.
inline constexpr int CLOCK_FLOOR_DEPTH = 4;

// Monotonic clock in whole milliseconds, as a double so that budgets mix freely with it.
inline double getRealTime() {
    using namespace std::chrono;
    return (double)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline double elapsedTime(const SearchProgress *progress) { return getRealTime() - progress->startMs; }

void initTimeManagment(SearchProgress *progress, const Limits *limits);
void updateTimeManagment(SearchProgress *progress, const Limits *limits);
// True when the clock says the last completed depth is the search's last; the set's node-share
// entries may scale the soft limit.
bool terminateTimeManagment(const SearchProgress *progress, const SearchParams &params);

// Evaluated at every node after counting it: true when the search must be abandoned on time.
// The node-count test comes first so that 1023 of 1024 nodes pay one mask and compare.
inline bool terminateSearchEarly(Thread *thread) {
    if (((uint64_t)thread->nodes & 1023) != 1023 || thread->depth <= thread->progress->floorDepth)
        return false;
    const Limits *limits = thread->limits;
    if (IS_PONDERING.load(std::memory_order_relaxed)) return false;
    // Only the main thread counts the pool: the helpers stop when it does.
    if (limits->nodeLimit && thread->threadIndex == 0
        && nodesSearchedThreadPool(thread->pool) >= limits->nodeLimit)
        return true;
    return (limits->selfManaged || limits->fixedMoveTime)
        && elapsedTime(thread->progress) >= thread->progress->abortMs;
}

// True when the value of a completed depth proves a mate for the side to move within the
// go mate limit.
inline bool mateLimitReached(const Limits *limits, int value) {
    return limits->mateLimit && value >= MATE_FLOOR && (MATE_SCORE + 1 - value) / 2 <= limits->mateLimit;
}
