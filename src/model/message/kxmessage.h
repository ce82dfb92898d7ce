#ifndef KALVEXO_KXMESSAGE_H
#define KALVEXO_KXMESSAGE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/kxattributevalue.h"
#include "kxbaseobject.h"
#include "runtime/kxcallback.h"
#include "runtime/kxjsonstring.h"
#include "model/message/kxmessagebody.h"
#include "kxstl.h"

namespace kalvexo {

class KXMessagePrivate;

// One chat message: identity, send state and flags, two times, an ordered list of bodies, typed
// extension attributes, an optional completion callback and the attachment transfer progress.
//
// Always made on the heap and shared by shared pointer (the chat manager, conversations, the store,
// the bindings); never copied. Any thread may call any operation: the message's lock (recursive,
// so one operation may call another) guards every field but mProgress, which is atomic. Getters
// hand out copies; the bodies, attribute values and callback they point to are shared and not
// guarded by the lock once handed out.
//
// Many thousands are held at once (a loaded history, a received backlog), so the layout is small:
// the lock is one of a fixed set of recursive mutexes picked by the message's address (held only
// for one field access, never while another message's lock is taken or a dropped value is
// destroyed), short texts sit in place in 16 bytes, the conversation id is told by which of sender
// and receiver it equals, enums and flags take a byte or a bit, the first body sits in place, and
// the rarely set fields (further bodies, ack content, attributes, callback, a conversation id of its
// own) live in a block made when one is first set.
class KXMessage : public KXBaseObject {
public:
    enum KXChatType : int32_t {
        SINGLE = 0,
        GROUP = 1,
        CHATROOM = 2,
    };
    enum KXMessageStatus : int32_t {
        NEW = 0,
        DELIVERING = 1,
        // Sent and acknowledged; also every received message.
        SUCCESS = 2,
        FAIL = 3,
    };
    enum KXMessageDirection : int32_t {
        SEND = 0,
        RECEIVE = 1,
    };
    using Bodies = std::vector<std::shared_ptr<KXMessageBody>>;
    // Byte-wise ascending keys.
    using Attributes = KXMap<std::string, std::shared_ptr<KXAttributeValue>>;

    // A new id; timestamp and local time both the current time.
    explicit KXMessage(KXChatType chatType);
    // The id kept as given, also when empty.
    KXMessage(const std::string& msgId, KXChatType chatType);
    ~KXMessage() override;
    KXMessage(const KXMessage&) = delete;
    KXMessage& operator=(const KXMessage&) = delete;

    // Outgoing: a new id, read, status NEW, direction SEND, conversation id = to.
    static std::shared_ptr<KXMessage> createSendMessage(const std::string& from, const std::string& to,
                                                        const std::shared_ptr<KXMessageBody>& body,
                                                        KXChatType chatType);
    // Incoming: msgId (a new id when empty), unread, status SUCCESS, direction RECEIVE, conversation
    // id = from.
    static std::shared_ptr<KXMessage> createReceiveMessage(const std::string& from, const std::string& to,
                                                           const std::shared_ptr<KXMessageBody>& body,
                                                           KXChatType chatType, const std::string& msgId);

