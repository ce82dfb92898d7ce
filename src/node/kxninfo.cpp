#include "node/kxninfo.h"

#include "node/kxnutil.h"

namespace kalvexo {

// ---- KXLoginInfo

Napi::Object KXNLoginInfo::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("loginUser", &KXNLoginInfo::LoginUser),
                                         InstanceMethod("loginPassword", &KXNLoginInfo::LoginPassword),
                                         InstanceMethod("loginToken", &KXNLoginInfo::LoginToken),
                                     });
    KXNEnv::get(env).setConstructor(KXNClassId::LoginInfo, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNLoginInfo::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::LoginInfo);
}

KXNLoginInfo::KXNLoginInfo(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNLoginInfo>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

void KXNLoginInfo::setLoginInfo(KXLoginInfo* loginInfo, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                                Napi::Object clientObject) {
    mLoginInfo = loginInfo;
    mClient = client;
    mClients = std::move(clients);
    mClientObject = Napi::Persistent(clientObject);
}

KXLoginInfo* KXNLoginInfo::loginInfo() const {
    return mLoginInfo && mClients && mClients->contains(mClient) ? mLoginInfo : nullptr;
}

Napi::Value KXNLoginInfo::LoginUser(const Napi::CallbackInfo& info) {
    KXLoginInfo* l = loginInfo();
    if (!l) return info.Env().Undefined();
    return Napi::String::New(info.Env(), l->loginUser());
}

Napi::Value KXNLoginInfo::LoginPassword(const Napi::CallbackInfo& info) {
    KXLoginInfo* l = loginInfo();
    if (!l) return info.Env().Undefined();
    return Napi::String::New(info.Env(), l->loginPassword());
}

Napi::Value KXNLoginInfo::LoginToken(const Napi::CallbackInfo& info) {
    KXLoginInfo* l = loginInfo();
    if (!l) return info.Env().Undefined();
    return Napi::String::New(info.Env(), l->loginToken());
}

// ---- KXDeviceInfo

Napi::Object KXNDeviceInfo::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using D = KXNDeviceInfo;
    Napi::Function cls =
        DefineClass(env, kClassName,
                    {
                        kxnInstanceAccessor<D, &D::GetResource, &D::SetResource>("resource"),
                        kxnInstanceAccessor<D, &D::GetDeviceUUID, &D::SetDeviceUUID>("deviceUUID"),
                        kxnInstanceAccessor<D, &D::GetDeviceName, &D::SetDeviceName>("deviceName"),
                    });
    KXNEnv::get(env).setConstructor(KXNClassId::DeviceInfo, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNDeviceInfo::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::DeviceInfo);
}

KXNDeviceInfo::KXNDeviceInfo(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNDeviceInfo>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

#define KXN_DEVICE_FIELD(Name, getter, setter)                                                  \
    Napi::Value KXNDeviceInfo::Get##Name(const Napi::CallbackInfo& info) {                      \
        if (!mDevice) return info.Env().Undefined();                                            \
        return Napi::String::New(info.Env(), mDevice->getter());                                \
    }                                                                                           \
    void KXNDeviceInfo::Set##Name(const Napi::CallbackInfo&, const Napi::Value& value) {        \
        if (mDevice && value.IsString()) mDevice->setter(kxnString(value));                     \
    }

KXN_DEVICE_FIELD(Resource, resource, setResource)
KXN_DEVICE_FIELD(DeviceUUID, deviceUUID, setDeviceUUID)
KXN_DEVICE_FIELD(DeviceName, deviceName, setDeviceName)

}  // namespace kalvexo
