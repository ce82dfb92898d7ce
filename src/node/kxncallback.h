#ifndef KALVEXO_KXNCALLBACK_H
#define KALVEXO_KXNCALLBACK_H

#include <cstdint>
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
// (shared by pointer) whose reports go through the hand-over; the functions and the operations
// whose reports come through it (a send, a download, each with its piece of the client's loop
// holds and the Promises waiting for it) live in a state the engine callback and the queued
// records share. The object keeps its functions as a property would (KXNEnv::keep), so a
// function that names a message holding the callback makes a cycle the collector sees; from the
// native side the object is held strongly only while an operation is expected or a request's
// share (shareForEngine, shareForWork) is out. A Promise twin on a message without a callback
// gets a state of its own, with no JavaScript object.
class KXNCallback : public Napi::ObjectWrap<KXNCallback> {
public:
    static constexpr uint64_t kClassRow = 13;
    static constexpr const char* kClassName = "KXCallback";

    // One operation whose reports come through this callback. target names the engine object it
    // is about (compared, never followed).
    struct Expected {
        std::weak_ptr<KXNLoopHolds> holds;
        uint64_t work = 0;
        int reports = 1;
        const void* target = nullptr;
        std::vector<std::pair<Napi::Promise::Deferred, Napi::ObjectReference>> waiters;
    };

    // What the wrapper, its engine callback and their records share. JavaScript thread only; it
    // may end on another thread once the wrapper is gone and nothing is expected.
    class State {
    public:
        // An operation on target that reports `reports` times; work (in holds, by id; 0 for
        // none) ends with the last report, or when every share went.
        void expect(const std::shared_ptr<KXNLoopHolds>& holds, uint64_t work, int reports, const void* target);
        // Settles deferred by the first report of the latest operation expected on target, with
        // value on success, the report's error on failure. False when none is expected.
        bool await(const void* target, Napi::Promise::Deferred deferred, Napi::Object value);
        // One report of the oldest operation expected on subject; one on anything else (no
        // subject, or nothing expected on it) consumes none.
        void reported(Napi::Env env, const std::shared_ptr<KXError>& error, const void* subject);
        void shareTaken() { ++mShares; }
        // A share went; at the last, nothing expected will report.
        void shareReleased();
        // The expected operations end without a report.
        void abandon();
        // The wrapper is gone.
        void orphan();

        // Weak: the object keeps the functions.
        Napi::FunctionReference success;
        Napi::FunctionReference failure;
        Napi::FunctionReference progress;
        KXNCallback* owner = nullptr;  // the wrapper; null for a twin's own, and once it is gone
        bool internal = false;         // set before any share: a twin's own, its reports unhandled

    private:
        // The wrapper is held while anything is expected.
        void pin();

        std::vector<Expected> mExpected;
        int mShares = 0;
        bool mPinned = false;
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNCallback(const Napi::CallbackInfo& info);
    ~KXNCallback() override;

    // JavaScript thread: a share of the engine callback for a request, which keeps this object
    // alive until the last such share drops (the reference is released on the JavaScript
    // thread, through the hand-over).
    std::shared_ptr<KXCallback> shareForEngine();
    // JavaScript thread: the same for a transfer that reports through this share alone: the work
    // (in holds, by id) ends once the engine let go of the share, after its last report.
    std::shared_ptr<KXCallback> shareForWork(const std::shared_ptr<KXNLoopHolds>& holds, uint64_t work);
    // JavaScript thread: the share a message keeps, which holds this object only while an
    // operation on it is expected (the message's object keeps this one, KXNEnv::keep).
    std::shared_ptr<KXCallback> shareForMessage();

    // JavaScript thread: the share of a new state of the add-on's own, with no object, for a
    // Promise on a message that has no callback: its reports count as unhandled (the listeners
    // see them, as without a callback), and the message shows no callback.
    static std::shared_ptr<KXCallback> newInternal(Napi::Env env);

    // JavaScript thread: the "KXCallback" object of env behind an engine callback that a share
    // handed out; undefined for any other callback, a twin's own, or none.
    static Napi::Value objectFor(Napi::Env env, const std::shared_ptr<KXCallback>& callback);
    // JavaScript thread: the state of env behind such an engine callback (also a twin's own), or
    // null.
    static State* stateFor(Napi::Env env, const std::shared_ptr<KXCallback>& callback);

private:
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    void SetOnSuccess(const Napi::CallbackInfo& info, const Napi::Value& value);
    void SetOnFail(const Napi::CallbackInfo& info, const Napi::Value& value);
    void SetOnProgress(const Napi::CallbackInfo& info, const Napi::Value& value);
    void store(const Napi::CallbackInfo& info, uint32_t slot, Napi::FunctionReference& reference,
               const Napi::Value& value);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
    std::shared_ptr<KXCallback> mCallback;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLBACK_H
