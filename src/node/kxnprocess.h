#ifndef KALVEXO_KXNPROCESS_H
#define KALVEXO_KXNPROCESS_H

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <napi.h>

#include "node/kxnchatroom.h"
#include "node/kxnconversation.h"
#include "node/kxnerror.h"
#include "node/kxngroup.h"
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

inline Napi::Value process_VecString_Param_Error_Func(const Napi::CallbackInfo& info,
                                                      const std::function<std::vector<std::string>(KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXError& error = kxnUnwrap<KXNError>(info[0])->getError();
    std::vector<std::string> list = kxnGuard(env, [&] { return func(error); });
    Napi::Array array = Napi::Array::New(env, list.size());
    for (size_t i = 0; i < list.size(); ++i) array.Set(static_cast<uint32_t>(i), Napi::Value(Napi::String::New(env, list[i])));
    return array;
}

inline void process_Void_Param_String_KXError_Func(const Napi::CallbackInfo& info,
                                                   const std::function<void(const std::string&, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 2 || !info[0].IsString() || !info[1].IsObject()) return;
    std::string text = kxnString(info[0]);
    KXError& error = kxnUnwrap<KXNError>(info[1])->getError();
    kxnGuard(env, [&] { func(text, error); });
}

inline void process_Void_Param_String_String_KXError_Func(
    const Napi::CallbackInfo& info, const std::function<void(const std::string&, const std::string&, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 3 || !info[0].IsString() || !info[1].IsString() || !info[2].IsObject()) return;
    std::string first = kxnString(info[0]);
    std::string second = kxnString(info[1]);
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    kxnGuard(env, [&] { func(first, second, error); });
}

inline Napi::Value process_KXError_Param_String_String_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXError>(const std::string&, const std::string&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 2 || !info[0].IsString() || !info[1].IsString()) return env.Undefined();
    std::string first = kxnString(info[0]);
    std::string second = kxnString(info[1]);
    Napi::Object result = KXNError::NewInstance(env);
    KXNError* wrapper = KXNError::Unwrap(result);
    wrapper->setError(kxnGuard(env, [&] { return func(first, second); }));
    return result;
}

namespace kxnprocess {

// Elements go in as Napi::Value: the Set overload for a Napi::String reads it back into a
// std::string and makes a second string from that.
inline Napi::Array strings(Napi::Env env, const std::vector<std::string>& list) {
    Napi::Array array = Napi::Array::New(env, list.size());
    for (size_t i = 0; i < list.size(); ++i) array.Set(static_cast<uint32_t>(i), Napi::Value(Napi::String::New(env, list[i])));
    return array;
}

inline Napi::Array mutes(Napi::Env env, const KXNMuteList& list) {
    Napi::Array array = Napi::Array::New(env, list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        Napi::Object entry = Napi::Object::New(env);
        entry.Set("key", Napi::Value(Napi::String::New(env, list[i].first)));
        entry.Set("value", Napi::Number::New(env, static_cast<double>(list[i].second)));
        array.Set(static_cast<uint32_t>(i), entry);
    }
    return array;
}

// The result object is made (and unwrapped) before the engine is called; it is returned also
// when the engine answers no record.
template <typename W, typename Record, typename Call>
Napi::Value record(Napi::Env env, void (W::*attach)(std::shared_ptr<Record>), Call&& call) {
    Napi::Object result = W::NewInstance(env);
    W* wrapper = W::Unwrap(result);
    (wrapper->*attach)(kxnGuard(env, call));
    return result;
}

// The engine message of a "KXMessage" argument (already known to be an object); null for an
// empty wrapper.
inline std::shared_ptr<KXMessage> message(Napi::Value value) {
    return kxnUnwrap<KXNMessage>(value)->getMessage();
}

}  // namespace kxnprocess

inline void process_Void_Param_KXMessagePtr_Func(const Napi::CallbackInfo& info,
                                                 const std::function<void(std::shared_ptr<KXMessage>)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsObject()) return;
    std::shared_ptr<KXMessage> message = kxnprocess::message(info[0]);
    if (!message) return;
    kxnGuard(env, [&] { func(message); });
}

