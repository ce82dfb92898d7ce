#ifndef KALVEXO_KXCALLMANAGER_H
#define KALVEXO_KXCALLMANAGER_H

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "call/kxcalldefines.h"
#include "call/kxcallintermediate.h"
#include "call/kxcallmanagerinterface.h"
#include "call/kxcallsession.h"
#include "call/kxcallsessionprivate.h"
#include "protocol/handlers.h"
#include "runtime/kxmanagerbase.h"
#include "runtime/kxsemaphoretracker.h"
#include "runtime/kxtaskqueue.h"

namespace kalvexo {

class KXConfigManager;
class KXSessionManager;

namespace protocol {
class ChatClient;
class Conference;
class ConferenceBody;
class JID;
}  // namespace protocol

// One-to-one calls and conferences: the current call, the application's listeners, RTC proxy and
// options, the signalling sent and received over the chat stream, the reply tracker of the
// configuration and ticket requests, invitations and the media service's REST requests.
//
// Owned by the client facade, built on first use and deleted after logout. Threads: the
// application's operations run on the caller's thread; received conferences are handled on
// receiveTaskQueue; outgoing set-ups and pongs run on sendTaskQueue; listener events on the
// session manager's callback thread, in posting order.
// Locks, each a recursive mutex guarding the item declared after it, held only for the item's
// own operation: none is held while the manager calls into a call session or the media engine,
// or waits. The listener hub's mutex is held while an event walks the listeners, the conference
// listener's while its onReceiveInvite runs (on receiveTaskQueue). Ticket and media requests
// block the caller's thread.
class KXCallManager : public KXManagerBase,
                      public KXCallManagerInterface,
                      public protocol::CallEventHandler,
                      public protocol::SyncTrackHandler {
public:
    using Timeouts = KXCallTimeouts;

    // Replaces the chat stream: what the manager and its sessions send, and the connection test.
    // Tests use it to join managers in one process; unset, the session's protocol client is used.
    struct Transport {
        std::function<void(const protocol::Conference&)> send;
        std::function<bool()> connected;
    };

    KXCallManager(std::shared_ptr<KXSessionManager> sessionManager, std::shared_ptr<KXConfigManager> configManager,
                  Timeouts timeouts = Timeouts());
    ~KXCallManager() override;
    KXCallManager(const KXCallManager&) = delete;
    KXCallManager& operator=(const KXCallManager&) = delete;

    void onDestroy() override;

    // KXCallManagerInterface
    void addListener(KXCallManagerListener* listener) override;
    void removeListener(KXCallManagerListener* listener) override;
    void clearListeners() override;
    void setRtcProxy(KXCallRtcProxyInterface* proxy) override;
    // A shared media engine: every call session made while it is set keeps a share of it, so a
    // replaced engine lives on while the calls made with it do.
    void setRtcProxy(std::shared_ptr<KXCallRtcProxyInterface> proxy);
    void handleConference(const protocol::Conference& conference) override;
    void handleSync(const protocol::SyncDL& reply) override;
    std::shared_ptr<KXCallConfigs> getCallConfigs() override;
    void setCallConfigs(std::shared_ptr<KXCallConfigs> configs) override;
    std::shared_ptr<KXCallSession> asyncMakeCall(const std::string& remoteName, kxcall::Type type,
                                                 const std::string& ext, KXError& error, bool record,
                                                 bool recordMerge) override;
    void asyncAnswerCall(const std::string& callId, KXError& error) override;
    void asyncEndCall(const std::string& callId, kxcall::EndReason reason) override;
    void updateCall(const std::string& callId, kxcall::StreamControlType type, KXError& error) override;
    void forceEndAllCall() override;
    void setCallConferenceListener(KXCallConferenceListener* listener) override;
    void removeCallConferenceListener() override;
    std::string confCreatorGetTicketFromServer(std::string& conferenceId, std::string& password,
                                               KXError& error) override;
    std::string confMemberGetTicketFromServer(const std::string& conferenceId, const std::string& password,
                                              KXError& error) override;
    void inviteUserToJoinConference(const std::string& conferenceId, const std::string& userName,
                                    const std::string& password, const std::string& ext, KXError& error) override;
    std::string requestMediaFromServer(KXMediaRestOp op, const std::string& json, KXError& error) override;

