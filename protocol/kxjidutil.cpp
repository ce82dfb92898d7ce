#include "protocol/kxjidutil.h"

namespace kalvexo {

std::string KXJidUtil::jidFromUserId(const std::string& userId, const std::string& appkey,
                                     const std::string& domain) {
    return appkey + "_" + userId + "@" + domain;
}

std::string KXJidUtil::jidFromUserId(const std::string& userId, const std::string& appkey,
                                     const std::string& domain, const std::string& resource) {
    return jidFromUserId(userId, appkey, domain) + "/" + resource;
}

size_t KXJidUtil::nameStart(const std::string& text, const std::string& appkey) {
    // Only the prefix counts: a user name may well contain the key ("ademox" with key "demo").
    if (appkey.empty() || text.size() <= appkey.size() || text[appkey.size()] != '_' ||
        text.compare(0, appkey.size(), appkey) != 0) {
        return 0;
    }
    return appkey.size() + 1;
}

std::string KXJidUtil::userIdFromjid(const std::string& jid, const std::string& appkey) {
    if (jid.empty()) return std::string();
    if (appkey.empty()) return jid;
    const size_t start = nameStart(jid, appkey);
    if (start >= jid.size()) return std::string();
    const size_t at = jid.find('@', start);
    return jid.substr(start, at == std::string::npos ? std::string::npos : at - start);
}

protocol::JID KXJidUtil::jidFromFullString(const std::string& fullString, const std::string& appkey,
                                           const std::string& domain) {
    if (fullString.empty()) return protocol::JID(std::string());

    std::string rest = fullString;
    std::string resource;
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        resource = rest.substr(slash + 1);
        rest.resize(slash);
    }

    std::string jidDomain = domain;
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
        if (jidDomain.empty()) jidDomain = rest.substr(at + 1);
        rest.resize(at);
    }

    const size_t start = nameStart(rest, appkey);
    const std::string name = rest.substr(start);
    if (name.empty()) return protocol::JID(std::string());
    return protocol::JID(name, start > 0 ? appkey : std::string(), jidDomain, resource);
}

}  // namespace kalvexo
