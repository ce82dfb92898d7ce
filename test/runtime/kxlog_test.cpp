#include "runtime/kxlog.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxtaskqueue.h"
#include "runtime/kxthreadstart.h"
#include "support/kxtestlinecollector.h"
#include "support/kxtestlogfixture.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using test::LineCollector;

const std::string kPrefix = "[2024/03/05 09:07:02:045]: ";

// The clock stands at 2024-03-05 09:07:02.045 local time.
class LogTest : public test::LogFixture {
protected:
    LogTest() : LogFixture(localMicros(2024, 3, 5, 9, 7, 2, 45000)) {}
};

TEST_F(LogTest, LevelDecidesWhichStreamsAreLive) {
    struct Case {
        int32_t level;
        bool debug;
        bool warning;
    };
    const Case cases[] = {
        {0, true, true}, {1, false, true}, {2, false, false}, {5, false, false}, {-1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        mLog->setLogLevel(static_cast<KXLog::KXLogLevel>(c.level));
        EXPECT_EQ(c.level, mLog->getLogLevel());
        EXPECT_EQ(c.debug, mLog->getDebugLogStream().enabled());
        EXPECT_EQ(c.warning, mLog->getWarningLogStream().enabled());
        EXPECT_TRUE(mLog->getLogStream().enabled());
        EXPECT_TRUE(mLog->getErrorLogStream().enabled());
        lines();  // drops the empty lines of the enabled() probes

        mLog->getDebugLogStream() << "debug";
        mLog->getWarningLogStream() << "warning";
        mLog->getLogStream() << "plain";
        mLog->getErrorLogStream() << "error";
        std::vector<std::string> expected;
        if (c.debug) expected.push_back(kPrefix + "debug");
        if (c.warning) expected.push_back(kPrefix + "warning");
        expected.push_back(kPrefix + "plain");
        expected.push_back(kPrefix + "error");
        EXPECT_EQ(expected, lines());
    }
}

TEST_F(LogTest, LevelIsReadWhenTheStreamIsRequested) {
    {
        Logstream live = mLog->getDebugLogStream();
        mLog->setLogLevel(KXLog::KXLOG_ERROR);
        live << "kept";
    }
    {
        Logstream dead = mLog->getDebugLogStream();
        mLog->setLogLevel(KXLog::KXLOG_DEBUG);
        dead << "dropped";
    }
    EXPECT_EQ(std::vector<std::string>{kPrefix + "kept"}, lines());
}

TEST_F(LogTest, TimeStampFormat) {
    struct Case {
        int64_t micros;
        std::string line;
    };
    const Case cases[] = {
        {localMicros(2024, 3, 5, 9, 7, 2, 45000), "[2024/03/05 09:07:02:045]: abc"},
        {localMicros(2024, 3, 5, 9, 7, 2, 0), "[2024/03/05 09:07:02:000]: abc"},
        // Milliseconds are truncated, never rounded up into the next second.
        {localMicros(2024, 3, 5, 9, 7, 2, 999999), "[2024/03/05 09:07:02:999]: abc"},
        {localMicros(2023, 12, 31, 23, 59, 59, 1000), "[2023/12/31 23:59:59:001]: abc"},
        {localMicros(2024, 1, 1, 0, 0, 0, 0), "[2024/01/01 00:00:00:000]: abc"},
    };
    for (const Case& c : cases) {
        setClockMicros(c.micros);
        mLog->getLogStream() << "abc";
        EXPECT_EQ(std::vector<std::string>{c.line}, lines());
        EXPECT_EQ(c.line.substr(0, 27), KXLog::timePrefix(c.micros));
    }
}

TEST_F(LogTest, ValuesPrintWithDefaultFormatting) {
    enum class Sixteen { Value = 16 };
    enum Plain { Minus = -3 };
    const char* nullText = nullptr;
    char mutableText[] = "mutable";
    struct Case {
        std::string name;
        std::function<void(Logstream&)> append;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"bools", [](Logstream& s) { s << true << false; }, "10"},
        {"ints", [](Logstream& s) { s << 42 << " " << -7 << " " << 7L << " " << -8LL; }, "42 -7 7 -8"},
        {"unsigned", [](Logstream& s) { s << 3UL << " " << ULLONG_MAX; }, "3 18446744073709551615"},
        {"doubles", [](Logstream& s) { s << 0.1 << " " << 0.5 << " " << 1234567.0 << " " << 0.00001; },
         "0.1 0.5 1.23457e+06 1e-05"},
        {"enums", [](Logstream& s) { s << Sixteen::Value << " " << Minus; }, "16 -3"},
        {"texts", [&](Logstream& s) { s << "lit" << std::string("-obj-") << mutableText; },
         "lit-obj-mutable"},
        {"null text", [&](Logstream& s) { s << "a" << nullText << "b"; }, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Logstream stream = mLog->getLogStream();
            c.append(stream);
        }
        EXPECT_EQ(std::vector<std::string>{kPrefix + c.text}, lines());
    }
}

