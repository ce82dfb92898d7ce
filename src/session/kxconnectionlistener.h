#ifndef KALVEXO_KXCONNECTIONLISTENER_H
#define KALVEXO_KXCONNECTIONLISTENER_H

#include <memory>

#include "runtime/kxerror.h"

namespace kalvexo {

// The engine's observer of the chat connection. Registered with (and borrowed by) the session
// manager, which calls it only on its callback thread, one event at a time, in posting order.
class KXConnectionListener {
public:
    virtual ~KXConnectionListener() = default;
    // Logged in over a new link.
    virtual void onConnect() = 0;
    // The link is gone, or the session ended; the error says why.
    virtual void onDisconnect(std::shared_ptr<KXError> error) = 0;
    // The server answered a ping.
    virtual void onPong() {}
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONNECTIONLISTENER_H
