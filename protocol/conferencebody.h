#ifndef KALVEXO_CONFERENCEBODY_H
#define KALVEXO_CONFERENCEBODY_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/generated/conferencebody.pb.h"
#include "protocol/jid.h"
#include "protocol/meta.h"

namespace kalvexo {
namespace protocol {

// One call-signalling step (join, initiate, accept, answer, terminate, remove, stream control,
// media request) held in one owned pb::ConferenceBody. Most of a signal is JSON text in content,
// which can carry secrets; the debug text masks them.
//
// Owned by its Conference (or its builder); one thread at a time, no lock.
class ConferenceBody : public BaseNode {
public:
    enum Operation : int32_t {
        JOIN = 0,
        INITIATE = 1,
        ACCEPT_INITIATE = 2,
        ANSWER = 3,
        TERMINATE = 4,
        REMOVE = 5,
        STREAM_CONTROL = 6,
        MEDIA_REQUEST = 7,
    };

    // The call type.
    enum Type : int32_t {
        VOICE = 0,
        VIDEO = 1,
    };

    enum Identity : int32_t {
        CALLER = 0,
        CALLEE = 1,
    };

    enum EndReason : int32_t {
        HANGUP = 0,
        NORESPONSE = 1,
        REJECT = 2,
        BUSY = 3,
        FAIL = 4,
        UNSUPPORTED = 5,
        OFFLINE = 6,
    };

    enum StreamControlType : int32_t {
        PAUSE_VOICE = 0,
        RESUME_VOICE = 1,
        PAUSE_VIDEO = 2,
        RESUME_VIDEO = 3,
    };

    // Members of the content JSON whose values never reach a debug text.
    static constexpr const char* kSecretContentKeys[] = {"ticket", "admtok", "password"};

    // Empty record with route_flag 1.
    ConferenceBody();
    // The operation, then route_flag 1.
    explicit ConferenceBody(Operation operation);
    ~ConferenceBody() override;

    // Enumeration setters ignore values outside their table. Absent fields read: texts empty,
    // operation and type -1, identity CALLER, end reason HANGUP, control type PAUSE_VOICE,
    // is_direct true, route flag 1, error code 0.
    const std::string& sessionId() const;
    void setSessionId(const std::string& sessionId);
    int32_t operation() const;
    void setOperation(Operation operation);
    const std::string& conferenceId() const;
    void setConferenceId(const std::string& conferenceId);
    int32_t type() const;
    // Stored only when above 0: a voice call (0) leaves the field absent and reads back -1.
    void setType(int32_t type);
    const std::string& peerName() const;
    void setPeerName(const std::string& peerName);
    const std::string& content() const;
    void setContent(const std::string& content);
    const std::string& network() const;
    void setNetwork(const std::string& network);
    const std::string& version() const;
    void setVersion(const std::string& version);
    Identity identity() const;
    void setIdentity(Identity identity);
    const std::string& duration() const;
    void setDuration(const std::string& duration);
    EndReason endReason() const;
    void setEndReason(EndReason endReason);
    // The status's error code, 0 without status.
    int32_t errorCode() const;
    bool isDirect() const;
    void setIsDirect(bool isDirect);
    StreamControlType controlType() const;
    void setControlType(StreamControlType controlType);
    int32_t routeFlag() const;
    void setRouteFlag(int32_t routeFlag);
    std::string routeKey() const;
    void setRouteKey(const std::string& routeKey);

    // Replaces the whole record, the constructor's route flag included.
    [[nodiscard]] bool parseFromString(const std::string& bytes);
    std::string serialize2String() const;
    std::unique_ptr<pb::ConferenceBody> clone() const;
    const pb::ConferenceBody& pb() const { return *mRecord; }

    // Debug text, each member only when present. The content is shown as its JSON with the values
    // of kSecretContentKeys (at any depth) replaced by "***"; content that is not JSON shows only
    // its length, as "(N bytes)".
    std::string toString() override;

    // The content's debug form described above.
    static std::string maskedContent(const std::string& content);

private:
    std::unique_ptr<pb::ConferenceBody> mRecord;  // never null
};

// A meta of the CONFERENCE namespace and its decoded ConferenceBody.
//
// Built, sent and destroyed by one thread; a received one lives for one dispatch, and the call
// manager keeps copies (which decode their own body). No lock.
class Conference : public Meta {
public:
    // A received meta: for the CONFERENCE namespace the payload is decoded; a payload that does not
    // parse, or another namespace, leaves the body null.
    explicit Conference(const pb::Meta& record);
    // A meta to send: receiver set, ownership of the body taken (null allowed) and the body
    // serialised into the payload (later changes to the body do not reach it).
    Conference(const JID& to, ConferenceBody* body);
    // The other's record (same id, addresses, payload) with a body decoded anew from the payload.
    Conference(const Conference& other);
    Conference& operator=(const Conference&) = delete;
    ~Conference() override;

    // Borrowed; null without body.
    ConferenceBody* conferenceBody() const { return mBody.get(); }

    // The body's debug text, empty without body.
    std::string payloadToString() override;

private:
    std::unique_ptr<ConferenceBody> mBody;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_CONFERENCEBODY_H
