#include "runtime/kxtaskqueue.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxthreadstart.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using Worker = KXTaskQueue::KXTaskQueueThread;
using namespace std::chrono_literals;

// Generous: only a hang reaches it.
constexpr auto kPatience = 10s;

// A one-way door: tasks block in pass() until open().
class Gate {
public:
    // Notifies under the lock: a waiter may destroy the gate as soon as it can take the lock.
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mCondition.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mMutex);
        mCondition.wait(lock, [this] { return mOpen; });
    }
    bool waitOpen(std::chrono::milliseconds limit = kPatience) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, limit, [this] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mOpen = false;
};

// What the tasks did, in order, with the thread each ran on.
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
        mThreads.push_back(std::this_thread::get_id());
        mCondition.notify_all();
    }
    bool waitSize(std::size_t size) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, kPatience, [&] { return mEntries.size() >= size; });
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }
    std::thread::id threadOf(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        for (std::size_t i = 0; i < mEntries.size(); ++i) {
            if (mEntries[i] == entry) return mThreads[i];
        }
        return {};
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<std::string> mEntries;
    std::vector<std::thread::id> mThreads;
};

std::shared_ptr<KXTaskQueue> makePool(int maxCount, const std::string& name) {
    return std::shared_ptr<KXTaskQueue>(new KXTaskQueue(maxCount, name), KXTaskQueue::destroy);
}

std::string currentThreadName() {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

std::size_t processThreadCount() {
    std::size_t count = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) count = std::stoul(line.substr(8));
    }
    return count;
}

// A detached thread gives no notice when it ends; its /proc entry is the only sign.
bool waitThreadGone(pid_t tid) {
    std::string path = "/proc/self/task/" + std::to_string(tid);
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    struct stat info;
    while (stat(path.c_str(), &info) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Tells when a thread has reached a blocking call. The thread calls arrive() right before the
// call; a thread blocked on a lock or a join sleeps ('S' in /proc), the only outside sign that it
// has got there.
class BlockProbe {
public:
    void arrive() { mTid = currentTid(); }
    void leave() { mLeft = true; }
    bool left() const { return mLeft; }

    bool waitBlocked() {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline && !mLeft) {
            pid_t tid = mTid;
            if (tid != 0 && threadState(tid) == 'S') return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

private:
    static char threadState(pid_t tid) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
    }

    std::atomic<pid_t> mTid{0};
    std::atomic<bool> mLeft{false};
};

// Runs a call that is expected to block, on a thread of its own.
class BlockingCall {
public:
    explicit BlockingCall(std::function<void()> call)
        : mThread([this, call] {
              mProbe.arrive();
              call();
              mProbe.leave();
          }) {}
    ~BlockingCall() {
        if (mThread.joinable()) mThread.join();
    }

    bool waitBlocked() { return mProbe.waitBlocked(); }
    bool returned() const { return mProbe.left(); }
    void join() { mThread.join(); }

private:
    BlockProbe mProbe;
    std::thread mThread;
};

TEST(KXTaskQueueTest, PoolStartsNoThreadUntilFirstTask) {
    Journal journal;
    std::size_t before = processThreadCount();
    auto pool = makePool(2, "Lazy");
    EXPECT_LE(processThreadCount(), before);

    pool->addTask([&] { journal.add("ran"); });
    ASSERT_TRUE(journal.waitSize(1));
    EXPECT_NE(journal.threadOf("ran"), std::this_thread::get_id());
}

TEST(KXTaskQueueTest, MaximumOfZeroOrLessMeansOneWorker) {
    for (int maximum : {0, -3}) {
        SCOPED_TRACE(maximum);
        Gate gate;
        Journal journal;
        auto pool = makePool(maximum, "One");
        pool->addTask([&] {
            journal.add("first");
            gate.pass();
        });
        // The only worker is busy; a pool allowed a second one would start it now.
        pool->addTask([&] { journal.add("second"); });
        pool->addTask([&] { journal.add("third"); });
        gate.open();
        ASSERT_TRUE(journal.waitSize(3));
        EXPECT_EQ(journal.entries(), (std::vector<std::string>{"first", "second", "third"}));
        EXPECT_EQ(journal.threadOf("first"), journal.threadOf("second"));
        EXPECT_EQ(journal.threadOf("first"), journal.threadOf("third"));
    }
}

TEST(KXTaskQueueTest, DispatchGoesToLeastLoadedAndTiesToTheFront) {
    Gate gate;
    Journal journal;
    auto pool = makePool(2, "Dispatch");
    auto blocking = [&](const std::string& id) {
        return [&, id] {
            journal.add(id);
            gate.pass();
        };
    };
    pool->addTask(blocking("1"));  // creates A
    pool->addTask(blocking("2"));  // A busy: creates B, which goes first
    pool->addTask(blocking("3"));  // one each: the tie goes to B
    pool->addTask(blocking("4"));  // B holds two: A
    gate.open();
    ASSERT_TRUE(journal.waitSize(4));

    std::thread::id a = journal.threadOf("1");
    std::thread::id b = journal.threadOf("2");
    EXPECT_NE(a, b);
    EXPECT_EQ(journal.threadOf("3"), b);
    EXPECT_EQ(journal.threadOf("4"), a);
}

TEST(KXTaskQueueTest, CompareTaskCountOrdersByLoad) {
    Gate gate;
    Worker idle("");
    Worker busy("");
    busy.executeTask([&] { gate.pass(); });
    busy.executeTask([] {});
    busy.executeTask([] {});

    EXPECT_EQ(idle.taskCount(), 0u);
    EXPECT_EQ(busy.taskCount(), 3u);  // one running or about to, two waiting
    EXPECT_TRUE(compareTaskCount(&idle, &busy));
    EXPECT_FALSE(compareTaskCount(&busy, &idle));
    EXPECT_FALSE(compareTaskCount(&idle, &idle));
    gate.open();
}

TEST(KXTaskQueueTest, TaskPostedToItsOwnSerialQueueRunsAfterThePoster) {
    Journal journal;
    auto pool = makePool(1, "SelfPost");
    KXTaskQueue* raw = pool.get();
    pool->addTask([&, raw] {
        raw->addTask([&] { journal.add("posted"); });
        journal.add("poster returns");
    });
    ASSERT_TRUE(journal.waitSize(2));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"poster returns", "posted"}));
}

