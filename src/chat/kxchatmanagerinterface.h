#ifndef KALVEXO_KXCHATMANAGERINTERFACE_H
#define KALVEXO_KXCHATMANAGERINTERFACE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chat/kxchatmanagerlistener.h"
#include "chat/kxencryptproviderinterface.h"
#include "kxresult.h"
#include "model/message/kxmessage.h"
#include "model/message/kxmessagebody.h"
#include "runtime/kxerror.h"
#include "store/kxconversation.h"

namespace kalvexo {

// The application's messaging operations (implemented by KXChatManager), in slot order.
class KXChatManagerInterface {
public:
    using Messages = std::vector<std::shared_ptr<KXMessage>>;
    using Conversations = std::vector<std::shared_ptr<KXConversation>>;

    virtual ~KXChatManagerInterface() = default;
    virtual void sendMessage(const std::shared_ptr<KXMessage>& message) = 0;
    virtual void sendReadAckForMessage(const std::shared_ptr<KXMessage>& message) = 0;
    virtual void sendReadAckForGroupMessage(const std::shared_ptr<KXMessage>& message, std::string content) = 0;
    virtual void recallMessage(const std::shared_ptr<KXMessage>& message, KXError& error) = 0;
    virtual void resendMessage(const std::shared_ptr<KXMessage>& message) = 0;
    virtual void downloadMessageThumbnail(const std::shared_ptr<KXMessage>& message) = 0;
    virtual void downloadMessageAttachments(const std::shared_ptr<KXMessage>& message) = 0;
    virtual void removeConversation(const std::string& conversationId, bool isRemoveMessages) = 0;
    virtual void removeConversations(const Conversations& conversations, bool isRemoveMessages) = 0;
    virtual std::shared_ptr<KXConversation> conversationWithType(const std::string& conversationId,
                                                                 KXConversation::KXConversationType type,
                                                                 bool createIfNotExist) = 0;
    virtual Conversations getConversations() = 0;
    virtual Conversations loadAllConversationsFromDB() = 0;
    virtual void addListener(KXChatManagerListener* listener) = 0;
    virtual void removeListener(KXChatManagerListener* listener) = 0;
    virtual void clearListeners() = 0;
    virtual void setEncryptProvider(KXEncryptProviderInterface* provider) = 0;
    virtual KXEncryptProviderInterface* getEncryptProvider(bool flag) = 0;
    virtual bool insertMessages(const Messages& messages) = 0;
    virtual KXCursorResultRaw<std::shared_ptr<KXMessage>> fetchHistoryMessages(
        const std::string& conversationId, KXConversation::KXConversationType type, KXError& error,
        int pageSize, const std::string& startMessageId) = 0;
    virtual std::shared_ptr<KXMessage> getMessage(const std::string& messageId) = 0;
    virtual bool updateParticipant(const std::string& from, const std::string& to) = 0;
    virtual void uploadLog() = 0;
    virtual Messages loadMoreMessages(int64_t timestamp, KXMessageBody::KXMessageBodyType type, int count,
                                      const std::string& sender,
                                      KXConversation::KXMessageSearchDirection direction) = 0;
    virtual Messages loadMoreMessages(int64_t timestamp, const std::string& keywords, int count,
                                      const std::string& sender,
                                      KXConversation::KXMessageSearchDirection direction) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATMANAGERINTERFACE_H
