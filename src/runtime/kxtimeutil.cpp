#include "runtime/kxtimeutil.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "runtime/kxstringutil.h"

namespace kalvexo {

int64_t KXTimeUtil::intTimestamp() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}

int64_t KXTimeUtil::intTimestamp(const std::string& text) {
    return KXStringUtil::convertFromString<long long>(text);
}

std::string KXTimeUtil::strTimestamp() { return strTimestamp(intTimestamp()); }

std::string KXTimeUtil::strTimestamp(int64_t timestamp) {
    return KXStringUtil::convert2String<long long>(timestamp);
}

std::string KXTimeUtil::localTime() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm calendar{};
    localtime_r(&now, &calendar);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d/%02d/%02d %02d:%02d:%02d", calendar.tm_year + 1900,
                  calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min, calendar.tm_sec);
    return buffer;
}

void KXTimeUtil::Sleep(int64_t seconds) {
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
}

}  // namespace kalvexo
