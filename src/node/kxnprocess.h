#ifndef KALVEXO_KXNPROCESS_H
#define KALVEXO_KXNPROCESS_H

#include <napi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "node/kxnchatroom.h"
#include "node/kxnconversation.h"
#include "node/kxnerror.h"
#include "node/kxngroup.h"
#include "node/kxnkinds.h"
#include "node/kxnutil.h"
#include "node/message/kxnmessage.h"
#include "runtime/kxerror.h"

namespace kalvexo {

class KXChatroom;
class KXConversation;
class KXGroup;
class KXMessage;

using KXNMuteList = std::vector<std::pair<std::string, long long>>;

// The shapes of the synchronous manager calls: check the arguments, call the bound engine
// operation at once on the JavaScript thread, convert its result. Wrong counts or primitive
// kinds answer undefined (or nothing) and call nothing; a wrong-class object throws a TypeError
// before the engine is called.

namespace kxnprocess {

// The argument kinds: test() is the kind check every argument passes before any is read; read()
// converts one (a wrong-class object or an element whose text conversion throws throws here).
using Text = KXNText;
using Int = KXNInt32;
// 64 bits wide: a mute duration of 2^32 must not wrap to 0.
using Wide = KXNInt64;
struct List {
    static bool test(const Napi::Value& v) { return v.IsArray(); }
    static const char* expected() { return "an instance of Array"; }
    static std::vector<std::string> read(const Napi::Value& v) { return kxnStringList(v); }
};
// kRow: the binding class an object argument must be of (a twin checks it with the kind).
struct Error {
    static constexpr uint64_t kRow = KXNError::kClassRow;
    static bool test(const Napi::Value& v) { return v.IsObject(); }
    static std::string expected() { return std::string("an instance of ") + KXNError::kClassName; }
    static KXError& read(const Napi::Value& v) { return kxnUnwrap<KXNError>(v)->getError(); }
};
// The binding object of class W.
template <typename W>
struct Wrapped {
    static constexpr uint64_t kRow = W::kClassRow;
    static bool test(const Napi::Value& v) { return v.IsObject(); }
    static std::string expected() { return std::string("an instance of ") + W::kClassName; }
    static W* read(const Napi::Value& v) { return kxnUnwrap<W>(v); }
};
// The engine message of a "KXMessage" argument; null for an empty wrapper.
struct Message {
    static constexpr uint64_t kRow = KXNMessage::kClassRow;
    static bool test(const Napi::Value& v) { return v.IsObject(); }
    static std::string expected() { return std::string("an instance of ") + KXNMessage::kClassName; }
    static std::shared_ptr<KXMessage> read(const Napi::Value& v) { return kxnUnwrap<KXNMessage>(v)->getMessage(); }
};

template <typename... Kinds, std::size_t... I>
bool fits(const Napi::CallbackInfo& info, std::index_sequence<I...>) {
    return info.Length() >= sizeof...(Kinds) && (Kinds::test(info[I]) && ...);
}

// For a method that reads its arguments itself.
template <typename... Kinds>
bool fits(const Napi::CallbackInfo& info) {
    return fits<Kinds...>(info, std::index_sequence_for<Kinds...>{});
}

template <typename... Kinds, typename Body, std::size_t... I>
Napi::Value readThen(const Napi::CallbackInfo& info, Body& body, std::index_sequence<I...>) {
    // A braced list reads the arguments in their order.
    std::tuple<decltype(Kinds::read(info[I]))...> args{Kinds::read(info[I])...};
    return std::apply(body, args);
}

// Calls body with the arguments read as Kinds, or answers undefined when they do not fit.
template <typename... Kinds, typename Body>
Napi::Value withArgs(const Napi::CallbackInfo& info, Body&& body) {
    if (!fits<Kinds...>(info)) return info.Env().Undefined();
    return readThen<Kinds...>(info, body, std::index_sequence_for<Kinds...>{});
}

inline Napi::Array mutes(Napi::Env env, const KXNMuteList& list) {
    return kxnArray(env, list, [env](const KXNMuteList::value_type& mute) {
        Napi::Object entry = Napi::Object::New(env);
        entry.Set("key", Napi::Value(Napi::String::New(env, mute.first)));
        entry.Set("value", Napi::Number::New(env, static_cast<double>(mute.second)));
        return entry;
    });
}

// The result object is made (and unwrapped) before the engine is called; it is returned also
// when the engine answers no record.
template <typename W, typename Attach, typename Call>
Napi::Value record(Napi::Env env, Attach attach, Call&& call) {
    Napi::Object result = W::NewInstance(env);
    W* wrapper = W::Unwrap(result);
    (wrapper->*attach)(kxnGuard(env, call));
    return result;
}

// Calls the bound operation with the read arguments, for the helpers without result.
template <typename Func>
auto run(Napi::Env env, const Func& func) {
    return [env, &func](auto&... args) {
        kxnGuard(env, [&] { func(args...); });
        return env.Undefined();
    };
}

template <typename Func>
auto toStrings(Napi::Env env, const Func& func) {
    return [env, &func](auto&... args) -> Napi::Value {
        return kxnStrings(env, kxnGuard(env, [&] { return func(args...); }));
    };
}

template <typename Func>
auto toMutes(Napi::Env env, const Func& func) {
    return [env, &func](auto&... args) -> Napi::Value { return mutes(env, kxnGuard(env, [&] { return func(args...); })); };
}

template <typename W, typename Attach, typename Func>
auto toRecord(Napi::Env env, Attach attach, const Func& func) {
    return [env, attach, &func](auto&... args) { return record<W>(env, attach, [&] { return func(args...); }); };
}

}  // namespace kxnprocess

inline Napi::Value process_VecString_Param_Error_Func(const Napi::CallbackInfo& info,
                                                      const std::function<std::vector<std::string>(KXError&)>& func) {
    using namespace kxnprocess;
    return withArgs<Error>(info, toStrings(info.Env(), func));
}

inline void process_Void_Param_String_KXError_Func(const Napi::CallbackInfo& info,
                                                   const std::function<void(const std::string&, KXError&)>& func) {
    using namespace kxnprocess;
    withArgs<Text, Error>(info, run(info.Env(), func));
}

inline void process_Void_Param_String_String_KXError_Func(
    const Napi::CallbackInfo& info, const std::function<void(const std::string&, const std::string&, KXError&)>& func) {
    using namespace kxnprocess;
    withArgs<Text, Text, Error>(info, run(info.Env(), func));
}

inline Napi::Value process_KXError_Param_String_String_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXError>(const std::string&, const std::string&)>& func) {
    using namespace kxnprocess;
    return withArgs<Text, Text>(info, toRecord<KXNError>(info.Env(), &KXNError::setError, func));
}

