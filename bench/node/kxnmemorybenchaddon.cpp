// The add-on memory figure's parts of the bench module (bench/node/memory-bench.js): the plain
// Node-API form of a receive, which makes and drops the same number of wrapped messages as the
// add-on does, and the allocator's own counts, to tell memory in use from memory it keeps free.
#include <malloc.h>
#include <napi.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/node/kxnbench.h"
#include "model/message/kxmessage.h"
#include "model/message/kxtextmessagebody.h"

namespace kalvexo {

namespace {

using Messages = std::vector<std::shared_ptr<KXMessage>>;

// A wrapped message as a plain add-on would make it: a tagged object holding its share.
constexpr napi_type_tag kPlainTag = {0x6d656d6f7279ULL, 1};

class HeldMessage : public Napi::ObjectWrap<HeldMessage> {
public:
    static Napi::FunctionReference& constructor() {
        static Napi::FunctionReference ref;
        return ref;
    }
    static void Init(Napi::Env env) {
        constructor() = Napi::Persistent(DefineClass(env, "HeldMessage", {}));
        constructor().SuppressDestruct();  // kept until the process ends, never deleted after its environment
    }
    explicit HeldMessage(const Napi::CallbackInfo& info) : Napi::ObjectWrap<HeldMessage>(info) {
        napi_type_tag_object(info.Env(), info.This(), &kPlainTag);
    }
    std::shared_ptr<KXMessage> message;
};

// One receive: a producer thread makes count messages in pages and hands each page over only
// once the listener has had the one before, as the engine's receive loop paces itself (its
// hand-over never holds more than one page while the listener keeps up).
struct Receive {
    napi_threadsafe_function function = nullptr;
    std::mutex mutex;
    std::condition_variable taken;
    bool waiting = false;  // guarded by mutex
};

void heldCallJs(napi_env env, napi_value listener, void* context, void* data) {
    std::unique_ptr<Messages> page(static_cast<Messages*>(data));
    auto* receive = static_cast<Receive*>(context);
    if (env) {
        Napi::Env napiEnv(env);
        Napi::HandleScope scope(napiEnv);
        Napi::Array array = Napi::Array::New(napiEnv, page->size());
        for (uint32_t i = 0; i < page->size(); ++i) {
            Napi::Object object = HeldMessage::constructor().New({});
            HeldMessage::Unwrap(object)->message = std::move((*page)[i]);
            array.Set(i, object);
        }
        napi_value argv[] = {array};
        napi_value global = nullptr;
        napi_get_global(env, &global);
        napi_call_function(env, global, listener, 1, argv, nullptr);
    }
    page.reset();
    std::lock_guard<std::mutex> lock(receive->mutex);
    receive->waiting = false;
    receive->taken.notify_one();
}

struct Producer {
    std::thread thread;
    ~Producer() {  // process.exit() runs no cleanup hook
        if (thread.joinable()) thread.join();
    }
};

Producer& producer() {
    static Producer instance;
    return instance;
}

// heldReceive(count, pageSize, text, listener): listener(array) for each page of count received
// text messages, each its own engine message in a tagged wrapper; the messages die with their
// wrappers.
Napi::Value HeldReceive(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() < 4 || !info[0].IsNumber() || !info[1].IsNumber() || !info[2].IsString() ||
        !info[3].IsFunction()) {
        throw Napi::TypeError::New(env, "expected (count, pageSize, text, listener)");
    }
    const uint32_t count = info[0].As<Napi::Number>().Uint32Value();
    const uint32_t pageSize = std::max<uint32_t>(1, info[1].As<Napi::Number>().Uint32Value());
    std::string text = info[2].As<Napi::String>().Utf8Value();
    static uint64_t nextId = 1;
    const uint64_t firstId = nextId;
    nextId += count;

    auto receive = std::make_shared<Receive>();
    napi_value name = Napi::String::New(env, "held");
    if (napi_create_threadsafe_function(env, info[3], nullptr, name, 0, 1, nullptr, nullptr, receive.get(),
                                        heldCallJs, &receive->function) != napi_ok) {
        throw Napi::Error::New(env, "cannot create the thread-safe function");
    }
    if (producer().thread.joinable()) producer().thread.join();
    producer().thread = std::thread([receive, count, pageSize, text = std::move(text), firstId] {
        for (uint32_t done = 0; done < count;) {
            auto page = std::make_unique<Messages>();
            for (uint32_t i = 0; i < pageSize && done < count; ++i, ++done) {
                auto message = KXMessage::createReceiveMessage("alice", "bob",
                                                               std::make_shared<KXTextMessageBody>(text),
                                                               KXMessage::SINGLE, std::to_string(firstId + done));
                message->setConversationId("alice");
                message->setTimestamp(static_cast<int64_t>(1700000000000 + firstId + done));
                page->push_back(std::move(message));
            }
            std::unique_lock<std::mutex> lock(receive->mutex);
            receive->waiting = true;
            if (napi_call_threadsafe_function(receive->function, page.get(), napi_tsfn_nonblocking) != napi_ok) break;
            page.release();
            receive->taken.wait(lock, [&] { return !receive->waiting; });
        }
        napi_release_threadsafe_function(receive->function, napi_tsfn_release);
    });
    return env.Undefined();
}

// mallocStats(): the allocator's bytes in use, kept free and taken from the system, every arena.
Napi::Value MallocStats(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    Napi::Object stats = Napi::Object::New(env);
    const struct mallinfo2 m = mallinfo2();
    stats.Set("inUse", Napi::Number::New(env, static_cast<double>(m.uordblks + m.hblkhd)));
    stats.Set("free", Napi::Number::New(env, static_cast<double>(m.fordblks)));
    stats.Set("system", Napi::Number::New(env, static_cast<double>(m.arena + m.hblkhd)));
    return stats;
}

// mallocTrim(): hands the allocator's free pages back to the system, as a measure of what it kept.
Napi::Value MallocTrim(const Napi::CallbackInfo& info) {
    return Napi::Boolean::New(info.Env(), malloc_trim(0) != 0);
}

}  // namespace

void kxnBenchMemory(Napi::Env env, Napi::Object exports) {
    HeldMessage::Init(env);
    exports.Set("heldReceive", Napi::Function::New(env, HeldReceive, "heldReceive"));
    exports.Set("mallocStats", Napi::Function::New(env, MallocStats, "mallocStats"));
    exports.Set("mallocTrim", Napi::Function::New(env, MallocTrim, "mallocTrim"));
}

}  // namespace kalvexo
