#ifndef KALVEXO_ROSTERBODY_H
#define KALVEXO_ROSTERBODY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/basenode.h"
#include "protocol/bodystatus.h"
#include "protocol/jid.h"
#include "protocol/meta.h"
#include "protocol/generated/rosterbody.pb.h"

namespace kalvexo {
namespace protocol {

// A contact operation (get the contact or block list, add, remove, accept, decline, block,
// unblock, and the server's notices of the other side's answer) held in one owned pb::RosterBody,
// with its target addresses kept by value beside the record's to field.
//
// Owned by its RosterMeta (or its builder); used by one thread at a time. No lock.
class RosterBody : public BaseNode {
public:
    // The chat client's RosterOperation (handlers.h) is written here unchanged: same values.
    enum Operation : int32_t {
        GET_ROSTER = 0,
        GET_BLACKLIST = 1,
        ADD = 2,
        REMOVE = 3,
        ACCEPT = 4,
        DECLINE = 5,
        BAN = 6,
        ALLOW = 7,
        REMOTE_ACCEPT = 8,
        REMOTE_DECLINE = 9,
    };

    // The result status of an operation; exists only when the record has one.
    using Status = BodyStatus<pb::RosterBody_Status>;

    RosterBody();
    // A copy; one target per to entry, in order; a status when the record has one.
    explicit RosterBody(const pb::RosterBody& record);
    ~RosterBody() override;

    // For a fresh body: on success appends the parsed targets and makes the status; on failure
    // adds nothing.
    [[nodiscard]] bool parseFromString(const std::string& bytes);

    // -1 when absent.
    int32_t operation() const;
    // A value outside the table is ignored.
    void setOperation(Operation operation);
    // A copy; an empty address when absent.
    JID from() const;
    void setFrom(const JID& from);
    // Grows only through addTo or a parse.
    const std::vector<JID>& to() const { return mTargets; }
    void addTo(const JID& to);
    const std::string& reason() const;
    // Marks the reason present even for an empty text.
    void setReasone(const std::string& reason);
    const std::string& rosterVersion() const;
    void setRosterVersion(const std::string& version);
    // False when absent.
    bool biDirection() const;
    void setBiDirection(bool biDirection);
    // Null without status.
    const Status* status() const { return mStatus.get(); }

    std::string serialize2String() const;
    std::unique_ptr<pb::RosterBody> clone() const;
    const pb::RosterBody& pb() const { return *mRecord; }

    // "{ operation : .., status : { .. }, from : .., tos : [..], reason : .., roster_ver : ..,
    // bi_direction : 1|0 }", each only when present.
    std::string toString() override;

private:
    void appendFromRecord();

    std::unique_ptr<pb::RosterBody> mRecord;  // never null
    std::vector<JID> mTargets;                // the record's to entries, in order
    std::unique_ptr<Status> mStatus;          // null unless the record has a status
};

// A meta of the ROSTER namespace and its decoded RosterBody. The receiver of a sent one is the
// server address: no name, the default chat domain.
//
// Built, sent and destroyed by one thread; a received one lives for one dispatch. No lock.
class RosterMeta : public Meta {
public:
    // Domain of the server address to which contact operations are sent.
    static constexpr const char* kDefaultChatDomain = "chat.kalvexo.io";

    // A received meta: for the ROSTER namespace the payload is decoded; a payload that does not
    // parse, or another namespace, leaves the body null.
    explicit RosterMeta(const pb::Meta& record);
    // A meta to send, addressed to the server. Takes ownership of the body (null allowed); with a
    // body, adds every target to it in order and serialises it into the payload. Without a body the
    // targets are ignored and there is no payload.
    RosterMeta(const std::vector<JID>& tos, RosterBody* body);
    ~RosterMeta() override;

    void setRosterId(uint64_t id) { setMetaId(id); }
    uint64_t rosterId() const { return metaId(); }
    // Takes ownership. Another body held is deleted and the payload cleared first; then a non-null
    // body is serialised into the payload. The body already held is serialised again.
    void setRosterBody(RosterBody* body);
    // Borrowed; null without body.
    RosterBody* rosterBody() const { return mBody.get(); }
    const JID& serverJid() const { return mServerJid; }

    // The body's debug text, empty without body.
    std::string payloadToString() override;

private:
    std::unique_ptr<RosterBody> mBody;
    JID mServerJid;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_ROSTERBODY_H
