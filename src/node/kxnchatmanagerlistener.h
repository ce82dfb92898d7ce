#ifndef KALVEXO_KXNCHATMANAGERLISTENER_H
#define KALVEXO_KXNCHATMANAGERLISTENER_H

#include <memory>
#include <string>

#include <napi.h>

#include "chat/kxchatmanagerlistener.h"
#include "node/kxnenv.h"
#include "node/kxnhandover.h"

namespace kalvexo {

// "KXChatManagerListener": the engine's chat listener, each event handed over to the JavaScript
// thread as one record. The functions live in a state the queued records share, so a record
// completing after the object was collected finds them unset and calls nothing.
class KXNChatManagerListener : public Napi::ObjectWrap<KXNChatManagerListener>, public KXChatManagerListener {
public:
    static constexpr uint64_t kClassRow = 24;
    static constexpr const char* kClassName = "KXChatManagerListener";
    static constexpr KXNClassId kClassId = KXNClassId::ChatManagerListener;

    enum ChatManagerCbType {
        RECEIVE_MESSAGES = 0,
        RECEIVE_CMD_MESSAGES = 1,
        MESSAGE_STATUS_CHANGED = 2,
        MESSAGE_ATTACHMENTS_STATUS_CHANGED = 3,
        RECEIVE_HAS_READ_ACKS = 4,
        RECEIVE_HAS_DELIVERED_ACKS = 5,
        RECEIVE_RECALL_MESSAGES = 6,
        UPDATE_CONVERSATION_LIST = 7,
        kEventCount = 8
    };

    struct State {
        Napi::FunctionReference functions[kEventCount];
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNChatManagerListener(const Napi::CallbackInfo& info);
    ~KXNChatManagerListener() override;

    // ---- KXChatManagerListener (the engine's callback thread)
    void onReceiveMessages(const Messages& messages) override;
    void onReceiveCmdMessages(const Messages& messages) override;
    void onMessageStatusChanged(const std::shared_ptr<KXMessage>& message,
                                const std::shared_ptr<KXError>& error) override;
    void onMessageAttachmentsStatusChanged(const std::shared_ptr<KXMessage>& message,
                                           const std::shared_ptr<KXError>& error) override;
    void onReceiveHasReadAcks(const Messages& messages) override;
    void onReceiveHasDeliveredAcks(const Messages& messages) override;
    void onReceiveRecallMessages(const Messages& messages) override;
    void onUpdateConversationList(const std::vector<std::shared_ptr<KXConversation>>& list) override;

private:
    void onCallback(ChatManagerCbType kind, const Messages& messages);
    void onCallback(ChatManagerCbType kind, const std::shared_ptr<KXMessage>& message,
                    const std::shared_ptr<KXError>& error);
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    template <int Kind>
    void SetFunction(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCHATMANAGERLISTENER_H
