// The status operations of a call session: what the states run when an event moves the call on.
// All run on the session's queue.
#include "call/kxcallmanager.h"
#include "call/kxcallsessionprivate.h"
#include "call/kxcallutils.h"
#include "runtime/kxlog.h"
#include "runtime/kxtimeutil.h"
#include "session/kxsessionmanager.h"

namespace kalvexo {

namespace {
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }
using Lock = std::lock_guard<std::recursive_mutex>;
const kxcall::EndReason kFail = static_cast<kxcall::EndReason>(4);
}  // namespace

// Swaps the state under mStateMutex. The calls made through currentState() in this file hold their
// own shared pointer, so a state whose method is running survives being replaced here. A null
// status clears the state without a log line.
void KXCallSessionPrivate::changeCallSessionStatus(std::shared_ptr<KXCallSessionStatus> status) {
    Lock lock(mStateMutex);
    if (mState && status) {
        plainLog() << "call status changed: from " << mState->getDescription() << " to " << status->getDescription();
    }
    mState = std::move(status);
}

// Creates the media engine's call, moves the state on and then configures the engine. False means
// the call is over, because this method ended it or because it ended during the wait, so a caller
// with further steps must stop there.
bool KXCallSessionPrivate::statusCreateRtc() {
    if (!mRtcProxy) {
        endWithReason(kFail, true);
        return false;
    }
    std::string rtcConfig;
    {
        Lock lock(mMutex);
        rtcConfig = mRtcConfig;
    }
    // Up to 3 s on the engine's thread, which may report meanwhile: no lock held. Its reports are
    // queued behind this task.
    const bool created = mRtcProxy->createRtc(sharedSelf(), mCallId, mRemoteName, mType, rtcConfig);
    if (isEnded()) {
        // Ended while the engine was creating it: close what it made, nothing more.
        if (created) {
            Lock lock(mRtcMutex);
            mRtcProxy->endRtc(mCallId);
        }
        return false;
    }
    if (!created) {
        endWithReason(kFail, true);
        return false;
    }
    std::shared_ptr<KXSessionManager> sessionManager;
    int64_t now = 0;
    {
        Lock lock(mMutex);
        sessionManager = mSessionManager;
        now = mClock();
    }
    const std::string netType = KXCallUtils::getNetworkTypeDescription(
        sessionManager ? sessionManager->networkType() : KXNetworkListener::NONE);
    {
        Lock lock(mStatsMutex);
        mMetaStatistics->mNetType = netType;
        // This is the clock reading at creation, not yet a duration.
        mMetaStatistics->mLength = now;
    }
    // From Pending this moves the call to Ready; a caller that waited for the callee is in Ready
    // already.
    if (auto state = currentState()) state->createdRtc(sharedSelf());
    Lock lock(mRtcMutex);
    mRtcProxy->setRtcConfigure(mCallId, mType, mIsCaller, rtcConfig);
    return true;
}

void KXCallSessionPrivate::statusSetIsAutoAnswer(bool value) {
    Lock lock(mMutex);
    mAutoAnswer = value;
}

// The initiate record needs the local description and a first candidate, which can arrive in
// either order; whichever comes second sends it, here or in statusReceiveLocalCandidate. For
// example, with candidates A, B and C reported in Ready, A is stored as the first and B and C are
// kept; the description then goes out with A, followed by one record each for B and C.
void KXCallSessionPrivate::statusReceiveInitiateLocalSdp(const std::string& sdp) {
    if (sdp.empty()) {
        endWithReason(kFail, true);
        return;
    }
    std::string first;
    {
        Lock lock(mMutex);
        mOfferSdp = sdp;
        first = mFirstLocalCandidate;
    }
    if (!first.empty()) {
        sendInitiateMeta(sdp, first);
    } else if (sdp.find("candidate") != std::string::npos) {
        {
            Lock lock(mMutex);
            // The description already has candidate text in it, so no first candidate is awaited.
            // The slot gets a marker text so that a later candidate goes out in its own record
            // instead of starting a second initiate record.
            mFirstLocalCandidate = "candidate";
        }
        sendInitiateMeta(sdp, "");
    } else {
        // Returning leaves nothing behind: candidates are kept only once the first slot is filled,
        // and it is still empty.
        return;
    }
    Lock lock(mCandidatesMutex);
    for (const std::string& candidate : mLocalCandidates) sendLocalCandidateMeta(candidate);
    mLocalCandidates.clear();
}

