/*
 * Holds a picture's fields and carries them to and from JSON. The body makes its private part
 * through privatePart(); that part reads the fields with the body's getters when encoding and puts
 * parsed values back with its setters when decoding. Each of those calls stands alone under the
 * lock, so neither direction is one atomic step over the whole picture. Decoding has an order to
 * keep: the file part comes first, because the thumbnail may borrow from it.
 */
#include "model/message/kximagemessagebody.h"

#include <rapidjson/document.h>

#include <memory>

#include "runtime/kxpathutil.h"

namespace kalvexo {

// The file part, with the size before its length member, then the thumbnail. The thumbnail's remote
// block ("thumb" to "thumbSize") depends on the thumbnail remote path alone, its local members on
// withLocal alone. Older texts without "thumb" or "thumb_secret" take the picture's remote path and
// secret for the thumbnail, since the server then serves both from the same place.
class KXImageMessageBodyPrivate : public KXFileMessageBodyPrivate {
public:
    explicit KXImageMessageBodyPrivate(KXImageMessageBody& body) : KXFileMessageBodyPrivate(body) {}

    void encodeBody(KXJsonWriter& writer, bool withLocal) override {
        KXImageMessageBody& image = body();
        putFileHead(writer, image, ATTR_TYPE_IMG);
        // The size goes between the two halves of the file part, which is why that part is written
        // by two calls.
        putSize(writer, ATTR_SIZE, ATTR_SIZE_WIDTH, ATTR_SIZE_HEIGHT, image.size().width,
                image.size().height);
        putFileTail(writer, image, withLocal);
        if (!image.thumbnailRemotePath().empty()) {
            putString(writer, ATTR_THUMB_REMOTE, image.thumbnailRemotePath());
            if (!image.thumbnailSecretKey().empty()) {
                putString(writer, ATTR_THUMB_SECRET, image.thumbnailSecretKey());
            }
            putString(writer, ATTR_THUMB_FILENAME, image.thumbnailDisplayName());
            putInt64(writer, ATTR_THUMB_FILELEN, image.thumbnailFileLength());
            putSize(writer, ATTR_THUMB_SIZE, ATTR_THUMB_SIZE_WIDTH, ATTR_THUMB_SIZE_HEIGHT,
                    image.thumbnailSize().width, image.thumbnailSize().height);
        }
        // A picture just made from disk has no remote path yet, so with withLocal these two are
        // the only thumbnail members written.
        if (withLocal) {
            putString(writer, ATTR_THUMB_LOCALPATH, image.thumbnailLocalPath());
            putInt(writer, ATTR_THUMB_DOWNLOADSTATUS, image.thumbnailDownloadStatus());
        }
    }

    void decodeBody(std::string text) override {
        rapidjson::Document document;
        if (!parseObject(text, document)) {
            return;
        }
        KXImageMessageBody& image = body();
        // Has to run before the thumbnail members: their fallbacks read remotePath() and
        // secretKey() as this call left them.
        getFilePart(document, image);
        // Scratch values shared by the reads below; each is used only when the getter that filled
        // it answered true.
        std::string string;
        int64_t length = 0;
        int32_t status = 0;
        double width = 0.0;
        double height = 0.0;
        if (getSize(document, ATTR_SIZE, ATTR_SIZE_WIDTH, ATTR_SIZE_HEIGHT, width, height)) {
            image.setSize(KXImageMessageBody::Size(width, height));
        }
        // Set in either case, so an old thumbnail path or secret does not survive a decode. The
        // members further down keep their old value when the text lacks them.
        image.setThumbnailRemotePath(getString(document, ATTR_THUMB_REMOTE, string) ? string
                                                                                    : image.remotePath());
        image.setThumbnailSecretKey(getString(document, ATTR_THUMB_SECRET, string) ? string
                                                                                   : image.secretKey());
        if (getString(document, ATTR_THUMB_LOCALPATH, string)) image.setThumbnailLocalPath(string);
        if (getString(document, ATTR_THUMB_FILENAME, string)) image.setThumbnailDisplayName(string);
        if (getInt64(document, ATTR_THUMB_FILELEN, length)) image.setThumbnailFileLength(length);
        // Comes after the local path and length because setThumbnailDownloadStatus hands both to
        // takeLengthFromDisk. With the status first, that call would work on the old path, and the
        // length from the text would then overwrite its result.
        if (getInt(document, ATTR_THUMB_DOWNLOADSTATUS, status)) {
            image.setThumbnailDownloadStatus(static_cast<KXFileMessageBody::KXDownloadStatus>(status));
        }
        if (getSize(document, ATTR_THUMB_SIZE, ATTR_THUMB_SIZE_WIDTH, ATTR_THUMB_SIZE_HEIGHT, width,
                    height)) {
            image.setThumbnailSize(KXImageMessageBody::Size(width, height));
        }
    }

private:
    // The cast holds because the constructor accepts nothing but a KXImageMessageBody.
    KXImageMessageBody& body() { return static_cast<KXImageMessageBody&>(mBody); }
};

KXImageMessageBody::KXImageMessageBody()
    : KXFileMessageBody(IMAGE),
      mThumbnailSize(0.0, 0.0),
      mThumbnailFileLength(0),
      mThumbnailDownloadStatus(PENDING),
      mSize(0.0, 0.0) {}

// The picture's own size stays 0 x 0 until setSize; it is not read from the file. No lock is
// needed, as no other thread can know the object yet.
KXImageMessageBody::KXImageMessageBody(const std::string& localPath, const std::string& thumbnailPath)
    : KXFileMessageBody(localPath, IMAGE),
      mThumbnailDisplayName(KXPathUtil::lastPathComponent(thumbnailPath)),
      mThumbnailLocalPath(thumbnailPath),
      mThumbnailSize(0.0, 0.0),
      mThumbnailFileLength(KXPathUtil::fileSize(thumbnailPath)),
      mThumbnailDownloadStatus(DOWNLOADED),
      mSize(0.0, 0.0) {
    // With "/a/p.jpg" and an empty thumbnail path, the thumbnail gets that path, its last
    // component and its size on disk. All three change together so that they describe one file.
    // With both paths empty nothing is replaced.
    if (mThumbnailLocalPath.empty() && !localPath.empty()) {
        mThumbnailLocalPath = localPath;
        mThumbnailDisplayName = KXPathUtil::lastPathComponent(localPath);
        mThumbnailFileLength = KXPathUtil::fileSize(localPath);
    }
}

KXImageMessageBody::~KXImageMessageBody() = default;

// One lock covers the length and the status, so no reader gets in between the two. mMutex is not
// recursive: work on the fields directly here, since a getter or setter would lock it a second
// time.
void KXImageMessageBody::setThumbnailDownloadStatus(KXDownloadStatus status) {
    std::lock_guard<std::mutex> lock(mMutex);
    takeLengthFromDisk(status, mThumbnailFileLength, mThumbnailLocalPath);
    mThumbnailDownloadStatus = status;
}

// The part works on this very body, not on a copy, so it must not outlive the body.
std::unique_ptr<KXMessageBodyPrivate> KXImageMessageBody::privatePart() {
    return std::make_unique<KXImageMessageBodyPrivate>(*this);
}

}  // namespace kalvexo