// Each thread reuses its line buffer: what one line set on its stream must not reach the next.
TEST_F(LogTest, FormattingStartsAfreshOnEveryLine) {
    mLog->getLogStream() << std::hex << std::showbase << std::uppercase << std::boolalpha << std::fixed
                         << std::setprecision(2) << std::setfill('*') << std::left << 255 << " " << true
                         << " " << 1.5 << " " << std::setw(4) << 7;
    mLog->getLogStream() << 255 << " " << true << " " << 1.5 << " " << 0.00001 << " " << std::setw(4) << 7;
    EXPECT_EQ((std::vector<std::string>{kPrefix + "0XFF true 1.50 0X7*", kPrefix + "255 1 1.5 1e-05    7"}),
              lines());
}

// A value whose making logs a line of its own, on the same thread, while the outer line is open:
// both lines come out whole, the inner one first since it is finished first.
TEST_F(LogTest, LineOpenedWhileAnotherIsBuiltKeepsBothWhole) {
    const auto inner = [this](const char* text) {
        mLog->getLogStream() << text;
        return 7;
    };
    {
        Logstream outer = mLog->getLogStream();
        outer << "outer " << inner("inner") << " and " << inner("second") << " end";
    }
    mLog->getLogStream() << "next";
    EXPECT_EQ((std::vector<std::string>{kPrefix + "inner", kPrefix + "second", kPrefix + "outer 7 and 7 end",
                                        kPrefix + "next"}),
              lines());
}

// A line finished while its thread exits, by an object that outlives the thread's spare buffer:
// written like any other, and its buffer freed with it.
TEST_F(LogTest, LineFinishedAsItsThreadExitsIsWritten) {
    struct LogsOnExit {
        ~LogsOnExit() { KXLog::getInstance()->getLogStream() << "at exit"; }
    };
    std::thread([] {
        // Made before the thread's first line, so destroyed after what that line set up.
        thread_local LogsOnExit onExit;
        static_cast<void>(onExit);
        KXLog::getInstance()->getLogStream() << "running";
    }).join();
    EXPECT_EQ((std::vector<std::string>{kPrefix + "running", kPrefix + "at exit"}), lines());
}

TEST_F(LogTest, EmptyLiveStreamYieldsThePrefixAlone) {
    { Logstream stream = mLog->getLogStream(); }
    EXPECT_EQ(std::vector<std::string>{kPrefix}, lines());
}

TEST_F(LogTest, CopiedStreamFinishesTheLineOnce) {
    {
        Logstream source = mLog->getLogStream();
        source << "a";
        {
            Logstream copy(source);
            copy << "b";
        }
        source << "c";  // the source is disabled now
        EXPECT_FALSE(source.enabled());
    }
    EXPECT_EQ(std::vector<std::string>{kPrefix + "ab"}, lines());
}

TEST_F(LogTest, ConsoleCopyIsWrittenOnTheLoggingThread) {
    mLog->setOutputToConsole(true);
    ::testing::internal::CaptureStdout();
    mLog->getLogStream() << "to console";
    // Read before the file worker is waited for: the copy is made by the finishing thread.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(kPrefix + "to console\n", printed);

    mLog->setOutputToConsole(false);
    ::testing::internal::CaptureStdout();
    mLog->getLogStream() << "quiet";
    mLog->flush();
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ((std::vector<std::string>{kPrefix + "to console", kPrefix + "quiet"}), lines());
}

