#ifndef KALVEXO_KXNCLIENT_H
#define KALVEXO_KXNCLIENT_H

#include <map>
#include <memory>

#include <napi.h>

#include "client/kxclient.h"
#include "node/kxnenv.h"
#include "node/kxnlistenerset.h"
#include "node/kxnloopholds.h"

namespace kalvexo {

// "KXClient": owns the engine client made from a "KXChatConfigs" object, which it keeps alive.
// The environment's client set holds the engine client too, so the environment's end destroys
// it (logout included) even when this object is never collected. Collected, it hands the engine
// client to the set's teardown, with the listener bridges it holds. From a login until the logout
// (or the client's end) it keeps the event loop running, unless unref'd, as a connected socket
// does; its work with a report to come keeps it regardless (loopHolds()).
class KXNClient : public Napi::ObjectWrap<KXNClient> {
public:
    static constexpr uint64_t kClassRow = 37;
    static constexpr const char* kClassName = "KXClient";

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env, Napi::Value options);

    explicit KXNClient(const Napi::CallbackInfo& info);
    ~KXNClient() override;

    // Null once the environment ended (or when the construction failed).
    KXClient* client() const;

    // The JavaScript bridges registered on one of the engine client's listener sets, named by
    // the class that registers them (KXNClassId::ChatManager for the chat manager's listeners,
    // KXNClassId::ConnectionListener for the connection listeners ...); shared by every manager
    // object of this client.
    const std::shared_ptr<KXNListenerSet>& listenerSet(KXNClassId owner);

    // What of this client keeps the event loop running; shared by its managers' work.
    const std::shared_ptr<KXNLoopHolds>& loopHolds() const { return mHolds; }

private:
    Napi::Value Login(const Napi::CallbackInfo& info);
    Napi::Value LoginWithToken(const Napi::CallbackInfo& info);
    Napi::Value Logout(const Napi::CallbackInfo& info);
    Napi::Value ChangeAppkey(const Napi::CallbackInfo& info);
    Napi::Value CreateAccount(const Napi::CallbackInfo& info);
    Napi::Value GetChatConfigs(const Napi::CallbackInfo& info);
    Napi::Value GetChatManager(const Napi::CallbackInfo& info);
    Napi::Value GetContactManager(const Napi::CallbackInfo& info);
    Napi::Value GetGroupManager(const Napi::CallbackInfo& info);
    Napi::Value GetChatroomManager(const Napi::CallbackInfo& info);
    Napi::Value GetCallManager(const Napi::CallbackInfo& info);
    Napi::Value AddConnectionListener(const Napi::CallbackInfo& info);
    Napi::Value RemoveConnectionListener(const Napi::CallbackInfo& info);
    Napi::Value AddMultiDevicesListener(const Napi::CallbackInfo& info);
    Napi::Value RemoveMultiDevicesListener(const Napi::CallbackInfo& info);
    Napi::Value ClearAllMultiDevicesListeners(const Napi::CallbackInfo& info);
    Napi::Value GetLoginInfo(const Napi::CallbackInfo& info);
    Napi::Value GetLoggedInDevicesFromServer(const Napi::CallbackInfo& info);
    Napi::Value KickDevice(const Napi::CallbackInfo& info);
    Napi::Value KickAllDevices(const Napi::CallbackInfo& info);
    Napi::Value OnNetworkChanged(const Napi::CallbackInfo& info);
    Napi::Value Reconnect(const Napi::CallbackInfo& info);
    Napi::Value Disconnect(const Napi::CallbackInfo& info);
    // ref() and unref(), with a socket's meaning; both answer the client.
    Napi::Value HoldLoop(const Napi::CallbackInfo& info);
    Napi::Value ReleaseLoop(const Napi::CallbackInfo& info);
    // The Promise twins of the calls that wait for a server.
    Napi::Value LoginAsync(const Napi::CallbackInfo& info);
    Napi::Value LoginWithTokenAsync(const Napi::CallbackInfo& info);
    Napi::Value LogoutAsync(const Napi::CallbackInfo& info);
    Napi::Value CreateAccountAsync(const Napi::CallbackInfo& info);
    Napi::Value GetLoggedInDevicesFromServerAsync(const Napi::CallbackInfo& info);
    Napi::Value KickDeviceAsync(const Napi::CallbackInfo& info);
    Napi::Value KickAllDevicesAsync(const Napi::CallbackInfo& info);

    // Reads the engine's login state into the holds; after every call that may change it.
    void refreshLogin();

    class LoginWatch;

    KXClient* mClient = nullptr;  // owned through mClients while registered there
    std::shared_ptr<KXNClientSet> mClients;
    std::shared_ptr<KXNHandOver> mHandOver;
    Napi::ObjectReference mConfigsObject;
    std::map<KXNClassId, std::shared_ptr<KXNListenerSet>> mListenerSets;
    std::shared_ptr<KXNLoopHolds> mHolds;
    // Registered with the engine client while it lives (also through its teardown).
    std::shared_ptr<LoginWatch> mLoginWatch;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCLIENT_H
