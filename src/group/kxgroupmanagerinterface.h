#ifndef KALVEXO_KXGROUPMANAGERINTERFACE_H
#define KALVEXO_KXGROUPMANAGERINTERFACE_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "group/kxgroupmanagerlistener.h"
#include "kxbaseobject.h"
#include "kxresult.h"
#include "model/kxgroup.h"
#include "model/kxmucsetting.h"
#include "model/kxmucsharedfile.h"
#include "runtime/kxcallback.h"
#include "runtime/kxerror.h"

namespace kalvexo {

// The application's view of the user's groups. Every operation runs on its caller's thread,
// blocks while its requests run and reports failure only in its KXError (code 0: success); the
// record, list or page it returns is meaningful only with that code.
class KXGroupManagerInterface {
public:
    using Groups = std::vector<std::shared_ptr<KXGroup>>;
    using Mutes = std::vector<std::pair<std::string, long long>>;
    using SharedFiles = std::vector<std::shared_ptr<KXMucSharedFile>>;

    virtual ~KXGroupManagerInterface() = default;

    virtual void addListener(KXGroupManagerListener* listener) = 0;
    virtual void removeListener(KXGroupManagerListener* listener) = 0;
    virtual void clearListeners() = 0;
    virtual std::shared_ptr<KXGroup> groupWithId(const std::string& groupId) = 0;

    virtual Groups allMyGroups(KXError& error) = 0;
    virtual Groups loadAllMyGroupsFromDB() = 0;
    virtual Groups fetchAllMyGroups(KXError& error) = 0;
    virtual Groups fetchAllMyGroupsWithPage(int pageNum, int pageSize, KXError& error) = 0;
    virtual KXCursorResultRaw<std::shared_ptr<KXBaseObject>> fetchPublicGroupsWithCursor(const std::string& cursor,
                                                                                        int pageSize,
                                                                                        KXError& error) = 0;
    virtual KXPageResultRaw<std::shared_ptr<KXBaseObject>> fetchPublicGroupsWithPage(int pageNum, int pageSize,
                                                                                    KXError& error) = 0;

    virtual std::shared_ptr<KXGroup> createGroup(const std::string& subject, const std::string& description,
                                                 const std::string& welcomeMessage, const KXMucSetting& setting,
                                                 const std::vector<std::string>& members, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> joinPublicGroup(const std::string& groupId, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> applyJoinPublicGroup(const std::string& groupId, const std::string& nickname,
                                                          const std::string& message, KXError& error) = 0;
    virtual void leaveGroup(const std::string& groupId, KXError& error) = 0;
    virtual void destroyGroup(const std::string& groupId, KXError& error) = 0;

    virtual std::shared_ptr<KXGroup> addGroupMembers(const std::string& groupId,
                                                     const std::vector<std::string>& members,
                                                     const std::string& welcomeMessage, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> removeGroupMembers(const std::string& groupId,
                                                        const std::vector<std::string>& members, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> blockGroupMembers(const std::string& groupId,
                                                       const std::vector<std::string>& members, KXError& error,
                                                       const std::string& reason) = 0;
    virtual std::shared_ptr<KXGroup> unblockGroupMembers(const std::string& groupId,
                                                         const std::vector<std::string>& members, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> changeGroupSubject(const std::string& groupId, const std::string& subject,
                                                        KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> changeGroupDescription(const std::string& groupId,
                                                            const std::string& description, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> changeGroupExtension(const std::string& groupId, const std::string& extension,
                                                          KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> fetchGroupSpecification(const std::string& groupId, KXError& error,
                                                             bool fetchMembers) = 0;
    virtual KXCursorResultRaw<std::string> fetchGroupMembers(const std::string& groupId, const std::string& cursor,
                                                             int pageSize, KXError& error) = 0;
    virtual std::vector<std::string> fetchGroupBans(const std::string& groupId, int pageNum, int pageSize,
                                                    KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> searchPublicGroup(const std::string& groupId, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> blockGroupMessage(const std::string& groupId, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> unblockGroupMessage(const std::string& groupId, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> acceptJoinGroupApplication(const std::string& groupId, const std::string& user,
                                                                KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> declineJoinGroupApplication(const std::string& groupId, const std::string& user,
                                                                 const std::string& reason, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> acceptInvitationFromGroup(const std::string& groupId, const std::string& inviter,
                                                               KXError& error) = 0;
    virtual void declineInvitationFromGroup(const std::string& groupId, const std::string& inviter,
                                            const std::string& reason, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> transferGroupOwner(const std::string& groupId, const std::string& newOwner,
                                                        KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> addGroupAdmin(const std::string& groupId, const std::string& member,
                                                   KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> removeGroupAdmin(const std::string& groupId, const std::string& member,
                                                      KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> muteGroupMembers(const std::string& groupId,
                                                      const std::vector<std::string>& members, int64_t duration,
                                                      KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> unmuteGroupMembers(const std::string& groupId,
                                                        const std::vector<std::string>& members, KXError& error) = 0;
    virtual Mutes fetchGroupMutes(const std::string& groupId, int pageNum, int pageSize, KXError& error) = 0;
    virtual std::shared_ptr<KXMucSharedFile> uploadGroupSharedFile(const std::string& groupId,
                                                                   const std::string& filePath,
                                                                   std::shared_ptr<KXCallback> callback,
                                                                   KXError& error) = 0;
    virtual SharedFiles fetchGroupSharedFiles(const std::string& groupId, int pageNum, int pageSize,
                                              KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> downloadGroupSharedFile(const std::string& groupId, const std::string& savePath,
                                                             const std::string& fileId,
                                                             std::shared_ptr<KXCallback> callback,
                                                             KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> deleteGroupSharedFile(const std::string& groupId, const std::string& fileId,
                                                           KXError& error) = 0;
    virtual std::string fetchGroupAnnouncement(const std::string& groupId, KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> updateGroupAnnouncement(const std::string& groupId,
                                                             const std::string& announcement, KXError& error) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXGROUPMANAGERINTERFACE_H
