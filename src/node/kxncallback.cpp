#include "node/kxncallback.h"

#include "node/kxnenv.h"
#include "node/kxnerror.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

enum { kSuccess = 0, kFailure = 1, kProgress = 2 };

class CallbackRecord : public KXNRecord {
public:
    CallbackRecord(std::shared_ptr<KXNCallback::State> state, int type, std::shared_ptr<KXError> error, int progress)
        : mState(std::move(state)), mType(type), mError(std::move(error)), mProgress(progress) {}

    void complete(Napi::Env env) override {
        Napi::FunctionReference& function =
            mType == kSuccess ? mState->success : mType == kFailure ? mState->failure : mState->progress;
        if (function.IsEmpty()) return;
        if (mType == kSuccess) {
            function.MakeCallback(Napi::Object::New(env), {});
        } else if (mType == kFailure) {
            function.MakeCallback(Napi::Object::New(env), {KXNError::NewFrom(env, mError)});
        } else {
            function.MakeCallback(Napi::Object::New(env), {Napi::Number::New(env, mProgress)});
        }
    }

private:
    std::shared_ptr<KXNCallback::State> mState;
    int mType;
    std::shared_ptr<KXError> mError;
    int mProgress;
};

// Drops the engine's hold on a "KXCallback" object, on the JavaScript thread.
class ReleaseRecord : public KXNRecord {
public:
    explicit ReleaseRecord(KXNCallback* wrapper) : mWrapper(wrapper) {}
    void complete(Napi::Env) override { mWrapper->Unref(); }

private:
    KXNCallback* mWrapper;
};

// The engine side: reports become records; success and failure count as handled.
class EngineCallback : public KXCallback {
public:
    EngineCallback(const KXCallbackObserverHandle& handle, std::shared_ptr<KXNCallback::State> state,
                   std::shared_ptr<KXNHandOver> handOver)
        : KXCallback(handle, [] { return false; }, [](std::shared_ptr<KXError>) { return false; }),
          mState(std::move(state)),
          mHandOver(std::move(handOver)) {}

    bool onSuccess() override {
        mHandOver->post(std::make_unique<CallbackRecord>(mState, kSuccess, nullptr, 0));
        return true;
    }
    bool onFail(std::shared_ptr<KXError> error) override {
        mHandOver->post(std::make_unique<CallbackRecord>(mState, kFailure, std::move(error), 0));
        return true;
    }
    void onProgress(int progress) override {
        mHandOver->post(std::make_unique<CallbackRecord>(mState, kProgress, nullptr, progress));
    }

    // JavaScript thread: the wrapper that made this callback, null once it is gone.
    KXNCallback* owner = nullptr;

private:
    std::shared_ptr<KXNCallback::State> mState;
    std::shared_ptr<KXNHandOver> mHandOver;
};

void store(Napi::FunctionReference& slot, const Napi::Value& value) {
    if (value.IsFunction()) slot = Napi::Persistent(value.As<Napi::Function>());
}

}  // namespace

// ---- KXCallbackObserverHandle

Napi::Object KXNCallbackObserverHandle::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    Napi::Function cls = DefineClass(env, kClassName, {});
    KXNEnv::get(env).setConstructor(KXNClassId::CallbackObserverHandle, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNCallbackObserverHandle::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::CallbackObserverHandle);
}

KXNCallbackObserverHandle::KXNCallbackObserverHandle(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNCallbackObserverHandle>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

// ---- KXCallback

Napi::Object KXNCallback::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using C = KXNCallback;
    Napi::Function cls =
        DefineClass(env, kClassName,
                    {
                        kxnInstanceAccessor<C, &C::GetUndefined, &C::SetOnSuccess>("onSuccess"),
                        kxnInstanceAccessor<C, &C::GetUndefined, &C::SetOnFail>("onFail"),
                        kxnInstanceAccessor<C, &C::GetUndefined, &C::SetOnProgress>("onProgress"),
                    });
    KXNEnv::get(env).setConstructor(KXNClassId::Callback, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNCallback::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::Callback, {KXNCallbackObserverHandle::NewInstance(env)});
}

KXNCallback::KXNCallback(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNCallback>(info), mHandOver(KXNEnv::get(info.Env()).handOver()) {
    Napi::Env env = info.Env();
    kxnTag(env, info.This().As<Napi::Object>(), kClassRow);
    // Without a handle the object would be unusable: refused like an object of the wrong class.
    if (info.Length() < 1 || !info[0].IsObject()) {
        throw kxnArgTypeError(env, "handle", "an instance of KXCallbackObserverHandle", info[0]);
    }
    KXNCallbackObserverHandle* handle = kxnUnwrap<KXNCallbackObserverHandle>(info[0]);
    auto callback = std::make_shared<EngineCallback>(handle->handle(), mState, mHandOver);
    callback->owner = this;
    mCallback = callback;
}

KXNCallback::~KXNCallback() {
    // On the JavaScript thread: the references go now, the state may end on any thread later.
    mState->success.Reset();
    mState->failure.Reset();
    mState->progress.Reset();
    if (mCallback) static_cast<EngineCallback*>(mCallback.get())->owner = nullptr;
}

std::shared_ptr<KXCallback> KXNCallback::shareForEngine() {
    Ref();
    std::shared_ptr<KXCallback> callback = mCallback;
    std::shared_ptr<KXNHandOver> handOver = mHandOver;
    KXNCallback* self = this;
    return std::shared_ptr<KXCallback>(callback.get(), [callback, handOver, self](KXCallback*) {
        handOver->post(std::make_unique<ReleaseRecord>(self));
    });
}

Napi::Value KXNCallback::objectFor(Napi::Env env, const std::shared_ptr<KXCallback>& callback) {
    auto* engine = dynamic_cast<EngineCallback*>(callback.get());
    if (!engine || !engine->owner || static_cast<napi_env>(engine->owner->Env()) != static_cast<napi_env>(env)) return env.Undefined();
    Napi::Object object = engine->owner->Value();
    if (object.IsEmpty()) return env.Undefined();
    return object;
}

Napi::Value KXNCallback::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

void KXNCallback::SetOnSuccess(const Napi::CallbackInfo&, const Napi::Value& value) {
    store(mState->success, value);
}

void KXNCallback::SetOnFail(const Napi::CallbackInfo&, const Napi::Value& value) {
    store(mState->failure, value);
}

void KXNCallback::SetOnProgress(const Napi::CallbackInfo&, const Napi::Value& value) {
    store(mState->progress, value);
}

}  // namespace kalvexo
