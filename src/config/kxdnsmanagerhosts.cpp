// KXDNSManager: host selection, rotation, shuffling and the private deployment's fixed hosts.

#include <vector>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "config/kxdnsmanager.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxutil.h"

namespace kalvexo {

namespace {

KXErrorPtr makeError(int code) { return std::make_shared<KXError>(code, ""); }

}  // namespace

KXErrorPtr KXDNSManager::getCurrentHost(KXHostType type, Host& host, bool refresh) {
    KXLog::getInstance()->getDebugLogStream()
        << "KXDNSManager::getCurrentHost: type: " << static_cast<int>(type);
    if (isPrivateDeployment()) return getPrivateHost(type, host);
    if (refresh) checkDNS();
    if (!validType(type)) return makeError(KXError::SERVER_GET_DNSLIST_FAILED);
    int position = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        position = mIndexes[type];
    }
    return getHost(type, host, position);
}

KXErrorPtr KXDNSManager::getNextAvailableHost(KXHostType type, Host& host, bool refresh) {
    KXLog::getInstance()->getDebugLogStream()
        << "KXDNSManager::getNextAvailableHost: type: " << static_cast<int>(type);
    if (isPrivateDeployment()) return getPrivateHost(type, host);
    if (refresh) checkDNS();
    if (!validType(type)) return makeError(KXError::SERVER_GET_DNSLIST_FAILED);
    bool wrapped = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        if (mDnsConfig.validBefore == -1) return makeError(KXError::SERVER_GET_DNSLIST_FAILED);
        if (++mIndexes[type] >= static_cast<int32_t>(mDnsConfig.hosts(type).size())) {
            mIndexes[type] = 0;
            wrapped = true;
        }
    }
    if (wrapped) {
        KXLog::getInstance()->getLogStream() << "tried all candidates, download again";
        // The TCP fetch rotates inside a download: it starts over on the held list instead.
        if (isDownloadRunningOnThisThread()) {
            KXLog::getInstance()->getDebugLogStream()
                << "KXDNSManager::getNextAvailableHost: inside a download, start over";
        } else {
            KXErrorPtr downloaded = getDnsListFromServer();
            if (downloaded->code != KXError::NO_ERROR) return downloaded;
        }
    }
    int position = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        position = mIndexes[type];
    }
    KXLog::getInstance()->getDebugLogStream()
        << "KXDNSManager::getNextAvailableHost: new index: " << position;
    return getHost(type, host, position);
}

KXErrorPtr KXDNSManager::getHost(KXHostType type, Host& host, int position) {
    KXLog::getInstance()->getDebugLogStream() << "KXDNSManager::getHost: type: " << static_cast<int>(type);
    if (isPrivateDeployment()) return getPrivateHost(type, host);
    if (!validType(type)) return makeError(KXError::SERVER_GET_DNSLIST_FAILED);
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        if (mServingConfig.servingType() == KXServingConfig::SERVING_DISABLED) {
            KXLog::getInstance()->getErrorLogStream() << "KXDNSManager::getCurrentHost: Serving is disabled";
            return makeError(KXError::SERVER_SERVING_DISABLED);
        }
        if (mDnsConfig.validBefore == -1) return makeError(KXError::SERVER_GET_DNSLIST_FAILED);
        const KXVector<Host>& list = mDnsConfig.hosts(type);
        std::lock_guard<std::recursive_mutex> listLock(list.getMutex());
        if (position >= 0 && position < static_cast<int>(list.size())) host = list[position];
    }
    KXLog::getInstance()->getLogStream()
        << "current host: domain: " << host.getAddress() << " port: " << host.getPort();
    if (host.getAddress().empty()) return makeError(KXError::SERVER_GET_DNSLIST_FAILED);
    return makeError(KXError::NO_ERROR);
}

