#include "kxvoicemessagebody.h"

#include <rapidjson/document.h>

#include <memory>

namespace kalvexo {

// Writes and reads the file fields itself; "length" is the duration.
class KXVoiceMessageBodyPrivate : public KXMessageBodyPrivate {
public:
    explicit KXVoiceMessageBodyPrivate(KXVoiceMessageBody& body) : KXMessageBodyPrivate(body) {}

    void encodeBody(KXJsonWriter& writer, bool withLocal) override {
        KXVoiceMessageBody& voice = body();
        putString(writer, ATTR_TYPE, ATTR_TYPE_VOICE);
        putString(writer, ATTR_URL, voice.remotePath());
        putString(writer, ATTR_FILENAME, voice.displayName());
        if (!voice.secretKey().empty()) {
            putString(writer, ATTR_SECRET, voice.secretKey());
        }
        putInt(writer, ATTR_LENGTH, voice.duration());
        putInt64(writer, ATTR_FILELEN, voice.fileLength());
        if (withLocal) {
            putString(writer, ATTR_LOCALPATH, voice.localPath());
            putInt(writer, ATTR_ATTACHMENTDOWNLOADSTATUS, voice.downloadStatus());
        }
    }

    void decodeBody(std::string text) override {
        rapidjson::Document document;
        if (!parseObject(text, document)) {
            return;
        }
        KXVoiceMessageBody& voice = body();
        std::string string;
        int32_t number = 0;
        int64_t length = 0;
        if (getString(document, ATTR_FILENAME, string)) voice.setDisplayName(string);
        if (getString(document, ATTR_URL, string)) voice.setRemotePath(string);
        if (getInt(document, ATTR_LENGTH, number)) voice.setDuration(number);
        if (getInt64(document, ATTR_FILELEN, length)) voice.setFileLength(length);
        if (getString(document, ATTR_SECRET, string)) voice.setSecretKey(string);
        if (getString(document, ATTR_LOCALPATH, string)) voice.setLocalPath(string);
        if (getInt(document, ATTR_ATTACHMENTDOWNLOADSTATUS, number)) {
            voice.setDownloadStatus(static_cast<KXFileMessageBody::KXDownloadStatus>(number));
        }
    }

private:
    KXVoiceMessageBody& body() { return static_cast<KXVoiceMessageBody&>(mBody); }
};

KXVoiceMessageBody::KXVoiceMessageBody() : KXFileMessageBody(VOICE), mDuration(0) { init(); }

KXVoiceMessageBody::KXVoiceMessageBody(const std::string& localPath, int duration)
    : KXFileMessageBody(localPath, VOICE), mDuration(duration) {
    init();
}

KXVoiceMessageBody::~KXVoiceMessageBody() = default;

void KXVoiceMessageBody::init() { attachPrivate(std::make_unique<KXVoiceMessageBodyPrivate>(*this)); }

}  // namespace kalvexo