    // Conferences: the ticket request waits for its reply up to the ticket wait, on the caller's
    // thread; the reply is matched by its transaction id on receiveTaskQueue.
    std::string getConfTicketFromServer(std::string& conferenceId, std::string& password, bool isCreate,
                                        KXError& error);
    // The path a media operation appends to the REST base URL; empty outside 0 to 6.
    static std::string mediaRestPath(KXMediaRestOp op);

    // The current-call slot.
    std::shared_ptr<KXCallSession> getCurrent1v1Call(const std::string& callId, bool remove);
    void resetCurrent1v1Call(const std::string& callId);
    std::shared_ptr<KXCallSession> create1v1CallSession(const std::string& callId, const std::string& localName,
                                                        const std::string& remoteName, bool isCaller,
                                                        kxcall::Type type, KXError& error);
    void cancelWaitNotify(const std::string& callId);
    static kxcall::EndReason result2EndReason(int result);
    static int result2ErrorCode(int result);

    // Events.
    void broadcastCallRemoteInitiateWithId(std::string callId);
    void broadcastCallRemoteInitiate(std::shared_ptr<KXCallSession> session);
    void broadcastCallConnectedWithId(std::string callId);
    void broadcastCallAnsweredWithId(std::string callId);
    void broadcastCallAnswered(std::shared_ptr<KXCallSession> session);
    void broadcastCallEndWithId(std::string callId, kxcall::EndReason reason, std::shared_ptr<KXError> error,
                                bool releaseWaits);
    void broadcastCallEnd(std::shared_ptr<KXCallSession> session, kxcall::EndReason reason,
                          std::shared_ptr<KXError> error, bool releaseWaits);
    // For an end the engine decides: takes the ended call out of the current-call slot at once and
    // marks its end as reported, so a call made or offered meanwhile finds the slot free and a
    // hang-up meanwhile reports nothing more. Null when the call is not current or its end was
    // already reported; else the session for reportCallEnd, once its terminate is out.
    std::shared_ptr<KXCallSession> takeEndedCall(const std::string& callId);
    void reportCallEnd(std::shared_ptr<KXCallSession> session, kxcall::EndReason reason,
                       std::shared_ptr<KXError> error, bool releaseWaits);
    void broadcastCallNetworkChangedWithId(std::string callId, kxcall::NetworkStatus status);
    void broadcastCallStateChangedWithId(std::string callId, kxcall::StreamControlType type);
    void broadcastFeatureUnsupported(std::shared_ptr<KXCallSession> session, std::shared_ptr<KXError> error);
    void broadcastSendPushMessage(const std::string& from, const std::string& to, int type);

    // Sending.
    bool sendCallInfoMeta(KXCallIntermediatePtr record);
    bool sendReqInitiate(KXCallIntermediatePtr record);
    bool sendTerminate(KXCallIntermediatePtr record);
    int sendUpdateControlTypeMeta(KXCallIntermediatePtr record, kxcall::StreamControlType type);
    // `ended` tells whether the call was ended meanwhile: checked once the wait is registered, so an
    // end (hang-up, logout) that came before the registration still stops the request.
    KXCallIntermediatePtr getConfigFromServer(KXCallIntermediatePtr record, KXError& error,
                                              const std::function<bool()>& ended = nullptr);
    int sendProbePing(KXCallIntermediatePtr record);
    int sendProbePong(KXCallIntermediatePtr record);

    // Transactions and replies.
    void addTsxAndCallId(const std::string& tsxId, const std::string& callId);
    std::string getTsxValue(const std::string& tsxId, bool remove);
    std::vector<std::string> getTsxIdsForValue(const std::string& callId, bool remove);
    void removeTsxId(const std::string& tsxId);
    void addNotifyResult(const std::string& key, KXCallIntermediatePtr record);
    KXCallIntermediatePtr getNotifyResult(const std::string& key);
    void removeNotifyResult(const std::string& key);

    // Received signalling (receiveTaskQueue).
    void onRecvCallRemotePing(KXCallIntermediatePtr record);
    void onRecvCallRemoteInitiate(KXCallIntermediatePtr record);
    void onRecvInvite(KXCallIntermediatePtr record);

    // Sends a built message when connected; false when not.
    bool sendConference(const protocol::JID& to, protocol::ConferenceBody* body);
    void setTransport(Transport transport);

