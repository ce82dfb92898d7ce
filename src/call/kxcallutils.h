#ifndef KALVEXO_KXCALLUTILS_H
#define KALVEXO_KXCALLUTILS_H

#include <map>
#include <string>

#include "protocol/jid.h"
#include "session/kxnetworklistener.h"

namespace kalvexo {

// The service's own chat domain: the configuration's built-in one.
extern const std::string DEFAULT_CHATDOMAIN;

// Stateless helpers of the call code: a call peer's address from its name text, and the network
// type's name. Any thread.
class KXCallUtils {
public:
    // Splits "appkey_user@domain/resource" (a text holding "#") into the keys "appkey",
    // "username", "domain" and "resource"; any other text is a bare name. Empty text: empty map.
    static std::map<std::string, std::string> seperateStringJid(const std::string& name);
    // Defaults fill the missing parts only when the text gives a user name.
    static protocol::JID jidFromString(const std::string& name, const std::string& appKey,
                                       const std::string& domain, const std::string& resource);
    static std::string getNetworkTypeDescription(KXNetworkListener::KXNetworkType type);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLUTILS_H
