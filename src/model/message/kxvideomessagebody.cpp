#include "model/message/kxvideomessagebody.h"

#include <rapidjson/document.h>

#include <memory>

namespace kalvexo {

// The file part, with the size and "length" (the duration) before its length member, then the
// thumbnail: "thumb" always, its secret only when set, its local path and status only with
// withLocal.
class KXVideoMessageBodyPrivate : public KXFileMessageBodyPrivate {
public:
    explicit KXVideoMessageBodyPrivate(KXVideoMessageBody& body) : KXFileMessageBodyPrivate(body) {}

    void encodeBody(KXJsonWriter& writer, bool withLocal) override {
        KXVideoMessageBody& video = body();
        putFileHead(writer, video, ATTR_TYPE_VIDEO);
        putSize(writer, ATTR_SIZE, ATTR_SIZE_WIDTH, ATTR_SIZE_HEIGHT, video.size().width,
                video.size().height);
        putInt(writer, ATTR_LENGTH, video.duration());
        putFileTail(writer, video, withLocal);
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
        getFilePart(document, video);
        std::string string;
        int32_t number = 0;
        double width = 0.0;
        double height = 0.0;
        if (getInt(document, ATTR_LENGTH, number)) video.setDuration(number);
        if (getSize(document, ATTR_SIZE, ATTR_SIZE_WIDTH, ATTR_SIZE_HEIGHT, width, height)) {
            video.setSize(KXVideoMessageBody::Size(width, height));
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
    : KXFileMessageBody(VIDEO), mThumbnailDownloadStatus(PENDING), mSize(0.0, 0.0), mDuration(0) {}

KXVideoMessageBody::KXVideoMessageBody(const std::string& localPath, const std::string& thumbnailLocalPath)
    : KXFileMessageBody(localPath, VIDEO),
      mThumbnailLocalPath(thumbnailLocalPath),
      mThumbnailDownloadStatus(DOWNLOADED),
      mSize(0.0, 0.0),
      mDuration(0) {}

KXVideoMessageBody::~KXVideoMessageBody() = default;

std::unique_ptr<KXMessageBodyPrivate> KXVideoMessageBody::privatePart() {
    return std::make_unique<KXVideoMessageBodyPrivate>(*this);
}

}  // namespace kalvexo
