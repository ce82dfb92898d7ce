#include "node/kxncallmanager.h"

#include <string>

#include "node/kxnasync.h"
#include "node/kxncall.h"
#include "node/kxncallconferencelistener.h"
#include "node/kxncallconfigs.h"
#include "node/kxncallsession.h"
#include "node/kxnkinds.h"
#include "node/kxnerror.h"
#include "node/kxnutil.h"

namespace kalvexo {

Napi::Object KXNCallManager::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using M = KXNCallManager;
    Napi::Function cls = DefineClass(
        env, defineName(),
        {
            InstanceMethod("addListener", &M::AddListener),
            InstanceMethod("removeListener", &M::RemoveListener),
            InstanceMethod("clearListeners", &M::ClearListeners),
            InstanceMethod("setRtcProxy", &M::SetRtcProxy),
            InstanceMethod("setCallConfigs", &M::SetCallConfigs),
            InstanceMethod("getCallConfigs", &M::GetCallConfigs),
            InstanceMethod("asyncMakeCall", &M::AsyncMakeCall),
            InstanceMethod("asyncAnswerCall", &M::AsyncAnswerCall),
            InstanceMethod("asyncEndCall", &M::AsyncEndCall),
            InstanceMethod("updateCall", &M::UpdateCall),
            InstanceMethod("forceEndAllCall", &M::ForceEndAllCall),
            InstanceMethod("setCallConferenceListener", &M::SetCallConferenceListener),
            InstanceMethod("removeCallConferenceListener", &M::RemoveCallConferenceListener),
            InstanceMethod("confCreatorGetTicketFromServer", &M::ConfCreatorGetTicketFromServer),
            InstanceMethod("confMemberGetTicketFromServer", &M::ConfMemberGetTicketFromServer),
            InstanceMethod("inviteUserToJoinConference", &M::InviteUserToJoinConference),
            InstanceMethod("requestMediaFromServer", &M::RequestMediaFromServer),
            InstanceMethod("confCreatorGetTicketFromServerAsync", &M::ConfCreatorGetTicketFromServerAsync),
            InstanceMethod("confMemberGetTicketFromServerAsync", &M::ConfMemberGetTicketFromServerAsync),
            InstanceMethod("inviteUserToJoinConferenceAsync", &M::InviteUserToJoinConferenceAsync),
            InstanceMethod("requestMediaFromServerAsync", &M::RequestMediaFromServerAsync),
        });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

void KXNCallManager::setCallManager(KXCallManagerInterface* manager, KXClient* client,
                                    std::shared_ptr<KXNClientSet> clients, Napi::Object clientObject) {
    attach(dynamic_cast<KXCallManager*>(manager), client, std::move(clients), clientObject);
}

Napi::Value KXNCallManager::AddListener(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXCallManagerListener* listener = kxnUnwrap<KXNCallManagerListener>(info[0]);
    listeners()->addTo(env, m, &KXCallManager::addListener, listener, info[0].As<Napi::Object>());
    return env.Undefined();
}

Napi::Value KXNCallManager::RemoveListener(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXCallManagerListener* listener = kxnUnwrap<KXNCallManagerListener>(info[0]);
    listeners()->removeFrom(env, m, &KXCallManager::removeListener, listener);
    return env.Undefined();
}

Napi::Value KXNCallManager::ClearListeners(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m) return env.Undefined();
    kxnGuard(env, [&] { m->clearListeners(); });
    listeners()->clear();
    return env.Undefined();
}

Napi::Value KXNCallManager::SetRtcProxy(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXNCallRtcProxyInterface* bridge = kxnUnwrap<KXNCallRtcProxyInterface>(info[0]);
    KXCallRtcProxyInterface* proxy = bridge;
    // The engine takes the proxy's shared media engine, which every call session made with it
    // keeps: the object itself is held only while it is set.
    kxnGuard(env, [&] { m->setRtcProxy(proxy); });
    std::shared_ptr<KXNListenerSet> held = listeners(KXNClassId::CallRtcProxyInterface);
    held->clear();
    held->add(bridge, info[0].As<Napi::Object>());
    return env.Undefined();
}

