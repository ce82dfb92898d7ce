#ifndef KALVEXO_KXCALLBACK_H
#define KALVEXO_KXCALLBACK_H

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/kxcallbackobserverhandle.h"
#include "runtime/kxerror.h"

namespace kalvexo {

// The result object of one asynchronous request (a message send, an attachment download, a group
// request): the engine reports success, failure with a KXError, or progress through it. A true
// result of onSuccess or onFail means the report was handled, and the caller then does not tell
// its listeners as well; false lets them be told.
//
// Held by shared pointer by the requester and by the object it concerns (a message keeps one).
// The three functions and the owner's liveness flag are set once at construction, so reports may
// come from any engine thread without a lock; the functions themselves must be safe on the
// reporting thread. Subclasses (the bindings) override the three reporting operations.
class KXCallback {
public:
    using SuccessFunction = std::function<bool()>;
    using FailureFunction = std::function<bool(std::shared_ptr<KXError>)>;
    using ProgressFunction = std::function<void(int)>;

    // An empty function counts as one that handles nothing: onSuccess and onFail then return
    // false, and onProgress does nothing.
    KXCallback(SuccessFunction success, FailureFunction failure,
               ProgressFunction progress = ProgressFunction())
        : mSuccess(std::move(success)), mProgress(std::move(progress)), mFailure(std::move(failure)) {}
    // Falls silent once the handle's owner is gone: onSuccess and onFail then return false without
    // calling anything, and onProgress does nothing.
    KXCallback(const KXCallbackObserverHandle& handle, SuccessFunction success, FailureFunction failure,
               ProgressFunction progress = ProgressFunction())
        : mOwnerAlive(handle.aliveFlag()),
          mSuccess(std::move(success)),
          mProgress(std::move(progress)),
          mFailure(std::move(failure)) {}
    virtual ~KXCallback() = default;

    KXCallback(const KXCallback&) = delete;
    KXCallback& operator=(const KXCallback&) = delete;

    virtual bool onSuccess() { return ownerAlive() && mSuccess ? mSuccess() : false; }
    virtual bool onFail(std::shared_ptr<KXError> error) {
        return ownerAlive() && mFailure ? mFailure(std::move(error)) : false;
    }
    // progress is a percentage, 0 to 100; it is passed on as given.
    virtual void onProgress(int progress) {
        if (ownerAlive() && mProgress) mProgress(progress);
    }
    // The outcome of a request about one object (a message): several requests may share one
    // callback and end in any order, so a binding that keeps each request's own waits tells
    // them apart by it (compared, never followed). By default the plain reports.
    virtual bool onSuccessOf(const void* subject) {
        static_cast<void>(subject);
        return onSuccess();
    }
    virtual bool onFailOf(const void* subject, std::shared_ptr<KXError> error) {
        static_cast<void>(subject);
        return onFail(std::move(error));
    }

private:
    // A callback built without a handle has no owner to outlive.
    bool ownerAlive() const { return !mOwnerAlive || mOwnerAlive->load(); }

    const std::shared_ptr<const std::atomic<bool>> mOwnerAlive;
    SuccessFunction mSuccess;
    ProgressFunction mProgress;
    FailureFunction mFailure;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLBACK_H
