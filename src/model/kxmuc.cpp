#include "model/kxmuc.h"

#include "model/kxmucprivate.h"

namespace kalvexo {

KXMuc::KXMuc(const std::string& mucId, bool isChatroom)
    : mPrivate(std::make_unique<KXMucPrivate>(mucId, isChatroom)) {}

KXMuc::KXMuc(const KXMuc& other)
    : KXBaseObject(other), mPrivate(std::make_unique<KXMucPrivate>(*other.mPrivate)) {}

KXMuc::~KXMuc() = default;

std::string KXMuc::mucId() const { return mPrivate->mMucId; }
std::string KXMuc::mucSubject() const { return mPrivate->subject(); }
std::string KXMuc::mucDescription() const { return mPrivate->description(); }
std::string KXMuc::mucOwner() const { return mPrivate->owner(); }
std::string KXMuc::mucAnnouncement() const { return mPrivate->announcement(); }
std::shared_ptr<KXMucSetting> KXMuc::mucSetting() const { return mPrivate->setting(); }
int KXMuc::mucMembersCount() const { return mPrivate->membersCount(); }
int KXMuc::mucMemberMaxCount() const { return mPrivate->memberMaxCount(); }
int KXMuc::mucMemberType() const { return mPrivate->memberType(); }
bool KXMuc::isMucPushEnabled() const { return mPrivate->isPushEnabled(); }
bool KXMuc::isMucMessageBlocked() const { return mPrivate->isMessageBlocked(); }
std::vector<std::string> KXMuc::mucMembers() const { return mPrivate->members(); }
std::vector<std::string> KXMuc::mucBans() const { return mPrivate->bans(); }
std::vector<std::string> KXMuc::mucAdmins() const { return mPrivate->admins(); }
std::vector<std::string> KXMuc::mucOnlineAdmins() const { return mPrivate->onlineAdmins(); }
std::vector<std::pair<std::string, long long>> KXMuc::mucMutes() const { return mPrivate->mutes(); }
std::vector<std::shared_ptr<KXMucSharedFile>> KXMuc::mucSharedFiles() const {
    return mPrivate->sharedFiles();
}

}  // namespace kalvexo
