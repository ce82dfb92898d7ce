#include "node/kxnlog.h"

#include <set>

#include "node/kxnenv.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

// Every live registration of the process, for a log made again. Taken under the log's
// creation (from any thread) and before the log's callback set; never the other way round.
std::recursive_mutex& registryMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::set<KXNLogCallback*>& registry() {
    static std::set<KXNLogCallback*> callbacks;
    return callbacks;
}

void reattach(KXLog* log) {
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    for (KXNLogCallback* callback : registry()) log->addLogCallback(callback);
}

class LogLineRecord : public KXNRecord {
public:
    LogLineRecord(std::shared_ptr<KXNLogCallback> owner, std::string line)
        : mOwner(std::move(owner)), mLine(std::move(line)) {}
    void complete(Napi::Env env) override { mOwner->deliver(env, mLine); }

private:
    std::shared_ptr<KXNLogCallback> mOwner;
    std::string mLine;
};

enum class Level { Plain, Debug, Error, Warning };

void writeLine(const Napi::CallbackInfo& info, Level level) {
    if (info.Length() < 1 || !(info[0].IsString() || info[0].IsNumber())) return;
    std::lock_guard<std::recursive_mutex> lifetime(kxnLogLifetimeMutex());
    KXLog* log = KXLog::getInstance();
    Logstream stream = level == Level::Plain   ? log->getLogStream()
                       : level == Level::Debug ? log->getDebugLogStream()
                       : level == Level::Error ? log->getErrorLogStream()
                                               : log->getWarningLogStream();
    if (info[0].IsString()) {
        stream << kxnString(info[0]);
    } else {
        stream << info[0].As<Napi::Number>().DoubleValue();
    }
}

bool oneFunction(const Napi::CallbackInfo& info) {
    return info.Length() == 1 && info[0].IsFunction();
}

}  // namespace

std::recursive_mutex& kxnLogLifetimeMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// ---- KXNLogCallback

std::shared_ptr<KXNLogCallback> KXNLogCallback::create(Napi::Env env, Napi::Function function) {
    static std::once_flag hooked;
    std::call_once(hooked, [] { KXLog::setCreationHook(reattach); });
    return std::shared_ptr<KXNLogCallback>(new KXNLogCallback(env, function));
}

KXNLogCallback::KXNLogCallback(Napi::Env env, Napi::Function function)
    : mEnv(env), mFunction(Napi::Persistent(function)), mHandOver(KXNEnv::get(env).handOver()) {}

// The function was released by drop(), on the JavaScript thread; the last share may go anywhere.
KXNLogCallback::~KXNLogCallback() = default;

void KXNLogCallback::attach() {
    std::lock_guard<std::recursive_mutex> lifetime(kxnLogLifetimeMutex());
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    registry().insert(this);
    KXLog::getInstance()->addLogCallback(this);
}

void KXNLogCallback::drop() {
    if (!mLive.exchange(false)) return;
    {
        std::lock_guard<std::recursive_mutex> lifetime(kxnLogLifetimeMutex());
        std::lock_guard<std::recursive_mutex> lock(registryMutex());
        registry().erase(this);
        // Waits for a delivery under way, so nothing is queued for this callback afterwards.
        if (KXLog* log = KXLog::existingInstance()) log->removeLogCallback(this);
    }
    mFunction.Reset();
}

bool KXNLogCallback::holds(Napi::Value function) const {
    return !mFunction.IsEmpty() && mFunction.Value().StrictEquals(function);
}

void KXNLogCallback::onLogCallback(const std::string& line) {
    if (!mLive.load()) return;
    mHandOver->post(std::make_unique<LogLineRecord>(shared_from_this(), line));
}

void KXNLogCallback::deliver(Napi::Env env, const std::string& line) {
    if (mFunction.IsEmpty()) return;  // dropped after the line was queued
    mFunction.Call(env.Global(), {Napi::String::New(env, line)});
}

