#include "node/kxnasync.h"

#include <string>
#include <system_error>

#include "node/kxnenv.h"
#include "node/kxnerror.h"
#include "runtime/kxwaitabort.h"

namespace kalvexo {

KXNAsyncPool::~KXNAsyncPool() {
    close();
}

bool KXNAsyncPool::submit(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mClosed) return false;
    mJobs.push_back(std::move(job));
    if (mIdle >= mJobs.size()) {
        mWake.notify_one();
        return true;
    }
    lock.unlock();
    try {
        mThreads.emplace_back([this] { loop(); });
    } catch (const std::system_error&) {
        // No thread to be had: the job waits for one of the running threads.
        if (mThreads.empty()) {
            lock.lock();
            mJobs.pop_back();
            return false;
        }
    }
    return true;
}

void KXNAsyncPool::loop() {
    std::shared_ptr<std::atomic<bool>> ending = mEnding;
    KXWaitAbort::setThreadCheck([ending] { return ending->load(); });
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        ++mIdle;
        mWake.wait(lock, [this] { return mClosed || !mJobs.empty(); });
        --mIdle;
        if (mClosed) break;
        std::function<void()> job = std::move(mJobs.front());
        mJobs.pop_front();
        lock.unlock();
        {
            KXWaitAbort::Watch watch;
            job();
        }
        job = nullptr;
        lock.lock();
    }
    lock.unlock();
    KXWaitAbort::setThreadCheck({});
}

void KXNAsyncPool::close() {
    mEnding->store(true);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mClosed && mThreads.empty()) return;
        mClosed = true;
        dropped.swap(mJobs);
    }
    mWake.notify_all();
    for (std::thread& thread : mThreads) thread.join();
    mThreads.clear();
}

KXNAsyncTask::KXNAsyncTask(const Napi::CallbackInfo& info) : mDeferred(Napi::Promise::Deferred::New(info.Env())) {
    mKeep.push_back(Napi::Persistent(Napi::Value(info.This())));
    for (std::size_t i = 0; i < info.Length(); ++i) {
        if (info[i].IsObject()) mKeep.push_back(Napi::Persistent(info[i]));
    }
}

KXNAsyncTask::~KXNAsyncTask() {
    // Not settled: the environment has ended (or is ending on another thread), so its references
    // go with it.
    if (!mSettled) {
        for (auto& reference : mKeep) reference.SuppressDestruct();
    }
}

void KXNAsyncTask::run() {
    try {
        work();
    } catch (const std::exception& error) {
        mFailure = error.what();
    } catch (...) {
        mFailure = "unknown native error";
    }
}

void KXNAsyncTask::complete(Napi::Env env) {
    mSettled = true;
    KXNEnv::get(env).handOver()->unhold(env);
    Napi::HandleScope scope(env);
    try {
        if (mFailure) {
            mDeferred.Reject(Napi::Error::New(env, *mFailure).Value());
        } else if (mError->code != KXError::NO_ERROR) {
            mDeferred.Reject(kxnAsyncError(env, mError).Value());
        } else {
            mDeferred.Resolve(result(env));
        }
    } catch (const Napi::Error& error) {
        mDeferred.Reject(error.Value());
    }
    mKeep.clear();
}

Napi::Error kxnAsyncError(Napi::Env env, const std::shared_ptr<KXError>& error) {
    const std::string text = error->description.empty() ? KXError::defaultDescription(error->code) : error->description;
    Napi::Error result = Napi::Error::New(env, text.empty() ? "error " + std::to_string(error->code) : text);
    Napi::Object object = result.Value();
    object.Set("code", Napi::Number::New(env, error->code));
    object.Set("description", Napi::String::New(env, error->description));
    object.Set("kxError", KXNError::NewFrom(env, error));
    return result;
}

Napi::Value kxnAsyncStart(Napi::Env env, std::unique_ptr<KXNAsyncTask> task) {
    KXNEnv& state = KXNEnv::get(env);
    Napi::Promise promise = task->promise();
    std::shared_ptr<KXNHandOver> handOver = state.handOver();
    // Shared, so a job the pool drops unrun frees its task on the pool's side.
    auto shared = std::make_shared<std::unique_ptr<KXNAsyncTask>>(std::move(task));
    const bool started = state.asyncPool().submit([shared, handOver] {
        (*shared)->run();
        handOver->post(std::move(*shared));
    });
    // Not started: the environment is ending, and the Promise stays pending. Started, it keeps
    // the event loop running until it settles.
    if (started) handOver->hold(env);
    return promise;
}

Napi::Value kxnAsyncNoSession(Napi::Env env) {
    Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
    deferred.Reject(kxnAsyncError(env, std::make_shared<KXError>(KXError::USER_NOT_LOGIN)).Value());
    return deferred.Promise();
}

void kxnAsyncTypeError(const Napi::CallbackInfo& info, const char* signature, std::size_t index,
                       const std::string& expected) {
    throw kxnArgTypeError(info.Env(), kxnSignatureArgument(signature, index), expected, info[index]);
}

}  // namespace kalvexo
