#include "runtime/kxsemaphoretracker.h"

#include <chrono>
#include <optional>
#include <utility>

#include "runtime/kxwaitabort.h"

namespace kalvexo {

namespace {

// Beyond this a deadline would overflow the steady clock's nanoseconds; such a wait is unlimited.
constexpr int64_t kLongestTimeoutMs = int64_t(100) * 365 * 24 * 3600 * 1000;

}  // namespace

// ---- KXSemaphore ----

KXSemaphoreTracker::KXSemaphore::~KXSemaphore() { cancel(); }

void KXSemaphoreTracker::KXSemaphore::arm() {
    std::lock_guard<std::mutex> lock(mMutex);
    mState = WAITING;
}

KXSemaphoreTracker::Result KXSemaphoreTracker::KXSemaphore::block(int64_t timeoutMs) {
    int code = 0;
    return block(code, timeoutMs);
}

KXSemaphoreTracker::Result KXSemaphoreTracker::KXSemaphore::block(int& code, int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    auto ended = [this] { return mState != WAITING; };
    std::optional<KXWaitAbort::Clock::time_point> deadline;
    if (timeoutMs > 0 && timeoutMs <= kLongestTimeoutMs) {
        deadline = KXWaitAbort::Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    // An abandoned wait (its thread is ending) ends as a time-out; the state stays WAITING.
    (void)KXWaitAbort::waitUntil(mCondition, lock, deadline, ended);
    code = mCode;
    switch (mState) {
        case STATE_NOTIFIED:
            return NOTIFIED;
        case STATE_CANCELLED:
            return CANCELLED;
        default:
            return TIMEOUT;
    }
}

KXSemaphoreTracker::Result KXSemaphoreTracker::KXSemaphore::wait(int64_t timeoutMs) {
    arm();
    return block(timeoutMs);
}

KXSemaphoreTracker::Result KXSemaphoreTracker::KXSemaphore::wait(int& code, int64_t timeoutMs) {
    arm();
    return block(code, timeoutMs);
}

void KXSemaphoreTracker::KXSemaphore::notify() { signal(STATE_NOTIFIED, nullptr); }
void KXSemaphoreTracker::KXSemaphore::notify(int code) { signal(STATE_NOTIFIED, &code); }
void KXSemaphoreTracker::KXSemaphore::cancel() { signal(STATE_CANCELLED, nullptr); }
void KXSemaphoreTracker::KXSemaphore::cancel(int code) { signal(STATE_CANCELLED, &code); }

void KXSemaphoreTracker::KXSemaphore::signal(State state, const int* code) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mState == IDLE) return;
        mState = state;
        if (code) mCode = *code;
    }
    mCondition.notify_all();
}

// ---- KXPendingWait ----

KXSemaphoreTracker::KXPendingWait::KXPendingWait(KXSemaphoreTracker* tracker, std::string key,
                                                 std::shared_ptr<KXSemaphore> semaphore)
    : mTracker(tracker), mKey(std::move(key)), mSemaphore(std::move(semaphore)) {}

KXSemaphoreTracker::KXPendingWait::KXPendingWait(KXPendingWait&& other) noexcept
    : mTracker(other.mTracker), mKey(std::move(other.mKey)), mSemaphore(std::move(other.mSemaphore)) {
    other.mSemaphore.reset();
}

KXSemaphoreTracker::KXPendingWait& KXSemaphoreTracker::KXPendingWait::operator=(
    KXPendingWait&& other) noexcept {
    if (this != &other) {
        leave();
        mTracker = other.mTracker;
        mKey = std::move(other.mKey);
        mSemaphore = std::move(other.mSemaphore);
        other.mSemaphore.reset();
    }
    return *this;
}

KXSemaphoreTracker::KXPendingWait::~KXPendingWait() { leave(); }

KXSemaphoreTracker::Result KXSemaphoreTracker::KXPendingWait::wait(int64_t timeoutMs) {
    int code = 0;
    return wait(code, timeoutMs);
}