void KXNLogCallback::dropAll(napi_env env) {
    std::vector<std::shared_ptr<KXNLogCallback>> mine;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex());
        for (KXNLogCallback* callback : registry()) {
            if (callback->mEnv == env) mine.push_back(callback->shared_from_this());
        }
    }
    for (const std::shared_ptr<KXNLogCallback>& callback : mine) callback->drop();
}

// ---- KXLog

Napi::Object KXNLog::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("Log", &KXNLog::LogLine),
                                         InstanceMethod("Debug", &KXNLog::DebugLine),
                                         InstanceMethod("Error", &KXNLog::ErrorLine),
                                         InstanceMethod("Warn", &KXNLog::WarnLine),
                                         InstanceMethod("setLogLevel", &KXNLog::SetLogLevel),
                                         InstanceMethod("getLogLevel", &KXNLog::GetLogLevel),
                                         InstanceMethod("addLogCallback", &KXNLog::AddLogCallback),
                                         InstanceMethod("removeLogCallback", &KXNLog::RemoveLogCallback),
                                     });
    KXNEnv::get(env).setConstructor(KXNClassId::Log, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNLog::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(KXNClassId::Log);
}

KXNLog::KXNLog(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNLog>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
    std::lock_guard<std::recursive_mutex> lifetime(kxnLogLifetimeMutex());
    // Reopens the log file where it is.
    KXLog* log = KXLog::getInstance();
    log->setLogPath(log->logPath());
}

KXNLog::~KXNLog() {
    std::vector<std::shared_ptr<KXNLogCallback>> callbacks;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        callbacks.swap(mCallbacks);
    }
    for (const std::shared_ptr<KXNLogCallback>& callback : callbacks) callback->drop();
}

void KXNLog::LogLine(const Napi::CallbackInfo& info) {
    writeLine(info, Level::Plain);
}

void KXNLog::DebugLine(const Napi::CallbackInfo& info) {
    writeLine(info, Level::Debug);
}

void KXNLog::ErrorLine(const Napi::CallbackInfo& info) {
    writeLine(info, Level::Error);
}

void KXNLog::WarnLine(const Napi::CallbackInfo& info) {
    writeLine(info, Level::Warning);
}

void KXNLog::SetLogLevel(const Napi::CallbackInfo& info) {
    if (info.Length() < 1 || !info[0].IsNumber()) return;
    std::lock_guard<std::recursive_mutex> lifetime(kxnLogLifetimeMutex());
    KXLog::getInstance()->setLogLevel(static_cast<KXLog::KXLogLevel>(kxnInt32(info[0])));
}

Napi::Value KXNLog::GetLogLevel(const Napi::CallbackInfo& info) {
    std::lock_guard<std::recursive_mutex> lifetime(kxnLogLifetimeMutex());
    return Napi::Number::New(info.Env(), static_cast<uint32_t>(KXLog::getInstance()->getLogLevel()));
}

void KXNLog::AddLogCallback(const Napi::CallbackInfo& info) {
    if (!oneFunction(info)) return;
    Napi::Env env = info.Env();
    Napi::Function function = info[0].As<Napi::Function>();
    function.Call(env.Global(), {Napi::String::New(env, "helloworld")});
    std::shared_ptr<KXNLogCallback> callback = KXNLogCallback::create(env, function);
    callback->attach();
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mCallbacks.push_back(std::move(callback));
}

void KXNLog::RemoveLogCallback(const Napi::CallbackInfo& info) {
    if (!oneFunction(info)) return;
    std::shared_ptr<KXNLogCallback> found;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        for (auto it = mCallbacks.begin(); it != mCallbacks.end(); ++it) {
            if ((*it)->holds(info[0])) {
                found = *it;
                mCallbacks.erase(it);
                break;
            }
        }
    }
    if (found) found->drop();
}

}  // namespace kalvexo
