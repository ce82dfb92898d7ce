/*
 * Takes a peer's name text apart by its separators and builds a JID from the pieces, with the
 * caller's defaults for what is missing.
 */
#include "call/kxcallutils.h"

#include "config/kxconfigmanager.h"

namespace kalvexo {

const std::string DEFAULT_CHATDOMAIN = KXConfigManager::BuiltInDomains().chatDomain;

std::map<std::string, std::string> KXCallUtils::seperateStringJid(const std::string& name) {
    std::map<std::string, std::string> parts;
    if (name.empty()) return parts;
    parts["appkey"] = "";
    parts["username"] = "";
    parts["domain"] = "";
    parts["resource"] = "";
    // Without "#" the text is not split at all: "bob@x" becomes the user name "bob@x" as a whole.
    if (name.find('#') == std::string::npos) {
        if (name == DEFAULT_CHATDOMAIN || name == "@" + DEFAULT_CHATDOMAIN) {
            parts["domain"] = name;
        } else {
            parts["username"] = name;
        }
        return parts;
    }
    std::string rest = name;
    std::size_t pos = rest.find('_');
    if (pos != std::string::npos) {
        parts["appkey"] = rest.substr(0, pos);
        rest = rest.substr(pos + 1);
    }
    pos = rest.find('@');
    if (pos != std::string::npos) {
        parts["username"] = rest.substr(0, pos);
        rest = rest.substr(pos + 1);
    }
    pos = rest.find('/');
    if (pos != std::string::npos) {
        parts["domain"] = rest.substr(0, pos);
        parts["resource"] = rest.substr(pos + 1);
    } else if (!rest.empty()) {
        parts["domain"] = rest;
    }
    return parts;
}

protocol::JID KXCallUtils::jidFromString(const std::string& name, const std::string& appKey,
                                         const std::string& domain, const std::string& resource) {
    std::map<std::string, std::string> parts = seperateStringJid(name);
    std::string user = parts["username"];
    std::string key = parts["appkey"];
    std::string dom = parts["domain"];
    std::string res = parts["resource"];
    // A bare chat domain has no user name, so it stays an address of the domain alone and takes no
    // default.
    if (!user.empty()) {
        if (key.empty()) key = appKey;
        if (dom.empty()) dom = domain;
        if (res.empty()) res = resource;
    }
    return protocol::JID(user, key, dom, res);
}

std::string KXCallUtils::getNetworkTypeDescription(KXNetworkListener::KXNetworkType type) {
    switch (static_cast<int>(type)) {
        case 1: return "cable";
        case 2: return "wifi";
        case 3: return "mobile";
        default: return "none";
    }
}

}  // namespace kalvexo
