#include "call/kxcallmanager.h"

#include "call/kxcallutils.h"
#include "config/kxconfigmanager.h"
#include "protocol/chatclient.h"
#include "protocol/kxjidutil.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimeutil.h"
#include "session/kxsessionmanager.h"

namespace kalvexo {

namespace {
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }
using Lock = std::lock_guard<std::recursive_mutex>;

std::atomic<int64_t> gLastCallIdTime{0};
}  // namespace

int64_t KXCallManager::nextCallIdTime() {
    const int64_t now = KXTimeUtil::intTimestamp();
    int64_t last = gLastCallIdTime.load();
    int64_t next = 0;
    do {
        next = now > last ? now : last + 1;
    } while (!gLastCallIdTime.compare_exchange_weak(last, next));
    return next;
}

KXCallManager::KXCallManager(std::shared_ptr<KXSessionManager> sessionManager,
                             std::shared_ptr<KXConfigManager> configManager, Timeouts timeouts)
    : mSessionManager(std::move(sessionManager)),
      mConfigManager(std::move(configManager)),
      mLink(std::make_shared<KXCallManagerLink>()),
      mHub(std::make_shared<ListenerHub>()),
      mTimeouts(timeouts) {
    mLink->manager = this;
    plainLog() << "=============== Call Manager init ===============";
    mReceiveTaskQueue.reset(new KXTaskQueue(1, ""), KXTaskQueue::destroy);
    mSendTaskQueue.reset(new KXTaskQueue(1, ""), KXTaskQueue::destroy);
    if (mSessionManager) mCallbackThread = mSessionManager->getCallbackThread();
    mTracker = std::make_shared<KXSemaphoreTracker>();
    if (mSessionManager && mSessionManager->getChatClient()) {
        mSessionManager->getChatClient()->registerCallHandler(this);
    }
}

KXCallManager::~KXCallManager() {
    // No conference may be queued once the queues go.
    if (mSessionManager && mSessionManager->getChatClient()) {
        mSessionManager->getChatClient()->removeCallHandler(this);
    }
    onDestroy();
    mReceiveTaskQueue.reset();
    mSendTaskQueue.reset();
    {
        // Waits for a call from a session in progress; none reaches this manager afterwards.
        Lock lock(mLink->mutex);
        mLink->manager = nullptr;
    }
    {
        // Waits for an event in progress; later ones find the hub dead.
        Lock lock(mHub->mutex);
        mHub->alive = false;
        mHub->listeners.clear();
    }
    setRtcProxy(static_cast<KXCallRtcProxyInterface*>(nullptr));
    {
        Lock lock(mEarlyMutex);
        mEarlyCandidates.clear();
    }
    {
        Lock lock(mConfigsMutex);
        mCallConfigs.reset();
    }
}

void KXCallManager::onDestroy() {
    // The current call ends first, so its set-up, woken below, finds it ended and stops quietly.
    // Not under the current-call lock: ending calls into the session, which calls back here.
    std::shared_ptr<KXCallSession> current = getCurrent1v1Call("", false);
    if (current) asyncEndCall(current->getCallId(), static_cast<kxcall::EndReason>(0));
    mTracker->removeAll(-1);
    {
        Lock lock(mTsxMutex);
        mTsxMap.clear();
    }
    {
        Lock lock(mNotifyMutex);
        mNotifyResults.clear();
    }
    {
        Lock lock(mEarlyMutex);
        mEarlyCandidates.clear();
    }
}

KXCallManager::Timeouts KXCallManager::timeouts() const {
    Lock lock(mTimeoutsMutex);
    return mTimeouts;
}

void KXCallManager::setTimeouts(const Timeouts& timeouts) {
    Lock lock(mTimeoutsMutex);
    mTimeouts = timeouts;
}

void KXCallManager::setClock(KXCallSessionPrivate::Clock clock) {
    Lock lock(mTimeoutsMutex);
    mClock = std::move(clock);
}

KXCallSessionPrivate::Clock KXCallManager::clock() const {
    Lock lock(mTimeoutsMutex);
    return mClock;
}

// ---- listeners, proxy, options

void KXCallManager::addListener(KXCallManagerListener* listener) {
    if (!listener) return;
    Lock lock(mHub->mutex);
    mHub->listeners.insert(listener);
}

