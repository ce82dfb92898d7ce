#ifndef KALVEXO_KXMULTIDEVICESLISTENER_H
#define KALVEXO_KXMULTIDEVICESLISTENER_H

#include <string>

namespace kalvexo {

// The application's listener for changes made on the user's other devices; called on the session's
// callback thread. Not owned by the facade.
class KXMultiDevicesListener {
public:
    // The contact codes; the group codes belong to the group manager.
    enum MultiDevicesOperation : int {
        UNKNOWN_OPERATION = -1,
        CONTACT_REMOVE = 2,
        CONTACT_ACCEPT = 3,
        CONTACT_DECLINE = 4,
        CONTACT_BAN = 5,
        CONTACT_ALLOW = 6,
    };

    virtual ~KXMultiDevicesListener() = default;
    virtual void onContactMultiDevicesEvent(int operation, const std::string& target, const std::string& text) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMULTIDEVICESLISTENER_H
