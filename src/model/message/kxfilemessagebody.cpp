#include "model/message/kxfilemessagebody.h"

#include <rapidjson/document.h>

#include <memory>

#include "runtime/kxpathutil.h"

namespace kalvexo {

void KXFileMessageBodyPrivate::encodeBody(KXJsonWriter& writer, bool withLocal) {
    const auto& file = static_cast<const KXFileMessageBody&>(mBody);
    putFileHead(writer, file, ATTR_TYPE_FILE);
    putFileTail(writer, file, withLocal);
}

void KXFileMessageBodyPrivate::decodeBody(std::string text) {
    rapidjson::Document document;
    if (!parseObject(text, document)) {
        return;
    }
    getFilePart(document, static_cast<KXFileMessageBody&>(mBody));
}

void KXFileMessageBodyPrivate::putFileHead(KXJsonWriter& writer, const KXFileMessageBody& file,
                                           const char* typeWord) {
    putString(writer, ATTR_TYPE, typeWord);
    putString(writer, ATTR_URL, file.remotePath());
    putString(writer, ATTR_FILENAME, file.displayName());
    if (!file.secretKey().empty()) {
        putString(writer, ATTR_SECRET, file.secretKey());
    }
}

void KXFileMessageBodyPrivate::putFileTail(KXJsonWriter& writer, const KXFileMessageBody& file,
                                           bool withLocal) {
    putInt64(writer, ATTR_FILELEN, file.fileLength());
    if (withLocal) {
        putString(writer, ATTR_LOCALPATH, file.localPath());
        putInt(writer, ATTR_ATTACHMENTDOWNLOADSTATUS, file.downloadStatus());
    }
}

void KXFileMessageBodyPrivate::getFilePart(const rapidjson::Value& object, KXFileMessageBody& file) {
    std::string string;
    int64_t length = 0;
    int32_t status = 0;
    if (getString(object, ATTR_FILENAME, string)) file.setDisplayName(string);
    if (getString(object, ATTR_URL, string)) file.setRemotePath(string);
    if (getInt64(object, ATTR_FILELEN, length)) file.setFileLength(length);
    if (getString(object, ATTR_SECRET, string)) file.setSecretKey(string);
    if (getString(object, ATTR_LOCALPATH, string)) file.setLocalPath(string);
    if (getInt(object, ATTR_ATTACHMENTDOWNLOADSTATUS, status)) {
        file.setDownloadStatus(static_cast<KXFileMessageBody::KXDownloadStatus>(status));
    }
}

KXFileMessageBody::KXFileMessageBody(KXMessageBodyType type)
    : KXMessageBody(), mType(type), mFileLength(0), mDownloadStatus(PENDING) {}

KXFileMessageBody::KXFileMessageBody(const std::string& localPath, KXMessageBodyType type)
    : KXMessageBody(),
      mType(type),
      mDisplayName(KXPathUtil::lastPathComponent(localPath)),
      mLocalPath(localPath),
      mFileLength(KXPathUtil::fileSize(localPath)),
      mDownloadStatus(DOWNLOADED) {}

KXFileMessageBody::~KXFileMessageBody() = default;

void KXFileMessageBody::takeLengthFromDisk(KXDownloadStatus status, int64_t& length, const std::string& path) {
    if (status == DOWNLOADED && length < 1) {
        length = KXPathUtil::fileSize(path);
    }
}

void KXFileMessageBody::setDownloadStatus(KXDownloadStatus status) {
    // One step under the lock, so the length read from disk belongs to the path stored now.
    std::lock_guard<std::mutex> lock(mMutex);
    takeLengthFromDisk(status, mFileLength, mLocalPath);
    mDownloadStatus = status;
}

std::unique_ptr<KXMessageBodyPrivate> KXFileMessageBody::privatePart() {
    return std::make_unique<KXFileMessageBodyPrivate>(*this);
}

}  // namespace kalvexo
