#ifndef KALVEXO_KXMUCSETTING_H
#define KALVEXO_KXMUCSETTING_H

#include <mutex>
#include <string>

#include "kxbaseobject.h"

namespace kalvexo {

// How a group or chat room is run: who may invite and join, how many users it admits, whether an
// invitation needs the invitee's consent, and the application's extension text.
//
// Always held through std::shared_ptr; one setting is shared by a record and every copy of that
// record, and the binding and the REST reply reader change it in place while other threads read
// it. mMutex therefore guards all four fields; every accessor takes it for its own duration only,
// so it never nests inside or around the record lock of a group.
class KXMucSetting : public KXBaseObject {
public:
    // The numbering is stored in the database and passed to JavaScript; it is fixed. Values outside
    // 0 to 3 are kept as given, hence the fixed unsigned width.
    enum KXMucStyle : unsigned int {
        PrivateByOwner = 0,    // private; only the owner invites
        PrivateByMembers = 1,  // private; members may invite too
        PublicByApproval = 2,  // public; joining needs approval
        PublicOpen = 3,        // public; anyone may join
    };

    KXMucSetting(KXMucStyle style, int maxUserCount, bool inviteNeedConfirm, std::string extension);
    KXMucSetting(const KXMucSetting& other);
    KXMucSetting& operator=(const KXMucSetting& other);
    ~KXMucSetting() override;

    [[nodiscard]] KXMucStyle style() const;
    [[nodiscard]] int maxUserCount() const;
    [[nodiscard]] bool inviteNeedConfirm() const;
    [[nodiscard]] std::string extension() const;

    void setStyle(KXMucStyle style);
    void setMaxUserCount(int maxUserCount);
    void setInviteNeedConfirm(bool inviteNeedConfirm);
    void setExtension(const std::string& extension);

private:
    mutable std::mutex mMutex;
    KXMucStyle mStyle;
    int mMaxUserCount;
    bool mInviteNeedConfirm;
    std::string mExtension;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMUCSETTING_H
