#include "node/kxnlistenerset.h"

namespace kalvexo {

namespace {

// Drops a bridge's reference on the JavaScript thread, after the records queued before it.
class ReleaseRecord : public KXNRecord {
public:
    explicit ReleaseRecord(Napi::ObjectReference reference) : mReference(std::move(reference)) {}
    ~ReleaseRecord() override {
        // Freed without delivery: the environment is ending and takes its references with it.
        if (!mReference.IsEmpty()) mReference.SuppressDestruct();
    }
    void complete(Napi::Env) override { mReference.Reset(); }

private:
    Napi::ObjectReference mReference;
};

}  // namespace

KXNListenerSet::~KXNListenerSet() {
    clear();
}

bool KXNListenerSet::add(const void* bridge, Napi::Object object) {
    if (mObjects.count(bridge)) return false;
    mObjects.emplace(bridge, Napi::Persistent(object));
    return true;
}

bool KXNListenerSet::remove(const void* bridge) {
    auto found = mObjects.find(bridge);
    if (found == mObjects.end()) return false;
    Napi::ObjectReference reference = std::move(found->second);
    mObjects.erase(found);
    release(std::move(reference));
    return true;
}

std::vector<const void*> KXNListenerSet::clear() {
    std::vector<const void*> bridges;
    std::map<const void*, Napi::ObjectReference> objects;
    objects.swap(mObjects);
    for (auto& entry : objects) {
        bridges.push_back(entry.first);
        release(std::move(entry.second));
    }
    return bridges;
}

void KXNListenerSet::release(Napi::ObjectReference reference) {
    // On a closed channel the record is freed at once, and the reference goes with the environment.
    if (mHandOver) mHandOver->post(std::make_unique<ReleaseRecord>(std::move(reference)));
}

}  // namespace kalvexo
