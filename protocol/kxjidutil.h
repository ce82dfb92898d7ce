#ifndef KALVEXO_KXJIDUTIL_H
#define KALVEXO_KXJIDUTIL_H

#include <string>

#include "protocol/jid.h"

namespace kalvexo {

// Composes the service's address text (app key "_" user id "@" domain "/" resource) and takes it
// apart again. The app key is recognised only as the address's prefix, the key followed by "_" at
// the start of the text, never inside a user name. Static, stateless: any thread, any time.
class KXJidUtil {
public:
    KXJidUtil() = delete;

    // key + "_" + user + "@" + domain; every separator is written, also around empty parts.
    static std::string jidFromUserId(const std::string& userId, const std::string& appkey,
                                     const std::string& domain);
    // The same + "/" + resource (ends in "/" for an empty resource).
    static std::string jidFromUserId(const std::string& userId, const std::string& appkey,
                                     const std::string& domain, const std::string& resource);
    // The user id: the text after the "key_" prefix (from the start when there is none) up to the
    // first "@" after it or the end. "" for an empty text or when nothing follows the prefix; the
    // whole text for an empty key.
    static std::string userIdFromjid(const std::string& jid, const std::string& appkey);
    // Parses "[key_]name[@domain][/resource]". The resource is everything after the first "/"; the
    // text's domain is taken only when the domain argument is empty; the app key part is set only
    // when the text has the "key_" prefix. An empty name gives an address with no part set.
    static protocol::JID jidFromFullString(const std::string& fullString, const std::string& appkey,
                                           const std::string& domain);

private:
    // Where the user id starts: after "key_" when the text begins with it, else 0.
    static size_t nameStart(const std::string& text, const std::string& appkey);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXJIDUTIL_H
