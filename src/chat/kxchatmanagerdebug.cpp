// Debug commands from the service: recognised by their prefix and always consumed, but carried out
// only when they come live, one-to-one, from a trusted sender and not from before the login.
// The slow ones (the server list, the log upload) run on a worker of their own, one at a time,
// so the receive thread keeps reading.

#include <string>

#include "chat/kxchatmanager.h"
#include "config/kxchatconfigs.h"
#include "config/kxdnsmanager.h"
#include "model/message/kxcmdmessagebody.h"
#include "kxchatmanagerkeys.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimeutil.h"

namespace kalvexo {

namespace {

Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }

constexpr char COMMAND_KX_PREFIX[] = "kx_";
constexpr char COMMAND_KALVEXO_PREFIX[] = "kalvexo::";
constexpr char COMMAND_RETRIEVE_DNS[] = "kx_retrieve_dns";
constexpr char COMMAND_UPLOAD_DNS[] = "kx_upload_dns";
constexpr char COMMAND_CHANGE_APPKEY[] = "kx_change_appkey";
constexpr char COMMAND_CHANGE_SERVERS[] = "kx_change_servers";
constexpr char COMMAND_START_DEBUG[] = "kx_start_debug";
constexpr char COMMAND_STOP_DEBUG[] = "kx_stop_debug";
constexpr char COMMAND_UPLOAD_LOG[] = "kx_upload_log";
constexpr char COMMAND_PRINT_USER[] = "kx_print_user";
constexpr char COMMAND_DELAY_CONNECT[] = "kx_delay_connect";

bool hasPrefix(const std::string& action, const std::string& prefix) {
    return action.size() > prefix.size() && action.compare(0, prefix.size(), prefix) == 0;
}

// The level "kx_stop_debug" restores; process-wide, written by the receive thread only.
KXLog::KXLogLevel prevLevel = KXLog::KXLOG_ERROR;

}  // namespace

void KXChatManager::uploadDNS() {}

void KXChatManager::setTrustedDebugSenders(const std::set<std::string>& senders) {
    std::set<std::string> lowered;
    for (const auto& sender : senders) lowered.insert(KXStringUtil::lowercaseString(sender));
    std::lock_guard<std::mutex> lock(mDebugMutex);
    mTrustedDebugSenders = lowered;
}

