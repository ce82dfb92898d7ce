#include "node/kxnchatmanagerlistener.h"

#include "node/kxnconversation.h"
#include "node/kxnerror.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

using L = KXNChatManagerListener;

// One event: shares of what the engine handed over, turned into JavaScript values only when a
// function waits for them.
class ChatRecord : public KXNRecord {
public:
    ChatRecord(std::shared_ptr<L::State> state, L::ChatManagerCbType kind) : mState(std::move(state)), mKind(kind) {}

    void complete(Napi::Env env) override {
        Napi::FunctionReference& function = mState->functions[mKind];
        if (function.IsEmpty()) return;
        switch (mKind) {
            case L::MESSAGE_STATUS_CHANGED:
            case L::MESSAGE_ATTACHMENTS_STATUS_CHANGED: {
                napi_value args[] = {kxnMessageObject(env, message), KXNError::NewFrom(env, error)};
                kxnCallListener(env, function, 2, args);
                break;
            }
            case L::UPDATE_CONVERSATION_LIST: {
                napi_value args[] = {kxnConversationArray(env, conversations)};
                kxnCallListener(env, function, 1, args);
                break;
            }
            default: {
                napi_value args[] = {kxnMessageArray(env, messages)};
                kxnCallListener(env, function, 1, args);
                break;
            }
        }
    }

    L::Messages messages;
    std::shared_ptr<KXMessage> message;
    std::vector<std::shared_ptr<KXConversation>> conversations;
    std::shared_ptr<KXError> error;

private:
    std::shared_ptr<L::State> mState;
    L::ChatManagerCbType mKind;
};

}  // namespace

Napi::Object KXNChatManagerListener::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<RECEIVE_MESSAGES>>("onReceiveMessages"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<RECEIVE_CMD_MESSAGES>>(
                "onReceiveCmdMessages"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<MESSAGE_STATUS_CHANGED>>(
                "onMessageStatusChanged"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<MESSAGE_ATTACHMENTS_STATUS_CHANGED>>(
                "onMessageAttachmentsStatusChanged"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<RECEIVE_HAS_READ_ACKS>>(
                "onReceiveHasReadAcks"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<RECEIVE_HAS_DELIVERED_ACKS>>(
                "onReceiveHasDeliveredAcks"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<RECEIVE_RECALL_MESSAGES>>(
                "onReceiveRecallMessages"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetFunction<UPDATE_CONVERSATION_LIST>>(
                "onUpdateConversationList"),
        });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNChatManagerListener::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

KXNChatManagerListener::KXNChatManagerListener(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNChatManagerListener>(info), mHandOver(KXNEnv::get(info.Env()).handOver()) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

KXNChatManagerListener::~KXNChatManagerListener() {
    // On the JavaScript thread: the references go now, the state may end on any thread later.
    for (auto& function : mState->functions) function.Reset();
}

void KXNChatManagerListener::onCallback(ChatManagerCbType kind, const Messages& messages) {
    auto record = std::make_unique<ChatRecord>(mState, kind);
    record->messages = messages;
    mHandOver->post(std::move(record));
}

void KXNChatManagerListener::onCallback(ChatManagerCbType kind, const std::shared_ptr<KXMessage>& message,
                                        const std::shared_ptr<KXError>& error) {
    auto record = std::make_unique<ChatRecord>(mState, kind);
    record->message = message;
    record->error = error;
    mHandOver->post(std::move(record));
}

void KXNChatManagerListener::onReceiveMessages(const Messages& messages) {
    onCallback(RECEIVE_MESSAGES, messages);
}

void KXNChatManagerListener::onReceiveCmdMessages(const Messages& messages) {
    onCallback(RECEIVE_CMD_MESSAGES, messages);
}

void KXNChatManagerListener::onMessageStatusChanged(const std::shared_ptr<KXMessage>& message,
                                                    const std::shared_ptr<KXError>& error) {
    onCallback(MESSAGE_STATUS_CHANGED, message, error);
}

void KXNChatManagerListener::onMessageAttachmentsStatusChanged(const std::shared_ptr<KXMessage>& message,
                                                               const std::shared_ptr<KXError>& error) {
    onCallback(MESSAGE_ATTACHMENTS_STATUS_CHANGED, message, error);
}

void KXNChatManagerListener::onReceiveHasReadAcks(const Messages& messages) {
    onCallback(RECEIVE_HAS_READ_ACKS, messages);
}

void KXNChatManagerListener::onReceiveHasDeliveredAcks(const Messages& messages) {
    onCallback(RECEIVE_HAS_DELIVERED_ACKS, messages);
}

void KXNChatManagerListener::onReceiveRecallMessages(const Messages& messages) {
    onCallback(RECEIVE_RECALL_MESSAGES, messages);
}

void KXNChatManagerListener::onUpdateConversationList(const std::vector<std::shared_ptr<KXConversation>>& list) {
    auto record = std::make_unique<ChatRecord>(mState, UPDATE_CONVERSATION_LIST);
    record->conversations = list;
    mHandOver->post(std::move(record));
}

Napi::Value KXNChatManagerListener::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

template <int Kind>
void KXNChatManagerListener::SetFunction(const Napi::CallbackInfo&, const Napi::Value& value) {
    if (value.IsFunction()) mState->functions[Kind] = Napi::Persistent(value.As<Napi::Function>());
}

}  // namespace kalvexo
