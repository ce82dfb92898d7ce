#include "runtime/kxlog.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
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

// Appends what the stream writes to a string the line owns.
class StringAppendBuffer : public std::streambuf {
public:
    std::string text;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text.append(s, static_cast<size_t>(n));
        return n;
    }
};

}  // namespace

struct Logstream::LineBuffer {
    StringAppendBuffer buffer;
    std::ostream stream{&buffer};

    // What a fresh stream starts with, so a reused buffer formats as a new one would.
    void reset() {
        buffer.text.clear();
        stream.clear();
        stream.flags(std::ios_base::skipws | std::ios_base::dec);
        stream.precision(6);
        stream.width(0);
        stream.fill(' ');
    }
};

namespace {

// A buffer bigger than this after its line goes back to the heap, not to the thread's spare.
constexpr size_t kKeptLineCapacity = 4096;
// A batch buffer bigger than this after its batch is given back.
constexpr size_t kKeptBatchCapacity = 1 << 20;

// Set once the thread's spare is gone: a line finished later in the thread's exit (a thread_local's
// destructor that logs) takes a buffer of its own. Trivially destructible, so readable to the end.
thread_local bool tSpareGone = false;

// Each thread's spare line buffer; a nested line, or one of a thread without a spare, gets a new one.
struct SpareLine {
    Logstream::LineBuffer* line = nullptr;
    ~SpareLine() {
        delete line;
        line = nullptr;
        tSpareGone = true;
    }
};
thread_local SpareLine tSpare;

Logstream::LineBuffer* takeLineBuffer() {
    Logstream::LineBuffer* line = nullptr;
    if (!tSpareGone && tSpare.line) {
        line = tSpare.line;
        tSpare.line = nullptr;
    } else {
        line = new Logstream::LineBuffer();
    }
    line->reset();
    return line;
}

void giveLineBuffer(Logstream::LineBuffer* line) {
    if (!tSpareGone && !tSpare.line && line->buffer.text.capacity() <= kKeptLineCapacity) {
        tSpare.line = line;
    } else {
        delete line;
    }
}

}  // namespace

Logstream::Logstream() : mLine(takeLineBuffer()), mStream(&mLine->stream) {}

Logstream::~Logstream() {
    if (!mLine) return;
    KXLog* log = KXLog::getInstance();
    char prefix[KXLog::kPrefixCapacity];
    const size_t prefixLength = KXLog::formatTimePrefix(log->nowMicros(), prefix);
    log->finishLine(prefix, prefixLength, mLine->buffer.text);
    giveLineBuffer(mLine);
}

KXLog::KXLog()
    : mFileWorker(new KXTaskQueue(1, "LogingTaskQueue"), KXTaskQueue::destroy),
      mCallbackWorker(new KXTaskQueue(1, "LogCallbackQueue"), KXTaskQueue::destroy) {}

KXLog::~KXLog() {
    // What was handed over before the end still reaches the file and the callbacks: the last
    // client's teardown logs right up to it.
    flush();
    // The flag comes first: a task that already passed its test holds its worker's run lock, so
    // the clears below wait for it, and every later task sees the flag and does nothing.
    mClosing.store(true);
    {
        // Under the queue lock, so a drain that is about to wait sees the flag or gets the wake-up.
        std::lock_guard<std::mutex> lock(mQueueMutex);
    }
    mQueueReady.notify_all();
    mFileWorker->clearTask();
    mCallbackWorker->clearTask();
    if (mLogFile.is_open()) mLogFile.close();
    std::vector<QueuedEntry> dropped;  // destroyed outside the lock: a flush's promise breaks here
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        dropped.swap(mQueuedEntries);
        mQueuedText.clear();
    }
    dropped.clear();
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

void KXLog::finishLine(const char* prefix, size_t prefixLength, const std::string& body) {
    if (mOutputToConsole.load()) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        std::fwrite(prefix, 1, prefixLength, stdout);
        std::fwrite(body.data(), 1, body.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    enqueue(prefix, prefixLength, body, nullptr, nullptr);
}

bool KXLog::enqueue(const char* prefix, size_t prefixLength, const std::string& body,
                    std::function<std::string()> tail, std::function<void()> task) {
    bool post = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        QueuedEntry& entry = mQueuedEntries.emplace_back();
        entry.begin = mQueuedText.size();
        mQueuedText.append(prefix, prefixLength);
        mQueuedText.append(body);
        entry.length = mQueuedText.size() - entry.begin;
        entry.tail = std::move(tail);
        // Work of the worker's own (a flush, a folder change) is awaited or rare: it ends the wait.
        wake = static_cast<bool>(task) && mDrainPosted;
        if (wake) mWakeNow = true;
        entry.task = std::move(task);
        post = !mDrainPosted;
        mDrainPosted = true;
    }
    // A drain already waiting or running takes this entry too: a line wakes nothing for it.
    if (post && !mFileWorker->addTask([this] { drainQueue(); })) {
        // No worker could be started: the lines stay queued, and the next line asks again.
        std::lock_guard<std::mutex> lock(mQueueMutex);
        mDrainPosted = false;
        return false;
    }
    if (wake) mQueueReady.notify_one();
    return true;
}

