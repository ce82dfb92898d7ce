#ifndef KALVEXO_META_H
#define KALVEXO_META_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/jid.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace protocol {

// One addressed item of the sync protocol: id, sender, receiver, server time stamp, namespace, the
// serialised body record of that namespace and a route type, all held in one owned pb::Meta. Base
// of the five namespace kinds (Message, RosterMeta, MUCMeta, Conference, Statistics).
//
// A meta has no lock: one thread builds it and hands it on whole. Only generateId() is shared
// between threads; it takes the process-wide id lock.
class Meta : public BaseNode {
public:
    enum NameSpace : int32_t {
        STATISTIC = 0,
        CHAT = 1,
        MUC = 2,
        ROSTER = 3,
        CONFERENCE = 4,
    };

    enum RouteType : int32_t {
        ROUTE_DEFAULT = 0,  // also what an absent route type reads as
        ROUTE_ONLINE_ONLY = 1,
    };

    // A received meta: a deep copy of the record, id untouched.
    explicit Meta(const pb::Meta& record);
    // The same, the record moved in.
    explicit Meta(pb::Meta&& record);
    // A meta to send: sets the namespace, then a fresh generateId(). An invalid namespace is left
    // absent.
    explicit Meta(NameSpace nameSpace);
    ~Meta() override;

    // Sequence number (from 1) shifted left by 8, ORed with a low byte fixed once per process.
    // Unique and increasing within one process; any thread.
    static uint64_t generateId();
    // The id of a given sequence number and low byte; generateId() is this for its own counter.
    static uint64_t composeId(uint64_t sequence, uint8_t base);

    // Ids are unsigned 64-bit both ways. The text is unsigned decimal; an old signed text with a
    // leading "-" reads as the same 64 bits ("-1" is 18446744073709551615). False, and id
    // untouched, for an empty text, trailing garbage or a value outside 64 bits.
    [[nodiscard]] static bool idFromString(const std::string& text, uint64_t& id);
    static std::string idToString(uint64_t id);

    // The namespace, -1 when absent.
    int32_t nameSpace() const;
    void setMetaId(uint64_t id);
    // 0 when absent.
    uint64_t metaId() const;
    void setFrom(const JID& from);
    // A copy; an empty address when absent.
    JID from() const;
    void setTo(const JID& to);
    JID to() const;
    // The addresses as stored, without a copy: empty records when absent. Valid while the meta lives
    // and the address is not set again.
    const pb::JID& fromRecord() const { return mRecord->from(); }
    const pb::JID& toRecord() const { return mRecord->to(); }
    // Server time stamp in milliseconds, 0 when absent; only the server fills it in.
    uint64_t timestamp() const;
    void setPayload(const std::string& payload);
    // Empty when absent; valid while the meta lives and its payload is not changed.
    const std::string& payload() const;
    // Empties the payload and clears its presence bit.
    void clearPayload();
    // An invalid value is ignored (the schema setter's own check is gone in release builds).
    void setRouteType(RouteType routeType);
    RouteType routeType() const;

    std::string serialize2String() const;
    // A deep copy of the record for a caller that takes it over.
    std::unique_ptr<pb::Meta> clone() const;
    const pb::Meta& pb() const { return *mRecord; }
    // Exchanges the record with other, no copy made.
    void swapRecord(pb::Meta& other) { mRecord->Swap(&other); }

    // "{ id : .., from : .., to : .., timestamp : .., ns : .., payload : .., routeType : .. }",
    // each key only when present; the payload is shown through payloadToString().
    std::string toString() override;
    // The debug text of the payload's body: decoded by namespace here, overridden by every kind to
    // show its own body. Empty without payload or namespace.
    virtual std::string payloadToString();

protected:
    // For the kinds that decode their body: a fresh body parsed from the payload when the namespace
    // is ns; null for another namespace or a payload that does not parse.
    template <typename Body>
    std::unique_ptr<Body> decodePayload(NameSpace ns) const {
        if (nameSpace() != ns) return nullptr;
        auto body = std::make_unique<Body>();
        if (!body->parseFromString(payload())) return nullptr;
        return body;
    }

    // The kinds' body setter: takes ownership of body into held. Another body held is deleted and
    // the payload cleared first; then a non-null body is serialised into the payload, the body
    // already held again.
    template <typename Body>
    void replaceBody(std::unique_ptr<Body>& held, Body* body) {
        if (held.get() != body) {
            if (held != nullptr) {
                held.reset();
                clearPayload();
            }
            held.reset(body);
        }
        if (held != nullptr) setPayload(held->serialize2String());
    }

    // The kinds' payloadToString: the body's debug text, empty without body.
    template <typename Body>
    static std::string bodyText(const std::unique_ptr<Body>& body) {
        return body != nullptr ? body->toString() : std::string();
    }

private:
    std::unique_ptr<pb::Meta> mRecord;  // never null
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_META_H
