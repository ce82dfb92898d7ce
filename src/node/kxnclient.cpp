#include "node/kxnclient.h"

#include <atomic>

#include "node/kxnasync.h"
#include "node/kxncall.h"
#include "node/kxnchatconfigs.h"
#include "node/kxnchatmanager.h"
#include "node/kxnchatroommanager.h"
#include "node/kxnconnectionlistener.h"
#include "node/kxncontactmanager.h"
#include "node/kxnerror.h"
#include "node/kxngroupmanager.h"
#include "node/kxninfo.h"
#include "node/kxnlog.h"
#include "node/kxnmultideviceslistener.h"
#include "node/kxnprocess.h"
#include "node/kxnutil.h"
#include "session/kxsessionmanager.h"

namespace kalvexo {

// Sees the server end a login (another device, a removed user ...): the engine logs out then, on
// its own thread, so the login's hold goes without a call from JavaScript. Engine callback thread,
// but for setSerial (JavaScript thread).
class KXNClient::LoginWatch : public KXConnectionListener {
public:
    LoginWatch(std::weak_ptr<KXNLoopHolds> holds, std::shared_ptr<KXNHandOver> handOver)
        : mHolds(std::move(holds)), mHandOver(std::move(handOver)) {}

    void setSerial(uint64_t serial) { mSerial.store(serial); }

    void onConnect() override {}
    void onDisconnect(std::shared_ptr<KXError> error) override {
        if (!error || !KXSessionManager::isForcedLogoutCode(error->code)) return;
        mHandOver->post(std::make_unique<Ended>(mHolds, mSerial.load()));
    }

private:
    // The login the event was about ends, unless a later one was seen meanwhile (the engine's
    // logout may not have ended yet, so its state cannot tell).
    class Ended : public KXNRecord {
    public:
        Ended(std::weak_ptr<KXNLoopHolds> holds, uint64_t serial) : mHolds(std::move(holds)), mSerial(serial) {}
        void complete(Napi::Env) override {
            auto holds = mHolds.lock();
            if (!holds || holds->loginSerial() != mSerial) return;
            holds->setLoggedIn(false);
        }

    private:
        std::weak_ptr<KXNLoopHolds> mHolds;
        uint64_t mSerial;
    };

    std::weak_ptr<KXNLoopHolds> mHolds;
    std::shared_ptr<KXNHandOver> mHandOver;
    std::atomic<uint64_t> mSerial{0};
};

namespace {

// The listener bridges of a client being torn down, held until the teardown has ended (the
// engine may call them until then) and released then on the JavaScript thread, after the records
// the teardown queued. Dropped undelivered (the environment ended), the sets find the channel
// closed and leave their references to the environment.
class ListenerSetsRelease : public KXNRecord {
public:
    ListenerSetsRelease(std::map<KXNClassId, std::shared_ptr<KXNListenerSet>> sets,
                        std::shared_ptr<KXConnectionListener> watch)
        : mSets(std::move(sets)), mWatch(std::move(watch)) {}
    void complete(Napi::Env) override { mSets.clear(); }

private:
    std::map<KXNClassId, std::shared_ptr<KXNListenerSet>> mSets;
    std::shared_ptr<KXConnectionListener> mWatch;
};

}  // namespace

Napi::Object KXNClient::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("login", &KXNClient::Login),
                                         InstanceMethod("loginWithToken", &KXNClient::LoginWithToken),
                                         InstanceMethod("logout", &KXNClient::Logout),
                                         InstanceMethod("getLoginInfo", &KXNClient::GetLoginInfo),
                                         InstanceMethod("changeAppkey", &KXNClient::ChangeAppkey),
                                         InstanceMethod("addConnectionListener", &KXNClient::AddConnectionListener),
                                         InstanceMethod("removeConnectionListener",
                                                        &KXNClient::RemoveConnectionListener),
                                         InstanceMethod("createAccount", &KXNClient::CreateAccount),
                                         InstanceMethod("getChatConfigs", &KXNClient::GetChatConfigs),
                                         InstanceMethod("getChatManager", &KXNClient::GetChatManager),
                                         InstanceMethod("getContactManager", &KXNClient::GetContactManager),
                                         InstanceMethod("getGroupManager", &KXNClient::GetGroupManager),
                                         InstanceMethod("getChatroomManager", &KXNClient::GetChatroomManager),
                                         InstanceMethod("getCallManager", &KXNClient::GetCallManager),
                                         InstanceMethod("addMultiDevicesListener", &KXNClient::AddMultiDevicesListener),
                                         InstanceMethod("removeMultiDevicesListener",
                                                        &KXNClient::RemoveMultiDevicesListener),
                                         InstanceMethod("clearAllMultiDevicesListeners",
                                                        &KXNClient::ClearAllMultiDevicesListeners),
                                         InstanceMethod("getLoggedInDevicesFromServer",
                                                        &KXNClient::GetLoggedInDevicesFromServer),
                                         InstanceMethod("kickDevice", &KXNClient::KickDevice),
                                         InstanceMethod("kickAllDevices", &KXNClient::KickAllDevices),
                                         InstanceMethod("onNetworkChanged", &KXNClient::OnNetworkChanged),
                                         InstanceMethod("reconnect", &KXNClient::Reconnect),
                                         InstanceMethod("disconnect", &KXNClient::Disconnect),
                                         InstanceMethod("ref", &KXNClient::HoldLoop),
                                         InstanceMethod("unref", &KXNClient::ReleaseLoop),
                                         InstanceMethod("loginAsync", &KXNClient::LoginAsync),
                                         InstanceMethod("loginWithTokenAsync", &KXNClient::LoginWithTokenAsync),
                                         InstanceMethod("logoutAsync", &KXNClient::LogoutAsync),
                                         InstanceMethod("createAccountAsync", &KXNClient::CreateAccountAsync),
                                         InstanceMethod("getLoggedInDevicesFromServerAsync",
                                                        &KXNClient::GetLoggedInDevicesFromServerAsync),
                                         InstanceMethod("kickDeviceAsync", &KXNClient::KickDeviceAsync),
                                         InstanceMethod("kickAllDevicesAsync", &KXNClient::KickAllDevicesAsync),
                                     });
    KXNEnv::get(env).setConstructor(KXNClassId::Client, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNClient::NewInstance(Napi::Env env, Napi::Value options) {
    return KXNEnv::get(env).newInstance(KXNClassId::Client, {options});
}

KXNClient::KXNClient(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNClient>(info) {
    Napi::Env env = info.Env();
    kxnTag(env, info.This().As<Napi::Object>(), kClassRow);
    if (info.Length() < 1 || !info[0].IsObject()) throw Napi::Error::New(env, "Invalid params numbers.");
    KXNChatConfigs* configs = kxnUnwrap<KXNChatConfigs>(info[0]);
    std::shared_ptr<KXChatConfigs> record = configs->getKXChatConfigs();
    if (!record) throw Napi::Error::New(env, "Invalid params numbers.");
    mConfigsObject = Napi::Persistent(info[0].As<Napi::Object>());
    mClients = KXNEnv::get(env).clients();
    mHandOver = KXNEnv::get(env).handOver();
    mClient = kxnGuard(env, [&] { return KXClient::create(record); });
    mClients->add(mClient);
    mHolds = std::make_shared<KXNLoopHolds>(env, mHandOver);
    mLoginWatch = std::make_shared<LoginWatch>(mHolds, mHandOver);
    kxnGuard(env, [&] { mClient->addConnectionListener(mLoginWatch.get()); });
}

KXNClient::~KXNClient() {
    // A collected client holds nothing: what it still reports is delivered while something else
    // keeps the loop.
    if (mHolds) mHolds->end();
    // Collected: the logout and the engine's end go to a thread of their own, so the collection
    // does not hold this thread for them.
    if (mClients && mClients->contains(mClient)) {
        mClients->tearDown(mClient,
                           std::make_unique<ListenerSetsRelease>(std::move(mListenerSets), std::move(mLoginWatch)),
                           mHandOver);
    }
}

void KXNClient::refreshLogin() {
    KXClient* c = client();
    const bool loggedIn = c && c->chatClient() && c->chatClient()->isLoggedIn();
    mHolds->setLoggedIn(loggedIn);
    if (mLoginWatch) mLoginWatch->setSerial(mHolds->loginSerial());
}

Napi::Value KXNClient::HoldLoop(const Napi::CallbackInfo& info) {
    mHolds->setRef(true);
    return info.This();
}

Napi::Value KXNClient::ReleaseLoop(const Napi::CallbackInfo& info) {
    mHolds->setRef(false);
    return info.This();
}

KXClient* KXNClient::client() const {
    return mClients && mClients->contains(mClient) ? mClient : nullptr;
}

const std::shared_ptr<KXNListenerSet>& KXNClient::listenerSet(KXNClassId owner) {
    std::shared_ptr<KXNListenerSet>& set = mListenerSets[owner];
    if (!set) set = std::make_shared<KXNListenerSet>(mHandOver);
    return set;
}

Napi::Value KXNClient::Login(const Napi::CallbackInfo& info) {
    KXClient* c = client();
    if (!c) return info.Env().Undefined();
    Napi::Value result = process_KXError_Param_String_String_Func(
        info, [c](const std::string& user, const std::string& password) { return c->login(user, password); });
    refreshLogin();
    return result;
}

Napi::Value KXNClient::LoginWithToken(const Napi::CallbackInfo& info) {
    KXClient* c = client();
    if (!c) return info.Env().Undefined();
    Napi::Value result = process_KXError_Param_String_String_Func(
        info, [c](const std::string& user, const std::string& token) { return c->loginWithToken(user, token); });
    refreshLogin();
    return result;
}

Napi::Value KXNClient::CreateAccount(const Napi::CallbackInfo& info) {
    KXClient* c = client();
    if (!c) return info.Env().Undefined();
    return process_KXError_Param_String_String_Func(
        info, [c](const std::string& user, const std::string& password) { return c->createAccount(user, password); });
}

Napi::Value KXNClient::Logout(const Napi::CallbackInfo& info) {
    if (KXClient* c = client()) {
        kxnGuard(info.Env(), [c] { c->logout(); });
        refreshLogin();
    }
    return info.Env().Undefined();
}

Napi::Value KXNClient::ChangeAppkey(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXClient* c = client();
    if (!c || info.Length() < 1 || !info[0].IsString()) return env.Undefined();
    std::string key = kxnString(info[0]);
    return KXNError::NewFrom(env, kxnGuard(env, [&] { return c->changeAppkey(key); }));
}

Napi::Value KXNClient::GetChatConfigs(const Napi::CallbackInfo& info) {
    if (mConfigsObject.IsEmpty()) return info.Env().Undefined();
    return mConfigsObject.Value();
}

// A new manager object over the engine manager get() returns; it holds this object.
#define KXN_CLIENT_MANAGER(Name, Wrapper, setter)                                              \
    Napi::Value KXNClient::Get##Name(const Napi::CallbackInfo& info) {                          \
        Napi::Env env = info.Env();                                                             \
        KXClient* c = client();                                                                 \
        if (!c) return env.Undefined();                                                         \
        auto* manager = kxnGuard(env, [c] { return c->get##Name(); });                          \
        Napi::Object object = Wrapper::NewInstance(env);                                        \
        Wrapper::Unwrap(object)->setter(manager, c, mClients, info.This().As<Napi::Object>());   \
        return object;                                                                          \
    }

KXN_CLIENT_MANAGER(ChatManager, KXNChatManager, setChatManager)
KXN_CLIENT_MANAGER(ContactManager, KXNContactManager, setContactManager)
KXN_CLIENT_MANAGER(GroupManager, KXNGroupManager, setGroupManager)
KXN_CLIENT_MANAGER(ChatroomManager, KXNChatroomManager, setChatroomManager)
KXN_CLIENT_MANAGER(CallManager, KXNCallManager, setCallManager)

#undef KXN_CLIENT_MANAGER

Napi::Value KXNClient::AddConnectionListener(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXClient* c = client();
    if (!c || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXNConnectionListener* listener = kxnUnwrap<KXNConnectionListener>(info[0]);
    listenerSet(KXNClassId::ConnectionListener)
        ->addTo(env, c, &KXClient::addConnectionListener, listener, info[0].As<Napi::Object>());
    return env.Undefined();
}

Napi::Value KXNClient::RemoveConnectionListener(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXClient* c = client();
    if (!c || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXNConnectionListener* listener = kxnUnwrap<KXNConnectionListener>(info[0]);
    listenerSet(KXNClassId::ConnectionListener)
        ->removeFrom(env, c, &KXClient::removeConnectionListener, listener);
    return env.Undefined();
}

Napi::Value KXNClient::AddMultiDevicesListener(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXClient* c = client();
    if (!c || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXNMultiDevicesListener* listener = kxnUnwrap<KXNMultiDevicesListener>(info[0]);
    listenerSet(KXNClassId::MultiDevicesListener)
        ->addTo(env, c, &KXClient::addMultiDevicesListener, listener, info[0].As<Napi::Object>());
    return env.Undefined();
}

Napi::Value KXNClient::RemoveMultiDevicesListener(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXClient* c = client();
    if (!c || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXNMultiDevicesListener* listener = kxnUnwrap<KXNMultiDevicesListener>(info[0]);
    listenerSet(KXNClassId::MultiDevicesListener)
        ->removeFrom(env, c, &KXClient::removeMultiDevicesListener, listener);
    return env.Undefined();
}

Napi::Value KXNClient::ClearAllMultiDevicesListeners(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXClient* c = client();
    if (!c) return env.Undefined();
    kxnGuard(env, [&] { c->clearAllMultiDevicesListeners(); });
    listenerSet(KXNClassId::MultiDevicesListener)->clear();
    return env.Undefined();
}

Napi::Value KXNClient::GetLoginInfo(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXClient* c = client();
    if (!c) return env.Undefined();
    KXLoginInfo* loginInfo = kxnGuard(env, [c] { return c->getLoginInfo(); });
    Napi::Object object = KXNLoginInfo::NewInstance(env);
    KXNLoginInfo::Unwrap(object)->setLoginInfo(loginInfo, c, mClients, info.This().As<Napi::Object>());
    return object;
}

Napi::Value KXNClient::GetLoggedInDevicesFromServer(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXClient* c = client();
    if (!c || info.Length() < 3 || !info[0].IsString() || !info[1].IsString() || !info[2].IsObject()) {
        return env.Undefined();
    }
    std::string user = kxnString(info[0]);
    std::string password = kxnString(info[1]);
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    auto devices = kxnGuard(env, [&] { return c->getLoggedInDevicesFromServer(user, password, error); });
    return kxnArray(env, devices, [env](const auto& device) {
        Napi::Object object = KXNDeviceInfo::NewInstance(env);
        KXNDeviceInfo::Unwrap(object)->setDeviceInfo(device);
        return object;
    });
}

Napi::Value KXNClient::KickDevice(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXClient* c = client();
    if (!c || info.Length() < 4 || !info[0].IsString() || !info[1].IsString() || !info[2].IsString() ||
        !info[3].IsObject()) {
        return env.Undefined();
    }
    std::string user = kxnString(info[0]);
    std::string password = kxnString(info[1]);
    std::string resource = kxnString(info[2]);
    KXError& error = kxnUnwrap<KXNError>(info[3])->getError();
    kxnGuard(env, [&] { c->kickDevice(user, password, resource, error); });
    return env.Undefined();
}

Napi::Value KXNClient::KickAllDevices(const Napi::CallbackInfo& info) {
    KXClient* c = client();
    if (!c) return info.Env().Undefined();
    process_Void_Param_String_String_KXError_Func(
        info, [c](const std::string& user, const std::string& password, KXError& error) {
            c->kickAllDevices(user, password, error);
        });
    return info.Env().Undefined();
}

Napi::Value KXNClient::OnNetworkChanged(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXClient* c = client();
    if (!c || info.Length() < 2 || !info[0].IsNumber() || !info[1].IsBoolean()) return env.Undefined();
    auto type = static_cast<KXNetworkListener::KXNetworkType>(kxnInt32(info[0]));
    bool flag = info[1].As<Napi::Boolean>().Value();
    kxnGuard(env, [&] { c->onNetworkChanged(type, flag); });
    return env.Undefined();
}

Napi::Value KXNClient::Reconnect(const Napi::CallbackInfo& info) {
    if (KXClient* c = client()) kxnGuard(info.Env(), [c] { c->reconnect(); });
    return info.Env().Undefined();
}

Napi::Value KXNClient::Disconnect(const Napi::CallbackInfo& info) {
    if (KXClient* c = client()) kxnGuard(info.Env(), [c] { c->disconnect(); });
    return info.Env().Undefined();
}

// ---- Promise twins

namespace {

Napi::Array deviceArray(Napi::Env env, const std::vector<std::shared_ptr<KXDeviceInfo>>& devices) {
    return kxnArray(env, devices, [env](const auto& device) {
        Napi::Object object = KXNDeviceInfo::NewInstance(env);
        KXNDeviceInfo::Unwrap(object)->setDeviceInfo(device);
        return object;
    });
}

}  // namespace

// A twin of a call answering a shared KXError, given a user name and a second text (named
// second). A login's hold is taken when its Promise settles (the task keeps this object alive
// until then).
#define KXN_CLIENT_OUTCOME_TWIN(Name, call, second)                                                    \
    Napi::Value KXNClient::Name(const Napi::CallbackInfo& info) {                                       \
        using namespace kxnprocess;                                                                     \
        return kxnAsyncArgs<Text, Text>(info, #call "Async(user, " #second ")", [&](std::string user, std::string text) { \
            KXClient* c = client();                                                                     \
            if (!c) return kxnAsyncNoSession(info.Env());                                               \
            return kxnAsync(                                                                            \
                info,                                                                                   \
                [c, user, text](KXError& error) {                                                       \
                    if (std::shared_ptr<KXError> outcome = c->call(user, text)) error = *outcome;       \
                    return true;                                                                        \
                },                                                                                      \
                [this](Napi::Env env, bool) -> Napi::Value {                                            \
                    refreshLogin();                                                                     \
                    return env.Undefined();                                                             \
                });                                                                                     \
        });                                                                                             \
    }

KXN_CLIENT_OUTCOME_TWIN(LoginAsync, login, password)
KXN_CLIENT_OUTCOME_TWIN(LoginWithTokenAsync, loginWithToken, token)
KXN_CLIENT_OUTCOME_TWIN(CreateAccountAsync, createAccount, password)

#undef KXN_CLIENT_OUTCOME_TWIN

Napi::Value KXNClient::LogoutAsync(const Napi::CallbackInfo& info) {
    KXClient* c = client();
    if (!c) return kxnAsyncNoSession(info.Env());
    return kxnAsync(
        info,
        [c](KXError&) {
            c->logout();
            return true;
        },
        [this](Napi::Env env, bool) -> Napi::Value {
            refreshLogin();
            return env.Undefined();
        });
}

Napi::Value KXNClient::GetLoggedInDevicesFromServerAsync(const Napi::CallbackInfo& info) {
    using namespace kxnprocess;
    return kxnAsyncArgs<Text, Text>(
        info, "getLoggedInDevicesFromServerAsync(user, password)", [&](std::string user, std::string password) {
            KXClient* c = client();
            if (!c) return kxnAsyncNoSession(info.Env());
            return kxnAsync(
                info, [c, user, password](KXError& error) { return c->getLoggedInDevicesFromServer(user, password, error); },
                [](Napi::Env env, const auto& devices) -> Napi::Value { return deviceArray(env, devices); });
        });
}

Napi::Value KXNClient::KickDeviceAsync(const Napi::CallbackInfo& info) {
    using namespace kxnprocess;
    return kxnAsyncArgs<Text, Text, Text>(
        info, "kickDeviceAsync(user, password, resource)", [&](std::string user, std::string password, std::string resource) {
            KXClient* c = client();
            if (!c) return kxnAsyncNoSession(info.Env());
            return kxnAsyncVoid(info, [c, user, password, resource](KXError& error) {
                c->kickDevice(user, password, resource, error);
            });
        });
}

Napi::Value KXNClient::KickAllDevicesAsync(const Napi::CallbackInfo& info) {
    using namespace kxnprocess;
    return kxnAsyncArgs<Text, Text>(info, "kickAllDevicesAsync(user, password)", [&](std::string user, std::string password) {
        KXClient* c = client();
        if (!c) return kxnAsyncNoSession(info.Env());
        return kxnAsyncVoid(info, [c, user, password](KXError& error) { c->kickAllDevices(user, password, error); });
    });
}

}  // namespace kalvexo
