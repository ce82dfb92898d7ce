#include "model/message/kxvoicemessagebody.h"

#include <rapidjson/document.h>

#include <memory>

namespace kalvexo {

// The file part, with "length" (the duration) before its length member.
class KXVoiceMessageBodyPrivate : public KXFileMessageBodyPrivate {
public:
    explicit KXVoiceMessageBodyPrivate(KXVoiceMessageBody& body) : KXFileMessageBodyPrivate(body) {}

    void encodeBody(KXJsonWriter& writer, bool withLocal) override {
        KXVoiceMessageBody& voice = body();
        putFileHead(writer, voice, ATTR_TYPE_VOICE);
        putInt(writer, ATTR_LENGTH, voice.duration());
        putFileTail(writer, voice, withLocal);
    }

    void decodeBody(std::string text) override {
        rapidjson::Document document;
        if (!parseObject(text, document)) {
            return;
        }
        KXVoiceMessageBody& voice = body();
        getFilePart(document, voice);
        int32_t duration = 0;
        if (getInt(document, ATTR_LENGTH, duration)) voice.setDuration(duration);
    }

private:
    KXVoiceMessageBody& body() { return static_cast<KXVoiceMessageBody&>(mBody); }
};

KXVoiceMessageBody::KXVoiceMessageBody() : KXFileMessageBody(VOICE), mDuration(0) {}

KXVoiceMessageBody::KXVoiceMessageBody(const std::string& localPath, int duration)
    : KXFileMessageBody(localPath, VOICE), mDuration(duration) {}

KXVoiceMessageBody::~KXVoiceMessageBody() = default;

std::unique_ptr<KXMessageBodyPrivate> KXVoiceMessageBody::privatePart() {
    return std::make_unique<KXVoiceMessageBodyPrivate>(*this);
}

}  // namespace kalvexo
