#ifndef KALVEXO_KXMUC_H
#define KALVEXO_KXMUC_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kxbaseobject.h"
#include "model/kxmucsetting.h"
#include "model/kxmucsharedfile.h"

namespace kalvexo {

class KXMucPrivate;

// The record of one group or chat room, a thin public object over its KXMucPrivate, which it owns
// and which holds every field under its own recursive mutex. Held through std::shared_ptr by the
// managers' caches, the local store and the bindings, and read from any thread: each getter takes
// the private part's lock, copies what it returns and lets go, so no caller ever holds a reference
// into the record. Writers go through mucPrivate().
class KXMuc : public KXBaseObject {
public:
    // Why the current user is no longer in a group or chat room.
    enum KXMucLeaveReason : int {
        BeRemoved = 0,         // removed (kicked out)
        Destroyed = 1,         // the group or room was destroyed
        BeRemovedOffline = 2,  // chat rooms: removed while offline
    };

    KXMuc(const std::string& mucId, bool isChatroom);
    // An independent record with the other's values, except that the setting and the shared files
    // stay the same objects as in other.
    KXMuc(const KXMuc& other);
    KXMuc& operator=(const KXMuc&) = delete;
    ~KXMuc() override;

    [[nodiscard]] std::string mucId() const;
    [[nodiscard]] std::string mucSubject() const;
    [[nodiscard]] std::string mucDescription() const;
    [[nodiscard]] std::string mucOwner() const;
    [[nodiscard]] std::string mucAnnouncement() const;
    // Empty when no setting is known.
    [[nodiscard]] std::shared_ptr<KXMucSetting> mucSetting() const;
    // 0 when the stored count is negative.
    [[nodiscard]] int mucMembersCount() const;
    // The setting's maximum user count, 0 without a setting.
    [[nodiscard]] int mucMemberMaxCount() const;
    // The current user's role: 2 owner, 1 admin, 0 member, -1 none.
    [[nodiscard]] int mucMemberType() const;
    [[nodiscard]] bool isMucPushEnabled() const;
    [[nodiscard]] bool isMucMessageBlocked() const;
    // Snapshots in ascending byte order.
    [[nodiscard]] std::vector<std::string> mucMembers() const;
    [[nodiscard]] std::vector<std::string> mucBans() const;
    [[nodiscard]] std::vector<std::string> mucAdmins() const;
    [[nodiscard]] std::vector<std::string> mucOnlineAdmins() const;
    // (user name, mute end), ascending by user name.
    [[nodiscard]] std::vector<std::pair<std::string, long long>> mucMutes() const;
    // Newest first.
    [[nodiscard]] std::vector<std::shared_ptr<KXMucSharedFile>> mucSharedFiles() const;

    // The private part, for the managers, the REST layer and the store that keep the record in
    // step. Never null; valid as long as this record lives.
    [[nodiscard]] KXMucPrivate* mucPrivate() const { return mPrivate.get(); }

private:
    const std::unique_ptr<KXMucPrivate> mPrivate;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMUC_H