Napi::Value KXNCallManager::SetCallConfigs(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    std::shared_ptr<KXCallConfigs> configs = kxnUnwrap<KXNCallConfigs>(info[0])->getKXCallConfigs();
    kxnGuard(env, [&] { m->setCallConfigs(std::move(configs)); });
    return env.Undefined();
}

Napi::Value KXNCallManager::GetCallConfigs(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m) return env.Undefined();
    Napi::Object object = KXNCallConfigs::NewInstance(env);
    KXNCallConfigs::Unwrap(object)->setCallConfigs(kxnGuard(env, [&] { return m->getCallConfigs(); }));
    return object;
}

Napi::Value KXNCallManager::AsyncMakeCall(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 4 || !info[0].IsString() || !info[1].IsNumber() || !info[2].IsString() ||
        !info[3].IsObject()) {
        return env.Undefined();
    }
    KXError& error = kxnUnwrap<KXNError>(info[3])->getError();
    const std::string remoteName = kxnString(info[0]);
    const auto type = static_cast<kxcall::Type>(kxnInt32(info[1]));
    const std::string ext = kxnString(info[2]);
    std::shared_ptr<KXCallSession> session =
        kxnGuard(env, [&] { return m->asyncMakeCall(remoteName, type, ext, error, false, false); });
    return KXNCallSession::NewFrom(env, std::move(session));
}

Napi::Value KXNCallManager::AsyncAnswerCall(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 2 || !info[0].IsString() || !info[1].IsObject()) return env.Undefined();
    const std::string callId = kxnString(info[0]);
    KXError& error = kxnUnwrap<KXNError>(info[1])->getError();
    kxnGuard(env, [&] { m->asyncAnswerCall(callId, error); });
    return env.Undefined();
}

Napi::Value KXNCallManager::AsyncEndCall(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 2 || !info[0].IsString() || !info[1].IsNumber()) return env.Undefined();
    const std::string callId = kxnString(info[0]);
    const auto reason = static_cast<kxcall::EndReason>(kxnInt32(info[1]));
    kxnGuard(env, [&] { m->asyncEndCall(callId, reason); });
    return env.Undefined();
}

Napi::Value KXNCallManager::UpdateCall(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 3 || !info[0].IsString() || !info[1].IsNumber() || !info[2].IsObject()) {
        return env.Undefined();
    }
    const std::string callId = kxnString(info[0]);
    const auto type = static_cast<kxcall::StreamControlType>(kxnInt32(info[1]));
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    kxnGuard(env, [&] { m->updateCall(callId, type, error); });
    return env.Undefined();
}

Napi::Value KXNCallManager::ForceEndAllCall(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (KXCallManager* m = manager()) kxnGuard(env, [&] { m->forceEndAllCall(); });
    return env.Undefined();
}

Napi::Value KXNCallManager::SetCallConferenceListener(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXNCallConferenceListener* bridge = kxnUnwrap<KXNCallConferenceListener>(info[0]);
    std::shared_ptr<KXNListenerSet> held = listeners(KXNClassId::CallConferenceListener);
    // The engine keeps one; once it has the new one (under the lock its invitations run under),
    // the former one is released after the invitations queued for it.
    kxnGuard(env, [&] { m->setCallConferenceListener(bridge); });
    held->clear();
    held->add(bridge, info[0].As<Napi::Object>());
    return env.Undefined();
}

Napi::Value KXNCallManager::RemoveCallConferenceListener(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m) return env.Undefined();
    kxnGuard(env, [&] { m->removeCallConferenceListener(); });
    listeners(KXNClassId::CallConferenceListener)->clear();
    return env.Undefined();
}

Napi::Value KXNCallManager::ConfCreatorGetTicketFromServer(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 3 || !info[0].IsString() || !info[1].IsString() || !info[2].IsObject()) {
        return env.Undefined();
    }
    // The engine may write the answered id and password into these copies; JavaScript gets the
    // ticket alone.
    std::string conferenceId = kxnString(info[0]);
    std::string password = kxnString(info[1]);
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    return Napi::String::New(
        env, kxnGuard(env, [&] { return m->confCreatorGetTicketFromServer(conferenceId, password, error); }));
}

