#include "node/kxnanswerwaits.h"

#include <vector>

namespace kalvexo {

bool KXNAnswerSlot::answer(bool value, std::string text) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mGaveUp || mAnswered) return false;
        mAnswered = true;
        mValue = value;
        mText = std::move(text);
    }
    mCondition.notify_all();
    return true;
}

void KXNAnswerSlot::close() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mClosed = true;
    }
    mCondition.notify_all();
}

bool KXNAnswerSlot::wait(std::chrono::milliseconds timeout, bool& value, std::string& text) {
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait_for(lock, timeout, [this] { return mAnswered || mClosed; });
    mGaveUp = true;
    if (!mAnswered) return false;
    value = mValue;
    text = mText;
    return true;
}

bool KXNAnswerWaits::begin(const std::shared_ptr<KXNAnswerSlot>& slot) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mClosing.load()) return false;
    mSlots.insert(slot);
    return true;
}

void KXNAnswerWaits::end(const std::shared_ptr<KXNAnswerSlot>& slot) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSlots.erase(slot);
}

void KXNAnswerWaits::close() {
    std::vector<std::shared_ptr<KXNAnswerSlot>> slots;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mClosing.store(true);
        slots.assign(mSlots.begin(), mSlots.end());
    }
    for (const auto& slot : slots) slot->close();
}

}  // namespace kalvexo
