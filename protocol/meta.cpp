#include "protocol/meta.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "protocol/conferencebody.h"
#include "protocol/messagebody.h"
#include "protocol/mucbody.h"
#include "protocol/mutex.h"
#include "protocol/rosterbody.h"
#include "protocol/statisticsbody.h"

namespace kalvexo {
namespace protocol {

namespace {

// Process-wide id state. Built on first use so that a meta made during static initialisation of
// another file still finds its lock.
struct IdState {
    // High nibble from where the counter lives, low nibble from the clock: runs of the same program
    // differ in their low byte at least in part.
    IdState()
        : base(static_cast<uint8_t>((reinterpret_cast<uintptr_t>(&sequence) & 0xF0) |
                                    (static_cast<uint64_t>(std::time(nullptr)) & 0x0F))) {}

    util::Mutex lock;       // guards sequence
    uint64_t sequence = 1;  // the next sequence number
    const uint8_t base;     // low byte of every id
};

IdState& idState() {
    static IdState state;
    return state;
}

const char* const kNameSpaceNames[] = {"STATISTIC", "CHAT", "MUC", "ROSTER", "CONFERENCE"};

// Whether the payload parses is not checked: garbage shows what the parse left behind.
template <typename Body>
std::string parsedText(const std::string& payload) {
    Body body;
    (void)body.parseFromString(payload);
    return body.toString();
}

}  // namespace

Meta::Meta(const pb::Meta& record) : BaseNode(), mRecord(std::make_unique<pb::Meta>(record)) {}

Meta::Meta(pb::Meta&& record) : BaseNode(), mRecord(std::make_unique<pb::Meta>(std::move(record))) {}

Meta::Meta(NameSpace nameSpace) : BaseNode(), mRecord(std::make_unique<pb::Meta>()) {
    if (pb::Meta_NameSpace_IsValid(nameSpace)) mRecord->set_ns(static_cast<pb::Meta_NameSpace>(nameSpace));
    mRecord->set_id(generateId());
}

Meta::~Meta() = default;

uint64_t Meta::composeId(uint64_t sequence, uint8_t base) { return (sequence << 8) | base; }

uint64_t Meta::generateId() {
    IdState& state = idState();
    util::MutexGuard guard(state.lock);
    return composeId(state.sequence++, state.base);
}

bool Meta::idFromString(const std::string& text, uint64_t& id) {
    if (text.empty()) return false;
    const bool negative = text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    // strtoull would take blanks, a "+" or a second sign itself: only plain digits are an id.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long magnitude = std::strtoull(digits.c_str(), &end, 10);
    if (errno == ERANGE || end != digits.c_str() + digits.size()) return false;
    if (negative) {
        // Old texts were printed signed: "-N" is the two's complement of N within signed 64 bits.
        if (magnitude > 9223372036854775808ULL) return false;
        id = static_cast<uint64_t>(0) - static_cast<uint64_t>(magnitude);
    } else {
        id = static_cast<uint64_t>(magnitude);
    }
    return true;
}

std::string Meta::idToString(uint64_t id) { return std::to_string(id); }

int32_t Meta::nameSpace() const { return mRecord->has_ns() ? static_cast<int32_t>(mRecord->ns()) : -1; }

void Meta::setMetaId(uint64_t id) { mRecord->set_id(id); }

uint64_t Meta::metaId() const { return mRecord->id(); }

void Meta::setFrom(const JID& from) { mRecord->set_allocated_from(from.clone().release()); }

JID Meta::from() const { return JID(mRecord->from()); }

void Meta::setTo(const JID& to) { mRecord->set_allocated_to(to.clone().release()); }

JID Meta::to() const { return JID(mRecord->to()); }

uint64_t Meta::timestamp() const { return mRecord->timestamp(); }

void Meta::setPayload(const std::string& payload) { mRecord->set_payload(payload); }

const std::string& Meta::payload() const { return mRecord->payload(); }

void Meta::clearPayload() { mRecord->clear_payload(); }

void Meta::setRouteType(RouteType routeType) {
    if (pb::Meta_RouteType_IsValid(routeType)) {
        mRecord->set_routetype(static_cast<pb::Meta_RouteType>(routeType));
    }
}

Meta::RouteType Meta::routeType() const { return static_cast<RouteType>(mRecord->routetype()); }

std::string Meta::serialize2String() const { return mRecord->SerializeAsString(); }

std::unique_ptr<pb::Meta> Meta::clone() const { return std::make_unique<pb::Meta>(*mRecord); }

std::string Meta::toString() {
    startObj();
    if (mRecord->has_id()) setField("id", static_cast<uint64_t>(mRecord->id()));
    if (mRecord->has_from()) setField("from", JID(mRecord->from()).full());
    if (mRecord->has_to()) setField("to", JID(mRecord->to()).full());
    if (mRecord->has_timestamp()) setField("timestamp", static_cast<uint64_t>(mRecord->timestamp()));
    if (mRecord->has_ns()) {
        setProperty("ns");
        setEnumValue(mRecord->ns(), kNameSpaceNames);
    }
    if (mRecord->has_payload()) {
        // Built before the key is written: a kind's payload text may use its own writer, never ours.
        const std::string text = payloadToString();
        setField("payload", text);
    }
    if (mRecord->has_routetype()) setField("routeType", static_cast<int32_t>(mRecord->routetype()));
    endObj();
    return BaseNode::toString();
}

std::string Meta::payloadToString() {
    if (!mRecord->has_payload()) return std::string();
    switch (nameSpace()) {
        case CHAT:
            return parsedText<MessageBody>(payload());
        case MUC:
            return parsedText<MUCBody>(payload());
        case ROSTER:
            return parsedText<RosterBody>(payload());
        case CONFERENCE:
            return parsedText<ConferenceBody>(payload());
        case STATISTIC:
            return StatisticsBody(payload()).toString();
        default:
            return std::string();
    }
}

}  // namespace protocol
}  // namespace kalvexo
