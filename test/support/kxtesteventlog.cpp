/*
 * Keeps a mutex-guarded list of event texts that threads append to and tests wait on. Each wait
 * checks the whole list before it sleeps, so an event that came earlier counts at once, and gives
 * up after mWait.
 */
#include "support/kxtesteventlog.h"

#include <algorithm>

namespace kalvexo {
namespace test {

void EventLog::add(const std::string& event) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(event);
    }
    // Notified after the lock is released, so a woken waiter can take the mutex straight away.
    mChanged.notify_all();
}

bool EventLog::waitFor(const std::string& prefix, size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, mWait, [&] { return countLocked(prefix) >= count; });
}

bool EventLog::waitForExact(const std::string& event) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, mWait,
                             [&] { return std::find(mEvents.begin(), mEvents.end(), event) != mEvents.end(); });
}

bool EventLog::waitForAndDrop(const std::string& event) {
    std::unique_lock<std::mutex> lock(mMutex);
    auto found = mEvents.end();
    const bool seen = mChanged.wait_for(lock, mWait, [&] {
        found = std::find(mEvents.begin(), mEvents.end(), event);
        return found != mEvents.end();
    });
    // The lock is held from the successful check to here, so the iterator is still valid; of
    // several equal events only the first goes.
    if (seen) mEvents.erase(found);
    return seen;
}

size_t EventLog::count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mMutex);
    return countLocked(prefix);
}

std::vector<std::string> EventLog::events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}

std::vector<std::string> EventLog::take() {
    std::lock_guard<std::mutex> lock(mMutex);
    auto events = std::move(mEvents);
    // A moved-from vector has an unspecified content, so it is emptied explicitly.
    mEvents.clear();
    return events;
}

void EventLog::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.clear();
}

std::string EventLog::dump() {
    std::string text;
    for (const auto& e : events()) text += e + "\n";
    return text;
}

size_t EventLog::countLocked(const std::string& prefix) const {
    size_t n = 0;
    // Searching from position 0 only tests the start of the text; an empty prefix counts every
    // event.
    for (const auto& e : mEvents) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace test
}  // namespace kalvexo
