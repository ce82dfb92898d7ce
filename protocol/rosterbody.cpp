#include "rosterbody.h"

namespace kalvexo {
namespace protocol {

namespace {

const char* operationName(int32_t operation) {
    static const char* const kNames[] = {"GET_ROSTER",    "GET_BLACKLIST", "ADD", "REMOVE",
                                         "ACCEPT",        "DECLINE",       "BAN", "ALLOW",
                                         "REMOTE_ACCEPT", "REMOTE_DECLINE"};
    return operation >= 0 && operation <= 9 ? kNames[operation] : nullptr;
}

}  // namespace

// ---- RosterBody::Status ----

RosterBody::Status::Status(const pb::RosterBody_Status& record)
    : mRecord(std::make_unique<pb::RosterBody_Status>(record)) {}

RosterBody::Status::~Status() = default;

int32_t RosterBody::Status::statusCode() const {
    return mRecord->has_error_code() ? static_cast<int32_t>(mRecord->error_code()) : -1;
}

const std::string& RosterBody::Status::description() const { return mRecord->description(); }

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
        const char* name = operationName(mRecord->operation());
        if (name != nullptr) {
            setValue(name);
        } else {
            setValue(static_cast<int32_t>(mRecord->operation()));
        }
    }
    if (mRecord->has_status()) {
        const auto& status = mRecord->status();
        setProperty("status");
        startObj();
        if (status.has_error_code()) {
            setProperty("error_code");
            setValue(static_cast<int32_t>(status.error_code()));
        }
        if (status.has_description()) {
            setProperty("description");
            setValue(status.description());
        }
        endObj();
    }
    if (mRecord->has_from()) {
        setProperty("from");
        setValue(JID(mRecord->from()).full());
    }
    if (!mTargets.empty()) {
        setProperty("tos");
        startArray();
        for (const JID& target : mTargets) setValue(target.full());
        endArray();
    }
    if (mRecord->has_reason()) {
        setProperty("reason");
        setValue(mRecord->reason());
    }
    if (mRecord->has_roster_ver()) {
        setProperty("roster_ver");
        setValue(mRecord->roster_ver());
    }
    if (mRecord->has_bi_direction()) {
        setProperty("bi_direction");
        setValue(static_cast<int32_t>(mRecord->bi_direction() ? 1 : 0));
    }
    endObj();
    return BaseNode::toString();
}

// ---- RosterMeta ----

RosterMeta::RosterMeta(const pb::Meta& record)
    : Meta(record), mServerJid(std::string(), std::string(), kDefaultChatDomain, std::string()) {
    if (nameSpace() != ROSTER) return;
    auto body = std::make_unique<RosterBody>();
    if (body->parseFromString(payload())) mBody = std::move(body);
}

RosterMeta::RosterMeta(const std::vector<JID>& tos, RosterBody* body)
    : Meta(ROSTER), mBody(body), mServerJid(std::string(), std::string(), kDefaultChatDomain, std::string()) {
    setTo(mServerJid);
    if (mBody == nullptr) return;
    for (const JID& to : tos) mBody->addTo(to);
    setPayload(mBody->serialize2String());
}

RosterMeta::~RosterMeta() = default;

void RosterMeta::setRosterBody(RosterBody* body) {
    if (mBody != nullptr && mBody.get() != body) {
        mBody.reset();
        clearPayload();
    }
    if (mBody.get() != body) mBody.reset(body);
    if (mBody != nullptr) setPayload(mBody->serialize2String());
}

std::string RosterMeta::payloadToString() { return mBody != nullptr ? mBody->toString() : std::string(); }

}  // namespace protocol
}  // namespace kalvexo