// A later line keeps its place among the other lines and its stamp, while its tail is built on the
// file worker rather than on the thread that logs it; with the console copy on, at once.
TEST_F(LogTest, LaterLineIsBuiltOnTheFileWorkerInItsTurn) {
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id builtOn;
    mLog->getLogStream() << "before";
    mLog->addTaskToSaveLater("head ", [&builtOn] {
        builtOn = std::this_thread::get_id();
        return std::string("tail");
    });
    mLog->getLogStream() << "after";
    mLog->flush();
    EXPECT_NE(caller, builtOn);
    EXPECT_EQ((std::vector<std::string>{kPrefix + "before", kPrefix + "head tail", kPrefix + "after"}), lines());
    EXPECT_EQ(kPrefix + "before\n" + kPrefix + "head tail\n" + kPrefix + "after\n",
              test::TempDir::read(mDir.file("kalvexo.log")));

    mLog->setOutputToConsole(true);
    ::testing::internal::CaptureStdout();
    mLog->addTaskToSaveLater("shown ", [&builtOn] {
        builtOn = std::this_thread::get_id();
        return std::string("now");
    });
    EXPECT_EQ(kPrefix + "shown now\n", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(caller, builtOn);
    mLog->setOutputToConsole(false);
}

// Counts the lines delivered to it and lets a test wait for a count.
class CountingCallback : public KXLogCallbackInterface {
public:
    void onLogCallback(const std::string&) override {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mCount;
        mChanged.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mCount >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mCount = 0;
};

// Lines reach the callbacks without a flush, also one that comes just after the worker wrote the
// one before, while it still waits for more.
TEST_F(LogTest, LinesArriveWithoutAFlush) {
    CountingCallback counter;
    KXLogCallbackRegistration registration(&counter);
    for (int i = 1; i <= 50; ++i) {
        mLog->getLogStream() << "line " << i;
        ASSERT_TRUE(counter.waitFor(i)) << "line " << i << " never arrived";
    }
    // The file too: the worker writes a batch out once it is done, not at the next flush.
    const std::string last = kPrefix + "line 50\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string file = test::TempDir::read(mDir.file("kalvexo.log"));
    while (file.find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        file = test::TempDir::read(mDir.file("kalvexo.log"));
    }
    EXPECT_NE(std::string::npos, file.find(last));
    EXPECT_EQ(50u, lines().size());
}

TEST_F(LogTest, CallbackRegistration) {
    LineCollector other;
    mLog->addLogCallback(&mCollector);  // twice: still one delivery per line
    mLog->addLogCallback(nullptr);
    mLog->removeLogCallback(&other);  // never registered
    mLog->getLogStream() << "one";
    EXPECT_EQ(std::vector<std::string>{kPrefix + "one"}, lines());

    mLog->addLogCallback(&other);
    mLog->getLogStream() << "two";
    mLog->flush();
    EXPECT_EQ(std::vector<std::string>{kPrefix + "two"}, other.take());

    mLog->removeLogCallback(&other);
    mLog->getLogStream() << "three";
    mLog->flush();
    EXPECT_TRUE(other.take().empty());
    EXPECT_EQ((std::vector<std::string>{kPrefix + "two", kPrefix + "three"}), lines());
}

// Removes itself, and a second callback, while a line is being delivered.
class RemovingCallback : public KXLogCallbackInterface {
public:
    explicit RemovingCallback(KXLogCallbackInterface* alsoRemove) : mAlsoRemove(alsoRemove) {}
    void onLogCallback(const std::string&) override {
        ++mCalls;
        KXLog::getInstance()->removeLogCallback(this);
        KXLog::getInstance()->removeLogCallback(mAlsoRemove);
    }
    std::atomic<int> mCalls{0};

private:
    KXLogCallbackInterface* mAlsoRemove;
};

TEST_F(LogTest, CallbackMayRemoveCallbacksDuringDelivery) {
    LineCollector removed;
    RemovingCallback remover(&removed);
    mLog->addLogCallback(&remover);
    mLog->addLogCallback(&removed);
    mLog->getLogStream() << "x";
    mLog->getLogStream() << "y";
    EXPECT_EQ((std::vector<std::string>{kPrefix + "x", kPrefix + "y"}), lines());
    EXPECT_EQ(1, remover.mCalls.load());
    // Delivery goes in address order: the removed callback still saw "x" only if it came first.
    const bool removedFirst = std::less<KXLogCallbackInterface*>()(&removed, &remover);
    EXPECT_EQ(removedFirst ? std::vector<std::string>{kPrefix + "x"} : std::vector<std::string>{},
              removed.take());
}

// What a held callback and the thread destroying it see; outlives both.
struct DeliveryProbe {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;     // a delivery is inside onLogCallback
    bool released = false;    // the test lets it return
    bool destroying = false;  // the callback's destruction has begun
    bool sawDestroying = false;

    void set(bool DeliveryProbe::*flag) {
        std::lock_guard<std::mutex> lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
    bool waitFor(bool DeliveryProbe::*flag, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return this->*flag; });
    }
};

// Stays inside its delivery until released; its destructor notes that destruction has begun.
class HeldCallback : public KXLogCallbackInterface {
public:
    explicit HeldCallback(DeliveryProbe& probe) : mProbe(probe) {}
    ~HeldCallback() override { mProbe.set(&DeliveryProbe::destroying); }
    void onLogCallback(const std::string&) override {
        mProbe.set(&DeliveryProbe::entered);
        mProbe.waitFor(&DeliveryProbe::released, std::chrono::seconds(10));
        std::lock_guard<std::mutex> lock(mProbe.mutex);
        mProbe.sawDestroying = mProbe.destroying;
    }

private:
    DeliveryProbe& mProbe;
};

// The owner of a callback destroyed while the log delivers to it: the registration goes first and
// waits for the delivery, so the callback's destruction only begins once no call is inside it.
TEST_F(LogTest, CallbackIsRemovedBeforeItsDestructionBegins) {
    struct Owner {
        explicit Owner(DeliveryProbe& probe) : callback(probe) {}
        HeldCallback callback;
        KXLogCallbackRegistration registration{&callback};
    };
    DeliveryProbe probe;
    auto owner = std::make_unique<Owner>(probe);
    mLog->getLogStream() << "held";
    ASSERT_TRUE(probe.waitFor(&DeliveryProbe::entered, std::chrono::seconds(10)));
    std::thread destroyer([&] { owner.reset(); });
    // Give a wrong order the time to show: the destruction must not begin during the call.
    EXPECT_FALSE(probe.waitFor(&DeliveryProbe::destroying, std::chrono::milliseconds(300)));
    probe.set(&DeliveryProbe::released);
    destroyer.join();
    EXPECT_FALSE(probe.sawDestroying);
    EXPECT_TRUE(probe.destroying);
    // Removed for good: later lines reach nothing destroyed.
    mLog->getLogStream() << "after";
    EXPECT_EQ((std::vector<std::string>{kPrefix + "held", kPrefix + "after"}), lines());
}

TEST_F(LogTest, WorkersCarryTheirQueueNames) {
    mLog->getLogStream() << "named";
    ASSERT_EQ(1u, lines().size());
    EXPECT_EQ(KXTaskQueue::KXTaskQueueThread::platformThreadName("LogCallbackQueue"),
              mCollector.threadName());

    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), closedir);
    ASSERT_TRUE(tasks);
    while (const dirent* entry = readdir(tasks.get())) {
        if (entry->d_name[0] == '.') continue;
        std::string comm = test::TempDir::read(std::string("/proc/self/task/") + entry->d_name + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        names.push_back(comm);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "LogingTaskQueue"), names.end());
}

