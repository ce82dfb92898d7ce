#include "protocol/messagebody.h"

namespace kalvexo {
namespace protocol {

namespace {

const char* const kTypeNames[] = {"NORMAL",   "CHAT",        "GROUPCHAT", "CHATROOM",
                                  "READ_ACK", "DELIVER_ACK", "RECALL"};

}  // namespace

// ---- MessageConfig ----

MessageConfig::MessageConfig() : BaseNode(), mRecord(std::make_unique<pb::MessageBody_MessageConfig>()) {}

MessageConfig::MessageConfig(const pb::MessageBody_MessageConfig& record)
    : BaseNode(), mRecord(std::make_unique<pb::MessageBody_MessageConfig>(record)) {}

MessageConfig::~MessageConfig() = default;

bool MessageConfig::parseFromString(const std::string& bytes) { return mRecord->ParseFromString(bytes); }

void MessageConfig::setAllowGroupAck(bool allow) { mRecord->set_allow_group_ack(allow); }

bool MessageConfig::allowGroupAck() const { return mRecord->allow_group_ack(); }

std::string MessageConfig::serialize2String() const { return mRecord->SerializeAsString(); }

std::unique_ptr<pb::MessageBody_MessageConfig> MessageConfig::clone() const {
    return std::make_unique<pb::MessageBody_MessageConfig>(*mRecord);
}

std::string MessageConfig::toString() {
    startObj();
    if (mRecord->has_allow_group_ack()) setField("allow_group_ack", mRecord->allow_group_ack());
    endObj();
    return BaseNode::toString();
}

// ---- MessageBody ----

MessageBody::MessageBody() : BaseNode(), mRecord(std::make_unique<pb::MessageBody>()) {}

MessageBody::MessageBody(Type type) : MessageBody() {
    if (pb::MessageBody_Type_IsValid(type)) mRecord->set_type(static_cast<pb::MessageBody_Type>(type));
}

MessageBody::MessageBody(const pb::MessageBody& record)
    : BaseNode(), mRecord(std::make_unique<pb::MessageBody>(record)) {
    appendItemsFromRecord();
}

MessageBody::MessageBody(Type type, const JID& from, const JID& to, MessageBodyContent* content)
    : MessageBody(type) {
    std::unique_ptr<MessageBodyContent> owned(content);  // taken over even if a step below throws
    mRecord->set_allocated_from(from.clone().release());
    mRecord->set_allocated_to(to.clone().release());
    addContent(owned.release());
}

MessageBody::MessageBody(Type type, const JID& from, const JID& to, uint64_t messageId) : MessageBody(type) {
    mRecord->set_allocated_from(from.clone().release());
    mRecord->set_allocated_to(to.clone().release());
    if (messageId != 0) mRecord->set_ack_message_id(messageId);
}

MessageBody::~MessageBody() {
    for (MessageBodyContent* content : mContents) delete content;
    for (KeyValue* ext : mExts) delete ext;
}

void MessageBody::appendItemsFromRecord() {
    // Views of the record's own items: a received body is read, not copied item by item.
    mContents.reserve(mContents.size() + static_cast<size_t>(mRecord->contents_size()));
    for (auto& content : *mRecord->mutable_contents()) {
        mContents.push_back(new MessageBodyContent(RecordView(), content));
    }
    mExts.reserve(mExts.size() + static_cast<size_t>(mRecord->ext_size()));
    for (auto& ext : *mRecord->mutable_ext()) mExts.push_back(new KeyValue(RecordView(), ext));
    if (mRecord->has_msg_config()) mConfig = std::make_unique<MessageConfig>(mRecord->msg_config());
}

bool MessageBody::parseFromString(const std::string& bytes) {
    // The parse empties the record whatever its outcome: the items kept take their own copies.
    for (MessageBodyContent* content : mContents) content->ownRecord();
    for (KeyValue* ext : mExts) ext->ownRecord();
    if (!mRecord->ParseFromString(bytes)) return false;
    appendItemsFromRecord();
    return true;
}

int32_t MessageBody::type() const { return mRecord->has_type() ? static_cast<int32_t>(mRecord->type()) : -1; }

JID MessageBody::from() const { return JID(mRecord->from()); }

JID MessageBody::to() const { return JID(mRecord->to()); }

bool MessageBody::isNeedGroupAck() const { return mConfig != nullptr && mConfig->allowGroupAck(); }

void MessageBody::setNeedGroupAck(bool need) {
    if (mConfig == nullptr) mConfig = std::make_unique<MessageConfig>();
    mConfig->setAllowGroupAck(need);
    mRecord->set_allocated_msg_config(mConfig->clone().release());
}

std::string MessageBody::ackContent() const { return mRecord->ack_content(); }

void MessageBody::setAckContent(const std::string& ackContent) { mRecord->set_ack_content(ackContent); }

void MessageBody::addContent(MessageBodyContent* content) {
    if (content == nullptr) return;
    std::unique_ptr<MessageBodyContent> owned(content);
    mRecord->add_contents()->CopyFrom(owned->pb());
    mContents.push_back(owned.release());
}

void MessageBody::addExt(KeyValue* ext) {
    if (ext == nullptr) return;
    std::unique_ptr<KeyValue> owned(ext);
    mRecord->add_ext()->CopyFrom(owned->pb());
    mExts.push_back(owned.release());
}

uint64_t MessageBody::messageId() const { return mRecord->ack_message_id(); }

std::string MessageBody::serialize2String() const { return mRecord->SerializeAsString(); }

std::unique_ptr<pb::MessageBody> MessageBody::clone() const {
    return std::make_unique<pb::MessageBody>(*mRecord);
}

std::string MessageBody::toString() {
    startObj();
    if (mRecord->has_type()) {
        setProperty("chattype");
        setEnumValue(mRecord->type(), kTypeNames);
    }
    if (mRecord->has_from()) setField("from", JID(mRecord->from()).full());
    if (mRecord->has_to()) setField("to", JID(mRecord->to()).full());
    if (!mContents.empty()) {
        setProperty("contents");
        startArray();
        for (MessageBodyContent* content : mContents) setValue(content->toString());
        endArray();
    }
    if (!mExts.empty()) {
        setProperty("exts");
        startArray();
        for (KeyValue* ext : mExts) setValue(ext->toString());
        endArray();
    }
    if (mRecord->has_ack_message_id())
        setField("ack_message_id", static_cast<uint64_t>(mRecord->ack_message_id()));
    if (mRecord->has_ack_content()) setField("ack_content", mRecord->ack_content());
    if (mConfig != nullptr) setField("msg_config", mConfig->toString());
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
