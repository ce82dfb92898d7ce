/*
 * Exposes a call options record to JavaScript as pairs of setter and getter methods. Each method
 * works directly on the attached record, so every holder of that record sees a change at once.
 * Setters ignore missing or wrongly typed arguments without an error, and with no record attached
 * setters do nothing and getters return undefined.
 */
#include "node/kxncallconfigs.h"

#include "node/kxnutil.h"

namespace kalvexo {

namespace {

// The 64-bit fields take the sign-extended 32-bit conversion, as every number from JavaScript.
int64_t wide(const Napi::Value& value) {
    // Widening keeps the sign: a converted -5 stays -5 and does not become 4294967291.
    return static_cast<int64_t>(kxnInt32(value));
}

}  // namespace

Napi::Object KXNCallConfigs::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using C = KXNCallConfigs;
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            InstanceMethod("setIsSendPushIfOffline", &C::SetIsSendPushIfOffline),
            InstanceMethod("getIsSendPushIfOffline", &C::GetIsSendPushIfOffline),
            InstanceMethod("setVideoResolution", &C::SetVideoResolution),
            InstanceMethod("getVideoResolutionWidth", &C::GetVideoResolutionWidth),
            InstanceMethod("getVideoResolutionHeight", &C::GetVideoResolutionHeight),
            InstanceMethod("setVideoKbps", &C::SetVideoKbps),
            InstanceMethod("getVideoKbps", &C::GetVideoKbps),
            InstanceMethod("setPingInterval", &C::SetPingInterval),
            InstanceMethod("getPingInterval", &C::GetPingInterval),
            InstanceMethod("setAudioKbps", &C::SetAudioKbps),
            InstanceMethod("getAudioKbps", &C::GetAudioKbps),
            InstanceMethod("setEnableCustomizeVideoData", &C::SetEnableCustomizeVideoData),
            InstanceMethod("getEnableCustomizeVideoData", &C::GetEnableCustomizeVideoData),
            InstanceMethod("setReportQuality", &C::SetReportQuality),
            InstanceMethod("getReportQuality", &C::GetReportQuality),
        });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

// The new object starts with a default record of its own, made by the member initializer, until
// setCallConfigs replaces it.
Napi::Object KXNCallConfigs::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

KXNCallConfigs::KXNCallConfigs(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNCallConfigs>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

// Defines the setter and getter for one boolean option. Only a real boolean is taken: 1 or "true"
// leaves the option as it was. Name is pasted into the record's method names too, so it must match
// the header here and KXCallConfigs there.
#define KXN_CONFIGS_BOOL(Name)                                                          \
    Napi::Value KXNCallConfigs::Set##Name(const Napi::CallbackInfo& info) {             \
        if (mConfigs && info.Length() >= 1 && info[0].IsBoolean()) {                    \
            mConfigs->set##Name(info[0].As<Napi::Boolean>().Value());                   \
        }                                                                               \
        return info.Env().Undefined();                                                  \
    }                                                                                   \
    Napi::Value KXNCallConfigs::Get##Name(const Napi::CallbackInfo& info) {             \
        if (!mConfigs) return info.Env().Undefined();                                   \
        return Napi::Boolean::New(info.Env(), mConfigs->get##Name());                   \
    }

// The same for a number, with convert choosing the integer conversion. The getter returns a
// double, which holds every 32-bit value exactly, so whatever was set through these methods reads
// back without rounding.
#define KXN_CONFIGS_NUMBER(Name, convert)                                               \
    Napi::Value KXNCallConfigs::Set##Name(const Napi::CallbackInfo& info) {             \
        if (mConfigs && info.Length() >= 1 && info[0].IsNumber()) {                     \
            mConfigs->set##Name(convert(info[0]));                                      \
        }                                                                               \
        return info.Env().Undefined();                                                  \
    }                                                                                   \
    Napi::Value KXNCallConfigs::Get##Name(const Napi::CallbackInfo& info) {             \
        if (!mConfigs) return info.Env().Undefined();                                   \
        return Napi::Number::New(info.Env(), static_cast<double>(mConfigs->get##Name())); \
    }

// Each line defines two of the methods listed in Init. PingInterval takes the plain 32-bit
// conversion, while the two bit rates are widened to 64 bits.
KXN_CONFIGS_BOOL(IsSendPushIfOffline)
KXN_CONFIGS_BOOL(EnableCustomizeVideoData)
KXN_CONFIGS_BOOL(ReportQuality)
KXN_CONFIGS_NUMBER(VideoKbps, wide)
KXN_CONFIGS_NUMBER(PingInterval, kxnInt32)
KXN_CONFIGS_NUMBER(AudioKbps, wide)

#undef KXN_CONFIGS_BOOL
#undef KXN_CONFIGS_NUMBER

Napi::Value KXNCallConfigs::SetVideoResolution(const Napi::CallbackInfo& info) {
    // Width and height change together or not at all: a call with only a width, or with one
    // argument that is not a number, leaves both as they were.
    if (mConfigs && info.Length() >= 2 && info[0].IsNumber() && info[1].IsNumber()) {
        mConfigs->setVideoResolution(wide(info[0]), wide(info[1]));
    }
    return info.Env().Undefined();
}

// The size is set as a pair but read back one side at a time, here and in the method below.
Napi::Value KXNCallConfigs::GetVideoResolutionWidth(const Napi::CallbackInfo& info) {
    if (!mConfigs) return info.Env().Undefined();
    return Napi::Number::New(info.Env(), static_cast<double>(mConfigs->getVideoResolutionWidth()));
}

Napi::Value KXNCallConfigs::GetVideoResolutionHeight(const Napi::CallbackInfo& info) {
    if (!mConfigs) return info.Env().Undefined();
    return Napi::Number::New(info.Env(), static_cast<double>(mConfigs->getVideoResolutionHeight()));
}

}  // namespace kalvexo
