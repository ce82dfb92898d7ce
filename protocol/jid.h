#ifndef KALVEXO_JID_H
#define KALVEXO_JID_H

#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/generated/jid.pb.h"

namespace kalvexo {
namespace protocol {

// The address of a party on the chat stream: app key, user name (or group / chat-room id), domain
// and client resource, each with its own presence bit in the one owned pb::JID. Text form: app key
// "_" name "@" domain "/" resource, a separator written only where bare() and full() say.
//
// A value object: copies share nothing, and each JID is used by one thread at a time (no lock).
class JID : public BaseNode {
public:
    // Sets the name only when the text is not empty; the text is taken whole, not parsed.
    explicit JID(const std::string& userName);
    // Note the order: user name first, app key second. Each part is set only when its text is not
    // empty.
    JID(const std::string& userName, const std::string& appkey, const std::string& domain,
        const std::string& clientResource);
    // A copy of a schema address, presence bits included.
    explicit JID(const pb::JID& record);
    JID(const JID& other);
    // Parts absent in the source become absent here.
    JID& operator=(const JID& other);
    ~JID() override;

    // The stored text, empty when the part is absent; valid while the JID lives and the part is
    // not set again.
    const std::string& appkey() const;
    const std::string& userName() const;
    const std::string& domain() const;
    const std::string& clientResource() const;

    bool hasAppkey() const;
    bool hasUserName() const;
    bool hasDomain() const;
    bool hasClientResource() const;

    // Store the text and mark the part present, also for an empty text (unlike the constructors).
    void setAppkey(const std::string& appkey);
    void setUserName(const std::string& userName);
    void setDomain(const std::string& domain);
    void setClientResource(const std::string& clientResource);

    // A heap copy of the record for a schema field that takes ownership (set_allocated_...).
    std::unique_ptr<pb::JID> clone() const;
    // The record itself, borrowed.
    const pb::JID& pb() const { return *mRecord; }

    // App key, "_" only between a non-empty text so far and a non-empty name, the name, then "@"
    // and the domain when the domain is not empty.
    std::string bare() const;
    // bare(), then "/" and the resource when both are not empty (a lone resource has no "/").
    std::string full() const;
    // The full form as plain text (not the debug writer's object form), so an address reads
    // naturally inside other objects' debug texts.
    std::string toString() override;

private:
    std::unique_ptr<pb::JID> mRecord;  // never null
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_JID_H