    const std::shared_ptr<KXCallManagerLink>& link() const { return mLink; }
    Timeouts timeouts() const;
    void setTimeouts(const Timeouts& timeouts);
    // Tests: the clock (ms since the epoch) that sessions made afterwards use for call lengths
    // and quality checks; empty restores the system clock.
    void setClock(KXCallSessionPrivate::Clock clock);
    KXCallSessionPrivate::Clock clock() const;
    std::size_t earlyCandidateCount();
    const std::shared_ptr<KXSemaphoreTracker>& replyTracker() const { return mTracker; }
    // The time part of a new call id: the clock, but always above the last one in the process.
    static int64_t nextCallIdTime();

private:
    // Listeners and the guard that keeps posted events from reaching a destroyed manager.
    struct ListenerHub {
        std::recursive_mutex mutex;
        std::set<KXCallManagerListener*> listeners;  // guarded by mutex; not owned
        bool alive = true;                           // guarded by mutex
    };

    void handleReceived(const protocol::Conference& conference);
    // The media engine given to a new session, with its share.
    std::shared_ptr<KXCallRtcProxyInterface> currentRtcProxy(KXCallRtcProxyInterface*& proxy);
    void setupOutgoingCall(const std::string& callId, std::shared_ptr<KXCallSession> session, kxcall::Type type,
                           const std::string& remoteName, bool record, bool recordMerge, const std::string& ext);
    void sendBusy(const KXCallIntermediatePtr& offer);
    void postEvent(std::function<void(KXCallManagerListener&)> call);
    bool sendToUser(const std::string& userName, protocol::ConferenceBody* body);
    bool isConnected();
    void transmit(const protocol::Conference& conference);
    // A peer record's sender: the server-stamped "from" of the meta.
    static bool senderMatches(const std::string& fromUser, const std::shared_ptr<KXCallSession>& call);
    // True the first time for an id; false when its end was already reported.
    bool markEndReported(const std::string& callId);
    bool isEndReported(const std::string& callId);
    void storeEarlyCandidates(const KXCallIntermediatePtr& record, const std::string& fromUser);
    std::string lowercaseName(const std::string& name);

    // Set once at construction.
    std::shared_ptr<KXSessionManager> mSessionManager;
    std::shared_ptr<KXConfigManager> mConfigManager;
    std::shared_ptr<KXTaskQueue::KXTaskQueueThread> mCallbackThread;
    std::shared_ptr<KXSemaphoreTracker> mTracker;
    std::shared_ptr<KXCallManagerLink> mLink;
    std::shared_ptr<ListenerHub> mHub;

    std::recursive_mutex mTransportMutex;
    Transport mTransport;  // guarded by mTransportMutex

    mutable std::recursive_mutex mTimeoutsMutex;
    Timeouts mTimeouts;                 // guarded by mTimeoutsMutex
    KXCallSessionPrivate::Clock mClock;  // guarded by mTimeoutsMutex

    std::recursive_mutex mProxyMutex;
    KXCallRtcProxyInterface* mRtcProxy = nullptr;  // guarded by mProxyMutex; not owned
    std::shared_ptr<KXCallRtcProxyInterface> mRtcProxyShare;  // guarded by mProxyMutex; mRtcProxy's share or null

    std::recursive_mutex mConfigsMutex;
    std::shared_ptr<KXCallConfigs> mCallConfigs;  // guarded by mConfigsMutex

    std::recursive_mutex mCurrentMutex;
    std::shared_ptr<KXCallSession> mCurrent1v1Call;  // guarded by mCurrentMutex

    std::recursive_mutex mTsxMutex;
    std::map<std::string, std::string> mTsxMap;  // guarded by mTsxMutex

    std::recursive_mutex mNotifyMutex;
    std::map<std::string, KXCallIntermediatePtr> mNotifyResults;  // guarded by mNotifyMutex

    struct EarlyCandidate {
        KXCallIntermediatePtr record;
        std::string fromUser;
    };
    std::recursive_mutex mEarlyMutex;
    std::deque<EarlyCandidate> mEarlyCandidates;  // guarded by mEarlyMutex

    // Ids of ended calls whose end was reported: a hang-up that races the peer's terminate reports
    // the end once, and a late asyncEndCall of such an id reports nothing more.
    std::recursive_mutex mReportedMutex;
    std::deque<std::string> mReportedEnds;  // guarded by mReportedMutex; the latest few

    std::recursive_mutex mConferenceListenerMutex;
    KXCallConferenceListener* mConferenceListener = nullptr;  // guarded by mConferenceListenerMutex

    // Last: destroyed first (by the destructor, explicitly), before the fields their tasks use.
    std::shared_ptr<KXTaskQueue> mReceiveTaskQueue;
    std::shared_ptr<KXTaskQueue> mSendTaskQueue;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLMANAGER_H
