#ifndef KALVEXO_KXSEMAPHORETRACKER_H
#define KALVEXO_KXSEMAPHORETRACKER_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kxstl.h"

namespace kalvexo {

// Registry of keyed waits for server replies: a requesting thread waits under the request's key
// until the answer's handler notifies that key, a cancel ends the wait, or the time-out passes.
//
// Register the key before the request goes out, so an answer that arrives before the wait begins
// is not lost:
//
//     auto pending = tracker.prepare(key);   // registered and armed
//     send(request);
//     int code = 0;
//     auto result = pending.wait(code, timeoutMs);
//
// A KXPendingWait that is destroyed without a wait withdraws its registration (an early return
// after a failed send needs nothing more). `wait(key, ...)` is prepare-then-wait in one step, for
// callers whose answer cannot come before the call.
//
// Codes passed with notify and cancel: a cancel with -1 means logout or shut-down, -2 connection
// made, -3 connection lost; a positive code is a failure's error code; with a notify, 0 or less is
// success.
//
// Owned by its manager; any thread calls it. The registry's recursive lock (mRegistry's mutex) is
// held by every operation from the lookup to the end of its effect on a semaphore, and also guards
// each registered semaphore's waiter count; a waiter never blocks while holding it. Lock order: the
// registry's lock, then a semaphore's lock. The owner destroys the tracker only after every
// thread has left its wait and every KXPendingWait is gone.
class KXSemaphoreTracker {
public:
    // Written to the log as its number.
    enum Result : int32_t {
        NOTIFIED = 0,
        TIMEOUT = 1,
        CANCELLED = 2,
    };

    // One wait: a state and a code under a lock. A wait has two steps: arm() makes the semaphore
    // waiting; block() then sleeps until a notify or cancel, or the time-out. A notify or cancel on
    // a semaphore that has never been armed is dropped; one that comes between arm() and block()
    // ends the block at once. wait() is arm() then block(), so a notify or cancel that came while
    // no wait was in progress is not seen by it: code that starts the awaited action itself arms
    // first, then starts it, then blocks.
    // Shared by pointer between a registry and its waiters, or owned alone. Any thread calls it;
    // mMutex guards mState and mCode. Meant for one waiter at a time (a tracker shares one among
    // the waiters of a key without arming it again).
    class KXSemaphore {
    public:
        KXSemaphore() = default;
        // Cancels, waking anyone still blocked (only possible through a misuse of ownership).
        virtual ~KXSemaphore();

        KXSemaphore(const KXSemaphore&) = delete;
        KXSemaphore& operator=(const KXSemaphore&) = delete;

        void arm();
        // Time-out in milliseconds from the start of blocking; 0 or less means no limit. The state
        // is left as it is. Blocking a semaphore that was never armed gives TIMEOUT at once. On a
        // thread that watches for its end (KXWaitAbort), a block abandoned early gives TIMEOUT.
        [[nodiscard]] Result block(int64_t timeoutMs);
        // Also gives the code as it stands at the end (0 unless a notify or cancel carried one).
        [[nodiscard]] Result block(int& code, int64_t timeoutMs);
        [[nodiscard]] Result wait(int64_t timeoutMs);
        [[nodiscard]] Result wait(int& code, int64_t timeoutMs);

        // End the wait with NOTIFIED or CANCELLED; the last one wins. The forms without a code
        // keep the code as it is.
        void notify();
        void notify(int code);
        void cancel();
        void cancel(int code);

    private:
        friend class KXSemaphoreTracker;

        enum State : int32_t { IDLE = -1, WAITING = 1, STATE_NOTIFIED = 0, STATE_CANCELLED = 2 };

        void signal(State state, const int* code);

        std::mutex mMutex;
        std::condition_variable mCondition;
        int32_t mState = IDLE;  // guarded by mMutex
        int32_t mCode = 0;      // guarded by mMutex
        int mWaiters = 0;       // guarded by the owning tracker's registry lock
    };

    // A registration made ahead of the send; move-only, used by one thread. Waits once: a second
    // wait (or a wait on a moved-from object) gives CANCELLED at once and leaves the code as it is.
    class KXPendingWait {
    public:
        KXPendingWait(KXPendingWait&& other) noexcept;
        KXPendingWait& operator=(KXPendingWait&& other) noexcept;
        KXPendingWait(const KXPendingWait&) = delete;
        KXPendingWait& operator=(const KXPendingWait&) = delete;
        // Withdraws the registration when no wait has taken place.
        ~KXPendingWait();

        [[nodiscard]] Result wait(int64_t timeoutMs);
        [[nodiscard]] Result wait(int& code, int64_t timeoutMs);

        const std::string& key() const { return mKey; }

    private:
        friend class KXSemaphoreTracker;
        KXPendingWait(KXSemaphoreTracker* tracker, std::string key, std::shared_ptr<KXSemaphore> semaphore);
        void leave();

        KXSemaphoreTracker* mTracker;  // not owned; outlives this object
        std::string mKey;
        std::shared_ptr<KXSemaphore> mSemaphore;  // null once waited or withdrawn
    };

    KXSemaphoreTracker() = default;
    // Cancels every registered wait.
    virtual ~KXSemaphoreTracker();

    KXSemaphoreTracker(const KXSemaphoreTracker&) = delete;
    KXSemaphoreTracker& operator=(const KXSemaphoreTracker&) = delete;

    // Registers the key (or joins the waits already registered under it, which end together with
    // one result). Keep the returned object until the wait; dropping it withdraws the registration.
    [[nodiscard]] KXPendingWait prepare(const std::string& key);

    // Time-out in milliseconds; 0 or less means no limit.
    [[nodiscard]] Result wait(const std::string& key, int64_t timeoutMs);
    [[nodiscard]] Result wait(const std::string& key, int& code, int64_t timeoutMs);

    // True when the key was registered and its wait was ended; false, with no effect, otherwise.
    bool notify(const std::string& key);
    bool notify(const std::string& key, int code);
    bool cancel(const std::string& key);
    bool cancel(const std::string& key, int code);

    // Notifies, without code, every registered key that occurs in the text (the empty key occurs
    // in every text); true when at least one did.
    bool filter(const std::string& text);

    bool isWaiting(const std::string& key);
    std::size_t count();

    // Cancels every registered wait. Registrations stay until their waiters leave.
    void removeAll();
    void removeAll(int code);

private:
    void leave(const std::string& key, const std::shared_ptr<KXSemaphore>& semaphore);
    bool signalKey(const std::string& key, bool notify, const int* code);
    void cancelAll(const int* code);

    KXMap<std::string, std::shared_ptr<KXSemaphore>> mRegistry;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXSEMAPHORETRACKER_H
