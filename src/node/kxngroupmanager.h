#ifndef KALVEXO_KXNGROUPMANAGER_H
#define KALVEXO_KXNGROUPMANAGER_H

#include <cstdint>
#include <memory>

#include <napi.h>

#include "group/kxgroupmanager.h"
#include "node/kxnplainwrap.h"
#include "runtime/kxcallback.h"

namespace kalvexo {

// "KXGroupManager": the client's group manager, every call forwarded synchronously on the
// JavaScript thread. Detached (every method answers undefined) until the client attaches it; it
// holds the "KXClient" object, so the engine manager outlives it. Listeners registered from
// JavaScript are held in the client's listener set for this manager, which every manager object
// of the client shares. JavaScript thread only.
class KXNGroupManager : public KXNManagerWrap<KXNGroupManager, KXGroupManager> {
public:
    static constexpr uint64_t kClassRow = 33;
    static constexpr const char* kClassName = "KXGroupManager";
    static constexpr KXNClassId kClassId = KXNClassId::GroupManager;
    using KXNManagerWrap::KXNManagerWrap;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);

    void setGroupManager(KXGroupManager* manager, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                         Napi::Object clientObject) {
        attach(manager, client, std::move(clients), clientObject);
    }

private:
    void AddListener(const Napi::CallbackInfo& info);
    void RemoveListener(const Napi::CallbackInfo& info);
    void ClearListeners(const Napi::CallbackInfo& info);
    Napi::Value GroupWithId(const Napi::CallbackInfo& info);
    Napi::Value AllMyGroups(const Napi::CallbackInfo& info);
    Napi::Value LoadAllMyGroupsFromDB(const Napi::CallbackInfo& info);
    Napi::Value FetchAllMyGroups(const Napi::CallbackInfo& info);
    Napi::Value FetchAllMyGroupsWithPage(const Napi::CallbackInfo& info);
    Napi::Value FetchPublicGroupsWithCursor(const Napi::CallbackInfo& info);
    Napi::Value FetchPublicGroupsWithPage(const Napi::CallbackInfo& info);
    Napi::Value CreateGroup(const Napi::CallbackInfo& info);
    Napi::Value JoinPublicGroup(const Napi::CallbackInfo& info);
    Napi::Value ApplyJoinPublicGroup(const Napi::CallbackInfo& info);
    void LeaveGroup(const Napi::CallbackInfo& info);
    void DestroyGroup(const Napi::CallbackInfo& info);
    Napi::Value AddGroupMembers(const Napi::CallbackInfo& info);
    Napi::Value RemoveGroupMembers(const Napi::CallbackInfo& info);
    Napi::Value BlockGroupMembers(const Napi::CallbackInfo& info);
    Napi::Value UnblockGroupMembers(const Napi::CallbackInfo& info);
    Napi::Value ChangeGroupSubject(const Napi::CallbackInfo& info);
    Napi::Value ChangeGroupDescription(const Napi::CallbackInfo& info);
    Napi::Value ChangeGroupExtension(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupSpecification(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupMembers(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupBans(const Napi::CallbackInfo& info);
    Napi::Value SearchPublicGroup(const Napi::CallbackInfo& info);
    Napi::Value BlockGroupMessage(const Napi::CallbackInfo& info);
    Napi::Value UnblockGroupMessage(const Napi::CallbackInfo& info);
    Napi::Value AcceptJoinGroupApplication(const Napi::CallbackInfo& info);
    Napi::Value DeclineJoinGroupApplication(const Napi::CallbackInfo& info);
    Napi::Value AcceptInvitationFromGroup(const Napi::CallbackInfo& info);
    void DeclineInvitationFromGroup(const Napi::CallbackInfo& info);
    Napi::Value TransferGroupOwner(const Napi::CallbackInfo& info);
    Napi::Value AddGroupAdmin(const Napi::CallbackInfo& info);
    Napi::Value RemoveGroupAdmin(const Napi::CallbackInfo& info);
    Napi::Value MuteGroupMembers(const Napi::CallbackInfo& info);
    Napi::Value UnmuteGroupMembers(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupMutes(const Napi::CallbackInfo& info);
    Napi::Value UploadGroupSharedFile(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupSharedFiles(const Napi::CallbackInfo& info);
    Napi::Value DownloadGroupSharedFile(const Napi::CallbackInfo& info);
    Napi::Value DeleteGroupSharedFile(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupAnnouncement(const Napi::CallbackInfo& info);
    Napi::Value UpdateGroupAnnouncement(const Napi::CallbackInfo& info);
    // The Promise twins of the calls that wait for the REST service.
    Napi::Value AllMyGroupsAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchAllMyGroupsAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchAllMyGroupsWithPageAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchPublicGroupsWithCursorAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchPublicGroupsWithPageAsync(const Napi::CallbackInfo& info);
    Napi::Value JoinPublicGroupAsync(const Napi::CallbackInfo& info);
    Napi::Value SearchPublicGroupAsync(const Napi::CallbackInfo& info);
    Napi::Value BlockGroupMessageAsync(const Napi::CallbackInfo& info);
    Napi::Value UnblockGroupMessageAsync(const Napi::CallbackInfo& info);
    Napi::Value LeaveGroupAsync(const Napi::CallbackInfo& info);
    Napi::Value DestroyGroupAsync(const Napi::CallbackInfo& info);
    Napi::Value ChangeGroupSubjectAsync(const Napi::CallbackInfo& info);
    Napi::Value ChangeGroupDescriptionAsync(const Napi::CallbackInfo& info);
    Napi::Value ChangeGroupExtensionAsync(const Napi::CallbackInfo& info);
    Napi::Value AcceptJoinGroupApplicationAsync(const Napi::CallbackInfo& info);
    Napi::Value AcceptInvitationFromGroupAsync(const Napi::CallbackInfo& info);
    Napi::Value TransferGroupOwnerAsync(const Napi::CallbackInfo& info);
    Napi::Value AddGroupAdminAsync(const Napi::CallbackInfo& info);
    Napi::Value RemoveGroupAdminAsync(const Napi::CallbackInfo& info);
    Napi::Value DeleteGroupSharedFileAsync(const Napi::CallbackInfo& info);
    Napi::Value UpdateGroupAnnouncementAsync(const Napi::CallbackInfo& info);
    Napi::Value ApplyJoinPublicGroupAsync(const Napi::CallbackInfo& info);
    Napi::Value DeclineJoinGroupApplicationAsync(const Napi::CallbackInfo& info);
    Napi::Value DeclineInvitationFromGroupAsync(const Napi::CallbackInfo& info);
    Napi::Value RemoveGroupMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value UnblockGroupMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value UnmuteGroupMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value AddGroupMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value MuteGroupMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupBansAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupMutesAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupSharedFilesAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupAnnouncementAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchGroupSpecificationAsync(const Napi::CallbackInfo& info);
    Napi::Value CreateGroupAsync(const Napi::CallbackInfo& info);
    Napi::Value BlockGroupMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value UploadGroupSharedFileAsync(const Napi::CallbackInfo& info);
    Napi::Value DownloadGroupSharedFileAsync(const Napi::CallbackInfo& info);

    // The callback of the latest transfer started through this object: a share that keeps the
    // "KXCallback" object alive, never an owner of what that object owns.
    std::shared_ptr<KXCallback> mTransferCallback;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNGROUPMANAGER_H
