#include "node/kxncallsession.h"

#include "node/kxncallsessionstatistics.h"
#include "node/kxnerror.h"
#include "node/kxnutil.h"

namespace kalvexo {

Napi::Object KXNCallSession::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using S = KXNCallSession;
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("getCallId", &S::GetCallId),
                                         InstanceMethod("getLocalName", &S::GetLocalName),
                                         InstanceMethod("getType", &S::GetType),
                                         InstanceMethod("getRemoteName", &S::GetRemoteName),
                                         InstanceMethod("getIsCaller", &S::GetIsCaller),
                                         InstanceMethod("getStatus", &S::GetStatus),
                                         InstanceMethod("getStatistics", &S::GetStatistics),
                                         InstanceMethod("update", &S::Update),
                                         InstanceMethod("switchCamera", &S::SwitchCamera),
                                         InstanceMethod("enableQualityChecker", &S::EnableQualityChecker),
                                         InstanceMethod("getExt", &S::GetExt),
                                     });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNCallSession::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

Napi::Object KXNCallSession::NewFrom(Napi::Env env, std::shared_ptr<KXCallSession> session) {
    Napi::Object object = NewInstance(env);
    Unwrap(object)->setCallSessionPtr(std::move(session));
    return object;
}

KXNCallSession::KXNCallSession(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNCallSession>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

Napi::Value KXNCallSession::GetCallId(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mSession) return env.Undefined();
    return Napi::String::New(env, kxnGuard(env, [&] { return mSession->getCallId(); }));
}

Napi::Value KXNCallSession::GetLocalName(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mSession) return env.Undefined();
    return Napi::String::New(env, kxnGuard(env, [&] { return mSession->getLocalName(); }));
}

Napi::Value KXNCallSession::GetType(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mSession) return env.Undefined();
    const auto type = kxnGuard(env, [&] { return mSession->getType(); });
    return Napi::Number::New(env, static_cast<uint32_t>(type));
}

Napi::Value KXNCallSession::GetRemoteName(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mSession) return env.Undefined();
    return Napi::String::New(env, kxnGuard(env, [&] { return mSession->getRemoteName(); }));
}

Napi::Value KXNCallSession::GetIsCaller(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mSession) return env.Undefined();
    return Napi::Boolean::New(env, kxnGuard(env, [&] { return mSession->getIsCaller(); }));
}

Napi::Value KXNCallSession::GetStatus(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mSession) return env.Undefined();
    const int status = kxnGuard(env, [&] { return mSession->getStatus(); });
    return Napi::Number::New(env, static_cast<uint32_t>(status));
}

Napi::Value KXNCallSession::GetStatistics(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mSession) return env.Undefined();
    Napi::Object object = KXNCallSessionStatistics::NewInstance(env);
    KXNCallSessionStatistics::Unwrap(object)->setCallSessionStat(
        kxnGuard(env, [&] { return mSession->getStatistics(); }));
    return object;
}

Napi::Value KXNCallSession::Update(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mSession || info.Length() < 2 || !info[0].IsNumber() || !info[1].IsObject()) return env.Undefined();
    KXError& error = kxnUnwrap<KXNError>(info[1])->getError();
    const auto type = static_cast<kxcall::StreamControlType>(kxnInt32(info[0]));
    kxnGuard(env, [&] { mSession->update(type, error); });
    return env.Undefined();
}

Napi::Value KXNCallSession::SwitchCamera(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (mSession) kxnGuard(env, [&] { mSession->switchCamera(); });
    return env.Undefined();
}

Napi::Value KXNCallSession::EnableQualityChecker(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mSession || info.Length() < 1 || !info[0].IsBoolean()) return env.Undefined();
    const bool enable = info[0].As<Napi::Boolean>().Value();
    kxnGuard(env, [&] { mSession->enableQualityChecker(enable); });
    return env.Undefined();
}

Napi::Value KXNCallSession::GetExt(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mSession) return env.Undefined();
    return Napi::String::New(env, kxnGuard(env, [&] { return mSession->getExt(); }));
}

}  // namespace kalvexo
