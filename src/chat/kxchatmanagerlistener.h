#ifndef KALVEXO_KXCHATMANAGERLISTENER_H
#define KALVEXO_KXCHATMANAGERLISTENER_H

#include <memory>
#include <string>
#include <vector>

#include "model/message/kxmessage.h"
#include "runtime/kxerror.h"
#include "store/kxconversation.h"

namespace kalvexo {

// The application's messaging observer; every event does nothing by default. Registered with (and
// borrowed by) the chat manager, which calls it only on the session's callback thread, one event
// at a time, in posting order.
class KXChatManagerListener {
public:
    using Messages = std::vector<std::shared_ptr<KXMessage>>;

    virtual ~KXChatManagerListener() = default;
    virtual void onReceiveMessages(const Messages& /*messages*/) {}
    virtual void onReceiveCmdMessages(const Messages& /*messages*/) {}
    virtual void onMessageStatusChanged(const std::shared_ptr<KXMessage>& /*message*/,
                                        const std::shared_ptr<KXError>& /*error*/) {}
    virtual void onMessageAttachmentsStatusChanged(const std::shared_ptr<KXMessage>& /*message*/,
                                                   const std::shared_ptr<KXError>& /*error*/) {}
    virtual void onReceiveHasReadAcks(const Messages& /*messages*/) {}
    virtual void onReceiveReadAcksForGroupMessage(const std::shared_ptr<KXMessage>& /*message*/,
                                                  std::string /*reader*/, std::string /*content*/) {}
    virtual void onReceiveHasDeliveredAcks(const Messages& /*messages*/) {}
    virtual void onReceiveRecallMessages(const Messages& /*messages*/) {}
    virtual void onUpdateConversationList(const std::vector<std::shared_ptr<KXConversation>>& /*list*/) {}
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATMANAGERLISTENER_H
