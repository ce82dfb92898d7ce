#include "runtime/kxtimetag.h"

#include <cstdio>

namespace kalvexo {

int64_t KXTimeTag::timeSpent() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(mStop - mStart).count();
}

std::string KXTimeTag::timeStr() const {
    const long long ms = timeSpent();
    long long minutes = ms / 60000;
    // No hour field: longer spans show 59 minutes and the span's own seconds.
    if (minutes > 59) minutes = 59;
    const long long seconds = (ms / 1000) % 60;
    const long long millis = ms % 1000;
    char text[80];
    std::snprintf(text, sizeof(text), "%2lld:%2lld:%3lld", minutes, seconds, millis);
    return text;
}

}  // namespace kalvexo
