#ifndef KALVEXO_TEST_KXTESTEVENTLOG_H
#define KALVEXO_TEST_KXTESTEVENTLOG_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kalvexo {
namespace test {

// Events as short texts in the order they came, from any thread, with waits on them. A listener
// of a fixture derives from it and turns each call into one text.
class EventLog {
public:
    explicit EventLog(std::chrono::milliseconds wait) : mWait(wait) {}

    void add(const std::string& event);
    // Waits for count events that start with prefix; false on time-out.
    bool waitFor(const std::string& prefix, size_t count = 1);
    // Waits for an event equal to event; false on time-out.
    bool waitForExact(const std::string& event);
    // Waits for an event equal to event, then forgets it (a marker's own event).
    bool waitForAndDrop(const std::string& event);
    size_t count(const std::string& prefix);
    std::vector<std::string> events();
    // The events so far, and the log emptied.
    std::vector<std::string> take();
    void clear();
    // Every event so far, one a line, for a failure message.
    std::string dump();

private:
    size_t countLocked(const std::string& prefix) const;

    const std::chrono::milliseconds mWait;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;  // guarded by mMutex
};

// Looks at predicate until it holds or wait has passed; false on time-out.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // A short pause between looks leaves the machine to the threads being waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTEVENTLOG_H
