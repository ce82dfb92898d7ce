#ifndef KALVEXO_KXWAITABORT_H
#define KALVEXO_KXWAITABORT_H

#include <chrono>
#include <functional>
#include <optional>

namespace kalvexo {

// Lets the layer above end the engine's synchronous waits early: process-wide when the process
// ends, and per thread when the thread that waits is being torn down (a thread blocked inside the
// engine runs no cleanup of its own, so its waits have to ask).
//
// A thread watches for its end while a Watch is open on it (the bindings open one around every
// engine call they make). Only then do its waits wake every kPollMs to ask abandoned(), and an
// abandoned wait ends as a time-out; waits on other threads are left as they are. Transfers ask
// at every progress report, on any thread: they also end on unwatched threads once abortAll()
// was called.
//
// Static state only: the process-wide flag, and per thread its check, its watch depth and what
// the check last said. Any thread calls it; each thread sees its own check and watches.
class KXWaitAbort {
public:
    // True when the calling thread is being torn down. Called on that thread while it watches,
    // outside any lock of the engine, about once every kPollMs at most.
    using Check = std::function<bool()>;
    using Clock = std::chrono::steady_clock;

    static constexpr int kPollMs = 100;

    // For good: every watched wait and every transfer ends.
    static void abortAll();
    static bool allAborted();

    // The calling thread's check (empty removes it); forgets what the previous one said.
    static void setThreadCheck(Check check);

    // Marks a stretch of the calling thread whose waits watch for its end; nests.
    class Watch {
    public:
        Watch();
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
    };
    static bool watching();

    // Whether the calling thread's wait or transfer should end now: abortAll() was called, or the
    // thread watches and its check said so (once it has, it is not asked again).
    static bool abandoned();

    // condition.wait_until(lock, deadline, ended) (no deadline: no limit), but on a watching
    // thread in slices of kPollMs, giving up once abandoned() (asked with the lock released).
    // Returns ended().
    template <typename Condition, typename Lock, typename Ended>
    static bool waitUntil(Condition& condition, Lock& lock, std::optional<Clock::time_point> deadline,
                          Ended ended) {
        if (!watching()) {
            if (deadline) return condition.wait_until(lock, *deadline, ended);
            condition.wait(lock, ended);
            return true;
        }
        while (!ended()) {
            lock.unlock();
            const bool gone = abandoned();
            lock.lock();
            if (gone) return ended();
            const Clock::time_point now = Clock::now();
            if (deadline && now >= *deadline) return ended();
            Clock::time_point slice = now + std::chrono::milliseconds(kPollMs);
            if (deadline && *deadline < slice) slice = *deadline;
            if (condition.wait_until(lock, slice, ended)) return true;
        }
        return true;
    }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXWAITABORT_H