inline void process_Void_Param_KXMessagePtr_Func(const Napi::CallbackInfo& info,
                                                 const std::function<void(std::shared_ptr<KXMessage>)>& func) {
    using namespace kxnprocess;
    Napi::Env env = info.Env();
    withArgs<Message>(info, [&](const std::shared_ptr<KXMessage>& message) {
        if (message) kxnGuard(env, [&] { func(message); });
        return env.Undefined();
    });
}

inline Napi::Value process_KXConversationList_Param_Func(
    const Napi::CallbackInfo& info, const std::function<std::vector<std::shared_ptr<KXConversation>>()>& func) {
    Napi::Env env = info.Env();
    return kxnConversationArray(env, kxnGuard(env, [&] { return func(); }));
}

inline Napi::Value process_Bool_Param_KXMessagePtr_Func(const Napi::CallbackInfo& info,
                                                        const std::function<bool(std::shared_ptr<KXMessage>)>& func) {
    using namespace kxnprocess;
    Napi::Env env = info.Env();
    return withArgs<Message>(info, [&](const std::shared_ptr<KXMessage>& message) {
        return Napi::Boolean::New(env, message && kxnGuard(env, [&] { return func(message); }));
    });
}

inline Napi::Value process_KXMessagePtr_Param_Func(const Napi::CallbackInfo& info,
                                                   const std::function<std::shared_ptr<KXMessage>()>& func) {
    Napi::Env env = info.Env();
    Napi::Value created = KXNMessage::NewInstance(env);
    if (!created.IsObject()) return env.Undefined();
    Napi::Object result = created.As<Napi::Object>();
    KXNMessage* wrapper = KXNMessage::Unwrap(result);
    wrapper->setMessage(kxnGuard(env, [&] { return func(); }));
    return result;
}

inline Napi::Value process_KXMessagePtr_Param_String_Func(
    const Napi::CallbackInfo& info, const std::function<std::shared_ptr<KXMessage>(const std::string&)>& func) {
    using namespace kxnprocess;
    return withArgs<Text>(info, toRecord<KXNMessage>(info.Env(), &KXNMessage::setMessage, func));
}