Napi::Value KXNCallManager::ConfMemberGetTicketFromServer(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 3 || !info[0].IsString() || !info[1].IsString() || !info[2].IsObject()) {
        return env.Undefined();
    }
    const std::string conferenceId = kxnString(info[0]);
    const std::string password = kxnString(info[1]);
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    return Napi::String::New(
        env, kxnGuard(env, [&] { return m->confMemberGetTicketFromServer(conferenceId, password, error); }));
}

Napi::Value KXNCallManager::InviteUserToJoinConference(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 5) return env.Undefined();
    for (uint32_t i = 0; i < 4; ++i) {
        if (!info[i].IsString()) return env.Undefined();
    }
    if (!info[4].IsObject()) return env.Undefined();
    const std::string conferenceId = kxnString(info[0]);
    const std::string userName = kxnString(info[1]);
    const std::string password = kxnString(info[2]);
    const std::string ext = kxnString(info[3]);
    KXError& error = kxnUnwrap<KXNError>(info[4])->getError();
    kxnGuard(env, [&] { m->inviteUserToJoinConference(conferenceId, userName, password, ext, error); });
    return env.Undefined();
}

Napi::Value KXNCallManager::RequestMediaFromServer(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXCallManager* m = manager();
    if (!m || info.Length() < 3 || !info[0].IsNumber() || !info[1].IsString() || !info[2].IsObject()) {
        return env.Undefined();
    }
    const auto op = static_cast<KXMediaRestOp>(kxnInt32(info[0]));
    const std::string body = kxnString(info[1]);
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    return Napi::String::New(env, kxnGuard(env, [&] { return m->requestMediaFromServer(op, body, error); }));
}

// ---- Promise twins

namespace {

Napi::Value textResult(Napi::Env env, const std::string& text) { return Napi::String::New(env, text); }

}  // namespace

// The engine may write the answered id and password into its copies; the Promise gets the ticket.
Napi::Value KXNCallManager::ConfCreatorGetTicketFromServerAsync(const Napi::CallbackInfo& info) {
    return kxnTwin<KXNText, KXNText>(
        info, "confCreatorGetTicketFromServerAsync(conferenceId, password)", manager(),
        [](KXCallManager* m, std::string conferenceId, std::string password, KXError& e) {
            return m->confCreatorGetTicketFromServer(conferenceId, password, e);
        },
        textResult);
}

Napi::Value KXNCallManager::ConfMemberGetTicketFromServerAsync(const Napi::CallbackInfo& info) {
    return kxnTwin<KXNText, KXNText>(
        info, "confMemberGetTicketFromServerAsync(conferenceId, password)", manager(),
        [](KXCallManager* m, const std::string& conferenceId, const std::string& password, KXError& e) {
            return m->confMemberGetTicketFromServer(conferenceId, password, e);
        },
        textResult);
}

Napi::Value KXNCallManager::InviteUserToJoinConferenceAsync(const Napi::CallbackInfo& info) {
    return kxnTwinVoid<KXNText, KXNText, KXNText, KXNText>(
        info, "inviteUserToJoinConferenceAsync(conferenceId, userName, password, ext)", manager(),
        [](KXCallManager* m, const std::string& conferenceId, const std::string& userName, const std::string& password,
           const std::string& ext, KXError& e) { m->inviteUserToJoinConference(conferenceId, userName, password, ext, e); });
}

Napi::Value KXNCallManager::RequestMediaFromServerAsync(const Napi::CallbackInfo& info) {
    return kxnTwin<KXNInt32, KXNText>(
        info, "requestMediaFromServerAsync(op, body)", manager(),
        [](KXCallManager* m, int32_t op, const std::string& body, KXError& e) {
            return m->requestMediaFromServer(static_cast<KXMediaRestOp>(op), body, e);
        },
        textResult);
}

}  // namespace kalvexo
