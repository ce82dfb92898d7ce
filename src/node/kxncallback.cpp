/*
 * Carries the engine's success, failure and progress reports to functions set from JavaScript. An
 * engine callback turns each report into a record and posts it through the hand-over; on the
 * JavaScript thread the record calls the function, then updates the shared state, which settles
 * waiting Promises and loop holds. The engine gets shares with a deleter of their own, so the end
 * of a share also arrives as a record. References, counts and expected operations are therefore
 * touched on the JavaScript thread alone, without a lock. The wrapper may be collected earlier,
 * since records hold the state and not the object.
 */
#include "node/kxncallback.h"

#include <algorithm>

#include "node/kxnasync.h"
#include "node/kxnenv.h"
#include "node/kxnerror.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

// The values also serve as the slots under which store keeps each function on the object, so they
// must stay distinct.
enum { kSuccess = 0, kFailure = 1, kProgress = 2 };

// One report on its way to the JavaScript thread. It shares the state, so it can complete after
// the wrapper was collected: the references are reset by then, and no function is called.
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
            // Rethrown only after the report was counted, so a throwing function leaves no
            // operation expected and no Promise waiting for it.
            throw;
        }
        report(env);
    }

private:
    void call(Napi::Env env, Napi::FunctionReference& reference) {
        if (reference.IsEmpty()) return;
        // Gone with its callback object, which nothing expected kept.
        Napi::Value value = reference.Value();
        if (value.IsEmpty() || !value.IsFunction()) return;
        Napi::Function function = value.As<Napi::Function>();
        if (mType == kSuccess) {
            // The receiver is a new empty object, so `this` in the function is not the callback
            // object. MakeCallback, unlike a plain Call, also lets Node run its next-tick and
            // microtask queues when this is the outermost call.
            function.MakeCallback(Napi::Object::New(env), {});
        } else if (mType == kFailure) {
            function.MakeCallback(Napi::Object::New(env), {KXNError::NewFrom(env, mError)});
        } else {
            function.MakeCallback(Napi::Object::New(env), {Napi::Number::New(env, mProgress)});
        }
    }

    // After the function: the loop may end once the last expected report was delivered.
    void report(Napi::Env env) {
        // Progress does not count as a report: an operation that expects one report still expects
        // it after any number of progress calls.
        if (mType != kProgress) {
            mState->reported(env, mType == kFailure ? mError : std::make_shared<KXError>(), mSubject);
        }
    }

    std::shared_ptr<KXNCallback::State> mState;
    int mType;
    std::shared_ptr<KXError> mError;
    int mProgress;
    const void* mSubject;
};

// The engine side: reports become records; success and failure count as handled but for a
// twin's own callback.
class EngineCallback : public KXCallback {
public:
    // The base class takes two handlers; the ones given here do nothing but return false, as the
    // overrides below take the reports themselves.
    EngineCallback(const KXCallbackObserverHandle& handle, std::shared_ptr<KXNCallback::State> state,
                   std::shared_ptr<KXNHandOver> handOver, napi_env env)
        : KXCallback(handle, [] { return false; }, [](std::shared_ptr<KXError>) { return false; }),
          mState(std::move(state)),
          mHandOver(std::move(handOver)),
          mEnv(env) {}
    // A twin's own: no object, so no observer handle.
    EngineCallback(std::shared_ptr<KXNCallback::State> state, std::shared_ptr<KXNHandOver> handOver, napi_env env)
        : KXCallback([] { return false; }, [](std::shared_ptr<KXError>) { return false; }),
          mState(std::move(state)),
          mHandOver(std::move(handOver)),
          mEnv(env) {}

    // Without a subject the function is still called, but State::reported returns at once for
    // null, so no expected operation is consumed.
    bool onSuccess() override { return onSuccessOf(nullptr); }
    bool onFail(std::shared_ptr<KXError> error) override { return onFailOf(nullptr, std::move(error)); }
    bool onSuccessOf(const void* subject) override {
        // Only posts, as this may run on an engine thread where no JavaScript value may be
        // touched.
        mHandOver->post(std::make_unique<CallbackRecord>(mState, kSuccess, nullptr, 0, subject));
        // True means handled. The flag can be read here without a lock because newInternal sets it
        // before the first share exists.
        return !mState->internal;
    }
    bool onFailOf(const void* subject, std::shared_ptr<KXError> error) override {
        mHandOver->post(std::make_unique<CallbackRecord>(mState, kFailure, std::move(error), 0, subject));
        return !mState->internal;
    }
    void onProgress(int progress) override {
        mHandOver->post(std::make_unique<CallbackRecord>(mState, kProgress, nullptr, progress));
    }

    // JavaScript thread.
    KXNCallback::State& state() const { return *mState; }
    // Lets stateFor tell apart callbacks that belong to another environment, such as a worker's.
    napi_env env() const { return mEnv; }
    const std::shared_ptr<KXNHandOver>& handOver() const { return mHandOver; }

private:
    std::shared_ptr<KXNCallback::State> mState;
    std::shared_ptr<KXNHandOver> mHandOver;
    napi_env mEnv;
};

