#ifndef KALVEXO_KXIMAGEMESSAGEBODY_H
#define KALVEXO_KXIMAGEMESSAGEBODY_H

#include <cstdint>
#include <string>

#include "model/message/kxfilemessagebody.h"
#include "model/message/kxmediasize.h"

namespace kalvexo {

// A picture (kind 1, stored word "img"): a file body plus the picture's size and a thumbnail with
// its own display name, paths, secret, length, download status and size. Shared by pointer, never
// copied; no lock (see KXMessageBody).
class KXImageMessageBody : public KXFileMessageBody {
public:
    using Size = KXMediaSize;

    // An empty file part of kind 1, empty thumbnail fields, thumbnail PENDING, sizes 0 x 0.
    KXImageMessageBody();
    // The file part from localPath; the thumbnail from thumbnailPath (DOWNLOADED, its size on disk).
    // With an empty thumbnail path and a picture path, the picture stands in as its own thumbnail.
    KXImageMessageBody(const std::string& localPath, const std::string& thumbnailPath);
    ~KXImageMessageBody() override;

    const std::string& thumbnailDisplayName() const { return mThumbnailDisplayName; }
    void setThumbnailDisplayName(const std::string& name) { mThumbnailDisplayName = name; }
    const std::string& thumbnailLocalPath() const { return mThumbnailLocalPath; }
    void setThumbnailLocalPath(const std::string& path) { mThumbnailLocalPath = path; }
    const std::string& thumbnailRemotePath() const { return mThumbnailRemotePath; }
    void setThumbnailRemotePath(const std::string& path) { mThumbnailRemotePath = path; }
    const std::string& thumbnailSecretKey() const { return mThumbnailSecretKey; }
    void setThumbnailSecretKey(const std::string& key) { mThumbnailSecretKey = key; }
    const Size& thumbnailSize() const { return mThumbnailSize; }
    void setThumbnailSize(const Size& size) { mThumbnailSize = size; }
    int64_t thumbnailFileLength() const { return mThumbnailFileLength; }
    void setThumbnailFileLength(int64_t length) { mThumbnailFileLength = length; }
    KXDownloadStatus thumbnailDownloadStatus() const { return mThumbnailDownloadStatus; }
    // As setDownloadStatus, for the thumbnail's length and local path.
    void setThumbnailDownloadStatus(KXDownloadStatus status);
    const Size& size() const { return mSize; }
    void setSize(const Size& size) { mSize = size; }

private:
    void init();

    std::string mThumbnailDisplayName;
    std::string mThumbnailLocalPath;
    std::string mThumbnailRemotePath;
    std::string mThumbnailSecretKey;
    Size mThumbnailSize;
    int64_t mThumbnailFileLength;
    KXDownloadStatus mThumbnailDownloadStatus;
    Size mSize;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXIMAGEMESSAGEBODY_H
