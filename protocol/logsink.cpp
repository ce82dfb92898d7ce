#include "protocol/logsink.h"

namespace kalvexo {
namespace protocol {

void LogSink::registerLogHandler(LogLevel level, int32_t areaMask, LogHandler* handler) {
    if (!handler) return;
    util::MutexGuard guard(mMutex);
    mHandlers[handler] = LogInfo{level, areaMask};
}

void LogSink::removeLogHandler(LogHandler* handler) {
    util::MutexGuard guard(mMutex);
    mHandlers.erase(handler);
}

bool LogSink::wants(LogLevel level, LogArea area) const {
    util::MutexGuard guard(mMutex);
    for (const auto& entry : mHandlers) {
        if (entry.second.level <= level && (entry.second.areaMask & static_cast<int32_t>(area)) != 0 &&
            entry.first->takesLevel(level)) {
            return true;
        }
    }
    return false;
}

void LogSink::log(LogLevel level, LogArea area, const std::string& text) const {
    util::MutexGuard guard(mMutex);
    // A handler may register or remove handlers from inside handleLog: look the next entry up by
    // key after each call instead of keeping an iterator across it.
    for (auto it = mHandlers.begin(); it != mHandlers.end();) {
        LogHandler* handler = it->first;
        if (it->second.level <= level && (it->second.areaMask & static_cast<int32_t>(area)) != 0) {
            handler->handleLog(level, area, text);
        }
        it = mHandlers.upper_bound(handler);
    }
}

void LogSink::logLater(LogLevel level, LogArea area, const LazyTextPtr& text) const {
    util::MutexGuard guard(mMutex);
    for (auto it = mHandlers.begin(); it != mHandlers.end();) {
        LogHandler* handler = it->first;
        if (it->second.level <= level && (it->second.areaMask & static_cast<int32_t>(area)) != 0) {
            handler->handleLogLater(level, area, text);
        }
        it = mHandlers.upper_bound(handler);
    }
}

}  // namespace protocol
}  // namespace kalvexo