inline Napi::Value process_KXConversationList_Param_Func(
    const Napi::CallbackInfo& info, const std::function<std::vector<std::shared_ptr<KXConversation>>()>& func) {
    Napi::Env env = info.Env();
    std::vector<std::shared_ptr<KXConversation>> list = kxnGuard(env, [&] { return func(); });
    Napi::Array array = Napi::Array::New(env, list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        Napi::Object object = KXNConversation::NewInstance(env);
        KXNConversation::Unwrap(object)->setConversation(list[i]);
        array.Set(static_cast<uint32_t>(i), object);
    }
    return array;
}

inline Napi::Value process_Bool_Param_KXMessagePtr_Func(const Napi::CallbackInfo& info,
                                                        const std::function<bool(std::shared_ptr<KXMessage>)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    std::shared_ptr<KXMessage> message = kxnprocess::message(info[0]);
    if (!message) return Napi::Boolean::New(env, false);
    return Napi::Boolean::New(env, kxnGuard(env, [&] { return func(message); }));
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
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsString()) return env.Undefined();
    std::string text = kxnString(info[0]);
    return kxnprocess::record(env, &KXNMessage::setMessage, [&] { return func(text); });
}

inline Napi::Value process_KXMucMemberList_Param_Func(const Napi::CallbackInfo& info,
                                                      const std::function<std::vector<std::string>()>& func) {
    Napi::Env env = info.Env();
    return kxnprocess::strings(env, kxnGuard(env, [&] { return func(); }));
}

inline Napi::Value process_KXMucMuteList_Param_Func(const Napi::CallbackInfo& info,
                                                    const std::function<KXNMuteList()>& func) {
    Napi::Env env = info.Env();
    return kxnprocess::mutes(env, kxnGuard(env, [&] { return func(); }));
}

inline Napi::Value process_KXChatroomPtr_Param_String_Func(
    const Napi::CallbackInfo& info, const std::function<std::shared_ptr<KXChatroom>(const std::string&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsString()) return env.Undefined();
    std::string text = kxnString(info[0]);
    return kxnprocess::record(env, &KXNChatroom::setChatroom, [&] { return func(text); });
}

inline Napi::Value process_KXChatroomPtr_Param_String_String_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXChatroom>(const std::string&, const std::string&, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 3 || !info[0].IsString() || !info[1].IsString() || !info[2].IsObject()) {
        return env.Undefined();
    }
    std::string first = kxnString(info[0]);
    std::string second = kxnString(info[1]);
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    return kxnprocess::record(env, &KXNChatroom::setChatroom, [&] { return func(first, second, error); });
}

inline Napi::Value process_KXChatroomPtr_Param_String_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXChatroom>(const std::string&, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 2 || !info[0].IsString() || !info[1].IsObject()) return env.Undefined();
    std::string text = kxnString(info[0]);
    KXError& error = kxnUnwrap<KXNError>(info[1])->getError();
    return kxnprocess::record(env, &KXNChatroom::setChatroom, [&] { return func(text, error); });
}

inline Napi::Value process_KXMucMuteList_Param_String_Int_Int_Error_Func(
    const Napi::CallbackInfo& info, const std::function<KXNMuteList(const std::string&, int, int, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 4 || !info[0].IsString() || !info[1].IsNumber() || !info[2].IsNumber() ||
        !info[3].IsObject()) {
        return env.Undefined();
    }
    std::string text = kxnString(info[0]);
    int first = kxnInt32(info[1]);
    int second = kxnInt32(info[2]);
    KXError& error = kxnUnwrap<KXNError>(info[3])->getError();
    return kxnprocess::mutes(env, kxnGuard(env, [&] { return func(text, first, second, error); }));
}

