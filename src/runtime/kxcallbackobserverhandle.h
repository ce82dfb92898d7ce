#ifndef KALVEXO_KXCALLBACKOBSERVERHANDLE_H
#define KALVEXO_KXCALLBACKOBSERVERHANDLE_H

#include <atomic>
#include <memory>

namespace kalvexo {

// The liveness token of an object that hands out callbacks: a shared flag, true from construction,
// set false by the destructor. Callbacks keep a share of the flag and fall silent once it is false,
// so a result that arrives after its owner is gone is dropped. Owned by value by that object (the
// database, the client); never copied, since a copy's end would silence the owner's callbacks. The
// flag is atomic: the owner's thread clears it while reporting threads read it.
class KXCallbackObserverHandle {
public:
    KXCallbackObserverHandle() : mAlive(std::make_shared<std::atomic<bool>>(true)) {}
    ~KXCallbackObserverHandle() { mAlive->store(false); }
    KXCallbackObserverHandle(const KXCallbackObserverHandle&) = delete;
    KXCallbackObserverHandle& operator=(const KXCallbackObserverHandle&) = delete;

    std::shared_ptr<const std::atomic<bool>> aliveFlag() const { return mAlive; }

private:
    const std::shared_ptr<std::atomic<bool>> mAlive;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLBACKOBSERVERHANDLE_H
