#ifndef KALVEXO_MESSAGEBODY_H
#define KALVEXO_MESSAGEBODY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/basenode.h"
#include "protocol/jid.h"
#include "protocol/keyvalue.h"
#include "protocol/generated/messagebody.pb.h"
#include "protocol/messagebodycontent.h"

namespace kalvexo {
namespace protocol {

// The message configuration of a body: whether group read acknowledgements are wanted. Owns one
// pb::MessageBody_MessageConfig; owned by its MessageBody. No lock.
class MessageConfig : public BaseNode {
public:
    MessageConfig();
    explicit MessageConfig(const pb::MessageBody_MessageConfig& record);
    ~MessageConfig() override;

    [[nodiscard]] bool parseFromString(const std::string& bytes);
    void setAllowGroupAck(bool allow);
    // False when absent.
    bool allowGroupAck() const;
    std::string serialize2String() const;
    std::unique_ptr<pb::MessageBody_MessageConfig> clone() const;
    const pb::MessageBody_MessageConfig& pb() const { return *mRecord; }
    // "{ allow_group_ack : true|false }" when the flag is present.
    std::string toString() override;

private:
    std::unique_ptr<pb::MessageBody_MessageConfig> mRecord;  // never null
};

// The body of a chat message: type, addresses, content items, extension key-values, the id that
// an acknowledgement or recall refers to, an acknowledgement text and a configuration, held in one
// owned pb::MessageBody. The item lists mirror the record's repeated fields: an item's record is
// copied in when it is added, so fill items completely first; the items of a parsed record view
// the body's own record.
//
// Owned by its Message (or by whoever built it until then); built and read by one thread at a time.
// No lock.
class MessageBody : public BaseNode {
public:
    enum Type : int32_t {
        NORMAL = 0,
        CHAT = 1,
        GROUPCHAT = 2,
        CHATROOM = 3,
        READ_ACK = 4,
        DELIVER_ACK = 5,
        RECALL = 6,
    };

    // No type, no items, no configuration.
    MessageBody();
    explicit MessageBody(Type type);
    // A deep copy, then one item per contents record, one pair per ext record (views of the copy's
    // items) and a configuration when the record has msg_config.
    explicit MessageBody(const pb::MessageBody& record);
    // Takes ownership of the item (null allowed) and adds it as addContent does.
    MessageBody(Type type, const JID& from, const JID& to, MessageBodyContent* content);
    // For acknowledgements and recalls: ack_message_id only when messageId is not 0. A literal 0 is
    // ambiguous with the item constructor: pass a uint64_t.
    MessageBody(Type type, const JID& from, const JID& to, uint64_t messageId);
    ~MessageBody() override;

    // Replaces the record with the parsed bytes, then appends items and pairs for what they hold.
    // On failure the lists and configuration stay as they were. Meant for a body without items.
    [[nodiscard]] bool parseFromString(const std::string& bytes);

    // -1 when absent.
    int32_t type() const;
    // Copies; empty addresses when absent.
    JID from() const;
    JID to() const;
    // The addresses as stored, without a copy: empty records when absent. Valid while the body lives
    // and the address is not set again.
    const pb::JID& fromRecord() const { return mRecord->from(); }
    const pb::JID& toRecord() const { return mRecord->to(); }

    // False without configuration.
    bool isNeedGroupAck() const;
    // Makes the configuration when needed, sets its flag and copies it into msg_config.
    void setNeedGroupAck(bool need);

    std::string ackContent() const;
    void setAckContent(const std::string& ackContent);

    // Owned by the body, valid while it lives.
    const std::vector<MessageBodyContent*>& contents() const { return mContents; }
    // Takes ownership; null is ignored. The item's record is copied into the body now.
    void addContent(MessageBodyContent* content);
    const std::vector<KeyValue*>& exts() const { return mExts; }
    // Takes ownership; null is ignored. The pair's record is copied into the body now.
    void addExt(KeyValue* ext);

    // ack_message_id, 0 when absent.
    uint64_t messageId() const;

    std::string serialize2String() const;
    std::unique_ptr<pb::MessageBody> clone() const;
    const pb::MessageBody& pb() const { return *mRecord; }

    // "{ chattype : .., from : .., to : .., contents : [..], exts : [..], ack_message_id : ..,
    // ack_content : .., msg_config : .. }", each only when present.
    std::string toString() override;

private:
    void appendItemsFromRecord();

    std::unique_ptr<pb::MessageBody> mRecord;    // never null
    std::vector<MessageBodyContent*> mContents;  // owned
    std::vector<KeyValue*> mExts;                // owned
    std::unique_ptr<MessageConfig> mConfig;      // null until set or decoded
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_MESSAGEBODY_H
