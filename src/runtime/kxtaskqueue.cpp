#include "runtime/kxtaskqueue.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/kxlog.h"
#include "runtime/kxthreadstart.h"

namespace kalvexo {

namespace {

// Linux counts the terminating zero in its 16-byte limit.
constexpr std::size_t kThreadNameMax = 15;

void nameCurrentThread(const std::string& name) {
#if defined(__APPLE__)
    pthread_setname_np(name.c_str());
#elif defined(__linux__)
    pthread_setname_np(pthread_self(), name.c_str());
#else
    (void)name;
#endif
}

}  // namespace

struct KXTaskQueue::KXTaskQueueThread::State {
    // Guarded by queueMutex; running is also read under wakeMutex (with queueMutex inside it).
    bool running = true;
    std::deque<Task> fifo;
    bool busy = false;  // a task has been taken out and has not yet returned
    // Clears from other threads under way. The worker starts no task while one is, so a clear
    // that waits for the running task is not overtaken by the next one (the run lock is unfair).
    int clearsPending = 0;
    std::recursive_mutex queueMutex;
    std::recursive_mutex runMutex;
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;

    bool shouldWake() {
        std::lock_guard<std::recursive_mutex> queue(queueMutex);
        return !running || (!fifo.empty() && clearsPending == 0);
    }

    // Drops the waiting tasks and clears the running flag; the caller wakes the worker.
    void stop(std::deque<Task>& dropped) {
        std::lock_guard<std::mutex> wake(wakeMutex);
        std::lock_guard<std::recursive_mutex> queue(queueMutex);
        dropped.swap(fifo);
        running = false;
    }

    void main() {
        for (;;) {
            {
                std::unique_lock<std::mutex> wake(wakeMutex);
                wakeCondition.wait(wake, [this] { return shouldWake(); });
            }
            // The task leaves the FIFO under the run lock: a clear from another thread either
            // drops it before it starts or waits until it has returned.
            std::unique_lock<std::recursive_mutex> run(runMutex);
            Task task;
            {
                std::lock_guard<std::recursive_mutex> queue(queueMutex);
                if (!running) return;
                if (fifo.empty()) continue;  // cleared between the wake-up and the run lock
                task = std::move(fifo.front());
                fifo.pop_front();
                busy = true;
            }
            task();
            task = nullptr;  // captured state goes before the task stops counting
            std::lock_guard<std::recursive_mutex> queue(queueMutex);
            busy = false;
        }
    }
};

std::string KXTaskQueue::KXTaskQueueThread::platformThreadName(const std::string& name) {
    if (name.size() <= kThreadNameMax) return name;
    std::size_t cut = kThreadNameMax;
    // Never split a UTF-8 sequence: back off over continuation bytes (10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

KXTaskQueue::KXTaskQueueThread::KXTaskQueueThread(const std::string& name)
    : mName(name), mState(std::make_shared<State>()) {
    std::string threadName = platformThreadName(name);
    std::shared_ptr<State> state = mState;
    mThread = KXThreadStart::start([state, threadName] {
        if (!threadName.empty()) nameCurrentThread(threadName);
        state->main();
    });
}

void KXTaskQueue::KXTaskQueueThread::stop() {
    std::deque<Task> dropped;  // destroyed outside the locks
    mState->stop(dropped);
    mState->wakeCondition.notify_all();
}

KXTaskQueue::KXTaskQueueThread::~KXTaskQueueThread() {
    stop();
    if (mThread.joinable()) {
        if (mThread.get_id() == std::this_thread::get_id()) {
            mThread.detach();
        } else {
            mThread.join();
        }
    }
}

void KXTaskQueue::KXTaskQueueThread::executeTask(Task task) {
    {
        std::lock_guard<std::mutex> wake(mState->wakeMutex);
        std::lock_guard<std::recursive_mutex> queue(mState->queueMutex);
        if (!mState->running) return;
        mState->fifo.push_back(std::move(task));
    }
    mState->wakeCondition.notify_one();
}

uint64_t KXTaskQueue::KXTaskQueueThread::taskCount() {
    std::lock_guard<std::recursive_mutex> queue(mState->queueMutex);
    return static_cast<uint64_t>(mState->fifo.size()) + (mState->busy ? 1u : 0u);
}

void KXTaskQueue::KXTaskQueueThread::clearTask() {
    State& state = *mState;
    std::deque<Task> dropped;  // destroyed after the locks are released: a captured object may post
    {
        std::lock_guard<std::mutex> wake(state.wakeMutex);
        std::lock_guard<std::recursive_mutex> queue(state.queueMutex);
        ++state.clearsPending;
    }
    {
        std::lock_guard<std::recursive_mutex> run(state.runMutex);
        std::lock_guard<std::mutex> wake(state.wakeMutex);
        std::lock_guard<std::recursive_mutex> queue(state.queueMutex);
        dropped.swap(state.fifo);
        --state.clearsPending;
    }
    state.wakeCondition.notify_all();
}

KXTaskQueue::KXTaskQueue(int maxCount, const std::string& name)
    : mMaxCount(maxCount <= 0 ? 1 : maxCount), mName(name) {}

KXTaskQueue::~KXTaskQueue() {
    std::list<std::shared_ptr<KXTaskQueueThread>> threads;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mDestroying = true;
        threads.swap(mThreads);
    }
    // Every worker stops first, so no waiting task starts while an earlier worker is awaited; then
    // they go one at a time in list order, without the pool lock, so a running task may still
    // post (and be dropped) or clear meanwhile.
    for (auto& thread : threads) thread->stop();
    while (!threads.empty()) threads.pop_front();
}

bool KXTaskQueue::addTask(Task task) {
    std::string startFailure;
    bool posted = false;
    {
        // The pool lock stays held through the append: a destructor that begins meanwhile waits
        // for it, so the chosen worker cannot be deleted under us. The append never blocks for long.
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        if (mDestroying) return false;
        KXTaskQueueThread* thread = pickThread(startFailure);
        if (thread) {
            thread->executeTask(std::move(task));
            posted = true;
        }
    }
    // Outside the pool lock: the line goes through the log's own queues.
    if (!startFailure.empty()) {
        KXLog::getInstance()->getErrorLogStream()
            << startFailure << (posted ? "; the task waits for a busy worker" : "; the task is dropped");
    }
    return posted;
}

KXTaskQueue::KXTaskQueueThread* KXTaskQueue::getThread() {
    std::string startFailure;
    KXTaskQueueThread* thread = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        thread = pickThread(startFailure);
    }
    if (!startFailure.empty()) KXLog::getInstance()->getErrorLogStream() << startFailure;
    return thread;
}

KXTaskQueue::KXTaskQueueThread* KXTaskQueue::pickThread(std::string& startFailure) {
    if (mDestroying) return nullptr;
    uint64_t candidateCount = 0;
    if (mThreads.size() > 1) {
        // Counts move while we look; sort one snapshot so the ordering stays consistent.
        std::vector<std::pair<uint64_t, std::shared_ptr<KXTaskQueueThread>>> counted;
        counted.reserve(mThreads.size());
        for (auto& thread : mThreads) counted.emplace_back(thread->taskCount(), thread);
        std::stable_sort(counted.begin(), counted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        mThreads.clear();
        for (auto& entry : counted) mThreads.push_back(std::move(entry.second));
        candidateCount = counted.front().first;
    } else if (!mThreads.empty()) {
        candidateCount = mThreads.front()->taskCount();
    }
    bool needNew = mThreads.empty() || candidateCount != 0;
    if (needNew && mThreads.size() < static_cast<std::size_t>(mMaxCount)) {
        try {
            mThreads.push_front(std::make_shared<KXTaskQueueThread>(mName));
        } catch (const std::system_error& error) {
            // No thread to be had: a busy worker takes the task, or none exists to take it.
            startFailure = KXThreadStart::describe("task queue " + mName, error);
        }
    }
    return mThreads.empty() ? nullptr : mThreads.front().get();
}

void KXTaskQueue::clearTask() {
    std::list<std::shared_ptr<KXTaskQueueThread>> threads;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        threads = mThreads;
    }
    for (auto& thread : threads) thread->clearTask();
}

void KXTaskQueue::destroy(KXTaskQueue* queue) { delete queue; }

bool compareTaskCount(KXTaskQueue::KXTaskQueueThread* a, KXTaskQueue::KXTaskQueueThread* b) {
    return a->taskCount() < b->taskCount();
}

}  // namespace kalvexo