void KXCallManager::removeListener(KXCallManagerListener* listener) {
    Lock lock(mHub->mutex);
    mHub->listeners.erase(listener);
}

void KXCallManager::clearListeners() {
    Lock lock(mHub->mutex);
    mHub->listeners.clear();
}

void KXCallManager::setRtcProxy(KXCallRtcProxyInterface* proxy) {
    if (auto* sharer = dynamic_cast<KXCallRtcProxySharer*>(proxy)) {
        setRtcProxy(sharer->shareRtcProxy());
        return;
    }
    std::shared_ptr<KXCallRtcProxyInterface> former;
    Lock lock(mProxyMutex);
    mRtcProxy = proxy;
    former = std::move(mRtcProxyShare);
}

void KXCallManager::setRtcProxy(std::shared_ptr<KXCallRtcProxyInterface> proxy) {
    std::shared_ptr<KXCallRtcProxyInterface> former;
    Lock lock(mProxyMutex);
    mRtcProxy = proxy.get();
    former = std::move(mRtcProxyShare);
    mRtcProxyShare = std::move(proxy);
}

std::shared_ptr<KXCallRtcProxyInterface> KXCallManager::currentRtcProxy(KXCallRtcProxyInterface*& proxy) {
    Lock lock(mProxyMutex);
    proxy = mRtcProxy;
    return mRtcProxyShare;
}

void KXCallManager::setCallConfigs(std::shared_ptr<KXCallConfigs> configs) {
    Lock lock(mConfigsMutex);
    mCallConfigs = std::move(configs);
}

std::shared_ptr<KXCallConfigs> KXCallManager::getCallConfigs() {
    Lock lock(mConfigsMutex);
    if (!mCallConfigs) mCallConfigs = std::make_shared<KXCallConfigs>();
    return mCallConfigs;
}

// ---- the current call

std::shared_ptr<KXCallSession> KXCallManager::getCurrent1v1Call(const std::string& callId, bool remove) {
    Lock lock(mCurrentMutex);
    if (!mCurrent1v1Call) return nullptr;
    if (!callId.empty() && mCurrent1v1Call->getCallId() != callId) return nullptr;
    std::shared_ptr<KXCallSession> found = mCurrent1v1Call;
    if (remove) mCurrent1v1Call.reset();
    return found;
}

void KXCallManager::resetCurrent1v1Call(const std::string& callId) {
    Lock lock(mCurrentMutex);
    if (!callId.empty() && mCurrent1v1Call && mCurrent1v1Call->getCallId() == callId) mCurrent1v1Call.reset();
}

std::shared_ptr<KXCallSession> KXCallManager::create1v1CallSession(const std::string& callId,
                                                                   const std::string& localName,
                                                                   const std::string& remoteName, bool isCaller,
                                                                   kxcall::Type type, KXError& error) {
    error.setErrorCode(0, "");
    std::shared_ptr<KXCallSession> displaced;
    std::shared_ptr<KXCallSession> created;
    std::string currentId;
    {
        Lock lock(mCurrentMutex);
        if (mCurrent1v1Call) {
            if (isCaller && mCurrent1v1Call->getStatus() < 3) {
                displaced = std::move(mCurrent1v1Call);
                mCurrent1v1Call.reset();
            } else {
                error.setErrorCode(801, "");
                currentId = mCurrent1v1Call->getCallId();
            }
        }
        if (error.code == 0) {
            KXCallRtcProxyInterface* proxy = nullptr;
            std::shared_ptr<KXCallRtcProxyInterface> share = currentRtcProxy(proxy);
            created = std::make_shared<KXCallSession>(callId, localName, remoteName, isCaller, type, proxy,
                                                      std::move(share));
            mCurrent1v1Call = created;
            currentId = callId;
        }
    }
    plainLog() << "KXCallManager::new1v1Call id: " << currentId;
    if (displaced) {
        // Ended before its wait is woken, so its set-up stops quietly instead of ending it again.
        if (auto engine = displaced->privateSession()) engine->endWithReason(static_cast<kxcall::EndReason>(3), false);
        cancelWaitNotify(displaced->getCallId());
        broadcastCallEnd(displaced, static_cast<kxcall::EndReason>(3), std::make_shared<KXError>(error.code, ""),
                         false);
    }
    return created;
}

