#ifndef KALVEXO_KXCONVERSATIONPRIVATE_H
#define KALVEXO_KXCONVERSATIONPRIVATE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model/message/kxmessage.h"
#include "model/message/kxmessagebody.h"
#include "store/sqlite.h"

namespace kalvexo {

class KXDatabase;
class KXTaskQueue;

// The state of one conversation behind its public object (KXConversation), which owns it by shared
// pointer: the latest message, the two counters, the extension text and the row's own unread
// offset, kept in step with the local store. Changes update these figures at once and post the
// store write to the conversation task queue (one worker, shared by every conversation; written in
// place when the queue gets no worker); each task holds a shared reference to this object, so it
// outlives its public object until its tasks ran.
// A write that fails reloads the figures from the store.
//
// Any thread may call it. mMutex (recursive) guards every figure and is never held while the store
// is called (a reload reads into a private copy first), as the store takes it under its own lock
// when it reads or loads a conversation. mInsertMutex guards mPendingInserts and is held across an
// insert's existence check (the store's lock) and its count (mMutex). The id and the type are set
// once; mDatabase and mTaskQueue are set by the owner before the object is shared.
class KXConversationPrivate : public std::enable_shared_from_this<KXConversationPrivate> {
public:
    // Same values as KXConversation::KXConversationType.
    using Type = int32_t;
    using Messages = std::vector<std::shared_ptr<KXMessage>>;

    // The id is kept lower-cased.
    KXConversationPrivate(const std::string& conversationId, Type type, const std::string& ext);
    virtual ~KXConversationPrivate();
    KXConversationPrivate(const KXConversationPrivate&) = delete;
    KXConversationPrivate& operator=(const KXConversationPrivate&) = delete;

    std::recursive_mutex& getMutex() const { return mMutex; }
    // Set by the owner before the conversation is shared.
    void setDatabase(std::shared_ptr<KXDatabase> database) { mDatabase = std::move(database); }
    void setTaskQueue(std::shared_ptr<KXTaskQueue> queue) { mTaskQueue = std::move(queue); }
    std::shared_ptr<KXConversationPrivate> sharedPrivate() { return shared_from_this(); }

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

    // ---- messages in, counted at once, written behind
    // True also for a message already stored or already queued for writing (counted once).
    bool insertMessage(const std::shared_ptr<KXMessage>& message);
    // As insertMessage, first lifting the message's ordering time above the latest message's.
    bool appendMessage(const std::shared_ptr<KXMessage>& message);
    // Folds messages that are stored already into the figures; writes nothing. False when empty.
    bool updateConversation(const Messages& messages, bool countSentMessages);
    // Reads the figures again from the store (zero when nothing is stored).
    void reload();

    // ---- queries (synchronous, the database's lock only)
    std::shared_ptr<KXMessage> loadMessage(const std::string& messageId);
    std::shared_ptr<KXMessage> latestMessageFromOthers();
    Messages loadMoreMessages(const std::string& refMessageId, int count, int direction);
    Messages loadMoreMessages(int64_t timestamp, int count, int direction);
    Messages loadMoreMessages(KXMessageBody::KXMessageBodyType type, int64_t timestamp, int count,
                              const std::string& sender, int direction);
    Messages loadMoreMessages(const std::string& keywords, int64_t timestamp, int count,
                              const std::string& sender, int direction);
    Messages loadMoreMessages(int64_t startTimestamp, int64_t endTimestamp, int count);

    // ---- changes
    [[nodiscard]] bool updateMessage(const std::shared_ptr<KXMessage>& message);
    [[nodiscard]] bool updateMessageBody(const std::shared_ptr<KXMessage>& message);
    [[nodiscard]] bool updateMessageStatus(const std::shared_ptr<KXMessage>& message,
                                           KXMessage::KXMessageStatus status);
    [[nodiscard]] bool markMessageAsReadAcked(const std::shared_ptr<KXMessage>& message);
    [[nodiscard]] bool markMessageAsDeliveryAcked(const std::shared_ptr<KXMessage>& message);
    bool markMessageAsRead(const std::string& messageId, bool isRead);
    bool markAllMessagesAsRead(bool isRead);
    [[nodiscard]] bool removeMessage(const std::string& messageId);
    [[nodiscard]] bool removeMessage(const std::shared_ptr<KXMessage>& message);
    // The same; refusal, when given, tells why the store did not remove the row (no store: kStore).
    [[nodiscard]] bool removeMessage(const std::shared_ptr<KXMessage>& message, StoreRefusal* refusal);
    // removeMessage in two steps, for a caller whose counts must follow the reports queued before
    // it: the row goes first (false: still stored), the counts and latest message later.
    [[nodiscard]] bool removeStoredMessage(const std::shared_ptr<KXMessage>& message, StoreRefusal* refusal);
    void forgetRemovedMessage(const std::shared_ptr<KXMessage>& message);
    bool clearAllMessages();
    bool setExtField(const std::string& ext);
    std::string lastSyncedMsgId() const { return std::string(); }

private:
    // The ordering time the options choose (server time by default). Reads the options.
    bool sortByServerTime() const;
    static int64_t orderTime(const KXMessage& message, bool byServerTime);
    // Makes message the latest one when there is none or it is not older. REQUIRES: mMutex held.
    void takeAsLatestLocked(const std::shared_ptr<KXMessage>& message, bool byServerTime);
    void post(std::function<void()> task);
    // insertMessage, and with lift appendMessage's raise of the ordering time first.
    bool insertCounted(const std::shared_ptr<KXMessage>& message, bool lift);

    mutable std::recursive_mutex mMutex;
    const std::string mConversationId;
    const Type mType;
    // Set before the object is shared.
    std::shared_ptr<KXDatabase> mDatabase;
    std::shared_ptr<KXTaskQueue> mTaskQueue;
    // Guarded by mMutex.
    std::shared_ptr<KXMessage> mLatestMessage;
    int mMessagesCount = 0;
    int mUnreadMessagesCount = 0;
    std::string mExtField;
    int mStoredUnreadCount = 0;
    // Ids whose insert task has not run yet: a second insert of one of them counts nothing.
    // Guarded by mInsertMutex, which an insert holds across its existence check and its count.
    std::mutex mInsertMutex;
    std::set<std::string> mPendingInserts;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONVERSATIONPRIVATE_H
