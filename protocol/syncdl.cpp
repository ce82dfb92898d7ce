#include "protocol/syncdl.h"

#include "protocol/jid.h"
#include "protocol/meta.h"

namespace kalvexo {
namespace protocol {

SyncDL::SyncDL(const std::string& bytes) : mRecord(new pb::CommSyncDL) {
    if (!mRecord->ParseFromString(bytes)) mRecord->Clear();
    if (mRecord->has_status()) mStatus.reset(new Status(mRecord->status()));
}

SyncDL::SyncDL(const Meta& meta) : SyncDL(meta.pb()) {}

SyncDL::SyncDL(const pb::Meta& meta) : mRecord(new pb::CommSyncDL) { *mRecord->add_metas() = meta; }

SyncDL::~SyncDL() = default;

std::string SyncDL::serialize2String() const { return mRecord->SerializeAsString(); }

std::string SyncDL::toString() {
    const pb::CommSyncDL& r = *mRecord;
    startObj();
    if (mStatus) {
        setProperty("status");
        setValue(mStatus->toString());
    }
    if (r.has_meta_id()) {
        setProperty("meta_id");
        setValue(static_cast<uint64_t>(r.meta_id()));
    }
    if (r.has_server_id()) {
        setProperty("server_id");
        setValue(static_cast<uint64_t>(r.server_id()));
    }
    if (r.metas_size() > 0) {
        setProperty("metas");
        startArray();
        // Each meta lent to its printer and taken back: the text copies no record.
        for (pb::Meta& meta : *mRecord->mutable_metas()) {
            Meta printer(std::move(meta));
            setValue(printer.toString());
            printer.swapRecord(meta);
        }
        endArray();
    }
    if (r.has_next_key()) {
        setProperty("next_key");
        setValue(static_cast<uint64_t>(r.next_key()));
    }
    if (r.has_queue()) {
        setProperty("queue");
        setValue(JID(r.queue()).full());
    }
    if (r.has_is_last()) {
        setProperty("is_last");
        setValue(r.is_last());
    }
    if (r.has_timestamp()) {
        setProperty("timestamp");
        setValue(static_cast<uint64_t>(r.timestamp()));
    }
    if (r.has_is_roam()) {
        setProperty("is_roam");
        setValue(r.is_roam());
    }
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
