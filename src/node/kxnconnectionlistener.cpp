#include "node/kxnconnectionlistener.h"

#include "node/kxnenv.h"
#include "node/kxnerror.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

enum { kConnect = 0, kDisconnect = 1, kPong = 2 };

class ConnectionRecord : public KXNRecord {
public:
    ConnectionRecord(std::shared_ptr<KXNConnectionListener::State> state, int type, std::shared_ptr<KXError> error)
        : mState(std::move(state)), mType(type), mError(std::move(error)) {}

    void complete(Napi::Env env) override {
        Napi::FunctionReference& function =
            mType == kConnect ? mState->connect : mType == kDisconnect ? mState->disconnect : mState->pong;
        if (function.IsEmpty()) return;
        if (mType == kDisconnect) {
            function.MakeCallback(Napi::Object::New(env), {KXNError::NewFrom(env, mError)});
        } else {
            function.MakeCallback(Napi::Object::New(env), {});
        }
    }

private:
    std::shared_ptr<KXNConnectionListener::State> mState;
    int mType;
    std::shared_ptr<KXError> mError;
};

void store(Napi::FunctionReference& slot, const Napi::Value& value) {
    if (value.IsFunction()) slot = Napi::Persistent(value.As<Napi::Function>());
}

}  // namespace

Napi::Object KXNConnectionListener::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using L = KXNConnectionListener;
    Napi::Function cls =
        DefineClass(env, kClassName,
                    {
                        kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOnConnect>("onConnect"),
                        kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOnDisconnect>("onDisconnect"),
                        kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOnPong>("onPong"),
                    });
    KXNEnv::get(env).setConstructor(KXNClassId::ConnectionListener, cls);
    exports.Set(kClassName, cls);
    return exports;
}

KXNConnectionListener::KXNConnectionListener(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNConnectionListener>(info), mHandOver(KXNEnv::get(info.Env()).handOver()) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

KXNConnectionListener::~KXNConnectionListener() {
    // On the JavaScript thread: the references go now, the state may end on any thread later.
    mState->connect.Reset();
    mState->disconnect.Reset();
    mState->pong.Reset();
}

void KXNConnectionListener::post(int type, std::shared_ptr<KXError> error) {
    mHandOver->post(std::make_unique<ConnectionRecord>(mState, type, std::move(error)));
}

void KXNConnectionListener::onConnect() {
    post(kConnect, nullptr);
}

void KXNConnectionListener::onDisconnect(std::shared_ptr<KXError> error) {
    post(kDisconnect, std::move(error));
}

void KXNConnectionListener::onPong() {
    post(kPong, nullptr);
}

Napi::Value KXNConnectionListener::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

void KXNConnectionListener::SetOnConnect(const Napi::CallbackInfo&, const Napi::Value& value) {
    store(mState->connect, value);
}

void KXNConnectionListener::SetOnDisconnect(const Napi::CallbackInfo&, const Napi::Value& value) {
    store(mState->disconnect, value);
}

void KXNConnectionListener::SetOnPong(const Napi::CallbackInfo&, const Napi::Value& value) {
    store(mState->pong, value);
}

}  // namespace kalvexo
