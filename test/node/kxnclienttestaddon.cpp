// A test add-on around the client binding: the module's classes, a hold on the first client
// teardown, so the JavaScript tests see whether collected clients tear down side by side, a
// watch on the references the bindings make and delete (linked with --wrap for
// napi_create_reference and napi_delete_reference), so they see what is released when an
// environment ends, and the Promise twins' threads: their idle time, and thread starts refused
// as at a thread limit.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include <napi.h>

#include "node/kxnclasses.h"
#include "node/kxnenv.h"
#include "runtime/kxthreadstart.h"

extern "C" {
napi_status __real_napi_create_reference(napi_env env, napi_value value, uint32_t count, napi_ref* result);
napi_status __real_napi_delete_reference(napi_env env, napi_ref ref);
}

namespace {

std::mutex gReferenceMutex;
bool gRecording = false;        // guarded by gReferenceMutex
std::set<napi_ref> gRecorded;   // guarded by gReferenceMutex: made while recording, not deleted
int gRecordedCount = 0;         // guarded by gReferenceMutex
int gDeletedRecorded = 0;       // guarded by gReferenceMutex

}  // namespace

extern "C" napi_status __wrap_napi_create_reference(napi_env env, napi_value value, uint32_t count,
                                                    napi_ref* result) {
    const napi_status status = __real_napi_create_reference(env, value, count, result);
    std::lock_guard<std::mutex> lock(gReferenceMutex);
    if (status == napi_ok && gRecording) {
        gRecorded.insert(*result);
        ++gRecordedCount;
    }
    return status;
}

extern "C" napi_status __wrap_napi_delete_reference(napi_env env, napi_ref ref) {
    {
        std::lock_guard<std::mutex> lock(gReferenceMutex);
        if (gRecorded.erase(ref) != 0) ++gDeletedRecorded;
    }
    return __real_napi_delete_reference(env, ref);
}

namespace kalvexo {

namespace {

// recordReferences(on): the references made from now on (until off) are watched.
Napi::Value RecordReferences(const Napi::CallbackInfo& info) {
    std::lock_guard<std::mutex> lock(gReferenceMutex);
    gRecording = info[0].ToBoolean().Value();
    return info.Env().Undefined();
}

// { recorded, deleted }: the watched references made, and those deleted since, in the process.
Napi::Value References(const Napi::CallbackInfo& info) {
    std::lock_guard<std::mutex> lock(gReferenceMutex);
    Napi::Object result = Napi::Object::New(info.Env());
    result.Set("recorded", gRecordedCount);
    result.Set("deleted", gDeletedRecorded);
    return result;
}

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

// setTwinIdleMs(ms): a twins' thread idle this long from now on ends.
Napi::Value SetTwinIdleMs(const Napi::CallbackInfo& info) {
    KXNEnv::get(info.Env()).asyncPool().setIdleMs(info[0].As<Napi::Number>().Int32Value());
    return info.Env().Undefined();
}

// twinThreads(): the twins' threads started and not yet ended.
Napi::Value TwinThreads(const Napi::CallbackInfo& info) {
    return Napi::Number::New(info.Env(), static_cast<double>(KXNEnv::get(info.Env()).asyncPool().threadCount()));
}

// failThreadStarts(count): the next count thread starts of the process fail (0 ends it).
Napi::Value FailThreadStarts(const Napi::CallbackInfo& info) {
    KXThreadStart::failNext(info[0].As<Napi::Number>().Int32Value());
    return info.Env().Undefined();
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
    KXNEnv::init(env);
    kxnDefineClasses(env, exports);
    exports.Set("holdTeardowns", Napi::Function::New(env, HoldTeardowns, "holdTeardowns"));
    exports.Set("releaseTeardowns", Napi::Function::New(env, ReleaseTeardowns, "releaseTeardowns"));
    exports.Set("teardowns", Napi::Function::New(env, Teardowns, "teardowns"));
    exports.Set("recordReferences", Napi::Function::New(env, RecordReferences, "recordReferences"));
    exports.Set("references", Napi::Function::New(env, References, "references"));
    exports.Set("setTwinIdleMs", Napi::Function::New(env, SetTwinIdleMs, "setTwinIdleMs"));
    exports.Set("twinThreads", Napi::Function::New(env, TwinThreads, "twinThreads"));
    exports.Set("failThreadStarts", Napi::Function::New(env, FailThreadStarts, "failThreadStarts"));
    return exports;
}

}  // namespace

}  // namespace kalvexo

namespace {

Napi::Object InitModule(Napi::Env env, Napi::Object exports) { return kalvexo::Init(env, exports); }

}  // namespace

NODE_API_MODULE(kalvexo_client_test, InitModule)
