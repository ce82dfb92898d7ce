#include "model/message/kxmessage.h"

#include <algorithm>
#include <utility>

#include "runtime/kxtimeutil.h"
#include "runtime/kxutil.h"

namespace kalvexo {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int64_t kIdsPerMillisecond = 1000;

// The last (ms * 1000 + counter) slot handed out in this process.
std::atomic<int64_t> gLastIdSlot{0};

}  // namespace

KXMessage::KXMessage(KXChatType chatType) : KXMessage(KXMessagePrivate::generateMessageId(), chatType) {}

KXMessage::KXMessage(const std::string& msgId, KXChatType chatType)
    : mMsgId(msgId),
      mChatType(chatType),
      mTimestamp(KXTimeUtil::intTimestamp()),
      mPrivate(std::make_unique<KXMessagePrivate>(*this)) {
    mLocalTime = mTimestamp;
}

KXMessage::~KXMessage() = default;

std::shared_ptr<KXMessage> KXMessage::createSendMessage(const std::string& from, const std::string& to,
                                                        const std::shared_ptr<KXMessageBody>& body,
                                                        KXChatType chatType) {
    auto message = std::make_shared<KXMessage>(chatType);
    message->setFrom(from);
    message->setTo(to);
    message->setIsRead(true);
    message->setIsReadAcked(false);
    message->setIsDeliverAcked(false);
    message->addBody(body);
    message->setConversationId(to);
    message->setMsgDirection(SEND);
    return message;
}

std::shared_ptr<KXMessage> KXMessage::createReceiveMessage(const std::string& from, const std::string& to,
                                                           const std::shared_ptr<KXMessageBody>& body,
                                                           KXChatType chatType, const std::string& msgId) {
    const std::string id = msgId.empty() ? KXMessagePrivate::generateMessageId() : msgId;
    auto message = std::make_shared<KXMessage>(id, chatType);
    message->setFrom(from);
    message->setTo(to);
    message->setIsRead(false);
    message->setIsReadAcked(false);
    message->setIsDeliverAcked(false);
    message->addBody(body);
    message->setStatus(SUCCESS);
    message->setConversationId(from);
    message->setMsgDirection(RECEIVE);
    return message;
}

std::string KXMessage::msgId() const {
    Lock lock(mMutex);
    return mMsgId;
}

void KXMessage::setMsgId(const std::string& msgId) {
    Lock lock(mMutex);
    mMsgId = msgId;
}

std::string KXMessage::from() const {
    Lock lock(mMutex);
    return mFrom;
}

void KXMessage::setFrom(const std::string& from) {
    Lock lock(mMutex);
    mFrom = from;
}

std::string KXMessage::to() const {
    Lock lock(mMutex);
    return mTo;
}

void KXMessage::setTo(const std::string& to) {
    Lock lock(mMutex);
    mTo = to;
}

std::string KXMessage::conversationId() const {
    Lock lock(mMutex);
    return mConversationId;
}

void KXMessage::setConversationId(const std::string& conversationId) {
    Lock lock(mMutex);
    mConversationId = conversationId;
}

KXMessage::KXMessageStatus KXMessage::status() const {
    Lock lock(mMutex);
    return mStatus;
}

void KXMessage::setStatus(KXMessageStatus status) {
    Lock lock(mMutex);
    mStatus = status;
}

KXMessage::KXChatType KXMessage::chatType() const {
    Lock lock(mMutex);
    return mChatType;
}

void KXMessage::setChatType(KXChatType chatType) {
    Lock lock(mMutex);
    mChatType = chatType;
}

KXMessage::KXMessageDirection KXMessage::msgDirection() const {
    Lock lock(mMutex);
    return mMsgDirection;
}

void KXMessage::setMsgDirection(KXMessageDirection direction) {
    Lock lock(mMutex);
    mMsgDirection = direction;
}

bool KXMessage::isRead() const {
    Lock lock(mMutex);
    return mIsRead;
}

void KXMessage::setIsRead(bool isRead) {
    Lock lock(mMutex);
    mIsRead = isRead;
}

bool KXMessage::isListened() const {
    Lock lock(mMutex);
    return mIsListened;
}

void KXMessage::setIsListened(bool isListened) {
    Lock lock(mMutex);
    mIsListened = isListened;
}

bool KXMessage::isReadAcked() const {
    Lock lock(mMutex);
    return mIsReadAcked;
}

void KXMessage::setIsReadAcked(bool isReadAcked) {
    Lock lock(mMutex);
    mIsReadAcked = isReadAcked;
}

bool KXMessage::isDeliverAcked() const {
    Lock lock(mMutex);
    return mIsDeliverAcked;
}

void KXMessage::setIsDeliverAcked(bool isDeliverAcked) {
    Lock lock(mMutex);
    mIsDeliverAcked = isDeliverAcked;
}

int64_t KXMessage::timestamp() const {
    Lock lock(mMutex);
    return mTimestamp;
}