void KXLog::drainQueue() {
    std::unique_lock<std::mutex> lock(mQueueMutex);
    for (;;) {
        if (mQueuedEntries.empty()) {
            // Lines come in bursts: wait a moment for the next ones rather than have each of them
            // wake the worker. A wait that brings none ends the drain.
            mQueueReady.wait_for(lock, kBatchWait, [this] { return mClosing.load() || mWakeNow; });
            mWakeNow = false;
            if (mQueuedEntries.empty()) {
                mDrainPosted = false;
                return;
            }
        }
        if (mClosing.load()) return;
        mBatchText.swap(mQueuedText);
        mBatchEntries.swap(mQueuedEntries);
        lock.unlock();
        for (QueuedEntry& entry : mBatchEntries) {
            if (mClosing.load()) break;
            if (entry.task) {
                // What ran before it is in the file when it runs: a flush's wait ends after this.
                if (mLogFile.is_open()) mLogFile.flush();
                entry.task();
                continue;
            }
            mBatchLine.assign(mBatchText, entry.begin, entry.length);
            if (entry.tail) mBatchLine += entry.tail();
            writeLine(mBatchLine);
        }
        if (mLogFile.is_open()) mLogFile.flush();
        mBatchEntries.clear();
        mBatchText.clear();
        if (mBatchText.capacity() > kKeptBatchCapacity) std::string().swap(mBatchText);
        if (mBatchLine.capacity() > kKeptBatchCapacity) std::string().swap(mBatchLine);
        lock.lock();
    }
}

void KXLog::addTaskToSave(std::string line) { finishLine("", 0, line); }

void KXLog::addTaskToSaveLater(std::string head, std::function<std::string()> tail) {
    char prefix[kPrefixCapacity];
    const size_t prefixLength = formatTimePrefix(nowMicros(), prefix);
    if (mOutputToConsole.load()) {
        head += tail();
        finishLine(prefix, prefixLength, head);
        return;
    }
    enqueue(prefix, prefixLength, head, std::move(tail), nullptr);
}

void KXLog::flush() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // No file worker to be had: nothing is written now, so the wait would never end. The same for
    // a callback worker that takes no task: the lines were delivered, nothing waits there.
    if (!enqueue("", 0, std::string(), nullptr, [this, done] {
            if (!mCallbackWorker->addTask([done] { done->set_value(); })) done->set_value();
        })) {
        return;
    }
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
    char prefix[kPrefixCapacity];
    return std::string(prefix, formatTimePrefix(microsSinceEpoch, prefix));
}

size_t KXLog::formatTimePrefix(int64_t microsSinceEpoch, char* out) {
    const int64_t seconds = floorDiv(microsSinceEpoch, 1000000);
    const int millis = static_cast<int>((microsSinceEpoch - seconds * 1000000) / 1000);

    // Lines of one thread mostly fall in the same second: keep its calendar part.
    thread_local int64_t cachedSecond = LLONG_MIN;
    thread_local char cachedText[64];
    thread_local size_t cachedLength = 0;
    if (seconds != cachedSecond) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        localtime_r(&t, &local);
        const int length =
            std::snprintf(cachedText, sizeof(cachedText), "[%d/%02d/%02d %02d:%02d:%02d:", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cachedLength = std::min(static_cast<size_t>(std::max(length, 0)), sizeof(cachedText) - 1);
        cachedSecond = seconds;
    }
    std::memcpy(out, cachedText, cachedLength);
    char* tail = out + cachedLength;
    // Always three digits: the millisecond is within 0..999.
    tail[0] = static_cast<char>('0' + millis / 100);
    tail[1] = static_cast<char>('0' + millis / 10 % 10);
    tail[2] = static_cast<char>('0' + millis % 10);
    tail[3] = ']';
    tail[4] = ':';
    tail[5] = ' ';
    return cachedLength + 6;
}

}  // namespace kalvexo
