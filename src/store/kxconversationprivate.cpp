#include "store/kxconversationprivate.h"

#include <utility>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtaskqueue.h"
#include "runtime/kxtimeutil.h"
#include "store/kxdatabase.h"

namespace kalvexo {

namespace {

Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }

using Direction = KXConversation::KXMessageSearchDirection;

}  // namespace

KXConversationPrivate::KXConversationPrivate(const std::string& conversationId, Type type,
                                             const std::string& ext)
    : mConversationId(KXStringUtil::lowercaseString(conversationId)), mType(type), mExtField(ext) {}

// Members go in reverse order: the queue and the database before the figures.
KXConversationPrivate::~KXConversationPrivate() = default;

std::shared_ptr<KXMessage> KXConversationPrivate::latestMessage() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mLatestMessage;
}

int KXConversationPrivate::messagesCount() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mMessagesCount;
}

int KXConversationPrivate::unreadMessagesCount() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mUnreadMessagesCount;
}

std::string KXConversationPrivate::extField() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mExtField;
}

int KXConversationPrivate::storedUnreadCount() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mStoredUnreadCount;
}

void KXConversationPrivate::setLatestMessage(std::shared_ptr<KXMessage> message) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mLatestMessage = std::move(message);
}

void KXConversationPrivate::setMessagesCount(int count) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mMessagesCount = count;
}

void KXConversationPrivate::setUnreadMessagesCount(int count) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mUnreadMessagesCount = count;
}

void KXConversationPrivate::setExtFieldValue(const std::string& ext) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mExtField = ext;
}

void KXConversationPrivate::setStoredUnreadCount(int count) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mStoredUnreadCount = count;
}

// ---- helpers -------------------------------------------------------------------------------------

bool KXConversationPrivate::sortByServerTime() const {
    if (!mDatabase) return true;
    auto manager = mDatabase->getConfigManager();
    auto configs = manager ? manager->getChatConfigs() : nullptr;
    return configs ? configs->getSortMessageByServerTime() : true;
}

int64_t KXConversationPrivate::orderTime(const KXMessage& message, bool byServerTime) {
    return byServerTime ? message.timestamp() : message.localTime();
}

void KXConversationPrivate::takeAsLatestLocked(const std::shared_ptr<KXMessage>& message, bool byServerTime) {
    if (!mLatestMessage || orderTime(*message, byServerTime) >= orderTime(*mLatestMessage, byServerTime)) {
        mLatestMessage = message;
    }
}

void KXConversationPrivate::post(std::function<void()> task) {
    // No queue (a conversation used on its own), or one that gets no worker (a thread limit):
    // written now, so no write is lost and a flush finds none waiting.
    if (!mTaskQueue || !mTaskQueue->addTask(task)) task();
}

// ---- messages in ---------------------------------------------------------------------------------

bool KXConversationPrivate::insertMessage(const std::shared_ptr<KXMessage>& message) {
    return insertCounted(message, false);
}

bool KXConversationPrivate::appendMessage(const std::shared_ptr<KXMessage>& message) {
    return insertCounted(message, true);
}