inline Napi::Value process_KXMucMemberList_Param_String_Int_Int_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::vector<std::string>(const std::string&, int, int, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 4 || !info[0].IsString() || !info[1].IsNumber() || !info[2].IsNumber() ||
        !info[3].IsObject()) {
        return env.Undefined();
    }
    std::string text = kxnString(info[0]);
    int first = kxnInt32(info[1]);
    int second = kxnInt32(info[2]);
    KXError& error = kxnUnwrap<KXNError>(info[3])->getError();
    return kxnprocess::strings(env, kxnGuard(env, [&] { return func(text, first, second, error); }));
}

inline Napi::Value process_String_Param_String_Error_Func(
    const Napi::CallbackInfo& info, const std::function<std::string(const std::string&, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 2 || !info[0].IsString() || !info[1].IsObject()) return env.Undefined();
    std::string text = kxnString(info[0]);
    KXError& error = kxnUnwrap<KXNError>(info[1])->getError();
    return Napi::String::New(env, kxnGuard(env, [&] { return func(text, error); }));
}

inline Napi::Value process_KXChatroomPtr_Param_String_MenberList_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXChatroom>(const std::string&, const std::vector<std::string>&, KXError&)>&
        func) {
    Napi::Env env = info.Env();
    if (info.Length() < 3 || !info[0].IsString() || !info[1].IsArray() || !info[2].IsObject()) {
        return env.Undefined();
    }
    std::string text = kxnString(info[0]);
    std::vector<std::string> members = kxnStringList(info[1]);
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    return kxnprocess::record(env, &KXNChatroom::setChatroom, [&] { return func(text, members, error); });
}

inline Napi::Value process_KXGroupPtr_Param_String_Error_Func(
    const Napi::CallbackInfo& info, const std::function<std::shared_ptr<KXGroup>(const std::string&, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 2 || !info[0].IsString() || !info[1].IsObject()) return env.Undefined();
    std::string text = kxnString(info[0]);
    KXError& error = kxnUnwrap<KXNError>(info[1])->getError();
    return kxnprocess::record(env, &KXNGroup::setGroup, [&] { return func(text, error); });
}

inline Napi::Value process_KXGroupPtr_Param_String_String_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXGroup>(const std::string&, const std::string&, KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 3 || !info[0].IsString() || !info[1].IsString() || !info[2].IsObject()) {
        return env.Undefined();
    }
    std::string first = kxnString(info[0]);
    std::string second = kxnString(info[1]);
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    return kxnprocess::record(env, &KXNGroup::setGroup, [&] { return func(first, second, error); });
}

inline Napi::Value process_KXGroupPtr_Param_String_MenberList_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXGroup>(const std::string&, const std::vector<std::string>&, KXError&)>&
        func) {
    Napi::Env env = info.Env();
    if (info.Length() < 3 || !info[0].IsString() || !info[1].IsArray() || !info[2].IsObject()) {
        return env.Undefined();
    }
    std::string text = kxnString(info[0]);
    std::vector<std::string> members = kxnStringList(info[1]);
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    return kxnprocess::record(env, &KXNGroup::setGroup, [&] { return func(text, members, error); });
}

inline Napi::Value process_KXGroupPtr_Param_String_String_String_Error_Func(
    const Napi::CallbackInfo& info,
    const std::function<std::shared_ptr<KXGroup>(const std::string&, const std::string&, const std::string&,
                                                 KXError&)>& func) {
    Napi::Env env = info.Env();
    if (info.Length() < 4 || !info[0].IsString() || !info[1].IsString() || !info[2].IsString() ||
        !info[3].IsObject()) {
        return env.Undefined();
    }
    std::string first = kxnString(info[0]);
    std::string second = kxnString(info[1]);
    std::string third = kxnString(info[2]);
    KXError& error = kxnUnwrap<KXNError>(info[3])->getError();
    return kxnprocess::record(env, &KXNGroup::setGroup, [&] { return func(first, second, third, error); });
}

}  // namespace kalvexo

#endif  // KALVEXO_KXNPROCESS_H
