#ifndef KALVEXO_KXMULTIDEVICESLISTENER_H
#define KALVEXO_KXMULTIDEVICESLISTENER_H

#include <string>
#include <vector>

namespace kalvexo {

// The application's listener for changes made on the user's other devices; called on the session's
// callback thread. Not owned by the facade.
class KXMultiDevicesListener {
public:
    // The codes reach the application unchanged: the contact manager's 2 to 6, the group
    // manager's 10 to 29, and -1 for an operation without a code.
    enum MultiDevicesOperation : int {
        UNKNOWN_OPERATION = -1,
        CONTACT_REMOVE = 2,
        CONTACT_ACCEPT = 3,
        CONTACT_DECLINE = 4,
        CONTACT_BAN = 5,
        CONTACT_ALLOW = 6,
        GROUP_CREATE = 10,
        GROUP_DESTROY = 11,
        GROUP_JOIN = 12,
        GROUP_LEAVE = 13,
        GROUP_APPLY = 14,
        GROUP_APPLY_ACCEPT = 15,
        GROUP_APPLY_DECLINE = 16,
        GROUP_INVITE = 17,
        GROUP_INVITE_ACCEPT = 18,
        GROUP_INVITE_DECLINE = 19,
        GROUP_KICK = 20,
        GROUP_BAN = 21,
        GROUP_ALLOW = 22,
        GROUP_BLOCK = 23,
        GROUP_UNBLOCK = 24,
        GROUP_ASSIGN_OWNER = 25,
        GROUP_ADD_ADMIN = 26,
        GROUP_REMOVE_ADMIN = 27,
        GROUP_ADD_MUTE = 28,
        GROUP_REMOVE_MUTE = 29,
    };

    virtual ~KXMultiDevicesListener() = default;
    virtual void onContactMultiDevicesEvent(int operation, const std::string& target, const std::string& text) = 0;
    virtual void onGroupMultiDevicesEvent(int /*operation*/, const std::string& /*groupId*/,
                                          const std::vector<std::string>& /*users*/) {}
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMULTIDEVICESLISTENER_H
