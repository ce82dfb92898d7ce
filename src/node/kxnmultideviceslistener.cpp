#include "node/kxnmultideviceslistener.h"

#include "node/kxnenv.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

class MultiDevicesRecord : public KXNRecord {
public:
    MultiDevicesRecord(std::shared_ptr<KXNMultiDevicesListener::State> state, int kind, int operation,
                       std::string target, std::string ext, std::vector<std::string> members)
        : mState(std::move(state)),
          mKind(kind),
          mOperation(operation),
          mTarget(std::move(target)),
          mExt(std::move(ext)),
          mMembers(std::move(members)) {}

    void complete(Napi::Env env) override {
        Napi::FunctionReference& function = mKind == 0 ? mState->contact : mState->group;
        if (function.IsEmpty()) return;
        Napi::Value third;
        if (mKind == 0) {
            third = Napi::String::New(env, mExt);
        } else {
            third = kxnStrings(env, mMembers);
        }
        function.MakeCallback(Napi::Object::New(env),
                              {Napi::Number::New(env, mOperation), Napi::String::New(env, mTarget), third});
    }

private:
    std::shared_ptr<KXNMultiDevicesListener::State> mState;
    int mKind;
    int mOperation;
    std::string mTarget;
    std::string mExt;
    std::vector<std::string> mMembers;
};

void store(Napi::FunctionReference& slot, const Napi::Value& value) {
    if (value.IsFunction()) slot = Napi::Persistent(value.As<Napi::Function>());
}

}  // namespace

Napi::Object KXNMultiDevicesListener::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using L = KXNMultiDevicesListener;
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOnContact>("onContactMultiDevicesEvent"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOnGroup>("onGroupMultiDevicesEvent"),
        });
    KXNEnv::get(env).setConstructor(KXNClassId::MultiDevicesListener, cls);
    exports.Set(kClassName, cls);
    return exports;
}

KXNMultiDevicesListener::KXNMultiDevicesListener(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNMultiDevicesListener>(info), mHandOver(KXNEnv::get(info.Env()).handOver()) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

KXNMultiDevicesListener::~KXNMultiDevicesListener() {
    mState->contact.Reset();
    mState->group.Reset();
}

void KXNMultiDevicesListener::onContactMultiDevicesEvent(int operation, const std::string& target,
                                                         const std::string& ext) {
    mHandOver->post(std::make_unique<MultiDevicesRecord>(mState, 0, operation, target, ext, std::vector<std::string>()));
}

void KXNMultiDevicesListener::onGroupMultiDevicesEvent(int operation, const std::string& groupId,
                                                       const std::vector<std::string>& members) {
    mHandOver->post(std::make_unique<MultiDevicesRecord>(mState, 1, operation, groupId, std::string(), members));
}

Napi::Value KXNMultiDevicesListener::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

void KXNMultiDevicesListener::SetOnContact(const Napi::CallbackInfo&, const Napi::Value& value) {
    store(mState->contact, value);
}

void KXNMultiDevicesListener::SetOnGroup(const Napi::CallbackInfo&, const Napi::Value& value) {
    store(mState->group, value);
}

}  // namespace kalvexo
