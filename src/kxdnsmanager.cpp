#include "kxdnsmanager.h"

#include "kxstringutil.h"

namespace kalvexo {

std::string KXDNSManager::Host::getProtocol() const {
    if (KXStringUtil::lowercaseString(protocol).find("http") != std::string::npos) return protocol;
    return "http";
}

std::string KXDNSManager::Host::toUrl() const {
    std::string url = getProtocol() + "://" + getAddress();
    if (port != -1) url += ":" + std::to_string(port);
    return url;
}

}  // namespace kalvexo
