#include "node/kxncallback.h"

#include <algorithm>

#include "node/kxnasync.h"
#include "node/kxnenv.h"
#include "node/kxnerror.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

enum { kSuccess = 0, kFailure = 1, kProgress = 2 };

class CallbackRecord : public KXNRecord {
public:
    CallbackRecord(std::shared_ptr<KXNCallback::State> state, int type, std::shared_ptr<KXError> error,
                   int progress, const void* subject = nullptr)
        : mState(std::move(state)),
          mType(type),
          mError(std::move(error)),
          mProgress(progress),
          mSubject(subject) {}

    void complete(Napi::Env env) override {
        Napi::FunctionReference& function =
            mType == kSuccess ? mState->success : mType == kFailure ? mState->failure : mState->progress;
        try {
            call(env, function);
        } catch (const Napi::Error&) {
            // A function that threw has had its report all the same.
            report(env);
            throw;
        }
        report(env);
    }

private:
    void call(Napi::Env env, Napi::FunctionReference& function) {
        if (function.IsEmpty()) return;
        if (mType == kSuccess) {
            function.MakeCallback(Napi::Object::New(env), {});
        } else if (mType == kFailure) {
            function.MakeCallback(Napi::Object::New(env), {KXNError::NewFrom(env, mError)});
        } else {
            function.MakeCallback(Napi::Object::New(env), {Napi::Number::New(env, mProgress)});
        }
    }

    // After the function: the loop may end once the last expected report was delivered.
    void report(Napi::Env env) {
        if (mType != kProgress) {
            KXNCallback::reported(env, *mState, mType == kFailure ? mError : std::make_shared<KXError>(),
                                  mSubject);
        }
    }

    std::shared_ptr<KXNCallback::State> mState;
    int mType;
    std::shared_ptr<KXError> mError;
    int mProgress;
    const void* mSubject;
};

// Drops the engine's hold on a "KXCallback" object, on the JavaScript thread.
class ReleaseRecord : public KXNRecord {
public:
    explicit ReleaseRecord(KXNCallback* wrapper) : mWrapper(wrapper) {}
    void complete(Napi::Env) override {
        mWrapper->shareReleased();
        mWrapper->Unref();
    }

private:
    KXNCallback* mWrapper;
};

// The same for a transfer's share, whose release also ends the transfer's work: it comes after
// the transfer's last report, which the engine queued with a copy of the share.
class WorkReleaseRecord : public KXNRecord {
public:
    WorkReleaseRecord(KXNCallback* wrapper, std::weak_ptr<KXNLoopHolds> holds, uint64_t work)
        : mWrapper(wrapper), mHolds(std::move(holds)), mWork(work) {}
    void complete(Napi::Env) override {
        if (auto holds = mHolds.lock()) holds->finish(mWork);
        mWrapper->shareReleased();
        mWrapper->Unref();
    }

private:
    KXNCallback* mWrapper;
    std::weak_ptr<KXNLoopHolds> mHolds;
    uint64_t mWork;
};

// The engine side: reports become records; success and failure count as handled.
class EngineCallback : public KXCallback {
public:
    EngineCallback(const KXCallbackObserverHandle& handle, std::shared_ptr<KXNCallback::State> state,
                   std::shared_ptr<KXNHandOver> handOver)
        : KXCallback(handle, [] { return false; }, [](std::shared_ptr<KXError>) { return false; }),
          mState(std::move(state)),
          mHandOver(std::move(handOver)) {}

    bool onSuccess() override { return onSuccessOf(nullptr); }
    bool onFail(std::shared_ptr<KXError> error) override { return onFailOf(nullptr, std::move(error)); }
    bool onSuccessOf(const void* subject) override {
        mHandOver->post(std::make_unique<CallbackRecord>(mState, kSuccess, nullptr, 0, subject));
        return !internal;
    }
    bool onFailOf(const void* subject, std::shared_ptr<KXError> error) override {
        mHandOver->post(std::make_unique<CallbackRecord>(mState, kFailure, std::move(error), 0, subject));
        return !internal;
    }
    void onProgress(int progress) override {
        mHandOver->post(std::make_unique<CallbackRecord>(mState, kProgress, nullptr, progress));
    }

