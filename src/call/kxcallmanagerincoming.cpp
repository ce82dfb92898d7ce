// Received call signalling: dispatch on receiveTaskQueue, pongs, offers and busy answers.
#include "call/kxcallmanager.h"
#include "config/kxconfigmanager.h"
#include "protocol/conferencebody.h"
#include "protocol/status.h"
#include "protocol/syncdl.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimeutil.h"

namespace kalvexo {

namespace {
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }
using Lock = std::lock_guard<std::recursive_mutex>;

// Records the peer sends (pings, initiates, candidates, answers, terminates, stream changes), as
// opposed to the service's replies.
bool isPeerRecord(const KXCallIntermediate& record) {
    return record.mOp >= 100 || record.mOperation == protocol::ConferenceBody::STREAM_CONTROL;
}
}  // namespace

std::string KXCallManager::lowercaseName(const std::string& name) { return KXStringUtil::lowercaseString(name); }

bool KXCallManager::senderMatches(const std::string& fromUser, const std::shared_ptr<KXCallSession>& call) {
    if (fromUser.empty()) return true;  // the service
    return call && KXStringUtil::lowercaseString(fromUser) == KXStringUtil::lowercaseString(call->getRemoteName());
}

void KXCallManager::handleConference(const protocol::Conference& conference) {
    auto copy = std::make_shared<protocol::Conference>(conference);
    mReceiveTaskQueue->addTask([this, copy] { handleReceived(*copy); });
}

void KXCallManager::handleReceived(const protocol::Conference& conference) {
    auto record = std::make_shared<KXCallIntermediate>(conference, "");
    // The sender as the server stamped it; the body's peer name is the sender's own claim.
    const std::string fromUser = conference.from().userName();
    std::string sessionId = record->mSessionId;
    const std::string conferenceId = record->mConferenceId;
    const std::string tsxId = record->mTsxId;
    if (sessionId.empty() && !tsxId.empty()) {
        sessionId = getTsxValue(tsxId, false);
        if (!sessionId.empty()) record->mSessionId = sessionId;
    }
    if (record->mOp == KXCallIntermediate::OP_INVITE) {
        onRecvInvite(record);
        return;
    }
    // An empty session id names no call.
    std::shared_ptr<KXCallSession> call = sessionId.empty() ? nullptr : getCurrent1v1Call(sessionId, false);
    const bool peerRecord = isPeerRecord(*record);
    // Only the service's replies wake a waiting request.
    const bool mayWake = !peerRecord && fromUser.empty();
    auto storeAndWake = [&](const std::string& key) {
        if (key.empty() || !mTracker->isWaiting(key)) return false;
        addNotifyResult(key, record);
        mTracker->notify(key, record->mResult);
        return true;
    };

    if (record->mResult != 0 && call && call->privateSession()) {
        errorLog() << "handleConference error: " << record->mResult;
        if (record->mResult < 0 && mayWake) {
            if (storeAndWake(sessionId) || storeAndWake(tsxId)) return;
        }
    }
    if ((sessionId.empty() && conferenceId.empty()) || record->mOperation < 0 ||
        (record->mOp < 0 && tsxId.empty())) {
        plainLog() << "kxcallmanager::handleConference error";
        return;
    }
    if (record->mOperation == protocol::ConferenceBody::MEDIA_REQUEST ||
        record->mOperation == protocol::ConferenceBody::STREAM_CONTROL) {
        if (!tsxId.empty() && record->mEndReason == 0 && mayWake) {
            if (storeAndWake(sessionId) || storeAndWake(tsxId)) return;
        }
        if (record->mOp == KXCallIntermediate::OP_PING) {
            if (const protocol::ConferenceBody* body = conference.conferenceBody()) {
                record->mRouteKey = body->routeKey();
                record->mRouteFlag = body->routeFlag();
            }
            // The pong goes to whoever sent the ping.
            record->mPeerName = fromUser;
            onRecvCallRemotePing(record);
            return;
        }
        if (record->mOp == KXCallIntermediate::OP_CALLER_INITIATE) {
            // The callee's remote party is the sender.
            record->mPeerName = fromUser;
            onRecvCallRemoteInitiate(record);
            return;
        }
        if (record->mOp == KXCallIntermediate::OP_CANDIDATES && !call) {
            storeEarlyCandidates(record, fromUser);
        }
    }
    std::shared_ptr<KXCallSessionPrivate> engine = call ? call->privateSession() : nullptr;
    if (engine) {
        const bool fromPeer = peerRecord ? senderMatches(fromUser, call) : fromUser.empty();
        if (!fromPeer) {
            plainLog() << "kxcallmanager::handleConference error: wrong sender " << fromUser;
            return;
        }
        debugLog() << "kxcallmanager::handleConference has 1v1 call" << sessionId;
        engine->handleMeta(record);
    } else {
        plainLog() << "kxcallmanager::handleConference error: no call" << sessionId;
    }
}

