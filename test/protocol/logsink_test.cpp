/*
 * Checks that LogSink passes a line to the registered handlers whose level and area mask accept
 * it. Registering a handler again replaces its earlier settings, and removing it stops delivery.
 * The wants call tells in advance whether some handler would take a line, which also depends on
 * the handler's own takesLevel. The later tests change registrations from inside a handler and
 * from one thread while others log.
 */
#include "protocol/logsink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kalvexo {
namespace protocol {
namespace {

// Records what it receives, then runs the optional onLine hook. The hook runs while the sink is
// still delivering, which lets a test call back into the sink at that moment.
class Collector : public LogHandler {
public:
    std::vector<std::string> lines;  // "<level>/<area>:<text>"
    std::function<void()> onLine;
    void handleLog(LogLevel level, LogArea area, const std::string& text) override {
        lines.push_back(std::to_string(level) + "/" + std::to_string(area) + ":" + text);
        if (onLine) onLine();
    }
};

// Every level at every area in use, and area 0.
void logEverything(const LogSink& sink) {
    // The order of areas and levels here fixes the order of the expected lines. Area 0 has no bit
    // in common with any mask, so its lines reach no handler, not even one registered for
    // LogAreaAll.
    for (LogArea area : {LogArea(0), LogAreaClient, LogAreaConnection}) {
        sink.dbg(area, "d");
        sink.warn(area, "w");
        sink.err(area, "e");
    }
}

// The level is a lower bound and the area a bit test. A line such as "1/2:w" is a warning (1) from
// the connection (2): it passes a warning or debug registration whose mask includes the
// connection. A level of 3 lies above errors, so nothing passes.
TEST(LogSinkTest, LevelAndAreaFilter) {
    struct Case {
        const char* label;
        LogLevel level;
        int32_t mask;
        std::vector<std::string> expected;
    } cases[] = {
        {"warnings of the connection", LogLevelWarning, LogAreaConnection, {"1/2:w", "2/2:e"}},
        {"everything", LogLevelDebug, LogAreaAll, {"0/1:d", "1/1:w", "2/1:e", "0/2:d", "1/2:w", "2/2:e"}},
        {"errors of the client", LogLevelError, LogAreaClient, {"2/1:e"}},
        {"no area", LogLevelDebug, 0, {}},
        {"above every level", LogLevel(3), LogAreaAll, {}},
    };
    for (const auto& c : cases) {
        LogSink sink;
        Collector handler;
        sink.registerLogHandler(c.level, c.mask, &handler);
        logEverything(sink);
        EXPECT_EQ(c.expected, handler.lines) << c.label;
    }
}

TEST(LogSinkTest, RegistrationLifecycle) {
    LogSink sink;
    Collector first, second;
    sink.dbg(LogAreaClient, "before anyone");
    sink.registerLogHandler(LogLevelDebug, LogAreaAll, &first);
    sink.registerLogHandler(LogLevelError, LogAreaClient, &first);  // replaces, does not add
    sink.registerLogHandler(LogLevelDebug, LogAreaClient, &second);
    // A null handler is ignored, so the lines logged next must still reach the other two.
    sink.registerLogHandler(LogLevelDebug, LogAreaAll, nullptr);
    sink.warn(LogAreaClient, "w");
    sink.err(LogAreaClient, "e");
    // The second registration raised this handler's level to errors, so the warning is missing.
    // One entry and not two also shows that the earlier registration is gone.
    EXPECT_EQ(std::vector<std::string>{"2/1:e"}, first.lines);
    EXPECT_EQ((std::vector<std::string>{"1/1:w", "2/1:e"}), second.lines);

    sink.removeLogHandler(&first);
    // Removing a handler that is no longer registered, or a null one, changes nothing.
    sink.removeLogHandler(&first);
    sink.removeLogHandler(nullptr);
    sink.err(LogAreaClient, "later");
    EXPECT_EQ(1u, first.lines.size());
    EXPECT_EQ("2/1:later", second.lines.back());

    // The text reaches the handler exactly as given.
    const std::string odd("two\nlines\0and a zero", 20);
    // The explicit length of 20 counts the 10 characters up to and including the zero byte and the
    // 10 after it. Treating the text as a C string anywhere would cut it short.
    sink.err(LogAreaClient, odd);
    EXPECT_EQ("2/1:" + odd, second.lines.back());
}

// wants() answers for handlers whose registration and whose own takesLevel both take the line.
TEST(LogSinkTest, WantsAsksTheHandlersOwnLevel) {
    class Picky : public Collector {
    public:
        bool takesDebug = true;
        // Filters on top of the registration: with takesDebug off, debug lines are refused even
        // when the sink's level would let them through.
        bool takesLevel(LogLevel level) const override { return level != LogLevelDebug || takesDebug; }
    };
    struct Case {
        const char* label;
        LogLevel registered;
        bool takesDebug;
        std::vector<bool> wanted;  // debug, warning, error
    } cases[] = {
        {"takes all it is registered for", LogLevelDebug, true, {true, true, true}},
        {"drops debug lines of its own", LogLevelDebug, false, {false, true, true}},
        {"registered for errors", LogLevelError, true, {false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogSink sink;
        Picky handler;
        handler.takesDebug = c.takesDebug;
        sink.registerLogHandler(c.registered, LogAreaClient, &handler);
        // The answers run from debug to error. For the second row the registration admits all
        // three, but the handler's own refusal makes debug lines unwanted.
        EXPECT_EQ(c.wanted, (std::vector<bool>{sink.wants(LogLevelDebug, LogAreaClient),
                                               sink.wants(LogLevelWarning, LogAreaClient),
                                               sink.wants(LogLevelError, LogAreaClient)}));
        EXPECT_FALSE(sink.wants(LogLevelError, LogAreaConnection)) << "another area";
        // A second handler that takes debug lines makes them wanted again.
        Collector other;
        sink.registerLogHandler(LogLevelDebug, LogAreaClient, &other);
        // One willing handler is enough, so this holds for each row, including the one whose first
        // handler is registered for errors alone.
        EXPECT_TRUE(sink.wants(LogLevelDebug, LogAreaClient));
    }
}

TEST(LogSinkTest, HandlersMayChangeTheSinkFromInsideALine) {
    LogSink sink;
    Collector a, b, c;
    // Whichever comes first in the map removes the other two and adds nothing of its own.
    for (Collector* h : {&a, &b, &c}) {
        // The loop variable h is captured by value, since each hook must remember its own handler
        // after the loop has moved on.
        h->onLine = [&sink, h, &a, &b, &c] {
            for (Collector* other : {&a, &b, &c}) {
                if (other != h) sink.removeLogHandler(other);
            }
        };
        sink.registerLogHandler(LogLevelDebug, LogAreaAll, h);
    }
    sink.err(LogAreaClient, "x");
    // Handlers removed during a line must not receive that same line, so exactly one entry exists
    // across the three. Which handler has it is left open.
    EXPECT_EQ(1u, a.lines.size() + b.lines.size() + c.lines.size());

    // Re-registering itself with another level inside the call is seen from the next line on.
    LogSink again;
    Collector self;
    // Calls the sink from within delivery on the same thread, so an ordinary mutex held around
    // handleLog would deadlock here.
    self.onLine = [&] { again.registerLogHandler(LogLevelError, LogAreaAll, &self); };
    again.registerLogHandler(LogLevelDebug, LogAreaAll, &self);
    again.dbg(LogAreaClient, "1");
    again.dbg(LogAreaClient, "2");
    again.err(LogAreaClient, "3");
    // Line "1" arrives under the debug level and raises the level to errors. Line "2" is then
    // dropped, and the error "3" passes.
    EXPECT_EQ((std::vector<std::string>{"0/1:1", "2/1:3"}), self.lines);
}

TEST(LogSinkTest, RegistrationWhileOtherThreadsLog) {
    LogSink sink;
    class Counter : public LogHandler {
    public:
        // Atomic so that the total stays right even if several writers deliver at the same time.
        std::atomic<int> lines{0};
        void handleLog(LogLevel, LogArea, const std::string&) override { ++lines; }
    } steady, flapping;
    sink.registerLogHandler(LogLevelDebug, LogAreaAll, &steady);

    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&sink] {
            for (int i = 0; i < kLines; ++i) sink.err(LogAreaClient, "line");
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // The level cycles through 0, 1 and 2. The writers log errors, which pass at any of these,
        // so whether a line arrives depends on the timing of registration and removal alone.
        sink.registerLogHandler(LogLevel(i % 3), LogAreaAll, &flapping);
        sink.removeLogHandler(&flapping);
    }
    // The totals can be compared only after the writers have finished.
    for (auto& w : writers) w.join();
    // 4 threads times 2000 lines is 8000: the changes to the other handler must not cost this one
    // a line or deliver one twice.
    EXPECT_EQ(kThreads * kLines, steady.lines.load());
    // How many lines got through varies from run to run, so the check is just that the number
    // stops growing once the handler is removed.
    const int seen = flapping.lines.load();
    sink.err(LogAreaClient, "after removal");
    EXPECT_EQ(seen, flapping.lines.load());
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
