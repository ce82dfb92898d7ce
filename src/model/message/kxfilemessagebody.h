#ifndef KALVEXO_KXFILEMESSAGEBODY_H
#define KALVEXO_KXFILEMESSAGEBODY_H

#include <cstdint>
#include <mutex>
#include <string>

#include "model/message/kxmessagebody.h"

namespace kalvexo {

// A file attachment (kind 5, stored word "file") and the base of the image, video and voice bodies,
// which pass their own kind: display name, path on this device, path on the server, the server's
// download secret, length in bytes and download status. Shared by pointer, never copied.
//
// The chat manager's transfer workers set the paths, secret and status while the script thread
// reads them, so every field of a file-kind body (the derived kinds' too) is guarded by mMutex and
// getters hand out copies.
class KXFileMessageBody : public KXMessageBody {
public:
    enum KXDownloadStatus : int32_t {
        DOWNLOADING = 0,
        // The file is at the local path (also a body made from a local file).
        DOWNLOADED = 1,
        FAILED = 2,
        // Received or restored, not downloaded yet: the state of an empty body.
        PENDING = 3,
    };

    // Empty strings, length 0, PENDING.
    explicit KXFileMessageBody(KXMessageBodyType type);
    // From a file on this device: its last path component as display name, its size (0 when it is
    // missing or not a regular file) and DOWNLOADED; the file need not exist.
    KXFileMessageBody(const std::string& localPath, KXMessageBodyType type);
    ~KXFileMessageBody() override;

    std::string displayName() const { return guarded(mDisplayName); }
    void setDisplayName(const std::string& name) { assign(mDisplayName, name); }
    std::string localPath() const { return guarded(mLocalPath); }
    void setLocalPath(const std::string& path) { assign(mLocalPath, path); }
    std::string remotePath() const { return guarded(mRemotePath); }
    void setRemotePath(const std::string& path) { assign(mRemotePath, path); }
    std::string secretKey() const { return guarded(mSecretKey); }
    void setSecretKey(const std::string& key) { assign(mSecretKey, key); }
    int64_t fileLength() const { return guarded(mFileLength); }
    void setFileLength(int64_t length) { assign(mFileLength, length); }
    KXDownloadStatus downloadStatus() const { return guarded(mDownloadStatus); }
    // Stored as given. DOWNLOADED with a length below 1 first takes the length of the file at the
    // local path, so an attachment whose length was never known gets the one on disk.
    void setDownloadStatus(KXDownloadStatus status);

    KXMessageBodyType type() const override { return mType; }
    void dummy() const override {}

protected:
    // A copy of field, and a new value for it, under mMutex (the derived kinds use them too).
    template <typename T>
    T guarded(const T& field) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return field;
    }
    template <typename T>
    void assign(T& field, const T& value) {
        std::lock_guard<std::mutex> lock(mMutex);
        field = value;
    }
    // The DOWNLOADED rule over a length and a path of this body's; REQUIRES: mMutex held.
    static void takeLengthFromDisk(KXDownloadStatus status, int64_t& length, const std::string& path);

    mutable std::mutex mMutex;

private:
    std::unique_ptr<KXMessageBodyPrivate> privatePart() override;

    const KXMessageBodyType mType;
    std::string mDisplayName;
    std::string mLocalPath;
    std::string mRemotePath;
    std::string mSecretKey;
    int64_t mFileLength;
    KXDownloadStatus mDownloadStatus;
};

// The JSON codec of the file kind, and the base of the codecs of the kinds built on a file (image,
// video, voice), which write their own members around the file part's. Called as KXMessageBodyPrivate
// is.
class KXFileMessageBodyPrivate : public KXMessageBodyPrivate {
public:
    explicit KXFileMessageBodyPrivate(KXFileMessageBody& body) : KXMessageBodyPrivate(body) {}

    void encodeBody(KXJsonWriter& writer, bool withLocal) override;
    void decodeBody(std::string text) override;

protected:
    // "type" (typeWord), "url", "filename" and "secret" (only when set): the members before a
    // kind's own.
    static void putFileHead(KXJsonWriter& writer, const KXFileMessageBody& file, const char* typeWord);
    // "file_length", and with withLocal "localPath" and "attachmentDownloadStatus".
    static void putFileTail(KXJsonWriter& writer, const KXFileMessageBody& file, bool withLocal);
    // The file part's members, through the body's setters: the path comes before the status, so the
    // status's length rule sees the stored path.
    static void getFilePart(const rapidjson::Value& object, KXFileMessageBody& file);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXFILEMESSAGEBODY_H
