#include "protocol/conferencebody.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "runtime/kxjsonreader.h"

namespace kalvexo {
namespace protocol {

namespace {

const char* const kOperationNames[] = {"JOIN",      "INITIATE", "ACCEPT_INITIATE", "ANSWER",
                                       "TERMINATE", "REMOVE",   "STREAM_CONTROL",  "MEDIA_REQUEST"};
const char* const kTypeNames[] = {"VOICE", "VIDEO"};
const char* const kIdentityNames[] = {"CALLER", "CALLEE"};
const char* const kEndReasonNames[] = {"HANGUP", "NORESPONSE",  "REJECT", "BUSY",
                                       "FAIL",   "UNSUPPORTED", "OFFLINE"};
const char* const kControlTypeNames[] = {"PAUSE_VOICE", "RESUME_VOICE", "PAUSE_VIDEO", "RESUME_VIDEO"};

bool isSecretKey(const rapidjson::Value& name) {
    for (const char* key : ConferenceBody::kSecretContentKeys) {
        if (name.GetStringLength() == std::strlen(key) && std::strcmp(name.GetString(), key) == 0)
            return true;
    }
    return false;
}

// Secrets may sit inside nested objects or arrays of the signal, so the whole tree is walked.
void maskSecrets(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator) {
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            if (isSecretKey(member.name)) {
                member.value.SetString("***", allocator);
            } else {
                maskSecrets(member.value, allocator);
            }
        }
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray()) maskSecrets(element, allocator);
    }
}

}  // namespace

ConferenceBody::ConferenceBody() : BaseNode(), mRecord(std::make_unique<pb::ConferenceBody>()) {
    mRecord->set_route_flag(1);
}

ConferenceBody::ConferenceBody(Operation operation)
    : BaseNode(), mRecord(std::make_unique<pb::ConferenceBody>()) {
    setOperation(operation);
    mRecord->set_route_flag(1);
}

ConferenceBody::~ConferenceBody() = default;

const std::string& ConferenceBody::sessionId() const { return mRecord->session_id(); }
void ConferenceBody::setSessionId(const std::string& sessionId) { mRecord->set_session_id(sessionId); }

int32_t ConferenceBody::operation() const {
    return mRecord->has_operation() ? static_cast<int32_t>(mRecord->operation()) : -1;
}

void ConferenceBody::setOperation(Operation operation) {
    if (pb::ConferenceBody_Operation_IsValid(operation)) {
        mRecord->set_operation(static_cast<pb::ConferenceBody_Operation>(operation));
    }
}

const std::string& ConferenceBody::conferenceId() const { return mRecord->conference_id(); }
void ConferenceBody::setConferenceId(const std::string& conferenceId) {
    mRecord->set_conference_id(conferenceId);
}

int32_t ConferenceBody::type() const {
    return mRecord->has_type() ? static_cast<int32_t>(mRecord->type()) : -1;
}

void ConferenceBody::setType(int32_t type) {
    if (type > 0 && pb::ConferenceBody_Type_IsValid(type)) {
        mRecord->set_type(static_cast<pb::ConferenceBody_Type>(type));
    }
}

const std::string& ConferenceBody::peerName() const { return mRecord->peer_name(); }
void ConferenceBody::setPeerName(const std::string& peerName) { mRecord->set_peer_name(peerName); }
const std::string& ConferenceBody::content() const { return mRecord->content(); }
void ConferenceBody::setContent(const std::string& content) { mRecord->set_content(content); }
const std::string& ConferenceBody::network() const { return mRecord->network(); }
void ConferenceBody::setNetwork(const std::string& network) { mRecord->set_network(network); }
const std::string& ConferenceBody::version() const { return mRecord->version(); }
void ConferenceBody::setVersion(const std::string& version) { mRecord->set_version(version); }

ConferenceBody::Identity ConferenceBody::identity() const {
    return static_cast<Identity>(mRecord->identity());
}

void ConferenceBody::setIdentity(Identity identity) {
    if (pb::ConferenceBody_Identity_IsValid(identity)) {
        mRecord->set_identity(static_cast<pb::ConferenceBody_Identity>(identity));
    }
}

const std::string& ConferenceBody::duration() const { return mRecord->duration(); }
void ConferenceBody::setDuration(const std::string& duration) { mRecord->set_duration(duration); }

ConferenceBody::EndReason ConferenceBody::endReason() const {
    return static_cast<EndReason>(mRecord->end_reason());
}

void ConferenceBody::setEndReason(EndReason endReason) {
    if (pb::ConferenceBody_EndReason_IsValid(endReason)) {
        mRecord->set_end_reason(static_cast<pb::ConferenceBody_EndReason>(endReason));
    }
}

int32_t ConferenceBody::errorCode() const {
    return mRecord->has_status() ? mRecord->status().error_code() : 0;
}

// An absent flag means a direct connection: the schema's own default is false, so read the bit.
bool ConferenceBody::isDirect() const { return mRecord->has_is_direct() ? mRecord->is_direct() : true; }
void ConferenceBody::setIsDirect(bool isDirect) { mRecord->set_is_direct(isDirect); }

ConferenceBody::StreamControlType ConferenceBody::controlType() const {
    return static_cast<StreamControlType>(mRecord->control_type());
}

void ConferenceBody::setControlType(StreamControlType controlType) {
    if (pb::ConferenceBody_StreamControlType_IsValid(controlType)) {
        mRecord->set_control_type(static_cast<pb::ConferenceBody_StreamControlType>(controlType));
    }
}

int32_t ConferenceBody::routeFlag() const { return mRecord->has_route_flag() ? mRecord->route_flag() : 1; }
void ConferenceBody::setRouteFlag(int32_t routeFlag) { mRecord->set_route_flag(routeFlag); }
std::string ConferenceBody::routeKey() const { return mRecord->route_key(); }
void ConferenceBody::setRouteKey(const std::string& routeKey) { mRecord->set_route_key(routeKey); }

bool ConferenceBody::parseFromString(const std::string& bytes) { return mRecord->ParseFromString(bytes); }

std::string ConferenceBody::serialize2String() const { return mRecord->SerializeAsString(); }

std::unique_ptr<pb::ConferenceBody> ConferenceBody::clone() const {
    return std::make_unique<pb::ConferenceBody>(*mRecord);
}

std::string ConferenceBody::maskedContent(const std::string& content) {
    rapidjson::Document document;
    if (KXJsonReader::parse(content, document).IsError()) return "(" + std::to_string(content.size()) + " bytes)";
    maskSecrets(document, document.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string ConferenceBody::toString() {
    const pb::ConferenceBody& r = *mRecord;
    startObj();
    if (r.has_session_id()) setField("session_id", r.session_id());
    if (r.has_operation()) {
        setProperty("operation");
        setEnumValue(r.operation(), kOperationNames);
    }
    if (r.has_conference_id()) setField("conference_id", r.conference_id());
    if (r.has_type()) {
        setProperty("type");
        setEnumValue(r.type(), kTypeNames);
    }
    if (r.has_peer_name()) setField("peer_name", r.peer_name());
    if (r.has_network()) setField("network", r.network());
    if (r.has_version()) setField("version", r.version());
    if (r.has_route_flag()) setField("route_flag", static_cast<int32_t>(r.route_flag()));
    if (r.has_route_key()) setField("route_key", r.route_key());
    if (r.has_identity()) {
        setProperty("identity");
        setEnumValue(r.identity(), kIdentityNames);
    }
    if (r.has_duration()) setField("duration", r.duration());
    if (r.has_content()) setField("content", maskedContent(r.content()));
    if (r.has_end_reason()) {
        setProperty("end_reason");
        setEnumValue(r.end_reason(), kEndReasonNames);
    }
    if (r.has_status()) {
        setProperty("status");
        startObj();
        if (r.status().has_error_code())
            setField("error_code", static_cast<int32_t>(r.status().error_code()));
        endObj();
    }
    if (r.has_is_direct()) setField("is_direct", r.is_direct());
    if (r.has_control_type()) {
        setProperty("control_type");
        setEnumValue(r.control_type(), kControlTypeNames);
    }
    endObj();
    return BaseNode::toString();
}

// ---- Conference ----

Conference::Conference(const pb::Meta& record)
    : Meta(record), mBody(decodePayload<ConferenceBody>(CONFERENCE)) {}

Conference::Conference(const JID& to, ConferenceBody* body) : Meta(CONFERENCE), mBody(body) {
    setTo(to);
    if (mBody != nullptr) setPayload(mBody->serialize2String());
}

Conference::Conference(const Conference& other)
    : Meta(other.pb()), mBody(decodePayload<ConferenceBody>(CONFERENCE)) {}

Conference::~Conference() = default;

std::string Conference::payloadToString() { return bodyText(mBody); }

}  // namespace protocol
}  // namespace kalvexo
