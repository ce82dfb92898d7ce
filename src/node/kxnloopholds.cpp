#include "node/kxnloopholds.h"

#include <utility>

namespace kalvexo {

KXNLoopHolds::KXNLoopHolds(napi_env env, std::shared_ptr<KXNHandOver> handOver)
    : mEnv(env), mHandOver(std::move(handOver)) {}

KXNLoopHolds::~KXNLoopHolds() {
    end();
}

void KXNLoopHolds::setLoggedIn(bool loggedIn) {
    if (loggedIn && !mLoggedIn) ++mLoginSerial;
    mLoggedIn = loggedIn;
    apply();
}

void KXNLoopHolds::setRef(bool ref) {
    mRef = ref;
    apply();
}

uint64_t KXNLoopHolds::begin(Work kind, int reports) {
    if (mEnded || reports <= 0) return 0;
    const uint64_t id = mNextId++;
    mWork.emplace(id, Pending{kind, reports});
    apply();
    return id;
}

void KXNLoopHolds::report(uint64_t id) {
    auto found = mWork.find(id);
    if (found == mWork.end()) return;
    if (--found->second.reports > 0) return;
    mWork.erase(found);
    apply();
}

void KXNLoopHolds::finish(uint64_t id) {
    if (mWork.erase(id) != 0) apply();
}

void KXNLoopHolds::end() {
    mEnded = true;
    mWork.clear();
    mLoggedIn = false;
    apply();
}

void KXNLoopHolds::apply() {
    const bool wanted = !mEnded && ((mLoggedIn && mRef) || !mWork.empty());
    if (wanted == mHolding) return;
    mHolding = wanted;
    if (wanted) {
        mHandOver->hold(mEnv);
    } else {
        mHandOver->unhold(mEnv);
    }
}

}  // namespace kalvexo
