#include "kxfilemessagebody.h"

#include <rapidjson/document.h>

#include <memory>

#include "kxpathutil.h"

namespace kalvexo {

// Members: "type", "url", "filename", "secret" (only when set), "file_length", and with withLocal
// "localPath" and "attachmentDownloadStatus". Reading goes through the body's setters in an order
// of its own: the path comes before the status, so the status's length rule sees the stored path.
class KXFileMessageBodyPrivate : public KXMessageBodyPrivate {
public:
    explicit KXFileMessageBodyPrivate(KXFileMessageBody& body) : KXMessageBodyPrivate(body) {}

    void encodeBody(KXJsonWriter& writer, bool withLocal) override {
        KXFileMessageBody& file = body();
        putString(writer, ATTR_TYPE, ATTR_TYPE_FILE);
        putString(writer, ATTR_URL, file.remotePath());
        putString(writer, ATTR_FILENAME, file.displayName());
        if (!file.secretKey().empty()) {
            putString(writer, ATTR_SECRET, file.secretKey());
        }
        putInt64(writer, ATTR_FILELEN, file.fileLength());
        if (withLocal) {
            putString(writer, ATTR_LOCALPATH, file.localPath());
            putInt(writer, ATTR_ATTACHMENTDOWNLOADSTATUS, file.downloadStatus());
        }
    }

    void decodeBody(std::string text) override {
        rapidjson::Document document;
        if (!parseObject(text, document)) {
            return;
        }
        KXFileMessageBody& file = body();
        std::string string;
        int64_t length = 0;
        int32_t status = 0;
        if (getString(document, ATTR_FILENAME, string)) file.setDisplayName(string);
        if (getString(document, ATTR_URL, string)) file.setRemotePath(string);
        if (getInt64(document, ATTR_FILELEN, length)) file.setFileLength(length);
        if (getString(document, ATTR_SECRET, string)) file.setSecretKey(string);
        if (getString(document, ATTR_LOCALPATH, string)) file.setLocalPath(string);
        if (getInt(document, ATTR_ATTACHMENTDOWNLOADSTATUS, status)) {
            file.setDownloadStatus(static_cast<KXFileMessageBody::KXDownloadStatus>(status));
        }
    }

private:
    KXFileMessageBody& body() { return static_cast<KXFileMessageBody&>(mBody); }
};

KXFileMessageBody::KXFileMessageBody(KXMessageBodyType type)
    : KXMessageBody(type), mFileLength(0), mDownloadStatus(PENDING) {
    init();
}

KXFileMessageBody::KXFileMessageBody(const std::string& localPath, KXMessageBodyType type)
    : KXMessageBody(type),
      mDisplayName(KXPathUtil::lastPathComponent(localPath)),
      mLocalPath(localPath),
      mFileLength(KXPathUtil::fileSize(localPath)),
      mDownloadStatus(DOWNLOADED) {
    init();
}

KXFileMessageBody::~KXFileMessageBody() = default;

void KXFileMessageBody::setDownloadStatus(KXDownloadStatus status) {
    if (status == DOWNLOADED && mFileLength < 1) {
        mFileLength = KXPathUtil::fileSize(mLocalPath);
    }
    mDownloadStatus = status;
}

void KXFileMessageBody::init() { attachPrivate(std::make_unique<KXFileMessageBodyPrivate>(*this)); }

}  // namespace kalvexo
