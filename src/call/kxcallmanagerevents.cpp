// Listener events of the call manager: posted to the session manager's callback thread.
#include "call/kxcallmanager.h"
#include "runtime/kxlog.h"

namespace kalvexo {

namespace {
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

void KXCallManager::postEvent(std::function<void(KXCallManagerListener&)> call) {
    std::shared_ptr<ListenerHub> hub = mHub;
    auto task = [hub, call = std::move(call)] {
        Lock lock(hub->mutex);
        if (!hub->alive) return;
        // A listener may change the set from inside the event: walk a copy, and skip one removed
        // meanwhile.
        const std::set<KXCallManagerListener*> listeners = hub->listeners;
        for (KXCallManagerListener* listener : listeners) {
            if (hub->listeners.count(listener) == 0) continue;
            call(*listener);
        }
    };
    if (mCallbackThread) mCallbackThread->executeTask(std::move(task));
}

void KXCallManager::broadcastCallRemoteInitiateWithId(std::string callId) {
    broadcastCallRemoteInitiate(getCurrent1v1Call(callId, false));
}

void KXCallManager::broadcastCallRemoteInitiate(std::shared_ptr<KXCallSession> session) {
    if (!session) return;
    plainLog() << "kxcallmanager::broadcastCallRemoteInitiate " << session->getCallId();
    postEvent([session](KXCallManagerListener& listener) { listener.onRecvCallIncoming(session); });
}

void KXCallManager::broadcastCallConnectedWithId(std::string callId) {
    std::shared_ptr<KXCallSession> session = getCurrent1v1Call(callId, false);
    if (!session) return;
    plainLog() << "kxcallmanager::broadcastCallConnectedWithId " << callId;
    postEvent([session](KXCallManagerListener& listener) { listener.onRecvCallConnected(session); });
}

void KXCallManager::broadcastCallAnsweredWithId(std::string callId) {
    broadcastCallAnswered(getCurrent1v1Call(callId, false));
}

void KXCallManager::broadcastCallAnswered(std::shared_ptr<KXCallSession> session) {
    if (!session) return;
    plainLog() << "kxcallmanager::broadcastCallAnswered " << session->getCallId();
    postEvent([session](KXCallManagerListener& listener) { listener.onRecvCallAccepted(session); });
}

void KXCallManager::broadcastCallEndWithId(std::string callId, kxcall::EndReason reason,
                                           std::shared_ptr<KXError> error, bool releaseWaits) {
    broadcastCallEnd(getCurrent1v1Call(callId, false), reason, std::move(error), releaseWaits);
}

bool KXCallManager::markEndReported(const std::string& callId) {
    Lock lock(mReportedMutex);
    for (const std::string& id : mReportedEnds) {
        if (id == callId) return false;
    }
    mReportedEnds.push_back(callId);
    while (mReportedEnds.size() > 32) mReportedEnds.pop_front();
    return true;
}

bool KXCallManager::isEndReported(const std::string& callId) {
    Lock lock(mReportedMutex);
    for (const std::string& id : mReportedEnds) {
        if (id == callId) return true;
    }
    return false;
}

void KXCallManager::broadcastCallEnd(std::shared_ptr<KXCallSession> session, kxcall::EndReason reason,
                                     std::shared_ptr<KXError> error, bool releaseWaits) {
    if (!session) return;
    const std::string callId = session->getCallId();
    // An ended call's end is reported once, whichever side ended it first; a placeholder (never
    // ended) always is.
    auto engine = session->privateSession();
    if (engine && engine->isEnded() && !markEndReported(callId)) {
        resetCurrent1v1Call(callId);
        return;
    }
    // Out of the slot before the event: a listener that calls again at the end is not refused.
    resetCurrent1v1Call(callId);
    reportCallEnd(std::move(session), reason, std::move(error), releaseWaits);
}

std::shared_ptr<KXCallSession> KXCallManager::takeEndedCall(const std::string& callId) {
    std::shared_ptr<KXCallSession> session = getCurrent1v1Call(callId, true);
    if (!session || !markEndReported(callId)) return nullptr;
    return session;
}

void KXCallManager::reportCallEnd(std::shared_ptr<KXCallSession> session, kxcall::EndReason reason,
                                  std::shared_ptr<KXError> error, bool releaseWaits) {
    if (!session) return;
    const std::string callId = session->getCallId();
    plainLog() << "kxcallmanager::broadcastCallEnd " << callId << " endReason: " << static_cast<int>(reason);
    if (releaseWaits) cancelWaitNotify(callId);
    postEvent([session, reason, error](KXCallManagerListener& listener) {
        listener.onRecvCallEnded(session, reason, error);
    });
}

void KXCallManager::broadcastCallNetworkChangedWithId(std::string callId, kxcall::NetworkStatus status) {
    std::shared_ptr<KXCallSession> session = getCurrent1v1Call(callId, false);
    if (!session) return;
    plainLog() << "kxcallmanager::broadcastCallNetworkChangedWithId " << static_cast<int>(status);
    postEvent([session, status](KXCallManagerListener& listener) {
        listener.onRecvCallNetworkStatusChanged(session, status);
    });
}

void KXCallManager::broadcastCallStateChangedWithId(std::string callId, kxcall::StreamControlType type) {
    std::shared_ptr<KXCallSession> session = getCurrent1v1Call(callId, false);
    if (!session) return;
    plainLog() << "kxcallmanager::broadcastCallStateChangedWithId " << static_cast<int>(type);
    postEvent([session, type](KXCallManagerListener& listener) { listener.onRecvCallStateChanged(session, type); });
}

void KXCallManager::broadcastFeatureUnsupported(std::shared_ptr<KXCallSession> session,
                                                std::shared_ptr<KXError> error) {
    Lock lock(mHub->mutex);
    const std::set<KXCallManagerListener*> listeners = mHub->listeners;
    for (KXCallManagerListener* listener : listeners) {
        if (mHub->listeners.count(listener) == 0) continue;
        listener->onRecvCallFeatureUnsupported(session, error);
    }
}

void KXCallManager::broadcastSendPushMessage(const std::string& from, const std::string& to, int type) {
    KXCallRtcProxyInterface* proxy = nullptr;
    std::shared_ptr<KXCallRtcProxyInterface> share = currentRtcProxy(proxy);
    if (proxy) proxy->sendPushMessage(from, to, type);
}

}  // namespace kalvexo