// A share went, on the JavaScript thread: the share's count, the wrapper's hold when the share
// held it, and a transfer's work, which ends after its last report (queued with a copy of the
// share). It carries the engine callback, so that ends on this thread too.
class ReleaseRecord : public KXNRecord {
public:
    ReleaseRecord(std::shared_ptr<EngineCallback> engine, KXNCallback* held, std::weak_ptr<KXNLoopHolds> holds,
                  uint64_t work)
        : mEngine(std::move(engine)), mHeld(held), mHolds(std::move(holds)), mWork(work) {}
    void complete(Napi::Env) override {
        // Finishes the transfer's work, if any; with the default empty holds the lock fails and
        // nothing happens.
        if (auto holds = mHolds.lock()) holds->finish(mWork);
        mEngine->state().shareReleased();
        // Undoes the Ref taken in shareForEngine or shareForWork. That Ref is also what keeps this
        // raw pointer valid until now.
        if (mHeld) mHeld->Unref();
    }

private:
    std::shared_ptr<EngineCallback> mEngine;
    KXNCallback* mHeld;
    std::weak_ptr<KXNLoopHolds> mHolds;
    uint64_t mWork;
};

// A share of engine for the engine: held (Ref'd, or null) stays alive until its last copy went.
std::shared_ptr<KXCallback> share(const std::shared_ptr<EngineCallback>& engine, KXNCallback* held,
                                  std::weak_ptr<KXNLoopHolds> holds = {}, uint64_t work = 0) {
    // Counted here and uncounted by the ReleaseRecord: with two shares out the count is 2, the
    // first release leaves 1, and the second reaches 0 and abandons whatever is still expected.
    engine->state().shareTaken();
    // The pointer is the engine callback's own, so stateFor can cast it back, but the reference
    // count is new. The deleter deletes nothing: it captures the real owner and passes it on to
    // the record, because the last copy may drop on any thread.
    return std::shared_ptr<KXCallback>(engine.get(), [engine, held, holds = std::move(holds), work](KXCallback*) {
        engine->handOver()->post(std::make_unique<ReleaseRecord>(engine, held, holds, work));
    });
}

// The native memory an object of the class keeps, told to the collector: the wrapper, its engine
// callback and state and their control blocks.
constexpr int64_t kNativeBytes =
    static_cast<int64_t>(sizeof(KXNCallback) + sizeof(EngineCallback) + sizeof(KXNCallback::State) + 64);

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
    // The three properties can be set but not read back: their getter returns undefined.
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
    // The constructor refuses to run without a handle, so a new one is made for each instance.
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
    // A plain back pointer that owns nothing; the destructor clears it through orphan.
    mState->owner = this;
    mCallback = std::make_shared<EngineCallback>(handle->handle(), mState, mHandOver, env);
    // Told to the collector last, after the steps that may throw, so a refused construction leaves
    // no amount to take back.
    Napi::MemoryManagement::AdjustExternalMemory(env, kNativeBytes);
}

KXNCallback::~KXNCallback() {
    // On the JavaScript thread: the references go now, the state may end on any thread later.
    mState->success.Reset();
    mState->failure.Reset();
    mState->progress.Reset();
    // Must come before abandon: with the owner cleared, the pin call at the end of abandon finds
    // nothing to do instead of calling Unref on an object that is being destroyed.
    mState->orphan();
    mState->abandon();
    if (mCallback) Napi::MemoryManagement::AdjustExternalMemory(Env(), -kNativeBytes);
}

// Each share takes a Ref of its own, so two requests in flight hold the object twice and it
// becomes collectable only after both ReleaseRecords completed.
std::shared_ptr<KXCallback> KXNCallback::shareForEngine() {
    Ref();
    return share(std::static_pointer_cast<EngineCallback>(mCallback), this);
}

std::shared_ptr<KXCallback> KXNCallback::shareForWork(const std::shared_ptr<KXNLoopHolds>& holds, uint64_t work) {
    Ref();
    return share(std::static_pointer_cast<EngineCallback>(mCallback), this, holds, work);
}

// Passes no held object, so no Ref is taken: a strong one would keep the object alive for as long
// as the message exists. While an operation is expected, pin holds it instead.
std::shared_ptr<KXCallback> KXNCallback::shareForMessage() {
    return share(std::static_pointer_cast<EngineCallback>(mCallback), nullptr);
}

// The state has no owner, so pin never takes a reference and objectFor gives undefined.
std::shared_ptr<KXCallback> KXNCallback::newInternal(Napi::Env env) {
    auto state = std::make_shared<State>();
    state->internal = true;
    return share(std::make_shared<EngineCallback>(state, KXNEnv::get(env).handOver(), env), nullptr);
}

