#ifndef KALVEXO_KXNETCALLBACK_H
#define KALVEXO_KXNETCALLBACK_H

#include "session/kxnetworklistener.h"

namespace kalvexo {

// The application's own view of the network, which it may hand to the chat options (shared
// pointer). While its flag says enabled, the session asks it for the network type instead of using
// the last reported one. The flag is the application's (borrowed; null means disabled) and is read
// on whatever thread asks.
class KXNetCallback {
public:
    explicit KXNetCallback(const bool* enabled = nullptr) : mEnabled(enabled) {}
    virtual ~KXNetCallback() = default;
    virtual KXNetworkListener::KXNetworkType networkType() = 0;
    bool isEnabled() const { return mEnabled && *mEnabled; }

private:
    const bool* mEnabled;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNETCALLBACK_H