void KXCallManager::cancelWaitNotify(const std::string& callId) {
    if (callId.empty()) return;
    for (const std::string& tsxId : getTsxIdsForValue(callId, true)) mTracker->notify(tsxId, 2);
}

kxcall::EndReason KXCallManager::result2EndReason(int result) {
    debugLog() << "result2EndReason: " << result;
    switch (result) {
        case -709: return static_cast<kxcall::EndReason>(101);
        case -708: return static_cast<kxcall::EndReason>(103);
        case -707: return static_cast<kxcall::EndReason>(102);
        case -706: return static_cast<kxcall::EndReason>(101);
        default: return static_cast<kxcall::EndReason>(4);
    }
}

int KXCallManager::result2ErrorCode(int result) {
    debugLog() << "result2ErrorCode: " << result;
    switch (result) {
        case -709: return 505;
        case -708: return 305;
        case -707: return 5;
        case -706: return 505;
        default: return 803;
    }
}

// ---- the application's operations

std::shared_ptr<KXCallSession> KXCallManager::asyncMakeCall(const std::string& remoteName, kxcall::Type type,
                                                            const std::string& ext, KXError& error, bool record,
                                                            bool recordMerge) {
    plainLog() << "kxcallmanager::asyncMakeCall";
    error.setErrorCode(0, "");
    const std::string localName = mConfigManager ? mConfigManager->userName() : std::string();
    if (localName.empty()) {
        error.setErrorCode(201, "");
        return nullptr;
    }
    const std::string trimmed = KXStringUtil::trimWhiteSpace(remoteName);
    if (trimmed.empty() || trimmed == localName) {
        error.setErrorCode(101, "");
        return nullptr;
    }
    const std::string callId = localName + KXTimeUtil::strTimestamp(nextCallIdTime());
    std::shared_ptr<KXCallSession> session =
        create1v1CallSession(callId, localName, KXStringUtil::lowercaseString(trimmed), true, type, error);
    if (!session || error.code != 0) return nullptr;
    // At once, not only in the set-up: a call displaced or ended before its set-up ran still
    // sends its terminate.
    if (session->privateSession()) session->privateSession()->setManager(mSessionManager, mConfigManager, this);
    mSendTaskQueue->addTask([this, callId, session, type, trimmed, record, recordMerge, ext] {
        setupOutgoingCall(callId, session, type, trimmed, record, recordMerge, ext);
    });
    return session;
}

void KXCallManager::setupOutgoingCall(const std::string& callId, std::shared_ptr<KXCallSession> session,
                                      kxcall::Type type, const std::string& remoteName, bool record,
                                      bool recordMerge, const std::string& ext) {
    KXError error(0, "");
    kxcall::EndReason reason = static_cast<kxcall::EndReason>(4);
    std::shared_ptr<KXCallSessionPrivate> engine = session ? session->privateSession() : nullptr;
    if (engine) {
        // A call ended before its set-up ran (displaced, hung up) stops quietly.
        if (engine->isEnded()) return;
        engine->setManager(mSessionManager, mConfigManager, this);
        const bool sendPush = getCallConfigs()->getIsSendPushIfOffline();
        auto request = std::make_shared<KXCallIntermediate>(KXCallIntermediate::OP_CONFIG);
        request->mSessionId = callId;
        request->mType = static_cast<int32_t>(type);
        const std::string appKey = mConfigManager->appKey();
        const std::string domain = mConfigManager->chatDomain();
        protocol::JID address = KXCallUtils::jidFromString(remoteName, appKey, domain, "");
        request->mRemoteName = KXJidUtil::jidFromUserId(address.userName(), address.appkey(), address.domain(), "");
        request->mSendPush = sendPush;
        request->mIsRecord = record;
        request->mIsRecordMerge = recordMerge;
        errorLog() << "kxcallmanager::asyncMakeCall, is record: " << record;
        KXCallIntermediatePtr reply = getConfigFromServer(request, error, [&engine] { return engine->isEnded(); });
        if (engine->isEnded()) return;
        if (!reply || error.code != 0) {
            errorLog() << "kxcallmanager::asyncMakeCall, failed: " << error.code;
            reason = result2EndReason(request->mEndReason);
            error.setErrorCode(result2ErrorCode(request->mEndReason), "");
        } else {
            debugLog() << "asyncMakeCall result: " << reply->mResult;
            bool waitForCallee = false;
            if (!reply->mIsOnline) {
                if (!sendPush) {
                    error.setErrorCode(802, "");
                    reason = static_cast<kxcall::EndReason>(6);
                } else {
                    waitForCallee = reply->mIsPush;
                    if (waitForCallee) {
                        broadcastSendPushMessage(mConfigManager->userName(), remoteName, static_cast<int>(type));
                    }
                }
            }
            if (error.code == 0) {
                reply->mExt = ext;
                engine->setWillRecordStream(record);
                engine->setupCallerWithServerConfig(reply, waitForCallee);
                return;
            }
        }
    } else {
        error.setErrorCode(803, "");
    }
    if (error.code == 0) return;
    if (static_cast<int>(reason) < 101) {
        asyncEndCall(callId, reason);
    } else {
        broadcastCallEndWithId(callId, reason, std::make_shared<KXError>(error), true);
    }
}

