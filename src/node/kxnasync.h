#ifndef KALVEXO_KXNASYNC_H
#define KALVEXO_KXNASYNC_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <napi.h>

#include "node/kxnhandover.h"
#include "node/kxnutil.h"
#include "runtime/kxerror.h"

namespace kalvexo {

// The threads on which an environment's Promise-returning methods wait for the engine, so the
// JavaScript thread never does. Owned by the environment rather than taken from libuv's small
// shared pool, which the application's file and DNS work needs. A thread is started whenever no
// thread is idle, so any number of calls may wait at once; a thread idle for idleMs ends, so a
// burst's threads do not stay. Each thread watches its waits (KXWaitAbort) against the pool's
// end, so close() ends them. mMutex guards the jobs, the threads and the idle time.
class KXNAsyncPool {
public:
    // How long a thread waits for a next job before it ends.
    static constexpr int kDefaultIdleMs = 5000;

    enum class Submitted {
        STARTED,    // a thread runs the job, or an idle one will
        CLOSED,     // the pool is closed: the job is dropped unrun
        NO_THREAD,  // no thread was idle and none could be started: the job is dropped unrun
    };

    KXNAsyncPool() = default;
    ~KXNAsyncPool();
    KXNAsyncPool(const KXNAsyncPool&) = delete;
    KXNAsyncPool& operator=(const KXNAsyncPool&) = delete;

    // JavaScript thread. A thread that cannot be started writes one error line.
    Submitted submit(std::function<void()> job);

    // JavaScript thread, at the environment's end: every engine wait on the pool's threads is
    // abandoned (it ends as a time-out), jobs not yet started are dropped, the threads joined.
    void close();
    bool closing() const { return mEnding->load(); }

    // For tests: the idle time of the waits that begin from now on (at least 1 ms).
    void setIdleMs(int idleMs);
    // Threads started and not yet ended.
    std::size_t threadCount();

private:
    using Threads = std::list<std::thread>;
    void loop(Threads::iterator self);

    std::shared_ptr<std::atomic<bool>> mEnding = std::make_shared<std::atomic<bool>>(false);
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mJobs;  // guarded by mMutex
    std::size_t mIdle = 0;                    // guarded by mMutex
    bool mClosed = false;                     // guarded by mMutex
    int mIdleMs = kDefaultIdleMs;             // guarded by mMutex
    Threads mThreads;                         // guarded by mMutex; a thread leaves when it ends idle
    // Guarded by mMutex: the latest thread that ended idle, joined by the next one to end (or
    // by close()), so ended threads never pile up unjoined.
    std::thread mEnded;
};

// One Promise-returning call: made on the JavaScript thread with the Promise it settles and
// references to the call's receiver and object arguments (kept alive until it settles); run()
// on a pool thread; then posted through the hand-over, whose complete() settles the Promise.
// Dropped undelivered (the environment ended), it settles nothing and leaves its references to
// the environment's own end.
class KXNAsyncTask : public KXNRecord {
public:
    explicit KXNAsyncTask(const Napi::CallbackInfo& info);
    ~KXNAsyncTask() override;

    Napi::Promise promise() const { return mDeferred.Promise(); }
    // The engine's out-parameter, filled by run(); a share of it becomes the rejection's kxError.
    KXError& error() { return *mError; }

