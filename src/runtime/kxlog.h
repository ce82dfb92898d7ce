#ifndef KALVEXO_KXLOG_H
#define KALVEXO_KXLOG_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "kxstl.h"
#include "runtime/kxtaskqueue.h"

namespace kalvexo {

// Receiver of finished log lines (time-stamped, no line end), called on the "LogCallbackQueue"
// worker. The log never deletes a callback: its owner keeps it alive until it is removed, and the
// removal must complete before the callback's destruction begins. A removal from the callback's own
// destructor comes too late: by then its derived parts (and its vtable pointer) are being torn down
// while a delivery may still be inside onLogCallback. Hold a KXLogCallbackRegistration outside the
// callback, declared after it, so the registration goes first.
class KXLogCallbackInterface {
public:
    virtual ~KXLogCallbackInterface() = default;
    virtual void onLogCallback(const std::string& line) = 0;
};

// One log line under construction; the line is finished (time-stamped and handed to the log) when
// the stream is destroyed. A disabled stream allocates nothing and produces nothing.
// Used by one thread; takes no lock while a line is built. The text goes into a buffer the thread
// keeps from line to line, so a line costs neither a stream's set-up nor an allocation.
class Logstream {
public:
    struct LineBuffer;

    Logstream();
    explicit Logstream(bool /*disabled*/) {}
    // Takes the other's buffer over, so the line is finished once, by the new stream.
    Logstream(Logstream& other) : mLine(other.mLine), mStream(other.mStream) { other.release(); }
    Logstream(Logstream&& other) noexcept : mLine(other.mLine), mStream(other.mStream) { other.release(); }
    ~Logstream();

    Logstream& operator=(const Logstream&) = delete;

    template <typename T>
    Logstream& operator<<(const T& value) {
        if (mStream) append(value);
        return *this;
    }
    Logstream& operator<<(const char* text) {
        if (mStream && text) *mStream << text;
        return *this;
    }
    Logstream& operator<<(char* text) { return *this << static_cast<const char*>(text); }

    bool enabled() const { return mStream != nullptr; }

private:
    template <typename T>
    void append(const T& value) {
        if constexpr (std::is_enum_v<T>) {
            *mStream << static_cast<long long>(value);
        } else {
            *mStream << value;
        }
    }
    void release() {
        mLine = nullptr;
        mStream = nullptr;
    }

    LineBuffer* mLine = nullptr;
    std::ostream* mStream = nullptr;  // mLine's stream, null when disabled
};

// The process-wide log. Lines are built in Logstreams on any thread, copied to the console when
// asked (under mMutex), and queued in the order they were finished; the "LogingTaskQueue" worker
// takes the queue in batches, writes the lines to the log file and hands them to the callbacks
// through "LogCallbackQueue". A line wakes the worker only when no drain is posted, running or
// waiting (up to kBatchWait, after it emptied the queue) for further lines.
// Levels: debug lines only at 0; warnings at 1 and below (a negative level keeps them); plain and
// error lines always.
//
// Ownership: one instance per process, created by getInstance() and deleted by destroy().
// Locks: mMutex guards the console copy and mLogFolder (written only on the file worker, so the
// worker itself reads it without the lock); mQueueMutex guards the queue (mQueuedText,
// mQueuedEntries, mDrainPosted, mWakeNow) and is held only to append or to take a batch; mCallbacks carries
// its own mutex, held for a whole delivery pass. mLogFile, the rotation state and the batch being
// written belong to the file worker alone.
//
// Log files in the folder: the current "kalvexo.log" and rotated files
// "kalvexo_YYYY-MM-DD_hh-mm-ss.log", or "kalvexo_YYYY-MM-DD_hh-mm-ss_NNN.log" for a further
// rotation within the same second. No other name counts as a log file.
class KXLog {
public:
    enum KXLogLevel : int32_t {
        KXLOG_DEBUG = 0,
        KXLOG_WARNING = 1,
        KXLOG_ERROR = 2,
    };

    // Microseconds since the epoch on the wall clock; replaceable so tests can fix the time.
    using ClockFunction = int64_t (*)();

    // The current file is rotated once this many bytes of line text went into it.
    static constexpr int64_t kDefaultRotationBytes = 2097152;
    // Log files kept at a rotation besides the new current file.
    static constexpr size_t kKeptLogFiles = 3;

    static KXLog* getInstance();
    // Only when no other thread can still log, and never from a log callback. Returns once the
    // lines handed over before it are written and delivered to the callbacks.
    static void destroy();

    // Called with every new instance once it is published, on the thread that made it, before
    // getInstance() returns it; lets an owner of callbacks register them again after a destroy.
    // Null (the default) calls nothing.
    using CreationHook = void (*)(KXLog*);
    static void setCreationHook(CreationHook hook);
    // The instance if one exists, without creating one.
    static KXLog* existingInstance();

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
    // A line stamped now as head followed by tail(), where tail() runs on the file worker, in the
    // line's turn: a costly dump is then not built on the thread that logs it. tail must own what
    // it reads. With the console copy on it runs at once, on the caller's thread.
    void addTaskToSaveLater(std::string head, std::function<std::string()> tail);

