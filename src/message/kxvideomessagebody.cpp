#include "kxvideomessagebody.h"

#include <rapidjson/document.h>

#include <memory>

namespace kalvexo {

// Writes and reads the file fields itself. "thumb" is always written, the secrets only when set,
// the local paths and statuses only with withLocal; "length" is the duration.
class KXVideoMessageBodyPrivate : public KXMessageBodyPrivate {
public:
    explicit KXVideoMessageBodyPrivate(KXVideoMessageBody& body) : KXMessageBodyPrivate(body) {}

    void encodeBody(KXJsonWriter& writer, bool withLocal) override {
        KXVideoMessageBody& video = body();
        putString(writer, ATTR_TYPE, ATTR_TYPE_VIDEO);
        putString(writer, ATTR_URL, video.remotePath());
        putString(writer, ATTR_FILENAME, video.displayName());
        if (!video.secretKey().empty()) {
            putString(writer, ATTR_SECRET, video.secretKey());
        }
        putSize(writer, ATTR_SIZE, ATTR_SIZE_WIDTH, ATTR_SIZE_HEIGHT, video.size().width,
                video.size().height);
        putInt(writer, ATTR_LENGTH, video.duration());
        putInt64(writer, ATTR_FILELEN, video.fileLength());
        if (withLocal) {
            putString(writer, ATTR_LOCALPATH, video.localPath());
            putInt(writer, ATTR_ATTACHMENTDOWNLOADSTATUS, video.downloadStatus());
        }
        putString(writer, ATTR_THUMB_REMOTE, video.thumbnailRemotePath());
        if (!video.thumbnailSecretKey().empty()) {
            putString(writer, ATTR_THUMB_SECRET, video.thumbnailSecretKey());
        }
        if (withLocal) {
            putString(writer, ATTR_THUMB_LOCALPATH, video.thumbnailLocalPath());
            putInt(writer, ATTR_THUMB_DOWNLOADSTATUS, video.thumbnailDownloadStatus());
        }
    }

    void decodeBody(std::string text) override {
        rapidjson::Document document;
        if (!parseObject(text, document)) {
            return;
        }
        KXVideoMessageBody& video = body();
        std::string string;
        int32_t number = 0;
        int64_t length = 0;
        double width = 0.0;
        double height = 0.0;
        if (getString(document, ATTR_FILENAME, string)) video.setDisplayName(string);
        if (getString(document, ATTR_URL, string)) video.setRemotePath(string);
        if (getInt(document, ATTR_LENGTH, number)) video.setDuration(number);
        if (getInt64(document, ATTR_FILELEN, length)) video.setFileLength(length);
        if (getString(document, ATTR_SECRET, string)) video.setSecretKey(string);
        if (getSize(document, ATTR_SIZE, ATTR_SIZE_WIDTH, ATTR_SIZE_HEIGHT, width, height)) {
            video.setSize(KXVideoMessageBody::Size(width, height));
        }
        if (getString(document, ATTR_LOCALPATH, string)) video.setLocalPath(string);
        if (getInt(document, ATTR_ATTACHMENTDOWNLOADSTATUS, number)) {
            video.setDownloadStatus(static_cast<KXFileMessageBody::KXDownloadStatus>(number));
        }
        if (getString(document, ATTR_THUMB_REMOTE, string)) video.setThumbnailRemotePath(string);
        if (getString(document, ATTR_THUMB_SECRET, string)) video.setThumbnailSecretKey(string);
        if (getString(document, ATTR_THUMB_LOCALPATH, string)) video.setThumbnailLocalPath(string);
        if (getInt(document, ATTR_THUMB_DOWNLOADSTATUS, number)) {
            video.setThumbnailDownloadStatus(static_cast<KXFileMessageBody::KXDownloadStatus>(number));
        }
    }

private:
    KXVideoMessageBody& body() { return static_cast<KXVideoMessageBody&>(mBody); }
};

KXVideoMessageBody::KXVideoMessageBody()
    : KXFileMessageBody(VIDEO), mThumbnailDownloadStatus(PENDING), mSize(0.0, 0.0), mDuration(0) {
    init();
}

KXVideoMessageBody::KXVideoMessageBody(const std::string& localPath, const std::string& thumbnailLocalPath)
    : KXFileMessageBody(localPath, VIDEO),
      mThumbnailLocalPath(thumbnailLocalPath),
      mThumbnailDownloadStatus(DOWNLOADED),
      mSize(0.0, 0.0),
      mDuration(0) {
    init();
}

KXVideoMessageBody::~KXVideoMessageBody() = default;

void KXVideoMessageBody::init() { attachPrivate(std::make_unique<KXVideoMessageBodyPrivate>(*this)); }

}  // namespace kalvexo
