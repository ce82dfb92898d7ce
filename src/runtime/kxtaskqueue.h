#ifndef KALVEXO_KXTASKQUEUE_H
#define KALVEXO_KXTASKQUEUE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kalvexo {

// A named pool of at most `maxCount` worker threads. Each posted task goes to the least-loaded
// worker; a new worker starts only when every worker has work. Each worker runs its tasks one at a
// time in the order posted, so a pool of one worker is a serial queue.
// Owners hold a pool through std::shared_ptr<KXTaskQueue>(new KXTaskQueue(...), KXTaskQueue::destroy).
// Thread-safe: any thread may post, clear or destroy (a task may destroy its own queue).
// mMutex guards mThreads and mDestroying; it is taken before any worker lock and is never held
// while a running task is awaited. The pool owns its workers; getThread() lends a raw pointer
// that stays valid until the pool's destructor.
class KXTaskQueue {
public:
    using Task = std::function<void()>;

    // One worker: a thread with its own FIFO. Usable alone as a serial queue.
    // Owned by its pool, or by whoever constructed it (shared pointer or member). Any thread calls
    // it. A task is taken out of the FIFO under the run lock before it runs and counts in
    // taskCount() until it returns, so a clear never touches the task in progress. The thread
    // shares State with the object, so a worker destroyed by its own task detaches its thread,
    // which leaves its loop without touching the destroyed object.
    // Lock order: run lock, then wake lock, then queue lock.
    // An exception that escapes a task ends the process (std::terminate): tasks catch their own.
    class KXTaskQueueThread {
    public:
        // Starts the thread at once; it names itself `name` (shortened to the platform's limit)
        // unless the name is empty. Throws std::system_error when no thread can be started.
        explicit KXTaskQueueThread(const std::string& name);
        // Drops waiting tasks; waits for the running one unless called from the worker itself.
        virtual ~KXTaskQueueThread();

        KXTaskQueueThread(const KXTaskQueueThread&) = delete;
        KXTaskQueueThread& operator=(const KXTaskQueueThread&) = delete;

        void executeTask(Task task);
        // Waiting tasks plus the running one.
        uint64_t taskCount();
        // Drops the waiting tasks. From another thread it first waits for the running task, and
        // the worker starts no further task until the clear is done.
        void clearTask();

        const std::string& name() const { return mName; }

        // The name as the platform's thread name takes it: the first 15 bytes on Linux, cut back
        // to a whole UTF-8 character. name() keeps the full name.
        static std::string platformThreadName(const std::string& name);

    private:
        friend class KXTaskQueue;
        // Drops the waiting tasks and ends the loop after the running task; does not wait.
        void stop();

        struct State;
        std::string mName;
        std::shared_ptr<State> mState;  // shared with the thread, so a detached thread outlives us
        std::thread mThread;
    };

    // A maximum of 0 or less is stored as 1. Starts no thread.
    KXTaskQueue(int maxCount, const std::string& name);
    virtual ~KXTaskQueue();

    KXTaskQueue(const KXTaskQueue&) = delete;
    KXTaskQueue& operator=(const KXTaskQueue&) = delete;

    // When no new worker can be started the task waits on a busy one; when the pool has none it
    // is dropped (its captures destroyed, so a promise it holds is broken) and addTask answers
    // false, as it does once the pool is being destroyed. A failed start writes one error line.
    bool addTask(Task task);
    KXTaskQueueThread* getThread();
    void clearTask();
    const std::string& name() const { return mName; }

    // Deleter for owners' shared pointers; a null pool is ignored.
    static void destroy(KXTaskQueue* queue);

private:
    // REQUIRES: mMutex held. getThread(), with the reason a new worker could not be started.
    KXTaskQueueThread* pickThread(std::string& startFailure);

    // Set once at construction.
    int mMaxCount;
    std::string mName;
    std::recursive_mutex mMutex;
    // Guarded by mMutex. Held by shared pointer so a clear that runs alongside the destructor
    // never reaches a deleted worker; without such a race the pool holds the only reference.
    std::list<std::shared_ptr<KXTaskQueueThread>> mThreads;
    bool mDestroying = false;
};

bool compareTaskCount(KXTaskQueue::KXTaskQueueThread* a, KXTaskQueue::KXTaskQueueThread* b);

using KXTaskQueuePtr = std::shared_ptr<KXTaskQueue>;

}  // namespace kalvexo

#endif  // KALVEXO_KXTASKQUEUE_H
