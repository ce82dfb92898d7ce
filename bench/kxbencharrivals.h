#ifndef KALVEXO_BENCH_KXBENCHARRIVALS_H
#define KALVEXO_BENCH_KXBENCHARRIVALS_H

// A chat manager listener that counts the messages it is handed, so a receive benchmark can wait
// until a number of them has arrived. Called on engine threads; mMutex guards the count.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "chat/kxchatmanagerlistener.h"

namespace kalvexo {
namespace bench {

class Arrivals : public KXChatManagerListener {
public:
    void onReceiveMessages(const Messages& messages) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCount += messages.size();
        }
        mChanged.notify_all();
    }
    // Until `expected` messages in all have arrived.
    void waitFor(uint64_t expected) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [&] { return mCount >= expected; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    uint64_t mCount = 0;  // guarded by mMutex
};

}  // namespace bench
}  // namespace kalvexo

#endif  // KALVEXO_BENCH_KXBENCHARRIVALS_H
