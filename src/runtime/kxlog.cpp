#include "runtime/kxlog.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <future>
#include <vector>

namespace kalvexo {

KXLog* KXLog::mInstance = nullptr;

namespace {

// Lines are finished on every thread; the atomic copy keeps the fast path lock-free while
// mInstance stays the plain pointer that other code reads.
std::atomic<KXLog*> gInstance{nullptr};
std::mutex gInstanceMutex;
std::atomic<KXLog::CreationHook> gCreationHook{nullptr};

int64_t systemMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t floorDiv(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    if ((value % divisor) != 0 && ((value < 0) != (divisor < 0))) --quotient;
    return quotient;
}

}  // namespace

Logstream::~Logstream() {
    if (!mBuffer) return;
    KXLog* log = KXLog::getInstance();
    std::string line = KXLog::timePrefix(log->nowMicros());
    line += mBuffer->str();
    log->addTaskToSave(std::move(line));
}

KXLog::KXLog()
    : mFileWorker(new KXTaskQueue(1, "LogingTaskQueue"), KXTaskQueue::destroy),
      mCallbackWorker(new KXTaskQueue(1, "LogCallbackQueue"), KXTaskQueue::destroy) {}

KXLog::~KXLog() {
    // The flag comes first: a task that already passed its test holds its worker's run lock, so
    // the clears below wait for it, and every later task sees the flag and does nothing.
    mClosing.store(true);
    mFileWorker->clearTask();
    mCallbackWorker->clearTask();
    if (mLogFile.is_open()) mLogFile.close();
    // Explicitly, before mCallbacks and mLogFolder go: the workers' tasks use them.
    mCallbackWorker.reset();
    mFileWorker.reset();
}

KXLog* KXLog::getInstance() {
    KXLog* log = gInstance.load(std::memory_order_acquire);
    if (log) return log;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        log = gInstance.load(std::memory_order_relaxed);
        if (!log) {
            log = new KXLog();
            mInstance = log;
            gInstance.store(log, std::memory_order_release);
            created = true;
        }
    }
    // Outside the creation lock: the hook may log or ask for the instance itself.
    if (created) {
        if (CreationHook hook = gCreationHook.load()) hook(log);
    }
    return log;
}

void KXLog::setCreationHook(CreationHook hook) { gCreationHook.store(hook); }

KXLog* KXLog::existingInstance() { return gInstance.load(std::memory_order_acquire); }

void KXLog::destroy() {
    KXLog* log = nullptr;
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        log = gInstance.exchange(nullptr);
        mInstance = nullptr;
    }
    // Outside the creation lock: a line finished while the workers stop makes a fresh log
    // instead of deadlocking.
    delete log;
}

void KXLog::setOutputToConsole(bool on) { mOutputToConsole.store(on); }

void KXLog::setLogLevel(KXLogLevel level) { mLogLevel.store(level); }

KXLog::KXLogLevel KXLog::getLogLevel() const { return static_cast<KXLogLevel>(mLogLevel.load()); }

Logstream KXLog::getLogStream() { return Logstream(); }

Logstream KXLog::getErrorLogStream() { return Logstream(); }

Logstream KXLog::getDebugLogStream() {
    return mLogLevel.load() == KXLOG_DEBUG ? Logstream() : Logstream(false);
}

Logstream KXLog::getWarningLogStream() {
    return mLogLevel.load() <= KXLOG_WARNING ? Logstream() : Logstream(false);
}

void KXLog::addLogCallback(KXLogCallbackInterface* callback) {
    if (!callback) return;
    std::lock_guard<std::recursive_mutex> lock(mCallbacks.getMutex());
    mCallbacks.insert(callback);
    mCallbackCount.store(mCallbacks.size());
}

void KXLog::removeLogCallback(KXLogCallbackInterface* callback) {
    // Waits for a delivery pass in progress, which holds the same mutex.
    std::lock_guard<std::recursive_mutex> lock(mCallbacks.getMutex());
    mCallbacks.erase(callback);
    mCallbackCount.store(mCallbacks.size());
}

KXLogCallbackRegistration::KXLogCallbackRegistration(KXLogCallbackInterface* callback) : mCallback(callback) {
    KXLog::getInstance()->addLogCallback(mCallback);
}

KXLogCallbackRegistration::~KXLogCallbackRegistration() {
    KXLog::getInstance()->removeLogCallback(mCallback);
}

void KXLog::deliverToCallbacks(const std::string& line) {
    if (mClosing.load()) return;
    std::lock_guard<std::recursive_mutex> lock(mCallbacks.getMutex());
    // A callback may remove itself or another one while it runs: walk a copy, and skip the
    // ones that are gone by their turn.
    const std::vector<KXLogCallbackInterface*> callbacks(mCallbacks.begin(), mCallbacks.end());
    for (KXLogCallbackInterface* callback : callbacks) {
        if (mCallbacks.find(callback) != mCallbacks.end()) callback->onLogCallback(line);
    }
}

void KXLog::addTaskToSave(std::string line) {
    if (mOutputToConsole.load()) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    mFileWorker->addTask([this, line = std::move(line)] { saveLog(line); });
}

void KXLog::addTaskToSaveLater(std::string head, std::function<std::string()> tail) {
    std::string line = timePrefix(nowMicros());
    line += head;
    if (mOutputToConsole.load()) {
        line += tail();
        addTaskToSave(std::move(line));
        return;
    }
    mFileWorker->addTask([this, line = std::move(line), tail = std::move(tail)]() mutable {
        if (mClosing.load()) return;
        line += tail();
        saveLog(line);
    });
}

void KXLog::flush() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    mFileWorker->addTask([this, done] { mCallbackWorker->addTask([done] { done->set_value(); }); });
    // A destroy in between drops the tasks; the broken promise still ends the wait.
    finished.wait();
}

void KXLog::setRotationThreshold(int64_t bytes) { mRotationThreshold.store(bytes); }

int64_t KXLog::rotationThreshold() const { return mRotationThreshold.load(); }

int64_t KXLog::writtenBytes() const { return mWrittenBytes.load(); }

void KXLog::setClock(ClockFunction clock) { mClock.store(clock); }

int64_t KXLog::nowMicros() const {
    ClockFunction clock = mClock.load(std::memory_order_relaxed);
    return clock ? clock() : systemMicros();
}

std::string KXLog::timePrefix(int64_t microsSinceEpoch) {
    const int64_t seconds = floorDiv(microsSinceEpoch, 1000000);
    const int millis = static_cast<int>((microsSinceEpoch - seconds * 1000000) / 1000);

    // Lines of one thread mostly fall in the same second: keep its calendar part.
    thread_local int64_t cachedSecond = LLONG_MIN;
    thread_local char cachedText[64];
    if (seconds != cachedSecond) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        localtime_r(&t, &local);
        std::snprintf(cachedText, sizeof(cachedText), "[%d/%02d/%02d %02d:%02d:%02d:", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cachedSecond = seconds;
    }
    char millisText[16];
    std::snprintf(millisText, sizeof(millisText), "%03d]: ", millis);
    std::string prefix(cachedText);
    prefix += millisText;
    return prefix;
}

}  // namespace kalvexo