void KXMessage::setTimestamp(int64_t timestamp) {
    Lock lock(mMutex);
    mTimestamp = timestamp;
}

int64_t KXMessage::localTime() const {
    Lock lock(mMutex);
    return mLocalTime;
}

void KXMessage::setLocalTime(int64_t localTime) {
    Lock lock(mMutex);
    mLocalTime = localTime;
}

bool KXMessage::isNeedGroupAck() const {
    Lock lock(mMutex);
    return mIsNeedGroupAck;
}

void KXMessage::setNeedGroupAck(bool needGroupAck) {
    Lock lock(mMutex);
    mIsNeedGroupAck = needGroupAck;
}

std::string KXMessage::ackContent() const {
    Lock lock(mMutex);
    return mAckContent;
}

void KXMessage::setAckContent(std::string ackContent) {
    Lock lock(mMutex);
    mAckContent = std::move(ackContent);
}

KXMessage::Bodies KXMessage::bodies() const {
    Lock lock(mMutex);
    return mBodies;
}

void KXMessage::addBody(const std::shared_ptr<KXMessageBody>& body) {
    if (!body) {
        return;
    }
    Lock lock(mMutex);
    mBodies.push_back(body);
}

void KXMessage::clearBodies() {
    Lock lock(mMutex);
    mBodies.clear();
}

template <typename T>
void KXMessage::storeAttribute(const std::string& key, const T& value) {
    auto stored = std::make_shared<KXAttributeValue>(value);
    Lock lock(mMutex);
    mExt[key] = std::move(stored);
}

template <typename T>
bool KXMessage::readAttribute(const std::string& key, T& out) const {
    Lock lock(mMutex);
    const auto found = mExt.find(key);
    if (found == mExt.end()) {
        return false;
    }
    out = found->second->value<T>();
    return true;
}

void KXMessage::setAttribute(const std::string& key, bool value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, int value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, unsigned int value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, long long value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, long value) {
    storeAttribute(key, static_cast<long long>(value));
}
void KXMessage::setAttribute(const std::string& key, float value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, double value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, const std::string& value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, char* value) {
    storeAttribute(key, static_cast<const char*>(value));
}
void KXMessage::setAttribute(const std::string& key, const char* value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, const KXJsonString& value) {
    storeAttribute(key, value);
}

bool KXMessage::getAttribute(const std::string& key, bool& out) const { return readAttribute(key, out); }
bool KXMessage::getAttribute(const std::string& key, int& out) const { return readAttribute(key, out); }
bool KXMessage::getAttribute(const std::string& key, unsigned int& out) const {
    return readAttribute(key, out);
}
bool KXMessage::getAttribute(const std::string& key, long long& out) const { return readAttribute(key, out); }
bool KXMessage::getAttribute(const std::string& key, long& out) const { return readAttribute(key, out); }
bool KXMessage::getAttribute(const std::string& key, float& out) const { return readAttribute(key, out); }
bool KXMessage::getAttribute(const std::string& key, double& out) const { return readAttribute(key, out); }
bool KXMessage::getAttribute(const std::string& key, std::string& out) const {
    return readAttribute(key, out);
}
bool KXMessage::getAttribute(const std::string& key, KXJsonString& out) const {
    return readAttribute(key, out);
}

void KXMessage::removeAttribute(const std::string& key) {
    Lock lock(mMutex);
    mExt.erase(key);
}

void KXMessage::clearAttributes() {
    Lock lock(mMutex);
    mExt.clear();
}

KXMessage::Attributes KXMessage::ext() const {
    Lock lock(mMutex);
    return Attributes(mExt);
}

std::shared_ptr<KXCallback> KXMessage::callback() const {
    Lock lock(mMutex);
    return mCallback;
}

void KXMessage::setCallback(std::shared_ptr<KXCallback> callback) {
    Lock lock(mMutex);
    mCallback = std::move(callback);
}

void KXMessagePrivate::encode(KXJsonWriter& writer) {
    writer.Key("from");
    writer.String(mMessage.from().c_str());
    writer.Key("to");
    writer.String(mMessage.to().c_str());
}

std::string KXMessagePrivate::generateMessageId() {
    return generateMessageId(gLastIdSlot, KXTimeUtil::intTimestamp());
}

std::string KXMessagePrivate::generateMessageId(std::atomic<int64_t>& lastSlot, int64_t nowMs) {
    const int64_t earliest = std::max<int64_t>(nowMs, 0) * kIdsPerMillisecond;
    int64_t last = lastSlot.load();
    int64_t slot = 0;
    do {
        slot = std::max(earliest, last + 1);
    } while (!lastSlot.compare_exchange_weak(last, slot));
    const int64_t millisecond = slot / kIdsPerMillisecond;
    const int64_t counter = slot % kIdsPerMillisecond;
    return KXTimeUtil::strTimestamp(millisecond * 10000 + counter * 10 + KXUtil::getRandom(10));
}

}  // namespace kalvexo