    std::string msgId() const;
    // The id's bytes copied into out when they fit in room, under the lock; answers the id's size
    // either way (a caller whose room is too small calls msgId()). A short id costs no allocation.
    size_t copyMsgId(char* out, size_t room) const;
    void setMsgId(const std::string& msgId);
    std::string from() const;
    void setFrom(const std::string& from);
    std::string to() const;
    void setTo(const std::string& to);
    std::string conversationId() const;
    void setConversationId(const std::string& conversationId);
    KXMessageStatus status() const;
    void setStatus(KXMessageStatus status);
    KXChatType chatType() const;
    void setChatType(KXChatType chatType);
    KXMessageDirection msgDirection() const;
    void setMsgDirection(KXMessageDirection direction);
    bool isRead() const;
    void setIsRead(bool isRead);
    bool isListened() const;
    void setIsListened(bool isListened);
    bool isReadAcked() const;
    void setIsReadAcked(bool isReadAcked);
    bool isDeliverAcked() const;
    void setIsDeliverAcked(bool isDeliverAcked);
    // Milliseconds since the epoch: the server's time of the message, and this device's.
    int64_t timestamp() const;
    void setTimestamp(int64_t timestamp);
    int64_t localTime() const;
    void setLocalTime(int64_t localTime);
    bool isNeedGroupAck() const;
    void setNeedGroupAck(bool needGroupAck);
    std::string ackContent() const;
    void setAckContent(std::string ackContent);
    float getProgress() const { return mProgress.load(); }
    void setProgress(float progress) { mProgress.store(progress); }

    // A copy of the list: the same bodies, in the order added.
    Bodies bodies() const;
    // An empty pointer is ignored; the same body may be added twice.
    void addBody(const std::shared_ptr<KXMessageBody>& body);
    void clearBodies();

    // Stores a new value object under key (a present key keeps its place and takes the new type),
    // so a map taken earlier with ext() keeps the value it held. Texts must not be null.
    void setAttribute(const std::string& key, bool value);
    void setAttribute(const std::string& key, int value);
    void setAttribute(const std::string& key, unsigned int value);
    void setAttribute(const std::string& key, long long value);
    void setAttribute(const std::string& key, long value);  // int64_t here; stored as long long
    void setAttribute(const std::string& key, float value);
    void setAttribute(const std::string& key, double value);
    void setAttribute(const std::string& key, const std::string& value);
    void setAttribute(const std::string& key, char* value);
    void setAttribute(const std::string& key, const char* value);
    void setAttribute(const std::string& key, const KXJsonString& value);
    // False, out untouched, for an absent key; otherwise the stored text read as the asked type,
    // whatever type it was stored as.
    bool getAttribute(const std::string& key, bool& out) const;
    bool getAttribute(const std::string& key, int& out) const;
    bool getAttribute(const std::string& key, unsigned int& out) const;
    bool getAttribute(const std::string& key, long long& out) const;
    bool getAttribute(const std::string& key, long& out) const;
    bool getAttribute(const std::string& key, float& out) const;
    bool getAttribute(const std::string& key, double& out) const;
    bool getAttribute(const std::string& key, std::string& out) const;
    bool getAttribute(const std::string& key, KXJsonString& out) const;
    void removeAttribute(const std::string& key);
    void clearAttributes();
    // A copy of the map: the same value objects.
    Attributes ext() const;

    std::shared_ptr<KXCallback> callback() const;
    void setCallback(std::shared_ptr<KXCallback> callback);

private:
    friend class KXMessageEncoder;

    // The fields few messages set; made by the first setter that stores something.
    struct Rare {
        std::string ackContent;
        // A conversation id that is neither the sender nor the receiver.
        std::string conversationId;
        // The enum values that do not fit their byte, by Wide slot.
        int32_t wide[3] = {0, 0, 0};
        std::map<std::string, std::shared_ptr<KXAttributeValue>> ext;
        std::shared_ptr<KXCallback> callback;
        // The bodies after the first.
        Bodies moreBodies;
    };

    // A text in half the room of a std::string: up to 15 bytes in place, a longer one in one heap
    // block. Any bytes, NULs included.
    class Text {
    public:
        Text() { mBytes[kTag] = 0; }
        explicit Text(const std::string& text) : Text() { assign(text); }
        ~Text() { release(); }
        Text(const Text&) = delete;
        Text& operator=(const Text&) = delete;

        void assign(const std::string& text);
        std::string str() const;
        // The bytes into out when they fit in room; the size either way.
        size_t copy(char* out, size_t room) const;
        bool equals(const std::string& text) const;

