#ifndef KALVEXO_KXNCHATMANAGER_H
#define KALVEXO_KXNCHATMANAGER_H

#include <memory>

#include "node/kxnchatmanagerlistener.h"
#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXChatManager;

// "KXChatManager": the client's chat manager. Every method calls the engine at once on the
// JavaScript thread; sends and downloads report later through the message's "KXCallback" and
// the listeners (sendMessageAsync also through its Promise).
class KXNChatManager : public KXNManagerWrap<KXNChatManager, KXChatManager> {
public:
    static constexpr uint64_t kClassRow = 25;
    static constexpr const char* kClassName = "KXChatManager";
    static constexpr KXNClassId kClassId = KXNClassId::ChatManager;
    using KXNManagerWrap::KXNManagerWrap;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);

    void setChatManager(KXChatManager* manager, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                        Napi::Object clientObject) {
        attach(manager, client, std::move(clients), clientObject);
    }

private:
    Napi::Value SendMessage(const Napi::CallbackInfo& info);
    Napi::Value SendMessageAsync(const Napi::CallbackInfo& info);
    Napi::Value SendReadAckForMessage(const Napi::CallbackInfo& info);
    Napi::Value RecallMessage(const Napi::CallbackInfo& info);
    Napi::Value ResendMessage(const Napi::CallbackInfo& info);
    Napi::Value DownloadMessageThumbnail(const Napi::CallbackInfo& info);
    Napi::Value DownloadMessageAttachments(const Napi::CallbackInfo& info);
    Napi::Value RemoveConversation(const Napi::CallbackInfo& info);
    Napi::Value RemoveConversations(const Napi::CallbackInfo& info);
    Napi::Value ConversationWithType(const Napi::CallbackInfo& info);
    Napi::Value GetConversations(const Napi::CallbackInfo& info);
    Napi::Value LoadAllConversationsFromDB(const Napi::CallbackInfo& info);
    Napi::Value AddListener(const Napi::CallbackInfo& info);
    Napi::Value RemoveListener(const Napi::CallbackInfo& info);
    Napi::Value ClearListeners(const Napi::CallbackInfo& info);
    Napi::Value SetEncryptProvider(const Napi::CallbackInfo& info);
    Napi::Value GetEncryptProvider(const Napi::CallbackInfo& info);
    Napi::Value InsertMessages(const Napi::CallbackInfo& info);
    Napi::Value FetchHistoryMessages(const Napi::CallbackInfo& info);
    Napi::Value GetMessage(const Napi::CallbackInfo& info);
    Napi::Value UpdateParticipant(const Napi::CallbackInfo& info);
    Napi::Value UploadLog(const Napi::CallbackInfo& info);
    // The Promise twins of the calls that wait for a server.
    Napi::Value RecallMessageAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchHistoryMessagesAsync(const Napi::CallbackInfo& info);
    Napi::Value UploadLogAsync(const Napi::CallbackInfo& info);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCHATMANAGER_H
