#ifndef KALVEXO_KXNINFO_H
#define KALVEXO_KXNINFO_H

#include <memory>

#include <napi.h>

#include "config/kxdeviceinfo.h"
#include "config/kxloginfo.h"
#include "node/kxnenv.h"

namespace kalvexo {

// "KXLoginInfo": reads the client's login information at every call. It holds the "KXClient"
// object, so the client is not collected before it, and reads nothing once the environment
// destroyed the engine client.
class KXNLoginInfo : public Napi::ObjectWrap<KXNLoginInfo> {
public:
    static constexpr uint64_t kClassRow = 18;
    static constexpr const char* kClassName = "KXLoginInfo";

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNLoginInfo(const Napi::CallbackInfo& info);
    void setLoginInfo(KXLoginInfo* loginInfo, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                      Napi::Object clientObject);

private:
    KXLoginInfo* loginInfo() const;
    Napi::Value LoginUser(const Napi::CallbackInfo& info);
    Napi::Value LoginPassword(const Napi::CallbackInfo& info);
    Napi::Value LoginToken(const Napi::CallbackInfo& info);

    KXLoginInfo* mLoginInfo = nullptr;
    KXClient* mClient = nullptr;
    std::shared_ptr<KXNClientSet> mClients;
    Napi::ObjectReference mClientObject;
};

// "KXDeviceInfo": one logged-in device of the account, a record shared with the engine's list.
class KXNDeviceInfo : public Napi::ObjectWrap<KXNDeviceInfo> {
public:
    static constexpr uint64_t kClassRow = 20;
    static constexpr const char* kClassName = "KXDeviceInfo";

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNDeviceInfo(const Napi::CallbackInfo& info);
    void setDeviceInfo(std::shared_ptr<KXDeviceInfo> device) { mDevice = std::move(device); }

private:
    Napi::Value GetResource(const Napi::CallbackInfo& info);
    void SetResource(const Napi::CallbackInfo& info, const Napi::Value& value);
    Napi::Value GetDeviceUUID(const Napi::CallbackInfo& info);
    void SetDeviceUUID(const Napi::CallbackInfo& info, const Napi::Value& value);
    Napi::Value GetDeviceName(const Napi::CallbackInfo& info);
    void SetDeviceName(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<KXDeviceInfo> mDevice;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNINFO_H
