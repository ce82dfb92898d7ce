#ifndef KALVEXO_KXNLISTENERSET_H
#define KALVEXO_KXNLISTENERSET_H

#include <map>
#include <memory>
#include <vector>

#include <napi.h>

#include "node/kxnhandover.h"

namespace kalvexo {

// The JavaScript objects of the listener bridges registered on one engine listener set (a
// manager's or the client's), held while registered, so a bridge the application dropped still
// gets its events. One set per engine listener set: every manager object of a client shares it,
// so adding twice holds one reference and removal through any of them releases it. A removed
// bridge is released through the hand-over, after the records already queued for it.
// JavaScript thread only.
class KXNListenerSet {
public:
    explicit KXNListenerSet(std::shared_ptr<KXNHandOver> handOver) : mHandOver(std::move(handOver)) {}
    ~KXNListenerSet();
    KXNListenerSet(const KXNListenerSet&) = delete;
    KXNListenerSet& operator=(const KXNListenerSet&) = delete;

    // Holds object for bridge; false when it was held already.
    bool add(const void* bridge, Napi::Object object);
    // Releases bridge's object once the records queued so far are delivered; false when it was
    // not held.
    bool remove(const void* bridge);
    // Releases every object as remove does; returns the bridges that were held.
    std::vector<const void*> clear();

private:
    void release(Napi::ObjectReference reference);

    std::shared_ptr<KXNHandOver> mHandOver;
    std::map<const void*, Napi::ObjectReference> mObjects;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNLISTENERSET_H
