#include "protocol/message.h"

namespace kalvexo {
namespace protocol {

Message::Message(const pb::Meta& record) : Meta(record), mBody(decodePayload<MessageBody>(CHAT)) {}

Message::Message(pb::Meta&& record) : Meta(std::move(record)), mBody(decodePayload<MessageBody>(CHAT)) {}

Message::Message(const JID& to, MessageBody* body, uint64_t messageId) : Meta(CHAT), mBody(body) {
    if (messageId != 0) setMetaId(messageId);
    setTo(to);
    if (mBody != nullptr) setPayload(mBody->serialize2String());
}

Message::~Message() = default;

void Message::setMessageBody(MessageBody* body) { replaceBody(mBody, body); }

std::string Message::payloadToString() { return bodyText(mBody); }

}  // namespace protocol
}  // namespace kalvexo