    // File side.
    void saveLog(const std::string& line);
    void openLogFile(const std::string& path);
    void switchLogFile();
    void setLogPath(const std::string& folder);
    std::string logPath();
    // Names (without folder) of the log files: oldest first by status-change time, the current
    // file last.
    std::vector<std::string> getLogFiles();
    static bool less_fileCreateTime(const std::string& a, const std::string& b);
    // Packs every log file into a gzip file of that name in the log folder; its path, or "" when
    // the gzip file cannot be created.
    std::string compress2GZfile(const std::string& bundleName);

    // Returns once every line handed over before the call has been written and delivered to the
    // callbacks. Never call it from a log callback.
    void flush();

    // Rotation threshold in bytes of line text (default kDefaultRotationBytes).
    void setRotationThreshold(int64_t bytes);
    int64_t rotationThreshold() const;
    // Bytes of line text in the current file, as last counted by the file worker.
    int64_t writtenBytes() const;

    // Null restores the system clock.
    void setClock(ClockFunction clock);
    int64_t nowMicros() const;

    // "[YYYY/MM/DD hh:mm:ss:mmm]: " in local time.
    static std::string timePrefix(int64_t microsSinceEpoch);

    static KXLog* mInstance;

private:
    friend class Logstream;
    struct LogFileInfo;
    // One item of the queue, in the order handed over: a line (its text in the queued text), a
    // later line (its head there, tail still to build) or work of the file worker's own.
    struct QueuedEntry {
        size_t begin = 0;
        size_t length = 0;
        std::function<std::string()> tail;
        std::function<void()> task;
    };
    static constexpr size_t kPrefixCapacity = 96;
    // How long a drain that emptied the queue waits for further lines before it ends; lines
    // arriving meanwhile wake nothing and reach the file this much later at most.
    static constexpr std::chrono::microseconds kBatchWait{1000};

    // Writes timePrefix() into out (kPrefixCapacity bytes); returns its length.
    static size_t formatTimePrefix(int64_t microsSinceEpoch, char* out);
    // The console copy and the hand-over of prefix + body, for a line finished now.
    void finishLine(const char* prefix, size_t prefixLength, const std::string& body);
    // False when no drain is under way and none could be posted (no file worker to be had).
    bool enqueue(const char* prefix, size_t prefixLength, const std::string& body,
                 std::function<std::string()> tail, std::function<void()> task);
    // File worker: writes batches until the queue is empty.
    void drainQueue();
    // saveLog() without the flush: a batch flushes once, after its last line.
    void writeLine(const std::string& line);

    KXLog();
    ~KXLog();

    void deliverToCallbacks(const std::string& line);
    std::string currentFilePath() const;
    // File worker only.
    std::string freeRotatedPath(const std::string& folder);
    std::vector<LogFileInfo> listLogFiles(const std::string& folder) const;
    std::vector<std::string> logFileNames(const std::string& folder) const;

    std::ofstream mLogFile;
    std::recursive_mutex mMutex;
    std::shared_ptr<KXTaskQueue> mFileWorker;
    std::shared_ptr<KXTaskQueue> mCallbackWorker;
    std::atomic<bool> mOutputToConsole{false};
    std::atomic<int32_t> mLogLevel{KXLOG_DEBUG};
    std::atomic<int64_t> mWrittenBytes{0};
    KXSet<KXLogCallbackInterface*> mCallbacks;
    std::string mLogFolder = ".";

    std::atomic<size_t> mCallbackCount{0};  // size of mCallbacks, changed under its mutex
    std::atomic<bool> mClosing{false};      // set by the destructor after its flush; workers then drop lines
    std::atomic<int64_t> mRotationThreshold{kDefaultRotationBytes};
    std::atomic<ClockFunction> mClock{nullptr};

    std::mutex mQueueMutex;
    std::string mQueuedText;
    std::vector<QueuedEntry> mQueuedEntries;
    std::condition_variable mQueueReady;  // ends a drain's wait for more lines
    bool mDrainPosted = false;  // a drain is waiting on the file worker or running
    bool mWakeNow = false;      // worker's own work queued while a drain waits
    // File worker only: the batch being written, kept from batch to batch with its capacity.
    std::string mBatchText;
    std::vector<QueuedEntry> mBatchEntries;
    std::string mBatchLine;
};

// Keeps a callback registered with the process-wide log while it lives. Its destructor removes the
// callback and waits for a delivery in progress, so once it is gone the callback may be destroyed.
// Declare it after the callback it names (or destroy it first): members go in reverse order.
// Made and destroyed on any thread; holds no state beyond the callback pointer (set once).
class KXLogCallbackRegistration {
public:
    explicit KXLogCallbackRegistration(KXLogCallbackInterface* callback);
    ~KXLogCallbackRegistration();
    KXLogCallbackRegistration(const KXLogCallbackRegistration&) = delete;
    KXLogCallbackRegistration& operator=(const KXLogCallbackRegistration&) = delete;

private:
    KXLogCallbackInterface* const mCallback;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXLOG_H
