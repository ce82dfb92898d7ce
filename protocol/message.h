#ifndef KALVEXO_MESSAGE_H
#define KALVEXO_MESSAGE_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/jid.h"
#include "protocol/messagebody.h"
#include "protocol/meta.h"

namespace kalvexo {
namespace protocol {

// A meta of the CHAT namespace with its decoded MessageBody. Invariant: when the body was set by a
// constructor or setMessageBody, the payload holds its serialisation as of that moment; later
// changes to the body reach the payload only through another setMessageBody.
//
// Built and read by one thread at a time and handed over whole (sender to the chat client, receive
// thread to the handlers). No lock.
class Message : public Meta {
public:
    // A received meta: for the CHAT namespace the payload is decoded; a payload that does not parse,
    // or another namespace, leaves the body null.
    explicit Message(const pb::Meta& record);
    // The same, the record moved in.
    explicit Message(pb::Meta&& record);
    // A message to send: CHAT namespace, generated id replaced by messageId when that is not 0,
    // receiver set, ownership of the body taken (null allowed) and the body serialised into the
    // payload. The sender is not set.
    Message(const JID& to, MessageBody* body, uint64_t messageId = 0);
    ~Message() override;

    void setMessageId(uint64_t messageId) { setMetaId(messageId); }
    uint64_t messageId() const { return metaId(); }

    // Takes ownership. Another body held is deleted and the payload cleared first; then a non-null
    // body is serialised into the payload. The body already held is serialised again.
    void setMessageBody(MessageBody* body);
    // Borrowed; null without body.
    MessageBody* messageBody() const { return mBody.get(); }

    // The body's debug text, empty without body.
    std::string payloadToString() override;

private:
    std::unique_ptr<MessageBody> mBody;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_MESSAGE_H
