#ifndef KALVEXO_KXTIMETAG_H
#define KALVEXO_KXTIMETAG_H

#include <chrono>
#include <cstdint>
#include <string>

namespace kalvexo {

// A stopwatch on the system (wall) clock: start and stop points, both at the clock's epoch until
// set. A value type, copied freely and used by one thread at a time; no lock.
class KXTimeTag {
public:
    using Clock = std::chrono::system_clock;

    KXTimeTag() = default;
    // Both points given, for spans fixed in advance.
    KXTimeTag(Clock::time_point start, Clock::time_point stop) : mStart(start), mStop(stop) {}

    void start() { mStart = Clock::now(); }
    void stop() { mStop = Clock::now(); }

    // Stop minus start in whole milliseconds, truncated toward zero; negative when the stop lies
    // before the start (clock set back, or stop() not called after start()).
    int64_t timeSpent() const;
    // The span as "%2d:%2d:%3d" of minutes (at most 59), seconds and milliseconds.
    std::string timeStr() const;

    Clock::time_point startTime() const { return mStart; }
    Clock::time_point stopTime() const { return mStop; }

private:
    Clock::time_point mStart{};
    Clock::time_point mStop{};
};

}  // namespace kalvexo

#endif  // KALVEXO_KXTIMETAG_H
