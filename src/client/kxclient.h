#ifndef KALVEXO_KXCLIENT_H
#define KALVEXO_KXCLIENT_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/kxchatclient.h"
#include "runtime/kxcallbackobserverhandle.h"
#include "runtime/kxtimer.h"
#include "session/kxconnectionlistener.h"
#include "session/kxnetworklistener.h"

namespace kalvexo {

// The outer client the bindings make: owns the chat client and keeps the link alive with a ping
// every heartbeat interval while connected; a ping that nothing answers within the interval and
// the grace ends the link as a dead one, and the session renews it. Made on a JavaScript thread (any of them: each worker
// has its own), used there, torn down and destroyed there or on a thread of the binding's; the
// connection events arrive on "CallbackTaskQueue", the heartbeat fires on its timer's thread.
// mHeartBeatMutex guards mHeartBeat's creation; the timer itself is thread-safe.
class KXClient : public KXNetworkListener, public KXConnectionListener {
public:
    static constexpr int kDefaultHeartBeatIntervalMs = 120000;
    // What an unanswered ping gets beyond the interval: a send's answer wait.
    static constexpr int kDefaultHeartBeatGraceMs = 30000;

    // A new client, initialised and counted; the last one destroyed also destroys the log.
    static KXClient* create(std::shared_ptr<KXChatConfigs> configs);
    // Tears down, then uncounts (the last client ends the log).
    ~KXClient() override;

    // The long part of the end, once (the destructor does it when nothing did): a logged-in
    // user is logged out, the heartbeat stops, the chat client goes with every manager. The
    // client stays counted, so the log lives on until the destructor; nothing but the
    // destructor may be called afterwards.
    void tearDown();
    KXClient(const KXClient&) = delete;
    KXClient& operator=(const KXClient&) = delete;

    // Clients made by create and not yet destroyed, in the whole process.
    static int clientCount();

    // The ping interval of the next heartbeat start (milliseconds).
    void setHeartBeatIntervalMs(int intervalMs) { mHeartBeatIntervalMs = intervalMs; }
    // How long past the interval a ping may wait for an answer, from the next heartbeat start
    // (milliseconds).
    void setHeartBeatGraceMs(int graceMs) { mHeartBeatGraceMs = graceMs; }
    bool isHeartBeatRunning();

    std::shared_ptr<KXError> createAccount(const std::string& userName, const std::string& password);
    std::shared_ptr<KXError> login(const std::string& userName, const std::string& password);
    std::shared_ptr<KXError> loginWithToken(const std::string& userName, const std::string& token);
    void logout();
    KXLoginInfo* getLoginInfo();
    std::shared_ptr<KXError> changeAppkey(const std::string& appKey);
    void addConnectionListener(KXConnectionListener* listener);
    void removeConnectionListener(KXConnectionListener* listener);
    std::shared_ptr<KXChatConfigs> getChatConfigs();
    KXChatManager* getChatManager();
    KXGroupManager* getGroupManager();
    KXChatroomManager* getChatroomManager();
    KXContactManager* getContactManager();
    KXCallManagerInterface* getCallManager();
    void addMultiDevicesListener(KXMultiDevicesListener* listener);
    void removeMultiDevicesListener(KXMultiDevicesListener* listener);
    void clearAllMultiDevicesListeners();
    std::vector<std::shared_ptr<KXDeviceInfo>> getLoggedInDevicesFromServer(const std::string& user,
                                                                            const std::string& password,
                                                                            KXError& error);
    void kickDevice(const std::string& user, const std::string& password, const std::string& resource,
                    KXError& error);
    void kickAllDevices(const std::string& user, const std::string& password, KXError& error);
    void onNetworkChanged(KXNetworkType type, bool reconnect) override;
    void reconnect();
    void disconnect();

    KXChatClient* chatClient() const { return mChatClient.get(); }

    // ---- KXConnectionListener ("CallbackTaskQueue")
    void onConnect() override;
    void onDisconnect(std::shared_ptr<KXError> error) override;
    void onPong() override;

private:
    KXClient() = default;
    void init(std::shared_ptr<KXChatConfigs> configs);
    void startHeartBeat();
    void stopHeartBeat();

    std::unique_ptr<KXChatClient> mChatClient;
    KXCallbackObserverHandle mObserverHandle;
    std::atomic<int> mHeartBeatIntervalMs{kDefaultHeartBeatIntervalMs};
    std::atomic<int> mHeartBeatGraceMs{kDefaultHeartBeatGraceMs};
    std::mutex mHeartBeatMutex;
    std::unique_ptr<KXTimer> mHeartBeat;  // guarded by mHeartBeatMutex; null until the first connect
    bool mHeartBeatEnded = false;         // guarded by mHeartBeatMutex; set by the destructor
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCLIENT_H
