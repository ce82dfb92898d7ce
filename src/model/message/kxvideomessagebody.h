#ifndef KALVEXO_KXVIDEOMESSAGEBODY_H
#define KALVEXO_KXVIDEOMESSAGEBODY_H

#include <cstdint>
#include <string>

#include "model/message/kxfilemessagebody.h"
#include "model/message/kxmediasize.h"

namespace kalvexo {

// A video (kind 2, stored word "video"): a file body plus a thumbnail (local and remote path,
// secret, download status), the picture size and the duration. Shared by pointer, never copied;
// every field guarded by the file part's mMutex (see KXFileMessageBody).
class KXVideoMessageBody : public KXFileMessageBody {
public:
    using Size = KXMediaSize;

    // An empty file part of kind 2, thumbnail PENDING, size 0 x 0, duration 0.
    KXVideoMessageBody();
    // The file part from localPath; the thumbnail path as given with DOWNLOADED.
    KXVideoMessageBody(const std::string& localPath, const std::string& thumbnailLocalPath);
    ~KXVideoMessageBody() override;

    std::string thumbnailLocalPath() const { return guarded(mThumbnailLocalPath); }
    void setThumbnailLocalPath(const std::string& path) { assign(mThumbnailLocalPath, path); }
    std::string thumbnailRemotePath() const { return guarded(mThumbnailRemotePath); }
    void setThumbnailRemotePath(const std::string& path) { assign(mThumbnailRemotePath, path); }
    std::string thumbnailSecretKey() const { return guarded(mThumbnailSecretKey); }
    void setThumbnailSecretKey(const std::string& key) { assign(mThumbnailSecretKey, key); }
    KXDownloadStatus thumbnailDownloadStatus() const { return guarded(mThumbnailDownloadStatus); }
    // Stored as given; unlike setDownloadStatus it never reads a file size.
    void setThumbnailDownloadStatus(KXDownloadStatus status) { assign(mThumbnailDownloadStatus, status); }
    Size size() const { return guarded(mSize); }
    void setSize(const Size& size) { assign(mSize, size); }
    int duration() const { return guarded(mDuration); }
    void setDuration(int duration) { assign(mDuration, duration); }

private:
    std::unique_ptr<KXMessageBodyPrivate> privatePart() override;

    std::string mThumbnailLocalPath;
    std::string mThumbnailRemotePath;
    std::string mThumbnailSecretKey;
    KXDownloadStatus mThumbnailDownloadStatus;
    Size mSize;
    int mDuration;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXVIDEOMESSAGEBODY_H
