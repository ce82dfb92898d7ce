#include "protocol/syncul.h"

#include "protocol/jid.h"
#include "protocol/meta.h"

namespace kalvexo {
namespace protocol {

SyncUL::SyncUL(const Meta& meta) : SyncUL(meta.pb()) {}

SyncUL::SyncUL(const pb::Meta& meta) : mRecord(new pb::CommSyncUL) {
    mRecord->set_allocated_meta(new pb::Meta(meta));
}

SyncUL::SyncUL(pb::CommSyncUL record) : mRecord(new pb::CommSyncUL(std::move(record))) {}

SyncUL::SyncUL(const JID& queue, uint64_t key) : mRecord(new pb::CommSyncUL) {
    if (key != 0) mRecord->set_key(key);
    mRecord->set_allocated_queue(queue.clone().release());
}

SyncUL::SyncUL(const Meta& meta, const JID& queue, uint64_t key, uint64_t lastFullRoamKey)
    : SyncUL(meta.pb(), queue, key, lastFullRoamKey) {}

SyncUL::SyncUL(const pb::Meta& meta, const JID& queue, uint64_t key, uint64_t lastFullRoamKey)
    : mRecord(new pb::CommSyncUL) {
    mRecord->set_is_roam(true);
    mRecord->set_allocated_meta(new pb::Meta(meta));
    mRecord->set_allocated_queue(queue.clone().release());
    if (key != 0) mRecord->set_key(key);
    if (lastFullRoamKey != 0) mRecord->set_last_full_roam_key(lastFullRoamKey);
}

SyncUL::~SyncUL() = default;

std::string SyncUL::serialize2String() const { return mRecord->SerializeAsString(); }

std::string SyncUL::toString() {
    const pb::CommSyncUL& r = *mRecord;
    startObj();
    if (r.has_meta()) {
        setProperty("meta");
        setValue(Meta(r.meta()).toString());
    }
    if (r.has_key()) {
        setProperty("key");
        setValue(static_cast<uint64_t>(r.key()));
    }
    if (r.has_queue()) {
        setProperty("queue");
        setValue(JID(r.queue()).full());
    }
    if (r.has_is_roam()) {
        setProperty("is_roam");
        setValue(r.is_roam());
    }
    if (r.has_last_full_roam_key()) {
        setProperty("last_full_roam_key");
        setValue(static_cast<uint64_t>(r.last_full_roam_key()));
    }
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