void KXCallManager::asyncAnswerCall(const std::string& callId, KXError& error) {
    plainLog() << "kxcallmanager::asyncAnswerCall";
    error.setErrorCode(0, "");
    if (callId.empty()) {
        error.setErrorCode(800, "");
        return;
    }
    std::shared_ptr<KXCallSession> call = getCurrent1v1Call(callId, false);
    std::shared_ptr<KXCallSessionPrivate> engine = call ? call->privateSession() : nullptr;
    if (!engine) {
        error.setErrorCode(800, "");
        return;
    }
    if (!isConnected()) {
        error.setErrorCode(300, "");
        return;
    }
    if (engine->getIsCaller()) return;
    engine->answer();
}

void KXCallManager::asyncEndCall(const std::string& callId, kxcall::EndReason reason) {
    if (callId.empty()) return;
    plainLog() << "kxcallmanager::endCall" << callId;
    std::shared_ptr<KXCallSession> call = getCurrent1v1Call(callId, true);
    std::shared_ptr<KXCallSessionPrivate> engine = call ? call->privateSession() : nullptr;
    if (engine) {
        // Ended before its wait is woken, so its set-up stops quietly; a call that already ended
        // (its peer's terminate raced this hang-up) reports nothing more.
        engine->endWithReason(reason, false);
        cancelWaitNotify(callId);
        const int reported = static_cast<int>(reason) == 2 ? 0 : static_cast<int>(reason);
        broadcastCallEnd(call, static_cast<kxcall::EndReason>(reported), std::make_shared<KXError>(0, ""), false);
        return;
    }
    cancelWaitNotify(callId);
    // Just ended by the peer (and reported): nothing more to say.
    if (isEndReported(callId)) return;
    plainLog() << "kxcallmanager::asyncEndCall error: no call";
    KXCallRtcProxyInterface* proxy = nullptr;
    std::shared_ptr<KXCallRtcProxyInterface> share = currentRtcProxy(proxy);
    auto placeholder = std::make_shared<KXCallSession>(callId, "", "", true, static_cast<kxcall::Type>(0), proxy,
                                                       std::move(share));
    broadcastCallEnd(placeholder, reason, std::make_shared<KXError>(0, ""), false);
}

void KXCallManager::updateCall(const std::string& callId, kxcall::StreamControlType type, KXError& error) {
    error.setErrorCode(0, "");
    if (callId.empty()) {
        error.setErrorCode(800, "");
        return;
    }
    plainLog() << "kxcallmanager::updateCall";
    std::shared_ptr<KXCallSession> call = getCurrent1v1Call(callId, false);
    std::shared_ptr<KXCallSessionPrivate> engine = call ? call->privateSession() : nullptr;
    if (engine) error.setErrorCode(engine->updateStreamControlType(type), "");
}

void KXCallManager::forceEndAllCall() {
    std::shared_ptr<KXCallSession> call = getCurrent1v1Call("", true);
    if (!call) return;
    if (call->privateSession()) call->privateSession()->endWithReason(static_cast<kxcall::EndReason>(0), false);
    // A call still in set-up would otherwise hold the send queue, and every later call, until its
    // configuration wait ran out.
    cancelWaitNotify(call->getCallId());
}

std::size_t KXCallManager::earlyCandidateCount() {
    Lock lock(mEarlyMutex);
    return mEarlyCandidates.size();
}

}  // namespace kalvexo
