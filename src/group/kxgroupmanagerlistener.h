#ifndef KALVEXO_KXGROUPMANAGERLISTENER_H
#define KALVEXO_KXGROUPMANAGERLISTENER_H

#include <memory>
#include <string>
#include <vector>

#include "model/kxgroup.h"
#include "model/kxmuc.h"
#include "model/kxmucsharedfile.h"

namespace kalvexo {

// The group events, each doing nothing by default. Registered with (and borrowed by) the group
// manager, which calls every event on the session's callback thread, one event at a time in the
// order the notifications came; onUpdateMyGroupList carries the whole joined list of the change.
class KXGroupManagerListener {
public:
    virtual ~KXGroupManagerListener() = default;
    virtual void onReceiveInviteFromGroup(std::string /*groupId*/, const std::string& /*inviter*/,
                                          const std::string& /*reason*/) {}
    virtual void onReceiveInviteAcceptionFromGroup(std::shared_ptr<KXGroup> /*group*/,
                                                   const std::string& /*invitee*/) {}
    virtual void onReceiveInviteDeclineFromGroup(std::shared_ptr<KXGroup> /*group*/,
                                                 const std::string& /*invitee*/,
                                                 const std::string& /*reason*/) {}
    virtual void onAutoAcceptInvitationFromGroup(std::shared_ptr<KXGroup> /*group*/,
                                                 const std::string& /*inviter*/,
                                                 const std::string& /*message*/) {}
    virtual void onLeaveGroup(std::shared_ptr<KXGroup> /*group*/, KXMuc::KXMucLeaveReason /*reason*/) {}
    virtual void onReceiveJoinGroupApplication(std::shared_ptr<KXGroup> /*group*/,
                                               const std::string& /*from*/, const std::string& /*message*/) {}
    virtual void onReceiveAcceptionFromGroup(std::shared_ptr<KXGroup> /*group*/) {}
    virtual void onReceiveRejectionFromGroup(const std::string& /*groupId*/, const std::string& /*reason*/) {}
    virtual void onUpdateMyGroupList(const std::vector<std::shared_ptr<KXGroup>>& /*groups*/) {}
    virtual void onAddMutesFromGroup(std::shared_ptr<KXGroup> /*group*/,
                                     const std::vector<std::string>& /*mutes*/, int64_t /*muteExpire*/) {}
    virtual void onRemoveMutesFromGroup(std::shared_ptr<KXGroup> /*group*/,
                                        const std::vector<std::string>& /*mutes*/) {}
    virtual void onAddAdminFromGroup(std::shared_ptr<KXGroup> /*group*/, const std::string& /*admin*/) {}
    virtual void onRemoveAdminFromGroup(std::shared_ptr<KXGroup> /*group*/, const std::string& /*admin*/) {}
    virtual void onAssignOwnerFromGroup(std::shared_ptr<KXGroup> /*group*/, const std::string& /*newOwner*/,
                                        const std::string& /*oldOwner*/) {}
    virtual void onMemberJoinedGroup(std::shared_ptr<KXGroup> /*group*/, const std::string& /*member*/) {}
    virtual void onMemberLeftGroup(std::shared_ptr<KXGroup> /*group*/, const std::string& /*member*/) {}
    virtual void onUpdateAnnouncementFromGroup(std::shared_ptr<KXGroup> /*group*/,
                                               const std::string& /*announcement*/) {}
    virtual void onUploadSharedFileFromGroup(std::shared_ptr<KXGroup> /*group*/,
                                             std::shared_ptr<KXMucSharedFile> /*file*/) {}
    virtual void onDeleteSharedFileFromGroup(std::shared_ptr<KXGroup> /*group*/,
                                             const std::string& /*fileId*/) {}
};

}  // namespace kalvexo

#endif  // KALVEXO_KXGROUPMANAGERLISTENER_H
