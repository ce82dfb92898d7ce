// File side of KXLog: the current log file, its rotation, the listing of log files and the bundle.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "runtime/kxfilecompressor.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"

namespace kalvexo {

namespace {

// Plain arrays, not strings: a worker may still write while static objects are torn down at exit.
constexpr char LOG_FILE_BASE_NAME[] = "kalvexo";
constexpr char LOG_FILE_LAST_NAME[] = "kalvexo.log";
constexpr char LOG_FILE_EXTENSION[] = ".log";
constexpr size_t kBaseLength = sizeof(LOG_FILE_BASE_NAME) - 1;
constexpr size_t kExtensionLength = sizeof(LOG_FILE_EXTENSION) - 1;

// "YYYY-MM-DD_hh-mm-ss": digits wherever this pattern has a 'd'.
const char kStampPattern[] = "dddd-dd-dd_dd-dd-dd";
constexpr size_t kStampLength = sizeof(kStampPattern) - 1;
// Wider counters still parse; this width keeps plain name order right for the first 999.
constexpr int kCounterWidth = 3;
constexpr size_t kMaxCounterDigits = 9;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

// One entry of the log folder that belongs to the log.
struct KXLog::LogFileInfo {
    std::string name;
    bool current = false;  // "kalvexo.log"
    std::string stamp;     // time text of a rotated name
    uint64_t counter = 0;  // same-second counter of a rotated name, 0 for none
    int64_t changeTime = 0;

    // Rotation order: rotated files by the time in their names, then the counter; the current
    // file is the newest.
    static bool nameLess(const LogFileInfo& a, const LogFileInfo& b) {
        return std::tie(a.current, a.stamp, a.counter) < std::tie(b.current, b.stamp, b.counter);
    }
    // Bundle order: oldest status change first, the current file last. Change times have a
    // one-second resolution; equal ones fall back to the rotation order.
    static bool bundleLess(const LogFileInfo& a, const LogFileInfo& b) {
        return std::tie(a.current, a.changeTime, a.stamp, a.counter) <
               std::tie(b.current, b.changeTime, b.stamp, b.counter);
    }

