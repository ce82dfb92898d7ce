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
class KXTaskQueue {
public:
    using Task = std::function<void()>;

    // One worker: a thread with its own FIFO. Usable alone as a serial queue.
    class KXTaskQueueThread {
    public:
        // Starts the thread at once; it names itself `name` (shortened to the platform's limit)
        // unless the name is empty.
        explicit KXTaskQueueThread(const std::string& name);
        // Drops waiting tasks; waits for the running one unless called from the worker itself.
        virtual ~KXTaskQueueThread();

        KXTaskQueueThread(const KXTaskQueueThread&) = delete;
        KXTaskQueueThread& operator=(const KXTaskQueueThread&) = delete;

        void executeTask(Task task);
        // Waiting tasks plus the running one.
        uint64_t taskCount();
        // Drops the waiting tasks. From another thread it first waits for the running task.
        void clearTask();

        const std::string& name() const { return mName; }

    private:
        void main();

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

    void addTask(Task task);
    KXTaskQueueThread* getThread();
    void clearTask();
    const std::string& name() const { return mName; }

    // Deleter for owners' shared pointers; a null pool is ignored.
    static void destroy(KXTaskQueue* queue);

private:
    int mMaxCount;
    std::string mName;
    std::recursive_mutex mMutex;  // guards mThreads and mDestroying
    std::list<KXTaskQueueThread*> mThreads;
    bool mDestroying = false;
};

bool compareTaskCount(KXTaskQueue::KXTaskQueueThread* a, KXTaskQueue::KXTaskQueueThread* b);

using KXTaskQueuePtr = std::shared_ptr<KXTaskQueue>;

}  // namespace kalvexo

#endif  // KALVEXO_KXTASKQUEUE_H
