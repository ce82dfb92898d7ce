#include "runtime/kxwaitabort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/kxsemaphoretracker.h"

namespace kalvexo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kLongMs = 60000;

// The calling thread's check for the test's life: says "ending" once `ending` is set, and
// remembers the threads it was asked on.
class ThreadCheck {
public:
    ThreadCheck() {
        KXWaitAbort::setThreadCheck([this] {
            asked.store(true);
            askedElsewhere.store(askedElsewhere.load() || std::this_thread::get_id() != owner);
            return ending.load();
        });
    }
    ~ThreadCheck() { KXWaitAbort::setThreadCheck({}); }

    std::thread::id owner = std::this_thread::get_id();
    std::atomic<bool> ending{false};
    std::atomic<bool> asked{false};
    std::atomic<bool> askedElsewhere{false};
};

// Sets flag once the wait has surely begun and some polls have passed.
std::thread setLater(std::atomic<bool>& flag) {
    return std::thread([&flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * KXWaitAbort::kPollMs));
        flag.store(true);
    });
}

// A semaphore wait, a keyed wait and a condition wait on a watching thread end once the
// thread's check says it is ending: the first two as a time-out, the condition wait unmet; long
// before their limits, and asking on the waiting thread only.
TEST(KXWaitAbortTest, WatchedWaitsEndOnceTheThreadIsEnding) {
    struct Case {
        const char* name;
        std::function<bool()> waitEnded;  // true: ended as abandoned
    };
    KXSemaphoreTracker tracker;
    std::mutex mutex;
    std::condition_variable condition;
    const Case cases[] = {
        {"semaphore", [] {
             KXSemaphoreTracker::KXSemaphore semaphore;
             return semaphore.wait(kLongMs) == KXSemaphoreTracker::TIMEOUT;
         }},
        {"keyed wait", [&] {
             auto pending = tracker.prepare("k");
             int code = 7;
             return pending.wait(code, kLongMs) == KXSemaphoreTracker::TIMEOUT && code == 0;
         }},
        {"condition, no limit", [&] {
             std::unique_lock<std::mutex> lock(mutex);
             return !KXWaitAbort::waitUntil(condition, lock, std::nullopt, [] { return false; });
         }},
        {"condition, a limit", [&] {
             std::unique_lock<std::mutex> lock(mutex);
             return !KXWaitAbort::waitUntil(condition, lock, Clock::now() + std::chrono::milliseconds(kLongMs),
                                            [] { return false; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadCheck check;
        KXWaitAbort::Watch watch;
        std::thread setter = setLater(check.ending);
        const auto start = Clock::now();
        EXPECT_TRUE(c.waitEnded());
        setter.join();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(check.asked.load());
        EXPECT_FALSE(check.askedElsewhere.load());
        EXPECT_EQ(0u, tracker.count());
    }
}

// Watching changes nothing for a wait that gets its answer, also across several polls; a thread
// that does not watch is never asked, and its wait ends only by its answer.
TEST(KXWaitAbortTest, AnswersEndWaitsAsBeforeAndUnwatchedThreadsAreNotAsked) {
    for (const bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "watched" : "not watched");
        ThreadCheck check;
        check.ending.store(!watched);  // an unwatched thread's wait must not care
        std::unique_ptr<KXWaitAbort::Watch> watch;
        if (watched) watch = std::make_unique<KXWaitAbort::Watch>();
        KXSemaphoreTracker tracker;
        auto pending = tracker.prepare("answer");
        std::thread answer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * KXWaitAbort::kPollMs));
            tracker.notify("answer", 5);
        });
        int code = 0;
        EXPECT_EQ(KXSemaphoreTracker::NOTIFIED, pending.wait(code, kLongMs));
        EXPECT_EQ(5, code);
        answer.join();
        EXPECT_EQ(watched, check.asked.load());
    }
}

// A condition already met ends the wait as met, whatever the check says; once the check has said
// "ending", later waits of the thread end without asking again.
TEST(KXWaitAbortTest, AMetConditionWinsAndTheEndIsRemembered) {
    ThreadCheck check;
    KXWaitAbort::Watch watch;
    check.ending.store(true);
    std::mutex mutex;
    std::condition_variable condition;
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(KXWaitAbort::waitUntil(condition, lock, std::nullopt, [] { return true; }));
    EXPECT_FALSE(KXWaitAbort::waitUntil(condition, lock, std::nullopt, [] { return false; }));
    check.asked.store(false);
    check.ending.store(false);
    EXPECT_TRUE(KXWaitAbort::abandoned());
    EXPECT_FALSE(check.asked.load());
}

// The process-wide end, for good, so in a child process: a watched wait on a thread without a
// check ends, and an unwatched one does not.
TEST(KXWaitAbortDeathTest, AbortAllEndsWatchedWaits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread ender([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(3 * KXWaitAbort::kPollMs));
                KXWaitAbort::abortAll();
            });
            bool watchedEnded = false;
            {
                KXWaitAbort::Watch watch;
                KXSemaphoreTracker::KXSemaphore semaphore;
                const auto start = Clock::now();
                watchedEnded = semaphore.wait(kLongMs) == KXSemaphoreTracker::TIMEOUT &&
                               Clock::now() - start < std::chrono::seconds(10);
            }
            ender.join();
            KXSemaphoreTracker::KXSemaphore unwatched;
            auto unwatchedWait = std::async(std::launch::async, [&] { return unwatched.wait(kLongMs); });
            const bool unwatchedWaits =
                unwatchedWait.wait_for(std::chrono::milliseconds(5 * KXWaitAbort::kPollMs)) ==
                std::future_status::timeout;
            unwatched.notify();
            const bool answered = unwatchedWait.get() == KXSemaphoreTracker::NOTIFIED;
            std::exit(watchedEnded && KXWaitAbort::allAborted() && unwatchedWaits && answered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kalvexo
