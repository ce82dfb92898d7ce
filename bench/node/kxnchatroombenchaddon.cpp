// The add-on's bench module, chat-room part: a flood of onMemberJoinedChatroom events from
// an engine-side thread through the real "KXChatroomManagerListener" and the environment's
// hand-over, beside a plain thread-safe function carrying the same room and member names from a
// thread to one JavaScript function as a wrapped object of a bare class and a string. Driven and timed by
// bench/node/chatroom-bench.js; never loaded by the tests.
#include <napi.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/node/kxnbench.h"
#include "model/kxchatroom.h"
#include "node/kxnchatroom.h"
#include "node/kxnchatroommanagerlistener.h"
#include "node/kxnenv.h"
#include "node/kxnmucsetting.h"
#include "node/kxnmucsharedfile.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

// The one flood thread of either form; joined before the next flood starts and at unload.
std::thread gFlood;

void joinFlood() {
    if (gFlood.joinable()) gFlood.join();
}

std::vector<std::string> memberNames(uint32_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) names.push_back("member" + std::to_string(100000 + i));
    return names;
}

uint32_t countAt(const Napi::CallbackInfo& info, size_t index) {
    if (info.Length() <= index || !info[index].IsNumber()) {
        throw Napi::TypeError::New(info.Env(), "expected a count");
    }
    return info[index].As<Napi::Number>().Uint32Value();
}

// flood(listener, count): count member-joined events of one room, posted from a new thread the way
// the session's callback thread posts them.
Napi::Value Flood(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    auto* listener = kxnUnwrap<KXNChatroomManagerListener>(info[0]);
    uint32_t count = countAt(info, 1);
    // The thread holds the bridge's JavaScript object until the flood ends on the JavaScript side.
    listener->Ref();
    joinFlood();
    auto room = std::make_shared<KXChatroom>("bench-room");
    gFlood = std::thread([listener, room, names = memberNames(count)] {
        for (const std::string& name : names) listener->onMemberJoinedChatroom(room, name);
    });
    return env.Undefined();
}

// done(listener): the JavaScript side heard the whole flood.
Napi::Value Done(const Napi::CallbackInfo& info) {
    joinFlood();
    kxnUnwrap<KXNChatroomManagerListener>(info[0])->Unref();
    return info.Env().Undefined();
}

// The plain form: one thread-safe function per flood, each call carrying the room and a heap name
// that the JavaScript thread turns into a wrapped object of a bare class and a string, the two
// arguments of the function.
class PlainRoom : public Napi::ObjectWrap<PlainRoom> {
public:
    static Napi::FunctionReference& constructor() {
        static Napi::FunctionReference ref;
        return ref;
    }
    static void Init(Napi::Env env) {
        constructor() = Napi::Persistent(DefineClass(env, "PlainRoom", {}));
        constructor().SuppressDestruct();  // kept until the process ends, never deleted after its environment
    }
    explicit PlainRoom(const Napi::CallbackInfo& info) : Napi::ObjectWrap<PlainRoom>(info) {
        if (tagged) kxnTag(info.Env(), info.This().As<Napi::Object>(), KXNChatroom::kClassRow);
    }
    std::shared_ptr<KXChatroom> room;
    // The second plain form: every object also gets the type tag that each binding object carries.
    static inline bool tagged = false;
};

struct PlainEvent {
    std::shared_ptr<KXChatroom> room;
    std::string member;
};

void PlainCall(napi_env env, napi_value function, void*, void* data) {
    std::unique_ptr<PlainEvent> event(static_cast<PlainEvent*>(data));
    if (!env) return;
    Napi::Env napiEnv(env);
    Napi::HandleScope scope(napiEnv);
    Napi::Object room = PlainRoom::constructor().New({});
    PlainRoom::Unwrap(room)->room = std::move(event->room);
    napi_value argv[] = {room, Napi::String::New(napiEnv, event->member)};
    napi_value global;
    napi_get_global(env, &global);
    napi_call_function(env, global, function, 2, argv, nullptr);
}

// plainFlood(fn, count, tagged)
Napi::Value PlainFlood(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsFunction()) throw Napi::TypeError::New(env, "expected a function");
    uint32_t count = countAt(info, 1);
    joinFlood();
    PlainRoom::tagged = info.Length() > 2 && info[2].ToBoolean().Value();
    napi_threadsafe_function function = nullptr;
    napi_value name = Napi::String::New(env, "kalvexo.bench.plain");
    NAPI_THROW_IF_FAILED(env,
                         napi_create_threadsafe_function(env, info[0], nullptr, name, 0, 1, nullptr, nullptr,
                                                         nullptr, PlainCall, &function),
                         Napi::Value());
    auto room = std::make_shared<KXChatroom>("bench-room");
    gFlood = std::thread([function, room, names = memberNames(count)] {
        for (const std::string& text : names) {
            auto* event = new PlainEvent{room, text};
            if (napi_call_threadsafe_function(function, event, napi_tsfn_nonblocking) != napi_ok)
                delete event;
        }
        napi_release_threadsafe_function(function, napi_tsfn_release);
    });
    return env.Undefined();
}

}  // namespace

void kxnBenchChatrooms(Napi::Env env, Napi::Object exports) {
    PlainRoom::Init(env);
    exports.Set("flood", Napi::Function::New(env, Flood, "flood"));
    exports.Set("done", Napi::Function::New(env, Done, "done"));
    exports.Set("plainFlood", Napi::Function::New(env, PlainFlood, "plainFlood"));
    env.AddCleanupHook(joinFlood);
}

}  // namespace kalvexo