TEST(KXTaskQueueTest, ClearFromAnotherThreadWaitsForTheRunningTaskAndDropsTheRest) {
    Gate started;
    Gate release;
    Journal journal;
    Worker worker("Clear");
    worker.executeTask([&] {
        started.open();
        release.pass();
        journal.add("running returns");
    });
    worker.executeTask([&] { journal.add("waiting 1"); });
    worker.executeTask([&] { journal.add("waiting 2"); });
    ASSERT_TRUE(started.waitOpen());

    BlockingCall clearer([&] {
        worker.clearTask();
        journal.add("clear returns");
    });
    ASSERT_TRUE(clearer.waitBlocked());
    EXPECT_FALSE(clearer.returned());
    release.open();
    clearer.join();

    worker.executeTask([&] { journal.add("after clear"); });
    ASSERT_TRUE(journal.waitSize(3));
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"running returns", "clear returns", "after clear"}));
}

// Clearing from the task itself, on a lone worker and on a pool: the clear must return at once,
// leave the running task (and what it captured) intact, and keep tasks posted after it.
TEST(KXTaskQueueTest, ClearFromTheRunningTaskKeepsItAndLaterPosts) {
    auto pool = makePool(1, "ClearSelfPool");
    Worker worker("ClearSelf");
    struct Target {
        const char* name;
        std::function<void(KXTaskQueue::Task)> post;
        std::function<void()> clear;
    };
    std::vector<Target> targets = {
        {"worker", [&](KXTaskQueue::Task t) { worker.executeTask(std::move(t)); },
         [&] { worker.clearTask(); }},
        {"pool", [&](KXTaskQueue::Task t) { pool->addTask(std::move(t)); }, [&] { pool->clearTask(); }},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        Journal journal;
        // Heap-held capture: reading it after the clear shows the running task was not destroyed.
        std::string captured(100, 'x');
        target.post([&, captured] {
            target.post([&] { journal.add("dropped"); });
            target.clear();
            target.post([&] { journal.add("posted after clear"); });
            journal.add("task ends with " + std::to_string(captured.size()));
        });
        ASSERT_TRUE(journal.waitSize(2));
        EXPECT_EQ(journal.entries(), (std::vector<std::string>{"task ends with 100", "posted after clear"}));
    }
}

