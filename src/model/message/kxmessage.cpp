/*
 * Keeps a chat message's state in a compact form behind a lock and hands out message ids.
 * Operations on the guarded fields lock first, then use helpers that expect the lock held:
 * storeEnum and loadEnum for the byte-sized enums, storeConversationId and detachConversationId
 * for the conversation id, and rare() for the block of seldom-set fields. Replaced bodies,
 * attribute values and callbacks are moved out and destroyed after the lock is released, so their
 * destructors do not run under it. Ids come from one atomic slot shared by the whole process and
 * need no message lock.
 */
#include "model/message/kxmessage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "runtime/kxtimeutil.h"
#include "runtime/kxutil.h"

namespace kalvexo {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The messages' locks. A power of two, so the pick is a mask; enough that unrelated messages seldom
// wait for each other.
constexpr size_t kLockCount = 64;
std::recursive_mutex gLocks[kLockCount];

// Tied to the id layout in generateMessageId: 1000 counter values times 10 for the last digit give
// the 10000 used there. Changing one alone would let ids of neighbouring milliseconds overlap.
constexpr int64_t kIdsPerMillisecond = 1000;

// The last (ms * 1000 + counter) slot handed out in this process.
std::atomic<int64_t> gLastIdSlot{0};

}  // namespace

KXMessage::KXMessage(KXChatType chatType) : KXMessage(KXMessagePrivate::generateMessageId(), chatType) {}

KXMessage::KXMessage(const std::string& msgId, KXChatType chatType)
    : mMsgId(msgId),
      mTimestamp(KXTimeUtil::intTimestamp()),
      mStatus(NEW),
      mChatType(0),
      mMsgDirection(SEND),
      mConversationAt(kNoConversation),
      mIsRead(false),
      mIsListened(false),
      mIsReadAcked(false),
      mIsDeliverAcked(false),
      mIsNeedGroupAck(false) {
    // Copied rather than read from the clock again, so that a new message's two times are equal.
    mLocalTime = mTimestamp;
    // Goes through storeEnum because a chat type that does not fit a byte needs the rare block. No
    // lock is taken: the message is not shared yet.
    storeEnum(mChatType, kWideChatType, chatType);
}

KXMessage::~KXMessage() = default;

std::recursive_mutex& KXMessage::mutex() const {
    // Messages are far apart in memory; the low bits below their alignment say nothing.
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    // Address 0x1000 gives 0x100 ^ 0x4 = 0x104, and the mask 63 leaves lock 4. The pick is stable
    // because a message is never copied or moved. Two messages can get the same lock, and taking a
    // second message's lock while holding one could deadlock two threads that do so in opposite
    // order.
    return gLocks[((address >> 4) ^ (address >> 10)) & (kLockCount - 1)];
}

// Leaves an empty in-place text after freeing a block, so the tag never claims a block that is
// gone; a second release then does nothing.
void KXMessage::Text::release() {
    if (!onHeap()) {
        return;
    }
    char* block = nullptr;
    std::memcpy(&block, mBytes, sizeof(block));
    delete[] block;
    mBytes[kTag] = 0;
}

// The old block is freed first. If the allocation further down throws, the text is still valid:
// empty after a heap text, otherwise the old in-place one.
void KXMessage::Text::assign(const std::string& text) {
    release();
    // 15 bytes fill positions 0 to 14 and leave the tag at 15 free. In-place sizes are thus 0 to
    // 15 and cannot be mistaken for kOnHeap; 16 bytes go to the heap.
    if (text.size() <= kInline) {
        std::memcpy(mBytes, text.data(), text.size());
        mBytes[kTag] = static_cast<char>(text.size());
        return;
    }
    char* block = new char[text.size()];
    std::memcpy(block, text.data(), text.size());
    std::memcpy(mBytes, &block, sizeof(block));
    uint64_t size = text.size();
    // The size goes in lowest byte first: 300, which is 0x12C, puts 0x2C in byte 8 and 0x01 in
    // byte 9, with zeros up to byte 14.
    for (size_t i = sizeof(block); i < kTag; ++i, size >>= 8) {
        mBytes[i] = static_cast<char>(size & 0xFF);
    }
    mBytes[kTag] = static_cast<char>(kOnHeap);
}

// The pointer is into this object or its block, so it is good only until the next assign or the
// text's end, and only while the lock is held. The bytes are not NUL-terminated; use the count.
std::pair<const char*, size_t> KXMessage::Text::view() const {
    if (!onHeap()) {
        return {mBytes, static_cast<size_t>(static_cast<unsigned char>(mBytes[kTag]))};
    }
    const char* block = nullptr;
    std::memcpy(&block, mBytes, sizeof(block));
    uint64_t size = 0;
    // Reads bytes 14 down to 8, highest first, undoing the loop in assign: 1, then 1 * 256 + 0x2C
    // = 300. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over
    // the whole size.
    for (size_t i = kTag; i-- > sizeof(block);) {
        size = size << 8 | static_cast<unsigned char>(mBytes[i]);
    }
    return {block, static_cast<size_t>(size)};
}

