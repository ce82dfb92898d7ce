#include "runtime/kxpathutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "runtime/kxbase64.h"
#include "runtime/kxencryptutils.h"
#include "runtime/kxlog.h"
#include "runtime/kxutil.h"

namespace kalvexo {

namespace {

constexpr mode_t kFolderMode = 0755;

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer); accept both.
[[maybe_unused]] std::string pickErrorText(int result, const char* buffer) {
    return result == 0 ? std::string(buffer) : std::string("unknown error");
}
[[maybe_unused]] std::string pickErrorText(const char* result, const char* /*buffer*/) {
    return result ? std::string(result) : std::string("unknown error");
}

std::string errnoText(int error) {
    char buffer[256] = {0};
    return pickErrorText(strerror_r(error, buffer, sizeof(buffer)), buffer);
}

// A refused name goes into the log; its control bytes must not break or forge log lines.
std::string printable(const std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool isSafeComponent(std::string_view component, bool allowBackslash) {
    if (component.empty() || component == "." || component == "..") return false;
    for (unsigned char c : component) {
        if (c < 0x20 || c == 0x7f || c == '/') return false;
        if (c == '\\' && !allowBackslash) return false;
    }
    return true;
}

// Splits a path where the number of a free-name candidate goes: before the last "." of the file
// name, or at the end when the file name has none. A "." in a folder name never counts.
std::pair<std::string, std::string> splitForNumber(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return {path, std::string()};
    return {path.substr(0, dot), path.substr(dot)};
}

std::string numbered(const std::pair<std::string, std::string>& parts, uint64_t number) {
    return parts.first + "(" + std::to_string(number) + ")" + parts.second;
}

// The longest file name the systems the engine runs on take (NAME_MAX), in bytes.
constexpr size_t kMaxFileName = 255;
// The longest ending of a store's files: ".db" with SQLite's "-journal" after it (longer than its
// "-wal" and "-shm"; the switch to write-ahead mode itself writes through a rollback journal).
constexpr size_t kStoreEnding = sizeof(".db-journal") - 1;
constexpr size_t kDigestBytes = 16;

// What a user's store file is called before ".db": the user name itself while every file of the
// store fits the name limit; a longer name keeps its start, then "~" (never in a user name) and 32
// hex digits of its SHA-256, so two long names never share a store. Empty when no digest is had.
std::string storeStem(const std::string& userName) {
    if (userName.size() + kStoreEnding <= kMaxFileName) return userName;
    std::string encoded;
    if (!KXEncryptUtils::calculateDataHash(reinterpret_cast<const unsigned char*>(userName.data()),
                                           static_cast<int32_t>(userName.size()), KX_HASH_SHA256, encoded)) {
        return std::string();
    }
    unsigned char digest[64];
    if (KXBase64::decode(encoded.data(), encoded.size(), digest) < kDigestBytes) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string stem = userName.substr(0, kMaxFileName - kStoreEnding - 1 - 2 * kDigestBytes) + "~";
    for (size_t i = 0; i < kDigestBytes; ++i) {
        stem += kHex[digest[i] >> 4];
        stem += kHex[digest[i] & 0x0f];
    }
    return stem;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// realpath(3) of an existing path; empty when it cannot be resolved.
std::string resolved(const std::string& path) {
    std::unique_ptr<char, FreeDeleter> result(realpath(path.c_str(), nullptr));
    return result ? std::string(result.get()) : std::string();
}

bool isInsideOrSame(const std::string& candidate, const std::string& folder) {
    if (candidate == folder) return true;
    if (folder == "/") return !candidate.empty() && candidate[0] == '/';
    return candidate.size() > folder.size() && candidate.compare(0, folder.size(), folder) == 0 &&
           candidate[folder.size()] == '/';
}

}  // namespace

KXPathUtil::KXPathUtil(const std::string& workPath, const std::string& logPath,
                       const std::string& downloadPath)
    : mWorkPath(workPath.empty() ? std::string(".") : workPath) {
    if (!logPath.empty()) {
        mLogPath = logPath;
    } else {
        mLogPath = mWorkPath + "/kalvexoLog";
        makeDirectory(mLogPath);
    }
    if (!downloadPath.empty()) {
        mDownloadPath = downloadPath;
    } else {
        mDownloadPath = mWorkPath + "/appdata";
        makeDirectory(mDownloadPath);
    }
}

KXPathUtil::~KXPathUtil() = default;

std::string KXPathUtil::dbPath() const {
    std::string path = mWorkPath + "/kalvexoDB";
    makeDirectory(path);
    return path;
}

std::string KXPathUtil::dbPasswordPath() const {
    std::string path = mWorkPath + "/kalvexoDBPW";
    makeDirectory(path);
    return path;
}

std::string KXPathUtil::dbTempPath() const {
    std::string path = mWorkPath + "/kalvexoTemp";
    makeDirectory(path);
    return path;
}

std::string KXPathUtil::dbPathForUser(const std::string& userName) const {
    if (!isSafeName(userName, NameKind::Component)) return std::string();
    const std::string stem = storeStem(userName);
    return stem.empty() ? std::string() : dbPath() + "/" + stem + ".db";
}

std::string KXPathUtil::dbPasswordPathForUser(const std::string& userName) const {
    if (!isSafeName(userName, NameKind::Component)) return std::string();
    const std::string stem = storeStem(userName);
    return stem.empty() ? std::string() : dbPasswordPath() + "/" + stem + ".db";
}

std::string KXPathUtil::dbTempPathForUser(const std::string& /*userName*/) const {
    return dbTempPath() + "/" + std::to_string(KXUtil::getRandom(2147483647)) + ".db";
}

std::string KXPathUtil::userAttachmentsPathForConversation(const std::string& userName,
                                                           const std::string& conversationId) const {
    if (!isSafeName(userName, NameKind::Component) || !isSafeName(conversationId, NameKind::Subpath)) {
        return std::string();
    }
    std::string path = mDownloadPath + "/" + userName;
    makeDirectory(path);
    path += "/" + conversationId;
    makeDirectory(path);
    return path;
}

bool KXPathUtil::isSafeName(const std::string& name, NameKind kind) {
    bool safe = true;
    if (kind == NameKind::Component) {
        safe = isSafeComponent(name, false);
    } else {
        size_t start = 0;
        while (safe) {
            const size_t slash = name.find('/', start);
            const size_t end = slash == std::string::npos ? name.size() : slash;
            safe = isSafeComponent(std::string_view(name).substr(start, end - start), true);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    if (!safe) {
        KXLog::getInstance()->getErrorLogStream()
            << "KXPathUtil::isSafeName(): refused name \"" << printable(name) << "\"";
    }
    return safe;
}

std::string KXPathUtil::lastPathComponent(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string KXPathUtil::filePath(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

bool KXPathUtil::renameFile(const std::string& sourcePath, const std::string& targetPath) {
    if (!isFileExist(sourcePath)) return false;
    return std::rename(sourcePath.c_str(), targetPath.c_str()) == 0;
}

bool KXPathUtil::isFileExist(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool KXPathUtil::isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool KXPathUtil::removeFile(const std::string& path) {
    // lstat, not access: a link is judged as a link, so a dangling one is removed too instead of
    // blocking the removal of its folder.
    struct stat info;
    if (path.empty() || lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return std::remove(path.c_str()) == 0;

    {
        DirHandle dir(opendir(path.c_str()));
        if (!dir) return false;
        while (struct dirent* entry = readdir(dir.get())) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (!removeFile(path + "/" + name)) return false;
        }
    }
    return rmdir(path.c_str()) == 0;
}

bool KXPathUtil::removeFileInside(const std::string& folder, const std::string& path) {
    const std::string root = resolved(folder);
    if (root.empty() || !isDirectory(root)) {
        KXLog::getInstance()->getErrorLogStream()
            << "KXPathUtil::removeFileInside(): folder does not resolve: " << printable(folder);
        return false;
    }

    // Resolve the parent only: the last component is removed as it is, a link as a link.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    const std::string parent = slash == std::string::npos
                                   ? std::string(".")
                                   : (slash == 0 ? std::string("/") : trimmed.substr(0, slash));
    const std::string parentResolved =
        name.empty() || name == "." || name == ".." ? std::string() : resolved(parent);
    if (parentResolved.empty() || !isInsideOrSame(parentResolved, root)) {
        KXLog::getInstance()->getErrorLogStream() << "KXPathUtil::removeFileInside(): refused "
                                                  << printable(path) << " outside " << printable(folder);
        return false;
    }
    const std::string target = (parentResolved == "/" ? std::string() : parentResolved) + "/" + name;
    return removeFile(target);
}

int64_t KXPathUtil::fileSize(const std::string& path) {
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<int64_t>(info.st_size);
}

bool KXPathUtil::existFileChangePath(std::string& path) {
    if (!isFileExist(path)) return false;
    const auto parts = splitForNumber(path);
    for (uint64_t number = 1;; ++number) {
        std::string candidate = numbered(parts, number);
        if (!isFileExist(candidate)) {
            path = std::move(candidate);
            return true;
        }
    }
}

bool KXPathUtil::reserveFreeFilePath(std::string& path) {
    const auto parts = splitForNumber(path);
    std::string candidate = path;
    for (uint64_t number = 1;;) {
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            path = std::move(candidate);
            return true;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EEXIST) {
            KXLog::getInstance()->getErrorLogStream()
                << "KXPathUtil::reserveFreeFilePath(): create failed: " << errnoText(error);
            return false;
        }
        candidate = numbered(parts, number++);
    }
}

bool KXPathUtil::makeDirectory(const std::string& path) {
    if (isFileExist(path)) return true;
    return makeDirTree(path);
}

bool KXPathUtil::makeDirTree(const std::string& path) {
    if (path.empty()) return false;
    if (isFileExist(path)) {
        KXLog::getInstance()->getDebugLogStream() << "directory exist: " << path;
        return true;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = path.substr(0, slash);
        if (!isFileExist(parent)) makeDirTree(parent);
    }
    if (mkdir(path.c_str(), kFolderMode) == 0) {
        KXLog::getInstance()->getDebugLogStream() << "mkdir success";
    } else {
        const int error = errno;
        KXLog::getInstance()->getErrorLogStream() << "mkdir failed: " << errnoText(error);
    }
    return isDirectory(path);
}

}  // namespace kalvexo
