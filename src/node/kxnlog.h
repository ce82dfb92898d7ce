#ifndef KALVEXO_KXNLOG_H
#define KALVEXO_KXNLOG_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <napi.h>

#include "node/kxnhandover.h"
#include "runtime/kxlog.h"

namespace kalvexo {

// Forwards every line of the process-wide log to one JavaScript function through the hand-over.
// Queued lines hold a share of it, so it outlives its removal until they are freed; once
// dropped (removal, the "KXLog" object's end, the environment's end) no line reaches the
// function, also none queued before. Registrations are process-wide: a log made again after
// the last client destroyed it gets every live one.
class KXNLogCallback : public KXLogCallbackInterface, public std::enable_shared_from_this<KXNLogCallback> {
public:
    // JavaScript thread.
    static std::shared_ptr<KXNLogCallback> create(Napi::Env env, Napi::Function function);
    ~KXNLogCallback() override;

    // JavaScript thread: registers with the log, and drops (idempotent).
    void attach();
    void drop();
    bool holds(Napi::Value function) const;

    // The log's callback thread.
    void onLogCallback(const std::string& line) override;
    // JavaScript thread, for a queued line.
    void deliver(Napi::Env env, const std::string& line);

    // Drops every callback of env (its end).
    static void dropAll(napi_env env);

private:
    KXNLogCallback(Napi::Env env, Napi::Function function);

    napi_env mEnv;
    Napi::FunctionReference mFunction;  // JavaScript thread only; empty once dropped
    std::shared_ptr<KXNHandOver> mHandOver;
    std::atomic<bool> mLive{true};
};

// Taken while the binding deletes an engine client (the last one destroys the log) and while a
// binding call uses the log, so no call meets a log being destroyed on another thread.
std::recursive_mutex& kxnLogLifetimeMutex();

// "KXLog": the process-wide log for JavaScript: writes lines, reads and sets the level, and
// registers functions that receive every line.
class KXNLog : public Napi::ObjectWrap<KXNLog> {
public:
    static constexpr uint64_t kClassRow = 38;
    static constexpr const char* kClassName = "KXLog";

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNLog(const Napi::CallbackInfo& info);
    ~KXNLog() override;

private:
    void LogLine(const Napi::CallbackInfo& info);
    void DebugLine(const Napi::CallbackInfo& info);
    void ErrorLine(const Napi::CallbackInfo& info);
    void WarnLine(const Napi::CallbackInfo& info);
    void SetLogLevel(const Napi::CallbackInfo& info);
    Napi::Value GetLogLevel(const Napi::CallbackInfo& info);
    void AddLogCallback(const Napi::CallbackInfo& info);
    void RemoveLogCallback(const Napi::CallbackInfo& info);

    std::recursive_mutex mMutex;
    std::vector<std::shared_ptr<KXNLogCallback>> mCallbacks;  // guarded by mMutex
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNLOG_H