// A task clears its own pool: its own worker at once, then the other once that one's running task
// has returned. Neither worker runs a task that was waiting.
TEST(KXTaskQueueTest, TaskClearingItsPoolWaitsForTheOtherWorker) {
    Gate go;
    Gate startedB;
    Gate releaseB;
    BlockProbe clearing;
    Journal journal;
    auto pool = makePool(2, "ClearAll");
    KXTaskQueue* raw = pool.get();
    pool->addTask([&, raw] {  // A
        go.pass();
        clearing.arrive();
        raw->clearTask();
        journal.add("clear returns");
    });
    pool->addTask([&] {  // B
        startedB.open();
        releaseB.pass();
        journal.add("B returns");
    });
    pool->addTask([&] { journal.add("waiting on B"); });
    pool->addTask([&] { journal.add("waiting on A"); });
    ASSERT_TRUE(startedB.waitOpen());
    go.open();
    ASSERT_TRUE(clearing.waitBlocked());
    releaseB.open();
    ASSERT_TRUE(journal.waitSize(2));

    pool->addTask([&] { journal.add("after clear"); });
    ASSERT_TRUE(journal.waitSize(3));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"B returns", "clear returns", "after clear"}));
}

TEST(KXTaskQueueTest, TaskCountCountsWaitingAndRunning) {
    Gate started;
    Gate release;
    Worker worker("Count");
    EXPECT_EQ(worker.taskCount(), 0u);
    worker.executeTask([&] {
        started.open();
        release.pass();
    });
    worker.executeTask([] {});
    worker.executeTask([] {});
    ASSERT_TRUE(started.waitOpen());
    EXPECT_EQ(worker.taskCount(), 3u);
    release.open();
}

TEST(KXTaskQueueTest, WorkerDestroyedRightAfterConstructionEndsItsThread) {
    for (int i = 0; i < 50; ++i) {
        Worker worker("Short-lived");
    }
    // A thread that missed the stop would keep its destructor (join) from returning.
    SUCCEED();
}

TEST(KXTaskQueueTest, DestroyedByItsOwnTaskWithoutWaiting) {
    struct Owner {
        const char* name;
        std::function<void(std::shared_ptr<void>&, KXTaskQueue::Task&&)> make;
    };
    std::vector<Owner> owners = {
        {"worker",
         [](std::shared_ptr<void>& holder, KXTaskQueue::Task&& task) {
             auto worker = std::make_shared<Worker>("SelfDestroy");
             holder = worker;
             worker->executeTask(std::move(task));
         }},
        {"pool",
         [](std::shared_ptr<void>& holder, KXTaskQueue::Task&& task) {
             auto pool = makePool(1, "SelfDestroyPool");
             holder = pool;
             pool->addTask(std::move(task));
         }},
    };
    for (const Owner& owner : owners) {
        SCOPED_TRACE(owner.name);
        std::shared_ptr<void> holder;
        Gate posted;
        Journal journal;
        std::atomic<pid_t> tid{0};
        owner.make(holder, [&] {
            posted.pass();
            tid = currentTid();
            holder.reset();  // the last hold: the queue goes on its own thread
            journal.add("task completes");
        });
        posted.open();
        ASSERT_TRUE(journal.waitSize(1));
        EXPECT_TRUE(waitThreadGone(tid));
    }
}

TEST(KXTaskQueueTest, PoolDestructorWaitsForRunningTasksAndDropsTheRest) {
    Gate startedA;
    Gate startedB;
    Gate release;
    Journal journal;
    auto pool = makePool(2, "Teardown");
    KXTaskQueue* raw = pool.get();
    pool->addTask([&, raw] {
        startedA.open();
        release.pass();
        raw->addTask([&] { journal.add("posted during teardown"); });
        journal.add("A returns");
    });
    pool->addTask([&] {
        startedB.open();
        release.pass();
        journal.add("B returns");
    });
    pool->addTask([&] { journal.add("waiting"); });
    ASSERT_TRUE(startedA.waitOpen());
    ASSERT_TRUE(startedB.waitOpen());

    BlockingCall destroyer([&] { pool.reset(); });
    ASSERT_TRUE(destroyer.waitBlocked());
    EXPECT_FALSE(destroyer.returned());
    release.open();
    destroyer.join();

    std::vector<std::string> entries = journal.entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"A returns", "B returns"}));
}