// Appends, so mExpected runs from oldest to newest; reported and await rely on that order.
void KXNCallback::State::expect(const std::shared_ptr<KXNLoopHolds>& holds, uint64_t work, int reports,
                                const void* target) {
    Expected entry;
    entry.holds = holds;
    entry.work = work;
    entry.reports = reports;
    entry.target = target;
    mExpected.push_back(std::move(entry));
    pin();
}

// Searches from the newest entry, while reported consumes from the oldest. With two one-report
// operations expected on the same target, the Promise joins the second: the first report removes
// the first entry, and the second report settles the Promise.
bool KXNCallback::State::await(const void* target, Napi::Promise::Deferred deferred, Napi::Object value) {
    for (auto it = mExpected.rbegin(); it != mExpected.rend(); ++it) {
        if (it->target != target) continue;
        // The value is held strongly so that it still exists when the report arrives.
        it->waiters.emplace_back(deferred, Napi::Persistent(value));
        return true;
    }
    return false;
}

void KXNCallback::State::reported(Napi::Env env, const std::shared_ptr<KXError>& error, const void* subject) {
    if (!subject) return;
    auto found = std::find_if(mExpected.begin(), mExpected.end(),
                              [subject](const Expected& entry) { return entry.target == subject; });
    if (found == mExpected.end()) return;
    // Taken out first because the erase below ends the entry. Clearing the list keeps a further
    // report of the same operation from settling the same Promises again.
    auto waiters = std::move(found->waiters);
    found->waiters.clear();
    if (auto holds = found->holds.lock()) holds->report(found->work);
    // An entry with two reports stays at 1 after the first and goes at 0 with the second.
    if (--found->reports <= 0) mExpected.erase(found);
    for (auto& waiter : waiters) {
        if (!error || error->code == KXError::NO_ERROR) {
            waiter.first.Resolve(waiter.second.Value());
        } else {
            waiter.first.Reject(kxnAsyncError(env, error).Value());
        }
    }
    // Lets go of the wrapper if that was the last expected operation.
    pin();
}

void KXNCallback::State::shareReleased() {
    if (--mShares == 0) abandon();
}

// May run twice, from the last share's release and from the destructor; the second run finds the
// list empty and returns.
void KXNCallback::State::abandon() {
    if (mExpected.empty()) return;
    std::vector<Expected> expected;
    // Emptied before the holds are told, so pin below sees nothing expected and releases the
    // wrapper.
    expected.swap(mExpected);
    for (Expected& entry : expected) {
        if (auto holds = entry.holds.lock()) holds->finish(entry.work);
    }
    pin();
}

void KXNCallback::State::orphan() {
    owner = nullptr;
    mPinned = false;
}

// Takes one Ref however many operations are expected: two calls of expect take a single Ref, which
// is released when the second entry goes. mPinned remembers it, so Ref and Unref stay paired.
void KXNCallback::State::pin() {
    const bool wanted = owner && !mExpected.empty();
    if (wanted == mPinned) return;
    mPinned = wanted;
    if (wanted) {
        owner->Ref();
    } else {
        owner->Unref();
    }
}

// The cast gives null for an empty pointer and for callbacks of another class, so both end as null
// here.
KXNCallback::State* KXNCallback::stateFor(Napi::Env env, const std::shared_ptr<KXCallback>& callback) {
    auto* engine = dynamic_cast<EngineCallback*>(callback.get());
    if (!engine || engine->env() != static_cast<napi_env>(env)) return nullptr;
    return &engine->state();
}

Napi::Value KXNCallback::objectFor(Napi::Env env, const std::shared_ptr<KXCallback>& callback) {
    State* state = stateFor(env, callback);
    if (!state || !state->owner) return env.Undefined();
    Napi::Object object = state->owner->Value();
    // The wrapper's reference can be empty before its destructor has run, so a set owner alone
    // does not prove that the object still exists.
    if (object.IsEmpty()) return env.Undefined();
    return object;
}

Napi::Value KXNCallback::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

void KXNCallback::SetOnSuccess(const Napi::CallbackInfo& info, const Napi::Value& value) {
    store(info, kSuccess, mState->success, value);
}

void KXNCallback::SetOnFail(const Napi::CallbackInfo& info, const Napi::Value& value) {
    store(info, kFailure, mState->failure, value);
}

void KXNCallback::SetOnProgress(const Napi::CallbackInfo& info, const Napi::Value& value) {
    store(info, kProgress, mState->progress, value);
}

// Anything but a function is ignored and the former function stays, so assigning null or undefined
// does not clear a slot.
void KXNCallback::store(const Napi::CallbackInfo& info, uint32_t slot, Napi::FunctionReference& reference,
                        const Napi::Value& value) {
    if (!value.IsFunction()) return;
    reference = Napi::Weak(value.As<Napi::Function>());
    // The reference above is weak, so this is what keeps the function alive, for as long as the
    // object itself lives.
    KXNEnv::get(info.Env()).keep(Value(), slot, value);
}

}  // namespace kalvexo