    // Parses `entry` as a log file name; false for any other name.
    static bool parse(const std::string& entry, LogFileInfo* info) {
        if (entry == LOG_FILE_LAST_NAME) {
            info->name = entry;
            info->current = true;
            return true;
        }
        // base name, "_", the stamp, optionally "_" and a counter, ".log"
        const size_t head = kBaseLength + 1;
        if (entry.size() < head + kStampLength + kExtensionLength) return false;
        if (entry.compare(0, kBaseLength, LOG_FILE_BASE_NAME) != 0 || entry[kBaseLength] != '_') return false;
        if (entry.compare(entry.size() - kExtensionLength, kExtensionLength, LOG_FILE_EXTENSION) != 0) {
            return false;
        }
        for (size_t i = 0; i < kStampLength; ++i) {
            const char c = entry[head + i];
            if (kStampPattern[i] == 'd' ? !isDigit(c) : c != kStampPattern[i]) return false;
        }
        const size_t rest = head + kStampLength;
        const size_t restLength = entry.size() - kExtensionLength - rest;
        uint64_t counter = 0;
        if (restLength > 0) {
            if (entry[rest] != '_' || restLength < 2 || restLength - 1 > kMaxCounterDigits) return false;
            for (size_t i = rest + 1; i < rest + restLength; ++i) {
                if (!isDigit(entry[i])) return false;
                counter = counter * 10 + static_cast<uint64_t>(entry[i] - '0');
            }
        }
        info->name = entry;
        info->current = false;
        info->stamp = entry.substr(head, kStampLength);
        info->counter = counter;
        return true;
    }
};

std::string KXLog::currentFilePath() const { return mLogFolder + "/" + LOG_FILE_LAST_NAME; }

void KXLog::saveLog(const std::string& line) {
    writeLine(line);
    mLogFile.flush();
}

void KXLog::writeLine(const std::string& line) {
    if (mClosing.load()) return;
    if (mCallbackCount.load() > 0) {
        mCallbackWorker->addTask([this, line] { deliverToCallbacks(line); });
    }
    // mLogFolder is written only on this worker, so reading it here needs no lock.
    const std::string path = currentFilePath();
    if (!KXPathUtil::isFileExist(path)) {
        mLogFile.close();
        mWrittenBytes.store(0);
        openLogFile(path);
    }
    mLogFile.write(line.data(), static_cast<std::streamsize>(line.size()));
    mLogFile.put('\n');
    const int64_t written = mWrittenBytes.load() + static_cast<int64_t>(line.size());
    mWrittenBytes.store(written);
    if (written >= mRotationThreshold.load()) switchLogFile();
}

void KXLog::openLogFile(const std::string& path) {
    if (mLogFile.is_open()) mLogFile.close();
    mLogFile.clear();
    mLogFile.open(path, std::ios::out | std::ios::app | std::ios::binary);
}

std::string KXLog::freeRotatedPath(const std::string& folder) {
    const std::time_t seconds = static_cast<std::time_t>(nowMicros() / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stampText[64];
    std::snprintf(stampText, sizeof(stampText), "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const std::string stem = folder + "/" + LOG_FILE_BASE_NAME + "_" + stampText;
    // A further rotation within the same second goes one past the highest counter of that second
    // (the plain name counting as 0), so it is the newest of them even after older ones were
    // removed, and no earlier file is replaced.
    bool taken = false;
    uint64_t counter = 0;
    for (const LogFileInfo& info : listLogFiles(folder)) {
        if (info.current || info.stamp != stampText) continue;
        taken = true;
        counter = std::max(counter, info.counter);
    }
    const std::string plain = stem + LOG_FILE_EXTENSION;
    if (!taken && !KXPathUtil::isFileExist(plain)) return plain;
    std::string path;
    do {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), "_%0*llu", kCounterWidth,
                      static_cast<unsigned long long>(++counter));
        path = stem + suffix + LOG_FILE_EXTENSION;
    } while (KXPathUtil::isFileExist(path));
    return path;
}

void KXLog::switchLogFile() {
    mLogFile.close();
    const std::string folder = mLogFolder;
    const std::string current = currentFilePath();
    KXPathUtil::renameFile(current, freeRotatedPath(folder));

    std::vector<LogFileInfo> files = listLogFiles(folder);
    if (files.size() > kKeptLogFiles) {
        std::sort(files.begin(), files.end(), LogFileInfo::nameLess);
        // Oldest first; the current file sorts last, so a failed rename never costs its lines.
        for (size_t i = 0; i + kKeptLogFiles < files.size(); ++i) {
            KXPathUtil::removeFile(folder + "/" + files[i].name);
        }
    }
    mWrittenBytes.store(0);
    openLogFile(current);
}

void KXLog::setLogPath(const std::string& folder) {
    // Queued with the lines, so lines handed over before the call still go to the earlier folder.
    enqueue("", 0, std::string(), nullptr, [this, folder] {
        if (mLogFile.is_open()) mLogFile.close();
        const std::string path = folder + "/" + LOG_FILE_LAST_NAME;
        openLogFile(path);
        mWrittenBytes.store(KXPathUtil::fileSize(path));
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mLogFolder = folder;
    });
}

std::string KXLog::logPath() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mLogFolder;
}

std::vector<KXLog::LogFileInfo> KXLog::listLogFiles(const std::string& folder) const {
    std::vector<LogFileInfo> files;
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') prefix += "/";
    DirHandle dir(opendir(prefix.c_str()));
    if (!dir) return files;
    while (const dirent* entry = readdir(dir.get())) {
        LogFileInfo info;
        if (!LogFileInfo::parse(entry->d_name, &info)) continue;
        struct stat status {};
        // Read once here, so the sort sees one fixed time per file. A file gone meanwhile, or
        // anything that is not a regular file, is no log file.
        if (lstat((prefix + info.name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        info.changeTime = static_cast<int64_t>(status.st_ctime);
        files.push_back(std::move(info));
    }
    return files;
}

std::vector<std::string> KXLog::logFileNames(const std::string& folder) const {
    std::vector<LogFileInfo> files = listLogFiles(folder);
    std::sort(files.begin(), files.end(), LogFileInfo::bundleLess);
    std::vector<std::string> names;
    names.reserve(files.size());
    for (LogFileInfo& info : files) names.push_back(std::move(info.name));
    return names;
}

std::vector<std::string> KXLog::getLogFiles() { return logFileNames(logPath()); }

bool KXLog::less_fileCreateTime(const std::string& a, const std::string& b) {
    LogFileInfo infoA;
    LogFileInfo infoB;
    LogFileInfo::parse(KXPathUtil::lastPathComponent(a), &infoA);
    LogFileInfo::parse(KXPathUtil::lastPathComponent(b), &infoB);
    struct stat status {};
    if (stat(a.c_str(), &status) == 0) infoA.changeTime = static_cast<int64_t>(status.st_ctime);
    if (stat(b.c_str(), &status) == 0) infoB.changeTime = static_cast<int64_t>(status.st_ctime);
    return LogFileInfo::bundleLess(infoA, infoB);
}

std::string KXLog::compress2GZfile(const std::string& bundleName) {
    const std::string folder = logPath();
    const std::string bundlePath = folder + "/" + bundleName;
    KXFileCompressor compressor;
    if (!compressor.createGZFile(bundlePath)) return "";
    for (const std::string& name : logFileNames(folder)) {
        // A file that vanished or cannot be read is passed over; the others still go in.
        (void)compressor.addFileToGZ(folder + "/" + name);
    }
    compressor.closeGZFile();
    return bundlePath;
}

}  // namespace kalvexo
