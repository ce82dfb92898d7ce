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
    mSetting = std::make_shared<KXMucSetting>(style, maxUserCount, inviteNeedConfirm, std::move(extension));
}

std::optional<KXMucSetting> KXNMucSetting::getSetting() const {
    if (!mSetting) return std::nullopt;
    return KXMucSetting(*mSetting);
}

void KXNMucSetting::SetStyle(const Napi::CallbackInfo& info) {
    if (!mSetting || info.Length() < 1 || !info[0].IsNumber()) return;
    // Out-of-range styles are kept as given and read back unsigned.
    mSetting->setStyle(static_cast<KXMucSetting::KXMucStyle>(kxnInt32(info[0])));
}

Napi::Value KXNMucSetting::Style(const Napi::CallbackInfo& info) {
    if (!mSetting) return info.Env().Undefined();
    return Napi::Number::New(info.Env(), static_cast<uint32_t>(mSetting->style()));
}

void KXNMucSetting::SetMaxUserCount(const Napi::CallbackInfo& info) {
    if (!mSetting || info.Length() < 1 || !info[0].IsNumber()) return;
    mSetting->setMaxUserCount(kxnInt32(info[0]));
}

Napi::Value KXNMucSetting::MaxUserCount(const Napi::CallbackInfo& info) {
    if (!mSetting) return info.Env().Undefined();
    return Napi::Number::New(info.Env(), mSetting->maxUserCount());
}

void KXNMucSetting::SetInviteNeedConfirm(const Napi::CallbackInfo& info) {
    if (!mSetting || info.Length() < 1 || !info[0].IsBoolean()) return;
    mSetting->setInviteNeedConfirm(info[0].As<Napi::Boolean>().Value());
}

Napi::Value KXNMucSetting::InviteNeedConfirm(const Napi::CallbackInfo& info) {
    if (!mSetting) return info.Env().Undefined();
    return Napi::Boolean::New(info.Env(), mSetting->inviteNeedConfirm());
}

void KXNMucSetting::SetExtension(const Napi::CallbackInfo& info) {
    if (!mSetting || info.Length() < 1 || !info[0].IsString()) return;
    mSetting->setExtension(kxnString(info[0]));
}

Napi::Value KXNMucSetting::Extension(const Napi::CallbackInfo& info) {
    if (!mSetting) return info.Env().Undefined();
    return Napi::String::New(info.Env(), mSetting->extension());
}

}  // namespace kalvexo