void KXCallSessionPrivate::sendInitiateMeta(const std::string& sdp, const std::string& candidate) {
    auto record = std::make_shared<KXCallIntermediate>(mIsCaller ? KXCallIntermediate::OP_CALLER_INITIATE
                                                                 : KXCallIntermediate::OP_CALLEE_INITIATE);
    record->mSdp = sdp;
    record->mCandidates = {candidate};
    sendMeta(record);
    if (auto state = currentState()) state->sentInitiateInfo(sharedSelf());
    bool waitForSetup = true;
    {
        Lock lock(mMutex);
        waitForSetup = mWaitForSetup;
    }
    // A callee whose caller's record had mPranswer false counts as connected as soon as its
    // initiate record is sent. A caller, or a callee told to wait, stays in Initiated until
    // connected() runs.
    if (!mIsCaller && !waitForSetup) {
        {
            Lock lock(mStateMutex);
            mState = std::make_shared<KXCallSessionStatusConnected>();
        }
        const std::string callId = mCallId;
        withManager([&](KXCallManager& manager) { manager.broadcastCallConnectedWithId(callId); });
    }
}

void KXCallSessionPrivate::sendLocalCandidateMeta(const std::string& candidate) {
    auto record = std::make_shared<KXCallIntermediate>(KXCallIntermediate::OP_CANDIDATES);
    record->mCandidates = {candidate};
    sendMeta(record);
}

// The first candidate travels in the initiate record; later ones are kept or sent by themselves,
// as the state asks through keep. An empty candidate is ignored unless it is the first.
void KXCallSessionPrivate::statusReceiveLocalCandidate(const std::string& candidate, bool keep) {
    std::string offer;
    bool first = false;
    {
        Lock lock(mMutex);
        if (mFirstLocalCandidate.empty()) {
            // An empty first candidate must still mark the slot as taken, because an empty slot
            // means that none has come.
            mFirstLocalCandidate = candidate.empty() ? std::string("candidate") : candidate;
            first = true;
            offer = mOfferSdp;
        }
    }
    if (first) {
        if (!offer.empty()) sendInitiateMeta(offer, candidate);
        return;
    }
    if (candidate.empty()) return;
    if (keep) {
        Lock lock(mCandidatesMutex);
        mLocalCandidates.push_back(candidate);
        return;
    }
    auto record = std::make_shared<KXCallIntermediate>(KXCallIntermediate::OP_CANDIDATES);
    record->mRtcId = getRtcId();
    record->mCandidates = {candidate};
    sendMeta(record);
}

// Completes a record with the call's identifiers and route, then hands it to the manager after
// mMutex is released. The names do not match one to one: mCallId goes into mSessionId, and
// mServerSessionId into mServerCallId.
void KXCallSessionPrivate::sendMeta(KXCallIntermediatePtr record) {
    if (!record) return;
    // After the end only the terminate goes out.
    if (record->mOp != KXCallIntermediate::OP_TERMINATE && isEnded()) return;
    {
        Lock lock(mMutex);
        record->mSessionId = mCallId;
        record->mServerCallId = mServerSessionId;
        record->mRemoteName = mRemoteName;
        record->mRouteKey = mRouteKey;
        record->mRouteFlag = mRouteFlag;
        switch (record->mOp) {
            case KXCallIntermediate::OP_CALLER_INITIATE:
                record->mExt = mExt;
                // The peer gets mRtcConfig2, while mRtcConfig is what this side's own engine is
                // created with.
                record->mRtcConfig = mRtcConfig2;
                [[fallthrough]];
            case KXCallIntermediate::OP_CALLEE_INITIATE:
            case KXCallIntermediate::OP_CANDIDATES:
            case KXCallIntermediate::OP_ANSWER:
                record->mRtcId = mRtcId;
                record->mCtx = mCtx;
                record->mType = mType;
                break;
            default: break;
        }
    }
    switch (record->mOp) {
        case KXCallIntermediate::OP_CALLER_INITIATE:
        case KXCallIntermediate::OP_CALLEE_INITIATE:
        case KXCallIntermediate::OP_CANDIDATES:
        case KXCallIntermediate::OP_ANSWER:
            withManager([&](KXCallManager& manager) { manager.sendCallInfoMeta(record); });
            break;
        case KXCallIntermediate::OP_TERMINATE: {
            Lock lock(mStatsMutex);
            record->mMetaStatistics = mMetaStatistics;
        }
            withManager([&](KXCallManager& manager) { manager.sendTerminate(record); });
            break;
        // Records with another op are filled in above but not handed to the manager from here.
        default: break;
    }
}

void KXCallSessionPrivate::statusReceiveCalleeOnline() {
    stopWaitCalleeTimer();
    statusCreateRtc();
}

