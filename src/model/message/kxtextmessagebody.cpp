#include "model/message/kxtextmessagebody.h"

#include <rapidjson/document.h>

#include <memory>

namespace kalvexo {

// "type", then "msg" with the text; withLocal changes nothing. Reading takes only "msg".
class KXTextMessageBodyPrivate : public KXMessageBodyPrivate {
public:
    explicit KXTextMessageBodyPrivate(KXTextMessageBody& body) : KXMessageBodyPrivate(body) {}

    void encodeBody(KXJsonWriter& writer, bool /*withLocal*/) override {
        putString(writer, ATTR_TYPE, ATTR_TYPE_TXT);
        putString(writer, ATTR_MSG, body().mText);
    }

    void decodeBody(std::string text) override {
        rapidjson::Document document;
        if (!parseObject(text, document)) {
            return;
        }
        getString(document, ATTR_MSG, body().mText);
    }

private:
    KXTextMessageBody& body() { return static_cast<KXTextMessageBody&>(mBody); }
};

KXTextMessageBody::KXTextMessageBody(const std::string& text) : KXMessageBody(), mText(text) {}

KXTextMessageBody::~KXTextMessageBody() = default;

std::unique_ptr<KXMessageBodyPrivate> KXTextMessageBody::privatePart() {
    return std::make_unique<KXTextMessageBodyPrivate>(*this);
}

}  // namespace kalvexo
