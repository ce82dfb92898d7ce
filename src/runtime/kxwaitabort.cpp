#include "runtime/kxwaitabort.h"

#include <atomic>
#include <utility>

namespace kalvexo {

namespace {

std::atomic<bool> gAllAborted{false};

struct ThreadState {
    KXWaitAbort::Check check;
    int depth = 0;
    bool ended = false;  // what the check said last
    std::optional<KXWaitAbort::Clock::time_point> lastAsked;
};

ThreadState& threadState() {
    thread_local ThreadState state;
    return state;
}

}  // namespace

void KXWaitAbort::abortAll() { gAllAborted.store(true); }

bool KXWaitAbort::allAborted() { return gAllAborted.load(); }

void KXWaitAbort::setThreadCheck(Check check) {
    ThreadState& state = threadState();
    state.check = std::move(check);
    state.ended = false;
    state.lastAsked.reset();
}

KXWaitAbort::Watch::Watch() { ++threadState().depth; }

KXWaitAbort::Watch::~Watch() { --threadState().depth; }

bool KXWaitAbort::watching() { return threadState().depth > 0; }

bool KXWaitAbort::abandoned() {
    if (allAborted()) return true;
    ThreadState& state = threadState();
    if (state.depth <= 0 || !state.check) return false;
    if (state.ended) return true;
    // Progress reports come far more often than a thread's end needs to be noticed; half the
    // interval, so a wait's slice that ends a little early still asks.
    const Clock::time_point now = Clock::now();
    if (state.lastAsked && now - *state.lastAsked < std::chrono::milliseconds(kPollMs / 2)) return false;
    state.lastAsked = now;
    state.ended = state.check();
    return state.ended;
}

}  // namespace kalvexo
