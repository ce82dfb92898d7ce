#ifndef KALVEXO_KXMUCPRIVATE_H
#define KALVEXO_KXMUCPRIVATE_H

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/kxmucsetting.h"
#include "model/kxmucsharedfile.h"
#include "kxstl.h"

namespace kalvexo {

// The state of one group or chat room behind its public record (KXMuc). Owned by that record;
// the managers, the REST layer and the local store get a raw pointer to it through
// KXMuc::mucPrivate() and keep it no longer than they keep the record.
//
// Called from any thread (JavaScript, the receive thread, REST callers). mMutex, a recursive
// mutex, guards every field but the id and the chat-room flag, which never change. Every getter and mutator
// here takes it for its whole run; callers that need several fields in one step (a reply reader writing
// subject, description and count) hold getMutex() themselves and may call the operations inside. Lock order:
// mMutex first, then a container's own lock; the setting's lock is only taken by its own accessors.
//
// The texts, the count and the two flags have no setter: writers assign them directly while
// holding getMutex(). The owner, the member type, the setting and the collections change only
// through the mutators. Inserts never replace an entry already present.
class KXMucPrivate {
public:
    using Mute = std::pair<std::string, unsigned long long>;
    // The server reports mute ends signed; the same 64 bits are kept unsigned.
    using SignedMute = std::pair<std::string, long long>;
    using SharedFile = std::shared_ptr<KXMucSharedFile>;

    KXMucPrivate(const std::string& mucId, bool isChatroom);
    // Copies every field under other's lock. The containers are new; the setting and the shared
    // files are the same objects as in other.
    KXMucPrivate(const KXMucPrivate& other);
    KXMucPrivate& operator=(const KXMucPrivate&) = delete;
    virtual ~KXMucPrivate();

    std::recursive_mutex& getMutex() const { return mMutex; }

    // Set once at construction; read without the lock.
    const bool mIsChatroom;
    const std::string mMucId;

    // Guarded by mMutex; written directly by their owners while holding it.
    std::string mSubject;
    std::string mDescription;
    std::string mAnnouncement;
    int mMembersCount = 0;
    bool mIsPushEnabled = false;
    bool mIsMessageBlocked = false;

    // Getters: copies taken under the lock.
    [[nodiscard]] std::string subject() const;
    [[nodiscard]] std::string description() const;
    [[nodiscard]] std::string owner() const;
    [[nodiscard]] std::string announcement() const;
    [[nodiscard]] std::shared_ptr<KXMucSetting> setting() const;
    // 0 when the stored count is negative.
    [[nodiscard]] int membersCount() const;
    // The setting's maximum user count, 0 without a setting.
    [[nodiscard]] int memberMaxCount() const;
    [[nodiscard]] int memberType() const;
    [[nodiscard]] bool isPushEnabled() const;
    [[nodiscard]] bool isMessageBlocked() const;
    // Ascending byte order.
    [[nodiscard]] std::vector<std::string> members() const;
    [[nodiscard]] std::vector<std::string> bans() const;
    [[nodiscard]] std::vector<std::string> admins() const;
    [[nodiscard]] std::vector<std::string> onlineAdmins() const;
    // Ascending by user name, the mute end read back as the signed value it came as.
    [[nodiscard]] std::vector<SignedMute> mutes() const;
    // Newest first (sharedFileSort); files created at the same time come in file-id order.
    [[nodiscard]] std::vector<SharedFile> sharedFiles() const;

    // Queries; exact, case-sensitive matches.
    [[nodiscard]] bool isMember(const std::string& name) const;
    [[nodiscard]] bool isAdmin(const std::string& name) const;
    // Neither the owner nor an admin, and the user's own role is known.
    [[nodiscard]] bool isNormalMember(const std::string& name) const;

    // Mutators. The bool arguments exist for the callers' sake and change nothing.
    void setOwner(const std::string& name);
    void setMemberType(int memberType);
    void setSetting(std::shared_ptr<KXMucSetting> setting);

    void addMember(const std::string& name, bool flag = false);
    void addMembers(const std::vector<std::string>& names, bool flag = false);
    void setMembers(const std::vector<std::string>& names);
    void removeMember(const std::string& name);

    void addAdmin(const std::string& name, bool flag = false);
    void setAdmins(const std::vector<std::string>& names);
    void removeAdmin(const std::string& name);

    void addOnlineAdmin(const std::string& name, bool flag = false);
    void setOnlineAdmins(const std::vector<std::string>& names);
    void removeOnlineAdmin(const std::string& name);

    void addBan(const std::string& name);
    void addBans(const std::vector<std::string>& names, bool flag = false);
    void setBans(const std::vector<std::string>& names);
    void removeBan(const std::string& name);

    // A user already muted keeps the stored end; removeMute first to change it.
    void addMute(const Mute& mute);
    void addMutes(const std::vector<SignedMute>& mutes, bool flag = false);
    // Replaces every mute; of two pairs for one name the first wins.
    void setMutes(const std::vector<SignedMute>& mutes);
    void removeMute(const std::string& name);

    // Keyed by fileId(); an id already present keeps its file. Null files are skipped.
    void addSharedFile(SharedFile file);
    void addSharedFiles(const std::vector<SharedFile>& files);
    // Empties and refills the map in one hold of the lock, so readers never see it half done.
    void setSharedFiles(const std::vector<SharedFile>& files);
    void removeSharedFile(std::string fileId);

private:
    KXMucPrivate(const KXMucPrivate& other, const std::lock_guard<std::recursive_mutex>& otherLock);

    mutable std::recursive_mutex mMutex;
    // Guarded by mMutex; changed only through the mutators above.
    std::string mOwner;
    std::shared_ptr<KXMucSetting> mSetting;
    int mMemberType = -1;  // the current user's role: 2 owner, 1 admin, 0 member, -1 none
    KXSet<std::string> mMembers;
    KXSet<std::string> mBans;
    KXMap<std::string, unsigned long long> mMutes;  // user name to mute end
    KXMap<std::string, SharedFile> mSharedFiles;    // file id to file
    KXSet<std::string> mAdmins;
    KXSet<std::string> mOnlineAdmins;  // the admins present in a chat room
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMUCPRIVATE_H
