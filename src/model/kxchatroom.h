#ifndef KALVEXO_KXCHATROOM_H
#define KALVEXO_KXCHATROOM_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/kxmuc.h"

namespace kalvexo {

// A chat room: the shared record seen with room-named getters. Cached by the chat-room manager and
// handed to the application and the bindings through std::shared_ptr; read from any thread, each
// getter under the record's lock as KXMuc describes.
class KXChatroom : public KXMuc {
public:
    explicit KXChatroom(const std::string& chatroomId);
    // Its own copy of the record, as KXMuc's copy.
    explicit KXChatroom(const KXMuc& muc);
    ~KXChatroom() override;

    [[nodiscard]] std::string chatroomId() const { return mucId(); }
    [[nodiscard]] std::string chatroomSubject() const { return mucSubject(); }
    [[nodiscard]] std::string chatroomDescription() const { return mucDescription(); }
    [[nodiscard]] std::string owner() const { return mucOwner(); }
    [[nodiscard]] std::string chatroomAnnouncement() const { return mucAnnouncement(); }
    [[nodiscard]] std::shared_ptr<KXMucSetting> chatroomSetting() const { return mucSetting(); }
    [[nodiscard]] int chatroomMemberCount() const { return mucMembersCount(); }
    [[nodiscard]] int chatroomMemberMaxCount() const { return mucMemberMaxCount(); }
    [[nodiscard]] int chatroomMemberType() const { return mucMemberType(); }
    [[nodiscard]] std::vector<std::string> chatroomMembers() const { return mucMembers(); }
    [[nodiscard]] std::vector<std::string> chatroomBans() const { return mucBans(); }
    // A room reports the admins who are in it, not every admin.
    [[nodiscard]] std::vector<std::string> chatroomAdmins() const { return mucOnlineAdmins(); }
    [[nodiscard]] std::vector<std::pair<std::string, long long>> chatroomMutes() const { return mucMutes(); }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATROOM_H
