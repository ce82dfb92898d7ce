#ifndef KALVEXO_KXNLISTENERSET_H
#define KALVEXO_KXNLISTENERSET_H

#include <napi.h>

#include <map>
#include <memory>
#include <vector>

#include "node/kxnhandover.h"
#include "node/kxnutil.h"

namespace kalvexo {

// The JavaScript objects of the listener bridges registered on one engine listener set (a
// manager's or the client's), held while registered, so a bridge the application dropped still
// gets its events. One set per engine listener set: every manager object of a client shares it,
// so adding twice holds one reference and removal through any of them releases it. A removed
// bridge is released through the hand-over, after the records already queued for it.
// JavaScript thread only; once the hand-over is closed it may also be destroyed on another
// thread (each reference is then left to the environment's end).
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

    // Registration with an engine listener set (owner's add and remove operations), keyed by the
    // engine listener pointer: the object is held before the engine may call the bridge and
    // released only after the engine let go of it (the engine's set waits for an event it is
    // handing to the bridge), then after the records already queued for it.
    template <typename Owner, typename Listener, typename Bridge>
    void addTo(Napi::Env env, Owner* owner, void (Owner::*addListener)(Listener*), Bridge* bridge,
               Napi::Object object) {
        Listener* listener = bridge;
        add(listener, object);
        kxnGuard(env, [&] { (owner->*addListener)(listener); });
    }

    template <typename Owner, typename Listener, typename Bridge>
    void removeFrom(Napi::Env env, Owner* owner, void (Owner::*removeListener)(Listener*), Bridge* bridge) {
        Listener* listener = bridge;
        kxnGuard(env, [&] { (owner->*removeListener)(listener); });
        remove(listener);
    }

    // Removes only the bridges registered through this set; listeners the engine's other users
    // registered stay. The releases run on this thread after the call, so the engine has let go
    // of each bridge first.
    template <typename Owner, typename Listener>
    void clearFrom(Napi::Env env, Owner* owner, void (Owner::*removeListener)(Listener*)) {
        std::vector<const void*> bridges = clear();
        kxnGuard(env, [&] {
            for (const void* bridge : bridges)
                (owner->*removeListener)(static_cast<Listener*>(const_cast<void*>(bridge)));
        });
    }

private:
    void release(Napi::ObjectReference reference);

    std::shared_ptr<KXNHandOver> mHandOver;
    std::map<const void*, Napi::ObjectReference> mObjects;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNLISTENERSET_H