void KXCallManager::storeEarlyCandidates(const KXCallIntermediatePtr& record, const std::string& fromUser) {
    if (fromUser.empty()) return;
    const std::size_t cap = timeouts().earlyCandidateCap;
    Lock lock(mEarlyMutex);
    mEarlyCandidates.push_back(EarlyCandidate{record, fromUser});
    while (mEarlyCandidates.size() > cap) mEarlyCandidates.pop_front();
}

void KXCallManager::handleSync(const protocol::SyncDL& reply) {
    int code = 0;
    if (const protocol::Status* status = reply.status()) {
        if (status->statusCode() != 0) {
            code = 303;
            if (status->statusCode() == 1 && status->reason() == "blocked") code = 806;
        }
    }
    mTracker->notify(KXTimeUtil::strTimestamp(static_cast<int64_t>(reply.metaId())), code);
}

void KXCallManager::onRecvCallRemotePing(KXCallIntermediatePtr record) {
    if (!record || record->mSessionId.empty() || record->mPeerName.empty() || record->mResult != 0) return;
    std::shared_ptr<KXCallSession> current = getCurrent1v1Call("", false);
    if (current && current->getCallId() == record->mSessionId) return;
    mSendTaskQueue->addTask([this, record] {
        auto pong = std::make_shared<KXCallIntermediate>(KXCallIntermediate::OP_PONG);
        pong->mSessionId = record->mSessionId;
        pong->mServerCallId = record->mServerCallId;
        pong->mRemoteName = record->mPeerName;
        pong->mRouteFlag = record->mRouteFlag;
        pong->mRouteKey = record->mRouteKey;
        sendProbePong(pong);
    });
}

void KXCallManager::sendBusy(const KXCallIntermediatePtr& offer) {
    auto busy = std::make_shared<KXCallIntermediate>(KXCallIntermediate::OP_TERMINATE);
    busy->mSessionId = offer->mSessionId;
    busy->mServerCallId = offer->mServerCallId;
    busy->mRemoteName = offer->mPeerName;
    busy->mType = offer->mType;
    busy->mEndReason = 3;
    busy->mRouteKey = offer->mRouteKey;
    busy->mRouteFlag = offer->mRouteFlag;
    sendTerminate(busy);
}

void KXCallManager::onRecvCallRemoteInitiate(KXCallIntermediatePtr record) {
    debugLog() << "KXCallManager::onRecvCallRemoteInitiate";
    if (!record || record->mPeerName.empty()) return;
    if (record->mResult != 0) {
        sendBusy(record);
        return;
    }
    {
        Lock lock(mCurrentMutex);
        if (mCurrent1v1Call && mCurrent1v1Call->getCallId() == record->mSessionId) return;
    }
    // Call modes above 0 are not supported here: refused as busy, no call is made.
    if (record->mCallMode > 0 || record->mSessionId.empty()) {
        sendBusy(record);
        return;
    }
    KXError error(0, "");
    const std::string localName = mConfigManager->loginInfo().loginUser();
    std::shared_ptr<KXCallSession> call =
        create1v1CallSession(record->mSessionId, localName, lowercaseName(record->mPeerName), false,
                             static_cast<kxcall::Type>(record->mType < 0 ? 0 : record->mType), error);
    std::shared_ptr<KXCallSessionPrivate> engine = call ? call->privateSession() : nullptr;
    if (error.code != 0 || !engine) {
        sendBusy(record);
        return;
    }
    engine->setManager(mSessionManager, mConfigManager, this);
    engine->setWillRecordStream(record->mIsRecord);
    engine->setServerVideoId(record->mContentConferenceId);
    debugLog() << "intermediate->recordId: " << call->getServerRecordId();
    engine->handleMeta(record);
    std::deque<EarlyCandidate> early;
    {
        Lock lock(mEarlyMutex);
        early.swap(mEarlyCandidates);
    }
    // Only the offer's own candidates, from the offer's sender.
    const std::string sender = lowercaseName(record->mPeerName);
    for (const EarlyCandidate& candidate : early) {
        if (candidate.record->mSessionId == record->mSessionId && lowercaseName(candidate.fromUser) == sender) {
            engine->handleMeta(candidate.record);
        }
    }
}

}  // namespace kalvexo
