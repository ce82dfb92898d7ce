#ifndef KALVEXO_KXIMAGEMESSAGEBODY_H
#define KALVEXO_KXIMAGEMESSAGEBODY_H

#include <cstdint>
#include <string>

#include "model/message/kxfilemessagebody.h"
#include "model/message/kxmediasize.h"

namespace kalvexo {

// A picture (kind 1, stored word "img"): a file body plus the picture's size and a thumbnail with
// its own display name, paths, secret, length, download status and size. Shared by pointer, never
// copied; every field guarded by the file part's mMutex (see KXFileMessageBody).
class KXImageMessageBody : public KXFileMessageBody {
public:
    using Size = KXMediaSize;

    // An empty file part of kind 1, empty thumbnail fields, thumbnail PENDING, sizes 0 x 0.
    KXImageMessageBody();
    // The file part from localPath; the thumbnail from thumbnailPath (DOWNLOADED, its size on disk).
    // With an empty thumbnail path and a picture path, the picture stands in as its own thumbnail.
    KXImageMessageBody(const std::string& localPath, const std::string& thumbnailPath);
    ~KXImageMessageBody() override;

    std::string thumbnailDisplayName() const { return guarded(mThumbnailDisplayName); }
    void setThumbnailDisplayName(const std::string& name) { assign(mThumbnailDisplayName, name); }
    std::string thumbnailLocalPath() const { return guarded(mThumbnailLocalPath); }
    void setThumbnailLocalPath(const std::string& path) { assign(mThumbnailLocalPath, path); }
    std::string thumbnailRemotePath() const { return guarded(mThumbnailRemotePath); }
    void setThumbnailRemotePath(const std::string& path) { assign(mThumbnailRemotePath, path); }
    std::string thumbnailSecretKey() const { return guarded(mThumbnailSecretKey); }
    void setThumbnailSecretKey(const std::string& key) { assign(mThumbnailSecretKey, key); }
    Size thumbnailSize() const { return guarded(mThumbnailSize); }
    void setThumbnailSize(const Size& size) { assign(mThumbnailSize, size); }
    int64_t thumbnailFileLength() const { return guarded(mThumbnailFileLength); }
    void setThumbnailFileLength(int64_t length) { assign(mThumbnailFileLength, length); }
    KXDownloadStatus thumbnailDownloadStatus() const { return guarded(mThumbnailDownloadStatus); }
    // As setDownloadStatus, for the thumbnail's length and local path.
    void setThumbnailDownloadStatus(KXDownloadStatus status);
    Size size() const { return guarded(mSize); }
    void setSize(const Size& size) { assign(mSize, size); }

private:
    std::unique_ptr<KXMessageBodyPrivate> privatePart() override;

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
