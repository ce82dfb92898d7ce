#include "node/kxnhandover.h"

#include <exception>

namespace kalvexo {

namespace {

// Raises a JavaScript value to the process as an uncaught exception, as Node does for the
// exceptions of its own callbacks.
void raiseUncaught(napi_env env, napi_value error) {
    napi_fatal_exception(env, error);
}

}  // namespace

std::shared_ptr<KXNHandOver> KXNHandOver::create(Napi::Env env) {
    std::shared_ptr<KXNHandOver> handOver(new KXNHandOver());
    napi_value name = Napi::String::New(env, "kalvexo.handover");
    // The finalizer's data is a heap share of the channel, so it may null mFunction however the
    // thread-safe function ends (released by us or torn down with the environment).
    auto* share = new std::shared_ptr<KXNHandOver>(handOver);
    napi_threadsafe_function function = nullptr;
    napi_status status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, share, finalize,
                                                         nullptr, callJs, &function);
    if (status != napi_ok) {
        delete share;
        NAPI_THROW(Napi::Error::New(env, "cannot create the event channel"), nullptr);
    }
    // The channel alone does not keep the process running.
    napi_unref_threadsafe_function(env, function);
    handOver->mFunction = function;
    return handOver;
}

KXNHandOver::~KXNHandOver() = default;

bool KXNHandOver::post(std::unique_ptr<KXNRecord> record) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mFunction) return false;
    if (napi_call_threadsafe_function(mFunction, record.get(), napi_tsfn_nonblocking) != napi_ok) return false;
    record.release();
    return true;
}

void KXNHandOver::hold(napi_env env) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mHolds++ == 0 && mFunction) napi_ref_threadsafe_function(env, mFunction);
}

void KXNHandOver::unhold(napi_env env) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mHolds > 0 && --mHolds == 0 && mFunction) napi_unref_threadsafe_function(env, mFunction);
}

void KXNHandOver::release() {
    napi_threadsafe_function function;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        function = mFunction;
        mFunction = nullptr;
    }
    if (function) napi_release_threadsafe_function(function, napi_tsfn_abort);
}

void KXNHandOver::callJs(napi_env env, napi_value, void*, void* data) {
    std::unique_ptr<KXNRecord> record(static_cast<KXNRecord*>(data));
    if (!env || !record) return;  // the environment is ending: free, call nothing
    Napi::Env napiEnv(env);
    Napi::HandleScope scope(napiEnv);
    try {
        record->complete(napiEnv);
    } catch (const Napi::Error& error) {
        raiseUncaught(env, error.Value());
    } catch (const std::exception& error) {
        raiseUncaught(env, Napi::Error::New(napiEnv, error.what()).Value());
    } catch (...) {
        raiseUncaught(env, Napi::Error::New(napiEnv, "unknown native error").Value());
    }
}

void KXNHandOver::finalize(napi_env, void* data, void*) {
    std::unique_ptr<std::shared_ptr<KXNHandOver>> share(static_cast<std::shared_ptr<KXNHandOver>*>(data));
    std::lock_guard<std::mutex> lock((*share)->mMutex);
    (*share)->mFunction = nullptr;
}

}  // namespace kalvexo
