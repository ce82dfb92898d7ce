#ifndef KALVEXO_MUCBODY_H
#define KALVEXO_MUCBODY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/basenode.h"
#include "protocol/bodystatus.h"
#include "protocol/jid.h"
#include "protocol/meta.h"
#include "protocol/generated/mucbody.pb.h"

namespace kalvexo {
namespace protocol {

// A group or chat-room operation or event, held in one owned pb::MUCBody, with its target
// addresses as heap JIDs owned by the body beside the record's to field.
//
// Owned by its MUCMeta (or its builder); read by the handlers during one dispatch, which copy
// what they keep. One thread at a time, no lock.
class MUCBody : public BaseNode {
public:
    enum Operation : int32_t {
        CREATE = 0,
        DESTROY = 1,
        JOIN = 2,
        LEAVE = 3,
        APPLY = 4,
        APPLY_ACCEPT = 5,
        APPLY_DECLINE = 6,
        INVITE = 7,
        INVITE_ACCEPT = 8,
        INVITE_DECLINE = 9,
        KICK = 10,
        GET_BLACKLIST = 11,
        BAN = 12,
        ALLOW = 13,
        UPDATE = 14,
        BLOCK = 15,
        UNBLOCK = 16,
        PRESENCE = 17,
        ABSENCE = 18,
        DIRECT_JOINED = 19,
        ASSIGN_OWNER = 20,
        ADD_ADMIN = 21,
        REMOVE_ADMIN = 22,
        ADD_MUTE = 23,
        REMOVE_MUTE = 24,
        UPDATE_ANNOUNCEMENT = 25,
        DELETE_ANNOUNCEMENT = 26,
        UPLOAD_FILE = 27,
        DELETE_FILE = 28,
    };

    // The result status of an operation; exists only when the record has one.
    using Status = BodyStatus<pb::MUCBody_Status>;

    // The settings of a group to create or update.
    class Setting {
    public:
        // Values 0 to 4 without names of their own; printed as numbers.
        enum Type : int32_t {
            TYPE_0 = 0,
            TYPE_1 = 1,
            TYPE_2 = 2,
            TYPE_3 = 3,
            TYPE_4 = 4,
        };

        Setting();
        explicit Setting(const pb::MUCBody_Setting& record);
        virtual ~Setting();
        Setting(const Setting&) = delete;
        Setting& operator=(const Setting&) = delete;

        void setName(const std::string& name);
        void setDesc(const std::string& desc);
        void setOwner(const std::string& owner);
        // A value outside 0 to 4 is ignored.
        void setType(Type type);
        // 0 or below stores 1.
        void setMaxUsers(int32_t maxUsers);
        std::unique_ptr<pb::MUCBody_Setting> clone() const;
        const pb::MUCBody_Setting& pb() const { return *mRecord; }

    private:
        std::unique_ptr<pb::MUCBody_Setting> mRecord;
    };

    MUCBody();
    // A copy; one heap target per to entry, in order; a status when the record has one.
    explicit MUCBody(const pb::MUCBody& record);
    explicit MUCBody(const JID& mucJid);
    // tos and setting are borrowed (null allowed): every target goes through addTo, the setting's
    // record is copied; the reason goes through setReason.
    MUCBody(const JID& mucJid, Operation operation, const JID& from, const std::vector<JID>* tos,
            const std::string& reason, const Setting* setting);
    // to is borrowed (null allowed).
    MUCBody(const JID& mucJid, Operation operation, const JID& from, const JID* to,
            const std::string& reason);
    ~MUCBody() override;

    // For a fresh body: on success appends the parsed targets and makes the status; on failure
    // adds nothing.
    [[nodiscard]] bool parseFromString(const std::string& bytes);

    // Copies; an empty address when absent.
    JID mucJid() const;
    void setMucJid(const JID& mucJid);
    // -1 when absent.
    int32_t operation() const;
    // A value outside the table is ignored.
    void setOperation(Operation operation);
    JID from() const;
    void setFrom(const JID& from);
    // Owned by the body, valid while it lives and until clearTo().
    const std::vector<JID*>& tos() const { return mTargets; }
    void addTo(const JID& to);
    // Empties the target list and the record's to field together.
    void clearTo();
    const std::string& reason() const;
    // An empty text leaves the reason absent (an earlier one is dropped).
    void setReason(const std::string& reason);
    void setSeting(const Setting& setting);
    // False when absent.
    bool isChatroom() const;
    void setIsChatroom();
    // Null without status.
    const Status* status() const { return mStatus.get(); }

    std::string serialize2String() const;
    std::unique_ptr<pb::MUCBody> clone() const;
    const pb::MUCBody& pb() const { return *mRecord; }

    // "{ muc_id : .., operation : .., from : .., tos : [..], setting : { .. }, reason : ..,
    // is_chatroom : .., status : { .. } }", each only when present.
    std::string toString() override;

private:
    void appendFromRecord();
    void deleteTargets();

    std::unique_ptr<pb::MUCBody> mRecord;  // never null
    std::vector<JID*> mTargets;            // owned, the record's to entries in order
    std::unique_ptr<Status> mStatus;       // null unless the record has a status
};

// A meta of the MUC namespace and its decoded MUCBody.
//
// Built, sent and destroyed by one thread; a received one lives for one dispatch. No lock.
class MUCMeta : public Meta {
public:
    // A received meta: for the MUC namespace the payload is decoded; a payload that does not parse,
    // or another namespace, leaves the body null.
    explicit MUCMeta(const pb::Meta& record);
    // A meta to send: receiver set, ownership of the body taken (null allowed) and the body
    // serialised into the payload.
    MUCMeta(const JID& to, MUCBody* body);
    ~MUCMeta() override;

    // Takes ownership. Another body held is deleted and the payload cleared first; then a non-null
    // body is serialised into the payload. The body already held is serialised again.
    void setBody(MUCBody* body);
    // Borrowed; null without body.
    MUCBody* body() const { return mBody.get(); }

    // The body's debug text, empty without body.
    std::string payloadToString() override;

private:
    std::unique_ptr<MUCBody> mBody;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_MUCBODY_H
