// A test add-on of its own around the hand-over, so the JavaScript tests can drive engine-side
// posts from native threads without a test-only export in the module itself.
#include <atomic>
#include <memory>
#include <thread>

#include <napi.h>

#include "node/kxnhandover.h"

namespace {

using kalvexo::KXNHandOver;
using kalvexo::KXNRecord;

std::atomic<long> gCreated{0};
std::atomic<long> gCompleted{0};
std::atomic<long> gDestroyed{0};
std::atomic<long> gPosted{0};
std::atomic<long> gRefused{0};

struct Data {
    std::shared_ptr<KXNHandOver> handOver;
    Napi::FunctionReference listener;
};

class Record : public KXNRecord {
public:
    Record(int thread, int seq) : mThread(thread), mSeq(seq) { ++gCreated; }
    ~Record() override { ++gDestroyed; }
    void complete(Napi::Env env) override {
        ++gCompleted;
        Data* data = env.GetInstanceData<Data>();
        if (data->listener.IsEmpty()) return;
        // Called as the listener bridges call their functions.
        napi_value args[] = {Napi::Number::New(env, mThread), Napi::Number::New(env, mSeq)};
        kalvexo::kxnCallListener(env, data->listener, 2, args);
    }

private:
    int mThread;
    int mSeq;
};

Napi::Value SetListener(const Napi::CallbackInfo& info) {
    info.Env().GetInstanceData<Data>()->listener = Napi::Persistent(info[0].As<Napi::Function>());
    return info.Env().Undefined();
}

// post(count, threads): each of `threads` native threads posts `count` records, never waiting.
Napi::Value Post(const Napi::CallbackInfo& info) {
    int count = info[0].As<Napi::Number>().Int32Value();
    int threads = info.Length() > 1 ? info[1].As<Napi::Number>().Int32Value() : 1;
    std::shared_ptr<KXNHandOver> handOver = info.Env().GetInstanceData<Data>()->handOver;
    for (int t = 0; t < threads; ++t) {
        std::thread([handOver, count, t] {
            for (int i = 0; i < count; ++i) {
                if (!handOver->post(std::make_unique<Record>(t, i))) ++gRefused;
                ++gPosted;
            }
        }).detach();
    }
    return info.Env().Undefined();
}

Napi::Value Release(const Napi::CallbackInfo& info) {
    info.Env().GetInstanceData<Data>()->handOver->release();
    return info.Env().Undefined();
}

Napi::Value Stats(const Napi::CallbackInfo& info) {
    Napi::Object stats = Napi::Object::New(info.Env());
    stats.Set("created", static_cast<double>(gCreated.load()));
    stats.Set("completed", static_cast<double>(gCompleted.load()));
    stats.Set("destroyed", static_cast<double>(gDestroyed.load()));
    stats.Set("posted", static_cast<double>(gPosted.load()));
    stats.Set("refused", static_cast<double>(gRefused.load()));
    return stats;
}

void Cleanup(void* arg) {
    static_cast<Data*>(arg)->handOver->release();
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
    auto* data = new Data{KXNHandOver::create(env), {}};
    env.SetInstanceData<Data>(data);
    napi_add_env_cleanup_hook(env, Cleanup, data);
    exports.Set("setListener", Napi::Function::New(env, SetListener, "setListener"));
    exports.Set("post", Napi::Function::New(env, Post, "post"));
    exports.Set("release", Napi::Function::New(env, Release, "release"));
    exports.Set("stats", Napi::Function::New(env, Stats, "stats"));
    return exports;
}

}  // namespace

NODE_API_MODULE(kalvexo_handover_test, Init)
