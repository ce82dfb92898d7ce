/*
 * Packs files into one gzip stream. Both the header line and the content of an added file go
 * through write, which needs the stream opened by createGZFile and accepts nothing without it.
 * Dropping the stream handle closes it.
 */
#include "runtime/kxfilecompressor.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "runtime/kxpathutil.h"

namespace kalvexo {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool KXFileCompressor::createGZFile(const std::string& path) {
    closeGZFile();
    mFile.reset(gzopen(path.c_str(), "w"));
    return static_cast<bool>(mFile);
}

bool KXFileCompressor::addFileToGZ(const std::string& path) {
    if (!KXPathUtil::isFileExist(path)) return false;
    std::unique_ptr<std::FILE, FileCloser> input(std::fopen(path.c_str(), "rb"));
    struct stat status {};
    // A folder opens on some systems but yields no bytes: refuse it before its header is written.
    if (!input || fstat(fileno(input.get()), &status) != 0 || !S_ISREG(status.st_mode)) return false;

    const std::string header = "\n\n<<<<<<<<<<File: " + path + " >>>>>>>>>>\n\n";
    write(header.data(), static_cast<int64_t>(header.size()));

    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        // A 25000-byte file arrives as 10240, 10240 and 4520 bytes, then 0. That final 0 means
        // either end of file or a read error, and ferror tells them apart.
        const size_t count = std::fread(buffer.data(), 1, buffer.size(), input.get());
        if (count == 0) return std::ferror(input.get()) == 0;
        if (write(buffer.data(), static_cast<int64_t>(count)) != static_cast<int64_t>(count)) return false;
    }
}

int64_t KXFileCompressor::write(const char* data, int64_t length) {
    if (!mFile || !data || length <= 0) return 0;
    int64_t accepted = 0;
    // gzwrite takes an unsigned length and answers in int: feed it bounded slices.
    while (accepted < length) {
        const int64_t slice = std::min<int64_t>(length - accepted, INT_MAX / 2);
        const int written = gzwrite(mFile.get(), data + accepted, static_cast<unsigned>(slice));
        if (written <= 0) break;
        accepted += written;
        // A short write ends the loop, so the caller sees a total below length and can tell that
        // data is missing.
        if (written != slice) break;
    }
    return accepted;
}

void KXFileCompressor::closeGZFile() { mFile.reset(); }

}  // namespace kalvexo
