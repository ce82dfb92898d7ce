/*
 * Replaces the process-wide log around each test and reads back what it delivered. The fixed time
 * is a file-level atomic, because the clock function has no access to the fixture.
 */
#include "support/kxtestlogfixture.h"

#include <atomic>
#include <ctime>

namespace kalvexo {
namespace test {

namespace {

// The log takes a plain function as its clock, so the time it reads lives here.
std::atomic<int64_t> gFixedMicros{0};
int64_t fixedClock() { return gFixedMicros.load(); }

}  // namespace

void LogFixture::SetUp() {
    KXLog::destroy();
    mLog = KXLog::getInstance();
    if (mFixedMicros) {
        // The time is stored before the clock is installed, so the log never reads an earlier
        // test's value.
        gFixedMicros = *mFixedMicros;
        mLog->setClock(fixedClock);
    }
    mLog->setLogPath(mDir.path());
    mLog->addLogCallback(&mCollector);
    mLog->flush();
}

// Destroys the log while mCollector, which it holds by pointer, and mDir still exist.
void LogFixture::TearDown() { KXLog::destroy(); }

int64_t LogFixture::localMicros(int year, int month, int day, int hour, int minute, int second,
                                int64_t micros) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t)) * 1000000 + micros;
}

void LogFixture::setClockMicros(int64_t micros) { gFixedMicros = micros; }

std::vector<std::string> LogFixture::lines() {
    KXLog::getInstance()->flush();
    return mCollector.take();
}

std::vector<std::string> LogFixture::texts() {
    std::vector<std::string> result = lines();
    for (std::string& line : result) {
        const size_t end = line.find("]: ");
        if (end != std::string::npos) line.erase(0, end + 3);
    }
    return result;
}

}  // namespace test
}  // namespace kalvexo
