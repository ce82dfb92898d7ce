/*
 * Hands conference invitations from the call manager's thread to a function set from JavaScript.
 * onReceiveInvite copies its three strings into a record and posts it; the record later calls the
 * function on the JavaScript thread.
 */
#include "node/kxncallconferencelistener.h"

#include "node/kxnutil.h"

namespace kalvexo {

namespace {

// Owns copies of the strings, since the caller's references need not outlive the call that posted
// the record.
class InviteRecord : public KXNRecord {
public:
    InviteRecord(std::shared_ptr<KXNCallConferenceListener::State> state, std::string conferenceId,
                 std::string password, std::string ext)
        : mState(std::move(state)),
          mConferenceId(std::move(conferenceId)),
          mPassword(std::move(password)),
          mExt(std::move(ext)) {}

    void complete(Napi::Env env) override {
        // Empty when no function was ever set, or when the listener was destroyed while the record
        // was queued; the invitation is then dropped.
        if (mState->invite.IsEmpty()) return;
        mState->invite.Value().Call(env.Global(), {Napi::String::New(env, mConferenceId),
                                                   Napi::String::New(env, mPassword), Napi::String::New(env, mExt)});
    }

private:
    std::shared_ptr<KXNCallConferenceListener::State> mState;
    std::string mConferenceId;
    std::string mPassword;
    std::string mExt;
};

}  // namespace

Napi::Object KXNCallConferenceListener::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using L = KXNCallConferenceListener;
    Napi::Function cls =
        DefineClass(env, kClassName,
                    {kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOnReceiveInvite>("onReceiveInvite")});
    // NewInstance builds from the constructor registered here under the same class id.
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNCallConferenceListener::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

KXNCallConferenceListener::KXNCallConferenceListener(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNCallConferenceListener>(info), mHandOver(KXNEnv::get(info.Env()).handOver()) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

KXNCallConferenceListener::~KXNCallConferenceListener() {
    // On the JavaScript thread: the reference goes now, the state may end on any thread later.
    mState->invite.Reset();
}

// Does not look at the function, which belongs to the JavaScript thread; whether one is set is
// decided when the record completes, so a function set in between still gets the invitation.
void KXNCallConferenceListener::onReceiveInvite(const std::string& conferenceId, const std::string& password,
                                                const std::string& ext) {
    mHandOver->post(std::make_unique<InviteRecord>(mState, conferenceId, password, ext));
}

Napi::Value KXNCallConferenceListener::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

void KXNCallConferenceListener::SetOnReceiveInvite(const Napi::CallbackInfo&, const Napi::Value& value) {
    // Held strongly, unlike the functions of KXNCallback. A new function replaces the former one,
    // and any other value leaves it in place.
    if (value.IsFunction()) mState->invite = Napi::Persistent(value.As<Napi::Function>());
}

}  // namespace kalvexo