KXSemaphoreTracker::Result KXSemaphoreTracker::KXPendingWait::wait(int& code, int64_t timeoutMs) {
    if (!mSemaphore) return CANCELLED;
    Result result = mSemaphore->block(code, timeoutMs);
    leave();
    return result;
}

void KXSemaphoreTracker::KXPendingWait::leave() {
    if (!mSemaphore) return;
    std::shared_ptr<KXSemaphore> semaphore = std::move(mSemaphore);
    mSemaphore.reset();
    mTracker->leave(mKey, semaphore);
}

// ---- KXSemaphoreTracker ----

KXSemaphoreTracker::~KXSemaphoreTracker() {
    removeAll();
    mRegistry.clear();
}

KXSemaphoreTracker::KXPendingWait KXSemaphoreTracker::prepare(const std::string& key) {
    std::shared_ptr<KXSemaphore> semaphore;
    synchronize(mRegistry, [&] {
        auto it = mRegistry.find(key);
        if (it == mRegistry.end()) {
            semaphore = std::make_shared<KXSemaphore>();
            semaphore->arm();
            mRegistry.insert({key, semaphore});
        } else {
            // Joined as it is: arming again would undo an answer that already came.
            semaphore = it->second;
        }
        ++semaphore->mWaiters;
    });
    return KXPendingWait(this, key, std::move(semaphore));
}

KXSemaphoreTracker::Result KXSemaphoreTracker::wait(const std::string& key, int64_t timeoutMs) {
    return prepare(key).wait(timeoutMs);
}

KXSemaphoreTracker::Result KXSemaphoreTracker::wait(const std::string& key, int& code, int64_t timeoutMs) {
    return prepare(key).wait(code, timeoutMs);
}

void KXSemaphoreTracker::leave(const std::string& key, const std::shared_ptr<KXSemaphore>& semaphore) {
    synchronize(mRegistry, [&] {
        if (--semaphore->mWaiters > 0) return;
        auto it = mRegistry.find(key);
        // A later registration of the same key belongs to other waiters.
        if (it != mRegistry.end() && it->second == semaphore) mRegistry.erase(it);
    });
}

bool KXSemaphoreTracker::signalKey(const std::string& key, bool notify, const int* code) {
    bool found = false;
    synchronize(mRegistry, [&] {
        auto it = mRegistry.find(key);
        if (it == mRegistry.end()) return;
        found = true;
        KXSemaphore& semaphore = *it->second;
        if (notify) {
            code ? semaphore.notify(*code) : semaphore.notify();
        } else {
            code ? semaphore.cancel(*code) : semaphore.cancel();
        }
    });
    return found;
}

bool KXSemaphoreTracker::notify(const std::string& key) { return signalKey(key, true, nullptr); }
bool KXSemaphoreTracker::notify(const std::string& key, int code) { return signalKey(key, true, &code); }
bool KXSemaphoreTracker::cancel(const std::string& key) { return signalKey(key, false, nullptr); }
bool KXSemaphoreTracker::cancel(const std::string& key, int code) { return signalKey(key, false, &code); }

bool KXSemaphoreTracker::filter(const std::string& text) {
    bool matched = false;
    synchronize(mRegistry, [&] {
        for (auto& entry : mRegistry) {
            if (text.find(entry.first) == std::string::npos) continue;
            entry.second->notify();
            matched = true;
        }
    });
    return matched;
}

bool KXSemaphoreTracker::isWaiting(const std::string& key) {
    bool registered = false;
    synchronize(mRegistry, [&] { registered = mRegistry.find(key) != mRegistry.end(); });
    return registered;
}

std::size_t KXSemaphoreTracker::count() {
    std::size_t size = 0;
    synchronize(mRegistry, [&] { size = mRegistry.size(); });
    return size;
}

void KXSemaphoreTracker::cancelAll(const int* code) {
    synchronize(mRegistry, [&] {
        for (auto& entry : mRegistry) {
            code ? entry.second->cancel(*code) : entry.second->cancel();
        }
    });
}

void KXSemaphoreTracker::removeAll() { cancelAll(nullptr); }
void KXSemaphoreTracker::removeAll(int code) { cancelAll(&code); }

}  // namespace kalvexo
