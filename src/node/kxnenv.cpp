#include "node/kxnenv.h"

#include <uv.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "client/kxclient.h"
#include "node/kxnlog.h"
#include "runtime/kxlog.h"
#include "runtime/kxthreadstart.h"
#include "runtime/kxwaitabort.h"

namespace kalvexo {

struct KXNClientSet::Teardown {
    std::thread thread;
    std::atomic<bool> done{false};
};

namespace {

// The client's end off the JavaScript thread: the long part without the log's lifetime lock, so
// a binding call that uses the log meanwhile does not wait for it; then the deletion, which ends
// the log when it was the last client.
void endClient(KXClient* client, std::unique_ptr<KXNRecord> released, const std::shared_ptr<KXNHandOver>& handOver) {
    client->tearDown();
    {
        std::lock_guard<std::recursive_mutex> lifetime(kxnLogLifetimeMutex());
        delete client;
    }
    if (released) handOver->post(std::move(released));
}

}  // namespace

KXNClientSet::KXNClientSet() = default;

KXNClientSet::~KXNClientSet() {
    join(true);
}

void KXNClientSet::tearDown(KXClient* client, std::unique_ptr<KXNRecord> released,
                            std::shared_ptr<KXNHandOver> handOver) {
    mClients.erase(client);
    join(false);
    auto teardown = std::make_unique<Teardown>();
    Teardown* self = teardown.get();
    // Shared, so it is still here when no thread could be started.
    auto record = std::make_shared<std::unique_ptr<KXNRecord>>(std::move(released));
    try {
        teardown->thread = KXThreadStart::start([client, self, handOver, record, hook = mTeardownHook] {
            if (hook) hook(client);
            endClient(client, std::move(*record), handOver);
            self->done.store(true);
        });
    } catch (const std::system_error& error) {
        // No thread to be had: the end holds this thread instead.
        {
            std::lock_guard<std::recursive_mutex> lifetime(kxnLogLifetimeMutex());
            KXLog::getInstance()->getErrorLogStream()
                << KXThreadStart::describe("client teardown", error) << "; it runs on the JavaScript thread";
        }
        endClient(client, std::move(*record), handOver);
        return;
    }
    mTeardowns.push_back(std::move(teardown));
}

void KXNClientSet::join(bool all) {
    for (auto it = mTeardowns.begin(); it != mTeardowns.end();) {
        if (all || (*it)->done.load()) {
            (*it)->thread.join();
            it = mTeardowns.erase(it);
        } else {
            ++it;
        }
    }
}

void KXNClientSet::destroyAll() {
    // Before the lifetime lock, which each teardown takes at its end.
    join(true);
    std::set<KXClient*> clients;
    clients.swap(mClients);
    std::lock_guard<std::recursive_mutex> lifetime(kxnLogLifetimeMutex());
    for (KXClient* client : clients) delete client;
}

KXNEnv::KXNEnv(Napi::Env env) : mEnv(env), mHandOver(KXNHandOver::create(env)) {
    uv_loop_t* loop = nullptr;
    mMainThread = napi_get_uv_event_loop(env, &loop) == napi_ok && loop == uv_default_loop();
    mTermination = std::make_unique<KXNTerminationCheck>();
}

KXNEnv::~KXNEnv() {
    shutdown();
}

KXNEnv& KXNEnv::init(Napi::Env env) {
    auto* data = new KXNEnv(env);
    env.SetInstanceData<KXNEnv>(data);
    // Registered after the hand-over's thread-safe function, so it runs before that is torn down.
    napi_add_env_cleanup_hook(env, cleanup, data);
    Napi::Object process = env.Global().Get("process").As<Napi::Object>();
    Napi::Function on = process.Get("on").As<Napi::Function>();
    on.Call(process, {Napi::String::New(env, "exit"), Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
                          KXNEnv& self = KXNEnv::get(info.Env());
                          // The process ends: a worker's thread blocked in an engine wait is
                          // joined by Node, so every wait ends now.
                          if (self.mMainThread) KXWaitAbort::abortAll();
                          self.shutdown();
                      }, "kalvexoExit")});
    return *data;
}

KXNEnv& KXNEnv::get(Napi::Env env) {
    return *env.GetInstanceData<KXNEnv>();
}

void KXNEnv::cleanup(void* data) {
    auto* self = static_cast<KXNEnv*>(data);
    self->shutdown();
}

void KXNEnv::shutdown() {
    if (mShutDown) return;
    mShutDown = true;
    mAnswerWaits->close();
    // Its waits end as time-outs; what they would settle is dropped with the hand-over.
    mAsyncPool->close();
    mTermination.reset();
    mClients->destroyAll();
    KXNLogCallback::dropAll(mEnv);
    mHandOver->release();
    napi_remove_env_cleanup_hook(mEnv, cleanup, this);
}

void KXNEnv::setConstructor(KXNClassId id, Napi::Function constructor) {
    mConstructors[static_cast<size_t>(id)] = Napi::Persistent(constructor);
}

Napi::Object KXNEnv::newInstance(KXNClassId id, const std::vector<napi_value>& args) {
    return mConstructors[static_cast<size_t>(id)].New(args);
}

void KXNEnv::keep(Napi::Object owner, uint32_t slot, Napi::Value value) {
    Napi::Env env = owner.Env();
    if (mKeptKey.IsEmpty()) mKeptKey = Napi::Persistent(Napi::Symbol::New(env, "kalvexo.kept"));
    Napi::Symbol key = mKeptKey.Value();
    Napi::Value kept = owner.Get(key);
    if (!kept.IsArray()) {
        kept = Napi::Array::New(env);
        owner.DefineProperty(Napi::PropertyDescriptor::Value(key, kept, napi_default));
    }
    kept.As<Napi::Array>().Set(slot, value);
}

}  // namespace kalvexo
