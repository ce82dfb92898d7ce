/*
 * Declares the JavaScript wrapper for a conversation and the helpers that hand messages and
 * conversations to scripts. The wrapper's only state is a shared pointer, filled by NewFrom or
 * setConversation and tested by the script methods before use. Those methods are private because
 * scripts reach them through the table built in Init.
 */
#ifndef KALVEXO_KXNCONVERSATION_H
#define KALVEXO_KXNCONVERSATION_H

#include <memory>
#include <vector>

#include "node/kxnplainwrap.h"

namespace kalvexo {

// Forward declarations suffice, as a shared pointer to an incomplete type may be declared, copied
// and destroyed.
class KXConversation;
class KXMessage;

// "KXConversation": a conversation shared with the engine (empty when none was given); every
// method of an empty one answers undefined.
class KXNConversation : public KXNPlainWrap<KXNConversation> {
public:
    static constexpr uint64_t kClassRow = 21;
    static constexpr const char* kClassName = "KXConversation";
    static constexpr KXNClassId kClassId = KXNClassId::Conversation;
    using KXNPlainWrap::KXNPlainWrap;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    // A new "KXConversation" object holding conversation (which may be empty).
    static Napi::Object NewFrom(Napi::Env env, std::shared_ptr<KXConversation> conversation);

    // Replacing the pointer drops only this wrapper's share; other owners keep the earlier
    // conversation.
    void setConversation(std::shared_ptr<KXConversation> conversation) { mConversation = std::move(conversation); }
    // Returns a reference to the member, so it follows later calls to setConversation and ends
    // with the wrapper. Copy it to keep the conversation longer.
    const std::shared_ptr<KXConversation>& getConversation() const { return mConversation; }

private:
    Napi::Value ConversationId(const Napi::CallbackInfo& info);
    Napi::Value ConversationType(const Napi::CallbackInfo& info);
    Napi::Value RemoveMessage(const Napi::CallbackInfo& info);
    Napi::Value InsertMessage(const Napi::CallbackInfo& info);
    Napi::Value AppendMessage(const Napi::CallbackInfo& info);
    Napi::Value UpdateMessage(const Napi::CallbackInfo& info);
    Napi::Value ClearAllMessages(const Napi::CallbackInfo& info);
    Napi::Value MarkMessageAsRead(const Napi::CallbackInfo& info);
    Napi::Value MarkAllMessagesAsRead(const Napi::CallbackInfo& info);
    Napi::Value UnreadMessagesCount(const Napi::CallbackInfo& info);
    Napi::Value MessagesCount(const Napi::CallbackInfo& info);
    Napi::Value LoadMessage(const Napi::CallbackInfo& info);
    Napi::Value LatestMessage(const Napi::CallbackInfo& info);
    Napi::Value LatestMessageFromOthers(const Napi::CallbackInfo& info);
    // Entry to the five loaders below, chosen by a first argument from 0 to 4.
    Napi::Value LoadMoreMessages(const Napi::CallbackInfo& info);
    Napi::Value ExtField(const Napi::CallbackInfo& info);
    Napi::Value SetExtField(const Napi::CallbackInfo& info);
    Napi::Value LastSyncedMsgId(const Napi::CallbackInfo& info);

    using Messages = std::vector<std::shared_ptr<KXMessage>>;
    // The loaders rely on LoadMoreMessages having checked that mConversation is set and that at
    // least two arguments were given. Each checks the rest itself and returns an empty list when
    // they do not fit.
    Messages loadMoreMessagesByMsgId(const Napi::CallbackInfo& info);
    Messages loadMoreMessagesAfterTime(const Napi::CallbackInfo& info);
    Messages loadMoreMessagesByType(const Napi::CallbackInfo& info);
    Messages loadMoreMessagesByKeyWords(const Napi::CallbackInfo& info);
    Messages loadMoreMessagesBetweenTime(const Napi::CallbackInfo& info);

    // Starts empty, so an object built without a conversation is valid but answers undefined.
    std::shared_ptr<KXConversation> mConversation;
};

// Messages and conversations handed to JavaScript: each a new object sharing the engine's.
Napi::Object kxnMessageObject(Napi::Env env, std::shared_ptr<KXMessage> message);
Napi::Array kxnMessageArray(Napi::Env env, const std::vector<std::shared_ptr<KXMessage>>& messages);
// Since each entry is a new object, two lists containing the same conversation hold different
// JavaScript objects, and === does not match them.
Napi::Array kxnConversationArray(Napi::Env env, const std::vector<std::shared_ptr<KXConversation>>& conversations);

}  // namespace kalvexo

#endif  // KALVEXO_KXNCONVERSATION_H