TEST(KXTaskQueueTest, WorkersBearTheQueueNameCutToThePlatformLimit) {
    struct Case {
        std::string name;
        std::string threadName;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"LogingTaskQueue", "LogingTaskQueue"},
        {"SlowMessageQueue", "SlowMessageQueu"},
        {"DownloadThumbnailAttachmentsQueue", "DownloadThumbna"},
        {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},  // a two-byte character across the cut
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Worker::platformThreadName(c.name), c.threadName) << c.name;
    }

    Gate release;
    Journal journal;
    auto pool = makePool(2, "SlowMessageQueue");
    EXPECT_EQ(pool->name(), "SlowMessageQueue");
    for (const char* id : {"1", "2"}) {
        pool->addTask([&, id = std::string(id)] {
            journal.add(id + ":" + currentThreadName());
            release.pass();
        });
    }
    ASSERT_TRUE(journal.waitSize(2));
    release.open();
    std::vector<std::string> entries = journal.entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"1:SlowMessageQueu", "2:SlowMessageQueu"}));
    EXPECT_EQ(pool->getThread()->name(), "SlowMessageQueue");

    // An unnamed worker keeps the name it inherits from the thread that made it.
    Worker unnamed("");
    std::string inherited = currentThreadName();
    unnamed.executeTask([&] { journal.add("unnamed:" + currentThreadName()); });
    ASSERT_TRUE(journal.waitSize(3));
    EXPECT_EQ(journal.entries().back(), "unnamed:" + inherited);
}

// A worker that cannot be started (a thread limit) ends neither the post nor the process: the
// task waits for the busy worker when the pool has one, else the post fails and drops it (a
// promise it holds is broken, so a waiter is not left hanging); one error line each time, and the
// next post starts a worker again.
TEST(KXTaskQueueTest, AWorkerThatCannotStartLeavesTheTaskWaitingOrThePostFailed) {
    struct Case {
        const char* name;
        bool busyWorker;  // the pool already has a worker, busy with a task
        const char* line;
    };
    const std::vector<Case> cases = {
        {"a busy worker takes it", true, "the task waits for a busy worker"},
        {"no worker to take it", false, "the task is dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FreshLog log;
        Gate gate;
        Journal journal;
        auto pool = makePool(2, "Refused");
        if (c.busyWorker) {
            ASSERT_TRUE(pool->addTask([&] {
                journal.add("busy");
                gate.pass();
            }));
            ASSERT_TRUE(journal.waitSize(1));
        }
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> ranFuture = ran->get_future();
        KXThreadStart::failNext(1);
        const bool posted = pool->addTask([&journal, ran] {
            journal.add("refused");
            ran->set_value();
        });
        ran.reset();
        KXThreadStart::failNext(0);
        gate.open();
        EXPECT_EQ(posted, c.busyWorker);
        std::vector<std::string> lines = log.linesContaining("task queue Refused: no thread could be started");
        EXPECT_EQ(lines.size(), 1u);
        for (const std::string& line : lines) EXPECT_NE(line.find(c.line), std::string::npos) << line;
        if (c.busyWorker) {
            ASSERT_EQ(ranFuture.wait_for(kPatience), std::future_status::ready);
            ranFuture.get();
            EXPECT_EQ(journal.threadOf("refused"), journal.threadOf("busy"));
        } else {
            ASSERT_EQ(ranFuture.wait_for(0s), std::future_status::ready);
            EXPECT_THROW(ranFuture.get(), std::future_error);
            EXPECT_TRUE(pool->addTask([&] { journal.add("later"); }));
            ASSERT_TRUE(journal.waitSize(1));
            EXPECT_EQ(journal.entries(), (std::vector<std::string>{"later"}));
        }
    }
}

}  // namespace
}  // namespace kalvexo