bool KXConversationPrivate::insertCounted(const std::shared_ptr<KXMessage>& message, bool lift) {
    if (!message) return false;
    const std::string id = message->msgId();
    const bool own = message->conversationId() == mConversationId;
    const bool byServerTime = own || lift ? sortByServerTime() : true;
    {
        // The check and the count are one step, and see the writes still queued: a message
        // inserted twice before its task ran is counted once. One store read serves both checks
        // of an append (a send holds the caller's thread for it).
        std::lock_guard<std::mutex> insertLock(mInsertMutex);
        const bool stored = mDatabase && mDatabase->isMessageAlreadyExist(id);
        if (lift && stored) {
            plainLog() << "Msg already exists in this conversation, do not insert again. msg id: " << id;
            return true;
        }
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        if (lift && mLatestMessage) {
            const int64_t latest = orderTime(*mLatestMessage, byServerTime);
            if (orderTime(*message, byServerTime) < latest) {
                if (byServerTime) {
                    message->setTimestamp(latest + 1);
                } else {
                    message->setLocalTime(latest + 1);
                }
            }
        }
        if (mPendingInserts.count(id) || stored) {
            plainLog() << "Msg already exists in this database, do not insert again. msg id: " << id;
            return true;
        }
        mPendingInserts.insert(id);
        if (own) {
            ++mMessagesCount;
            if (!message->isRead() && message->msgDirection() == KXMessage::RECEIVE) ++mUnreadMessagesCount;
            takeAsLatestLocked(message, byServerTime);
        }
    }
    auto self = sharedPrivate();
    post([self, message, id, own] {
        bool stored = false;
        if (!self->mDatabase) {
            plainLog() << "KXConversationPrivate::insertMessage  mDatabase==nullptr";
        } else {
            stored = self->mDatabase->insertMessage(message, true);
        }
        {
            std::lock_guard<std::mutex> insertLock(self->mInsertMutex);
            self->mPendingInserts.erase(id);
        }
        // Answered before the write: the refusal can only be logged and the figures read again.
        if (self->mDatabase && !stored) {
            errorLog() << "insertMessage: the store refused the row of " << id << " in "
                       << self->mConversationId;
            if (own) self->reload();
        }
    });
    return true;
}

bool KXConversationPrivate::updateConversation(const Messages& messages, bool countSentMessages) {
    if (messages.empty()) return false;
    const bool byServerTime = sortByServerTime();
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    int alreadyCounted = 0;
    int alreadyCountedUnread = 0;
    bool foundLatest = false;
    for (const auto& message : messages) {
        if (!message) continue;
        if (message->msgDirection() == KXMessage::RECEIVE) {
            const bool unread = !message->isRead();
            if (!foundLatest) {
                ++alreadyCounted;
                if (unread) ++alreadyCountedUnread;
                if (mLatestMessage && mLatestMessage->msgId() == message->msgId()) foundLatest = true;
            }
            ++mMessagesCount;
            if (unread) ++mUnreadMessagesCount;
        } else if (countSentMessages) {
            ++mMessagesCount;
        }
        takeAsLatestLocked(message, byServerTime);
    }
    if (foundLatest) {
        // The conversation was loaded from a store that already held these messages.
        mMessagesCount -= alreadyCounted;
        mUnreadMessagesCount -= alreadyCountedUnread;
    }
    return true;
}

void KXConversationPrivate::reload() {
    if (!mDatabase) return;
    // Read into a private copy, then install it: the store is never called with this lock held.
    KXConversationPrivate stored(mConversationId, mType, "");
    (void)mDatabase->loadConversationInfo(&stored);
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mLatestMessage = stored.latestMessage();
    mMessagesCount = stored.messagesCount();
    mUnreadMessagesCount = stored.unreadMessagesCount();
    mExtField = stored.extField();
    mStoredUnreadCount = stored.storedUnreadCount();
}

// ---- queries -------------------------------------------------------------------------------------

std::shared_ptr<KXMessage> KXConversationPrivate::loadMessage(const std::string& messageId) {
    return mDatabase ? mDatabase->loadMessage(messageId) : nullptr;
}

std::shared_ptr<KXMessage> KXConversationPrivate::latestMessageFromOthers() {
    return mDatabase ? mDatabase->conversationLatestMessageFromOthers(mConversationId) : nullptr;
}

KXConversationPrivate::Messages KXConversationPrivate::loadMoreMessages(const std::string& refMessageId,
                                                                        int count, int direction) {
    if (!mDatabase) return {};
    return mDatabase->loadMoreConversationMessages(mConversationId, refMessageId, count,
                                                   static_cast<Direction>(direction));
}

