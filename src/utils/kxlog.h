#ifndef KALVEXO_KXLOG_H
#define KALVEXO_KXLOG_H

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "kxstl.h"
#include "kxtaskqueue.h"

namespace kalvexo {

// Receiver of finished log lines (time-stamped, no line end), called on the "LogCallbackQueue"
// worker. The log never deletes a callback: its owner keeps it alive until it is removed.
class KXLogCallbackInterface {
public:
    virtual ~KXLogCallbackInterface() = default;
    virtual void onLogCallback(const std::string& line) = 0;
};

// One log line under construction; the line is finished (time-stamped and handed to the log) when
// the stream is destroyed. A disabled stream allocates nothing and produces nothing.
// Used by one thread; takes no lock while a line is built.
class Logstream {
public:
    Logstream() : mBuffer(new std::ostringstream) {}
    explicit Logstream(bool /*disabled*/) {}
    // Takes the other's buffer over, so the line is finished once, by the new stream.
    Logstream(Logstream& other) : mBuffer(std::move(other.mBuffer)) {}
    Logstream(Logstream&& other) noexcept : mBuffer(std::move(other.mBuffer)) {}
    ~Logstream();

    Logstream& operator=(const Logstream&) = delete;

    template <typename T>
    Logstream& operator<<(const T& value) {
        if (mBuffer) append(value);
        return *this;
    }
    Logstream& operator<<(const char* text) {
        if (mBuffer && text) *mBuffer << text;
        return *this;
    }
    Logstream& operator<<(char* text) { return *this << static_cast<const char*>(text); }

    bool enabled() const { return static_cast<bool>(mBuffer); }

private:
    template <typename T>
    void append(const T& value) {
        if constexpr (std::is_enum_v<T>) {
            *mBuffer << static_cast<long long>(value);
        } else {
            *mBuffer << value;
        }
    }

    std::unique_ptr<std::ostringstream> mBuffer;
};

// The process-wide log. Lines are built in Logstreams on any thread, copied to the console when
// asked (under mMutex), and written to the log file on the "LogingTaskQueue" worker, which also
// hands them to the callbacks through "LogCallbackQueue".
// Levels: debug lines only at 0; warnings at 1 and below (a negative level keeps them); plain and
// error lines always.
class KXLog {
public:
    enum KXLogLevel : int32_t {
        KXLOG_DEBUG = 0,
        KXLOG_WARNING = 1,
        KXLOG_ERROR = 2,
    };

    static KXLog* getInstance();
    // Only when no other thread can still log.
    static void destroy();

    void setOutputToConsole(bool on);
    void setLogLevel(KXLogLevel level);
    KXLogLevel getLogLevel() const;

    Logstream getLogStream();
    Logstream getErrorLogStream();
    Logstream getDebugLogStream();
    Logstream getWarningLogStream();

    void addLogCallback(KXLogCallbackInterface* callback);
    void removeLogCallback(KXLogCallbackInterface* callback);

    // Hands a finished line over: console copy now, file write on the file worker.
    void addTaskToSave(std::string line);

    // File side.
    void saveLog(const std::string& line);
    void openLogFile(const std::string& path);
    void switchLogFile();
    void setLogPath(const std::string& folder);
    std::string logPath();
    std::vector<std::string> getLogFiles();
    static bool less_fileCreateTime(const std::string& a, const std::string& b);
    std::string compress2GZfile(const std::string& bundleName);

    static KXLog* mInstance;

private:
    KXLog();
    ~KXLog();

    std::ofstream mLogFile;
    std::recursive_mutex mMutex;
    std::shared_ptr<KXTaskQueue> mFileWorker;
    std::shared_ptr<KXTaskQueue> mCallbackWorker;
    std::atomic<bool> mOutputToConsole{false};
    std::atomic<int32_t> mLogLevel{KXLOG_DEBUG};
    int64_t mWrittenBytes = 0;
    KXSet<KXLogCallbackInterface*> mCallbacks;
    std::string mLogFolder = ".";
};

}  // namespace kalvexo

#endif  // KALVEXO_KXLOG_H
