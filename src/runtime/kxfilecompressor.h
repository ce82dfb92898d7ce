#ifndef KALVEXO_KXFILECOMPRESSOR_H
#define KALVEXO_KXFILECOMPRESSOR_H

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kalvexo {

// Writes one gzip file made of sections, one per added file: a header line naming the file,
// then the file's bytes. Owned as a local object by whoever builds a bundle, and used by that one
// thread: create, add each file, close. Takes no lock.
class KXFileCompressor {
public:
    KXFileCompressor() = default;
    // Closes a file still open.
    virtual ~KXFileCompressor() = default;

    KXFileCompressor(const KXFileCompressor&) = delete;
    KXFileCompressor& operator=(const KXFileCompressor&) = delete;

    // Opens `path` for writing (replacing an existing file) with default compression; a file
    // already open is closed first.
    [[nodiscard]] bool createGZFile(const std::string& path);
    // Appends the section of the file at `path`; false when it is missing or unreadable, or a
    // chunk was not wholly accepted (the section is then cut short).
    [[nodiscard]] bool addFileToGZ(const std::string& path);
    // Bytes accepted by the gzip writer; 0 on failure or with no file open.
    int64_t write(const char* data, int64_t length);
    void closeGZFile();

    static constexpr size_t kChunkBytes = 10240;

private:
    struct GzCloser {
        void operator()(gzFile_s* file) const { gzclose(file); }
    };
    std::unique_ptr<gzFile_s, GzCloser> mFile;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXFILECOMPRESSOR_H
