#ifndef KALVEXO_KXNANSWERWAITS_H
#define KALVEXO_KXNANSWERWAITS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kalvexo {

// The answer of one request an engine thread waits for: made before the request is queued and
// shared by the queued record and the waiting thread only, so an answer stored before the wait
// begins is kept, a wake-up without an answer is not taken for one, and a late answer lands in
// a slot nobody reads any more.
class KXNAnswerSlot {
public:
    // JavaScript thread. False when the waiter had given up already (the answer is dropped).
    bool answer(bool value, std::string text);
    // The environment ends: the waiter stops at once, without an answer.
    void close();
    // Engine thread: true with the answer, false on time-out or close.
    bool wait(std::chrono::milliseconds timeout, bool& value, std::string& text);

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mAnswered = false;  // guarded by mMutex
    bool mClosed = false;    // guarded by mMutex
    bool mGaveUp = false;    // guarded by mMutex
    bool mValue = false;     // guarded by mMutex
    std::string mText;       // guarded by mMutex
};

// The slots of one environment that engine threads wait on. When the environment starts to end,
// close() wakes every waiter and later requests answer at once: no JavaScript runs any more.
class KXNAnswerWaits {
public:
    bool closing() const { return mClosing.load(); }
    // False when closing: the caller answers its time-out at once.
    bool begin(const std::shared_ptr<KXNAnswerSlot>& slot);
    void end(const std::shared_ptr<KXNAnswerSlot>& slot);
    void close();

private:
    std::atomic<bool> mClosing{false};
    std::mutex mMutex;
    std::set<std::shared_ptr<KXNAnswerSlot>> mSlots;  // guarded by mMutex
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNANSWERWAITS_H
