#ifndef KALVEXO_KXVIDEOMESSAGEBODY_H
#define KALVEXO_KXVIDEOMESSAGEBODY_H

#include <cstdint>
#include <string>

#include "model/message/kxfilemessagebody.h"
#include "model/message/kxmediasize.h"

namespace kalvexo {

// A video (kind 2, stored word "video"): a file body plus a thumbnail (local and remote path,
// secret, download status), the picture size and the duration. Shared by pointer, never copied; no
// lock (see KXMessageBody).
class KXVideoMessageBody : public KXFileMessageBody {
public:
    using Size = KXMediaSize;

    // An empty file part of kind 2, thumbnail PENDING, size 0 x 0, duration 0.
    KXVideoMessageBody();
    // The file part from localPath; the thumbnail path as given with DOWNLOADED.
    KXVideoMessageBody(const std::string& localPath, const std::string& thumbnailLocalPath);
    ~KXVideoMessageBody() override;

    const std::string& thumbnailLocalPath() const { return mThumbnailLocalPath; }
    void setThumbnailLocalPath(const std::string& path) { mThumbnailLocalPath = path; }
    const std::string& thumbnailRemotePath() const { return mThumbnailRemotePath; }
    void setThumbnailRemotePath(const std::string& path) { mThumbnailRemotePath = path; }
    const std::string& thumbnailSecretKey() const { return mThumbnailSecretKey; }
    void setThumbnailSecretKey(const std::string& key) { mThumbnailSecretKey = key; }
    KXDownloadStatus thumbnailDownloadStatus() const { return mThumbnailDownloadStatus; }
    // Stored as given; unlike setDownloadStatus it never reads a file size.
    void setThumbnailDownloadStatus(KXDownloadStatus status) { mThumbnailDownloadStatus = status; }
    const Size& size() const { return mSize; }
    void setSize(const Size& size) { mSize = size; }
    int duration() const { return mDuration; }
    void setDuration(int duration) { mDuration = duration; }

private:
    void init();

    std::string mThumbnailLocalPath;
    std::string mThumbnailRemotePath;
    std::string mThumbnailSecretKey;
    KXDownloadStatus mThumbnailDownloadStatus;
    Size mSize;
    int mDuration;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXVIDEOMESSAGEBODY_H
