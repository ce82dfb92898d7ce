#include "node/kxnmucsetting.h"

#include <string>

#include "node/kxnutil.h"

namespace kalvexo {

Napi::Object KXNMucSetting::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using S = KXNMucSetting;
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("setStyle", &S::SetStyle),
                                         InstanceMethod("style", &S::Style),
                                         InstanceMethod("setMaxUserCount", &S::SetMaxUserCount),
                                         InstanceMethod("maxUserCount", &S::MaxUserCount),
                                         InstanceMethod("setInviteNeedConfirm", &S::SetInviteNeedConfirm),
                                         InstanceMethod("inviteNeedConfirm", &S::InviteNeedConfirm),
                                         InstanceMethod("setExtension", &S::SetExtension),
                                         InstanceMethod("extension", &S::Extension),
                                     });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNMucSetting::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

KXNMucSetting::KXNMucSetting(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNMucSetting>(info) {
    Napi::Env env = info.Env();
    kxnTag(env, info.This().As<Napi::Object>(), kClassRow);
    if (info.Length() < 3 || !info[0].IsNumber() || !info[1].IsNumber() || !info[2].IsBoolean()) return;
    auto style = static_cast<KXMucSetting::KXMucStyle>(kxnInt32(info[0]));
    int maxUserCount = kxnInt32(info[1]);
    bool inviteNeedConfirm = info[2].As<Napi::Boolean>().Value();
    // No kind test here: anything but a string throws the host's conversion error.
    std::string extension = info.Length() >= 4 ? kxnString(info[3]) : std::string();
    mSetting = kxnGuard(env, [&] {
        return std::make_shared<KXMucSetting>(style, maxUserCount, inviteNeedConfirm, std::move(extension));
    });
}

std::optional<KXMucSetting> KXNMucSetting::getSetting() const {
    if (!mSetting) return std::nullopt;
    return KXMucSetting(*mSetting);  // the copy reads under the setting's lock
}

void KXNMucSetting::SetStyle(const Napi::CallbackInfo& info) {
    if (!mSetting || info.Length() < 1 || !info[0].IsNumber()) return;
    // Out-of-range styles are kept as given and read back unsigned.
    auto style = static_cast<KXMucSetting::KXMucStyle>(kxnInt32(info[0]));
    kxnGuard(info.Env(), [&] { mSetting->setStyle(style); });
}

Napi::Value KXNMucSetting::Style(const Napi::CallbackInfo& info) {
    if (!mSetting) return info.Env().Undefined();
    return Napi::Number::New(info.Env(), kxnGuard(info.Env(), [&] { return static_cast<uint32_t>(mSetting->style()); }));
}

void KXNMucSetting::SetMaxUserCount(const Napi::CallbackInfo& info) {
    if (!mSetting || info.Length() < 1 || !info[0].IsNumber()) return;
    int maxUserCount = kxnInt32(info[0]);
    kxnGuard(info.Env(), [&] { mSetting->setMaxUserCount(maxUserCount); });
}

Napi::Value KXNMucSetting::MaxUserCount(const Napi::CallbackInfo& info) {
    if (!mSetting) return info.Env().Undefined();
    return Napi::Number::New(info.Env(), kxnGuard(info.Env(), [&] { return mSetting->maxUserCount(); }));
}

void KXNMucSetting::SetInviteNeedConfirm(const Napi::CallbackInfo& info) {
    if (!mSetting || info.Length() < 1 || !info[0].IsBoolean()) return;
    bool flag = info[0].As<Napi::Boolean>().Value();
    kxnGuard(info.Env(), [&] { mSetting->setInviteNeedConfirm(flag); });
}

Napi::Value KXNMucSetting::InviteNeedConfirm(const Napi::CallbackInfo& info) {
    if (!mSetting) return info.Env().Undefined();
    return Napi::Boolean::New(info.Env(), kxnGuard(info.Env(), [&] { return mSetting->inviteNeedConfirm(); }));
}

void KXNMucSetting::SetExtension(const Napi::CallbackInfo& info) {
    if (!mSetting || info.Length() < 1 || !info[0].IsString()) return;
    std::string extension = kxnString(info[0]);
    kxnGuard(info.Env(), [&] { mSetting->setExtension(extension); });
}

Napi::Value KXNMucSetting::Extension(const Napi::CallbackInfo& info) {
    if (!mSetting) return info.Env().Undefined();
    return Napi::String::New(info.Env(), kxnGuard(info.Env(), [&] { return mSetting->extension(); }));
}

}  // namespace kalvexo
