#ifndef KALVEXO_KXNCALLBACK_H
#define KALVEXO_KXNCALLBACK_H

#include <memory>

#include <napi.h>

#include "node/kxnhandover.h"
#include "runtime/kxcallback.h"
#include "runtime/kxcallbackobserverhandle.h"

namespace kalvexo {

// "KXCallbackObserverHandle": holds an engine observer handle, which a "KXCallback" needs.
class KXNCallbackObserverHandle : public Napi::ObjectWrap<KXNCallbackObserverHandle> {
public:
    static constexpr uint64_t kClassRow = 12;
    static constexpr const char* kClassName = "KXCallbackObserverHandle";

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNCallbackObserverHandle(const Napi::CallbackInfo& info);
    const KXCallbackObserverHandle& handle() const { return mHandle; }

private:
    KXCallbackObserverHandle mHandle;
};

// "KXCallback": the per-request result object. The engine gets an engine callback of its own
// (shared by pointer) whose reports go through the hand-over; the functions live in a state the
// queued records share.
class KXNCallback : public Napi::ObjectWrap<KXNCallback> {
public:
    static constexpr uint64_t kClassRow = 13;
    static constexpr const char* kClassName = "KXCallback";

    struct State {
        Napi::FunctionReference success;
        Napi::FunctionReference failure;
        Napi::FunctionReference progress;
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNCallback(const Napi::CallbackInfo& info);
    ~KXNCallback() override;

    // JavaScript thread: a share of the engine callback that keeps this object alive until the
    // last share drops (the reference is released on the JavaScript thread, through the
    // hand-over).
    std::shared_ptr<KXCallback> shareForEngine();

    // JavaScript thread: the "KXCallback" object of env behind an engine callback that
    // shareForEngine handed out; undefined for any other callback or none.
    static Napi::Value objectFor(Napi::Env env, const std::shared_ptr<KXCallback>& callback);

private:
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    void SetOnSuccess(const Napi::CallbackInfo& info, const Napi::Value& value);
    void SetOnFail(const Napi::CallbackInfo& info, const Napi::Value& value);
    void SetOnProgress(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
    std::shared_ptr<KXCallback> mCallback;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLBACK_H
