#ifndef KALVEXO_LOGSINK_H
#define KALVEXO_LOGSINK_H

#include <cstdint>
#include <map>
#include <string>

#include "protocol/handlers.h"
#include "protocol/mutex.h"

namespace kalvexo {
namespace protocol {

// Fan-out of the protocol layer's log lines to the registered LogHandlers. The sink borrows its
// handlers (never deletes them). Owned by value by the chat client, which lends it to its parser and
// its connection.
//
// Threads: lines come from the receive thread and from every sending thread, while the session may
// re-register its handler from yet another one. mMutex (recursive) guards mHandlers and is held
// through the fan-out, so once removeLogHandler returns no call into that handler is running or
// will start; a handler may log or (un)register on the same thread from inside handleLog.
class LogSink {
public:
    struct LogInfo {
        LogLevel level;
        int32_t areaMask;
    };

    LogSink() = default;
    virtual ~LogSink() = default;
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Adds the handler, or replaces the level and mask of one already registered. Null is ignored.
    void registerLogHandler(LogLevel level, int32_t areaMask, LogHandler* handler);
    // Unknown handlers are ignored.
    void removeLogHandler(LogHandler* handler);

    // Every handler whose level is at most `level` and whose mask shares a bit with `area` gets the
    // text as it is (no prefix, no line end added).
    void log(LogLevel level, LogArea area, const std::string& text) const;
    // The same for a text each handler may build later (LogHandler::handleLogLater).
    void logLater(LogLevel level, LogArea area, const LazyTextPtr& text) const;
    // True when a line of this level and area would reach at least one handler that takes the
    // level (LogHandler::takesLevel): a caller checks it before building a costly text. The answer
    // may be stale once another thread re-registers or a handler's own level changes.
    bool wants(LogLevel level, LogArea area) const;
    void dbg(LogArea area, const std::string& text) const { log(LogLevelDebug, area, text); }
    void warn(LogArea area, const std::string& text) const { log(LogLevelWarning, area, text); }
    void err(LogArea area, const std::string& text) const { log(LogLevelError, area, text); }

private:
    mutable util::Mutex mMutex;
    std::map<LogHandler*, LogInfo> mHandlers;  // guarded by mMutex
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_LOGSINK_H