std::string KXMessage::Text::str() const {
    const auto [bytes, size] = view();
    return std::string(bytes, size);
}

bool KXMessage::Text::equals(const std::string& text) const {
    const auto [bytes, size] = view();
    return size == text.size() && (size == 0 || std::memcmp(bytes, text.data(), size) == 0);
}

// Nothing is written unless the whole text fits, and no NUL is added. An empty text does not touch
// out at all.
size_t KXMessage::Text::copy(char* out, size_t room) const {
    const auto [bytes, size] = view();
    if (size != 0 && size <= room) std::memcpy(out, bytes, size);
    return size;
}

KXMessage::Rare& KXMessage::rare() {
    if (!mRare) mRare = std::make_unique<Rare>();
    return *mRare;
}

// -128 is the mark itself, so it goes to the wide slot like any value out of range: 300 is stored
// as wide 300 and byte -128, while -5 stays in the byte. The slot is filled before the mark is
// set, so a failed allocation leaves the old value readable.
void KXMessage::storeEnum(int8_t& field, Wide slot, int32_t value) {
    if (value > kWideMark && value <= INT8_MAX) {
        field = static_cast<int8_t>(value);
        return;
    }
    rare().wide[slot] = value;
    field = kWideMark;
}

// The mark implies that the rare block exists, since storeEnum makes the block before it writes
// the mark. A slot left over from an earlier wide value is ignored once the byte holds a normal
// one.
int32_t KXMessage::loadEnum(int8_t field, Wide slot) const {
    return field == kWideMark ? mRare->wide[slot] : field;
}

void KXMessage::storeConversationId(const std::string& conversationId) {
    ConversationAt at = kConversationRare;
    // Tested before the comparisons: an empty id would otherwise match a sender not yet set, and
    // later changes of sender and receiver could then make a rare block just to hold an empty
    // text.
    if (conversationId.empty()) {
        at = kNoConversation;
    } else if (mFrom.equals(conversationId)) {
        at = kConversationFrom;
    } else if (mTo.equals(conversationId)) {
        at = kConversationTo;
    }
    if (at == kConversationRare) {
        rare().conversationId = conversationId;
    } else if (mRare) {
        // Its old text goes; the swap frees it without the message's room kept for it.
        std::string().swap(mRare->conversationId);
    }
    // Written last, so that if storing the rare text throws, the id still points where it did.
    mConversationAt = at;
}

// Keeps the conversation id unchanged while the text it points at is replaced. With sender "A",
// receiver "B" and id "B", setTo("C") first moves "B" to the rare block. With sender and receiver
// both "A", setFrom("D") only switches the id over to the receiver, at no extra room.
void KXMessage::detachConversationId(ConversationAt from) {
    if (mConversationAt != from) return;
    const std::string conversationId = (from == kConversationFrom ? mFrom : mTo).str();
    if (from == kConversationFrom && mTo.equals(conversationId)) {
        mConversationAt = kConversationTo;
    } else if (from == kConversationTo && mFrom.equals(conversationId)) {
        mConversationAt = kConversationFrom;
    } else {
        rare().conversationId = conversationId;
        mConversationAt = kConversationRare;
    }
}

// The status is not set here; NEW comes from the constructor.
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
    // After setFrom and setTo on purpose: the id then matches a stored text and needs only the
    // marker. Set earlier, it would be given a copy in the rare block.
    message->setConversationId(to);
    message->setMsgDirection(SEND);
    return message;
}

std::shared_ptr<KXMessage> KXMessage::createReceiveMessage(const std::string& from, const std::string& to,
                                                           const std::shared_ptr<KXMessageBody>& body,
                                                           KXChatType chatType, const std::string& msgId) {
    // Settled before construction, because the constructor keeps an empty id as it is.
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
    Lock lock(mutex());
    return mMsgId.str();
}

size_t KXMessage::copyMsgId(char* out, size_t room) const {
    Lock lock(mutex());
    return mMsgId.copy(out, room);
}

void KXMessage::setMsgId(const std::string& msgId) {
    Lock lock(mutex());
    mMsgId.assign(msgId);
}

std::string KXMessage::from() const {
    Lock lock(mutex());
    return mFrom.str();
}

void KXMessage::setFrom(const std::string& from) {
    Lock lock(mutex());
    // An unchanged text must not reach detachConversationId, which could move the conversation id
    // into the rare block for nothing.
    if (mFrom.equals(from)) return;
    detachConversationId(kConversationFrom);
    mFrom.assign(from);
}

