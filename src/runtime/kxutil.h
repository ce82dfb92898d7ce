#ifndef KALVEXO_KXUTIL_H
#define KALVEXO_KXUTIL_H

#include <atomic>
#include <cstdint>
#include <string>

namespace kalvexo {

// Static helpers for random numbers and call transaction ids. No instances. Any thread may call
// either operation at any time: the one process-wide random generator is seeded once and guarded by
// a process-wide mutex (in the source file); mUUIDIndex is atomic.
class KXUtil {
public:
    KXUtil() = delete;

    // A uniform draw from 0 to bound - 1; 0 for a bound of 0 or less. Draws within one second differ
    // (the generator is never reseeded).
    static int getRandom(int bound);
    // "<current time stamp>-<counter>", the counter taken and incremented in one atomic step, so two
    // ids never share a counter. The counter text is the 32-bit value read as unsigned: past
    // 2147483647 it goes on with 2147483648 (no second minus sign) and wraps to 0 after 4294967295.
    static std::string getCallUUID();

private:
    // Shared by every client object of the process; 0 at load, never reset.
    static std::atomic<int32_t> mUUIDIndex;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXUTIL_H
