/*
 * Wraps an engine conversation for JavaScript and converts arguments and results on the way. Each
 * method first tests mConversation, answers undefined when it is empty or when required arguments
 * are missing or of the wrong kind, and otherwise runs the engine call through kxnGuard or a
 * process_ helper. LoadMoreMessages is the one dispatcher: a leading number picks one of five
 * private loaders, each calling a different engine overload. The free functions at the top turn
 * engine messages and conversations into new JavaScript objects and are shared with other code
 * through the header.
 */
#include "node/kxnconversation.h"

#include <functional>
#include <string>

#include "node/kxnkinds.h"
#include "node/kxnprocess.h"
#include "node/kxnutil.h"
#include "node/message/kxnmessage.h"
#include "store/kxconversation.h"

namespace kalvexo {

namespace {

using Messages = std::vector<std::shared_ptr<KXMessage>>;

// The caller must have tested IsNumber, since As does not convert; both loaders that use it do so.
// A fraction is dropped, so 12.9 becomes 12.
int64_t int64Of(const Napi::Value& value) {
    return value.As<Napi::Number>().Int64Value();
}

// Optional arguments: used when present and of their kind, else the default stands.
int32_t optionalInt32(const Napi::CallbackInfo& info, size_t index, int32_t fallback) {
    return kxnOptional<KXNInt32>(info, index, fallback);
}

// The 64-bit form is for values beyond 2147483647, which the 32-bit form cannot hold.
int64_t optionalInt64(const Napi::CallbackInfo& info, size_t index, int64_t fallback) {
    return kxnOptional<KXNInt64>(info, index, fallback);
}

std::string optionalString(const Napi::CallbackInfo& info, size_t index, const std::string& fallback) {
    return kxnOptional<KXNText>(info, index, fallback);
}

// Scripts give the direction as the enum's own number, so renumbering the enum would change what
// existing scripts mean. The callers use 0 when the argument is absent.
KXConversation::KXMessageSearchDirection directionOf(int32_t value) {
    return static_cast<KXConversation::KXMessageSearchDirection>(value);
}

}  // namespace

Napi::Object kxnMessageObject(Napi::Env env, std::shared_ptr<KXMessage> message) {
    Napi::Object object;
    // NewWrapped fills object and returns the native wrapper behind it, which is why object is
    // declared empty first and returned afterwards.
    KXNMessage::NewWrapped(env, object)->setMessage(std::move(message));
    return object;
}

// An empty list gives an empty array, not undefined, so scripts can loop over the result without a
// test.
Napi::Array kxnMessageArray(Napi::Env env, const Messages& messages) {
    return kxnArray(env, messages, [env](const std::shared_ptr<KXMessage>& message) {
        return kxnMessageObject(env, message);
    });
}

Napi::Array kxnConversationArray(Napi::Env env, const std::vector<std::shared_ptr<KXConversation>>& conversations) {
    // Goes through NewFrom, so each entry gets its own wrapper that shares the engine's
    // conversation.
    return kxnArray(env, conversations, [env](const std::shared_ptr<KXConversation>& conversation) {
        return KXNConversation::NewFrom(env, conversation);
    });
}

Napi::Object KXNConversation::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using C = KXNConversation;
    // The strings are the names scripts call. The loadMoreMessages variants are not listed one by
    // one, since they share one entry and are told apart by its first argument.
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("conversationId", &C::ConversationId),
                                         InstanceMethod("conversationType", &C::ConversationType),
                                         InstanceMethod("removeMessage", &C::RemoveMessage),
                                         InstanceMethod("insertMessage", &C::InsertMessage),
                                         InstanceMethod("appendMessage", &C::AppendMessage),
                                         InstanceMethod("updateMessage", &C::UpdateMessage),
                                         InstanceMethod("clearAllMessages", &C::ClearAllMessages),
                                         InstanceMethod("markMessageAsRead", &C::MarkMessageAsRead),
                                         InstanceMethod("markAllMessagesAsRead", &C::MarkAllMessagesAsRead),
                                         InstanceMethod("unreadMessagesCount", &C::UnreadMessagesCount),
                                         InstanceMethod("messagesCount", &C::MessagesCount),
                                         InstanceMethod("loadMessage", &C::LoadMessage),
                                         InstanceMethod("latestMessage", &C::LatestMessage),
                                         InstanceMethod("latestMessageFromOthers", &C::LatestMessageFromOthers),
                                         InstanceMethod("loadMoreMessages", &C::LoadMoreMessages),
                                         InstanceMethod("extField", &C::ExtField),
                                         InstanceMethod("setExtField", &C::SetExtField),
                                         InstanceMethod("lastSyncedMsgId", &C::LastSyncedMsgId),
                                     });
    // Makes the constructor findable by kClassId in this environment.
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

// Creates the object first and fills it second; between the two steps the wrapper is empty, and
// its methods would answer undefined.
Napi::Object KXNConversation::NewFrom(Napi::Env env, std::shared_ptr<KXConversation> conversation) {
    Napi::Object object = NewInstance(env);
    Unwrap(object)->setConversation(std::move(conversation));
    return object;
}

