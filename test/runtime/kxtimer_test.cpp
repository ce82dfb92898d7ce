#include "runtime/kxtimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxthreadstart.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: only a hang or a lost cancel reaches it.
constexpr auto kPatience = 10s;

// The callbacks a timer made: result, time since the recorder was made, thread.
class Recorder {
public:
    struct Call {
        KXTimer::Result result;
        int64_t atMs;
        std::thread::id thread;
    };

    KXTimer::Callback callback(std::function<void(KXTimer::Result)> then = nullptr) {
        return [this, then](KXTimer::Result result) {
            record(result);
            if (then) then(result);
        };
    }
    // Notifies under the lock: a waiter may destroy the recorder as soon as it can take the lock.
    void record(KXTimer::Result result) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back({result, sinceStartMs(), std::this_thread::get_id()});
        mCondition.notify_all();
    }
    bool waitCount(std::size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, kPatience, [&] { return mCalls.size() >= count; });
    }
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    std::vector<KXTimer::Result> results() {
        std::vector<KXTimer::Result> results;
        for (const Call& call : calls()) results.push_back(call.result);
        return results;
    }
    int64_t sinceStartMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mStart).count();
    }

private:
    const Clock::time_point mStart = Clock::now();
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<Call> mCalls;
};

using Results = std::vector<KXTimer::Result>;

TEST(KXTimerTest, OneShotFiresOnceOnItsOwnThreadThenStops) {
    Recorder recorder;
    auto timer = std::make_unique<KXTimer>(100, recorder.callback(), false);
    EXPECT_TRUE(timer->isRunning());
    ASSERT_TRUE(recorder.waitCount(1));
    Recorder::Call fired = recorder.calls().front();
    EXPECT_EQ(fired.result, KXTimer::ELAPSED);
    EXPECT_GE(fired.atMs, 100);
    EXPECT_NE(fired.thread, std::this_thread::get_id());

    timer->cancel();  // stopped by now, or ending its run: nothing to call back either way
    EXPECT_FALSE(timer->isRunning());
    timer.reset();
    EXPECT_EQ(recorder.results(), (Results{KXTimer::ELAPSED}));
}

// Scaled down from the keep-alive: each interval starts when the previous callback has returned.
TEST(KXTimerTest, RepeatingPeriodIsIntervalPlusCallbackTime) {
    constexpr int kIntervalMs = 30;
    constexpr auto kWork = 10ms;
    Recorder recorder;
    KXTimer timer(kIntervalMs,
                  recorder.callback([&](KXTimer::Result) { std::this_thread::sleep_for(kWork); }), true);
    ASSERT_TRUE(recorder.waitCount(3));
    timer.cancel();
    std::vector<Recorder::Call> calls = recorder.calls();
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(calls[k - 1].result, KXTimer::ELAPSED);
        EXPECT_GE(calls[k - 1].atMs, k * kIntervalMs + (k - 1) * 10);
    }
}

// Each way of ending a waiting run: the callback gets CANCELLED before the call returns, and
// nothing follows.
TEST(KXTimerTest, EndingAWaitingRunCallsBackCancelledFirst) {
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<KXTimer>&, Recorder& other)> end;
    };
    const std::vector<Case> cases = {
        {"cancel", [](std::unique_ptr<KXTimer>& t, Recorder&) { t->cancel(); }},
        {"start with 0",
         [](std::unique_ptr<KXTimer>& t, Recorder& other) { t->start(0, other.callback(), true); }},
        {"destroy", [](std::unique_ptr<KXTimer>& t, Recorder&) { t.reset(); }},
    };
    constexpr int kIntervalMs = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        Recorder other;
        auto timer = std::make_unique<KXTimer>(kIntervalMs, recorder.callback(), true);
        auto start = Clock::now();
        c.end(timer, other);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kIntervalMs / 2));  // not by the deadline
        EXPECT_EQ(recorder.results(), (Results{KXTimer::CANCELLED}));
        if (timer) {
            EXPECT_FALSE(timer->isRunning());
            timer.reset();
        }
        EXPECT_EQ(recorder.results(), (Results{KXTimer::CANCELLED}));
        EXPECT_TRUE(other.results().empty());
    }
}

// The run has usually not begun to wait when the cancel comes; the cancel must still reach it
// at once, not after the interval.
TEST(KXTimerTest, CancelRightAfterStartIsNeverLost) {
    constexpr int kRuns = 10;
    constexpr int kIntervalMs = 2000;
    Recorder recorder;
    KXTimer timer(0, nullptr, false);
    for (int i = 0; i < kRuns; ++i) {
        timer.start(kIntervalMs, recorder.callback(), false);
        auto start = Clock::now();
        timer.cancel();
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kIntervalMs / 2));
    }
    EXPECT_EQ(recorder.results(), Results(kRuns, KXTimer::CANCELLED));
}

