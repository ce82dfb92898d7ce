// A test add-on around the "KXCallback" binding: it holds shares of a callback the way engine
// requests do, reports through them and drops them on native threads, so the JavaScript tests
// see when the callback object is released, without a test-only export in the module itself.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <napi.h>

#include "node/kxncallback.h"
#include "node/kxnenv.h"
#include "node/kxnerror.h"
#include "runtime/kxerror.h"

namespace {

using kalvexo::KXCallback;
using kalvexo::KXNCallback;

std::mutex gMutex;
std::vector<std::shared_ptr<KXCallback>> gHeld;  // guarded by gMutex

// Runs body on `threads` native threads over slices of the held shares, and waits for them.
template <typename Body>
void onThreads(int threads, Body body) {
    std::vector<std::shared_ptr<KXCallback>> held;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        held = gHeld;
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (size_t i = static_cast<size_t>(t); i < held.size(); i += static_cast<size_t>(threads)) body(held[i]);
        });
    }
    for (std::thread& worker : workers) worker.join();
}

// hold(callback, count): count shares for the engine, as count requests take them.
Napi::Value Hold(const Napi::CallbackInfo& info) {
    KXNCallback* callback = KXNCallback::Unwrap(info[0].As<Napi::Object>());
    int count = info[1].As<Napi::Number>().Int32Value();
    std::lock_guard<std::mutex> lock(gMutex);
    for (int i = 0; i < count; ++i) gHeld.push_back(callback->shareForEngine());
    return info.Env().Undefined();
}

// copy(n): the last share copied n more times, as one request hands its callback on.
Napi::Value Copy(const Napi::CallbackInfo& info) {
    int count = info[0].As<Napi::Number>().Int32Value();
    std::lock_guard<std::mutex> lock(gMutex);
    std::shared_ptr<KXCallback> last = gHeld.back();
    for (int i = 0; i < count; ++i) gHeld.push_back(last);
    return info.Env().Undefined();
}

// fire(): every held share reports progress 50 and success, or failure 206 when asked.
Napi::Value Fire(const Napi::CallbackInfo& info) {
    bool fail = info.Length() > 0 && info[0].ToBoolean().Value();
    onThreads(4, [fail](const std::shared_ptr<KXCallback>& share) {
        share->onProgress(50);
        if (fail) {
            share->onFail(std::make_shared<kalvexo::KXError>(206, "kicked"));
        } else {
            share->onSuccess();
        }
    });
    return info.Env().Undefined();
}

// drop(): the shares go on native threads.
Napi::Value Drop(const Napi::CallbackInfo& info) {
    std::vector<std::shared_ptr<KXCallback>> held;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        held.swap(gHeld);
    }
    const size_t threads = 4;
    std::vector<std::vector<std::shared_ptr<KXCallback>>> slices(threads);
    for (size_t i = 0; i < held.size(); ++i) slices[i % threads].push_back(std::move(held[i]));
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) workers.emplace_back([&slices, t] { slices[t].clear(); });
    for (std::thread& worker : workers) worker.join();
    return info.Env().Undefined();
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
    kalvexo::KXNEnv::init(env);
    kalvexo::KXNCallbackObserverHandle::Init(env, exports);
    kalvexo::KXNCallback::Init(env, exports);
    kalvexo::KXNError::Init(env, exports);
    exports.Set("hold", Napi::Function::New(env, Hold, "hold"));
    exports.Set("copy", Napi::Function::New(env, Copy, "copy"));
    exports.Set("fire", Napi::Function::New(env, Fire, "fire"));
    exports.Set("drop", Napi::Function::New(env, Drop, "drop"));
    return exports;
}

}  // namespace

NODE_API_MODULE(kalvexo_callback_test, Init)
