#ifndef KALVEXO_SYNCUL_H
#define KALVEXO_SYNCUL_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace protocol {

class JID;
class Meta;

// One sync upload: a meta to deliver, a pull of a queue from a key, or a roaming-history pull.
// Holds copies of what it is given; lives for one send on the sending thread. No lock.
class SyncUL : public BaseNode {
public:
    // Upload of one meta.
    explicit SyncUL(const Meta& meta);
    explicit SyncUL(const pb::Meta& meta);
    // Pull of a queue; key 0 (the start) is not written.
    SyncUL(const JID& queue, uint64_t key);
    // Roaming pull: is_roam always set; zero keys are not written.
    SyncUL(const Meta& meta, const JID& queue, uint64_t key, uint64_t lastFullRoamKey);
    SyncUL(const pb::Meta& meta, const JID& queue, uint64_t key, uint64_t lastFullRoamKey);
    // Any upload, as a record (a copy kept for a later dump).
    explicit SyncUL(pb::CommSyncUL record);
    ~SyncUL() override;

    std::string serialize2String() const;
    const pb::CommSyncUL& pb() const { return *mRecord; }
    std::string toString() override;

private:
    std::unique_ptr<pb::CommSyncUL> mRecord;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_SYNCUL_H
