#ifndef KALVEXO_KXTIMEUTIL_H
#define KALVEXO_KXTIMEUTIL_H

#include <cstdint>
#include <string>

namespace kalvexo {

// Static time helpers. A time stamp is a signed 64-bit count of milliseconds since 1970-01-01
// 00:00:00 UTC on the wall clock (the system clock, not a monotonic one); its text is plain decimal.
// No instances, no state: any thread may call any operation at any time.
class KXTimeUtil {
public:
    KXTimeUtil() = delete;

    // Current time stamp, the sub-millisecond rest cut off.
    static int64_t intTimestamp();
    // Reads text as strtoll does in base 10 (white space skipped, a sign, the leading digits; no
    // digits give 0, beyond the range the nearest limit), in the classic locale.
    static int64_t intTimestamp(const std::string& text);
    // Decimal text of the current time stamp.
    static std::string strTimestamp();
    // Decimal text as "%lld" writes it.
    static std::string strTimestamp(int64_t timestamp);
    // Current local date and time as "%d/%02d/%02d %02d:%02d:%02d" (year, month 1-12, day, hour,
    // minute, second), e.g. "2019/03/07 09:05:01"; no milliseconds, no zone.
    static std::string localTime();
    // Blocks the calling thread for whole seconds (not milliseconds); 0 or less returns at once.
    static void Sleep(int64_t seconds);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXTIMEUTIL_H
