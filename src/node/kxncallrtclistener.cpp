#include "node/kxncallrtclistener.h"

#include "node/kxncallsessionstatistics.h"
#include "node/kxnerror.h"
#include "node/kxnutil.h"

namespace kalvexo {

Napi::Object KXNCallRtcListener::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using L = KXNCallRtcListener;
    using R = KXCallRtcListener;
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            InstanceMethod("onReceiveLocalSdp", &L::ReportText<&R::onReceiveLocalSdp>),
            InstanceMethod("onReceiveLocalCandidate", &L::ReportText<&R::onReceiveLocalCandidate>),
            InstanceMethod("onReceiveLocalCandidateCompleted", &L::ReportNothing<&R::onReceiveLocalCandidateCompleted>),
            InstanceMethod("onReceiveSetup", &L::ReportText<&R::onReceiveSetup>),
            InstanceMethod("onReceiveClose", &L::ReportText<&R::onReceiveClose>),
            InstanceMethod("onReceiveError", &L::OnReceiveError),
            InstanceMethod("onReceiveCallStatistics", &L::OnReceiveCallStatistics),
            InstanceMethod("onReceiveNetworkConnected", &L::ReportNothing<&R::onReceiveNetworkConnected>),
            InstanceMethod("onReceiveNetworkDisconnected", &L::ReportNothing<&R::onReceiveNetworkDisconnected>),
        });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNCallRtcListener::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

KXNCallRtcListener::KXNCallRtcListener(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNCallRtcListener>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

template <void (KXCallRtcListener::*Report)(const std::string&)>
Napi::Value KXNCallRtcListener::ReportText(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mListener || info.Length() < 1 || !info[0].IsString()) return env.Undefined();
    std::string text = kxnString(info[0]);
    std::shared_ptr<KXCallRtcListener> listener = mListener;
    kxnGuard(env, [&] { ((*listener).*Report)(text); });
    return env.Undefined();
}

template <void (KXCallRtcListener::*Report)()>
Napi::Value KXNCallRtcListener::ReportNothing(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mListener) return env.Undefined();
    std::shared_ptr<KXCallRtcListener> listener = mListener;
    kxnGuard(env, [&] { ((*listener).*Report)(); });
    return env.Undefined();
}

Napi::Value KXNCallRtcListener::OnReceiveError(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mListener || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    // The very record the object wraps, not a copy.
    std::shared_ptr<KXError> error = kxnUnwrap<KXNError>(info[0])->shareError();
    std::shared_ptr<KXCallRtcListener> listener = mListener;
    kxnGuard(env, [&] { listener->onReceiveError(std::move(error)); });
    return env.Undefined();
}

Napi::Value KXNCallRtcListener::OnReceiveCallStatistics(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mListener || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    // The object's own record becomes the session's statistics; a detached object reports none.
    std::shared_ptr<KXCallSessionStatistics> statistics =
        kxnUnwrap<KXNCallSessionStatistics>(info[0])->getCallSessinonStat();
    if (!statistics) return env.Undefined();
    std::shared_ptr<KXCallRtcListener> listener = mListener;
    kxnGuard(env, [&] { listener->onReceiveCallStatistics(std::move(statistics)); });
    return env.Undefined();
}

}  // namespace kalvexo
