// The add-on's bench module, RTC proxy part: createRtc round trips (an engine thread asks, a JavaScript
// function answers, the engine thread takes the answer) against the same loop over a plain
// thread-safe function with a condition-variable answer. Each run goes on its own thread and
// reports its time in nanoseconds to a JavaScript function.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <napi.h>

#include "bench/node/kxnbench.h"
#include "node/kxncallrtclistener.h"
#include "node/kxncallrtcproxyinterface.h"
#include "node/kxnenv.h"

namespace kalvexo {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never steps back, so a change of the system time during a run cannot distort
// the figure.
int64_t nanosSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Carries a run's time to the JavaScript thread, where complete() may call the function.
class DoneRecord : public KXNRecord {
public:
    DoneRecord(std::shared_ptr<Napi::FunctionReference> done, int64_t nanos) : mDone(std::move(done)), mNanos(nanos) {}
    void complete(Napi::Env env) override {
        // A double holds whole nanoseconds exactly up to 2^53, about 104 days.
        mDone->Call({Napi::Number::New(env, static_cast<double>(mNanos))});
        // Drops the reference here, on the JavaScript thread, since the benchmark thread may hold
        // the last share of mDone and must not delete a live reference.
        mDone->Reset();
    }

private:
    std::shared_ptr<Napi::FunctionReference> mDone;
    int64_t mNanos;
};

// proxyRoundTrips(proxy, n, done)
Napi::Value ProxyRoundTrips(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    // The detached thread keeps its own share of the core, so it does not depend on the JavaScript
    // object staying alive.
    std::shared_ptr<KXNCallRtcProxyCore> core = KXNCallRtcProxyInterface::Unwrap(info[0].As<Napi::Object>())->core();
    const int n = info[1].As<Napi::Number>().Int32Value();
    auto done = std::make_shared<Napi::FunctionReference>(Napi::Persistent(info[2].As<Napi::Function>()));
    // Looked up before the thread starts, because the environment may be used on the JavaScript
    // thread only.
    std::shared_ptr<KXNHandOver> handOver = KXNEnv::get(env).handOver();
    std::thread([core, n, done, handOver] {
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) core->createRtc(nullptr, "call-id", "peer", static_cast<kxcall::Type>(0), "cfg");
        handOver->post(std::make_unique<DoneRecord>(done, nanosSince(start)));
    }).detach();
    return env.Undefined();
}

// The plain form: one thread-safe function of its own, an answer under a mutex.
struct Plain {
    Napi::FunctionReference answer;
    Napi::FunctionReference done;
    napi_threadsafe_function function = nullptr;
    std::mutex mutex;
    std::condition_variable condition;
    bool answered = false;
    bool value = false;
    // Written before the closing call is queued and read while that call is handled, so it needs
    // no mutex.
    int64_t nanos = 0;
};

// Data tells the two kinds of call apart: non-null asks for one answer, null ends the run and
// reports its time.
void plainCall(napi_env rawEnv, napi_value, void* context, void* data) {
    // Node-API passes a null environment while the function is torn down, when no JavaScript can
    // run.
    if (!rawEnv) return;
    auto* plain = static_cast<Plain*>(context);
    Napi::Env env(rawEnv);
    Napi::HandleScope scope(env);
    if (!data) {
        plain->done.Call({Napi::Number::New(env, static_cast<double>(plain->nanos))});
        // Gives up the one thread count taken at creation; the finalizer then deletes plain, so
        // nothing may use it afterwards.
        napi_release_threadsafe_function(plain->function, napi_tsfn_release);
        return;
    }
    Napi::Value result = plain->answer.MakeCallback(
        Napi::Object::New(env), {Napi::Object::New(env), Napi::String::New(env, "call-id"),
                                 Napi::String::New(env, "peer"), Napi::Number::New(env, 0),
                                 Napi::String::New(env, "cfg")});
    {
        std::lock_guard<std::mutex> lock(plain->mutex);
        plain->value = result.ToBoolean().Value();
        plain->answered = true;
    }
    plain->condition.notify_all();
}

// plainRoundTrips(answer, n, done)
Napi::Value PlainRoundTrips(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    auto* plain = new Plain();
    plain->answer = Napi::Persistent(info[0].As<Napi::Function>());
    plain->done = Napi::Persistent(info[2].As<Napi::Function>());
    const int n = info[1].As<Napi::Number>().Int32Value();
    // No JavaScript function is bound, as plainCall uses the stored references; queue size 0 means
    // no limit. The finalizer deletes plain on the JavaScript thread, where its references can be
    // released.
    napi_create_threadsafe_function(env, nullptr, nullptr, Napi::String::New(env, "plain"), 0, 1, plain,
                                    [](napi_env, void* data, void*) { delete static_cast<Plain*>(data); }, plain,
                                    plainCall, &plain->function);
    std::thread([plain, n] {
        // Only its non-null address matters; the value is never read.
        static int marker = 0;
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            std::unique_lock<std::mutex> lock(plain->mutex);
            // Cleared before the question is queued, or a quick answer would be wiped. An answer
            // that lands before the lock is retaken is not missed, because wait_for tests the flag
            // before sleeping.
            plain->answered = false;
            lock.unlock();
            napi_call_threadsafe_function(plain->function, &marker, napi_tsfn_nonblocking);
            lock.lock();
            plain->condition.wait_for(lock, std::chrono::seconds(3), [plain] { return plain->answered; });
        }
        plain->nanos = nanosSince(start);
        napi_call_threadsafe_function(plain->function, nullptr, napi_tsfn_nonblocking);
    }).detach();
    return env.Undefined();
}

}  // namespace

void kxnBenchRtc(Napi::Env env, Napi::Object exports) {
    exports.Set("proxyRoundTrips", Napi::Function::New(env, ProxyRoundTrips, "proxyRoundTrips"));
    exports.Set("plainRoundTrips", Napi::Function::New(env, PlainRoundTrips, "plainRoundTrips"));
}

}  // namespace kalvexo

