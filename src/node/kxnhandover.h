#ifndef KALVEXO_KXNHANDOVER_H
#define KALVEXO_KXNHANDOVER_H

#include <memory>
#include <mutex>

#include <napi.h>

namespace kalvexo {

// One event, callback report or log line on its way to the JavaScript thread. It owns its
// payload; complete runs on the JavaScript thread, the destructor wherever the record ends
// (also without complete, when the environment ended first).
class KXNRecord {
public:
    virtual ~KXNRecord() = default;
    virtual void complete(Napi::Env env) = 0;
};

// Calls a listener's function from a record's complete() with a fresh object as `this`. The
// channel runs each record inside a callback scope of Node's own (the ticks and microtasks the
// function queued run before the next record), so a plain call does what a MakeCallback would,
// without a second scope; and it opens no handle scope, being in the record's. A thrown exception
// comes back as a Napi::Error.
inline void kxnCallListener(Napi::Env env, const Napi::FunctionReference& function, size_t argc,
                            const napi_value* argv) {
    napi_value result = nullptr;
    NAPI_THROW_IF_FAILED_VOID(env, napi_call_function(env, Napi::Object::New(env), function.Value(), argc, argv, &result));
}

// The one channel of an environment from engine threads to its JavaScript thread: a Node-API
// thread-safe function in non-blocking mode with an unbounded queue, so records arrive in the
// order they were posted, whichever bridge posted them, and an engine thread never waits.
// Shared by the bridges, which may outlive the environment; after release a post frees its
// record at once.
class KXNHandOver {
public:
    // On the JavaScript thread of env.
    static std::shared_ptr<KXNHandOver> create(Napi::Env env);
    ~KXNHandOver();
    KXNHandOver(const KXNHandOver&) = delete;
    KXNHandOver& operator=(const KXNHandOver&) = delete;

    // Any thread. False when the channel is closed; the record is freed either way when it
    // cannot be delivered.
    bool post(std::unique_ptr<KXNRecord> record);

    // JavaScript thread: while holds are open (they nest), the channel keeps the event loop
    // running, as a pending operation of Node's own does.
    void hold(napi_env env);
    void unhold(napi_env env);

    // JavaScript thread: closes the channel; queued records are freed without calling
    // JavaScript.
    void release();

private:
    KXNHandOver() = default;
    static void callJs(napi_env env, napi_value jsCallback, void* context, void* data);
    static void finalize(napi_env env, void* data, void* hint);

    std::mutex mMutex;
    napi_threadsafe_function mFunction = nullptr;  // guarded by mMutex; null once closed
    int mHolds = 0;                                // JavaScript thread only
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNHANDOVER_H
