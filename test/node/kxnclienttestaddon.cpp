// A test add-on around the client binding: the module's classes, and a hold on the first client
// teardown, so the JavaScript tests see whether collected clients tear down side by side.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <napi.h>

#include "node/kxnclasses.h"
#include "node/kxnenv.h"

namespace kalvexo {

namespace {

std::mutex gMutex;
std::condition_variable gWake;
bool gHolding = false;     // guarded by gMutex: the first teardown waits while set
bool gHeldOne = false;     // guarded by gMutex
int gStarted = 0;          // guarded by gMutex
int gStartedWhileHeld = 0; // guarded by gMutex

// holdTeardowns(ms): the first teardown from now waits until releaseTeardowns(), or ms at most.
Napi::Value HoldTeardowns(const Napi::CallbackInfo& info) {
    const auto limit = std::chrono::milliseconds(info[0].As<Napi::Number>().Int64Value());
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gHolding = true;
        gHeldOne = false;
        gStarted = 0;
        gStartedWhileHeld = 0;
    }
    KXNEnv::get(info.Env()).clients()->setTeardownHook([limit](KXClient*) {
        std::unique_lock<std::mutex> lock(gMutex);
        ++gStarted;
        if (gHolding && gHeldOne) ++gStartedWhileHeld;
        if (!gHolding || gHeldOne) return;
        gHeldOne = true;
        gWake.wait_for(lock, limit, [] { return !gHolding; });
        gHolding = false;
    });
    return info.Env().Undefined();
}

Napi::Value ReleaseTeardowns(const Napi::CallbackInfo& info) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gHolding = false;
    }
    gWake.notify_all();
    return info.Env().Undefined();
}

// { started, startedWhileHeld }: the teardowns begun, and those begun while the first was held.
Napi::Value Teardowns(const Napi::CallbackInfo& info) {
    std::lock_guard<std::mutex> lock(gMutex);
    Napi::Object result = Napi::Object::New(info.Env());
    result.Set("started", gStarted);
    result.Set("startedWhileHeld", gStartedWhileHeld);
    return result;
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
    KXNEnv::init(env);
    kxnDefineClasses(env, exports);
    exports.Set("holdTeardowns", Napi::Function::New(env, HoldTeardowns, "holdTeardowns"));
    exports.Set("releaseTeardowns", Napi::Function::New(env, ReleaseTeardowns, "releaseTeardowns"));
    exports.Set("teardowns", Napi::Function::New(env, Teardowns, "teardowns"));
    return exports;
}

}  // namespace

}  // namespace kalvexo

namespace {

Napi::Object InitModule(Napi::Env env, Napi::Object exports) { return kalvexo::Init(env, exports); }

}  // namespace

NODE_API_MODULE(kalvexo_client_test, InitModule)
