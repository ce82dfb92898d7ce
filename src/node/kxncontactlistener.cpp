#include "node/kxncontactlistener.h"

#include "node/kxnutil.h"

namespace kalvexo {

namespace {

using L = KXNContactListener;

class ContactRecord : public KXNRecord {
public:
    ContactRecord(std::shared_ptr<L::State> state, L::ContactCbType type, std::string user,
                  std::string reason)
        : mState(std::move(state)), mType(type), mUser(std::move(user)), mReason(std::move(reason)) {}

    void complete(Napi::Env env) override {
        if (mType < 0 || mType >= L::EventCount) return;
        Napi::FunctionReference& function = mState->functions[mType];
        if (function.IsEmpty()) return;
        if (mType == L::ContactInvited) {
            function.MakeCallback(Napi::Object::New(env),
                                  {Napi::String::New(env, mUser), Napi::String::New(env, mReason)});
        } else {
            function.MakeCallback(Napi::Object::New(env), {Napi::String::New(env, mUser)});
        }
    }

private:
    std::shared_ptr<L::State> mState;
    L::ContactCbType mType;
    std::string mUser;
    std::string mReason;
};

}  // namespace

Napi::Object KXNContactListener::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ContactAdded>>("onContactAdded"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ContactDeleted>>("onContactDeleted"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ContactInvited>>("onContactInvited"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ContactAgreed>>("onContactAgreed"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ContactRefused>>("onContactRefused"),
        });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNContactListener::NewInstance(Napi::Env env) { return KXNEnv::get(env).newInstance(kClassId); }

KXNContactListener::KXNContactListener(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNContactListener>(info), mHandOver(KXNEnv::get(info.Env()).handOver()) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

KXNContactListener::~KXNContactListener() {
    for (size_t i = EventCount; i-- > 0;) mState->functions[i].Reset();
}

void KXNContactListener::onCallback(ContactCbType type, const std::string& user, const std::string& reason) {
    mHandOver->post(std::make_unique<ContactRecord>(mState, type, user, reason));
}

void KXNContactListener::onContactAdded(const std::string& user) {
    onCallback(ContactAdded, user, std::string());
}

void KXNContactListener::onContactDeleted(const std::string& user) {
    onCallback(ContactDeleted, user, std::string());
}

void KXNContactListener::onContactInvited(const std::string& user, const std::string& reason) {
    onCallback(ContactInvited, user, reason);
}

void KXNContactListener::onContactAgreed(const std::string& user) {
    onCallback(ContactAgreed, user, std::string());
}

void KXNContactListener::onContactRefused(const std::string& user) {
    onCallback(ContactRefused, user, std::string());
}

Napi::Value KXNContactListener::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

template <KXNContactListener::ContactCbType type>
void KXNContactListener::SetOn(const Napi::CallbackInfo&, const Napi::Value& value) {
    if (value.IsFunction()) mState->functions[type] = Napi::Persistent(value.As<Napi::Function>());
}

}  // namespace kalvexo
