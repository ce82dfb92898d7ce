#ifndef KALVEXO_BENCH_KXBENCHSENDWAITER_H
#define KALVEXO_BENCH_KXBENCHSENDWAITER_H

// The wait of the send benchmarks for each message's own callback: watch() gives a message a
// callback that counts its success or failure here, and wait() blocks the benchmark's thread until
// every watched message has had one; lastOutcome() is when the latest callback ran, so a latency
// ends where the application hears it, not when the benchmark's thread has woken up after it.
// The callbacks come on engine threads; mMutex guards the counts and the time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "model/message/kxmessage.h"
#include "runtime/kxcallback.h"
#include "runtime/kxerror.h"

namespace kalvexo {
namespace bench {

class SendWaiter {
public:
    // Call before the message is sent; both outcomes count as handled.
    void watch(KXMessage& message) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mWatched;
        }
        message.setCallback(
            std::make_shared<KXCallback>([this] { return settle(mSuccesses); },
                                         [this](std::shared_ptr<KXError>) { return settle(mFailures); }));
    }

    // Until every watched message has succeeded or failed.
    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mDone.wait(lock, [this] { return allSettled(); });
    }
    // The same for at most `timeout`; false when it ran out first.
    template <typename Rep, typename Period>
    bool wait(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mDone.wait_for(lock, timeout, [this] { return allSettled(); });
    }

    uint64_t failures() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFailures;
    }
    std::chrono::steady_clock::time_point lastOutcome() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastOutcome;
    }

private:
    bool settle(uint64_t& outcome) {
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ++outcome;
            mLastOutcome = now;
        }
        mDone.notify_all();
        return true;
    }
    bool allSettled() const { return mSuccesses + mFailures == mWatched; }

    std::mutex mMutex;
    std::condition_variable mDone;
    uint64_t mWatched = 0;    // guarded by mMutex
    uint64_t mSuccesses = 0;  // guarded by mMutex
    uint64_t mFailures = 0;   // guarded by mMutex
    std::chrono::steady_clock::time_point mLastOutcome;  // guarded by mMutex
};

}  // namespace bench
}  // namespace kalvexo

#endif  // KALVEXO_BENCH_KXBENCHSENDWAITER_H