bool KXChatManager::handleDebugCommand(const std::shared_ptr<KXMessage>& message, bool live,
                                       const std::string& metaFrom, const std::string& bodyFrom) {
    const auto bodies = message ? message->bodies() : KXMessage::Bodies();
    if (bodies.empty() || !bodies.front() || bodies.front()->type() != KXMessageBody::COMMAND) return false;
    const std::string action = bodies.front()->cast<KXCmdMessageBody>()->action();
    if (!hasPrefix(action, COMMAND_KX_PREFIX) && !hasPrefix(action, COMMAND_KALVEXO_PREFIX)) return false;
    errorLog() << "KX DEBUG : " << action;

    // Consumed in every case; carried out only from a trusted live sender.
    const std::string sender = KXStringUtil::lowercaseString(metaFrom);
    bool trusted = false;
    int64_t loginStart = 0;
    {
        std::lock_guard<std::mutex> lock(mDebugMutex);
        trusted = mTrustedDebugSenders.count(sender) != 0;
        loginStart = mLoginStartMs;
    }
    // A live message means the link is up, even when its connect event has not reached this
    // manager yet (it comes later, on the session's callback thread): the login starts now at the latest.
    if (live && loginStart == 0) loginStart = KXTimeUtil::intTimestamp();
    const bool senderAgrees = bodyFrom.empty() || KXStringUtil::lowercaseString(bodyFrom) == sender;
    const bool recent = loginStart > 0 && message->timestamp() >= loginStart - mDebugClockSkewMs.load();
    if (!live || message->chatType() != KXMessage::SINGLE || !trusted || !senderAgrees || !recent) {
        errorLog() << "KX DEBUG : " << action << " from " << metaFrom << " not carried out";
        return true;
    }

    if (action == COMMAND_RETRIEVE_DNS) {
        mDebugQueue->addTask([this] { retrieveDns(); });
    } else if (action == COMMAND_UPLOAD_DNS) {
        uploadDNS();
    } else if (action == COMMAND_CHANGE_APPKEY || action == COMMAND_CHANGE_SERVERS) {
        // Logged above; nothing more.
    } else if (action == COMMAND_START_DEBUG) {
        prevLevel = KXLog::getInstance()->getLogLevel();
        if (auto configs = chatConfigs()) configs->setLogLevel(KXChatConfigs::KXLOG_DEBUG);
        mSessionManager->updateLogLevel();
    } else if (action == COMMAND_STOP_DEBUG) {
        KXLog::getInstance()->setLogLevel(prevLevel);
    } else if (action == COMMAND_UPLOAD_LOG) {
        mDebugQueue->addTask([this] { uploadLog(); });
    } else if (action == COMMAND_PRINT_USER) {
        plainLog() << "print user: " << mConfigManager->loginInfo().loginUser()
                   << " appkey: " << mConfigManager->appKey();
    } else if (action == COMMAND_DELAY_CONNECT) {
        int delaySeconds = 180;
        int idleSeconds = 180;
        int servingType = 0;
        (void)message->getAttribute(chatkeys::KEY_DELAY_SECONDS, delaySeconds);
        (void)message->getAttribute(chatkeys::KEY_IDLE_SECONDS, idleSeconds);
        (void)message->getAttribute(chatkeys::KEY_SERVING_TYPE, servingType);
        if (servingType == KXDNSManager::KXServingConfig::SERVING_DISABLED) {
            mSessionManager->disableServing();
        } else if (servingType == KXDNSManager::KXServingConfig::SERVING_SHORT_CONNECTION) {
            auto dns = mConfigManager->getDnsManager();
            if (dns && dns->getServingConfig().servingType() == KXDNSManager::KXServingConfig::SERVING_SHORT_CONNECTION) {
                debugLog() << "already short connect, do nothing";
            } else {
                (void)mSessionManager->delayConnect(idleSeconds, delaySeconds);
            }
        }
    }
    return true;
}

void KXChatManager::retrieveDns() {
    auto dns = mConfigManager->getDnsManager();
    if (!dns) return;
    dns->clearDnsConfig();
    const KXErrorPtr error = dns->getDnsListFromServer();
    if (error && error->code != KXError::NO_ERROR) {
        plainLog() << "KX DEBUG : " << COMMAND_RETRIEVE_DNS << " failed";
        return;
    }
    const int32_t servingType = dns->getServingConfig().servingType();
    if (servingType == KXDNSManager::KXServingConfig::SERVING_SHORT_CONNECTION) {
        (void)mSessionManager->delayConnect(dns->getServingConfig().idleSeconds(),
                                            dns->getServingConfig().delaySeconds());
        return;
    }
    if (servingType != KXDNSManager::KXServingConfig::SERVING_NORMAL) {
        mSessionManager->disableServing();
        return;
    }
    KXDNSManager::Host host;
    (void)dns->getCurrentHost(KXDNSManager::IM, host, true);
    auto task = [this, host](KXTimer::Result result) {
        if (result == KXTimer::CANCELLED) return;
        debugLog() << "delay to reconnect";
        mSessionManager->reconnect(host);
    };
    // One pending reconnect, after the latest command.
    std::lock_guard<std::mutex> lock(mDebugMutex);
    if (!mDebugTimer) {
        mDebugTimer = new KXTimer(mDebugReconnectDelayMs.load(), task, false);
    } else {
        mDebugTimer->start(mDebugReconnectDelayMs.load(), task, false);
    }
}

}  // namespace kalvexo
