#ifndef KALVEXO_KXGROUP_H
#define KALVEXO_KXGROUP_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/kxmuc.h"

namespace kalvexo {

// A group: the shared record seen with group-named getters. Cached by the group manager and handed
// to the application and the bindings through std::shared_ptr; read from any thread, each getter
// under the record's lock as KXMuc describes.
class KXGroup : public KXMuc {
public:
    explicit KXGroup(const std::string& groupId);
    // Its own copy of the record: later changes to either do not reach the other.
    explicit KXGroup(const KXMuc& muc);
    ~KXGroup() override;

    [[nodiscard]] std::string groupId() const { return mucId(); }
    [[nodiscard]] std::string groupSubject() const { return mucSubject(); }
    [[nodiscard]] std::string groupDescription() const { return mucDescription(); }
    [[nodiscard]] std::string groupOwner() const { return mucOwner(); }
    [[nodiscard]] std::string groupAnnouncement() const { return mucAnnouncement(); }
    [[nodiscard]] std::shared_ptr<KXMucSetting> groupSetting() const { return mucSetting(); }
    [[nodiscard]] int groupMembersCount() const { return mucMembersCount(); }
    [[nodiscard]] int groupMemberType() const { return mucMemberType(); }
    [[nodiscard]] bool isPushEnabled() const { return isMucPushEnabled(); }
    [[nodiscard]] bool isMessageBlocked() const { return isMucMessageBlocked(); }
    [[nodiscard]] std::vector<std::string> groupMembers() const { return mucMembers(); }
    [[nodiscard]] std::vector<std::string> groupBans() const { return mucBans(); }
    [[nodiscard]] std::vector<std::string> groupAdmins() const { return mucAdmins(); }
    [[nodiscard]] std::vector<std::pair<std::string, long long>> groupMutes() const { return mucMutes(); }
    [[nodiscard]] std::vector<std::shared_ptr<KXMucSharedFile>> groupSharedFiles() const {
        return mucSharedFiles();
    }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXGROUP_H