KXErrorPtr KXDNSManager::getHttpsRestHost(Host& host, bool next, bool refresh) {
    if (isPrivateDeployment()) {
        Host working;
        KXErrorPtr result = getPrivateHost(REST, working);
        if (result->code != KXError::NO_ERROR) {
            KXLog::getInstance()->getDebugLogStream() << "KXDNSManager::getHttpsRestHost error";
            return makeError(KXError::GENERAL_ERROR);
        }
        host = working;
        return result;
    }
    if (refresh) checkDNS();
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    if (mDnsConfig.validBefore == -1) return makeError(KXError::SERVER_GET_DNSLIST_FAILED);
    const KXVector<Host>& list = mDnsConfig.restHosts;
    std::lock_guard<std::recursive_mutex> listLock(list.getMutex());
    const int size = static_cast<int>(list.size());
    const int current = mIndexes[REST];
    if (current < 0 || current >= size) return makeError(KXError::NO_ERROR);
    for (int i = next ? 1 : 0; i < size; ++i) {
        const int position = (current + i) % size;
        if (KXStringUtil::lowercaseString(list[position].getProtocol()) == "https") {
            host = list[position];
            mIndexes[REST] = position;
            break;
        }
    }
    return makeError(KXError::NO_ERROR);
}

KXErrorPtr KXDNSManager::getPrivateHost(KXHostType type, Host& host) {
    auto configs = mConfigManager != nullptr ? mConfigManager->getChatConfigs() : nullptr;
    KXChatPrivateConfigs* privateConfigs = configs ? configs->privateConfigs() : nullptr;
    if (privateConfigs != nullptr) {
        switch (type) {
            case RESOLVER:
                host.ip = privateConfigs->resolverServer();
                break;
            case IM:
                host.ip = privateConfigs->chatServer();
                host.port = privateConfigs->chatPort();
                break;
            case REST: {
                const std::string source = privateConfigs->restServer();
                std::lock_guard<std::recursive_mutex> lock(mStateMutex);
                // Reused only for the very text it was built from.
                if (mPrivateRestHost.getAddress().empty() || mPrivateRestSource != source) {
                    mPrivateRestHost = Host();
                    mPrivateRestSource = source;
                    std::string rest = source;
                    if (KXStringUtil::stringIsBeginWithSubStr(rest, "https://")) {
                        mPrivateRestHost.protocol = "https";
                        rest = rest.substr(8);
                    } else if (KXStringUtil::stringIsBeginWithSubStr(rest, "http://")) {
                        mPrivateRestHost.protocol = "http";
                        rest = rest.substr(7);
                    }
                    if (rest.find(':') == std::string::npos) {
                        mPrivateRestHost.ip = rest;
                    } else {
                        std::vector<std::string> parts;
                        KXStringUtil::split(rest, ":", parts);
                        if (parts.size() == 2) {
                            mPrivateRestHost.ip = parts[0];
                            mPrivateRestHost.port = KXStringUtil::convertFromString<int>(parts[1]);
                        }
                    }
                }
                host.ip = mPrivateRestHost.ip;
                host.protocol = mPrivateRestHost.protocol;
                host.port = mPrivateRestHost.port;
                break;
            }
            case TCP_RESOLVER:
            default:
                break;
        }
    }
    return makeError(host.getAddress().empty() ? KXError::SERVER_GET_DNSLIST_FAILED : KXError::NO_ERROR);
}

void KXDNSManager::randomServers(KXVector<Host>& hosts) {
    std::lock_guard<std::recursive_mutex> lock(hosts.getMutex());
    std::vector<Host> remaining = hosts.get();
    hosts.clear();
    while (!remaining.empty()) {
        const int drawn = KXUtil::getRandom(static_cast<int>(remaining.size()));
        hosts.push_back(std::move(remaining[drawn]));
        remaining.erase(remaining.begin() + drawn);
    }
}

void KXDNSManager::randomOffer() {
    KXLog::getInstance()->getDebugLogStream() << "ranomOffer";
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    for (int type = 0; type < kHostTypeCount; ++type) {
        mIndexes[type] = 0;
        randomServers(mDnsConfig.hosts(static_cast<KXHostType>(type)));
    }
}

void KXDNSManager::clearDnsConfig() {
    KXLog::getInstance()->getDebugLogStream() << "clearDnsConfig()";
    {
        std::lock_guard<std::recursive_mutex> lock(mStateMutex);
        mDnsConfig.validBefore = -1;
        for (int32_t& index : mIndexes) index = 0;
        mServingConfig.reset();
        mHeartbeatConfig.reset();
    }
    if (mConfigManager != nullptr) mConfigManager->setConfig(KEY_DNS_TIME, std::string("-1"));
}

bool KXDNSManager::isDnsHijacked() const {
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    return mDnsHijacked;
}

}  // namespace kalvexo