    private:
        static constexpr size_t kInline = 15;
        static constexpr size_t kTag = 15;  // the byte holding the in-place size, or kOnHeap
        static constexpr unsigned char kOnHeap = 0xFF;

        bool onHeap() const { return static_cast<unsigned char>(mBytes[kTag]) == kOnHeap; }
        void release();
        // The bytes where they are, and their count.
        std::pair<const char*, size_t> view() const;

        // In place: the bytes, and the size in mBytes[kTag]. On the heap: the block's address in
        // the first 8 bytes and the size in the next 7, mBytes[kTag] being kOnHeap.
        alignas(8) char mBytes[16];
    };

    // Where the conversation id is: none (empty), the sender's or the receiver's text, or the rare
    // block. Nearly every message's conversation is its sender or its receiver.
    enum ConversationAt : uint8_t { kNoConversation, kConversationFrom, kConversationTo, kConversationRare };
    // The enums are kept in a byte each; a value out of a byte's range sits in Rare::wide.
    enum Wide : size_t { kWideStatus, kWideChatType, kWideDirection };
    static constexpr int8_t kWideMark = INT8_MIN;

    // REQUIRES: the lock held.
    void storeConversationId(const std::string& conversationId);
    // Before the sender or receiver text changes: a conversation id that pointed at it gets its own.
    // REQUIRES: the lock held.
    void detachConversationId(ConversationAt from);
    void storeEnum(int8_t& field, Wide slot, int32_t value);
    int32_t loadEnum(int8_t field, Wide slot) const;

    // This message's lock: one of a fixed set, chosen by address.
    std::recursive_mutex& mutex() const;
    // REQUIRES: the lock held.
    Rare& rare();

    template <typename T>
    void storeAttribute(const std::string& key, const T& value);
    template <typename T>
    bool readAttribute(const std::string& key, T& out) const;

    // Guarded by mutex().
    Text mMsgId;
    Text mFrom;
    Text mTo;
    int64_t mTimestamp;
    int64_t mLocalTime;
    // The first body; the others, when there are any, in the rare block. Empty only without bodies.
    std::shared_ptr<KXMessageBody> mFirstBody;
    std::unique_ptr<Rare> mRare;
    int8_t mStatus;
    int8_t mChatType;
    int8_t mMsgDirection;
    uint8_t mConversationAt : 2;
    bool mIsRead : 1;
    bool mIsListened : 1;
    bool mIsReadAcked : 1;
    bool mIsDeliverAcked : 1;
    bool mIsNeedGroupAck : 1;
    std::atomic<float> mProgress{0.0f};
};

// The message's private part: makes message ids and writes the sender and receiver into the stored
// JSON. Made by KXMessageEncoder for one encoding, on the thread that stores the message.
//
// Ids are the decimal text of ms * 10000 + counter * 10 + digit: the millisecond time, a counter of
// three digits and one random digit. The (ms, counter) slot comes from one process-wide atomic that
// only grows, so ids never repeat, across threads too: when a millisecond's 1000 counter values are
// used up, or the clock steps back, the next slot falls in a later millisecond than the clock's.
class KXMessagePrivate {
public:
    explicit KXMessagePrivate(const KXMessage& message) : mMessage(message) {}
    virtual ~KXMessagePrivate() = default;
    KXMessagePrivate(const KXMessagePrivate&) = delete;
    KXMessagePrivate& operator=(const KXMessagePrivate&) = delete;

    // Writes the members "from" and "to" into the open message object.
    virtual void encode(KXJsonWriter& writer);

    // A new id from the process-wide slot and the wall clock.
    [[nodiscard]] static std::string generateMessageId();
    // The same over a given slot (the last one handed out, 0 for none) and time in milliseconds.
    [[nodiscard]] static std::string generateMessageId(std::atomic<int64_t>& lastSlot, int64_t nowMs);

private:
    const KXMessage& mMessage;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMESSAGE_H
