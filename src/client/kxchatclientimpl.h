#ifndef KALVEXO_KXCHATCLIENTIMPL_H
#define KALVEXO_KXCHATCLIENTIMPL_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/kxchatmanager.h"
#include "chatroom/kxchatroommanager.h"
#include "config/kxconfigmanager.h"
#include "contact/kxcontactmanager.h"
#include "contact/kxmultidevicescallbackinterface.h"
#include "contact/kxmultideviceslistener.h"
#include "contact/kxpushmanager.h"
#include "group/kxgroupmanager.h"
#include "protocol/kxcryptoadapter.h"
#include "runtime/kxerror.h"
#include "session/kxconnectionlistener.h"
#include "session/kxnetworklistener.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"
#include "kxstl.h"

namespace kalvexo {

class KXCallManager;
class KXCallManagerInterface;

// The client facade, as far as the session, the chat, group, contact and push managers and calls
// need it so far: it builds the session manager over the configuration manager, the chat manager
// right after it (registered as a connection listener), then the group manager (a connection
// listener, handed to the chat manager as its group facts; a group listener of the facade's hands
// the chat manager the joined-group list), the contact manager and the push manager, the call
// manager on first request; gives the session's protocol client the frame cipher, opens the user's
// database around a login and logs users in and out. The facade is the group and contact managers'
// multi-device callback: other devices' changes reach the KXMultiDevicesListeners on the callback
// thread; the listeners sit behind a shared record of their own, so a task posted for them never
// outlives what it reads. Owned by the application's client object; called on the application's
// thread. mMutex (recursive) serialises login and logout; a logout first ends a waiting login
// without it, so it never queues behind that login's wait.
class KXChatClientImpl : public KXMultiDevicesCallbackInterface {
public:
    explicit KXChatClientImpl(std::shared_ptr<KXConfigManager> configManager,
                              std::shared_ptr<KXDatabase> database = nullptr);
    ~KXChatClientImpl() override;
    KXChatClientImpl(const KXChatClientImpl&) = delete;
    KXChatClientImpl& operator=(const KXChatClientImpl&) = delete;

    // Builds the session manager, the chat manager and the group manager, the contact and push
    // managers, then, as the last step, the crypto adapter the session encrypts with.
    void init();

    // The user name is lower-cased and trimmed first. The user's database is opened before the
    // session logs in (3 when it does not open) and closed again when the login fails.
    std::shared_ptr<KXError> login(const std::string& userName, const std::string& secret, bool isToken);
    // Logs out, ends the managers' per-login state (contact and push managers included), then closes
    // the database.
    void logout();
    void setPresence(const std::string& location);

    const std::shared_ptr<KXSessionManager>& sessionManager() const { return mSessionManager; }
    KXChatManager* chatManager() const { return mChatManager.get(); }
    KXGroupManager* groupManager() const { return mGroupManager.get(); }
    KXChatroomManager* chatroomManager() const { return mChatroomManager.get(); }
    KXContactManager* contactManager() const { return mContactManager.get(); }
    KXPushManager* pushManager() const { return mPushManager.get(); }

    // Listeners of other devices' changes, each once, in registration order; not owned.
    void addMultiDevicesListener(KXMultiDevicesListener* listener);
    void removeMultiDevicesListener(KXMultiDevicesListener* listener);

    // Posts one task on the callback thread that gives every listener onContactMultiDevicesEvent.
    void onContactMultiDevicesCallback(int operation, const std::string& target, const std::string& text) override;
    // Posts one task on the callback thread that gives every listener onGroupMultiDevicesEvent.
    void onGroupMultiDevicesCallback(int operation, const std::string& groupId,
                                     const std::vector<std::string>& users) override;

    // The call manager, built on the first request (after init) and kept until destruction; null
    // before init. Any thread; mCallManagerMutex makes the first build happen once.
    KXCallManagerInterface* getCallManager();

    // ---- pass-through and account operations (kxchatclientimploperations.cpp)
    std::shared_ptr<KXError> autoLogin(const std::string& userName, const std::string& secret, bool flag);
    // 200 while logging in or logged in; otherwise the key, the paths and a cleared server list.
    std::shared_ptr<KXError> changeAppkey(const std::string& appKey);
    std::shared_ptr<KXError> check(const std::string& userName, const std::string& password, int type);
    std::shared_ptr<KXError> createAccount(const std::string& userName, const std::string& password);
    bool isConnected();
    bool isLoggedIn();
    void reconnect();
    void disconnect();
    void forceDisconnect();
    void sendPing();
    bool sendPing(bool waitForPong, long timeoutMs);
    void onNetworkChanged(KXNetworkListener::KXNetworkType type, bool reconnect);
    void addConnectionListener(KXConnectionListener* listener);
    void removeConnectionListener(KXConnectionListener* listener);
    void clearAllMultiDevicesListeners();
    std::shared_ptr<KXDatabase> getDatabase() const { return mDatabase; }
    std::shared_ptr<KXConfigManager> getConfigManager() const { return mConfigManager; }
    std::shared_ptr<KXChatConfigs> getChatConfigs() const;
    KXConfigManager::LoginInfo& getLoginInfo();
    // 201 while logged out, the token untouched.
    std::shared_ptr<KXError> getUserToken(std::string& token, bool fetch);
    int getUserTokenFromServer(const std::string& user, const std::string& password, std::string& token);
    std::vector<std::shared_ptr<KXDeviceInfo>> getLoggedInDevicesFromServer(const std::string& user,
                                                                            const std::string& password,
                                                                            KXError& error);
    void kickDevice(const std::string& user, const std::string& password, const std::string& resource,
                    KXError& error);
    void kickAllDevices(const std::string& user, const std::string& password, KXError& error);
    // Bundles the log files into "log.gz" in the log folder, replacing an earlier bundle there.
    std::string getLogFilesPath(KXError& error);

private:
    struct MultiDevicesListeners {
        std::recursive_mutex mutex;
        std::vector<KXMultiDevicesListener*> listeners;  // guarded by mutex
    };
    // One task on the callback thread that makes the call for every listener still registered.
    void postToMultiDevicesListeners(std::function<void(KXMultiDevicesListener*)> call);

    std::recursive_mutex mMutex;
    std::shared_ptr<KXConfigManager> mConfigManager;
    std::shared_ptr<KXDatabase> mDatabase;
    std::shared_ptr<KXSessionManager> mSessionManager;    // set by init
    std::unique_ptr<KXChatManager> mChatManager;          // set by init; borrows the session
    std::unique_ptr<KXGroupManager> mGroupManager;        // set by init; borrows the chat manager
    // Set by init: a group listener that hands the joined-group list to the chat manager.
    std::unique_ptr<KXGroupManagerListener> mChatGroupListUpdater;
    std::unique_ptr<KXChatroomManager> mChatroomManager;  // set by init; borrows the chat manager
    std::unique_ptr<KXContactManager> mContactManager;    // set by init; borrows the chat manager
    std::unique_ptr<KXPushManager> mPushManager;          // set by init
    std::shared_ptr<KXCryptoAdapter> mCryptoAdapter;      // set by init; outlives the session's use
    int64_t mLastLoginTimeSpent = 0;                      // guarded by mMutex
    std::mutex mCallManagerMutex;
    std::unique_ptr<KXCallManager> mCallManager;  // guarded by mCallManagerMutex; set once
    const std::shared_ptr<MultiDevicesListeners> mMultiDevicesListeners = std::make_shared<MultiDevicesListeners>();
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATCLIENTIMPL_H
