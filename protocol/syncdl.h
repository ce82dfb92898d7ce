#ifndef KALVEXO_SYNCDL_H
#define KALVEXO_SYNCDL_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/status.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace protocol {

class Meta;

// One sync download: the reply to an upload (metaId() not 0), or a page of a queue. Lives for one
// handleSync call on the receive thread; its metas and queue are handed out by reference and stay
// valid as long as the download. No lock.
class SyncDL : public BaseNode {
public:
    // A download that does not parse (or empty bytes) reads with every field absent.
    explicit SyncDL(const std::string& bytes);
    // A download that holds one copy of the meta, without status.
    explicit SyncDL(const Meta& meta);
    explicit SyncDL(const pb::Meta& meta);
    ~SyncDL() override;

    // Null without a status field.
    const Status* status() const { return mStatus.get(); }
    uint64_t metaId() const { return mRecord->meta_id(); }
    uint64_t serverId() const { return mRecord->server_id(); }
    uint64_t nextKey() const { return mRecord->next_key(); }
    uint64_t serverTime() const { return mRecord->timestamp(); }
    bool isLast() const { return mRecord->is_last(); }
    bool isRoam() const { return mRecord->is_roam(); }
    // The schema's empty address when absent.
    const pb::JID& queue() const { return mRecord->queue(); }
    int32_t metaSize() const { return mRecord->metas_size(); }
    const pb::Meta& meta(int32_t index) const { return mRecord->metas(index); }
    // For the one handler of a page: a meta it may move out (what is left of it reads empty).
    pb::Meta& mutableMeta(int32_t index) { return *mRecord->mutable_metas(index); }

    std::string serialize2String() const;
    const pb::CommSyncDL& pb() const { return *mRecord; }
    std::string toString() override;

private:
    std::unique_ptr<pb::CommSyncDL> mRecord;
    std::unique_ptr<Status> mStatus;  // declared last: destroyed before the record
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_SYNCDL_H
