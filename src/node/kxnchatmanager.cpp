#include "node/kxnchatmanager.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chat/kxchatmanager.h"
#include "node/kxnasync.h"
#include "node/kxnconversation.h"
#include "node/kxnerror.h"
#include "node/kxnkinds.h"
#include "node/kxnmessagework.h"
#include "node/kxnprocess.h"
#include "node/kxnresult.h"
#include "node/kxnutil.h"
#include "node/message/kxnmessage.h"

namespace kalvexo {

namespace {

constexpr int32_t kHistoryPageSize = 20;
constexpr const char* kFetchHistoryAsync = "fetchHistoryMessagesAsync(conversationId, type, pageSize, startMsgId)";

// A history page's size: a number, capped at the largest the engine takes (a 32-bit int) rather
// than wrapped by the 32-bit conversion below it.
struct PageSize {
    static bool test(const Napi::Value& v) { return v.IsNumber(); }
    static const char* expected() { return KXNInt32::expected(); }
    static int32_t read(const Napi::Value& v) {
        return v.As<Napi::Number>().DoubleValue() >= static_cast<double>(INT32_MAX) ? INT32_MAX : kxnInt32(v);
    }
};

// The optional page size at index; a twin (given its signature) refuses one that is not a
// positive integer with a RangeError.
int32_t historyPageSize(const Napi::CallbackInfo& info, std::size_t index, const char* signature) {
    const int32_t size = kxnOptional<PageSize>(info, index, kHistoryPageSize, signature);
    if (signature && info.Length() > index && info[index].IsNumber()) {
        const double value = info[index].As<Napi::Number>().DoubleValue();
        if (!std::isfinite(value) || std::floor(value) != value || value < 1) {
            throw kxnArgRangeError(info.Env(), kxnSignatureArgument(signature, index), "an integer >= 1", info[index]);
        }
    }
    return size;
}

// The message a send hands to the engine, from a "KXMessage" object at argument 0. An object
// holding no message (the factory's answer to arguments it cannot use) throws a TypeError: it
// has no callback, so no outcome of its send could ever be told. Argument 0 no object: null for a
// synchronous form (which then answers undefined); a twin, given its signature, throws a
// TypeError for it as for any argument of the wrong kind.
std::shared_ptr<KXMessage> sendableMessage(const Napi::CallbackInfo& info, const char* signature = nullptr) {
    if (signature) kxnAsyncCheck<kxnprocess::Message>(info, signature, 0);
    if (info.Length() < 1 || !info[0].IsObject()) return nullptr;
    std::shared_ptr<KXMessage> message = kxnUnwrap<KXNMessage>(info[0])->getMessage();
    if (!message) throw kxnArgValueError(info.Env(), "message", "hold a message", info[0]);
    return message;
}

}  // namespace

Napi::Object KXNChatManager::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using M = KXNChatManager;
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("sendMessage", &M::SendMessage),
                                         InstanceMethod("sendMessageAsync", &M::SendMessageAsync),
                                         InstanceMethod("sendReadAckForMessage", &M::SendReadAckForMessage),
                                         InstanceMethod("recallMessage", &M::RecallMessage),
                                         InstanceMethod("resendMessage", &M::ResendMessage),
                                         InstanceMethod("downloadMessageThumbnail", &M::DownloadMessageThumbnail),
                                         InstanceMethod("downloadMessageAttachments", &M::DownloadMessageAttachments),
                                         InstanceMethod("removeConversation", &M::RemoveConversation),
                                         InstanceMethod("removeConversations", &M::RemoveConversations),
                                         InstanceMethod("conversationWithType", &M::ConversationWithType),
                                         InstanceMethod("getConversations", &M::GetConversations),
                                         InstanceMethod("loadAllConversationsFromDB", &M::LoadAllConversationsFromDB),
                                         InstanceMethod("addListener", &M::AddListener),
                                         InstanceMethod("removeListener", &M::RemoveListener),
                                         InstanceMethod("clearListeners", &M::ClearListeners),
                                         InstanceMethod("setEncryptProvider", &M::SetEncryptProvider),
                                         InstanceMethod("getEncryptProvider", &M::GetEncryptProvider),
                                         InstanceMethod("insertMessages", &M::InsertMessages),
                                         InstanceMethod("fetchHistoryMessages", &M::FetchHistoryMessages),
                                         InstanceMethod("getMessage", &M::GetMessage),
                                         InstanceMethod("updateParticipant", &M::UpdateParticipant),
                                         InstanceMethod("uploadLog", &M::UploadLog),
                                         InstanceMethod("recallMessageAsync", &M::RecallMessageAsync),
                                         InstanceMethod("fetchHistoryMessagesAsync", &M::FetchHistoryMessagesAsync),
                                         InstanceMethod("uploadLogAsync", &M::UploadLogAsync),
                                     });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

// A message the engine refuses (no body, no recipient, a chat type it does not route) is reported
// to its callback by the engine.
Napi::Value KXNChatManager::SendMessage(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    std::shared_ptr<KXMessage> message = sendableMessage(info);
    KXChatManager* m = manager();
    if (m && message) kxnGuard(env, [&] { kxnStartSend(env, m, loopHolds(), message, false); });
    return env.Undefined();
}

