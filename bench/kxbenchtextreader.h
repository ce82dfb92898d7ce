#ifndef KALVEXO_BENCH_KXBENCHTEXTREADER_H
#define KALVEXO_BENCH_KXBENCHTEXTREADER_H

// A chat manager listener that counts the messages it is handed and reads every text body, as an
// application's listener would, so a receive benchmark pays for reading what it received. Called on
// engine threads; mMutex guards the counts.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "chat/kxchatmanagerlistener.h"
#include "model/message/kxmessage.h"
#include "model/message/kxtextmessagebody.h"

namespace kalvexo {
namespace bench {

class TextReader : public KXChatManagerListener {
public:
    void onReceiveMessages(const Messages& messages) override {
        size_t text = 0;
        for (const auto& message : messages) {
            for (const auto& body : message->bodies()) {
                if (const auto* t = dynamic_cast<const KXTextMessageBody*>(body.get())) text += t->text().size();
            }
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCount += messages.size();
            mTextBytes += text;
        }
        mDone.notify_all();
    }
    // Until `wanted` messages in all have arrived; false if they have not within two minutes.
    bool waitFor(uint64_t wanted) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mDone.wait_for(lock, std::chrono::seconds(120), [&] { return mCount >= wanted; });
    }
    uint64_t received() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount;
    }
    uint64_t textRead() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTextBytes;
    }

private:
    std::mutex mMutex;
    std::condition_variable mDone;
    uint64_t mCount = 0;
    uint64_t mTextBytes = 0;
};

}  // namespace bench
}  // namespace kalvexo

#endif  // KALVEXO_BENCH_KXBENCHTEXTREADER_H