KXConversationPrivate::Messages KXConversationPrivate::loadMoreMessages(int64_t timestamp, int count,
                                                                        int direction) {
    if (!mDatabase) return {};
    return mDatabase->loadMoreConversationMessages(mConversationId, timestamp, count,
                                                   static_cast<Direction>(direction));
}

KXConversationPrivate::Messages KXConversationPrivate::loadMoreMessages(KXMessageBody::KXMessageBodyType type,
                                                                        int64_t timestamp, int count,
                                                                        const std::string& sender,
                                                                        int direction) {
    if (!mDatabase) return {};
    if (timestamp < 0) timestamp = KXTimeUtil::intTimestamp();
    return mDatabase->loadMoreConversationMessages(mConversationId, timestamp, type, count, sender,
                                                   static_cast<Direction>(direction));
}

KXConversationPrivate::Messages KXConversationPrivate::loadMoreMessages(const std::string& keywords,
                                                                        int64_t timestamp, int count,
                                                                        const std::string& sender,
                                                                        int direction) {
    if (!mDatabase) return {};
    if (timestamp < 0) timestamp = KXTimeUtil::intTimestamp();
    return mDatabase->loadMoreConversationMessages(mConversationId, timestamp, keywords, count, sender,
                                                   static_cast<Direction>(direction));
}

KXConversationPrivate::Messages KXConversationPrivate::loadMoreMessages(int64_t startTimestamp,
                                                                        int64_t endTimestamp, int count) {
    if (!mDatabase) return {};
    return mDatabase->loadMoreMessages(mConversationId, startTimestamp, endTimestamp, count);
}

// ---- changes -------------------------------------------------------------------------------------

bool KXConversationPrivate::updateMessage(const std::shared_ptr<KXMessage>& message) {
    if (!mDatabase || !message) return false;
    const bool ok = mDatabase->updateMessage(message);
    if (ok) reload();
    return ok;
}

bool KXConversationPrivate::updateMessageBody(const std::shared_ptr<KXMessage>& message) {
    return mDatabase && message && mDatabase->updateMessage(message);
}

bool KXConversationPrivate::updateMessageStatus(const std::shared_ptr<KXMessage>& message,
                                                KXMessage::KXMessageStatus status) {
    if (!mDatabase || !message) return false;
    message->setStatus(status);
    return mDatabase->updateMessage(message);
}

bool KXConversationPrivate::markMessageAsReadAcked(const std::shared_ptr<KXMessage>& message) {
    if (!mDatabase || !message) return false;
    message->setIsReadAcked(true);
    return mDatabase->updateMessage(message);
}

bool KXConversationPrivate::markMessageAsDeliveryAcked(const std::shared_ptr<KXMessage>& message) {
    if (!mDatabase || !message) return false;
    message->setIsDeliverAcked(true);
    return mDatabase->updateMessage(message);
}

bool KXConversationPrivate::markMessageAsRead(const std::string& messageId, bool isRead) {
    const std::shared_ptr<KXMessage> message = loadMessage(messageId);
    if (!message) return false;
    const bool own = message->conversationId() == mConversationId;
    bool changed = false;
    {
        // The flag changes with the count in one step, so a second call sees it and counts nothing.
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        if (message->isRead() != isRead) {
            message->setIsRead(isRead);
            if (own) {
                if (isRead) {
                    if (mUnreadMessagesCount > 0) --mUnreadMessagesCount;
                } else {
                    ++mUnreadMessagesCount;
                }
            }
            changed = true;
        }
    }
    if (changed) {
        // Posted without mMutex: a write made in place takes the store's lock.
        auto self = sharedPrivate();
        post([self, message, messageId, isRead, own] {
            if (!self->mDatabase || self->mDatabase->markMessageAsRead(messageId, isRead)) return;
            errorLog() << "markMessageAsRead: the store refused the read mark of " << messageId;
            message->setIsRead(!isRead);
            if (own) self->reload();
        });
        return true;
    }
    if (!isRead) return false;  // unread already
    int stored = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        stored = mStoredUnreadCount;
    }
    if (!own || stored < 1) return false;
    const bool ok = mDatabase->updateConversationUnreadCount(mConversationId, stored - 1);
    if (ok) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        --mStoredUnreadCount;
        if (mUnreadMessagesCount > 0) --mUnreadMessagesCount;
    }
    return ok;
}