// Not a twin on the pool: the send reports through the message's callback, which settles it.
Napi::Value KXNChatManager::SendMessageAsync(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    std::shared_ptr<KXMessage> message = sendableMessage(info, "sendMessageAsync(message)");
    KXChatManager* m = manager();
    if (!m) return kxnAsyncNoSession(env);
    return kxnGuard(env, [&] { return kxnStartSendAsync(env, m, loopHolds(), message, info[0].As<Napi::Object>()); });
}

Napi::Value KXNChatManager::ResendMessage(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    std::shared_ptr<KXMessage> message = sendableMessage(info);
    KXChatManager* m = manager();
    if (m && message) kxnGuard(env, [&] { kxnStartSend(env, m, loopHolds(), message, true); });
    return env.Undefined();
}

// The acknowledgement and the downloads queue work on the message unchecked: the helper does
// nothing with an empty one.
Napi::Value KXNChatManager::SendReadAckForMessage(const Napi::CallbackInfo& info) {
    if (KXChatManager* m = manager()) {
        process_Void_Param_KXMessagePtr_Func(info, [m](std::shared_ptr<KXMessage> message) { m->sendReadAckForMessage(message); });
    }
    return info.Env().Undefined();
}

Napi::Value KXNChatManager::DownloadMessageThumbnail(const Napi::CallbackInfo& info) {
    if (KXChatManager* m = manager()) {
        Napi::Env env = info.Env();
        process_Void_Param_KXMessagePtr_Func(
            info, [&](std::shared_ptr<KXMessage> message) { kxnStartDownload(env, m, loopHolds(), message, true); });
    }
    return info.Env().Undefined();
}

Napi::Value KXNChatManager::DownloadMessageAttachments(const Napi::CallbackInfo& info) {
    if (KXChatManager* m = manager()) {
        Napi::Env env = info.Env();
        process_Void_Param_KXMessagePtr_Func(
            info, [&](std::shared_ptr<KXMessage> message) { kxnStartDownload(env, m, loopHolds(), message, false); });
    }
    return info.Env().Undefined();
}

Napi::Value KXNChatManager::RecallMessage(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m || info.Length() < 2 || !info[0].IsObject() || !info[1].IsObject()) return env.Undefined();
    std::shared_ptr<KXMessage> message = kxnUnwrap<KXNMessage>(info[0])->getMessage();
    KXError& error = kxnUnwrap<KXNError>(info[1])->getError();
    kxnGuard(env, [&] { m->recallMessage(message, error); });
    return env.Undefined();
}

Napi::Value KXNChatManager::RemoveConversation(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m || info.Length() < 1 || !info[0].IsString()) return env.Undefined();
    std::string id = kxnString(info[0]);
    bool removeMessages = kxnOptional<KXNBool>(info, 1, true);
    kxnGuard(env, [&] { m->removeConversation(id, removeMessages); });
    return env.Undefined();
}

Napi::Value KXNChatManager::RemoveConversations(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m || info.Length() < 1 || !info[0].IsArray()) return env.Undefined();
    Napi::Array array = info[0].As<Napi::Array>();
    KXChatManagerInterface::Conversations conversations;
    // Every element is checked before the engine sees the list.
    for (uint32_t i = 0; i < array.Length(); ++i) {
        conversations.push_back(kxnUnwrap<KXNConversation>(array.Get(i))->getConversation());
    }
    bool removeMessages = kxnOptional<KXNBool>(info, 1, true);
    kxnGuard(env, [&] { m->removeConversations(conversations, removeMessages); });
    return env.Undefined();
}

Napi::Value KXNChatManager::ConversationWithType(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m || info.Length() < 2 || !info[0].IsString() || !info[1].IsNumber()) return env.Undefined();
    std::string id = kxnString(info[0]);
    auto type = static_cast<KXConversation::KXConversationType>(kxnInt32(info[1]));
    bool create = kxnOptional<KXNBool>(info, 2, true);
    return KXNConversation::NewFrom(env, kxnGuard(env, [&] { return m->conversationWithType(id, type, create); }));
}

Napi::Value KXNChatManager::GetConversations(const Napi::CallbackInfo& info) {
    KXChatManager* m = manager();
    if (!m) return info.Env().Undefined();
    return process_KXConversationList_Param_Func(info, [m] { return m->getConversations(); });
}

Napi::Value KXNChatManager::LoadAllConversationsFromDB(const Napi::CallbackInfo& info) {
    KXChatManager* m = manager();
    if (!m) return info.Env().Undefined();
    return process_KXConversationList_Param_Func(info, [m] { return m->loadAllConversationsFromDB(); });
}

// The listener set holds a registered bridge's object, shared by every manager object of the
// client; it is released after the engine let go of the bridge.
Napi::Value KXNChatManager::AddListener(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXChatManagerListener* listener = kxnUnwrap<KXNChatManagerListener>(info[0]);
    listeners()->addTo(env, m, &KXChatManager::addListener, listener, info[0].As<Napi::Object>());
    return env.Undefined();
}