// Takes the call over from the caller's initiate record. The fields are stored before the engine
// is created because statusCreateRtc reads mRtcConfig, and because sendMeta takes the ids, route
// and context of later records from them.
void KXCallSessionPrivate::statusReceiveCallerInitiateInfo(KXCallIntermediatePtr record) {
    if (mIsCaller || !record) return;
    {
        Lock lock(mMutex);
        mServerSessionId = record->mServerCallId;
        mServerVideoId = record->mContentConferenceId;
        mRtcId = record->mRtcId;
        mRouteKey = record->mRouteKey;
        mRouteFlag = record->mRouteFlag;
        mCtx = record->mCtx;
        mExt = record->mExt;
        mRtcConfig = record->mRtcConfig;
        mWaitForSetup = record->mPranswer;
    }
    if (!statusCreateRtc()) return;
    {
        // Held across the description and its candidates, so no other operation under mRtcMutex
        // comes between them; giveRemoteJson takes the recursive mutex again.
        Lock lock(mRtcMutex);
        giveRemoteJson(record->mSdp);
        for (const std::string& candidate : record->mCandidates) giveRemoteJson(candidate);
    }
    const std::string callId = mCallId;
    withManager([&](KXCallManager& manager) { manager.broadcastCallRemoteInitiateWithId(callId); });
}

void KXCallSessionPrivate::giveRemoteJson(const std::string& text) {
    if (!mRtcProxy) return;
    Lock lock(mRtcMutex);
    mRtcProxy->setRtcRemoteJson(mCallId, text);
}

void KXCallSessionPrivate::statusReceiveCalleeInitiateInfo(KXCallIntermediatePtr record) {
    if (!record) return;
    if (record->mAutoAnswer) statusSetIsAutoAnswer(true);
    giveRemoteJson(record->mSdp);
    for (const std::string& candidate : record->mCandidates) giveRemoteJson(candidate);
    Lock lock(mCandidatesMutex);
    // Candidates kept earlier follow the callee's description and are then cleared, so the engine
    // gets each of them once.
    for (const std::string& candidate : mRemoteCandidates) giveRemoteJson(candidate);
    mRemoteCandidates.clear();
}

void KXCallSessionPrivate::statusReceiveRemoteCandidates(std::vector<std::string> cands, bool keep) {
    Lock lock(mCandidatesMutex);
    if (keep) {
        mRemoteCandidates.insert(mRemoteCandidates.end(), cands.begin(), cands.end());
        return;
    }
    for (const std::string& candidate : cands) giveRemoteJson(candidate);
}

// Tells the manager of the connection, then acts on what had to wait for it: first an early local
// answer, then the callee's stored answer record.
void KXCallSessionPrivate::statusSetupConnect() {
    const std::string callId = mCallId;
    withManager([&](KXCallManager& manager) { manager.broadcastCallConnectedWithId(callId); });
    bool autoAnswer = false;
    KXCallIntermediatePtr answer;
    {
        Lock lock(mMutex);
        autoAnswer = mAutoAnswer;
        mAutoAnswer = false;
    }
    if (autoAnswer) {
        if (auto state = currentState()) state->answer(sharedSelf());
    }
    {
        Lock lock(mMutex);
        answer = std::move(mStoredCalleeAnswer);
        mStoredCalleeAnswer.reset();
    }
    if (answer) {
        // The state is fetched again because the automatic answer may just have changed it to
        // Answered.
        if (auto state = currentState()) state->handleRemoteAnswerInfo(sharedSelf(), answer);
    }
}

void KXCallSessionPrivate::statusSetupAnswer() {
    errorLog() << "KXCallSessionPrivate::statusSetupAnswer()";
    // Only the callee has its engine create an answer; the resulting local description comes back
    // as a later event and leaves through statusReceiveAnswerLocalSdp. On the caller's side this
    // method just tells the manager and starts the ping timer.
    if (mRtcProxy && !mIsCaller) {
        debugLog() << "KXCallSessionPrivate::createRtcAnswer()";
        Lock lock(mRtcMutex);
        mRtcProxy->createRtcAnswer(mCallId);
    }
    const std::string callId = mCallId;
    withManager([&](KXCallManager& manager) { manager.broadcastCallAnsweredWithId(callId); });
    startPingTimer();
}

void KXCallSessionPrivate::statusReceiveCalleeAnsweredInfo(KXCallIntermediatePtr record) {
    debugLog() << "KXCallSessionPrivate::statusReceiveCalleeAnsweredInfo";
    if (!record) return;
    giveRemoteJson(record->mSdp);
    for (const std::string& candidate : record->mCandidates) giveRemoteJson(candidate);
    const std::string callId = mCallId;
    withManager([&](KXCallManager& manager) { manager.broadcastCallAnsweredWithId(callId); });
    startPingTimer();
}

// An empty description is ignored here, whereas in statusReceiveInitiateLocalSdp it ends the call.
void KXCallSessionPrivate::statusReceiveAnswerLocalSdp(const std::string& sdp) {
    if (sdp.empty()) return;
    auto record = std::make_shared<KXCallIntermediate>(KXCallIntermediate::OP_ANSWER);
    record->mSdp = sdp;
    sendMeta(record);
}

// There is a single slot, so a second early answer replaces the first. statusSetupConnect empties
// it.
void KXCallSessionPrivate::statusCacheRemoteAnswerInfo(KXCallIntermediatePtr record) {
    Lock lock(mMutex);
    mStoredCalleeAnswer = std::move(record);
}

}  // namespace kalvexo
