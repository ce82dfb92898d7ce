/*
 * Checks KXTimeTag, which measures and formats a span between two clock points, and KXCollector,
 * which writes such spans to the log. The collector tests walk one shared table of operations,
 * feed each the same 1234 ms span and compare the captured log with the expected line. They do so
 * first at the fixture's own level and then at levels 1 and 2, where the table's alwaysWritten
 * flag decides whether a line is still expected.
 */
#include "runtime/kxcollector.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/kxlog.h"
#include "support/kxtestlogfixture.h"
#include "runtime/kxtimetag.h"

namespace kalvexo {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Builds a span of exact length without waiting. The start lies 50 years behind the clock's epoch,
// so the stop point of a negative span is also well clear of it.
KXTimeTag spanOf(int64_t ms) {
    const KXTimeTag::Clock::time_point start =
        KXTimeTag::Clock::time_point() + std::chrono::hours(24 * 365 * 50);
    return KXTimeTag(start, start + milliseconds(ms));
}

TEST(TimeTagTest, SpanText) {
    struct Case {
        int64_t ms;
        std::string text;
    };
    // The fields are minutes, seconds and milliseconds, padded with spaces to 2, 2 and 3 places.
    // Minutes stop at 59 while the lower fields keep their remainders: 3723456 ms is 62 min 3 s
    // 456 ms and reads "59: 3:456". In a negative span each non-zero field has its own sign.
    const Case cases[] = {
        {0, " 0: 0:  0"},       {125, " 0: 0:125"},    {65007, " 1: 5:  7"},   {59999, " 0:59:999"},
        {3723456, "59: 3:456"}, {-1500, " 0:-1:-500"}, {-125000, "-2:-5:  0"}, {86400000, "59: 0:  0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, spanOf(c.ms).timeStr()) << c.ms;
}

TEST(TimeTagTest, TimeSpentTruncatesTowardZero) {
    const KXTimeTag::Clock::time_point base = KXTimeTag::Clock::now();
    EXPECT_EQ(1, KXTimeTag(base, base + microseconds(1999)).timeSpent());
    // Rounding down would give -2 here; cutting the fraction gives -1.
    EXPECT_EQ(-1, KXTimeTag(base, base - microseconds(1999)).timeSpent());
    EXPECT_EQ(0, KXTimeTag(base, base + microseconds(999)).timeSpent());
}

TEST(TimeTagTest, StartAndStopSetOnePointEach) {
    // A new tag has both points at the clock's epoch, which makes its span 0.
    KXTimeTag tag;
    EXPECT_EQ(KXTimeTag::Clock::time_point(), tag.startTime());
    EXPECT_EQ(KXTimeTag::Clock::time_point(), tag.stopTime());
    EXPECT_EQ(0, tag.timeSpent());

    tag.start();
    // start() leaves the stop point at the epoch, so the span is negative until stop() runs.
    EXPECT_EQ(KXTimeTag::Clock::time_point(), tag.stopTime());
    EXPECT_LT(tag.timeSpent(), 0);  // started, not yet stopped
    const KXTimeTag::Clock::time_point started = tag.startTime();
    tag.stop();
    EXPECT_EQ(started, tag.startTime());
    // Equality is allowed because two clock reads this close together may return the same point.
    EXPECT_GE(tag.stopTime(), tag.startTime());
    EXPECT_GE(tag.timeSpent(), 0);

    const KXTimeTag copy = tag;  // a value: the copy keeps its points
    tag.start();
    EXPECT_EQ(started, copy.startTime());
}

using CollectorTest = test::LogFixture;

// One KXCollector call, with its other arguments already bound, and the full line it must write
// for a span of 1234 ms.
struct CollectorCase {
    std::string name;
    std::function<void(KXTimeTag)> collect;
    bool alwaysWritten;  // error stream rather than debug stream
    std::string line;
};

const std::vector<CollectorCase>& collectorCases() {
    // Built once, on the first call, and shared by both tests. The span's text " 0: 1:234" brings
    // its own leading space, so the lines that end in "time spent : " show two spaces before the
    // 0. The download size of 5000000000 does not fit in 32 bits and must still be printed whole.
    static const std::vector<CollectorCase> cases = {
        {"login", [](KXTimeTag t) { KXCollector::collectLoginTime(t); }, true, "[chat login time] 0: 1:234"},
        {"im login", [](KXTimeTag t) { KXCollector::collectIMLoginTime(t); }, true,
         "[im login time] 0: 1:234"},
        {"token", [](KXTimeTag t) { KXCollector::collectRetrieveTokenTime(t); }, false,
         "[retrieve token time] 0: 1:234"},
        {"contacts", [](KXTimeTag t) { KXCollector::collectRetrieveContactsFromServerTime(t, 7); }, false,
         "[retrieve contacts from server time] time spent on loading contacts size :7 with time spent :  0: "
         "1:234"},
        {"groups", [](KXTimeTag t) { KXCollector::collectRetrieveGroupsFromServerTime(t, 3); }, false,
         "[retrieve groups from server time] time spent on loading groups size :3 with time spent :  0: "
         "1:234"},
        {"conversations", [](KXTimeTag t) { KXCollector::collectLoadingAllConversations(t, 12, 345); }, false,
         "[load all conversations time] time spent on loading all conversations : conversation size 12 "
         "messages "
         "count : 345 with time spent :  0: 1:234"},
        {"local groups", [](KXTimeTag t) { KXCollector::collectLoadAllLocalGroups(t, 4); }, false,
         "[load all local groups] load all local group with size : 4 with time spent :  0: 1:234"},
        {"local rooms", [](KXTimeTag t) { KXCollector::collectLoadAllLocalChatRooms(t, 2); }, false,
         "[load all local chat rooms] load all local chat rooms with size : 2 timeSpent :  0: 1:234"},
        {"roster", [](KXTimeTag t) { KXCollector::collectRetrieveRoster(t, 9); }, false,
         "[retrieve roster] retrieve roster with size : 9 timeSpent :  0: 1:234"},
        {"download",
         [](KXTimeTag t) { KXCollector::collectDownloadFileTime(t, 5000000000LL, "http://127.0.0.1/f"); },
         false,
         "[download file time] download file : http://127.0.0.1/f size : 5000000000 time spent :  0: 1:234"},
        {"upload", [](KXTimeTag t) { KXCollector::collectUploadFileTime(t, 42, "/tmp/a.jpg"); }, false,
         "[upload file time] upload file : /tmp/a.jpg size : 42 time spent :  0: 1:234"},
        {"one group", [](KXTimeTag t) { KXCollector::collectRetrieveGroupFromServer(t, "g123"); }, false,
         "[sync groups time] retrieve group details from server with group id : g123 timeSpent :  0: 1:234"},
    };
    return cases;
}

TEST_F(CollectorTest, EachOperationWritesItsLine) {
    for (const CollectorCase& c : collectorCases()) {
        SCOPED_TRACE(c.name);
        c.collect(spanOf(1234));
        // The expected list holds one line in each round, so texts() has to return only what was
        // written since it was last read.
        EXPECT_EQ(std::vector<std::string>{c.line}, texts());
    }
}

TEST_F(CollectorTest, AboveLevelZeroOnlyTheLoginLinesRemain) {
    for (int32_t level : {1, 2}) {
        // The level is set on the shared KXLog instance, so it holds for the whole inner loop.
        KXLog::getInstance()->setLogLevel(static_cast<KXLog::KXLogLevel>(level));
        for (const CollectorCase& c : collectorCases()) {
            SCOPED_TRACE(c.name + " at level " + std::to_string(level));
            c.collect(spanOf(1234));
            // A silenced operation must leave the log empty, not merely write a different line.
            const std::vector<std::string> expected =
                c.alwaysWritten ? std::vector<std::string>{c.line} : std::vector<std::string>{};
            EXPECT_EQ(expected, texts());
        }
    }
}

}  // namespace
}  // namespace kalvexo
