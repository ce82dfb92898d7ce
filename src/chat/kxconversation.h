#ifndef KALVEXO_KXCONVERSATION_H
#define KALVEXO_KXCONVERSATION_H

#include <cstdint>
#include <memory>
#include <string>

#include "kxbaseobject.h"
#include "chat/kxconversationprivate.h"
#include "model/message/kxmessage.h"

namespace kalvexo {

// One conversation: a thin public object over its KXConversationPrivate, which holds the state
// under its own lock. Shared by pointer (the conversation manager's cache, the store's loads, the
// bindings) and read from any thread.
class KXConversation : public KXBaseObject {
public:
    // Stored as an integer in the conversation row's type column.
    enum KXConversationType : int32_t {
        CHAT = 0,
        GROUPCHAT = 1,
        CHATROOM = 2,
    };
    // 0 pages towards older messages; any other value towards newer ones.
    enum KXMessageSearchDirection : int32_t {
        UP = 0,
        DOWN = 1,
    };

    // The id is kept lower-cased.
    KXConversation(const std::string& conversationId, KXConversationType type, const std::string& ext);
    ~KXConversation() override;
    KXConversation(const KXConversation&) = delete;
    KXConversation& operator=(const KXConversation&) = delete;

    const std::string& conversationId() const { return mPrivate->conversationId(); }
    KXConversationType conversationType() const {
        return static_cast<KXConversationType>(mPrivate->conversationType());
    }
    std::string extField() const { return mPrivate->extField(); }
    int messagesCount() const { return mPrivate->messagesCount(); }
    int unreadMessagesCount() const { return mPrivate->unreadMessagesCount(); }
    std::shared_ptr<KXMessage> latestMessage() const { return mPrivate->latestMessage(); }

    // Never null; shared with the tasks that write on the conversation's behalf.
    const std::shared_ptr<KXConversationPrivate>& conversationPrivate() const { return mPrivate; }

private:
    const std::shared_ptr<KXConversationPrivate> mPrivate;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONVERSATION_H
