#include "runtime/kxtimer.h"

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/kxlog.h"
#include "runtime/kxthreadstart.h"

namespace kalvexo {

struct KXTimer::Core {
    KXSemaphoreTracker::KXSemaphore semaphore;
    std::mutex mutex;
    std::atomic<bool> running{false};  // changed under mutex only
    uint64_t generation = 0;           // guarded by mutex: the run that owns `running`
    std::thread::id workerThread;      // guarded by mutex; known once a run has begun
};

KXTimer::KXTimer(int intervalMs, Callback callback, bool repeat) : mCore(std::make_shared<Core>()) {
    try {
        mWorker = std::make_unique<KXTaskQueue::KXTaskQueueThread>("");
    } catch (const std::system_error&) {
        // No thread to be had now: each start asks again, and reports it when it fails.
    }
    start(intervalMs, std::move(callback), repeat);
}

KXTimer::~KXTimer() {
    cancel();
    mWorker.reset();
    mCore.reset();
}

bool KXTimer::start(int intervalMs, Callback callback, bool repeat) {
    std::string startFailure;
    for (;;) {
        cancel();
        std::lock_guard<std::mutex> lock(mCore->mutex);
        if (mCore->running) continue;  // a start on another thread came in between: end it too
        if (intervalMs <= 0) return true;
        if (!mWorker) {
            // Made under the core's lock, before any run: a cancel reads it only after seeing one.
            try {
                mWorker = std::make_unique<KXTaskQueue::KXTaskQueueThread>("");
            } catch (const std::system_error& error) {
                startFailure = KXThreadStart::describe("timer", error);
                break;
            }
        }
        mCore->running = true;
        uint64_t gen = ++mCore->generation;
        // Armed here, not in the run: a cancel that comes before the run begins to wait is kept.
        mCore->semaphore.arm();
        std::shared_ptr<Core> core = mCore;
        mWorker->executeTask([core, gen, intervalMs, callback = std::move(callback), repeat] {
            run(*core, gen, intervalMs, callback, repeat);
        });
        return true;
    }
    KXLog::getInstance()->getErrorLogStream() << startFailure << "; the timer stays stopped";
    return false;
}

void KXTimer::cancel() {
    {
        std::lock_guard<std::mutex> lock(mCore->mutex);
        if (!mCore->running) return;
        mCore->running = false;
        mCore->semaphore.cancel();
        // From the callback: the run ends when the callback returns.
        if (mCore->workerThread == std::this_thread::get_id()) return;
    }
    // Runs end in FIFO order, so once this marker has run, every run posted before it has ended;
    // a queued run sees the cancel and calls back with CANCELLED.
    std::promise<void> ended;
    std::future<void> endedFuture = ended.get_future();
    mWorker->executeTask([&ended] { ended.set_value(); });
    endedFuture.wait();
}

bool KXTimer::isRunning() const { return mCore->running; }

void KXTimer::run(Core& core, uint64_t gen, int64_t intervalMs, const Callback& callback, bool repeat) {
    {
        std::lock_guard<std::mutex> lock(core.mutex);
        core.workerThread = std::this_thread::get_id();
    }
    for (;;) {
        KXSemaphoreTracker::Result waited = core.semaphore.block(intervalMs);
        bool fired;
        {
            // A deadline that passed just as a cancel came still counts as cancelled.
            std::lock_guard<std::mutex> lock(core.mutex);
            fired = waited == KXSemaphoreTracker::TIMEOUT && core.running && core.generation == gen;
        }
        callback(fired ? ELAPSED : CANCELLED);
        if (!fired) break;
        std::lock_guard<std::mutex> lock(core.mutex);
        if (!repeat || !core.running || core.generation != gen) break;
        core.semaphore.arm();
    }
    std::lock_guard<std::mutex> lock(core.mutex);
    // A newer run owns the flag once it has been started.
    if (core.generation == gen) core.running = false;
}

}  // namespace kalvexo
