#ifndef KALVEXO_KXCHATROOMMANAGERLISTENER_H
#define KALVEXO_KXCHATROOMMANAGERLISTENER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/kxchatroom.h"
#include "model/kxmuc.h"

namespace kalvexo {

// The chat-room events, each doing nothing by default. Registered with (and borrowed by) the
// chat-room manager, which calls them on the session's callback thread, one event at a time in
// the order of the server's notifications, with its listener set locked: an implementation
// returns promptly and does not add or remove listeners from inside an event. The room comes
// first, already changed by the event.
class KXChatroomManagerListener {
public:
    virtual void onLeaveChatroom(std::shared_ptr<KXChatroom> /*chatroom*/,
                                 KXMuc::KXMucLeaveReason /*reason*/) {}
    virtual void onMemberJoinedChatroom(std::shared_ptr<KXChatroom> /*chatroom*/,
                                        const std::string& /*member*/) {}
    virtual void onMemberLeftChatroom(std::shared_ptr<KXChatroom> /*chatroom*/,
                                      const std::string& /*member*/) {}
    virtual void onAddMutesFromChatroom(std::shared_ptr<KXChatroom> /*chatroom*/,
                                        const std::vector<std::string>& /*mutes*/, int64_t /*expire*/) {}
    virtual void onRemoveMutesFromChatroom(std::shared_ptr<KXChatroom> /*chatroom*/,
                                           const std::vector<std::string>& /*mutes*/) {}
    virtual void onAddAdminFromChatroom(std::shared_ptr<KXChatroom> /*chatroom*/,
                                        const std::string& /*admin*/) {}
    virtual void onRemoveAdminFromChatroom(std::shared_ptr<KXChatroom> /*chatroom*/,
                                           const std::string& /*admin*/) {}
    virtual void onAssignOwnerFromChatroom(std::shared_ptr<KXChatroom> /*chatroom*/,
                                           const std::string& /*newOwner*/, const std::string& /*oldOwner*/) {
    }
    virtual void onUpdateAnnouncementFromChatroom(std::shared_ptr<KXChatroom> /*chatroom*/,
                                                  const std::string& /*announcement*/) {}

protected:
    // Never deleted through this interface: the manager only borrows its listeners.
    ~KXChatroomManagerListener() = default;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATROOMMANAGERLISTENER_H
