/*
 * Tests waiting for an answer that another thread delivers, first on a single semaphore and then
 * on the tracker that files waits under string keys. The order that matters is to arm or prepare
 * first, then send the request, then block: a signal that arrives in between is kept, while one
 * sent before arming is dropped. A wait ends as notified, cancelled or timed out and hands back a
 * code with the result. Many tests signal before they block, so they need no sleeps to get the
 * order right, and their long limit turns a lost signal into a failed check.
 */
#include "runtime/kxsemaphoretracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxtaskqueue.h"

namespace kalvexo {
namespace {

using Semaphore = KXSemaphoreTracker::KXSemaphore;
using namespace std::chrono_literals;

// Long enough that only a lost notify reaches it.
constexpr int64_t kLostMs = 10000;

// The steady clock is not moved by changes of the system time. Fractions are cut off, so a result
// of 30 means that at least 30 ms have really passed.
int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// ---- the semaphore on its own ----

TEST(KXSemaphoreTest, SignalOnANeverArmedSemaphoreIsDropped) {
    Semaphore semaphore;
    semaphore.cancel(-2);
    semaphore.notify(5);
    // Starts at a value that no signal uses, so the 0 below shows that wait writes the code even
    // when it times out.
    int code = 99;
    EXPECT_EQ(semaphore.wait(code, 20), KXSemaphoreTracker::TIMEOUT);
    EXPECT_EQ(code, 0);  // the code was dropped with the signal
}

TEST(KXSemaphoreTest, WaitArmsAfreshSoAnEarlierSignalIsNotSeen) {
    Semaphore semaphore;
    // Leaves the semaphore armed although its wait is over, which is the state that the cancel
    // below meets.
    EXPECT_EQ(semaphore.wait(10), KXSemaphoreTracker::TIMEOUT);
    semaphore.cancel(-2);  // no wait in progress
    int code = 0;
    EXPECT_EQ(semaphore.wait(code, 20), KXSemaphoreTracker::TIMEOUT);
    EXPECT_EQ(code, -2);  // an armed semaphore keeps the code, but the new wait ignores the state
}

TEST(KXSemaphoreTest, SignalBetweenArmAndBlockEndsTheBlockAtOnce) {
    struct Case {
        const char* name;
        std::function<void(Semaphore&)> signal;
        KXSemaphoreTracker::Result result;
        int code;
    };
    // In the last case the cancel carries no code: it replaces the result but leaves the 1 stored
    // by the notify, giving CANCELLED with 1.
    const std::vector<Case> cases = {
        {"notify", [](Semaphore& s) { s.notify(); }, KXSemaphoreTracker::NOTIFIED, 0},
        {"notify 5", [](Semaphore& s) { s.notify(5); }, KXSemaphoreTracker::NOTIFIED, 5},
        {"cancel -2", [](Semaphore& s) { s.cancel(-2); }, KXSemaphoreTracker::CANCELLED, -2},
        {"notify then cancel",
         [](Semaphore& s) {
             s.notify(1);
             s.cancel();
         },
         KXSemaphoreTracker::CANCELLED, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Semaphore semaphore;
        // Without this the signal would be dropped. block is used below because wait would arm
        // again and so ignore the signal.
        semaphore.arm();
        c.signal(semaphore);
        int code = 0;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(semaphore.block(code, kLostMs), c.result);
        EXPECT_EQ(code, c.code);
        EXPECT_LT(elapsedMs(start), kLostMs);
    }
}

TEST(KXSemaphoreTest, BlockWithoutArmReturnsAtOnce) {
    Semaphore semaphore;
    // A limit of 0 otherwise means no limit, so this returns only because an unarmed semaphore
    // does not block at all.
    EXPECT_EQ(semaphore.block(0), KXSemaphoreTracker::TIMEOUT);
}

TEST(KXSemaphoreTest, CancelFromAnotherThreadWakesAnUnlimitedWait) {
    Semaphore semaphore;
    // Armed before the thread starts, so the cancel counts whether it comes before or during the
    // block.
    semaphore.arm();
    std::thread canceller([&] { semaphore.cancel(-3); });
    int code = 0;
    EXPECT_EQ(semaphore.block(code, 0), KXSemaphoreTracker::CANCELLED);
    EXPECT_EQ(code, -3);
    // The thread refers to the local semaphore and must have ended before that goes out of scope.
    canceller.join();
}

// ---- the tracker ----

// A waiter blocked on its own thread under one key, with no time limit.
class Waiter {
public:
    Waiter(KXSemaphoreTracker& tracker, const std::string& key, int64_t timeoutMs = 0) {
        // The key is copied into the task, but the tracker is held by reference and must outlive
        // the wait.
        mResult = std::async(std::launch::async, [&tracker, key, timeoutMs] {
            int code = 0;
            KXSemaphoreTracker::Result result = tracker.wait(key, code, timeoutMs);
            return std::make_pair(result, code);
        });
    }
    // Blocks until the wait has ended. The result can be fetched only once, as the future gives it
    // up.
    std::pair<KXSemaphoreTracker::Result, int> get() { return mResult.get(); }

private:
    // A future from std::async waits for its task when it is destroyed, so a waiter without a time
    // limit has to be signalled before it goes out of scope.
    std::future<std::pair<KXSemaphoreTracker::Result, int>> mResult;
};

// A signal that reaches the key as soon as it is registered: the waiter may or may not have
// begun to block, and must end either way.
void waitRegistered(KXSemaphoreTracker& tracker, const std::string& key) {
    while (!tracker.isWaiting(key)) std::this_thread::yield();
}

TEST(KXSemaphoreTrackerTest, SignalsEndAnUnlimitedWaitWithTheirResultAndCode) {
    struct Case {
        const char* name;
        int64_t timeoutMs;  // 0 or less: no limit
        std::function<bool(KXSemaphoreTracker&)> signal;
        KXSemaphoreTracker::Result result;
        int code;
    };
    // Every signal reports true because the key has a waiter. filter takes a whole text, finds "k"
    // in it and notifies without a code, hence the 0.
    const std::vector<Case> cases = {
        {"notify 5", 0, [](KXSemaphoreTracker& t) { return t.notify("k", 5); }, KXSemaphoreTracker::NOTIFIED,
         5},
        {"notify", -1, [](KXSemaphoreTracker& t) { return t.notify("k"); }, KXSemaphoreTracker::NOTIFIED, 0},
        {"cancel 213", 0, [](KXSemaphoreTracker& t) { return t.cancel("k", 213); },
         KXSemaphoreTracker::CANCELLED, 213},
        {"cancel", -100, [](KXSemaphoreTracker& t) { return t.cancel("k"); }, KXSemaphoreTracker::CANCELLED,
         0},
        {"filter", 0, [](KXSemaphoreTracker& t) { return t.filter("ack for k"); },
         KXSemaphoreTracker::NOTIFIED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXSemaphoreTracker tracker;
        Waiter waiter(tracker, "k", c.timeoutMs);
        // A signal sent before the key is registered would be lost, and these waits have no limit
        // to end them.
        waitRegistered(tracker, "k");
        EXPECT_TRUE(c.signal(tracker));
        auto [result, code] = waiter.get();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(code, c.code);
        // The tracker's wait returns only after it has withdrawn the key, so no polling is needed
        // once get() is back.
        EXPECT_FALSE(tracker.isWaiting("k"));
        EXPECT_EQ(tracker.count(), 0u);
    }
}

TEST(KXSemaphoreTrackerTest, TimeoutEndsTheWaitAndUnregistersTheKey) {
    KXSemaphoreTracker tracker;
    // The 7 must be overwritten: a timeout reports code 0, not whatever the caller had there.
    int code = 7;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tracker.wait("k", code, 30), KXSemaphoreTracker::TIMEOUT);
    EXPECT_GE(elapsedMs(start), 30);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(tracker.isWaiting("k"));
    // The same key can be waited on again after a timeout.
    EXPECT_EQ(tracker.wait("k", 1), KXSemaphoreTracker::TIMEOUT);
}

TEST(KXSemaphoreTrackerTest, SignalForAnUnregisteredKeyChangesNothing) {
    KXSemaphoreTracker tracker;
    // False tells the caller that nobody was waiting under this key.
    EXPECT_FALSE(tracker.notify("nobody"));
    EXPECT_FALSE(tracker.notify("nobody", 3));
    EXPECT_FALSE(tracker.cancel("nobody"));
    EXPECT_FALSE(tracker.cancel("nobody", 3));
    EXPECT_FALSE(tracker.filter("nobody"));
    EXPECT_EQ(tracker.count(), 0u);
    // Nothing was kept for a later wait either.
    EXPECT_EQ(tracker.wait("nobody", 10), KXSemaphoreTracker::TIMEOUT);
}

TEST(KXSemaphoreTrackerTest, AnswerBetweenPrepareAndWaitIsKept) {
    KXSemaphoreTracker tracker;
    // Registers and arms in one step, before any request would go out, so an answer can no longer
    // come too early.
    auto pending = tracker.prepare("msg-1");
    EXPECT_TRUE(tracker.isWaiting("msg-1"));
    EXPECT_EQ(pending.key(), "msg-1");
    EXPECT_TRUE(tracker.notify("msg-1", -5));  // the answer beats the wait
    int code = 0;
    EXPECT_EQ(pending.wait(code, kLostMs), KXSemaphoreTracker::NOTIFIED);
    EXPECT_EQ(code, -5);
    EXPECT_FALSE(tracker.isWaiting("msg-1"));
    // Waits once.
    EXPECT_EQ(pending.wait(code, 10), KXSemaphoreTracker::CANCELLED);
}

TEST(KXSemaphoreTrackerTest, PreparedRegistrationWithoutWaitIsWithdrawn) {
    KXSemaphoreTracker tracker;
    {
        auto pending = tracker.prepare("k");
        EXPECT_EQ(tracker.count(), 1u);
    }
    EXPECT_FALSE(tracker.isWaiting("k"));

    // A move hands the registration over; only the last holder withdraws it.
    auto first = tracker.prepare("moved");
    auto second = std::move(first);
    // The object that was moved from holds no registration, so it reports CANCELLED without
    // waiting and leaves "moved" to its new holder.
    EXPECT_EQ(first.wait(10), KXSemaphoreTracker::CANCELLED);  // NOLINT: use after move is the case
    EXPECT_TRUE(tracker.isWaiting("moved"));
    second = tracker.prepare("other");  // the assignment withdraws "moved"
    EXPECT_FALSE(tracker.isWaiting("moved"));
    EXPECT_TRUE(tracker.isWaiting("other"));
}

TEST(KXSemaphoreTrackerTest, WaitsUnderOneKeyEndTogether) {
    KXSemaphoreTracker tracker;
    auto early = tracker.prepare("k");
    auto late = tracker.prepare("k");  // joins without arming again
    EXPECT_EQ(tracker.count(), 1u);
    std::vector<std::future<KXSemaphoreTracker::Result>> results;
    // Each task copies the pointer, as the loop variable changes. Both objects outlive the tasks,
    // whose results are collected below.
    for (auto* pending : {&early, &late}) {
        results.push_back(std::async(std::launch::async, [pending] { return pending->wait(kLostMs); }));
    }
    // May come before either thread has begun to block. Both still see it, because arming was done
    // by prepare and not by wait.
    EXPECT_TRUE(tracker.notify("k"));
    for (auto& result : results) EXPECT_EQ(result.get(), KXSemaphoreTracker::NOTIFIED);
    EXPECT_FALSE(tracker.isWaiting("k"));
}

TEST(KXSemaphoreTrackerTest, KeyStaysRegisteredUntilItsLastWaiterLeaves) {
    KXSemaphoreTracker tracker;
    auto first = tracker.prepare("k");
    auto second = tracker.prepare("k");
    tracker.notify("k", 4);
    int code = 0;
    EXPECT_EQ(first.wait(code, kLostMs), KXSemaphoreTracker::NOTIFIED);
    EXPECT_TRUE(tracker.isWaiting("k"));
    // A newcomer joins the answered registration and shares its one result.
    auto third = tracker.prepare("k");
    // Arming afresh for the third holder would have wiped the answer that this second one had not
    // collected yet.
    EXPECT_EQ(second.wait(code, kLostMs), KXSemaphoreTracker::NOTIFIED);
    EXPECT_EQ(third.wait(code, kLostMs), KXSemaphoreTracker::NOTIFIED);
    EXPECT_EQ(code, 4);
    EXPECT_FALSE(tracker.isWaiting("k"));
}

TEST(KXSemaphoreTrackerTest, RemoveAllCancelsEveryWaitAndKeysStayUntilWaitersLeave) {
    for (bool withCode : {true, false}) {
        SCOPED_TRACE(withCode);
        KXSemaphoreTracker tracker;
        auto a = tracker.prepare("a");
        auto b = tracker.prepare("b");
        // Only signals the waits; it does not erase their keys. Each holder withdraws its own when
        // it leaves, so the count falls from 2 to 1 to 0 below.
        withCode ? tracker.removeAll(-1) : tracker.removeAll();
        EXPECT_TRUE(tracker.isWaiting("a"));
        EXPECT_EQ(tracker.count(), 2u);
        // The 42 shows that removeAll without a code still sets the caller's code, to 0.
        int code = 42;
        EXPECT_EQ(a.wait(code, kLostMs), KXSemaphoreTracker::CANCELLED);
        EXPECT_EQ(code, withCode ? -1 : 0);
        EXPECT_EQ(tracker.count(), 1u);
        EXPECT_EQ(b.wait(code, kLostMs), KXSemaphoreTracker::CANCELLED);
        EXPECT_EQ(tracker.count(), 0u);
    }
}

TEST(KXSemaphoreTrackerTest, FilterNotifiesTheKeysThatOccurInTheText) {
    KXSemaphoreTracker tracker;
    auto shortKey = tracker.prepare("123");
    auto longKey = tracker.prepare("1234");
    // The key has to occur in one piece, so the space in "12 3" prevents a match.
    EXPECT_FALSE(tracker.filter("no match: 12 3"));
    // Contains "123" but not "1234", so the longer key stays unanswered and its wait below times
    // out.
    EXPECT_TRUE(tracker.filter("id=123;"));
    EXPECT_EQ(shortKey.wait(kLostMs), KXSemaphoreTracker::NOTIFIED);
    EXPECT_EQ(longKey.wait(20), KXSemaphoreTracker::TIMEOUT);

    // An empty key occurs in every text, so any filter call notifies it.
    auto empty = tracker.prepare("");
    EXPECT_TRUE(tracker.filter("anything"));
    EXPECT_EQ(empty.wait(kLostMs), KXSemaphoreTracker::NOTIFIED);
}

// Many requests, answered from another thread as soon as they are sent: no answer may be lost,
// and each wait gets its own answer's code.
TEST(KXSemaphoreTrackerTest, ConcurrentRequestsEachGetTheirAnswer) {
    KXSemaphoreTracker tracker;
    // Declared after the tracker and so destroyed before it, as its tasks hold a reference to the
    // tracker.
    KXTaskQueue::KXTaskQueueThread receiver("");
    constexpr int kThreads = 6;
    constexpr int kRequests = 200;
    std::vector<std::future<int>> failures;
    for (int t = 0; t < kThreads; ++t) {
        failures.push_back(std::async(std::launch::async, [&, t] {
            int failed = 0;
            for (int i = 0; i < kRequests; ++i) {
                // Thread number and request number together make each key unique, such as "3:17",
                // so no two requests share a registration.
                std::string key = std::to_string(t) + ":" + std::to_string(i);
                // Must come before the task is queued. The other way round, the answer could find
                // no registration and the wait would run to its limit.
                auto pending = tracker.prepare(key);
                // Key and number are copied because the waiting thread may already be in its next
                // round when this task finishes.
                receiver.executeTask([&tracker, key, i] { tracker.notify(key, i); });  // "send"
                int code = -1;
                // Comparing the code with i also catches an answer that was delivered to the wrong
                // request.
                if (pending.wait(code, kLostMs) != KXSemaphoreTracker::NOTIFIED || code != i) ++failed;
            }
            return failed;
        }));
    }
    for (auto& failed : failures) EXPECT_EQ(failed.get(), 0);
    EXPECT_EQ(tracker.count(), 0u);
}

}  // namespace
}  // namespace kalvexo
