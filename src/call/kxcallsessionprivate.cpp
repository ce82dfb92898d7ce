/*
 * Runs one call from set-up to its single end. Received records and media engine reports are
 * queued with post() and mostly handed to the current state object, while endWithReason() acts at
 * once on the calling thread and turns what is still queued into no-ops. The manager is reached
 * through withManager(), which copes with it being gone. Separate recursive mutexes guard call
 * data, state, statistics, timers and engine calls; the sending methods copy call data out under
 * mMutex and release it before they send.
 */
#include "call/kxcallsessionprivate.h"

#include <future>

#include "call/kxcallconfigs.h"
#include "call/kxcallmanager.h"
#include "call/kxcallutils.h"
#include "config/kxconfigmanager.h"
#include "protocol/chatclient.h"
#include "protocol/conferencebody.h"
#include "runtime/kxlog.h"
#include "runtime/kxtimeutil.h"
#include "session/kxsessionmanager.h"

namespace kalvexo {

namespace {
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }

using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

// rtcProxy may be null, so engine calls test it first; rtcProxyShare, when given, keeps the engine
// alive as long as this session.
KXCallSessionPrivate::KXCallSessionPrivate(const std::string& callId, const std::string& localName,
                                           const std::string& remoteName, bool isCaller, kxcall::Type type,
                                           KXCallRtcProxyInterface* rtcProxy,
                                           std::shared_ptr<KXCallRtcProxyInterface> rtcProxyShare)
    : mCallId(callId),
      mLocalName(localName),
      mRemoteName(remoteName),
      mType(type),
      mIsCaller(isCaller),
      mRtcProxy(rtcProxy),
      mRtcProxyShare(std::move(rtcProxyShare)),
      mStatistics(std::make_shared<KXCallSessionStatistics>()),
      mMetaStatistics(std::make_shared<KXCallSessionMetaStatistics>(static_cast<int>(type), isCaller)),
      mClock([] { return KXTimeUtil::intTimestamp(); }),
      mState(std::make_shared<KXCallSessionStatusPending>()),
      mTaskQueue(new KXTaskQueue(1, ""), KXTaskQueue::destroy) {}

// Destruction is not an end: no terminate and no event goes out. It can run on the queue's own
// thread, when a finishing task held the last reference.
KXCallSessionPrivate::~KXCallSessionPrivate() {
    stopWaitCalleeTimer();
    stopPingTimer();
    // The queue goes first (last member): a running task holds its own reference, so none runs
    // here; the waiting ones are dropped.
    mTaskQueue.reset();
}

// ---- accessors

std::string KXCallSessionPrivate::getSessionId() const {
    Lock lock(mMutex);
    return mServerSessionId;
}
std::string KXCallSessionPrivate::getServerVideoId() const {
    Lock lock(mMutex);
    return mServerVideoId;
}
bool KXCallSessionPrivate::willRecordStream() const {
    Lock lock(mMutex);
    return mWillRecord;
}
bool KXCallSessionPrivate::willMergeStream() const {
    Lock lock(mMutex);
    return mWillMerge;
}
std::string KXCallSessionPrivate::getExt() const {
    Lock lock(mMutex);
    return mExt;
}
int KXCallSessionPrivate::getLocalControlType() const {
    Lock lock(mMutex);
    return mLocalControlType;
}
int KXCallSessionPrivate::getRemoteControlType() const {
    Lock lock(mMutex);
    return mRemoteControlType;
}
std::string KXCallSessionPrivate::getRtcId() const {
    Lock lock(mMutex);
    return mRtcId;
}
int KXCallSessionPrivate::getStatus() {
    Lock lock(mStateMutex);
    return mState ? mState->getStatus() : 0;
}
std::string KXCallSessionPrivate::getStatusDescription() {
    Lock lock(mStateMutex);
    return mState ? mState->getDescription() : std::string();
}
std::shared_ptr<KXCallSessionStatistics> KXCallSessionPrivate::getCallStatistics() {
    Lock lock(mStatsMutex);
    return mStatistics;
}
void KXCallSessionPrivate::setWillRecordStream(bool value) {
    Lock lock(mMutex);
    mWillRecord = value;
}
void KXCallSessionPrivate::setServerVideoId(const std::string& value) {
    Lock lock(mMutex);
    mServerVideoId = value;
}

// Timeouts and clock are copied now, so a later change in the manager does not reach this session.
// Only the manager's link is kept, because the manager may go before the call does. A null manager
// clears the link but leaves timeouts and clock as they were.
void KXCallSessionPrivate::setManager(std::shared_ptr<KXSessionManager> sessionManager,
                                      std::shared_ptr<KXConfigManager> configManager, KXCallManager* callManager) {
    Lock lock(mMutex);
    mSessionManager = std::move(sessionManager);
    mConfigManager = std::move(configManager);
    mManagerLink = callManager ? callManager->link() : nullptr;
    if (callManager) {
        mTimeouts = callManager->timeouts();
        if (auto clock = callManager->clock()) mClock = std::move(clock);
    }
}

// A running timer keeps its period; the new values count from the next timer start.
void KXCallSessionPrivate::setTimeouts(const KXCallTimeouts& timeouts) {
    Lock lock(mMutex);
    mTimeouts = timeouts;
}

// Must be callable: it is stored untested, and calling an empty std::function throws.
void KXCallSessionPrivate::setClock(Clock clock) {
    Lock lock(mMutex);
    mClock = std::move(clock);
}

// Adds to the queue directly, not through post(), so it also completes after the call has ended.
// Must not be called from a task of this queue, which would wait for a task behind it.
void KXCallSessionPrivate::flush() {
    // Shared, because a promise cannot be copied with the task, and so that it outlives
    // set_value() even if the waiter leaves first.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    mTaskQueue->addTask([done] { done->set_value(); });
    future.wait();
}

// Returns false without running the callback when there is no manager, so a caller's result
// variable keeps its initial value. The link's mutex is held for the whole callback; being
// recursive, it lets a callback come back here on the same thread.
bool KXCallSessionPrivate::withManager(const std::function<void(KXCallManager&)>& call) {
    std::shared_ptr<KXCallManagerLink> link;
    {
        Lock lock(mMutex);
        link = mManagerLink;
    }
    if (!link) return false;
    Lock lock(link->mutex);
    if (!link->manager) return false;
    call(*link->manager);
    return true;
}

std::shared_ptr<KXCallSessionPrivate> KXCallSessionPrivate::sharedSelf() { return shared_from_this(); }

// The weak reference keeps waiting events from holding a dropped session alive; the lock inside
// holds it for the run. The end is checked when the task runs, so an event queued before the end
// is dropped too if it was still waiting. The session must be owned by a shared_ptr, or weak is
// empty and nothing runs.
void KXCallSessionPrivate::post(std::function<void(KXCallSessionPrivate&)> task) {
    std::weak_ptr<KXCallSessionPrivate> weak = weak_from_this();
    mTaskQueue->addTask([weak, task = std::move(task)] {
        std::shared_ptr<KXCallSessionPrivate> self = weak.lock();
        // An ended call's queued events do nothing.
        if (!self || self->isEnded()) return;
        task(*self);
    });
}

// Returns a shared copy, so a handler runs without mStateMutex and its state object stays alive
// even if the session changes state meanwhile.
std::shared_ptr<KXCallSessionStatus> KXCallSessionPrivate::currentState() {
    Lock lock(mStateMutex);
    return mState;
}

// ---- set-up, answer, end

void KXCallSessionPrivate::setupCallerWithServerConfig(KXCallIntermediatePtr reply, bool waitForCallee) {
    if (!reply) return;
    post([reply, waitForCallee](KXCallSessionPrivate& self) {
        debugLog() << "KXCallSessionPrivate::setupCallerWithServerConfig";
        {
            // Filled in before the state handler runs, since later records take the session id and
            // route from these members. Until this task has run, the getters return the former
            // values.
            Lock lock(self.mMutex);
            self.mServerSessionId = reply->mServerCallId;
            self.mServerVideoId = reply->mContentConferenceId;
            self.mWillRecord = reply->mIsRecord;
            self.mWillMerge = reply->mIsRecordMerge;
            self.mRouteKey = reply->mRouteKey;
            self.mRouteFlag = reply->mRouteFlag;
            self.mRtcConfig = reply->mRtcConfig;
            self.mRtcConfig2 = reply->mRtcConfig2;
            self.mCtx = reply->mCtx;
            self.mExt = reply->mExt;
            self.mRtcId = reply->mRtcId;
            // Stream control records carry this id, so one is made from the timestamp when the
            // reply has none.
            if (self.mRtcId.empty()) self.mRtcId = "RTCID" + KXTimeUtil::strTimestamp();
        }
        if (auto state = self.currentState()) state->handleCallerServerConfig(self.sharedSelf(), waitForCallee);
    });
}

void KXCallSessionPrivate::answer() {
    if (mIsCaller) return;
    post([](KXCallSessionPrivate& self) {
        if (auto state = self.currentState()) state->answer(self.sharedSelf());
    });
}

// Runs on the calling thread and may block there for the engine's report. With tell false no
// handle is taken: the terminate still goes out, but the application gets no event. mEnded is set
// before anything is torn down, so queued tasks and timer starts already see the end.
bool KXCallSessionPrivate::endWithReason(kxcall::EndReason reason, bool tell) {
    // Only the first end acts: one terminate, one report, one length, one event.
    if (mEnded.exchange(true)) return false;
    errorLog() << "endWithReason: " << static_cast<int>(reason);
    // An end decided here leaves the current-call slot now, not after the report wait and the
    // terminate: a call made meanwhile is neither refused as busy nor told as displacing this one.
    std::shared_ptr<KXCallSession> ended;
    if (tell) withManager([&](KXCallManager& manager) { ended = manager.takeEndedCall(mCallId); });
    // A timer start that gets mTimerMutex after this sees mEnded and gives up; one that got it
    // earlier has left its timer here to be found.
    stopWaitCalleeTimer();
    stopPingTimer();
    if (auto state = currentState()) state->close(sharedSelf());
    std::string report;
    if (mRtcProxy) {
        // Waits up to 1 s for the engine's thread: no lock held.
        report = mRtcProxy->getRtcReport(mCallId);
        // The report was fetched before endRtc() ends what it describes. The mutex keeps endRtc()
        // apart from updateRtc() and switchCamera().
        Lock lock(mRtcMutex);
        mRtcProxy->endRtc(mCallId);
    }
    int64_t now = 0;
    {
        Lock lock(mMutex);
        now = mClock();
    }
    {
        Lock lock(mStatsMutex);
        if (mMetaStatistics) {
            mMetaStatistics->mRtcReport = report;
            // Turns the start time in ms into whole seconds, rounded down: started at 1000000 and
            // ended at 1065900 gives 65900 / 1000 = 65. 0 means no start was recorded and stays 0.
            // A second pass would take the seconds for a start time; the mEnded test prevents it.
            if (mMetaStatistics->mLength > 0) mMetaStatistics->mLength = (now - mMetaStatistics->mLength) / 1000;
            // Reasons not listed leave mStatus as it was.
            switch (static_cast<int>(reason)) {
                case 0: mMetaStatistics->mStatus = 170; break;
                case 1: mMetaStatistics->mStatus = 160; break;
                case 2: mMetaStatistics->mStatus = 150; break;
                case 6: mMetaStatistics->mStatus = 100; break;
                default: break;
            }
        }
    }
    sendEndMeta(true, reason, std::move(ended));
    return true;
}

// The terminate goes out before the application hears of the end, and the event does not depend on
// how the sending went. A null ended means no event.
void KXCallSessionPrivate::sendEndMeta(bool sendTerminate, kxcall::EndReason reason,
                                       std::shared_ptr<KXCallSession> ended) {
    if (sendTerminate) {
        auto record = std::make_shared<KXCallIntermediate>(KXCallIntermediate::OP_TERMINATE);
        record->mEndReason = static_cast<int32_t>(reason);
        sendMeta(record);
    }
    if (ended) {
        auto error = std::make_shared<KXError>(0, "");
        withManager([&](KXCallManager& manager) { manager.reportCallEnd(ended, reason, error, true); });
    }
}

// Tells the peer, then the media engine. A type equal to the stored one returns 0 and touches
// neither. The engine is updated even if the send failed, while the result still reports the
// failure.
int KXCallSessionPrivate::updateStreamControlType(kxcall::StreamControlType type) {
    // Serialises updates so the stored value always names what the peer last heard.
    Lock control(mControlMutex);
    auto record = std::make_shared<KXCallIntermediate>(-1);
    {
        Lock lock(mMutex);
        if (static_cast<int>(type) == mLocalControlType) return 0;
        record->mSessionId = mCallId;
        record->mServerCallId = mServerSessionId;
        record->mRtcId = mRtcId;
        record->mRemoteName = mRemoteName;
        record->mPeerName = mLocalName;
        record->mRouteFlag = mRouteFlag;
        record->mRouteKey = mRouteKey;
    }
    int result = 0;
    withManager([&](KXCallManager& manager) { result = manager.sendUpdateControlTypeMeta(record, type); });
    // Stored only once it went out, so a retry after a failed send is sent again.
    if (result == 0) {
        Lock lock(mMutex);
        mLocalControlType = static_cast<int>(type);
    }
    if (mRtcProxy) {
        Lock lock(mRtcMutex);
        mRtcProxy->updateRtc(mCallId, type);
    }
    return result;
}

void KXCallSessionPrivate::switchCamera() {
    if (!mRtcProxy) return;
    Lock lock(mRtcMutex);
    mRtcProxy->switchCamera(mCallId);
}

// Turning it off keeps the checker with its running times: an rtt bad since 1000 before a pause
// and still bad at 60000 fires on the first report after turning it on again.
void KXCallSessionPrivate::enableQualityChecker(bool enable) {
    Lock lock(mQualityMutex);
    mQualityCheckerOn = enable;
}

// ---- received records

void KXCallSessionPrivate::handleMeta(KXCallIntermediatePtr record) {
    if (!record) return;
    // Failures and terminates are handled on the calling thread, ahead of waiting events, which
    // then do nothing. A non-zero result is tested first, so it gives reason 4 even on a terminate
    // record.
    if (record->mResult != 0) {
        endWithReason(static_cast<kxcall::EndReason>(4), true);
        return;
    }
    if (record->mOp == KXCallIntermediate::OP_TERMINATE) {
        // A negative end reason counts as 0. A terminate of our own is still sent in return.
        const int reason = record->mEndReason >= 0 ? record->mEndReason : 0;
        endWithReason(static_cast<kxcall::EndReason>(reason), true);
        return;
    }
    const int operation = record->mOperation;
    const int op = record->mOp;
    post([record, operation, op](KXCallSessionPrivate& self) {
        // Stream control comes as an operation of its own or as an op of a media request; both end
        // in one handler, which drops a repeat of the same type.
        if (operation == protocol::ConferenceBody::STREAM_CONTROL) {
            self.handleUpdateRemoteStreamControl(record);
            return;
        }
        if (operation != protocol::ConferenceBody::MEDIA_REQUEST) return;
        switch (op) {
            case KXCallIntermediate::OP_PONG: self.handleRemotePongMeta(record); break;
            case KXCallIntermediate::OP_CALLER_INITIATE: self.handleRemoteInitiateMeta(record, true); break;
            case KXCallIntermediate::OP_CALLEE_INITIATE: self.handleRemoteInitiateMeta(record, false); break;
            case KXCallIntermediate::OP_CANDIDATES: self.handleRemoteCandidateMeta(record); break;
            case KXCallIntermediate::OP_ANSWER: self.handleCalleeAnsweredInfo(record); break;
            case KXCallIntermediate::OP_STREAM_CONTROL: self.handleUpdateRemoteStreamControl(record); break;
            default: break;
        }
    });
}

void KXCallSessionPrivate::handleRemotePongMeta(KXCallIntermediatePtr /*record*/) {
    if (auto state = currentState()) state->handleRemotePong(sharedSelf());
}
void KXCallSessionPrivate::handleRemoteInitiateMeta(KXCallIntermediatePtr record, bool fromCaller) {
    if (auto state = currentState()) state->handleRemoteInitiateInfo(sharedSelf(), record, fromCaller);
}
void KXCallSessionPrivate::handleRemoteCandidateMeta(KXCallIntermediatePtr record) {
    if (auto state = currentState()) state->handleRemoteCandidate(sharedSelf(), record->mCandidates);
}
void KXCallSessionPrivate::handleCalleeAnsweredInfo(KXCallIntermediatePtr record) {
    if (auto state = currentState()) state->handleRemoteAnswerInfo(sharedSelf(), record);
}
void KXCallSessionPrivate::handleUpdateRemoteStreamControl(KXCallIntermediatePtr record) {
    const int type = record->mControlType;
    {
        Lock lock(mMutex);
        if (type == mRemoteControlType) return;
        mRemoteControlType = type;
    }
    const std::string callId = mCallId;
    withManager([&](KXCallManager& manager) {
        manager.broadcastCallStateChangedWithId(callId, static_cast<kxcall::StreamControlType>(type));
    });
}

// ---- media engine reports (engine thread): queued

void KXCallSessionPrivate::onReceiveLocalSdp(const std::string& sdp) {
    // Queued so that the engine's thread returns at once and the state gets the engine's reports
    // in their order.
    post([sdp](KXCallSessionPrivate& self) {
        if (auto state = self.currentState()) state->handleLocalSdp(self.sharedSelf(), sdp);
    });
}
void KXCallSessionPrivate::onReceiveLocalCandidate(const std::string& candidate) {
    post([candidate](KXCallSessionPrivate& self) {
        if (auto state = self.currentState()) state->handleLocalCandidate(self.sharedSelf(), candidate);
    });
}
void KXCallSessionPrivate::onReceiveSetup(const std::string& /*text*/) {
    post([](KXCallSessionPrivate& self) {
        // In mNetworkStatus 0 is connected, 1 poor quality and 2 disconnected. Set here without an
        // event, so a network-connected report that follows directly finds 0 and tells nothing.
        self.mNetworkStatus.store(0);
        if (auto state = self.currentState()) state->connected(self.sharedSelf());
    });
}
void KXCallSessionPrivate::onReceiveNetworkConnected() {
    post([](KXCallSessionPrivate& self) {
        // Drops a repeat. The status is stored inside the callback, so it changes only if there is
        // a manager to tell; otherwise a later report tries again.
        if (self.mNetworkStatus.load() == 0) return;
        const std::string callId = self.mCallId;
        self.withManager([&](KXCallManager& manager) {
            self.mNetworkStatus.store(0);
            manager.broadcastCallNetworkChangedWithId(callId, static_cast<kxcall::NetworkStatus>(0));
        });
    });
}
void KXCallSessionPrivate::onReceiveNetworkDisconnected() {
    post([](KXCallSessionPrivate& self) {
        // While the status is 2, quality reports are ignored; a setup or network-connected report
        // takes it back to 0.
        if (self.mNetworkStatus.load() == 2) return;
        const std::string callId = self.mCallId;
        self.withManager([&](KXCallManager& manager) {
            self.mNetworkStatus.store(2);
            manager.broadcastCallNetworkChangedWithId(callId, static_cast<kxcall::NetworkStatus>(2));
        });
    });
}
void KXCallSessionPrivate::onReceiveCallStatistics(std::shared_ptr<KXCallSessionStatistics> statistics) {
    if (!statistics) return;
    bool checkerOn = false;
    {
        Lock lock(mQualityMutex);
        checkerOn = mQualityCheckerOn;
    }
    int64_t now = 0;
    {
        Lock lock(mMutex);
        now = mClock();
    }
    // Stored and checked here, so the application reads this record as soon as it has handed it.
    Lock lock(mStatsMutex);
    mStatistics = statistics;
    if (!checkerOn) return;
    // Starting at 0 leaves the rtt watch without a bad time, so the first bad report starts its
    // clock: bad from 5000 on, it first fires at 17000. Any other start would count from the
    // checker's creation.
    if (!mQualityChecker) mQualityChecker = std::make_shared<KXCallQualityChecker>(0);
    int rtt = statistics->getConnectionRtt();
    int localVideo = statistics->getLocalVideoPacketsLostRate();
    int localAudio = statistics->getLocalAudioPacketsLostRate();
    int remoteVideo = statistics->getRemoteVideoPacketsLostRate();
    int remoteAudio = statistics->getRemoteAudioPacketsLostRate();
    const bool fired =
        mQualityChecker->update(now, rtt, localVideo, localAudio, remoteVideo, remoteAudio) != nullptr;
    // Back to 0 only once the watched values are good again, not on a mere quiet report.
    const bool good = mQualityChecker->lastValuesGood();
    // A reported hit resets the watches, which makes good true as well; reportCallQuality()
    // therefore tests fired first.
    if (!fired && !good) return;
    // The network change is queued: it is told after the call's events reported before it, and
    // judged against the network status those events leave.
    post([fired, good](KXCallSessionPrivate& self) { self.reportCallQuality(fired, good); });
}

// Moves the status between 0 and 1. From 0 a fired watch gives 1, the next good report gives 0,
// and a further good one leaves status at -1 and tells nothing. A watch firing again at 1 is told
// again; the checker keeps such reports at least 10 s apart.
void KXCallSessionPrivate::reportCallQuality(bool fired, bool good) {
    if (mNetworkStatus.load() == 2) return;
    int status = -1;
    if (fired) {
        status = 1;
    } else if (good && mNetworkStatus.load() == 1) {
        status = 0;
    }
    if (status < 0) return;
    const std::string callId = mCallId;
    withManager([&](KXCallManager& manager) {
        mNetworkStatus.store(status);
        manager.broadcastCallNetworkChangedWithId(callId, static_cast<kxcall::NetworkStatus>(status));
    });
}

// ---- timers

void KXCallSessionPrivate::sendWaitCalleePing() {
    // The record is completed under mMutex and sent outside it. Without a manager this ping is not
    // sent.
    auto record = std::make_shared<KXCallIntermediate>(KXCallIntermediate::OP_PING);
    {
        Lock lock(mMutex);
        record->mSessionId = mCallId;
        record->mServerCallId = mServerSessionId;
        record->mRemoteName = mRemoteName;
        record->mPeerName = mLocalName;
        record->mRouteFlag = mRouteFlag;
        record->mRouteKey = mRouteKey;
        record->mType = mType;
    }
    withManager([&](KXCallManager& manager) { manager.sendProbePing(record); });
}

void KXCallSessionPrivate::statusStartSendWaitRemotePing() {
    int interval = 0;
    {
        Lock lock(mMutex);
        interval = mTimeouts.probeIntervalMs;
    }
    // Weak because the session owns the timer: a strong reference in the callback would keep both
    // alive. The ping goes through post(), so none is sent once the call has ended.
    std::weak_ptr<KXCallSessionPrivate> weak = weak_from_this();
    KXTimer::Callback callback = [weak](KXTimer::Result result) {
        if (result != KXTimer::ELAPSED) return;
        if (auto self = weak.lock()) self->post([](KXCallSessionPrivate& s) { s.sendWaitCalleePing(); });
    };
    Lock lock(mTimerMutex);
    // Has to be tested under mTimerMutex: outside it, the call could end and stop its timers
    // between test and start, leaving a timer running on an ended call.
    if (isEnded()) return;
    if (mWaitCalleeTimer) {
        mWaitCalleeTimer->start(interval, callback, true);
    } else {
        mWaitCalleeTimer = std::make_unique<KXTimer>(interval, callback, true);
    }
}

void KXCallSessionPrivate::startPingTimer() {
    int32_t seconds = KXCallConfigs::MIN_PING_INTERVAL;
    withManager([&](KXCallManager& manager) {
        if (auto configs = manager.getCallConfigs()) seconds = configs->getPingInterval();
    });
    int unit = 0;
    {
        Lock lock(mMutex);
        unit = mTimeouts.pingUnitMs;
    }
    // Seconds times the length of a unit in ms: 20 with a unit of 1000 gives 20000.
    const int period = static_cast<int>(seconds) * unit;
    std::weak_ptr<KXCallSessionPrivate> weak = weak_from_this();
    KXTimer::Callback callback = [weak](KXTimer::Result result) {
        if (result != KXTimer::ELAPSED) return;
        if (auto self = weak.lock()) self->post([](KXCallSessionPrivate& s) { s.sendPing(); });
    };
    Lock lock(mTimerMutex);
    if (isEnded()) return;
    if (mPingTimer) {
        mPingTimer->start(period, callback, true);
    } else {
        mPingTimer = std::make_unique<KXTimer>(period, callback, true);
    }
}

// Sends through the manager, or straight through the chat client when there is none. Returns false
// when either helper manager is missing, the client is absent or not connected, or the send fails.
bool KXCallSessionPrivate::sendPing() {
    std::shared_ptr<KXSessionManager> sessionManager;
    std::shared_ptr<KXConfigManager> configManager;
    auto* body = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    auto record = std::make_shared<KXCallIntermediate>("", "", KXCallIntermediate::OP_PING);
    {
        Lock lock(mMutex);
        sessionManager = mSessionManager;
        configManager = mConfigManager;
        body->setSessionId(mCallId);
        body->setRouteKey(mRouteKey);
        body->setRouteFlag(mRouteFlag);
        if (!mCtx.empty()) record->mCtx = mCtx;
        if (!mServerSessionId.empty()) record->mServerCallId = mServerSessionId;
    }
    body->setContent(record->getContent());
    if (!sessionManager || !configManager) {
        // The one place here that frees body: past it, body goes to the manager or to the
        // Conference and is not touched again.
        delete body;
        return false;
    }
    protocol::JID to = KXCallUtils::jidFromString(mRemoteName, configManager->appKey(), configManager->chatDomain(), "");
    bool sent = false;
    bool viaManager = false;
    withManager([&](KXCallManager& manager) {
        viaManager = true;
        sent = manager.sendConference(to, body);
    });
    // Tells a manager that failed to send from no manager at all. In the first case body has
    // already been handed over, so it must not be used for a direct send.
    if (viaManager) return sent;
    protocol::Conference conference(to, body);
    if (!sessionManager->isConnected()) return false;
    auto& client = sessionManager->getChatClient();
    if (!client) return false;
    return client->send(conference, nullptr, -1, true);
}

// The timer is moved out under the lock and cancelled outside it, so cancel() does not hold up
// other users of mTimerMutex. A second call finds null and does nothing.
void KXCallSessionPrivate::stopWaitCalleeTimer() {
    std::unique_ptr<KXTimer> timer;
    {
        Lock lock(mTimerMutex);
        timer = std::move(mWaitCalleeTimer);
    }
    if (timer) timer->cancel();
}

// endWithReason() and the destructor both call this; whichever comes first takes the timer.
void KXCallSessionPrivate::stopPingTimer() {
    std::unique_ptr<KXTimer> timer;
    {
        Lock lock(mTimerMutex);
        timer = std::move(mPingTimer);
    }
    if (timer) timer->cancel();
}

}  // namespace kalvexo
