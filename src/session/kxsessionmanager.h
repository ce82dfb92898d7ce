#ifndef KALVEXO_KXSESSIONMANAGER_H
#define KALVEXO_KXSESSIONMANAGER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/chatclient.h"
#include "config/kxconfigmanager.h"
#include "session/kxconnectionlistener.h"
#include "config/kxdnsmanager.h"
#include "runtime/kxerror.h"
#include "runtime/kxmanagerbase.h"
#include "session/kxnetworklistener.h"
#include "runtime/kxsemaphoretracker.h"
#include "kxstl.h"
#include "runtime/kxtaskqueue.h"
#include "runtime/kxtimer.h"

namespace kalvexo {

// The one owner of the chat connection: logs a user in and out, runs the receive loop, maps
// disconnections to codes, forced logouts or a reconnection schedule, pings, checks the service
// and creates accounts.
//
// Owned by the facade (one per engine, shared pointer); the managers built after it borrow it.
// Threads: the facade's caller (login, logout, network changes, reconnect, checks), the
// "ConnectionTaskQueue" worker (connect, disconnect, the receive loop and every protocol callback),
// the "CallbackTaskQueue" thread (every listener event) and the reconnect timer's worker.
//
// Locks: mSessionMutex (recursive) serialises login, logout and the reconnect paths called from the
// callers' threads; a login holds it through its wait, so the connection queue never waits for it
// (the receive loop's idle disconnect and a redirect go without it); it may be held
// while mLoginStateMutex or mConnectStateMutex is taken, never the other way round. The two state
// mutexes are leaves held for one read or write: mLoginStateMutex guards mLoginState and
// mLoginUser, mConnectStateMutex guards mConnectState. mOutcomeMutex (leaf) guards the connect
// outcome sequence; mTrustedKeyMutex (leaf) the trusted encryption key; mWorkMutex (leaf) the work
// gate; mLoginLinkMutex (never held through a wait; taken before mConnectPostMutex and
// mOutcomeMutex) a login's link floor with the registration and the ending of its wait;
// mConnectPostMutex the numbering and posting of connects (only the queue's own lock inside it).
// Counters, flags and the settings are atomics. The reconnect timer is built once and never
// replaced; KXTimer itself makes start and cancel safe from any thread, its own callback included.
// Every task of the connection queue and every timer callback runs inside the work gate: the
// destructor closes it and waits for the work under way before either is destroyed, since each
// reaches the other (a task arms the timer, a callback posts to the queue).
class KXSessionManager : public protocol::ConnectionListener,
                         private protocol::LogHandler,
                         public KXManagerBase {
public:
    enum LoginType : int32_t {
        PASSWORD = 0,
        TOKEN = 1,
    };

    enum KXConnectResult : int32_t {
        CONNECTED = 0,
        FAILED = 1,
        TIMEOUT = 2,
        LOGGED_OUT = 3,
    };

    // A random draw of 0 to bound - 1 (the reconnect delays).
    using RandomSource = std::function<int(int bound)>;

    static constexpr const char* TOKEN_PREFIX = "$t$";
    static constexpr const char* DEFAULT_RESOURCE = "mobile";
    static constexpr const char* PING_PONG_IDENTIFIER = "PING_PONG_IDENTIFIER*";

    static constexpr int kDefaultLoginWaitMs = 50000;
    static constexpr int kDefaultConnectResponseTimeoutMs = 40000;
    static constexpr int kDefaultConnectTimeoutSeconds = 40;
    static constexpr int kDefaultAutoConnectTimeoutSeconds = 20;
    static constexpr int kDefaultDelayUnitMs = 1000;
    static constexpr int kDefaultCheckConnectTimeoutMs = 60000;
    static constexpr int64_t kDefaultReceiveWaitUs = 1000000;
    static constexpr int kMaxServerListRefetches = 2;
    static constexpr int kPrivateMaxAttempt = 19;

    explicit KXSessionManager(std::shared_ptr<KXConfigManager> configManager);
    ~KXSessionManager() override;
    KXSessionManager(const KXSessionManager&) = delete;
    KXSessionManager& operator=(const KXSessionManager&) = delete;

    // ---- KXManagerBase
    void onInit() override;
    // Stops the receive loop and the reconnection schedule.
    void onDestroy() override;

    // ---- listeners and state
    void addConnectionListener(KXConnectionListener* listener);
    void removeConnectionListener(KXConnectionListener* listener);
    int loginState();
    int connectState();
    bool isLoggedIn() { return loginState() == 2; }
    bool isConnected() { return connectState() == 2; }
    std::string loginUser();
    std::unique_ptr<protocol::ChatClient>& getChatClient() { return mChatClient; }
    std::shared_ptr<KXTaskQueue::KXTaskQueueThread> getCallbackThread() { return mCallbackThread; }
    // Ends the waits for a connect outcome begun before this call.
    void notifyConnectResult(KXConnectResult result);

    // ---- login and logout (caller's thread)
    std::shared_ptr<KXError> login(const std::string& userName, const std::string& secret, LoginType type);
    std::shared_ptr<KXError> autoLogin(const std::string& userName, const std::string& secret, bool isToken);
    // Ends a waiting login with 201 at once, then logs out.
    void logout();
    // Ends a login that waits (or is about to wait) with 201; takes no session lock, so a logout
    // never queues behind a waiting login.
    void cancelPendingLogin();
    // The app key (100), user name (101) and secret (104, 102) a login may start with: nullptr when
    // it may, else the error. A user name must also be able to name its store (not "." nor "..").
    // Takes no lock and changes nothing, so the facade asks before it opens the user's store.
    std::shared_ptr<KXError> checkLoginArguments(const std::string& userName, const std::string& secret,
                                                 LoginType type);

    static bool isAppKeyValid(const std::string& appKey);
    static bool isUserNameValid(const std::string& text) { return !text.empty(); }
    static bool isPasswordValid(const std::string& text) { return !text.empty(); }
    static bool isTokenValid(const std::string& text) { return !text.empty(); }

    void doConnect(bool isAutoLogin);
    void disconnect();
    void stopReceive();

    // ---- protocol::ConnectionListener (connection queue's worker)
    void onConnect() override;
    void onDisconnect(protocol::ConnectionError error) override;
    bool onTLSConnect(const protocol::CertInfo& info) override;
    void onPong() override;
    void onRedirect(const std::string& host, int32_t port) override;

    // ---- receive loop and state notification
    void startReceive();
    void notifyStateChange(int code);
    // Calls each registered listener under the set's lock, so a removal waits for a call in
    // progress; one removed during the walk (by a listener) is not called.
    void forEachConnectionListener(const std::function<void(KXConnectionListener*)>& call);
    // The table of onDisconnect: code and whether another server is to be tried.
    struct DisconnectMapping {
        int code;
        bool otherServer;
        const char* logText;  // null: "disconnecte reason: " and the number
    };
    static DisconnectMapping mapDisconnectReason(protocol::ConnectionError error);
    static bool isForcedLogoutCode(int code);

    // ---- reconnection schedule and network changes
    virtual void onNetworkChanged(KXNetworkListener::KXNetworkType type, bool reconnect);
    KXNetworkListener::KXNetworkType networkType();
    void scheduleReconnect(bool updateServer, bool updateToken);
    int getDelayedTime();
    // Calls back after the delay (from the attempt table when not positive). When the timer gets
    // no thread, the first such delay until it gets one calls back at once on the connection
    // queue; a later one counts as a failed attempt and the next event (a send's reconnect, a
    // network change, a check) tries again, so a lasting thread limit never loops the schedule.
    void delayReconnect(const KXTimer::Callback& callback, int delayMs);
    void doReconnect(bool updateToken);
    void cancelReconnectschedule();
    void reconnect();
    void reconnect(const KXDNSManager::Host& host);
    // Closes an idle link of the short-connection mode and opens it again after the delay; true
    // when it did. Runs on the connection queue, so it takes no lock a login holds through its wait.
    bool delayConnect(int idleSeconds, int delaySeconds);
    void doDisconnect(bool async);
    void disableServing();
    // Whether a delay of the schedule is pending.
    bool isReconnectScheduled();
    int reconnectAttempt() const { return mReconnectAttempt.load(); }

    // ---- pings and checks
    void sendPing();
    bool sendPing(bool waitForPong, long timeoutMs);
    KXConnectResult waitConnectToServer(int seconds);
    // The same wait for an outcome after the ticket was taken: a caller that takes the ticket
    // before it asks for a reconnect does not miss a connect that comes before its wait begins.
    KXConnectResult waitConnectToServer(int seconds, uint64_t ticket);
    // A ticket for waitConnectToServer: outcomes after this call reach it.
    uint64_t connectTicket();
    // Threads blocked in a connect-outcome wait right now.
    int pendingConnectWaits();
    bool checkConnect(KXError& error);
    bool checkSessionStatusValid(KXError& error);
    void clearTasksBeforeDestroy();
    // For the owner's teardown, before it deletes what the session's threads reach: ends the
    // receive loop, a connect wait and the reconnection schedule, takes no new work, and returns
    // once the running connection task, timer run and callback task have ended. Pending tasks are
    // dropped. The session stays usable only for its destructor.
    void stopBeforeDestroy();

    // ---- service check, account creation
    // step: KXChatConfigs::CheckType (0 account, 1 server list, 2 token and encryption, 3 login).
    std::shared_ptr<KXError> check(const std::string& userName, const std::string& password, int step);
    std::shared_ptr<KXError> createAccount(const std::string& userName, const std::string& password);

    // ---- log bridge and presence
    void updateLogLevel();
    void setPresence(int64_t chatTime, const std::string& location);
    int64_t loginTimeSpent() const { return mLoginTimeSpent.load(); }

    // ---- settings (defaults are the service's values; tests shorten them)
    void setLoginWaitMs(int ms) { mLoginWaitMs.store(ms); }
    void setConnectResponseTimeoutMs(int ms) { mConnectResponseTimeoutMs.store(ms); }
    void setConnectTimeoutSeconds(int manual, int automatic);
    // The unit of the schedule's delays (whole seconds by default).
    void setDelayUnitMs(int ms) { mDelayUnitMs.store(ms); }
    void setCheckConnectTimeoutMs(int ms) { mCheckConnectTimeoutMs.store(ms); }
    void setReceiveWaitUs(int64_t us) { mReceiveWaitUs.store(us); }
    void setRandomSource(RandomSource source);
    // Trust anchors for onTLSConnect (PEM file); empty: the system's default store.
    void setTrustedCaFile(const std::string& path);
    // For tests: called inside a logout once its link is closed, before the login ends, so a test
    // can hold the logout between its steps. Empty by default.
    void setLogoutStepHook(std::function<void()> hook);

private:
    // ---- protocol::LogHandler (whatever thread logs)
    void handleLog(protocol::LogLevel level, protocol::LogArea area, const std::string& text) override;
    // Debug lines are built on the log's file worker, in their turn (KXLog::addTaskToSaveLater).
    void handleLogLater(protocol::LogLevel level, protocol::LogArea area,
                        const protocol::LazyTextPtr& text) override;
    // As handleLog keeps them: debug lines only while the process log keeps debug lines.
    bool takesLevel(protocol::LogLevel level) const override;

    std::shared_ptr<KXError> loginInternal(const std::string& userName, const std::string& secret,
                                           LoginType type, bool isAutoLogin);
    // ---- steps of loginInternal; a returned error ends the login, nullptr goes on. All but
    // checkLoginArguments run under mSessionMutex.
    // Records the user and secret of the login under way.
    void storeLoginInfo(const std::string& userName, const std::string& secret, LoginType type);
    // A manual login's server list, token and encryption key, fetched before its connect.
    std::shared_ptr<KXError> prepareManualLogin(const std::shared_ptr<KXDNSManager>& dns,
                                                const std::shared_ptr<KXChatConfigs>& configs,
                                                const std::string& userName, const std::string& secret,
                                                LoginType type, std::string& fetchedKey, int& fetchedType,
                                                bool& keyFetched);
    // Hands the client the key just fetched, or else the stored one.
    void applyLoginEncryption(bool keyFetched, const std::string& fetchedKey, int fetchedType);
    // Hands the client the token or password it logs in with; sets scheduleTokenRefresh when the
    // schedule is to fetch a token first.
    std::shared_ptr<KXError> setLoginCredentials(const std::shared_ptr<KXDNSManager>& dns,
                                                 const std::string& userName, const std::string& secret,
                                                 LoginType type, bool isAutoLogin, bool& scheduleTokenRefresh);
    // Sets the login state and result from how the login's wait ended.
    void applyLoginOutcome(KXSemaphoreTracker::Result outcome, int code, LoginType type, bool isAutoLogin,
                           uint64_t generation, KXError& result);
    // Stores the resource and fetched key of a login that succeeded.
    void storeLoginSession(bool keyFetched, const std::string& fetchedKey, int fetchedType);
    // Undoes a login that failed before its wait.
    void abandonLogin();
    void setLoginState(int state);
    void setConnectState(int state);
    void setLoginUser(const std::string& user);
    bool isPrivateDeployment();
    std::shared_ptr<KXDNSManager> dnsManager();
    std::shared_ptr<KXChatConfigs> chatConfigs();
    protocol::JID userJid(const std::string& userName);
    // 0, or 202/204 (forced logout, already done) or another code (retry later).
    int refreshToken(bool handToClient);
    // delayReconnect whose callback does nothing once a logout has come after `generation` (a value
    // of mLogoutGeneration read before the caller checked the login state).
    void delayReconnect(const KXTimer::Callback& callback, int delayMs, uint64_t generation);
    // scheduleReconnect for the login that was current at `generation` (mLogoutGeneration read
    // when the disconnection began): nothing is planned once a logout has come since.
    void scheduleReconnect(bool updateServer, bool updateToken, uint64_t generation);
    // reconnect(host) without mSessionMutex, for the connection queue.
    void reconnectTo(const KXDNSManager::Host& host);
    // Runs logout() on the connection queue.
    void postLogout();
    // Whether the current link was asked for by the login under way (or there is none).
    bool linkServesLogin() { return mLinkSeq.load() >= mLoginLinkFloor.load(); }
    // Registers a login's wait: only links of connects posted from here on end it.
    KXSemaphoreTracker::KXPendingWait prepareLoginWait(const std::string& userName);
    // A disconnect decided on the connection queue or the timer for the current link: it does
    // nothing when a connect has run in between, so it never closes the link that connect made.
    void disconnectLink();
    void receivePass(uint64_t loop);
    // Posts a task to the connection queue, to run inside the work gate.
    void postTask(KXTaskQueue::Task task);
    // Runs the work inside the work gate; nothing once the destructor has closed it.
    void runInWork(const std::function<void()>& work);
    bool enterWork();
    void leaveWork();
    int64_t steadyNowMs() const;
    KXConnectResult waitConnectOutcome(uint64_t ticket, int64_t timeoutMs);
    void setTrustedKey(const std::string& key, int type);
    bool trustedKey(std::string& key, int& type);
    void registerLogHandler();
    int drawRandom(int bound);

    std::unique_ptr<protocol::ChatClient> mChatClient;
    KXSet<KXConnectionListener*> mConnectionListeners;
    std::shared_ptr<KXConfigManager> mConfigManager;
    std::unique_ptr<KXTimer> mReconnectTimer;  // built by the constructor, stopped until scheduled
    // A delay ran at once on the connection queue because the timer got no thread; cleared by the
    // next start that gets one.
    std::atomic<bool> mDelayFellBack{false};
    std::atomic<int32_t> mReconnectAttempt{-1};
    // Links and logins. Each posted connect draws the next number; the link it makes carries it.
    // A login takes as its floor the number the next connect will draw: links below it were asked
    // for before the login and a newer connect follows them, so their events (a late login reply,
    // the break of a link the logout left) neither end the login's wait nor count as an outcome.
    std::atomic<uint64_t> mConnectSeq{0};  // drawn and posted under mConnectPostMutex
    // Held while a connect draws its number and is posted, so numbers follow the queue's order.
    std::mutex mConnectPostMutex;
    std::atomic<uint64_t> mLinkSeq{0};         // written by the connect task (connection queue)
    std::atomic<uint64_t> mLoginLinkFloor{0};  // written by the login before its wait begins
    // Held (briefly) while a login sets its floor and registers its wait, and while an event of
    // a link checks the floor and ends that wait, so an old link's event cannot slip in between.
    std::mutex mLoginLinkMutex;
    // The receive loop's number: a pass of an older loop ends instead of posting the next, so
    // one loop reads the link whatever the order of a disconnect and the next connect.
    std::atomic<uint64_t> mReceiveLoop{0};
    // Whether the current link has answered a ping; cleared by each connect. The first answer
    // starts the attempts again: only failures in a row back off.
    std::atomic<bool> mLinkAnswered{false};
    std::shared_ptr<KXSemaphoreTracker> mLoginTracker;
    std::atomic<bool> mReceiving{false};
    std::atomic<int64_t> mConnectStartTime{-1};  // steady clock, milliseconds
    int32_t mConnectState = 0;                   // guarded by mConnectStateMutex
    std::recursive_mutex mConnectStateMutex;
    int32_t mLoginState = 0;  // guarded by mLoginStateMutex
    std::recursive_mutex mLoginStateMutex;
    std::string mLoginUser;  // guarded by mLoginStateMutex
    std::recursive_mutex mSessionMutex;
    std::shared_ptr<KXTaskQueue::KXTaskQueueThread> mCallbackThread;
    std::shared_ptr<KXTaskQueue> mConnectionQueue;
    std::atomic<int64_t> mLoginTimeSpent{0};
    std::atomic<int32_t> mNetworkType{KXNetworkListener::CABLE};
    std::shared_ptr<KXSemaphoreTracker> mPingTracker;
    std::atomic<int32_t> mServerListRefetchCount{0};

    // Connect outcomes: each one bumps the sequence; a waiter holds the sequence it started at.
    std::mutex mOutcomeMutex;
    std::condition_variable mOutcomeCondition;
    uint64_t mOutcomeSeq = 0;                  // guarded by mOutcomeMutex
    KXConnectResult mLastOutcome = CONNECTED;  // guarded by mOutcomeMutex
    int mOutcomeWaiters = 0;                   // guarded by mOutcomeMutex

    // Bumped by every logout request; a login that sees it move gives up with 201.
    std::atomic<uint64_t> mLogoutGeneration{0};
    // Bumped as each logout ends: what was armed while one ran (after its request) ends with it.
    std::atomic<uint64_t> mLogoutsEnded{0};

    // The key and type of the last successful security fetch (or their stored copy): the only key a
    // password may travel under.
    std::mutex mTrustedKeyMutex;
    std::string mTrustedKey;  // guarded by mTrustedKeyMutex
    int mTrustedType = 0;     // guarded by mTrustedKeyMutex

    // The work gate: queue tasks and timer callbacks under way, and whether it is closed.
    std::mutex mWorkMutex;
    std::condition_variable mWorkIdle;
    int mWorkActive = 0;       // guarded by mWorkMutex
    bool mWorkClosed = false;  // guarded by mWorkMutex

    std::mutex mSettingsMutex;
    RandomSource mRandomSource;  // guarded by mSettingsMutex; empty: KXUtil::getRandom
    std::string mTrustedCaFile;  // guarded by mSettingsMutex
    std::function<void()> mLogoutStepHook;  // guarded by mSettingsMutex; called without it

    std::atomic<int> mLoginWaitMs{kDefaultLoginWaitMs};
    std::atomic<int> mConnectResponseTimeoutMs{kDefaultConnectResponseTimeoutMs};
    std::atomic<int> mConnectTimeoutSeconds{kDefaultConnectTimeoutSeconds};
    std::atomic<int> mAutoConnectTimeoutSeconds{kDefaultAutoConnectTimeoutSeconds};
    std::atomic<int> mDelayUnitMs{kDefaultDelayUnitMs};
    std::atomic<int> mCheckConnectTimeoutMs{kDefaultCheckConnectTimeoutMs};
    std::atomic<int64_t> mReceiveWaitUs{kDefaultReceiveWaitUs};
};

}  // namespace kalvexo

#endif  // KALVEXO_KXSESSIONMANAGER_H