TEST_F(LogTest, LinesOfEachThreadKeepTheirOrder) {
    constexpr int kThreads = 4;
    constexpr int kLines = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) KXLog::getInstance()->getLogStream() << t << ":" << i;
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> delivered = lines();
    const std::string file = test::TempDir::read(mDir.file("kalvexo.log"));

    ASSERT_EQ(static_cast<size_t>(kThreads * kLines), delivered.size());
    std::string expectedFile;
    std::map<int, int> next;
    for (const std::string& line : delivered) {
        expectedFile += line + "\n";
        const std::string body = line.substr(kPrefix.size());
        const int thread = std::stoi(body.substr(0, body.find(':')));
        const int index = std::stoi(body.substr(body.find(':') + 1));
        EXPECT_EQ(next[thread]++, index) << line;
    }
    EXPECT_EQ(expectedFile, file);  // file and callbacks see one and the same order
}

// Holds the callback worker on the first line it gets, so later lines wait behind it.
class SlowFirstCallback : public KXLogCallbackInterface {
public:
    void onLogCallback(const std::string&) override {
        if (!mHeld.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

private:
    std::atomic<bool> mHeld{false};
};

TEST_F(LogTest, DestroyFinishesPendingLinesAndTheNextUseStartsAfresh) {
    SlowFirstCallback slow;
    mLog->addLogCallback(&slow);
    mLog->setLogLevel(KXLog::KXLOG_ERROR);
    mLog->setOutputToConsole(true);
    ::testing::internal::CaptureStdout();
    constexpr int kLines = 2000;
    for (int i = 0; i < kLines; ++i) mLog->getLogStream() << "pending " << i;
    KXLog::destroy();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, KXLog::mInstance);

    // Every line handed over before the destroy is in the file and reached the callbacks, in
    // order, by the time destroy() returns.
    const std::vector<std::string> delivered = mCollector.take();
    std::vector<std::string> written;
    std::istringstream file(test::TempDir::read(mDir.file("kalvexo.log")));
    for (std::string line; std::getline(file, line);) written.push_back(line);
    ASSERT_EQ(static_cast<size_t>(kLines), written.size());
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(kPrefix + "pending " + std::to_string(i), written[i]);
    EXPECT_EQ(written, delivered);

    KXLog* fresh = KXLog::getInstance();
    EXPECT_EQ(fresh, KXLog::mInstance);
    EXPECT_EQ(KXLog::KXLOG_DEBUG, fresh->getLogLevel());
    EXPECT_EQ(".", fresh->logPath());
    test::TempDir other;
    fresh->setLogPath(other.path());
    ::testing::internal::CaptureStdout();
    fresh->getDebugLogStream() << "fresh";
    fresh->flush();
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(mCollector.take().empty());  // callbacks are not carried over
    EXPECT_NE(std::string::npos, test::TempDir::read(other.file("kalvexo.log")).find("fresh"));
}

// A flush of a log whose callback worker gets no thread (none started yet, a thread limit) returns:
// the lines are written, and nothing waits on that worker.
TEST_F(LogTest, AFlushWhoseCallbackWorkerGetsNoThreadReturns) {
    KXLog::destroy();
    KXLog* fresh = KXLog::getInstance();
    test::TempDir other;
    fresh->setLogPath(other.path());
    fresh->getLogStream() << "before";  // the file worker starts
    KXThreadStart::failNext(1);
    fresh->flush();
    KXThreadStart::failNext(0);
    EXPECT_NE(std::string::npos, test::TempDir::read(other.file("kalvexo.log")).find("before"));
}

// The hook runs once per new instance, with that instance, and what it registers there gets
// the lines of the fresh log; an existing instance calls nothing.
std::atomic<int> gHookCalls{0};
std::atomic<KXLog*> gHookLog{nullptr};
LineCollector* gHookCollector = nullptr;
std::string gHookFolder;
void creationHook(KXLog* log) {
    ++gHookCalls;
    gHookLog = log;
    log->setLogPath(gHookFolder);
    log->addLogCallback(gHookCollector);
    // The hook may use the log itself without deadlocking.
    KXLog::getInstance()->getLogStream() << "from the hook";
}

TEST_F(LogTest, CreationHookRegistersAgainAfterADestroy) {
    gHookCalls = 0;
    gHookCollector = &mCollector;
    gHookFolder = mDir.path();
    KXLog::setCreationHook(creationHook);
    KXLog::getInstance();
    EXPECT_EQ(0, gHookCalls.load());

    KXLog::destroy();
    mCollector.take();
    EXPECT_EQ(nullptr, KXLog::existingInstance());
    KXLog* fresh = KXLog::getInstance();
    EXPECT_EQ(fresh, KXLog::existingInstance());
    KXLog::getInstance();
    KXLog::setCreationHook(nullptr);
    EXPECT_EQ(1, gHookCalls.load());
    EXPECT_EQ(fresh, gHookLog.load());
    fresh->getLogStream() << "after";
    fresh->flush();
    std::vector<std::string> delivered = mCollector.take();
    ASSERT_EQ(2u, delivered.size());
    EXPECT_NE(std::string::npos, delivered[0].find("from the hook"));
    EXPECT_NE(std::string::npos, delivered[1].find("after"));

    KXLog::destroy();
    KXLog::getInstance();
    EXPECT_EQ(1, gHookCalls.load());  // cleared: nothing called
}

TEST_F(LogTest, ConcurrentFirstUseCreatesOneLog) {
    KXLog::destroy();
    constexpr int kThreads = 8;
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<KXLog*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return started; });
            }
            seen[t] = KXLog::getInstance();
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& thread : threads) thread.join();
    for (KXLog* log : seen) EXPECT_EQ(KXLog::mInstance, log);
    EXPECT_NE(nullptr, KXLog::mInstance);
}

}  // namespace
}  // namespace kalvexo