inline Napi::Value process_KXMucMemberList_Param_Func(const Napi::CallbackInfo& info,
                                                      const std::function<std::vector<std::string>()>& func) {
    using namespace kxnprocess;
    return withArgs<>(info, toStrings(info.Env(), func));
}

inline Napi::Value process_KXMucMuteList_Param_Func(const Napi::CallbackInfo& info,
                                                    const std::function<KXNMuteList()>& func) {
    using namespace kxnprocess;
    return withArgs<>(info, toMutes(info.Env(), func));
}

inline Napi::Value process_KXChatroomPtr_Param_String_Func(
    const Napi::CallbackInfo& info, const std::function<std::shared_ptr<KXChatroom>(const std::string&)>& func) {
    using namespace kxnprocess;
    return withArgs<Text>(info, toRecord<KXNChatroom>(info.Env(), &KXNChatroom::setChatroom, func));
}

inline Napi::Value process_KXChatroomPtr_Param_String_String_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXChatroom>(const std::string&, const std::string&, KXError&)>& func) {
    using namespace kxnprocess;
    return withArgs<Text, Text, Error>(info, toRecord<KXNChatroom>(info.Env(), &KXNChatroom::setChatroom, func));
}

inline Napi::Value process_KXChatroomPtr_Param_String_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXChatroom>(const std::string&, KXError&)>& func) {
    using namespace kxnprocess;
    return withArgs<Text, Error>(info, toRecord<KXNChatroom>(info.Env(), &KXNChatroom::setChatroom, func));
}

inline Napi::Value process_KXMucMuteList_Param_String_Int_Int_Error_Func(
    const Napi::CallbackInfo& info, const std::function<KXNMuteList(const std::string&, int, int, KXError&)>& func) {
    using namespace kxnprocess;
    return withArgs<Text, Int, Int, Error>(info, toMutes(info.Env(), func));
}

inline Napi::Value process_KXMucMemberList_Param_String_Int_Int_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::vector<std::string>(const std::string&, int, int, KXError&)>& func) {
    using namespace kxnprocess;
    return withArgs<Text, Int, Int, Error>(info, toStrings(info.Env(), func));
}

inline Napi::Value process_String_Param_String_Error_Func(
    const Napi::CallbackInfo& info, const std::function<std::string(const std::string&, KXError&)>& func) {
    using namespace kxnprocess;
    Napi::Env env = info.Env();
    return withArgs<Text, Error>(info, [&](const std::string& text, KXError& error) -> Napi::Value {
        return Napi::String::New(env, kxnGuard(env, [&] { return func(text, error); }));
    });
}

inline Napi::Value process_KXChatroomPtr_Param_String_MenberList_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXChatroom>(const std::string&, const std::vector<std::string>&, KXError&)>&
        func) {
    using namespace kxnprocess;
    return withArgs<Text, List, Error>(info, toRecord<KXNChatroom>(info.Env(), &KXNChatroom::setChatroom, func));
}

inline Napi::Value process_KXGroupPtr_Param_String_Error_Func(
    const Napi::CallbackInfo& info, const std::function<std::shared_ptr<KXGroup>(const std::string&, KXError&)>& func) {
    using namespace kxnprocess;
    return withArgs<Text, Error>(info, toRecord<KXNGroup>(info.Env(), &KXNGroup::setGroup, func));
}

inline Napi::Value process_KXGroupPtr_Param_String_String_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXGroup>(const std::string&, const std::string&, KXError&)>& func) {
    using namespace kxnprocess;
    return withArgs<Text, Text, Error>(info, toRecord<KXNGroup>(info.Env(), &KXNGroup::setGroup, func));
}

inline Napi::Value process_KXGroupPtr_Param_String_MenberList_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXGroup>(const std::string&, const std::vector<std::string>&, KXError&)>&
        func) {
    using namespace kxnprocess;
    return withArgs<Text, List, Error>(info, toRecord<KXNGroup>(info.Env(), &KXNGroup::setGroup, func));
}

inline Napi::Value process_KXGroupPtr_Param_String_String_String_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXGroup>(const std::string&, const std::string&, const std::string&,
                                                 KXError&)>& func) {
    using namespace kxnprocess;
    return withArgs<Text, Text, Text, Error>(info, toRecord<KXNGroup>(info.Env(), &KXNGroup::setGroup, func));
}

}  // namespace kalvexo

#endif  // KALVEXO_KXNPROCESS_H
