#include "chat/kxconversationprivate.h"

#include <utility>

#include "runtime/kxstringutil.h"

namespace kalvexo {

KXConversationPrivate::KXConversationPrivate(const std::string& conversationId, Type type,
                                             const std::string& ext)
    : mConversationId(KXStringUtil::lowercaseString(conversationId)), mType(type), mExtField(ext) {}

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

}  // namespace kalvexo
