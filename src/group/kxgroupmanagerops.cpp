// The group operations: membership, changes, reads, shared files and the announcement.
#include <cstdint>

#include "group/kxgroupmanager.h"
#include "runtime/kxcollector.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimetag.h"

namespace kalvexo {

// ---- membership ------------------------------------------------------------------------------------

std::shared_ptr<KXGroup> KXGroupManager::createGroup(const std::string& subject, const std::string& description,
                                                     const std::string& welcomeMessage, const KXMucSetting& setting,
                                                     const std::vector<std::string>& members, KXError& error) {
    if (!mSessionManager->checkSessionStatusValid(error)) return nullptr;
    const std::vector<std::string> names = removeLoginUserAndDuplicate(members);
    std::string newId;
    mMucManager->mucCreate(subject, description, setting, names, welcomeMessage, newId, error);
    if (error.code != KXError::NO_ERROR) return nullptr;
    return fetchGroupSpecification(newId, error, false);
}

std::shared_ptr<KXGroup> KXGroupManager::readForJoin(const std::string& groupId, KXError& error) {
    std::shared_ptr<KXGroup> group = groupWithId(groupId);
    mMucManager->fetchMucSpecification(group->mucPrivate(), error);
    if (error.code != KXError::NO_ERROR) return nullptr;
    // A read that leaves no setting cannot be judged: no success without a request.
    if (!group->groupSetting()) {
        error.setErrorCode(KXError::SERVER_UNKNOWN_ERROR, "");
        return nullptr;
    }
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::applyOpenGroup(const std::shared_ptr<KXGroup>& group, KXError& error) {
    mMucManager->mucApply(group->mucPrivate(), loginUser(), "", error);
    if (error.code != KXError::NO_ERROR) return nullptr;
    bool stored = true;
    static_cast<void>(insertMyGroup(group, &stored));
    failIfNotStored(stored, error);
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::joinPublicGroup(const std::string& groupId, KXError& error) {
    std::shared_ptr<KXGroup> joined = getValidNotJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR) return joined;
    std::shared_ptr<KXGroup> group = readForJoin(groupId, error);
    if (!group) return nullptr;
    const std::shared_ptr<KXMucSetting> setting = group->groupSetting();
    if (group->groupMembersCount() >= setting->maxUserCount()) {
        error.setErrorCode(KXError::GROUP_MEMBERS_FULL, "");
        return nullptr;
    }
    if (setting->style() != KXMucSetting::PublicOpen) {
        error.setErrorCode(KXError::GROUP_PERMISSION_DENIED, "");
        return nullptr;
    }
    return applyOpenGroup(group, error);
}

std::shared_ptr<KXGroup> KXGroupManager::applyJoinPublicGroup(const std::string& groupId,
                                                              const std::string& nickname,
                                                              const std::string& message, KXError& error) {
    std::shared_ptr<KXGroup> joined = getValidNotJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR) return joined;
    std::shared_ptr<KXGroup> group = readForJoin(groupId, error);
    if (!group) return nullptr;
    const std::shared_ptr<KXMucSetting> setting = group->groupSetting();
    const int style = setting->style();
    if (style != KXMucSetting::PublicByApproval && style != KXMucSetting::PublicOpen) {
        error.setErrorCode(KXError::GROUP_PERMISSION_DENIED, "");
        return nullptr;
    }
    if (group->groupMembersCount() >= setting->maxUserCount()) {
        error.setErrorCode(KXError::GROUP_MEMBERS_FULL, "");
        return nullptr;
    }
    if (style == KXMucSetting::PublicOpen) return applyOpenGroup(group, error);
    mMucManager->mucApply(group->mucPrivate(), nickname.empty() ? loginUser() : nickname, message, error);
    if (error.code != KXError::NO_ERROR) return nullptr;
    return group;
}

void KXGroupManager::leaveGroup(const std::string& groupId, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return;
    if (KXStringUtil::lowercaseString(group->groupOwner()) == loginUser()) {
        error.setErrorCode(KXError::GROUP_PERMISSION_DENIED, "");
        return;
    }
    mMucManager->mucQuit(group->mucPrivate(), error);
    if (error.code != KXError::NO_ERROR) return;
    bool stored = true;
    static_cast<void>(removeMyGroup(groupId, &stored));
    failIfNotStored(stored, error);
}

void KXGroupManager::destroyGroup(const std::string& groupId, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return;
    mMucManager->mucDestroy(group->mucPrivate(), error);
    if (error.code != KXError::NO_ERROR) return;
    bool stored = true;
    static_cast<void>(removeMyGroup(groupId, &stored));
    failIfNotStored(stored, error);
}

std::shared_ptr<KXGroup> KXGroupManager::acceptInvitationFromGroup(const std::string& groupId,
                                                                   const std::string& /*inviter*/, KXError& error) {
    std::shared_ptr<KXGroup> joined = getValidNotJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR) return joined;
    std::shared_ptr<KXGroup> group = groupWithId(groupId);
    mMucManager->mucInviteDisposeOperation(group->mucPrivate(), true, error, "");
    if (error.code != KXError::NO_ERROR) return nullptr;
    mMucManager->fetchMucSpecification(group->mucPrivate(), error);
    bool stored = true;
    static_cast<void>(insertMyGroup(group, &stored));
    failIfNotStored(stored, error);
    return group;
}