bool KXConversationPrivate::markAllMessagesAsRead(bool isRead) {
    int storedBefore = 0;
    int unreadBefore = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        storedBefore = mStoredUnreadCount;
        unreadBefore = mUnreadMessagesCount;
        mStoredUnreadCount = 0;
        mUnreadMessagesCount = isRead ? 0 : mMessagesCount;
    }
    if (isRead && storedBefore == 0 && unreadBefore == 0) return true;
    auto self = sharedPrivate();
    post([self, storedBefore, unreadBefore, isRead] {
        if (!self->mDatabase) return;
        bool ok = true;
        if (storedBefore != 0) ok = self->mDatabase->updateConversationUnreadCount(self->mConversationId, 0);
        if (ok && unreadBefore != 0) {
            ok = self->mDatabase->markConversationAllMessagesAsRead(self->mConversationId, isRead);
        }
        if (!ok) {
            errorLog() << "markAllMessagesAsRead: the store refused the read marks of "
                       << self->mConversationId;
            self->reload();
        }
    });
    return true;
}

bool KXConversationPrivate::removeMessage(const std::string& messageId) {
    return removeMessage(loadMessage(messageId));
}

bool KXConversationPrivate::removeMessage(const std::shared_ptr<KXMessage>& message) {
    return removeMessage(message, nullptr);
}

bool KXConversationPrivate::removeMessage(const std::shared_ptr<KXMessage>& message, StoreRefusal* refusal) {
    if (!removeStoredMessage(message, refusal)) return false;
    forgetRemovedMessage(message);
    return true;
}

bool KXConversationPrivate::removeStoredMessage(const std::shared_ptr<KXMessage>& message, StoreRefusal* refusal) {
    if (!message || !mDatabase) {
        if (refusal) *refusal = message ? StoreRefusal::kStore : StoreRefusal::kContent;
        return false;
    }
    if (!mDatabase->removeMessage(message->msgId(), refusal)) return false;
    mDatabase->removeMessageAttachments(message);
    return true;
}

void KXConversationPrivate::forgetRemovedMessage(const std::shared_ptr<KXMessage>& message) {
    if (!message || !mDatabase || message->conversationId() != mConversationId) return;
    const std::string id = message->msgId();
    const std::shared_ptr<KXMessage> latest = latestMessage();
    const bool wasLatest = latest && latest->msgId() == id;
    std::shared_ptr<KXMessage> newLatest;
    if (wasLatest) newLatest = mDatabase->conversationLatestMessage(mConversationId);
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (wasLatest) mLatestMessage = newLatest;
    if (mMessagesCount > 0) --mMessagesCount;
    if (!message->isRead() && mUnreadMessagesCount > 0) --mUnreadMessagesCount;
}

bool KXConversationPrivate::clearAllMessages() {
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mLatestMessage.reset();
        mMessagesCount = 0;
        mUnreadMessagesCount = 0;
    }
    auto self = sharedPrivate();
    post([self] {
        if (!self->mDatabase || self->mDatabase->clearAllConversationMessages(self->mConversationId)) return;
        errorLog() << "clearAllMessages: the store refused to clear " << self->mConversationId;
        self->reload();
    });
    return true;
}

bool KXConversationPrivate::setExtField(const std::string& ext) {
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mExtField = ext;
    }
    auto self = sharedPrivate();
    post([self, ext] {
        if (!self->mDatabase || self->mDatabase->updateConversationExt(self->mConversationId, ext)) return;
        errorLog() << "setExtField: the store refused the extension of " << self->mConversationId;
        self->reload();
    });
    return true;
}

}  // namespace kalvexo
