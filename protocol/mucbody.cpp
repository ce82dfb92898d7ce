#include "protocol/mucbody.h"

namespace kalvexo {
namespace protocol {

namespace {

const char* const kOperationNames[] = {"CREATE",
                                       "DESTROY",
                                       "JOIN",
                                       "LEAVE",
                                       "APPLY",
                                       "APPLY_ACCEPT",
                                       "APPLY_DECLINE",
                                       "INVITE",
                                       "INVITE_ACCEPT",
                                       "INVITE_DECLINE",
                                       "KICK",
                                       "GET_BLACKLIST",
                                       "BAN",
                                       "ALLOW",
                                       "UPDATE",
                                       "BLOCK",
                                       "UNBLOCK",
                                       "PRESENCE",
                                       "ABSENCE",
                                       "DIRECT_JOINED",
                                       "ASSIGN_OWNER",
                                       "ADD_ADMIN",
                                       "REMOVE_ADMIN",
                                       "ADD_MUTE",
                                       "REMOVE_MUTE",
                                       "UPDATE_ANNOUNCEMENT",
                                       "DELETE_ANNOUNCEMENT",
                                       "UPLOAD_FILE",
                                       "DELETE_FILE"};

}  // namespace

// ---- MUCBody::Setting ----

MUCBody::Setting::Setting() : mRecord(std::make_unique<pb::MUCBody_Setting>()) {}

MUCBody::Setting::Setting(const pb::MUCBody_Setting& record)
    : mRecord(std::make_unique<pb::MUCBody_Setting>(record)) {}

MUCBody::Setting::~Setting() = default;

void MUCBody::Setting::setName(const std::string& name) { mRecord->set_name(name); }

void MUCBody::Setting::setDesc(const std::string& desc) { mRecord->set_desc(desc); }

void MUCBody::Setting::setOwner(const std::string& owner) { mRecord->set_owner(owner); }

void MUCBody::Setting::setType(Type type) {
    if (pb::MUCBody_Setting_Type_IsValid(type))
        mRecord->set_type(static_cast<pb::MUCBody_Setting_Type>(type));
}

void MUCBody::Setting::setMaxUsers(int32_t maxUsers) { mRecord->set_max_users(maxUsers > 0 ? maxUsers : 1); }

std::unique_ptr<pb::MUCBody_Setting> MUCBody::Setting::clone() const {
    return std::make_unique<pb::MUCBody_Setting>(*mRecord);
}

// ---- MUCBody ----

MUCBody::MUCBody() : BaseNode(), mRecord(std::make_unique<pb::MUCBody>()) {}

MUCBody::MUCBody(const pb::MUCBody& record) : BaseNode(), mRecord(std::make_unique<pb::MUCBody>(record)) {
    appendFromRecord();
}

MUCBody::MUCBody(const JID& mucJid) : MUCBody() { setMucJid(mucJid); }

MUCBody::MUCBody(const JID& mucJid, Operation operation, const JID& from, const std::vector<JID>* tos,
                 const std::string& reason, const Setting* setting)
    : MUCBody(mucJid) {
    setOperation(operation);
    setFrom(from);
    if (tos != nullptr) {
        for (const JID& to : *tos) addTo(to);
    }
    setReason(reason);
    if (setting != nullptr) setSeting(*setting);
}

MUCBody::MUCBody(const JID& mucJid, Operation operation, const JID& from, const JID* to,
                 const std::string& reason)
    : MUCBody(mucJid) {
    setOperation(operation);
    setFrom(from);
    if (to != nullptr) addTo(*to);
    setReason(reason);
}

MUCBody::~MUCBody() { deleteTargets(); }

void MUCBody::deleteTargets() {
    for (JID* target : mTargets) delete target;
    mTargets.clear();
}

void MUCBody::appendFromRecord() {
    mTargets.reserve(mTargets.size() + static_cast<size_t>(mRecord->to_size()));
    for (const auto& to : mRecord->to()) mTargets.push_back(new JID(to));
    if (mRecord->has_status()) mStatus = std::make_unique<Status>(mRecord->status());
}

bool MUCBody::parseFromString(const std::string& bytes) {
    if (!mRecord->ParseFromString(bytes)) return false;
    appendFromRecord();
    return true;
}

JID MUCBody::mucJid() const { return JID(mRecord->muc_id()); }

void MUCBody::setMucJid(const JID& mucJid) { mRecord->set_allocated_muc_id(mucJid.clone().release()); }

int32_t MUCBody::operation() const {
    return mRecord->has_operation() ? static_cast<int32_t>(mRecord->operation()) : -1;
}

void MUCBody::setOperation(Operation operation) {
    if (pb::MUCBody_Operation_IsValid(operation)) {
        mRecord->set_operation(static_cast<pb::MUCBody_Operation>(operation));
    }
}

JID MUCBody::from() const { return JID(mRecord->from()); }

void MUCBody::setFrom(const JID& from) { mRecord->set_allocated_from(from.clone().release()); }

void MUCBody::addTo(const JID& to) {
    auto target = std::make_unique<JID>(to);
    mRecord->add_to()->CopyFrom(to.pb());
    mTargets.push_back(target.release());
}

void MUCBody::clearTo() {
    deleteTargets();
    mRecord->clear_to();
}

const std::string& MUCBody::reason() const { return mRecord->reason(); }

void MUCBody::setReason(const std::string& reason) {
    mRecord->clear_reason();
    if (!reason.empty()) mRecord->set_reason(reason);
}

void MUCBody::setSeting(const Setting& setting) { mRecord->set_allocated_setting(setting.clone().release()); }

bool MUCBody::isChatroom() const { return mRecord->is_chatroom(); }

void MUCBody::setIsChatroom() { mRecord->set_is_chatroom(true); }

std::string MUCBody::serialize2String() const { return mRecord->SerializeAsString(); }

std::unique_ptr<pb::MUCBody> MUCBody::clone() const { return std::make_unique<pb::MUCBody>(*mRecord); }

std::string MUCBody::toString() {
    startObj();
    if (mRecord->has_muc_id()) setField("muc_id", JID(mRecord->muc_id()).full());
    if (mRecord->has_operation()) {
        setProperty("operation");
        setEnumValue(mRecord->operation(), kOperationNames);
    }
    if (mRecord->has_from()) setField("from", JID(mRecord->from()).full());
    if (!mTargets.empty()) {
        setProperty("tos");
        startArray();
        for (const JID* target : mTargets) setValue(target->full());
        endArray();
    }
    if (mRecord->has_setting()) {
        const auto& setting = mRecord->setting();
        setProperty("setting");
        startObj();
        if (setting.has_name()) setField("name", setting.name());
        if (setting.has_desc()) setField("desc", setting.desc());
        if (setting.has_type()) setField("muc_type", static_cast<int32_t>(setting.type()));
        if (setting.has_max_users()) setField("max_users", static_cast<int32_t>(setting.max_users()));
        if (setting.has_owner()) setField("owner", setting.owner());
        endObj();
    }
    if (mRecord->has_reason()) setField("reason", mRecord->reason());
    if (mRecord->has_is_chatroom()) setField("is_chatroom", mRecord->is_chatroom());
    if (mRecord->has_status()) setField("status", Status(mRecord->status()).toString());
    endObj();
    return BaseNode::toString();
}

// ---- MUCMeta ----

MUCMeta::MUCMeta(const pb::Meta& record) : Meta(record), mBody(decodePayload<MUCBody>(MUC)) {}

MUCMeta::MUCMeta(const JID& to, MUCBody* body) : Meta(MUC), mBody(body) {
    setTo(to);
    if (mBody != nullptr) setPayload(mBody->serialize2String());
}

MUCMeta::~MUCMeta() = default;

void MUCMeta::setBody(MUCBody* body) { replaceBody(mBody, body); }

std::string MUCMeta::payloadToString() { return bodyText(mBody); }

}  // namespace protocol
}  // namespace kalvexo