Napi::Value KXNConversation::ConversationId(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    // The test must come before the call, because going through an empty shared pointer is
    // undefined behaviour. The other methods open with the same test.
    if (!mConversation) return env.Undefined();
    return Napi::String::New(env, kxnGuard(env, [&] { return mConversation->conversationId(); }));
}

Napi::Value KXNConversation::ConversationType(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mConversation) return env.Undefined();
    // The enum is sent as its number, so scripts compare against numeric values.
    return Napi::Number::New(env, kxnGuard(env, [&] { return static_cast<int32_t>(mConversation->conversationType()); }));
}

// Accepts either a message id or a message object and picks the matching engine overload. Anything
// else gives undefined, which differs from the false the engine may report.
Napi::Value KXNConversation::RemoveMessage(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mConversation || info.Length() < 1) return env.Undefined();
    // The string case is settled first, so what goes on to the unwrap below is known not to be an
    // id.
    if (info[0].IsString()) {
        std::string id = kxnString(info[0]);
        return Napi::Boolean::New(env, kxnGuard(env, [&] { return mConversation->removeMessage(id); }));
    }
    if (!info[0].IsObject()) return env.Undefined();
    std::shared_ptr<KXMessage> message = kxnUnwrap<KXNMessage>(info[0])->getMessage();
    return Napi::Boolean::New(env, kxnGuard(env, [&] { return mConversation->removeMessage(message); }));
}

Napi::Value KXNConversation::InsertMessage(const Napi::CallbackInfo& info) {
    if (!mConversation) return info.Env().Undefined();
    // The copy adds an owner, so the lambda keeps the conversation alive by itself and does not
    // depend on this wrapper still holding it. The other methods using process_ helpers do the
    // same.
    auto conversation = mConversation;
    return process_Bool_Param_KXMessagePtr_Func(
        info, [conversation](std::shared_ptr<KXMessage> message) { return conversation->insertMessage(message); });
}

Napi::Value KXNConversation::AppendMessage(const Napi::CallbackInfo& info) {
    if (!mConversation) return info.Env().Undefined();
    auto conversation = mConversation;
    return process_Bool_Param_KXMessagePtr_Func(
        info, [conversation](std::shared_ptr<KXMessage> message) { return conversation->appendMessage(message); });
}

Napi::Value KXNConversation::UpdateMessage(const Napi::CallbackInfo& info) {
    if (!mConversation) return info.Env().Undefined();
    auto conversation = mConversation;
    return process_Bool_Param_KXMessagePtr_Func(
        info, [conversation](std::shared_ptr<KXMessage> message) { return conversation->updateMessage(message); });
}

Napi::Value KXNConversation::ClearAllMessages(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mConversation) return env.Undefined();
    return Napi::Boolean::New(env, kxnGuard(env, [&] { return mConversation->clearAllMessages(); }));
}

Napi::Value KXNConversation::MarkMessageAsRead(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mConversation || info.Length() < 1 || !info[0].IsString()) return env.Undefined();
    std::string id = kxnString(info[0]);
    // The flag may be left out: markMessageAsRead("m1") passes true, and markMessageAsRead("m1",
    // false) passes false to the engine.
    bool isRead = kxnOptional<KXNBool>(info, 1, true);
    return Napi::Boolean::New(env, kxnGuard(env, [&] { return mConversation->markMessageAsRead(id, isRead); }));
}

Napi::Value KXNConversation::MarkAllMessagesAsRead(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mConversation) return env.Undefined();
    // Here the flag is the first argument, so its index is 0, not 1 as in MarkMessageAsRead.
    bool isRead = kxnOptional<KXNBool>(info, 0, true);
    return Napi::Boolean::New(env, kxnGuard(env, [&] { return mConversation->markAllMessagesAsRead(isRead); }));
}

Napi::Value KXNConversation::UnreadMessagesCount(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mConversation) return env.Undefined();
    return Napi::Number::New(env, kxnGuard(env, [&] { return mConversation->unreadMessagesCount(); }));
}

Napi::Value KXNConversation::MessagesCount(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mConversation) return env.Undefined();
    return Napi::Number::New(env, kxnGuard(env, [&] { return mConversation->messagesCount(); }));
}

Napi::Value KXNConversation::LoadMessage(const Napi::CallbackInfo& info) {
    if (!mConversation) return info.Env().Undefined();
    auto conversation = mConversation;
    // The helper takes the id from the arguments and turns the returned message into a JavaScript
    // value; only the engine call is given here.
    return process_KXMessagePtr_Param_String_Func(
        info, [conversation](const std::string& id) { return conversation->loadMessage(id); });
}

Napi::Value KXNConversation::LatestMessage(const Napi::CallbackInfo& info) {
    if (!mConversation) return info.Env().Undefined();
    auto conversation = mConversation;
    return process_KXMessagePtr_Param_Func(info, [conversation] { return conversation->latestMessage(); });
}

Napi::Value KXNConversation::LatestMessageFromOthers(const Napi::CallbackInfo& info) {
    if (!mConversation) return info.Env().Undefined();
    auto conversation = mConversation;
    return process_KXMessagePtr_Param_Func(info, [conversation] { return conversation->latestMessageFromOthers(); });
}