std::string KXMessage::to() const {
    Lock lock(mutex());
    return mTo.str();
}

void KXMessage::setTo(const std::string& to) {
    Lock lock(mutex());
    if (mTo.equals(to)) return;
    detachConversationId(kConversationTo);
    mTo.assign(to);
}

std::string KXMessage::conversationId() const {
    Lock lock(mutex());
    // kConversationRare is only set once the rare block has been made, so mRare needs no check.
    switch (mConversationAt) {
        case kConversationFrom:
            return mFrom.str();
        case kConversationTo:
            return mTo.str();
        case kConversationRare:
            return mRare->conversationId;
        default:
            return std::string();
    }
}

void KXMessage::setConversationId(const std::string& conversationId) {
    Lock lock(mutex());
    storeConversationId(conversationId);
}

KXMessage::KXMessageStatus KXMessage::status() const {
    Lock lock(mutex());
    return static_cast<KXMessageStatus>(loadEnum(mStatus, kWideStatus));
}

void KXMessage::setStatus(KXMessageStatus status) {
    Lock lock(mutex());
    storeEnum(mStatus, kWideStatus, status);
}

KXMessage::KXChatType KXMessage::chatType() const {
    Lock lock(mutex());
    return static_cast<KXChatType>(loadEnum(mChatType, kWideChatType));
}

void KXMessage::setChatType(KXChatType chatType) {
    Lock lock(mutex());
    storeEnum(mChatType, kWideChatType, chatType);
}

KXMessage::KXMessageDirection KXMessage::msgDirection() const {
    Lock lock(mutex());
    return static_cast<KXMessageDirection>(loadEnum(mMsgDirection, kWideDirection));
}

void KXMessage::setMsgDirection(KXMessageDirection direction) {
    Lock lock(mutex());
    storeEnum(mMsgDirection, kWideDirection, direction);
}

bool KXMessage::isRead() const {
    Lock lock(mutex());
    return mIsRead;
}

void KXMessage::setIsRead(bool isRead) {
    Lock lock(mutex());
    mIsRead = isRead;
}

bool KXMessage::isListened() const {
    Lock lock(mutex());
    return mIsListened;
}

void KXMessage::setIsListened(bool isListened) {
    Lock lock(mutex());
    mIsListened = isListened;
}

bool KXMessage::isReadAcked() const {
    Lock lock(mutex());
    return mIsReadAcked;
}

void KXMessage::setIsReadAcked(bool isReadAcked) {
    Lock lock(mutex());
    mIsReadAcked = isReadAcked;
}

bool KXMessage::isDeliverAcked() const {
    Lock lock(mutex());
    return mIsDeliverAcked;
}

void KXMessage::setIsDeliverAcked(bool isDeliverAcked) {
    Lock lock(mutex());
    mIsDeliverAcked = isDeliverAcked;
}

int64_t KXMessage::timestamp() const {
    Lock lock(mutex());
    return mTimestamp;
}

void KXMessage::setTimestamp(int64_t timestamp) {
    Lock lock(mutex());
    mTimestamp = timestamp;
}

int64_t KXMessage::localTime() const {
    Lock lock(mutex());
    return mLocalTime;
}

void KXMessage::setLocalTime(int64_t localTime) {
    Lock lock(mutex());
    mLocalTime = localTime;
}

bool KXMessage::isNeedGroupAck() const {
    Lock lock(mutex());
    return mIsNeedGroupAck;
}

void KXMessage::setNeedGroupAck(bool needGroupAck) {
    Lock lock(mutex());
    mIsNeedGroupAck = needGroupAck;
}

std::string KXMessage::ackContent() const {
    Lock lock(mutex());
    return mRare ? mRare->ackContent : std::string();
}

void KXMessage::setAckContent(std::string ackContent) {
    Lock lock(mutex());
    // Clearing what was never set must not make the rare block. With a block present, an empty
    // text does replace the old one.
    if (!mRare && ackContent.empty()) {
        return;
    }
    // The old text leaves with the parameter, after the lock.
    std::swap(rare().ackContent, ackContent);
}

KXMessage::Bodies KXMessage::bodies() const {
    Lock lock(mutex());
    Bodies copy;
    // An empty first place means there are no bodies at all: addBody fills it before the list, and
    // clearBodies empties both together.
    if (!mFirstBody) {
        return copy;
    }
    copy.reserve(1 + (mRare ? mRare->moreBodies.size() : 0));
    copy.push_back(mFirstBody);
    if (mRare) {
        copy.insert(copy.end(), mRare->moreBodies.begin(), mRare->moreBodies.end());
    }
    return copy;
}

