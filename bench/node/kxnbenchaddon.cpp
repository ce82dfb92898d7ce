// The add-on's benchmark module: the message class and the hand-over of the real add-on beside the
// plain Node-API forms of the same work, driven and timed by bench/node/run.js. Never loaded by
// the tests.
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <napi.h>

#include "model/message/kxmessage.h"
#include "model/message/kxtextmessagebody.h"
#include "node/kxnenv.h"
#include "node/kxnhandover.h"
#include "node/kxnutil.h"
#include "node/message/kxnmessage.h"

namespace kalvexo {

namespace {

using Messages = std::vector<std::shared_ptr<KXMessage>>;

std::shared_ptr<KXMessage> makeMessage(int i) {
    return KXMessage::createReceiveMessage("alice", "bob", std::make_shared<KXTextMessageBody>("hi " + std::to_string(i)),
                                           KXMessage::SINGLE, "");
}

// The messages the engine thread hands out, made before the clock starts.
Messages makePool(uint32_t count) {
    Messages pool;
    for (uint32_t i = 0; i < count; ++i) pool.push_back(makeMessage(static_cast<int>(i)));
    return pool;
}

// One engine thread at a time, joined before the next starts and when the environment ends.
struct Producer {
    std::thread thread;
    ~Producer() { join(); }  // process.exit() runs no cleanup hook
    void start(std::thread next) {
        join();
        thread = std::move(next);
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
};

Producer& producer() {
    static Producer instance;
    return instance;
}

uint32_t countArg(const Napi::CallbackInfo& info) {
    if (info.Length() < 2 || !info[0].IsNumber() || !info[1].IsFunction()) {
        throw Napi::TypeError::New(info.Env(), "expected (count, listener)");
    }
    return info[0].As<Napi::Number>().Uint32Value();
}

// ---- onReceiveMessages through the hand-over, as the chat manager listener bridge posts it

struct ListenerState {
    Napi::FunctionReference receive;
};

class ReceiveRecord : public KXNRecord {
public:
    ReceiveRecord(std::shared_ptr<ListenerState> state, Messages messages)
        : mState(std::move(state)), mMessages(std::move(messages)) {}

    void complete(Napi::Env env) override {
        if (mState->receive.IsEmpty()) return;
        Napi::Array array = Napi::Array::New(env, mMessages.size());
        for (uint32_t i = 0; i < mMessages.size(); ++i) {
            Napi::Object object = KXNEnv::get(env).newInstance(KXNClassId::Message);
            KXNMessage::Unwrap(object)->setMessage(mMessages[i]);
            array.Set(i, object);
        }
        mState->receive.MakeCallback(Napi::Object::New(env), {array});
    }

private:
    std::shared_ptr<ListenerState> mState;
    Messages mMessages;
};

// raiseReceiveMessages(count, listener): count events of one message each, posted on an engine
// thread; the state holds the listener until the last record is freed.
Napi::Value RaiseReceiveMessages(const Napi::CallbackInfo& info) {
    uint32_t count = countArg(info);
    auto state = std::make_shared<ListenerState>();
    state->receive = Napi::Persistent(info[1].As<Napi::Function>());
    std::shared_ptr<KXNHandOver> handOver = KXNEnv::get(info.Env()).handOver();
    auto pool = std::make_shared<Messages>(makePool(64));
    producer().start(std::thread([state, handOver, pool, count] {
        for (uint32_t i = 0; i < count; ++i) {
            handOver->post(std::make_unique<ReceiveRecord>(state, Messages{(*pool)[i % pool->size()]}));
        }
    }));
    return info.Env().Undefined();
}

// ---- the plain form: a thread-safe function of its own delivering arrays of wrapped objects

class PlainMessage : public Napi::ObjectWrap<PlainMessage> {
public:
    static Napi::FunctionReference& constructor() {
        static Napi::FunctionReference ref;
        return ref;
    }
    static void Init(Napi::Env env) {
        constructor() = Napi::Persistent(DefineClass(env, "PlainMessage", {}));
    }
    explicit PlainMessage(const Napi::CallbackInfo& info) : Napi::ObjectWrap<PlainMessage>(info) {}
    std::shared_ptr<KXMessage> message;
};

void plainCallJs(napi_env env, napi_value listener, void*, void* data) {
    std::unique_ptr<Messages> messages(static_cast<Messages*>(data));
    if (!env) return;
    Napi::Env napiEnv(env);
    Napi::HandleScope scope(napiEnv);
    Napi::Array array = Napi::Array::New(napiEnv, messages->size());
    for (uint32_t i = 0; i < messages->size(); ++i) {
        Napi::Object object = PlainMessage::constructor().New({});
        PlainMessage::Unwrap(object)->message = (*messages)[i];
        array.Set(i, object);
    }
    napi_value argv[] = {array};
    napi_value global;
    napi_get_global(env, &global);
    napi_call_function(env, global, listener, 1, argv, nullptr);
}

// plainReceiveMessages(count, listener)
Napi::Value PlainReceiveMessages(const Napi::CallbackInfo& info) {
    uint32_t count = countArg(info);
    napi_env env = info.Env();
    napi_threadsafe_function function = nullptr;
    napi_value name = Napi::String::New(env, "plain");
    if (napi_create_threadsafe_function(env, info[1], nullptr, name, 0, 1, nullptr, nullptr, nullptr, plainCallJs,
                                        &function) != napi_ok) {
        throw Napi::Error::New(env, "cannot create the thread-safe function");
    }
    auto pool = std::make_shared<Messages>(makePool(64));
    producer().start(std::thread([function, pool, count] {
        for (uint32_t i = 0; i < count; ++i) {
            auto* messages = new Messages{(*pool)[i % pool->size()]};
            if (napi_call_threadsafe_function(function, messages, napi_tsfn_nonblocking) != napi_ok) delete messages;
        }
        napi_release_threadsafe_function(function, napi_tsfn_release);
    }));
    return info.Env().Undefined();
}

// ---- a message method against a bare method returning a text of the same length

// message(): a "KXMessage" object around an engine message.
Napi::Value Message(const Napi::CallbackInfo& info) {
    Napi::Object object = KXNEnv::get(info.Env()).newInstance(KXNClassId::Message);
    KXNMessage::Unwrap(object)->setMessage(makeMessage(0));
    return object;
}

// The message class's msgId until the class has its own: the same guarded, tag-checked unwrap
// and copy of the engine's field.
Napi::Value MessageMsgId(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    return kxnGuard(env, [&]() -> Napi::Value {
        const std::shared_ptr<KXMessage>& message = kxnUnwrap<KXNMessage>(info.This())->getMessage();
        return message ? Napi::String::New(env, message->msgId()) : env.Undefined();
    });
}

napi_value bareMsgId(napi_env env, napi_callback_info info) {
    void* data = nullptr;
    napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data);
    const auto* text = static_cast<const std::string*>(data);
    napi_value result = nullptr;
    napi_create_string_utf8(env, text->data(), text->size(), &result);
    return result;
}

// bareMessage(length): a plain object whose msgId() returns a fixed text of that length.
Napi::Value BareMessage(const Napi::CallbackInfo& info) {
    napi_env env = info.Env();
    uint32_t length = info[0].As<Napi::Number>().Uint32Value();
    static std::string text;
    text.assign(length, 'x');
    Napi::Object object = Napi::Object::New(env);
    napi_property_descriptor method = {"msgId", nullptr, bareMsgId, nullptr, nullptr, nullptr, napi_default, &text};
    NAPI_THROW_IF_FAILED(env, napi_define_properties(env, object, 1, &method), Napi::Value());
    return object;
}

void cleanup(void*) {
    producer().join();
}

}  // namespace

Napi::Object InitBench(Napi::Env env, Napi::Object exports) {
    KXNEnv::init(env);
    KXNMessage::Init(env, exports);
    PlainMessage::Init(env);
    Napi::Object prototype =
        exports.Get(KXNMessage::kClassName).As<Napi::Object>().Get("prototype").As<Napi::Object>();
    if (!prototype.Has("msgId")) prototype.Set("msgId", Napi::Function::New(env, MessageMsgId, "msgId"));
    exports.Set("raiseReceiveMessages", Napi::Function::New(env, RaiseReceiveMessages, "raiseReceiveMessages"));
    exports.Set("plainReceiveMessages", Napi::Function::New(env, PlainReceiveMessages, "plainReceiveMessages"));
    exports.Set("message", Napi::Function::New(env, Message, "message"));
    exports.Set("bareMessage", Napi::Function::New(env, BareMessage, "bareMessage"));
    napi_add_env_cleanup_hook(env, cleanup, nullptr);
    return exports;
}

}  // namespace kalvexo

namespace {

Napi::Object InitModule(Napi::Env env, Napi::Object exports) {
    return kalvexo::InitBench(env, exports);
}

}  // namespace

NODE_API_MODULE(kalvexo_bench, InitModule)
