#ifndef KALVEXO_KXMULTIDEVICESCALLBACKINTERFACE_H
#define KALVEXO_KXMULTIDEVICESCALLBACKINTERFACE_H

#include <string>
#include <vector>

namespace kalvexo {

// How the contact and group managers hand changes made on the user's other devices to the facade.
// Called on the session's callback thread; the facade's versions only post to its listeners.
class KXMultiDevicesCallbackInterface {
public:
    virtual ~KXMultiDevicesCallbackInterface() = default;
    virtual void onContactMultiDevicesCallback(int /*operation*/, const std::string& /*target*/,
                                               const std::string& /*text*/) {}
    virtual void onGroupMultiDevicesCallback(int /*operation*/, const std::string& /*groupId*/,
                                             const std::vector<std::string>& /*users*/) {}
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMULTIDEVICESCALLBACKINTERFACE_H