void KXGroupManager::declineInvitationFromGroup(const std::string& groupId, const std::string& /*inviter*/,
                                                const std::string& reason, KXError& error) {
    static_cast<void>(getValidNotJoinedGroupById(groupId, error));
    if (error.code != KXError::NO_ERROR) return;
    std::shared_ptr<KXGroup> group = groupWithId(groupId);
    mMucManager->mucInviteDisposeOperation(group->mucPrivate(), false, error, reason);
}

std::shared_ptr<KXGroup> KXGroupManager::acceptJoinGroupApplication(const std::string& groupId,
                                                                    const std::string& user, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    if (user.empty()) {
        error.setErrorCode(KXError::INVALID_USER_NAME, "");
        return group;
    }
    mMucManager->fetchMucSpecification(group->mucPrivate(), error);
    if (error.code != KXError::NO_ERROR) return group;
    const std::shared_ptr<KXMucSetting> setting = group->groupSetting();
    if (!setting) {
        error.setErrorCode(KXError::SERVER_UNKNOWN_ERROR, "");
        return group;
    }
    if (group->groupMembersCount() >= setting->maxUserCount()) {
        error.setErrorCode(KXError::GROUP_MEMBERS_FULL, "");
        return group;
    }
    mMucManager->mucJoinApplicationOperation(group->mucPrivate(), user, true, error, "");
    if (error.code == KXError::NO_ERROR)
        failIfNotStored(storeGroup(group, "acceptJoinGroupApplication"), error);
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::declineJoinGroupApplication(const std::string& groupId,
                                                                     const std::string& user,
                                                                     const std::string& reason, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    if (user.empty()) {
        error.setErrorCode(KXError::INVALID_USER_NAME, "");
        return group;
    }
    mMucManager->mucJoinApplicationOperation(group->mucPrivate(), user, false, error, reason);
    return group;
}

// ---- changes ---------------------------------------------------------------------------------------

std::shared_ptr<KXGroup> KXGroupManager::changeGroupAttribute(const std::string& groupId,
                                                              KXMucManager::MucAttributeType type,
                                                              const std::string& value, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    std::string current;
    if (type == KXMucManager::MUC_SUBJECT) {
        current = group->groupSubject();
    } else if (type == KXMucManager::MUC_DESCRIPTION) {
        current = group->groupDescription();
    } else if (std::shared_ptr<KXMucSetting> setting = group->groupSetting()) {
        current = setting->extension();  // without a setting: compared with an empty extension
    }
    if (current == value) return group;
    mMucManager->changeMucAttribute(group->mucPrivate(), type, value, error);
    if (error.code == KXError::NO_ERROR) failIfNotStored(storeGroup(group, "changeGroupAttribute"), error);
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::changeGroupSubject(const std::string& groupId, const std::string& subject,
                                                            KXError& error) {
    return changeGroupAttribute(groupId, KXMucManager::MUC_SUBJECT, subject, error);
}

std::shared_ptr<KXGroup> KXGroupManager::changeGroupDescription(const std::string& groupId,
                                                                const std::string& description, KXError& error) {
    return changeGroupAttribute(groupId, KXMucManager::MUC_DESCRIPTION, description, error);
}

std::shared_ptr<KXGroup> KXGroupManager::changeGroupExtension(const std::string& groupId,
                                                              const std::string& extension, KXError& error) {
    return changeGroupAttribute(groupId, KXMucManager::MUC_EXTENSION, extension, error);
}

std::shared_ptr<KXGroup> KXGroupManager::groupListOperation(const std::string& groupId,
                                                            KXMucManager::MucListOperationType type,
                                                            const std::vector<std::string>& members, KXError& error,
                                                            const std::string& reason) {
    const bool filtered = type != KXMucManager::MUC_LIST_UNMUTE;
    const std::vector<std::string> names = filtered ? removeLoginUserAndDuplicate(members) : members;
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    if (names.empty()) return group;
    if (type == KXMucManager::MUC_LIST_ADD) {
        // Without a setting the server decides.
        if (std::shared_ptr<KXMucSetting> setting = group->groupSetting()) {
            const uint64_t total = static_cast<uint64_t>(static_cast<int64_t>(group->groupMembersCount())) +
                                   static_cast<uint64_t>(names.size());
            const uint64_t maximum = static_cast<uint64_t>(static_cast<int64_t>(setting->maxUserCount()));
            if (total > maximum) {
                error.setErrorCode(KXError::GROUP_MEMBERS_FULL, "");
                return group;
            }
        }
    }
    mMucManager->mucProcessOccupants(group->mucPrivate(), names, type, error, reason);
    if (error.code == KXError::NO_ERROR) failIfNotStored(storeGroup(group, "groupListOperation"), error);
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::addGroupMembers(const std::string& groupId,
                                                         const std::vector<std::string>& members,
                                                         const std::string& welcomeMessage, KXError& error) {
    return groupListOperation(groupId, KXMucManager::MUC_LIST_ADD, members, error, welcomeMessage);
}

std::shared_ptr<KXGroup> KXGroupManager::removeGroupMembers(const std::string& groupId,
                                                            const std::vector<std::string>& members, KXError& error) {
    return groupListOperation(groupId, KXMucManager::MUC_LIST_REMOVE, members, error, "");
}

std::shared_ptr<KXGroup> KXGroupManager::blockGroupMembers(const std::string& groupId,
                                                           const std::vector<std::string>& members, KXError& error,
                                                           const std::string& /*reason*/) {
    return groupListOperation(groupId, KXMucManager::MUC_LIST_BLOCK, members, error, "");
}

std::shared_ptr<KXGroup> KXGroupManager::unblockGroupMembers(const std::string& groupId,
                                                             const std::vector<std::string>& members,
                                                             KXError& error) {
    return groupListOperation(groupId, KXMucManager::MUC_LIST_UNBLOCK, members, error, "");
}

std::shared_ptr<KXGroup> KXGroupManager::unmuteGroupMembers(const std::string& groupId,
                                                            const std::vector<std::string>& members, KXError& error) {
    return groupListOperation(groupId, KXMucManager::MUC_LIST_UNMUTE, members, error, "");
}

std::shared_ptr<KXGroup> KXGroupManager::muteGroupMembers(const std::string& groupId,
                                                          const std::vector<std::string>& members, int64_t duration,
                                                          KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    mMucManager->muteOccupants(group->mucPrivate(), members, duration, error);
    if (error.code == KXError::NO_ERROR) failIfNotStored(storeGroup(group, "muteGroupMembers"), error);
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::groupRoleOperation(const std::string& groupId,
                                                            KXMucManager::MucRoleOperationType type,
                                                            const std::string& member, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    if (member == loginUser()) return group;
    mMucManager->mucRoleOperation(group->mucPrivate(), type, member, error);
    if (error.code != KXError::NO_ERROR) return group;
    // The former owner is a plain member now, in memory and in the row.
    if (type == KXMucManager::MUC_ROLE_TRANSFER_OWNER) group->mucPrivate()->setMemberType(0);
    failIfNotStored(storeGroup(group, "groupRoleOperation"), error);
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::transferGroupOwner(const std::string& groupId, const std::string& newOwner,
                                                            KXError& error) {
    return groupRoleOperation(groupId, KXMucManager::MUC_ROLE_TRANSFER_OWNER, newOwner, error);
}

std::shared_ptr<KXGroup> KXGroupManager::addGroupAdmin(const std::string& groupId, const std::string& member,
                                                       KXError& error) {
    return groupRoleOperation(groupId, KXMucManager::MUC_ROLE_ADD_ADMIN, member, error);
}

std::shared_ptr<KXGroup> KXGroupManager::removeGroupAdmin(const std::string& groupId, const std::string& member,
                                                          KXError& error) {
    return groupRoleOperation(groupId, KXMucManager::MUC_ROLE_REMOVE_ADMIN, member, error);
}

std::shared_ptr<KXGroup> KXGroupManager::blockGroupMessage(const std::string& groupId, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    mMucManager->mucBlockMessageOperation(group->mucPrivate(), true, error);
    if (error.code == KXError::NO_ERROR) failIfNotStored(storeGroup(group, "blockGroupMessage"), error);
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::unblockGroupMessage(const std::string& groupId, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    mMucManager->mucBlockMessageOperation(group->mucPrivate(), false, error);
    if (error.code == KXError::NO_ERROR) failIfNotStored(storeGroup(group, "unblockGroupMessage"), error);
    return group;
}

// ---- reads -------------------------------------------------------------------------------------------

std::shared_ptr<KXGroup> KXGroupManager::fetchGroupSpecification(const std::string& groupId, KXError& error,
                                                                 bool fetchMembers) {
    return fetchSpecification(groupId, error, fetchMembers);
}

std::shared_ptr<KXGroup> KXGroupManager::fetchSpecification(const std::string& groupId, KXError& error,
                                                            bool fetchMembers, bool* unanswered) {
    if (unanswered != nullptr) *unanswered = false;
    if (groupId.empty()) {
        error.setErrorCode(KXError::GROUP_INVALID_ID, "");
        return nullptr;
    }
    std::shared_ptr<KXGroup> group = groupWithId(groupId);
    if (!mSessionManager->checkSessionStatusValid(error)) return group;
    // The joined cache is loaded before the answer changes the record: a load afterwards (a late
    // echo's look-up) would put the older row back over it.
    static_cast<void>(joinedGroupById(groupId));
    KXTimeTag tag;
    tag.start();
    KXMucManager::ReadOutcome outcome = KXMucManager::ReadOutcome::kNotAsked;
    mMucManager->fetchMucSpecification(group->mucPrivate(), error, &outcome);
    noteDetailsAnswer(groupId, outcome, error);
    if (unanswered != nullptr) *unanswered = outcome == KXMucManager::ReadOutcome::kUnanswered;
    if (error.code == KXError::NO_ERROR) {
        if (group->groupMemberType() >= 0) static_cast<void>(insertMyGroup(group));
        // A read's row is a copy of the server's answer, which stands: a refusal is only logged,
        // and the next read writes the row again.
        if (fetchMembers) {
            static_cast<void>(fetchGroupMembers(groupId, "", kSpecificationMembersPageSize, error));
        } else {
            static_cast<void>(storeGroup(group, "fetchGroupSpecification"));
        }
    }
    tag.stop();
    KXCollector::collectRetrieveGroupFromServer(tag, groupId);
    return group;
}

KXCursorResultRaw<std::string> KXGroupManager::fetchGroupMembers(const std::string& groupId,
                                                                 const std::string& cursor, int pageSize,
                                                                 KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) {
        return KXCursorResultRaw<std::string>(group ? group->groupMembers() : std::vector<std::string>(), "");
    }
    std::string next = cursor;
    std::vector<std::string> members;
    mMucManager->fetchMucMembersWithCursor(group->mucPrivate(), next, pageSize, members, error);
    if (error.code == KXError::NO_ERROR) static_cast<void>(storeGroup(group, "fetchGroupMembers"));
    return KXCursorResultRaw<std::string>(members, next);
}

std::vector<std::string> KXGroupManager::fetchGroupBans(const std::string& groupId, int pageNum, int pageSize,
                                                        KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group ? group->groupBans() : std::vector<std::string>();
    std::vector<std::string> bans;
    mMucManager->fetchMucBans(group->mucPrivate(), pageNum, pageSize, bans, error);
    if (error.code == KXError::NO_ERROR) static_cast<void>(storeGroup(group, "fetchGroupBans"));
    return bans;
}

KXGroupManager::Mutes KXGroupManager::fetchGroupMutes(const std::string& groupId, int pageNum, int pageSize,
                                                      KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group ? group->groupMutes() : Mutes();
    KXMucManager::Mutes mutes;
    mMucManager->fetchMucMutes(group->mucPrivate(), pageNum, pageSize, mutes, error);
    if (error.code == KXError::NO_ERROR) static_cast<void>(storeGroup(group, "fetchGroupMutes"));
    return Mutes(mutes.begin(), mutes.end());
}

std::shared_ptr<KXGroup> KXGroupManager::searchPublicGroup(const std::string& groupId, KXError& error) {
    if (groupId.empty()) {
        error.setErrorCode(KXError::GROUP_INVALID_ID, "");
        return nullptr;
    }
    std::shared_ptr<KXGroup> group = groupWithId(groupId);
    if (!mSessionManager->checkSessionStatusValid(error)) return group;
    if (!group->groupSetting()) {
        mMucManager->fetchMucSpecification(group->mucPrivate(), error);
        if (error.code != KXError::NO_ERROR) return nullptr;
    }
    const std::shared_ptr<KXMucSetting> setting = group->groupSetting();
    const int style = setting ? static_cast<int>(setting->style()) : -1;
    if (style != KXMucSetting::PublicByApproval && style != KXMucSetting::PublicOpen) {
        error.setErrorCode(KXError::GROUP_NOT_EXIST, "");
        return nullptr;
    }
    return group;
}

// ---- shared files and the announcement -------------------------------------------------------------

std::shared_ptr<KXMucSharedFile> KXGroupManager::uploadGroupSharedFile(const std::string& groupId,
                                                                       const std::string& filePath,
                                                                       std::shared_ptr<KXCallback> callback,
                                                                       KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return nullptr;
    std::shared_ptr<KXMucSharedFile> file;
    mMucManager->mucUploadSharedFile(group->mucPrivate(), filePath, std::move(callback), mCallbackThread, file,
                                     error);
    return error.code == KXError::NO_ERROR ? file : nullptr;
}

KXGroupManager::SharedFiles KXGroupManager::fetchGroupSharedFiles(const std::string& groupId, int pageNum,
                                                                  int pageSize, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group ? group->groupSharedFiles() : SharedFiles();
    SharedFiles files;
    mMucManager->fetchMucSharedFiles(group->mucPrivate(), pageNum, pageSize, files, error);
    return files;
}

std::shared_ptr<KXGroup> KXGroupManager::downloadGroupSharedFile(const std::string& groupId,
                                                                 const std::string& savePath,
                                                                 const std::string& fileId,
                                                                 std::shared_ptr<KXCallback> callback,
                                                                 KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    mMucManager->mucDownloadSharedFiles(group->mucPrivate(), fileId, savePath, std::move(callback), mCallbackThread,
                                        error);
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::deleteGroupSharedFile(const std::string& groupId, const std::string& fileId,
                                                               KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    mMucManager->mucDeleteSharedFile(group->mucPrivate(), fileId, error);
    return group;
}

std::string KXGroupManager::fetchGroupAnnouncement(const std::string& groupId, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return std::string();
    std::string announcement;
    mMucManager->fetchMucAnnouncement(group->mucPrivate(), announcement, error);
    return error.code == KXError::NO_ERROR ? announcement : std::string();
}

std::shared_ptr<KXGroup> KXGroupManager::updateGroupAnnouncement(const std::string& groupId,
                                                                 const std::string& announcement, KXError& error) {
    std::shared_ptr<KXGroup> group = getValidJoinedGroupById(groupId, error);
    if (error.code != KXError::NO_ERROR || !group) return group;
    mMucManager->updateMucAnnouncement(group->mucPrivate(), announcement, error);
    return group;
}

}  // namespace kalvexo