    // JavaScript thread: the wrapper that made this callback, null once it is gone.
    KXNCallback* owner = nullptr;
    // Set once before any share is handed out: a callback of the add-on's own.
    bool internal = false;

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
    abandon();
    if (mCallback) static_cast<EngineCallback*>(mCallback.get())->owner = nullptr;
}

std::shared_ptr<KXCallback> KXNCallback::shareForEngine() {
    Ref();
    ++mShares;
    std::shared_ptr<KXCallback> callback = mCallback;
    std::shared_ptr<KXNHandOver> handOver = mHandOver;
    KXNCallback* self = this;
    return std::shared_ptr<KXCallback>(callback.get(), [callback, handOver, self](KXCallback*) {
        handOver->post(std::make_unique<ReleaseRecord>(self));
    });
}

std::shared_ptr<KXCallback> KXNCallback::shareForWork(const std::shared_ptr<KXNLoopHolds>& holds, uint64_t work) {
    Ref();
    ++mShares;
    std::shared_ptr<KXCallback> callback = mCallback;
    std::shared_ptr<KXNHandOver> handOver = mHandOver;
    KXNCallback* self = this;
    std::weak_ptr<KXNLoopHolds> weak = holds;
    return std::shared_ptr<KXCallback>(callback.get(), [callback, handOver, self, weak, work](KXCallback*) {
        handOver->post(std::make_unique<WorkReleaseRecord>(self, weak, work));
    });
}

void KXNCallback::expect(const std::shared_ptr<KXNLoopHolds>& holds, uint64_t work, int reports, const void* target) {
    Expected entry;
    entry.holds = holds;
    entry.work = work;
    entry.reports = reports;
    entry.target = target;
    mState->expected.push_back(std::move(entry));
}

bool KXNCallback::await(const void* target, Napi::Promise::Deferred deferred, Napi::Object value) {
    for (auto it = mState->expected.rbegin(); it != mState->expected.rend(); ++it) {
        if (it->target != target) continue;
        it->waiters.emplace_back(deferred, Napi::Persistent(value));
        return true;
    }
    return false;
}

void KXNCallback::reported(Napi::Env env, State& state, const std::shared_ptr<KXError>& error,
                           const void* subject) {
    if (state.expected.empty()) return;
    // The oldest operation on the report's subject; a report naming none, or none expected, the
    // oldest of all.
    auto found = std::find_if(state.expected.begin(), state.expected.end(), [subject](const Expected& entry) {
        return subject && entry.target == subject;
    });
    if (found == state.expected.end()) found = state.expected.begin();
    auto waiters = std::move(found->waiters);
    found->waiters.clear();
    if (auto holds = found->holds.lock()) holds->report(found->work);
    if (--found->reports <= 0) state.expected.erase(found);
    for (auto& waiter : waiters) {
        if (!error || error->code == KXError::NO_ERROR) {
            waiter.first.Resolve(waiter.second.Value());
        } else {
            waiter.first.Reject(kxnAsyncError(env, error).Value());
        }
    }
}

void KXNCallback::shareReleased() {
    if (--mShares == 0) abandon();
}

void KXNCallback::abandon() {
    std::deque<Expected> expected;
    expected.swap(mState->expected);
    for (Expected& entry : expected) {
        if (auto holds = entry.holds.lock()) holds->finish(entry.work);
    }
}

KXNCallback* KXNCallback::NewInternal(Napi::Env env) {
    KXNCallback* wrapper = Unwrap(NewInstance(env));
    static_cast<EngineCallback*>(wrapper->mCallback.get())->internal = true;
    return wrapper;
}

KXNCallback* KXNCallback::wrapperFor(Napi::Env env, const std::shared_ptr<KXCallback>& callback) {
    auto* engine = dynamic_cast<EngineCallback*>(callback.get());
    if (!engine || !engine->owner || static_cast<napi_env>(engine->owner->Env()) != static_cast<napi_env>(env)) {
        return nullptr;
    }
    return engine->owner;
}

Napi::Value KXNCallback::objectFor(Napi::Env env, const std::shared_ptr<KXCallback>& callback) {
    KXNCallback* wrapper = wrapperFor(env, callback);
    if (!wrapper || static_cast<EngineCallback*>(wrapper->mCallback.get())->internal) return env.Undefined();
    Napi::Object object = wrapper->Value();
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
