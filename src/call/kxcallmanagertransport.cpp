// Signalling sent by the call manager, the configuration request's wait and the transaction maps.
#include "call/kxcallmanager.h"
#include "call/kxcallutils.h"
#include "config/kxconfigmanager.h"
#include "protocol/chatclient.h"
#include "protocol/conferencebody.h"
#include "runtime/kxlog.h"
#include "runtime/kxutil.h"
#include "session/kxsessionmanager.h"

namespace kalvexo {

namespace {
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
using Lock = std::lock_guard<std::recursive_mutex>;
using Body = protocol::ConferenceBody;

// A probe's media request: the record's session, route and content.
Body* probeBody(KXCallIntermediate& record) {
    auto* body = new Body(Body::MEDIA_REQUEST);
    body->setSessionId(record.mSessionId);
    body->setRouteKey(record.mRouteKey);
    body->setRouteFlag(record.mRouteFlag);
    body->setContent(record.getContent());
    return body;
}
}  // namespace

void KXCallManager::setTransport(Transport transport) {
    Lock lock(mTransportMutex);
    mTransport = std::move(transport);
}

bool KXCallManager::isConnected() {
    {
        Lock lock(mTransportMutex);
        if (mTransport.connected) return mTransport.connected();
    }
    return mSessionManager && mSessionManager->isConnected();
}

void KXCallManager::transmit(const protocol::Conference& conference) {
    std::function<void(const protocol::Conference&)> send;
    {
        Lock lock(mTransportMutex);
        send = mTransport.send;
    }
    if (send) {
        send(conference);
        return;
    }
    if (!mSessionManager) return;
    auto& client = mSessionManager->getChatClient();
    if (client) (void)client->send(conference, nullptr, -1, true);
}

bool KXCallManager::sendConference(const protocol::JID& to, Body* body) {
    protocol::Conference conference(to, body);
    if (!isConnected()) return false;
    transmit(conference);
    return true;
}

bool KXCallManager::sendToUser(const std::string& userName, Body* body) {
    return sendConference(
        KXCallUtils::jidFromString(userName, mConfigManager->appKey(), mConfigManager->chatDomain(), ""), body);
}

bool KXCallManager::sendCallInfoMeta(KXCallIntermediatePtr record) {
    if (!record || record->mSessionId.empty()) return false;
    record->mVersion = mConfigManager->sdkVersion();
    if (record->mPeerName.empty()) record->mPeerName = mConfigManager->userName();
    auto* body = new Body(Body::MEDIA_REQUEST);
    body->setSessionId(record->mSessionId);
    body->setPeerName(record->mPeerName);
    body->setRouteKey(record->mRouteKey);
    body->setRouteFlag(record->mRouteFlag);
    body->setContent(record->getContent());
    if (record->mType >= 0) body->setType(record->mType);
    return sendToUser(record->mRemoteName, body);
}

bool KXCallManager::sendReqInitiate(KXCallIntermediatePtr record) { return sendCallInfoMeta(std::move(record)); }

bool KXCallManager::sendTerminate(KXCallIntermediatePtr record) {
    if (!record || record->mSessionId.empty()) return false;
    auto* body = new Body(Body::MEDIA_REQUEST);
    body->setSessionId(record->mSessionId);
    body->setRouteFlag(record->mRouteFlag);
    body->setRouteKey(record->mRouteKey);
    body->setContent(record->getContent());
    if (record->mEndReason >= 0) body->setEndReason(static_cast<Body::EndReason>(record->mEndReason));
    return sendToUser(record->mRemoteName, body);
}

int KXCallManager::sendUpdateControlTypeMeta(KXCallIntermediatePtr record, kxcall::StreamControlType type) {
    if (!record || record->mSessionId.empty() || record->mRemoteName.empty()) return 800;
    auto build = [&record, type](Body::Operation operation) {
        auto* body = new Body(operation);
        body->setSessionId(record->mSessionId);
        body->setPeerName(record->mPeerName);
        body->setRouteFlag(record->mRouteFlag);
        body->setRouteKey(record->mRouteKey);
        body->setControlType(static_cast<Body::StreamControlType>(type));
        body->setContent(record->getContent());
        return body;
    };
    const protocol::JID to =
        KXCallUtils::jidFromString(record->mRemoteName, mConfigManager->appKey(), mConfigManager->chatDomain(), "");
    protocol::Conference first(to, build(Body::STREAM_CONTROL));
    record->mOp = KXCallIntermediate::OP_STREAM_CONTROL;
    record->mControlType = static_cast<int32_t>(type);
    protocol::Conference second(to, build(Body::MEDIA_REQUEST));
    if (!isConnected()) return 300;
    transmit(first);
    transmit(second);
    return 0;
}

KXCallIntermediatePtr KXCallManager::getConfigFromServer(KXCallIntermediatePtr record, KXError& error,
                                                         const std::function<bool()>& ended) {
    error.setErrorCode(0, "");
    if (!record || record->mRemoteName.empty()) {
        error.setErrorCode(803, "");
        return nullptr;
    }
    record->mTsxId = KXUtil::getCallUUID();
    const std::string key = record->mSessionId;
    auto* body = new Body(Body::MEDIA_REQUEST);
    body->setSessionId(key);
    body->setContent(record->getContent());
    protocol::Conference conference(protocol::JID("", "", mConfigManager->chatDomain(), ""), body);
    if (!isConnected()) {
        error.setErrorCode(300, "");
        return nullptr;
    }
    int code = 0;
    addTsxAndCallId(key, key);
    // Registered before the send: a reply handled before the wait begins still finds it.
    KXSemaphoreTracker::KXPendingWait pending = mTracker->prepare(key);
    // An end that came before the registration found nothing to wake; it is seen here instead, so
    // nothing is sent or waited for after it (the pending wait withdraws itself).
    if (ended && ended()) {
        plainLog() << "kxcallmanager::getConfigFromServer: Request P2P cancel";
        removeTsxId(key);
        error.setErrorCode(805, "");
        return nullptr;
    }
    transmit(conference);
    const KXSemaphoreTracker::Result result = pending.wait(code, timeouts().configWaitMs);
    KXCallIntermediatePtr reply;
    if (result == KXSemaphoreTracker::CANCELLED) {
        plainLog() << "kxcallmanager::getConfigFromServer: Request P2P cancel";
        error.setErrorCode(805, "");
    } else if (result == KXSemaphoreTracker::NOTIFIED && code != 0) {
        errorLog() << "getConfigFromServer failed: " << code;
        error.setErrorCode(result2ErrorCode(code), "");
        record->mEndReason = code;
        KXCallIntermediatePtr stored = getNotifyResult(key);
        if (stored && stored->mResult == 0) reply = stored;
    } else {
        reply = getNotifyResult(key);
        if (!reply) {
            plainLog() << "kxcallmanager::getConfigFromServer: Request P2P error";
            error.setErrorCode(803, "");
        }
    }
    removeNotifyResult(key);
    removeTsxId(key);
    return reply;
}

int KXCallManager::sendProbePing(KXCallIntermediatePtr record) {
    if (!record || record->mSessionId.empty() || record->mRemoteName.empty()) return 803;
    auto* body = probeBody(*record);
    body->setPeerName(record->mPeerName);
    if (record->mType >= 0) body->setType(record->mType);
    return sendToUser(record->mRemoteName, body) ? 0 : 300;
}

int KXCallManager::sendProbePong(KXCallIntermediatePtr record) {
    if (!record || record->mSessionId.empty() || record->mRemoteName.empty()) return 803;
    return sendToUser(record->mRemoteName, probeBody(*record)) ? 0 : 300;
}

// ---- transactions and replies

void KXCallManager::addTsxAndCallId(const std::string& tsxId, const std::string& callId) {
    if (tsxId.empty() || callId.empty()) return;
    Lock lock(mTsxMutex);
    mTsxMap[tsxId] = callId;
}

std::string KXCallManager::getTsxValue(const std::string& tsxId, bool remove) {
    if (tsxId.empty()) return std::string();
    Lock lock(mTsxMutex);
    auto it = mTsxMap.find(tsxId);
    if (it == mTsxMap.end()) return std::string();
    std::string callId = it->second;
    if (remove) mTsxMap.erase(it);
    return callId;
}

std::vector<std::string> KXCallManager::getTsxIdsForValue(const std::string& callId, bool remove) {
    std::vector<std::string> ids;
    if (callId.empty()) return ids;
    Lock lock(mTsxMutex);
    for (auto it = mTsxMap.begin(); it != mTsxMap.end();) {
        if (it->second == callId) {
            ids.push_back(it->first);
            if (remove) {
                it = mTsxMap.erase(it);
                continue;
            }
        }
        ++it;
    }
    return ids;
}

void KXCallManager::removeTsxId(const std::string& tsxId) {
    if (tsxId.empty()) return;
    Lock lock(mTsxMutex);
    mTsxMap.erase(tsxId);
}

void KXCallManager::addNotifyResult(const std::string& key, KXCallIntermediatePtr record) {
    if (key.empty() || !record) return;
    Lock lock(mNotifyMutex);
    mNotifyResults[key] = std::move(record);
}

KXCallIntermediatePtr KXCallManager::getNotifyResult(const std::string& key) {
    if (key.empty()) return nullptr;
    Lock lock(mNotifyMutex);
    auto it = mNotifyResults.find(key);
    return it == mNotifyResults.end() ? nullptr : it->second;
}

void KXCallManager::removeNotifyResult(const std::string& key) {
    if (key.empty()) return;
    Lock lock(mNotifyMutex);
    mNotifyResults.erase(key);
}

}  // namespace kalvexo
