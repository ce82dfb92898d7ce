#ifndef KALVEXO_KXNCALLBACK_H
#define KALVEXO_KXNCALLBACK_H

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <napi.h>

#include "node/kxnhandover.h"
#include "node/kxnloopholds.h"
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
// queued records share. It also keeps the operations whose reports come through it (a send, a
// download), each with its piece of the client's loop holds and the Promises waiting for it.
class KXNCallback : public Napi::ObjectWrap<KXNCallback> {
public:
    static constexpr uint64_t kClassRow = 13;
    static constexpr const char* kClassName = "KXCallback";

    // One operation whose reports come through this callback, oldest first. target names the
    // engine object it is about (compared, never followed).
    struct Expected {
        std::weak_ptr<KXNLoopHolds> holds;
        uint64_t work = 0;
        int reports = 1;
        const void* target = nullptr;
        std::vector<std::pair<Napi::Promise::Deferred, Napi::ObjectReference>> waiters;
    };

    struct State {
        Napi::FunctionReference success;
        Napi::FunctionReference failure;
        Napi::FunctionReference progress;
        std::deque<Expected> expected;  // JavaScript thread only
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNCallback(const Napi::CallbackInfo& info);
    ~KXNCallback() override;

    // JavaScript thread: a share of the engine callback that keeps this object alive until the
    // last share drops (the reference is released on the JavaScript thread, through the
    // hand-over).
    std::shared_ptr<KXCallback> shareForEngine();
    // JavaScript thread: the same for a transfer that reports through this share alone: the work
    // (in holds, by id) ends once the engine let go of the share, after its last report.
    std::shared_ptr<KXCallback> shareForWork(const std::shared_ptr<KXNLoopHolds>& holds, uint64_t work);

    // JavaScript thread: an operation on target that reports `reports` times through this
    // callback; work (in holds, by id; 0 for none) ends with the last report, or when the engine
    // and the messages let go of every share.
    void expect(const std::shared_ptr<KXNLoopHolds>& holds, uint64_t work, int reports, const void* target);
    // JavaScript thread: settles deferred by the first report of the latest operation expected on
    // target, with value on success, the report's error on failure. False when none is expected.
    bool await(const void* target, Napi::Promise::Deferred deferred, Napi::Object value);

    // JavaScript thread: a callback of the add-on's own, for a Promise on a message that has
    // none: its reports count as unhandled (the listeners see them, as without a callback), and
    // the message shows no callback.
    static KXNCallback* NewInternal(Napi::Env env);

    // JavaScript thread: the "KXCallback" object of env behind an engine callback that
    // shareForEngine handed out; undefined for any other callback or none.
    static Napi::Value objectFor(Napi::Env env, const std::shared_ptr<KXCallback>& callback);
    // JavaScript thread: the wrapper of env behind such an engine callback (also an internal
    // one), or null.
    static KXNCallback* wrapperFor(Napi::Env env, const std::shared_ptr<KXCallback>& callback);

    // JavaScript thread, for the records: one report of the oldest expected operation on subject
    // arrived (of the oldest of all when subject is null or has none).
    static void reported(Napi::Env env, State& state, const std::shared_ptr<KXError>& error,
                         const void* subject);
    // JavaScript thread: a share went; at the last, nothing expected will report.
    void shareReleased();

private:
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    void SetOnSuccess(const Napi::CallbackInfo& info, const Napi::Value& value);
    void SetOnFail(const Napi::CallbackInfo& info, const Napi::Value& value);
    void SetOnProgress(const Napi::CallbackInfo& info, const Napi::Value& value);

    // JavaScript thread: the expected operations end without a report.
    void abandon();

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
    std::shared_ptr<KXCallback> mCallback;
    int mShares = 0;  // JavaScript thread only
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLBACK_H
