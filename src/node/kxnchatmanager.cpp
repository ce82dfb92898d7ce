#include "node/kxnchatmanager.h"

#include <string>
#include <vector>

#include "chat/kxchatmanager.h"
#include "node/kxnasync.h"
#include "node/kxnconversation.h"
#include "node/kxnerror.h"
#include "node/kxnprocess.h"
#include "node/kxnresult.h"
#include "node/kxnutil.h"
#include "node/message/kxnmessage.h"

namespace kalvexo {

namespace {

bool optionalBool(const Napi::CallbackInfo& info, size_t index, bool fallback) {
    return info.Length() > index && info[index].IsBoolean() ? info[index].As<Napi::Boolean>().Value() : fallback;
}

// The message argument of a one-message operation; null when the call stops (wrong kind, or a
// "KXMessage" object holding no message where the engine would act on it unchecked).
struct MessageArgument {
    bool present = false;
    std::shared_ptr<KXMessage> message;
};

MessageArgument messageArgument(const Napi::CallbackInfo& info) {
    MessageArgument argument;
    if (info.Length() < 1 || !info[0].IsObject()) return argument;
    argument.message = kxnUnwrap<KXNMessage>(info[0])->getMessage();
    argument.present = true;
    return argument;
}

}  // namespace

Napi::Object KXNChatManager::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using M = KXNChatManager;
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("sendMessage", &M::SendMessage),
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

// Sends and resends hand an empty message to the engine, which reports it as invalid.
Napi::Value KXNChatManager::SendMessage(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m) return env.Undefined();
    MessageArgument argument = messageArgument(info);
    if (argument.present) kxnGuard(env, [&] { m->sendMessage(argument.message); });
    return env.Undefined();
}

Napi::Value KXNChatManager::ResendMessage(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m) return env.Undefined();
    MessageArgument argument = messageArgument(info);
    if (argument.present) kxnGuard(env, [&] { m->resendMessage(argument.message); });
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
        process_Void_Param_KXMessagePtr_Func(info, [m](std::shared_ptr<KXMessage> message) { m->downloadMessageThumbnail(message); });
    }
    return info.Env().Undefined();
}

Napi::Value KXNChatManager::DownloadMessageAttachments(const Napi::CallbackInfo& info) {
    if (KXChatManager* m = manager()) {
        process_Void_Param_KXMessagePtr_Func(info, [m](std::shared_ptr<KXMessage> message) { m->downloadMessageAttachments(message); });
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
    bool removeMessages = optionalBool(info, 1, true);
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
    bool removeMessages = optionalBool(info, 1, true);
    kxnGuard(env, [&] { m->removeConversations(conversations, removeMessages); });
    return env.Undefined();
}

Napi::Value KXNChatManager::ConversationWithType(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatManager* m = manager();
    if (!m || info.Length() < 2 || !info[0].IsString() || !info[1].IsNumber()) return env.Undefined();
    std::string id = kxnString(info[0]);
    auto type = static_cast<KXConversation::KXConversationType>(kxnInt32(info[1]));
    bool create = optionalBool(info, 2, true);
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
    int32_t pageSize = info.Length() > 3 && info[3].IsNumber() ? kxnInt32(info[3]) : 20;
    std::string start = info.Length() > 4 && info[4].IsString() ? kxnString(info[4]) : std::string();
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
    return kxnAsyncArgs<kxnprocess::Message>(info, "recallMessageAsync", [&](std::shared_ptr<KXMessage> message) {
        KXChatManager* m = manager();
        if (!m) return kxnAsyncNothing(info.Env());
        return kxnAsyncVoid(info, [m, message](KXError& error) { m->recallMessage(message, error); });
    });
}

// The page size and the start id stay optional, as in the synchronous form.
Napi::Value KXNChatManager::FetchHistoryMessagesAsync(const Napi::CallbackInfo& info) {
    using namespace kxnprocess;
    return kxnAsyncArgs<Text, Int>(info, "fetchHistoryMessagesAsync", [&](std::string id, int32_t kind) {
        KXChatManager* m = manager();
        if (!m) return kxnAsyncNothing(info.Env());
        auto type = static_cast<KXConversation::KXConversationType>(kind);
        int32_t pageSize = info.Length() > 2 && info[2].IsNumber() ? kxnInt32(info[2]) : 20;
        std::string start = info.Length() > 3 && info[3].IsString() ? kxnString(info[3]) : std::string();
        return kxnAsync(
            info, [m, id, type, pageSize, start](KXError& error) {
                return m->fetchHistoryMessages(id, type, error, pageSize, start);
            },
            [](Napi::Env env, const auto& page) -> Napi::Value { return KXNCursorResult::NewFrom(env, page); });
    });
}

Napi::Value KXNChatManager::UploadLogAsync(const Napi::CallbackInfo& info) {
    KXChatManager* m = manager();
    if (!m) return kxnAsyncNothing(info.Env());
    return kxnAsyncVoid(info, [m](KXError&) { m->uploadLog(); });
}

}  // namespace kalvexo
