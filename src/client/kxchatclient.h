#ifndef KALVEXO_KXCHATCLIENT_H
#define KALVEXO_KXCHATCLIENT_H

#include <memory>
#include <string>
#include <vector>

#include "client/kxchatclientimpl.h"
#include "config/kxloginfo.h"
#include "runtime/kxlog.h"
#include "session/kxnetworklistener.h"

namespace kalvexo {

// The application's handle on the engine: builds the paths, the log, the store and the
// configuration for the options, then the facade, and forwards to it. Owns the facade; a handle
// whose facade is missing answers every call harmlessly (see each operation).
class KXChatClient : public KXNetworkListener {
public:
    // A new client with its facade built and initialised for the options.
    static KXChatClient* create(std::shared_ptr<KXChatConfigs> configs);
    explicit KXChatClient(std::shared_ptr<KXChatConfigs> configs);
    // A handle without a facade (what remains after a failed build).
    KXChatClient() = default;
    ~KXChatClient() override;
    KXChatClient(const KXChatClient&) = delete;
    KXChatClient& operator=(const KXChatClient&) = delete;

    KXChatClientImpl* impl() const { return mImpl.get(); }

    std::shared_ptr<KXError> login(const std::string& userName, const std::string& secret, bool isToken);
    std::shared_ptr<KXError> autoLogin(const std::string& userName, const std::string& secret, bool flag);
    void logout();
    std::shared_ptr<KXError> changeAppkey(const std::string& appKey);
    void setPresence(const std::string& location);
    std::shared_ptr<KXError> check(const std::string& userName, const std::string& password, int type);
    std::shared_ptr<KXError> createAccount(const std::string& userName, const std::string& password);
    bool isConnected();
    bool isLoggedIn();
    void reconnect();
    void disconnect();
    void forceDisconnect();
    void sendPing();
    bool sendPing(bool waitForPong, long timeoutMs);
    void onNetworkChanged(KXNetworkType type, bool reconnect) override;

    void addConnectionListener(KXConnectionListener* listener);
    void removeConnectionListener(KXConnectionListener* listener);
    void addMultiDevicesListener(KXMultiDevicesListener* listener);
    void removeMultiDevicesListener(KXMultiDevicesListener* listener);
    void clearAllMultiDevicesListeners();
    void addLogCallback(KXLogCallbackInterface* callback);
    void removeLogCallback(KXLogCallbackInterface* callback);

    KXChatManager* getChatManager();
    KXGroupManager* getGroupManager();
    KXChatroomManager* getChatroomManager();
    KXContactManager* getContactManager();
    KXPushManager* getPushManager();
    KXCallManagerInterface* getCallManager();
    KXSessionManager* getSessionManager();
    std::shared_ptr<KXDatabase> getDatabase();
    std::shared_ptr<KXConfigManager> getConfigManager();
    std::shared_ptr<KXChatConfigs> getChatConfigs();
    KXLoginInfo* getLoginInfo();

    std::shared_ptr<KXError> getUserToken(std::string& token, bool fetch);
    int getUserTokenFromServer(const std::string& user, const std::string& password, std::string& token);
    std::vector<std::shared_ptr<KXDeviceInfo>> getLoggedInDevicesFromServer(const std::string& user,
                                                                            const std::string& password,
                                                                            KXError& error);
    void kickDevice(const std::string& user, const std::string& password, const std::string& resource,
                    KXError& error);
    void kickAllDevices(const std::string& user, const std::string& password, KXError& error);
    std::string getLogFilesPath(KXError& error);

private:
    std::unique_ptr<KXChatClientImpl> mImpl;
    std::shared_ptr<KXDatabase> mDatabase;  // the store the facade shares, detached at the end
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATCLIENT_H
