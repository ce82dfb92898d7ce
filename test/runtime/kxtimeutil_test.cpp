/*
 * Checks KXTimeUtil against independent sources: the system clock, fixed texts, and strftime over
 * localtime_r. Time moves while a test runs, so clock results are bracketed by a reading taken
 * before and one taken after instead of being compared with a single value. The conversions run
 * from tables, so a new case is one more row.
 */
#include "runtime/kxtimeutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

namespace kalvexo {
namespace {

int64_t systemMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(KXTimeUtilTest, TimestampIsWallClockMilliseconds) {
    const int64_t before = systemMillis();
    const int64_t now = KXTimeUtil::intTimestamp();
    // Sends the current time through text and back. It is read after now and before after, so the
    // four values must not fall, provided the system clock is not set back meanwhile.
    const int64_t text = KXTimeUtil::intTimestamp(KXTimeUtil::strTimestamp());
    const int64_t after = systemMillis();
    EXPECT_GE(now, before);
    EXPECT_LE(now, text);
    EXPECT_LE(text, after);
}

TEST(KXTimeUtilTest, TimestampTextsRoundTrip) {
    const struct {
        int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-5, "-5"},
        {1551949501000, "1551949501000"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KXTimeUtil::strTimestamp(c.value), c.text);
        EXPECT_EQ(KXTimeUtil::intTimestamp(std::string(c.text)), c.value);
    }
}

// Leading white space and a sign are accepted and reading stops at the first character that is no
// decimal digit, so "0x1A" gives 0. Values out of range clamp to the int64_t limits.
TEST(KXTimeUtilTest, TimestampReadingIsStrtollBase10) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {" 12x", 12},
        {"\t-7", -7},
        {"+8", 8},
        {"0x1A", 0},
        {"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KXTimeUtil::intTimestamp(std::string(c.text)), c.value) << "\"" << c.text << "\"";
    }
}

TEST(KXTimeUtilTest, LocalTimeIsTheCurrentLocalCalendarTime) {
    auto format = [](std::time_t t) {
        std::tm calendar{};
        localtime_r(&t, &calendar);
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &calendar);
        return std::string(buffer);
    };
    // The engine's own clock: time() reads a coarser one that may still show the last second.
    auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    const std::time_t before = now();
    const std::string text = KXTimeUtil::localTime();
    const std::time_t after = now();
    const std::string pattern = "dddd/dd/dd dd:dd:dd";
    // Fatal on a mismatch, because the loop below indexes text by the pattern's length.
    ASSERT_EQ(text.size(), pattern.size()) << text;
    for (size_t i = 0; i < pattern.size(); ++i) {
        EXPECT_TRUE(pattern[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i]) << text;
    }
    bool within = false;
    // A second may turn between the readings: with before at 12:00:00 and after at 12:00:01,
    // either text passes.
    for (std::time_t t = before; t <= after && !within; ++t) within = text == format(t);
    EXPECT_TRUE(within) << text << " not within " << format(before) << " .. " << format(after);
}

TEST(KXTimeUtilTest, SleepOfNoSecondsReturnsAtOnce) {
    KXTimeUtil::Sleep(0);
    KXTimeUtil::Sleep(-3);
}

}  // namespace
}  // namespace kalvexo
