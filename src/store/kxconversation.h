#ifndef KALVEXO_KXCONVERSATION_H
#define KALVEXO_KXCONVERSATION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxbaseobject.h"
#include "store/kxconversationprivate.h"
#include "model/message/kxmessage.h"
#include "model/message/kxmessagebody.h"

namespace kalvexo {

// One conversation: a thin public object over its KXConversationPrivate, which holds the state
// under its own lock and writes behind on the conversation task queue. Shared by pointer (the
// conversation manager's cache, the store's loads, the bindings) and called from any thread.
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
    using Messages = std::vector<std::shared_ptr<KXMessage>>;

    // The id is kept lower-cased.
    KXConversation(const std::string& conversationId, KXConversationType type, const std::string& ext);
    ~KXConversation() override;
    KXConversation(const KXConversation&) = delete;
    KXConversation& operator=(const KXConversation&) = delete;

    const std::string& conversationId() const { return mPrivate->conversationId(); }
    KXConversationType conversationType() const {
        return static_cast<KXConversationType>(mPrivate->conversationType());
    }
    int messagesCount() const { return mPrivate->messagesCount(); }
    int unreadMessagesCount() const { return mPrivate->unreadMessagesCount(); }
    std::shared_ptr<KXMessage> latestMessage() const { return mPrivate->latestMessage(); }

    bool insertMessage(const std::shared_ptr<KXMessage>& message) { return mPrivate->insertMessage(message); }
    bool appendMessage(const std::shared_ptr<KXMessage>& message) { return mPrivate->appendMessage(message); }
    [[nodiscard]] bool removeMessage(const std::string& messageId) {
        return mPrivate->removeMessage(messageId);
    }
    [[nodiscard]] bool removeMessage(const std::shared_ptr<KXMessage>& message) {
        return mPrivate->removeMessage(message);
    }
    [[nodiscard]] bool removeMessage(const std::shared_ptr<KXMessage>& message, StoreRefusal* refusal) {
        return mPrivate->removeMessage(message, refusal);
    }
    [[nodiscard]] bool updateMessage(const std::shared_ptr<KXMessage>& message) {
        return mPrivate->updateMessage(message);
    }
    bool markMessageAsRead(const std::string& messageId, bool isRead) {
        return mPrivate->markMessageAsRead(messageId, isRead);
    }
    bool markAllMessagesAsRead(bool isRead) { return mPrivate->markAllMessagesAsRead(isRead); }
    std::shared_ptr<KXMessage> loadMessage(const std::string& messageId) {
        return mPrivate->loadMessage(messageId);
    }
    std::shared_ptr<KXMessage> latestMessageFromOthers() { return mPrivate->latestMessageFromOthers(); }
    Messages loadMoreMessages(const std::string& refMessageId, int count, KXMessageSearchDirection direction) {
        return mPrivate->loadMoreMessages(refMessageId, count, direction);
    }
    Messages loadMoreMessages(int64_t timestamp, int count, KXMessageSearchDirection direction) {
        return mPrivate->loadMoreMessages(timestamp, count, direction);
    }
    // A negative timestamp searches from now.
    Messages loadMoreMessages(KXMessageBody::KXMessageBodyType type, int64_t timestamp, int count,
                              const std::string& sender, KXMessageSearchDirection direction) {
        return mPrivate->loadMoreMessages(type, timestamp, count, sender, direction);
    }
    // A negative timestamp searches from now.
    Messages loadMoreMessages(const std::string& keywords, int64_t timestamp, int count,
                              const std::string& sender, KXMessageSearchDirection direction) {
        return mPrivate->loadMoreMessages(keywords, timestamp, count, sender, direction);
    }
    Messages loadMoreMessages(int64_t startTimestamp, int64_t endTimestamp, int count) {
        return mPrivate->loadMoreMessages(startTimestamp, endTimestamp, count);
    }
    std::string extField() const { return mPrivate->extField(); }
    bool setExtField(const std::string& ext) { return mPrivate->setExtField(ext); }
    std::string lastSyncedMsgId() const { return mPrivate->lastSyncedMsgId(); }
    bool clearAllMessages() { return mPrivate->clearAllMessages(); }

    // Never null; shared with the tasks that write on the conversation's behalf.
    const std::shared_ptr<KXConversationPrivate>& conversationPrivate() const { return mPrivate; }

private:
    const std::shared_ptr<KXConversationPrivate> mPrivate;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONVERSATION_H