// The first argument selects the kind of search and the rest belong to that search, so the loaders
// read from index 1. A missing or non-numeric selector gives undefined, whereas an unknown number
// or arguments that do not suit the chosen loader give an empty array.
Napi::Value KXNConversation::LoadMoreMessages(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mConversation || info.Length() < 2 || !info[0].IsNumber()) return env.Undefined();
    // The return type is written out because a lambda cannot deduce one from return {}. The guard
    // covers the argument conversions in the loaders as well as the engine calls.
    Messages messages = kxnGuard(env, [&]() -> Messages {
        // For example, loadMoreMessages(0, "m1", 20) goes to the id loader, which calls the engine
        // with "m1", 20 and direction 0. These numbers are part of the script interface and must
        // stay fixed.
        switch (kxnInt32(info[0])) {
            case 0: return loadMoreMessagesByMsgId(info);
            case 1: return loadMoreMessagesAfterTime(info);
            case 2: return loadMoreMessagesByType(info);
            case 3: return loadMoreMessagesByKeyWords(info);
            case 4: return loadMoreMessagesBetweenTime(info);
            default: return {};
        }
    });
    return kxnMessageArray(env, messages);
}

Messages KXNConversation::loadMoreMessagesByMsgId(const Napi::CallbackInfo& info) {
    if (info.Length() < 3 || !info[1].IsString() || !info[2].IsNumber()) return {};
    // The string, 32-bit count and direction choose the engine overload; the keyword search also
    // starts with a string but passes five arguments.
    return mConversation->loadMoreMessages(kxnString(info[1]), kxnInt32(info[2]), directionOf(optionalInt32(info, 3, 0)));
}

Messages KXNConversation::loadMoreMessagesAfterTime(const Napi::CallbackInfo& info) {
    if (info.Length() < 3 || !info[1].IsNumber() || !info[2].IsNumber()) return {};
    // The first value must be 64-bit: 1700000000000, for instance, is far above the 32-bit limit.
    // The second stays 32-bit, which separates this overload from the one taking two times.
    return mConversation->loadMoreMessages(int64Of(info[1]), kxnInt32(info[2]), directionOf(optionalInt32(info, 3, 0)));
}

Messages KXNConversation::loadMoreMessagesByType(const Napi::CallbackInfo& info) {
    // Only the kind is tested, since LoadMoreMessages has already made sure that a second argument
    // exists and the others are optional.
    if (!info[1].IsNumber()) return {};
    // The cast to the body type picks the overload that searches by type. With loadMoreMessages(2,
    // 1), the engine receives type 1, then -1, -1, the fallback string and direction 0.
    return mConversation->loadMoreMessages(static_cast<KXMessageBody::KXMessageBodyType>(kxnInt32(info[1])),
                                           optionalInt64(info, 2, -1), optionalInt32(info, 3, -1),
                                           optionalString(info, 4, ""), directionOf(optionalInt32(info, 5, 0)));
}

Messages KXNConversation::loadMoreMessagesByKeyWords(const Napi::CallbackInfo& info) {
    if (!info[1].IsString()) return {};
    // Same optional arguments and fallbacks as the search by type; only the first argument
    // differs. loadMoreMessages(3, "hi", 1000, 20) passes "hi", 1000 and 20, with the last two
    // left at their fallbacks.
    return mConversation->loadMoreMessages(kxnString(info[1]), optionalInt64(info, 2, -1), optionalInt32(info, 3, -1),
                                           optionalString(info, 4, ""), directionOf(optionalInt32(info, 5, 0)));
}

Messages KXNConversation::loadMoreMessagesBetweenTime(const Napi::CallbackInfo& info) {
    // All four arguments are required and there is no direction: loadMoreMessages(4, 1000, 2000,
    // 20) passes 1000, 2000 and 20, and a fifth argument would be ignored.
    if (info.Length() < 4 || !info[1].IsNumber() || !info[2].IsNumber() || !info[3].IsNumber()) return {};
    return mConversation->loadMoreMessages(int64Of(info[1]), int64Of(info[2]), kxnInt32(info[3]));
}

Napi::Value KXNConversation::ExtField(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mConversation) return env.Undefined();
    return Napi::String::New(env, kxnGuard(env, [&] { return mConversation->extField(); }));
}

Napi::Value KXNConversation::SetExtField(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    // A value that is not a string is refused with undefined before the engine is asked, so
    // objects must be turned into text by the script.
    if (!mConversation || info.Length() < 1 || !info[0].IsString()) return env.Undefined();
    std::string ext = kxnString(info[0]);
    return Napi::Boolean::New(env, kxnGuard(env, [&] { return mConversation->setExtField(ext); }));
}

Napi::Value KXNConversation::LastSyncedMsgId(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mConversation) return env.Undefined();
    // Read from the engine on each call; the wrapper caches nothing.
    return Napi::String::New(env, kxnGuard(env, [&] { return mConversation->lastSyncedMsgId(); }));
}

}  // namespace kalvexo
