#ifndef KALVEXO_KXCONVERSATIONPRIVATE_H
#define KALVEXO_KXCONVERSATIONPRIVATE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "model/message/kxmessage.h"

namespace kalvexo {

// The state of one conversation behind its public object (KXConversation), which owns it by shared
// pointer. For now it holds the figures the local store loads: the latest message, the two
// counters, the extension text and the row's own unread offset.
//
// Any thread may read it. mMutex (recursive) guards every field but the id and the type, which are
// set once. The store writes the figures while it loads a conversation, under the database lock and
// then this lock; that order is safe because a conversation that reloads itself takes this lock
// before the database lock on the same thread, and any other load is of a conversation that no
// other thread holds yet.
class KXConversationPrivate : public std::enable_shared_from_this<KXConversationPrivate> {
public:
    // Same values as KXConversation::KXConversationType.
    using Type = int32_t;

    // The id is kept lower-cased.
    KXConversationPrivate(const std::string& conversationId, Type type, const std::string& ext);
    virtual ~KXConversationPrivate();
    KXConversationPrivate(const KXConversationPrivate&) = delete;
    KXConversationPrivate& operator=(const KXConversationPrivate&) = delete;

    std::recursive_mutex& getMutex() const { return mMutex; }

    const std::string& conversationId() const { return mConversationId; }
    Type conversationType() const { return mType; }

    std::shared_ptr<KXMessage> latestMessage() const;
    int messagesCount() const;
    int unreadMessagesCount() const;
    std::string extField() const;
    // The row's unreadcount column: unread messages counted on top of the rows not marked read.
    int storedUnreadCount() const;

    // The cached figures, as the store loads them; nothing is written anywhere.
    void setLatestMessage(std::shared_ptr<KXMessage> message);
    void setMessagesCount(int count);
    void setUnreadMessagesCount(int count);
    void setExtFieldValue(const std::string& ext);
    void setStoredUnreadCount(int count);

private:
    mutable std::recursive_mutex mMutex;
    const std::string mConversationId;
    const Type mType;
    // Guarded by mMutex.
    std::shared_ptr<KXMessage> mLatestMessage;
    int mMessagesCount = 0;
    int mUnreadMessagesCount = 0;
    std::string mExtField;
    int mStoredUnreadCount = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONVERSATIONPRIVATE_H
