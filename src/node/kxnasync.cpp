#include "node/kxnasync.h"

#include <chrono>
#include <string>
#include <system_error>

#include "node/kxnenv.h"
#include "node/kxnerror.h"
#include "node/kxnlog.h"
#include "runtime/kxlog.h"
#include "runtime/kxthreadstart.h"
#include "runtime/kxwaitabort.h"

namespace kalvexo {

namespace {

// The description of a twin's rejection when no thread could be had for its call.
constexpr const char* kNoThreadText = "No thread could be started for the call";

}  // namespace

KXNAsyncPool::~KXNAsyncPool() {
    close();
}

KXNAsyncPool::Submitted KXNAsyncPool::submit(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mClosed) return Submitted::CLOSED;
    mJobs.push_back(std::move(job));
    if (mIdle >= mJobs.size()) {
        mWake.notify_one();
        return Submitted::STARTED;
    }
    // Under the lock: the new thread's first look at the pool finds itself in the list.
    const Threads::iterator self = mThreads.emplace(mThreads.end());
    try {
        *self = KXThreadStart::start([this, self] { loop(self); });
    } catch (const std::system_error& error) {
        mThreads.erase(self);
        std::function<void()> dropped = std::move(mJobs.back());
        mJobs.pop_back();
        lock.unlock();
        std::lock_guard<std::recursive_mutex> lifetime(kxnLogLifetimeMutex());
        KXLog::getInstance()->getErrorLogStream()
            << KXThreadStart::describe("Promise twin", error) << "; the call is refused";
        return Submitted::NO_THREAD;
    }
    return Submitted::STARTED;
}

void KXNAsyncPool::loop(Threads::iterator self) {
    std::shared_ptr<std::atomic<bool>> ending = mEnding;
    KXWaitAbort::setThreadCheck([ending] { return ending->load(); });
    std::thread previous;
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        ++mIdle;
        const bool woken =
            mWake.wait_for(lock, std::chrono::milliseconds(mIdleMs), [this] { return mClosed || !mJobs.empty(); });
        --mIdle;
        if (mClosed) break;
        if (!woken) {
            previous = std::move(mEnded);
            mEnded = std::move(*self);
            mThreads.erase(self);
            break;
        }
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
    // Ended before this one, so it never waits for this thread.
    if (previous.joinable()) previous.join();
    KXWaitAbort::setThreadCheck({});
}

void KXNAsyncPool::close() {
    mEnding->store(true);
    std::deque<std::function<void()>> dropped;
    Threads threads;
    std::thread ended;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mClosed = true;
        dropped.swap(mJobs);
        threads.swap(mThreads);
        ended = std::move(mEnded);
    }
    mWake.notify_all();
    for (std::thread& thread : threads) thread.join();
    // It joins the one that ended before it, and so on.
    if (ended.joinable()) ended.join();
}

void KXNAsyncPool::setIdleMs(int idleMs) {
    std::lock_guard<std::mutex> lock(mMutex);
    mIdleMs = idleMs < 1 ? 1 : idleMs;
}

std::size_t KXNAsyncPool::threadCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreads.size();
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

void KXNAsyncTask::refuse(Napi::Env env, const std::shared_ptr<KXError>& error) {
    mSettled = true;
    Napi::HandleScope scope(env);
    mDeferred.Reject(kxnAsyncError(env, error).Value());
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
    const KXNAsyncPool::Submitted submitted = state.asyncPool().submit([shared, handOver] {
        (*shared)->run();
        handOver->post(std::move(*shared));
    });
    // Started, it keeps the event loop running until it settles. Closed: the environment is
    // ending, and the Promise stays pending.
    switch (submitted) {
    case KXNAsyncPool::Submitted::STARTED:
        handOver->hold(env);
        break;
    case KXNAsyncPool::Submitted::NO_THREAD:
        (*shared)->refuse(env, std::make_shared<KXError>(KXError::GENERAL_ERROR, kNoThreadText));
        break;
    case KXNAsyncPool::Submitted::CLOSED:
        break;
    }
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
