// The add-on's bench module: its registration, and the message class and the chat listener bridge
// of the real add-on beside the plain Node-API forms of the same work, driven and timed by
// bench/node/run.js. The other parts (kxnbench.h) add their own. Never loaded by the tests.
#include <napi.h>

#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/node/kxnbench.h"
#include "model/message/kxmessage.h"
#include "model/message/kxtextmessagebody.h"
#include "node/kxnchatmanagerlistener.h"
#include "node/kxnclasses.h"
#include "node/kxnenv.h"
#include "node/kxnutil.h"
#include "node/message/kxnmessage.h"

namespace kalvexo {

namespace {

using Messages = std::vector<std::shared_ptr<KXMessage>>;

std::shared_ptr<KXMessage> makeMessage(int i) {
    return KXMessage::createReceiveMessage("alice", "bob",
                                           std::make_shared<KXTextMessageBody>("hi " + std::to_string(i)),
                                           KXMessage::SINGLE, "");
}

// The messages the engine thread hands out, made before the clock starts.
Messages makePool(uint32_t count) {
    Messages pool;
    for (uint32_t i = 0; i < count; ++i) pool.push_back(makeMessage(static_cast<int>(i)));
    return pool;
}

// One engine thread at a time, joined before the next starts and when the environment ends.
// It holds the object its thread raises events on until it is joined.
struct Producer {
    std::thread thread;
    Napi::ObjectReference target;
    ~Producer() {  // process.exit() runs no cleanup hook
        if (thread.joinable()) thread.join();
        target.SuppressDestruct();
    }
    void start(std::thread next, Napi::Object object = Napi::Object()) {
        join();
        thread = std::move(next);
        if (!object.IsEmpty()) target = Napi::Persistent(object);
    }
    void join() {
        if (thread.joinable()) thread.join();
        target.Reset();
    }
};

Producer& producer() {
    static Producer instance;
    return instance;
}

uint32_t countArg(const Napi::CallbackInfo& info, bool function = true) {
    if (info.Length() < 2 || !info[0].IsNumber() ||
        (function ? !info[1].IsFunction() : !info[1].IsObject())) {
        throw Napi::TypeError::New(info.Env(), "expected (count, listener)");
    }
    return info[0].As<Napi::Number>().Uint32Value();
}

// ---- onReceiveMessages through the chat listener bridge and the hand-over

// raiseReceiveMessages(count, listener): a "KXChatManagerListener" gets count events of one
// message each, raised on an engine thread as the chat manager raises them.
Napi::Value RaiseReceiveMessages(const Napi::CallbackInfo& info) {
    uint32_t count = countArg(info, false);
    KXNChatManagerListener* listener = kxnUnwrap<KXNChatManagerListener>(info[1]);
    auto pool = std::make_shared<Messages>(makePool(64));
    producer().start(std::thread([listener, pool, count] {
                         for (uint32_t i = 0; i < count; ++i)
                             listener->onReceiveMessages(Messages{(*pool)[i % pool->size()]});
                     }),
                     info[1].As<Napi::Object>());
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
        constructor().SuppressDestruct();  // kept until the process ends, never deleted after its environment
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
    if (napi_create_threadsafe_function(env, info[1], nullptr, name, 0, 1, nullptr, nullptr, nullptr,
                                        plainCallJs, &function) != napi_ok) {
        throw Napi::Error::New(env, "cannot create the thread-safe function");
    }
    auto pool = std::make_shared<Messages>(makePool(64));
    producer().start(std::thread([function, pool, count] {
        for (uint32_t i = 0; i < count; ++i) {
            auto* messages = new Messages{(*pool)[i % pool->size()]};
            if (napi_call_threadsafe_function(function, messages, napi_tsfn_nonblocking) != napi_ok)
                delete messages;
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
    napi_property_descriptor method = {"msgId", nullptr, bareMsgId,    nullptr,
                                       nullptr, nullptr, napi_default, &text};
    NAPI_THROW_IF_FAILED(env, napi_define_properties(env, object, 1, &method), Napi::Value());
    return object;
}

// The floor of a safe method: the same text after the type-tag check and the unwrap every binding
// method makes of its `this`, to show what the checks cost beside the bare call.
constexpr napi_type_tag kCheckedTag = {0x62656e6368ULL, 1};

napi_value checkedMsgId(napi_env env, napi_callback_info info) {
    napi_value self = nullptr;
    void* data = nullptr;
    napi_get_cb_info(env, info, nullptr, nullptr, &self, &data);
    bool tagged = false;
    void* wrapped = nullptr;
    if (napi_check_object_type_tag(env, self, &kCheckedTag, &tagged) != napi_ok || !tagged ||
        napi_unwrap(env, self, &wrapped) != napi_ok || wrapped != data) {
        napi_throw_type_error(env, nullptr, "expected a checked object");
        return nullptr;
    }
    const auto* text = static_cast<const std::string*>(data);
    napi_value result = nullptr;
    napi_create_string_utf8(env, text->data(), text->size(), &result);
    return result;
}

// checkedMessage(length): a tagged, wrapped object whose msgId() makes both checks.
Napi::Value CheckedMessage(const Napi::CallbackInfo& info) {
    napi_env env = info.Env();
    uint32_t length = info[0].As<Napi::Number>().Uint32Value();
    static std::string text;
    text.assign(length, 'x');
    Napi::Object object = Napi::Object::New(env);
    napi_property_descriptor method = {"msgId", nullptr, checkedMsgId, nullptr,
                                       nullptr, nullptr, napi_default, &text};
    NAPI_THROW_IF_FAILED(env, napi_define_properties(env, object, 1, &method), Napi::Value());
    NAPI_THROW_IF_FAILED(env, napi_type_tag_object(env, object, &kCheckedTag), Napi::Value());
    NAPI_THROW_IF_FAILED(env, napi_wrap(env, object, &text, nullptr, nullptr, nullptr), Napi::Value());
    return object;
}

// The floor of a method of a wrapped object: the same text after the unwrap alone (the host's own
// receiver check comes with the prototype method), the one host call msg.msgId() adds to the bare
// method.
napi_value unwrappedMsgId(napi_env env, napi_callback_info info) {
    napi_value self = nullptr;
    void* data = nullptr;
    napi_get_cb_info(env, info, nullptr, nullptr, &self, &data);
    void* wrapped = nullptr;
    if (napi_unwrap(env, self, &wrapped) != napi_ok || wrapped != data) {
        napi_throw_type_error(env, nullptr, "expected a wrapped object");
        return nullptr;
    }
    const auto* text = static_cast<const std::string*>(data);
    napi_value result = nullptr;
    napi_create_string_utf8(env, text->data(), text->size(), &result);
    return result;
}

// unwrappedMessage(length): a wrapped object whose msgId() unwraps its receiver.
Napi::Value UnwrappedMessage(const Napi::CallbackInfo& info) {
    napi_env env = info.Env();
    uint32_t length = info[0].As<Napi::Number>().Uint32Value();
    static std::string text;
    text.assign(length, 'x');
    Napi::Object object = Napi::Object::New(env);
    napi_property_descriptor method = {"msgId", nullptr, unwrappedMsgId, nullptr,
                                       nullptr, nullptr, napi_default,   &text};
    NAPI_THROW_IF_FAILED(env, napi_define_properties(env, object, 1, &method), Napi::Value());
    NAPI_THROW_IF_FAILED(env, napi_wrap(env, object, &text, nullptr, nullptr, nullptr), Napi::Value());
    return object;
}

// The floor of msg.msgId() itself: the unwrapping method as a prototype method of a class the
// module defines, so the host's own receiver check (an object its class made) comes with the call.
napi_value ClassMessageConstructor(napi_env env, napi_callback_info info) {
    napi_value self = nullptr;
    void* data = nullptr;
    napi_get_cb_info(env, info, nullptr, nullptr, &self, &data);
    if (napi_wrap(env, self, data, nullptr, nullptr, nullptr) != napi_ok) return nullptr;
    return self;
}

// classMessage(length): an object of such a class whose msgId() unwraps its receiver.
Napi::Value ClassMessage(const Napi::CallbackInfo& info) {
    napi_env env = info.Env();
    uint32_t length = info[0].As<Napi::Number>().Uint32Value();
    static std::string text;
    text.assign(length, 'x');
    napi_property_descriptor method = {"msgId", nullptr, unwrappedMsgId, nullptr,
                                       nullptr, nullptr, napi_default,   &text};
    napi_value cls = nullptr;
    NAPI_THROW_IF_FAILED(env,
                         napi_define_class(env, "ClassMessage", NAPI_AUTO_LENGTH, ClassMessageConstructor, &text,
                                           1, &method, &cls),
                         Napi::Value());
    napi_value object = nullptr;
    NAPI_THROW_IF_FAILED(env, napi_new_instance(env, cls, 0, nullptr, &object), Napi::Value());
    return Napi::Value(env, object);
}

// The same text after the unwrap and a look-up of the unwrapped pointer in a registry of live
// native objects with their class, the other way to refuse an object that is not ours (filled at
// wrap, emptied in the finalizer): what it would cost in place of the type-tag check, with as many
// objects live as a held history has.
constexpr uint64_t kRegisteredRow = 11;
constexpr size_t kRegisteredLive = 100000;

struct Registry {
    std::unordered_map<const void*, uint64_t> rows;
    std::vector<uint64_t> others;  // stand-ins for the other live objects
};

Registry& registry() {
    static Registry instance;
    return instance;
}

napi_value registeredMsgId(napi_env env, napi_callback_info info) {
    napi_value self = nullptr;
    void* data = nullptr;
    napi_get_cb_info(env, info, nullptr, nullptr, &self, &data);
    void* wrapped = nullptr;
    if (napi_unwrap(env, self, &wrapped) != napi_ok) {
        napi_throw_type_error(env, nullptr, "expected a registered object");
        return nullptr;
    }
    const auto& rows = registry().rows;
    const auto found = rows.find(wrapped);
    if (found == rows.end() || found->second != kRegisteredRow) {
        napi_throw_type_error(env, nullptr, "expected a registered object");
        return nullptr;
    }
    const auto* text = static_cast<const std::string*>(wrapped);
    napi_value result = nullptr;
    napi_create_string_utf8(env, text->data(), text->size(), &result);
    return result;
}

// registeredMessage(length): a wrapped object whose msgId() unwraps its receiver and finds it in
// the registry, among kRegisteredLive others.
Napi::Value RegisteredMessage(const Napi::CallbackInfo& info) {
    napi_env env = info.Env();
    uint32_t length = info[0].As<Napi::Number>().Uint32Value();
    static std::string text;
    text.assign(length, 'x');
    Registry& live = registry();
    if (live.others.empty()) {
        live.others.resize(kRegisteredLive);
        for (uint64_t& other : live.others) live.rows.emplace(&other, kRegisteredRow + 1);
    }
    live.rows[&text] = kRegisteredRow;
    Napi::Object object = Napi::Object::New(env);
    napi_property_descriptor method = {"msgId", nullptr, registeredMsgId, nullptr,
                                       nullptr, nullptr, napi_default,    nullptr};
    NAPI_THROW_IF_FAILED(env, napi_define_properties(env, object, 1, &method), Napi::Value());
    NAPI_THROW_IF_FAILED(env, napi_wrap(env, object, &text, nullptr, nullptr, nullptr), Napi::Value());
    return object;
}

void cleanup(void*) { producer().join(); }

}  // namespace

Napi::Object InitBench(Napi::Env env, Napi::Object exports) {
    KXNEnv::init(env);
    kxnDefineClasses(env, exports);
    PlainMessage::Init(env);
    exports.Set("raiseReceiveMessages",
                Napi::Function::New(env, RaiseReceiveMessages, "raiseReceiveMessages"));
    exports.Set("plainReceiveMessages",
                Napi::Function::New(env, PlainReceiveMessages, "plainReceiveMessages"));
    exports.Set("message", Napi::Function::New(env, Message, "message"));
    exports.Set("bareMessage", Napi::Function::New(env, BareMessage, "bareMessage"));
    exports.Set("unwrappedMessage", Napi::Function::New(env, UnwrappedMessage, "unwrappedMessage"));
    exports.Set("checkedMessage", Napi::Function::New(env, CheckedMessage, "checkedMessage"));
    exports.Set("classMessage", Napi::Function::New(env, ClassMessage, "classMessage"));
    exports.Set("registeredMessage", Napi::Function::New(env, RegisteredMessage, "registeredMessage"));
    napi_add_env_cleanup_hook(env, cleanup, nullptr);
    kxnBenchRtc(env, exports);
    kxnBenchGroups(env, exports);
    kxnBenchChatrooms(env, exports);
    kxnBenchE2e(env, exports);
    kxnBenchMemory(env, exports);
    return exports;
}

}  // namespace kalvexo

namespace {

Napi::Object InitModule(Napi::Env env, Napi::Object exports) { return kalvexo::InitBench(env, exports); }

}  // namespace

NODE_API_MODULE(kalvexo_bench, InitModule)