    // Pool thread.
    void run();
    void complete(Napi::Env env) override;
    // JavaScript thread, for a task no pool thread will run: rejects with error.
    void refuse(Napi::Env env, const std::shared_ptr<KXError>& error);

protected:
    // Pool thread: the engine call. An exception it throws rejects with its text.
    virtual void work() = 0;
    // JavaScript thread, once the engine reported code 0: what the Promise resolves with.
    virtual Napi::Value result(Napi::Env env) = 0;

private:
    Napi::Promise::Deferred mDeferred;
    std::vector<Napi::Reference<Napi::Value>> mKeep;
    std::shared_ptr<KXError> mError = std::make_shared<KXError>();
    std::optional<std::string> mFailure;
    bool mSettled = false;
};

// The rejection for an engine error: an Error with the engine's text as message, its numeric
// code and description, and the KXError itself as kxError.
Napi::Error kxnAsyncError(Napi::Env env, const std::shared_ptr<KXError>& error);

// Hands task to the environment's pool; returns its Promise.
Napi::Value kxnAsyncStart(Napi::Env env, std::unique_ptr<KXNAsyncTask> task);

// The common conversion of a list of names.
inline Napi::Value kxnAsyncStrings(Napi::Env env, const std::vector<std::string>& list) {
    Napi::Array array = Napi::Array::New(env, list.size());
    for (std::size_t i = 0; i < list.size(); ++i) array.Set(static_cast<uint32_t>(i), Napi::String::New(env, list[i]));
    return array;
}

// For a twin whose receiver has no engine object (a manager made with new, or one of a client
// torn down): rejects as the engine refuses work without a session, 201 "User is not login".
Napi::Value kxnAsyncNoSession(Napi::Env env);

// For a twin's argument index that is not of its kind: a TypeError naming it.
[[noreturn]] void kxnAsyncTypeError(const Napi::CallbackInfo& info, const char* signature, std::size_t index,
                                    const std::string& expected);

// A twin checks an object argument's class with the argument's kind (a Kind with kRow, the
// row of its binding class), so an object of another class is named as a wrong kind too.
template <typename Kind, typename = void>
struct KXNHasRow : std::false_type {};
template <typename Kind>
struct KXNHasRow<Kind, std::void_t<decltype(Kind::kRow)>> : std::true_type {};

template <typename Kind>
void kxnAsyncCheck(const Napi::CallbackInfo& info, const char* signature, std::size_t index) {
    const Napi::Value value = info[index];
    bool fits = Kind::test(value);
    if constexpr (KXNHasRow<Kind>::value) fits = fits && kxnHasTag(info.Env(), value, Kind::kRow);
    if (!fits) kxnAsyncTypeError(info, signature, index, Kind::expected());
}

template <typename Work, typename Convert>
class KXNAsyncCall : public KXNAsyncTask {
    using Result = decltype(std::declval<Work&>()(std::declval<KXError&>()));

public:
    KXNAsyncCall(const Napi::CallbackInfo& info, Work work, Convert convert)
        : KXNAsyncTask(info), mWork(std::move(work)), mConvert(std::move(convert)) {}

protected:
    void work() override { mResult.emplace(mWork(error())); }
    Napi::Value result(Napi::Env env) override { return mConvert(env, *mResult); }

private:
    Work mWork;
    Convert mConvert;
    std::optional<Result> mResult;
};

// The twin of an engine call: work(KXError&) runs on a pool thread with copies of the read
// arguments (captured by value; no JavaScript value may be touched there) and returns a value
// that convert(env, value) turns into the Promise's result on the JavaScript thread. A non-zero
// code in the KXError rejects instead.
template <typename Work, typename Convert>
Napi::Value kxnAsync(const Napi::CallbackInfo& info, Work work, Convert convert) {
    return kxnAsyncStart(info.Env(),
                         std::make_unique<KXNAsyncCall<Work, Convert>>(info, std::move(work), std::move(convert)));
}

// A twin whose engine call returns nothing: resolves with undefined.
template <typename Work>
Napi::Value kxnAsyncVoid(const Napi::CallbackInfo& info, Work work) {
    return kxnAsync(
        info,
        [work = std::move(work)](KXError& error) mutable {
            work(error);
            return true;
        },
        [](Napi::Env env, bool) -> Napi::Value { return env.Undefined(); });
}

// A twin of an engine call that answers a shared KXError (the logins, createAccount): its code
// and description become the outcome.
template <typename Work>
Napi::Value kxnAsyncOutcome(const Napi::CallbackInfo& info, Work work) {
    return kxnAsyncVoid(info, [work = std::move(work)](KXError& error) mutable {
        std::shared_ptr<KXError> outcome = work();
        if (outcome) error = *outcome;
    });
}

// The argument check and read of a twin, in the Kinds of kxnprocess: a TypeError naming the first
// argument that does not fit (by the twin's signature), else body(args...) on the JavaScript
// thread.
template <typename... Kinds, typename Body, std::size_t... I>
Napi::Value kxnAsyncReadThen(const Napi::CallbackInfo& info, Body& body, std::index_sequence<I...>) {
    std::tuple<std::decay_t<decltype(Kinds::read(info[I]))>...> args{Kinds::read(info[I])...};
    return std::apply(body, args);
}

template <typename... Kinds, typename Body>
Napi::Value kxnAsyncArgs(const Napi::CallbackInfo& info, [[maybe_unused]] const char* signature, Body&& body) {
    [[maybe_unused]] std::size_t index = 0;
    (kxnAsyncCheck<Kinds>(info, signature, index++), ...);
    return kxnAsyncReadThen<Kinds...>(info, body, std::index_sequence_for<Kinds...>{});
}

// The common twin of a manager call: Kinds read on the JavaScript thread, then
// call(manager, args..., error) on a pool thread, convert(env, result) for the Promise. A null
// manager (no client, or its client destroyed) rejects once the arguments were checked.
template <typename... Kinds, typename Manager, typename Call, typename Convert>
Napi::Value kxnTwin(const Napi::CallbackInfo& info, const char* signature, Manager* manager, Call call,
                    Convert convert) {
    return kxnAsyncArgs<Kinds...>(info, signature, [&](auto... args) {
        if (!manager) return kxnAsyncNoSession(info.Env());
        return kxnAsync(
            info, [manager, call, args...](KXError& error) { return call(manager, args..., error); }, convert);
    });
}

// The same for a call without result: resolves with undefined.
template <typename... Kinds, typename Manager, typename Call>
Napi::Value kxnTwinVoid(const Napi::CallbackInfo& info, const char* signature, Manager* manager, Call call) {
    return kxnAsyncArgs<Kinds...>(info, signature, [&](auto... args) {
        if (!manager) return kxnAsyncNoSession(info.Env());
        return kxnAsyncVoid(info, [manager, call, args...](KXError& error) { call(manager, args..., error); });
    });
}

}  // namespace kalvexo

// A twin method of Class over its engine manager (of type Manager, from manager()): its signature
// (JavaScript name and parameter names, which its argument errors use), the argument kinds and
// the parameters they are read into (each followed by a comma), the engine call (m the manager,
// e the error) and the conversion of its result.
#define KXN_UNPACK(...) __VA_ARGS__
#define KXN_TWIN(Class, Manager, Name, js, Kinds, Params, expr, convert)                               \
    Napi::Value Class::Name(const Napi::CallbackInfo& info) {                                         \
        return kxnTwin<KXN_UNPACK Kinds>(                                                              \
            info, js, manager(), [](Manager* m, KXN_UNPACK Params KXError& e) { return expr; },        \
            [](Napi::Env env, const auto& result) -> Napi::Value { return convert(env, result); });    \
    }
#define KXN_TWIN_VOID(Class, Manager, Name, js, Kinds, Params, expr)                                   \
    Napi::Value Class::Name(const Napi::CallbackInfo& info) {                                         \
        return kxnTwinVoid<KXN_UNPACK Kinds>(info, js, manager(),                                      \
                                             [](Manager* m, KXN_UNPACK Params KXError& e) { expr; });  \
    }

#endif  // KALVEXO_KXNASYNC_H
