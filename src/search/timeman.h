#pragma once

// Time management: the budgets of a clock-controlled search and the rules that end it.

#include <atomic>
#include <chrono>

#include "search/limits.h"
#include "search/search.h"
#include "search/thread.h"

// Milliseconds reserved per move for the delay between engine and interface.
extern int MoveOverhead;

// Monotonic clock in whole milliseconds, as a double so that budgets mix freely with it.
inline double getRealTime() {
    using namespace std::chrono;
    return (double)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline double elapsedTime(const SearchProgress *progress) { return getRealTime() - progress->startMs; }

void initTimeManagment(SearchProgress *progress, const Limits *limits);
void updateTimeManagment(SearchProgress *progress, const Limits *limits);
bool terminateTimeManagment(const SearchProgress *progress);

// Evaluated at every node after counting it: true when the search must be abandoned on time.
// The node-count test comes first so that 1023 of 1024 nodes pay one mask and compare.
inline bool terminateSearchEarly(Thread *thread) {
    if (((uint64_t)thread->nodes & 1023) != 1023 || thread->depth <= 1)
        return false;
    const Limits *limits = thread->limits;
    return (limits->selfManaged || limits->fixedMoveTime)
        && elapsedTime(thread->progress) >= thread->progress->abortMs
        && !IS_PONDERING.load(std::memory_order_relaxed);
}
