#ifndef KALVEXO_TEST_KXTESTLOGFIXTURE_H
#define KALVEXO_TEST_KXTESTLOGFIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/kxlog.h"
#include "support/kxtestlinecollector.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace test {

// Base fixture of the tests of the process log and of what writes into it: each test gets a fresh
// log writing into a folder of its own (mDir), with mCollector registered and, when the fixture
// is built with a time, the log's clock standing still at that time. The log is destroyed after
// each test. One fixed clock per process: fixtures of one binary do not run at the same time.
class LogFixture : public ::testing::Test {
protected:
    // The system clock.
    LogFixture() = default;
    // The clock fixed at fixedMicros (microseconds since the epoch).
    explicit LogFixture(int64_t fixedMicros) : mFixedMicros(fixedMicros) {}

    void SetUp() override;
    void TearDown() override;

    // Microseconds since the epoch of a local wall-clock time.
    static int64_t localMicros(int year, int month, int day, int hour, int minute, int second,
                               int64_t micros = 0);
    // Moves a fixed clock.
    static void setClockMicros(int64_t micros);

    // Flushes the log, then takes what mCollector got.
    std::vector<std::string> lines();
    // lines() with their time-stamp prefixes ("[date time]: ") cut off.
    std::vector<std::string> texts();

    TempDir mDir;
    KXLog* mLog = nullptr;
    LineCollector mCollector;

private:
    std::optional<int64_t> mFixedMicros;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTLOGFIXTURE_H
