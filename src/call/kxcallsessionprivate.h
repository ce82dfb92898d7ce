#ifndef KALVEXO_KXCALLSESSIONPRIVATE_H
#define KALVEXO_KXCALLSESSIONPRIVATE_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "call/kxcalldefines.h"
#include "call/kxcallintermediate.h"
#include "call/kxcallqualitychecker.h"
#include "call/kxcallrtclistener.h"
#include "call/kxcallrtcproxyinterface.h"
#include "call/kxcallsessionmetastatistics.h"
#include "call/kxcallsessionstatistics.h"
#include "call/kxcallsessionstatus.h"
#include "runtime/kxtaskqueue.h"
#include "runtime/kxtimer.h"

namespace kalvexo {

class KXCallManager;
class KXCallSession;
class KXConfigManager;
class KXSessionManager;

// How sessions reach their call manager: the manager owns one, sessions share it, and the
// manager's destructor clears the pointer under the mutex, so no session call reaches a destroyed
// manager. The mutex is held for the length of each call into the manager; the manager never
// holds its own locks while it calls into a session.
struct KXCallManagerLink {
    std::recursive_mutex mutex;
    KXCallManager* manager = nullptr;  // guarded by mutex; not owned
};

// The engine of one one-to-one call: its identifiers, its state, its talk with the media engine
// and the peer, its timers and statistics.
//
// Owned by shared pointer (its KXCallSession handle, the call manager, the media engine's listener
// reference). Threads and serialisation: every event of the call (the server's configuration, the
// peer's records, the media engine's reports, the user's answer, timer firings) is posted to the
// session's own single-worker queue and handled there one at a time in arrival order, createRtc
// included; the application's operations (update, switchCamera, enableQualityChecker, getters)
// return at once on the calling thread. A statistics report is stored and checked on the
// reporting thread; only the network change it causes is queued. endWithReason runs on its
// caller's thread; only its first call acts, and after it queued events and timers do nothing.
// Locks (all recursive, none held across a wait on the media engine or a call into the manager,
// except mControlMutex, which only serialises stream-control updates):
// - mMutex: the set-up fields (ids, route, ctx, configurations, ext), the auto-answer flag, the
//   stored callee answer, the offer description and first local candidate, the stream values.
// - mStateMutex: the current state pointer.
// - mStatsMutex: the statistics records and the quality checker; mQualityMutex: its switch.
// - mCandidatesMutex: both candidate stores.
// - mRtcMutex: held around the media engine's non-waiting operations.
// - mTimerMutex: both timers; a timer starts only while the call has not ended.
// Queued tasks and timer callbacks hold the session by weak reference.
class KXCallSessionPrivate : public std::enable_shared_from_this<KXCallSessionPrivate>, public KXCallRtcListener {
public:
    using Clock = std::function<int64_t()>;

    KXCallSessionPrivate(const std::string& callId, const std::string& localName, const std::string& remoteName,
                         bool isCaller, kxcall::Type type, KXCallRtcProxyInterface* rtcProxy,
                         std::shared_ptr<KXCallRtcProxyInterface> rtcProxyShare = nullptr);
    ~KXCallSessionPrivate() override;

    std::string getCallId() const { return mCallId; }
    std::string getSessionId() const;
    std::string getServerVideoId() const;
    bool willRecordStream() const;
    bool willMergeStream() const;
    std::string getLocalName() const { return mLocalName; }
    std::string getRemoteName() const { return mRemoteName; }
    kxcall::Type getType() const { return mType; }
    bool getIsCaller() const { return mIsCaller; }
    std::string getExt() const;
    int getStatus();
    std::string getStatusDescription();
    std::shared_ptr<KXCallSessionStatistics> getCallStatistics();
    int getNetworkStatus() const { return mNetworkStatus.load(); }
    int getLocalControlType() const;
    int getRemoteControlType() const;
    std::string getRtcId() const;
    bool isEnded() const { return mEnded.load(); }

    void setWillRecordStream(bool value);
    void setServerVideoId(const std::string& value);
    void setManager(std::shared_ptr<KXSessionManager> sessionManager, std::shared_ptr<KXConfigManager> configManager,
                    KXCallManager* callManager);
    // Tests: the waits, and the clock of the call length and the quality checker.
    void setTimeouts(const KXCallTimeouts& timeouts);
    void setClock(Clock clock);
    // Returns once every event queued before the call has been handled (or dropped). Not from the
    // session's own queue.
    void flush();

    void setupCallerWithServerConfig(KXCallIntermediatePtr reply, bool waitForCallee);
    std::shared_ptr<KXCallSessionPrivate> sharedSelf();
    void answer();
    // True when this call ended the call (the first end); later calls do nothing.
    bool endWithReason(kxcall::EndReason reason, bool tell);
    // With `ended` (the session the manager gave up at the end's start), the end is reported.
    void sendEndMeta(bool sendTerminate, kxcall::EndReason reason, std::shared_ptr<KXCallSession> ended);
    int updateStreamControlType(kxcall::StreamControlType type);
    void switchCamera();
    void enableQualityChecker(bool enable);
    void handleMeta(KXCallIntermediatePtr record);

    // KXCallRtcListener: each report is queued, but statistics are stored (and checked) at once.
    void onReceiveLocalSdp(const std::string& sdp) override;
    void onReceiveLocalCandidate(const std::string& candidate) override;
    void onReceiveLocalCandidateCompleted() override {}
    void onReceiveSetup(const std::string& text) override;
    void onReceiveClose(const std::string& /*text*/) override {}
    void onReceiveError(std::shared_ptr<KXError> /*error*/) override {}
    void onReceiveCallStatistics(std::shared_ptr<KXCallSessionStatistics> statistics) override;
    void onReceiveNetworkConnected() override;
    void onReceiveNetworkDisconnected() override;

    // Status operations, called by the states on the session's queue.
    void changeCallSessionStatus(std::shared_ptr<KXCallSessionStatus> status);
    void statusStartSendWaitRemotePing();
    bool statusCreateRtc();
    void statusSetIsAutoAnswer(bool value);
    void statusReceiveInitiateLocalSdp(const std::string& sdp);
    void sendInitiateMeta(const std::string& sdp, const std::string& candidate);
    void sendLocalCandidateMeta(const std::string& candidate);
    void statusReceiveLocalCandidate(const std::string& candidate, bool keep);
    void sendMeta(KXCallIntermediatePtr record);
    void statusReceiveCalleeOnline();
    void statusReceiveCallerInitiateInfo(KXCallIntermediatePtr record);
    void statusReceiveCalleeInitiateInfo(KXCallIntermediatePtr record);
    void statusReceiveRemoteCandidates(std::vector<std::string> cands, bool keep);
    void statusSetupConnect();
    void statusSetupAnswer();
    void statusReceiveCalleeAnsweredInfo(KXCallIntermediatePtr record);
    void statusReceiveAnswerLocalSdp(const std::string& sdp);
    void statusCacheRemoteAnswerInfo(KXCallIntermediatePtr record);

    // Timers.
    void sendWaitCalleePing();
    void startPingTimer();
    bool sendPing();
    void stopWaitCalleeTimer();
    void stopPingTimer();

private:
    void post(std::function<void(KXCallSessionPrivate&)> task);
    std::shared_ptr<KXCallSessionStatus> currentState();
    void handleRemotePongMeta(KXCallIntermediatePtr record);
    void handleRemoteInitiateMeta(KXCallIntermediatePtr record, bool fromCaller);
    void handleRemoteCandidateMeta(KXCallIntermediatePtr record);
    void handleCalleeAnsweredInfo(KXCallIntermediatePtr record);
    void handleUpdateRemoteStreamControl(KXCallIntermediatePtr record);
    // On the queue: the network status a quality check asks for, and its event.
    void reportCallQuality(bool fired, bool good);
    void giveRemoteJson(const std::string& text);
    // Calls `call` with the manager while it exists; false when there is none.
    bool withManager(const std::function<void(KXCallManager&)>& call);

    // Set once at construction.
    const std::string mCallId;
    const std::string mLocalName;
    const std::string mRemoteName;
    const kxcall::Type mType;
    const bool mIsCaller;
    KXCallRtcProxyInterface* const mRtcProxy;  // not owned; may be null
    // Keeps a shared media engine alive for the session's life (declared early: released after
    // the task queue and timers are gone).
    const std::shared_ptr<KXCallRtcProxyInterface> mRtcProxyShare;

    mutable std::recursive_mutex mMutex;
    std::string mExt;
    int mLocalControlType = -1;
    int mRemoteControlType = -1;
    std::string mServerSessionId;
    std::string mServerVideoId;
    bool mWillRecord = false;
    bool mWillMerge = false;
    int mRouteFlag = 1;
    std::string mRouteKey;
    std::string mCtx;
    std::string mRtcId;
    std::string mRtcConfig;
    std::string mRtcConfig2;
    KXCallIntermediatePtr mStoredCalleeAnswer;
    bool mAutoAnswer = false;
    std::string mOfferSdp;
    std::string mFirstLocalCandidate;
    bool mWaitForSetup = false;

    std::recursive_mutex mQualityMutex;
    bool mQualityCheckerOn = false;  // guarded by mQualityMutex

    std::atomic<int> mNetworkStatus{2};
    std::atomic<bool> mEnded{false};

    std::recursive_mutex mStatsMutex;
    std::shared_ptr<KXCallSessionStatistics> mStatistics;       // guarded by mStatsMutex
    std::shared_ptr<KXCallSessionMetaStatistics> mMetaStatistics;  // guarded by mStatsMutex
    std::shared_ptr<KXCallQualityChecker> mQualityChecker;      // guarded by mStatsMutex

    // Set by setManager before any event reaches the session; read afterwards.
    std::shared_ptr<KXSessionManager> mSessionManager;
    std::shared_ptr<KXConfigManager> mConfigManager;
    std::shared_ptr<KXCallManagerLink> mManagerLink;
    KXCallTimeouts mTimeouts;
    Clock mClock;

    std::recursive_mutex mRtcMutex;
    std::recursive_mutex mControlMutex;

    std::recursive_mutex mTimerMutex;
    std::unique_ptr<KXTimer> mWaitCalleeTimer;  // guarded by mTimerMutex
    std::unique_ptr<KXTimer> mPingTimer;        // guarded by mTimerMutex

    std::recursive_mutex mStateMutex;
    std::shared_ptr<KXCallSessionStatus> mState;  // guarded by mStateMutex

    std::recursive_mutex mCandidatesMutex;
    std::vector<std::string> mLocalCandidates;   // guarded by mCandidatesMutex
    std::vector<std::string> mRemoteCandidates;  // guarded by mCandidatesMutex

    // Last: destroyed first, so no queued task outlives the fields it uses.
    std::shared_ptr<KXTaskQueue> mTaskQueue;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLSESSIONPRIVATE_H