Napi::Value KXNChatManager::RemoveListener(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m || info.Length() < 1 || !info[0].IsObject()) return env.Undefined();
    KXChatManagerListener* listener = kxnUnwrap<KXNChatManagerListener>(info[0]);
    listeners()->removeFrom(env, m, &KXChatManager::removeListener, listener);
    return env.Undefined();
}

// Removes the bridges registered from JavaScript; listeners the engine's other users registered
// stay.
Napi::Value KXNChatManager::ClearListeners(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (m) listeners()->clearFrom(env, m, &KXChatManager::removeListener);
    return env.Undefined();
}

Napi::Value KXNChatManager::SetEncryptProvider(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

Napi::Value KXNChatManager::GetEncryptProvider(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

// An empty "KXMessage" in the list stores nothing: the engine would write it unchecked.
Napi::Value KXNChatManager::InsertMessages(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m || info.Length() < 1 || !info[0].IsArray()) return env.Undefined();
    Napi::Array array = info[0].As<Napi::Array>();
    KXChatManagerInterface::Messages messages;
    bool whole = true;
    for (uint32_t i = 0; i < array.Length(); ++i) {
        std::shared_ptr<KXMessage> message = kxnUnwrap<KXNMessage>(array.Get(i))->getMessage();
        if (!message) whole = false;
        messages.push_back(std::move(message));
    }
    if (!whole) return Napi::Boolean::New(env, false);
    return Napi::Boolean::New(env, kxnGuard(env, [&] { return m->insertMessages(messages); }));
}

// Blocks while the page is fetched; failures only show in the given error.
Napi::Value KXNChatManager::FetchHistoryMessages(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m || info.Length() < 3 || !info[0].IsString() || !info[1].IsNumber() || !info[2].IsObject()) {
        return env.Undefined();
    }
    std::string id = kxnString(info[0]);
    auto type = static_cast<KXConversation::KXConversationType>(kxnInt32(info[1]));
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    const int32_t pageSize = historyPageSize(info, 3, nullptr);
    const std::string start = kxnOptional<KXNText>(info, 4, std::string());
    return KXNCursorResult::NewFrom(
        env, kxnGuard(env, [&] { return m->fetchHistoryMessages(id, type, error, pageSize, start); }));
}

Napi::Value KXNChatManager::GetMessage(const Napi::CallbackInfo& info) {
    KXChatManager* m = manager();
    if (!m) return info.Env().Undefined();
    return process_KXMessagePtr_Param_String_Func(info, [m](const std::string& id) { return m->getMessage(id); });
}

Napi::Value KXNChatManager::UpdateParticipant(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m || info.Length() < 2 || !info[0].IsString() || !info[1].IsString()) return env.Undefined();
    std::string from = kxnString(info[0]);
    std::string to = kxnString(info[1]);
    return Napi::Boolean::New(env, kxnGuard(env, [&] { return m->updateParticipant(from, to); }));
}

Napi::Value KXNChatManager::UploadLog(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (KXChatManager* m = manager()) kxnGuard(env, [&] { m->uploadLog(); });
    return env.Undefined();
}

// ---- Promise twins

Napi::Value KXNChatManager::RecallMessageAsync(const Napi::CallbackInfo& info) {
    using namespace kxnprocess;
    return kxnAsyncArgs<kxnprocess::Message>(info, "recallMessageAsync(message)", [&](std::shared_ptr<KXMessage> message) {
        KXChatManager* m = manager();
        if (!m) return kxnAsyncNoSession(info.Env());
        return kxnAsyncVoid(info, [m, message](KXError& error) { m->recallMessage(message, error); });
    });
}

// The page size and the start id stay optional, as in the synchronous form, and are checked as
// strictly as the others.
Napi::Value KXNChatManager::FetchHistoryMessagesAsync(const Napi::CallbackInfo& info) {
    using namespace kxnprocess;
    return kxnAsyncArgs<Text, Int>(info, kFetchHistoryAsync, [&](std::string id, int32_t kind) {
        const int32_t pageSize = historyPageSize(info, 2, kFetchHistoryAsync);
        const std::string start = kxnOptional<KXNText>(info, 3, std::string(), kFetchHistoryAsync);
        KXChatManager* m = manager();
        if (!m) return kxnAsyncNoSession(info.Env());
        auto type = static_cast<KXConversation::KXConversationType>(kind);
        return kxnAsync(
            info, [m, id, type, pageSize, start](KXError& error) {
                return m->fetchHistoryMessages(id, type, error, pageSize, start);
            },
            [](Napi::Env env, const auto& page) -> Napi::Value { return KXNCursorResult::NewFrom(env, page); });
    });
}

Napi::Value KXNChatManager::UploadLogAsync(const Napi::CallbackInfo& info) {
    KXChatManager* m = manager();
    if (!m) return kxnAsyncNoSession(info.Env());
    return kxnAsyncVoid(info, [m](KXError&) { m->uploadLog(); });
}

}  // namespace kalvexo