void KXMessage::addBody(const std::shared_ptr<KXMessageBody>& body) {
    if (!body) {
        return;
    }
    Lock lock(mutex());
    if (!mFirstBody) {
        mFirstBody = body;
        return;
    }
    rare().moreBodies.push_back(body);
}

// The locals sit outside the inner block, so the bodies are let go once the lock is free. The move
// leaves mFirstBody empty, and the next addBody starts again at the first place.
void KXMessage::clearBodies() {
    std::shared_ptr<KXMessageBody> first;
    Bodies more;
    {
        Lock lock(mutex());
        first = std::move(mFirstBody);
        if (mRare) {
            more.swap(mRare->moreBodies);
        }
    }
}

template <typename T>
void KXMessage::storeAttribute(const std::string& key, const T& value) {
    // Made before locking, which keeps the allocation out of the locked part. A new key's empty
    // pointer is filled by the swap under the same lock, so readAttribute never finds an empty
    // one.
    auto stored = std::make_shared<KXAttributeValue>(value);
    Lock lock(mutex());
    // The replaced value leaves with `stored`, after the lock.
    std::swap(rare().ext[key], stored);
}

template <typename T>
bool KXMessage::readAttribute(const std::string& key, T& out) const {
    Lock lock(mutex());
    if (!mRare) {
        return false;
    }
    const auto found = mRare->ext.find(key);
    if (found == mRare->ext.end()) {
        return false;
    }
    out = found->second->value<T>();
    return true;
}

void KXMessage::setAttribute(const std::string& key, bool value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, int value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, unsigned int value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, long long value) { storeAttribute(key, value); }
// Cast so that a long and a long long of the same number are stored alike.
void KXMessage::setAttribute(const std::string& key, long value) {
    storeAttribute(key, static_cast<long long>(value));
}
void KXMessage::setAttribute(const std::string& key, float value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, double value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, const std::string& value) { storeAttribute(key, value); }
void KXMessage::setAttribute(const std::string& key, char* value) {
    storeAttribute(key, static_cast<const char*>(value));
}
// Without this overload a string literal would pick the bool one, since the language prefers
// pointer to bool over building a std::string.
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
    // Declared before the lock, so it is destroyed after the lock is released; swapping the two
    // lines would destroy the value under the lock. clearAttributes relies on the same order.
    std::shared_ptr<KXAttributeValue> removed;
    Lock lock(mutex());
    if (!mRare) {
        return;
    }
    const auto found = mRare->ext.find(key);
    if (found != mRare->ext.end()) {
        removed = std::move(found->second);
        mRare->ext.erase(found);
    }
}

void KXMessage::clearAttributes() {
    std::map<std::string, std::shared_ptr<KXAttributeValue>> removed;
    Lock lock(mutex());
    if (mRare) {
        removed.swap(mRare->ext);
    }
}

// The map is copied but the values are shared. A later setAttribute puts in a new object instead
// of changing the old one, so the copy keeps what it had.
KXMessage::Attributes KXMessage::ext() const {
    Lock lock(mutex());
    return mRare ? Attributes(mRare->ext) : Attributes();
}

std::shared_ptr<KXCallback> KXMessage::callback() const {
    Lock lock(mutex());
    return mRare ? mRare->callback : nullptr;
}

void KXMessage::setCallback(std::shared_ptr<KXCallback> callback) {
    Lock lock(mutex());
    if (!mRare && !callback) {
        return;
    }
    // The old callback leaves with the parameter, after the lock.
    std::swap(rare().callback, callback);
}

// Each getter locks for itself and returns a copy, which lives until the String call it is passed
// to has returned.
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
    // A clock before the epoch counts as 0, which keeps slots and ids from going negative.
    const int64_t earliest = std::max<int64_t>(nowMs, 0) * kIdsPerMillisecond;
    int64_t last = lastSlot.load();
    int64_t slot = 0;
    // A failed exchange reloads last, so each try starts from the newest slot and two threads
    // cannot take the same one. At millisecond 5 the first slot is 5000 and the next 5001; after
    // 5999 comes 6000, which borrows millisecond 6 although the clock still says 5.
    do {
        slot = std::max(earliest, last + 1);
    } while (!lastSlot.compare_exchange_weak(last, slot));
    const int64_t millisecond = slot / kIdsPerMillisecond;
    const int64_t counter = slot % kIdsPerMillisecond;
    // Slot 5001 gives 5 * 10000 + 1 * 10 = 50010 plus the digit. Neighbouring slots lie 10 apart,
    // so the random digit cannot make two of them meet.
    return KXTimeUtil::strTimestamp(millisecond * 10000 + counter * 10 + KXUtil::getRandom(10));
}

}  // namespace kalvexo
