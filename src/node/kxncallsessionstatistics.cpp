#include "node/kxncallsessionstatistics.h"

#include "node/kxnutil.h"

namespace kalvexo {

template <void (KXCallSessionStatistics::*Set)(int32_t)>
Napi::Value KXNCallSessionStatistics::SetNumber(const Napi::CallbackInfo& info) {
    if (mStatistics && info.Length() >= 1 && info[0].IsNumber()) ((*mStatistics).*Set)(kxnInt32(info[0]));
    return info.Env().Undefined();
}

template <int32_t (KXCallSessionStatistics::*Get)()>
Napi::Value KXNCallSessionStatistics::GetNumber(const Napi::CallbackInfo& info) {
    if (!mStatistics) return info.Env().Undefined();
    return Napi::Number::New(info.Env(), static_cast<double>(((*mStatistics).*Get)()));
}

template <void (KXCallSessionStatistics::*Set)(const std::string&)>
Napi::Value KXNCallSessionStatistics::SetText(const Napi::CallbackInfo& info) {
    if (mStatistics && info.Length() >= 1 && info[0].IsString()) ((*mStatistics).*Set)(kxnString(info[0]));
    return info.Env().Undefined();
}

template <std::string (KXCallSessionStatistics::*Get)()>
Napi::Value KXNCallSessionStatistics::GetText(const Napi::CallbackInfo& info) {
    if (!mStatistics) return info.Env().Undefined();
    return Napi::String::New(info.Env(), ((*mStatistics).*Get)());
}

Napi::Object KXNCallSessionStatistics::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using W = KXNCallSessionStatistics;
#define KXN_STAT_NUMBER(Name)                                               \
    InstanceMethod("set" #Name, &W::SetNumber<&Stats::set##Name>),          \
        InstanceMethod("get" #Name, &W::GetNumber<&Stats::get##Name>)
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("setConnType", &W::SetText<&Stats::setConnType>),
                                         InstanceMethod("getConnType", &W::GetText<&Stats::getConnType>),
                                         KXN_STAT_NUMBER(ConnectionRtt),
                                         KXN_STAT_NUMBER(LocalVideoRtt),
                                         KXN_STAT_NUMBER(RemoteVideoWidth),
                                         KXN_STAT_NUMBER(RemoteVideoHeight),
                                         KXN_STAT_NUMBER(LocalVideoFps),
                                         KXN_STAT_NUMBER(RemoteVideoFps),
                                         KXN_STAT_NUMBER(LocalVideoPacketsLostRate),
                                         KXN_STAT_NUMBER(LocalAudioPacketsLostRate),
                                         KXN_STAT_NUMBER(RemoteVideoPacketsLostRate),
                                         KXN_STAT_NUMBER(RemoteAudioPacketsLostRate),
                                         KXN_STAT_NUMBER(LocalVideoActualBps),
                                         KXN_STAT_NUMBER(RemoteAudioBps),
                                         KXN_STAT_NUMBER(RemoteVideoBps),
                                         InstanceMethod("setRtcReport", &W::SetText<&Stats::setRtcReport>),
                                         InstanceMethod("getRtcReport", &W::GetText<&Stats::getRtcReport>),
                                     });
#undef KXN_STAT_NUMBER
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNCallSessionStatistics::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

KXNCallSessionStatistics::KXNCallSessionStatistics(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNCallSessionStatistics>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

}  // namespace kalvexo
