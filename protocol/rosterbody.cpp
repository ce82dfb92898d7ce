#include "protocol/rosterbody.h"

namespace kalvexo {
namespace protocol {

namespace {

const char* const kOperationNames[] = {"GET_ROSTER",    "GET_BLACKLIST", "ADD", "REMOVE",
                                       "ACCEPT",        "DECLINE",       "BAN", "ALLOW",
                                       "REMOTE_ACCEPT", "REMOTE_DECLINE"};

}  // namespace

// ---- RosterBody ----

RosterBody::RosterBody() : BaseNode(), mRecord(std::make_unique<pb::RosterBody>()) {}

RosterBody::RosterBody(const pb::RosterBody& record)
    : BaseNode(), mRecord(std::make_unique<pb::RosterBody>(record)) {
    appendFromRecord();
}

RosterBody::~RosterBody() = default;

void RosterBody::appendFromRecord() {
    mTargets.reserve(mTargets.size() + static_cast<size_t>(mRecord->to_size()));
    for (const auto& to : mRecord->to()) mTargets.emplace_back(to);
    if (mRecord->has_status()) mStatus = std::make_unique<Status>(mRecord->status());
}

bool RosterBody::parseFromString(const std::string& bytes) {
    if (!mRecord->ParseFromString(bytes)) return false;
    appendFromRecord();
    return true;
}

int32_t RosterBody::operation() const {
    return mRecord->has_operation() ? static_cast<int32_t>(mRecord->operation()) : -1;
}

void RosterBody::setOperation(Operation operation) {
    if (pb::RosterBody_Operation_IsValid(operation)) {
        mRecord->set_operation(static_cast<pb::RosterBody_Operation>(operation));
    }
}

JID RosterBody::from() const { return JID(mRecord->from()); }

void RosterBody::setFrom(const JID& from) { mRecord->set_allocated_from(from.clone().release()); }

void RosterBody::addTo(const JID& to) {
    mRecord->add_to()->CopyFrom(to.pb());
    mTargets.push_back(to);
}

const std::string& RosterBody::reason() const { return mRecord->reason(); }

void RosterBody::setReasone(const std::string& reason) { mRecord->set_reason(reason); }

const std::string& RosterBody::rosterVersion() const { return mRecord->roster_ver(); }

void RosterBody::setRosterVersion(const std::string& version) { mRecord->set_roster_ver(version); }

bool RosterBody::biDirection() const { return mRecord->bi_direction(); }

void RosterBody::setBiDirection(bool biDirection) { mRecord->set_bi_direction(biDirection); }

std::string RosterBody::serialize2String() const { return mRecord->SerializeAsString(); }

std::unique_ptr<pb::RosterBody> RosterBody::clone() const {
    return std::make_unique<pb::RosterBody>(*mRecord);
}

std::string RosterBody::toString() {
    startObj();
    if (mRecord->has_operation()) {
        setProperty("operation");
        setEnumValue(mRecord->operation(), kOperationNames);
    }
    if (mRecord->has_status()) setField("status", Status(mRecord->status()).toString());
    if (mRecord->has_from()) setField("from", JID(mRecord->from()).full());
    if (!mTargets.empty()) {
        setProperty("tos");
        startArray();
        for (const JID& target : mTargets) setValue(target.full());
        endArray();
    }
    if (mRecord->has_reason()) setField("reason", mRecord->reason());
    if (mRecord->has_roster_ver()) setField("roster_ver", mRecord->roster_ver());
    if (mRecord->has_bi_direction())
        setField("bi_direction", static_cast<int32_t>(mRecord->bi_direction() ? 1 : 0));
    endObj();
    return BaseNode::toString();
}

// ---- RosterMeta ----

RosterMeta::RosterMeta(const pb::Meta& record)
    : Meta(record),
      mBody(decodePayload<RosterBody>(ROSTER)),
      mServerJid(std::string(), std::string(), kDefaultChatDomain, std::string()) {}

RosterMeta::RosterMeta(const std::vector<JID>& tos, RosterBody* body)
    : Meta(ROSTER), mBody(body), mServerJid(std::string(), std::string(), kDefaultChatDomain, std::string()) {
    setTo(mServerJid);
    if (mBody == nullptr) return;
    for (const JID& to : tos) mBody->addTo(to);
    setPayload(mBody->serialize2String());
}

RosterMeta::~RosterMeta() = default;

void RosterMeta::setRosterBody(RosterBody* body) { replaceBody(mBody, body); }

std::string RosterMeta::payloadToString() { return bodyText(mBody); }

}  // namespace protocol
}  // namespace kalvexo
