#ifndef KALVEXO_KXMESSAGEENCODER_H
#define KALVEXO_KXMESSAGEENCODER_H

#include <memory>
#include <string>

#include "model/message/kxmessage.h"
#include "model/message/kxmessagebody.h"

namespace kalvexo {

// The stored JSON form of a message, the "msgbody" text of its row in the local store:
// {"from":…,"to":…,"bodies":[one object per body],"ext":[one single-member object per attribute]},
// compact, "ext" only when there are attributes. Everything else a message holds lives in the
// store's own columns.
//
// Stateless: any thread may call any operation at the same time. A message is read only through
// its copying accessors, so it may change on another thread meanwhile; a body must not.
class KXMessageEncoder {
public:
    KXMessageEncoder() = delete;

    // withLocal adds the members that only make sense on this device (local paths and download
    // states of attachments); the store always asks for them. An attribute holding a float or
    // double that is not finite is left out, since JSON has no form for it.
    [[nodiscard]] static std::string encodeToJson(const KXMessage& message, bool withLocal);
    // A new message with the empty id and chat type 0 (the caller sets what it keeps in its
    // columns), or null when the text does not parse, its root is no object or it has no "bodies".
    // Anything else that is malformed is skipped member by member. Reads "ext" in the current
    // array form and in the older object form.
    [[nodiscard]] static std::shared_ptr<KXMessage> decodeFromJson(const std::string& text);

    // One body's object alone, as it stands inside "bodies" ({} for a body without codec).
    [[nodiscard]] static std::string encodeBodyToJson(KXMessageBody& body, bool withLocal);
    // Reads one body object's text into an existing body, as the decoder does for a fresh one.
    static void decodeBodyFromJson(KXMessageBody& body, const std::string& text);
    // The message's first body (null without bodies), without copying the list as bodies() does.
    [[nodiscard]] static std::shared_ptr<KXMessageBody> firstBody(const KXMessage& message);

private:
    // "txt" 0, "cmd" 6, "loc" 3, "file" 5, "audio" 4, "img" 1, "video" 2; any other word 0.
    static KXMessageBody::KXMessageBodyType getBodyType(const std::string& word);
    static void encodeBody(KXJsonWriter& writer, KXMessageBody& body, bool withLocal);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMESSAGEENCODER_H
