#ifndef KALVEXO_KXNETWORKLISTENER_H
#define KALVEXO_KXNETWORKLISTENER_H

#include <cstdint>

namespace kalvexo {

// Receiver of the application's reports of the device's network; implemented by the session
// manager, called by the facade on the caller's thread.
class KXNetworkListener {
public:
    enum KXNetworkType : int32_t {
        NONE = 0,
        CABLE = 1,
        WIFI = 2,
        MOBILE = 3,
    };

    virtual ~KXNetworkListener() = default;
    // reconnect: the application wants a fresh link even when the type did not bring one back.
    virtual void onNetworkChanged(KXNetworkType type, bool reconnect) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNETWORKLISTENER_H
