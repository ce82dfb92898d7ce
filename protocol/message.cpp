#include "message.h"

namespace kalvexo {
namespace protocol {

Message::Message(const pb::Meta& record) : Meta(record) {
    if (nameSpace() != CHAT) return;
    auto body = std::make_unique<MessageBody>();
    if (body->parseFromString(payload())) mBody = std::move(body);
}

Message::Message(const JID& to, MessageBody* body, uint64_t messageId) : Meta(CHAT), mBody(body) {
    if (messageId != 0) setMetaId(messageId);
    setTo(to);
    if (mBody != nullptr) setPayload(mBody->serialize2String());
}

Message::~Message() = default;

void Message::setMessageBody(MessageBody* body) {
    if (mBody != nullptr && mBody.get() != body) {
        mBody.reset();
        clearPayload();
    }
    if (mBody.get() != body) mBody.reset(body);
    if (mBody != nullptr) setPayload(mBody->serialize2String());
}

std::string Message::payloadToString() { return mBody != nullptr ? mBody->toString() : std::string(); }

}  // namespace protocol
}  // namespace kalvexo