TEST(KXTimerTest, CancelFromTheCallbackEndsARepeatingTimerSilently) {
    constexpr int kIntervalMs = 20;
    Recorder recorder;
    KXTimer timer(0, nullptr, false);
    timer.start(
        kIntervalMs,
        [&](KXTimer::Result result) {
            timer.cancel();
            recorder.record(result);
        },
        true);
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_FALSE(timer.isRunning());
    // A timer that went on would fire again within this.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIntervalMs));
    EXPECT_EQ(recorder.results(), (Results{KXTimer::ELAPSED}));
}

TEST(KXTimerTest, StartFromTheCallbackReplacesTheRun) {
    Recorder first;
    Recorder second;
    int64_t restartedAtMs = 0;
    KXTimer timer(0, nullptr, false);
    timer.start(20, first.callback([&](KXTimer::Result result) {
        if (result != KXTimer::ELAPSED) return;
        restartedAtMs = second.sinceStartMs();
        timer.start(60, second.callback(), false);
    }),
                false);
    ASSERT_TRUE(second.waitCount(1));
    std::vector<Recorder::Call> calls = second.calls();
    EXPECT_EQ(calls.front().result, KXTimer::ELAPSED);
    EXPECT_GE(calls.front().atMs - restartedAtMs, 60);
    timer.cancel();
    EXPECT_EQ(first.results(), (Results{KXTimer::ELAPSED}));
    EXPECT_EQ(second.results(), (Results{KXTimer::ELAPSED}));
}

TEST(KXTimerTest, NonPositiveIntervalLeavesTheTimerStopped) {
    for (int interval : {0, -5}) {
        SCOPED_TRACE(interval);
        Recorder recorder;
        KXTimer timer(interval, recorder.callback(), true);
        EXPECT_FALSE(timer.isRunning());
        timer.cancel();
        EXPECT_TRUE(recorder.results().empty());
        timer.start(20, recorder.callback(), false);
        ASSERT_TRUE(recorder.waitCount(1));
        EXPECT_EQ(recorder.results(), (Results{KXTimer::ELAPSED}));
    }
}

TEST(KXTimerTest, DestroyedFromItsOwnCallback) {
    Recorder recorder;
    std::unique_ptr<KXTimer> timer = std::make_unique<KXTimer>(0, nullptr, false);
    timer->start(
        20,
        [&](KXTimer::Result result) {
            timer.reset();
            recorder.record(result);  // still inside the run of a destroyed timer
        },
        true);
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_EQ(recorder.results(), (Results{KXTimer::ELAPSED}));
}

// Starts and cancels from two threads, and re-arms from the callback, all at once: nothing may
// deadlock, and once the last cancel has returned nothing calls back.
TEST(KXTimerTest, ConcurrentStartsAndCancelsSettle) {
    Recorder recorder;
    KXTimer timer(0, nullptr, false);
    std::atomic<bool> rearm{true};
    KXTimer::Callback callback = [&](KXTimer::Result result) {
        recorder.record(result);
        if (result == KXTimer::ELAPSED && rearm) timer.start(1, recorder.callback(), false);
    };
    auto hammer = [&](int seed) {
        for (int i = 0; i < 200; ++i) {
            if ((i + seed) % 3 == 0) {
                timer.cancel();
            } else {
                timer.start(1 + (i % 3), callback, (i % 2) == 0);
            }
        }
    };
    std::thread a(hammer, 0);
    std::thread b(hammer, 1);
    a.join();
    b.join();
    rearm = false;
    // A callback that read the flag before it dropped may have re-armed after the first cancel;
    // the runs it started see the flag down.
    timer.cancel();
    timer.cancel();
    EXPECT_FALSE(timer.isRunning());
    std::size_t settled = recorder.calls().size();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.calls().size(), settled);
}

// A timer whose worker thread cannot be started (a thread limit) ends neither its caller nor the
// process: it stays stopped and never calls back, its start answers false with one error line, and
// a later start that gets a thread runs as usual. Refused: the construction's own start (two
// starts: its worker, then the start's retry), or a start after a construction that got none.
TEST(KXTimerTest, AWorkerThatCannotStartLeavesTheTimerStoppedAndSaysSo) {
    struct Case {
        const char* name;
        int refusedAtConstruction;  // thread starts refused while the timer is made
        int constructionIntervalMs;
        bool restart;  // a start after the construction, itself refused
    };
    const std::vector<Case> cases = {
        {"its construction starts it", 2, 40, false},
        {"a start after a construction without thread", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FreshLog log;
        Recorder recorder;
        KXThreadStart::failNext(c.refusedAtConstruction);
        KXTimer timer(c.constructionIntervalMs, recorder.callback(), false);
        if (c.restart) {
            KXThreadStart::failNext(1);
            EXPECT_FALSE(timer.start(40, recorder.callback(), true));
        }
        KXThreadStart::failNext(0);
        EXPECT_FALSE(timer.isRunning());
        timer.cancel();
        EXPECT_EQ(log.linesContaining("timer: no thread could be started").size(), 1u);
        EXPECT_TRUE(recorder.results().empty());

        EXPECT_TRUE(timer.start(20, recorder.callback(), false));
        ASSERT_TRUE(recorder.waitCount(1));
        EXPECT_EQ(recorder.results(), (Results{KXTimer::ELAPSED}));
    }
}

}  // namespace
}  // namespace kalvexo
