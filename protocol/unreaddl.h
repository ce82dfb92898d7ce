#ifndef KALVEXO_UNREADDL_H
#define KALVEXO_UNREADDL_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/basenode.h"
#include "protocol/status.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace protocol {

// The unread reply: the queues holding new items (none: the pong). Lives for one handleUnread
// call on the receive thread; entries are handed out by reference into it. No lock.
class UnreadDL : public BaseNode {
public:
    // A reply that does not parse (or empty bytes) reads with every field absent.
    explicit UnreadDL(const std::string& bytes);
    ~UnreadDL() override;

    // Null without a status field.
    const Status* status() const { return mStatus.get(); }
    int32_t queueCount() const { return mRecord->unread_size(); }
    const pb::MetaQueue& queue(int32_t index) const { return mRecord->unread(index); }
    uint64_t serverTime() const { return mRecord->timestamp(); }
    const pb::CommUnreadDL& pb() const { return *mRecord; }
    std::string toString() override;

private:
    std::unique_ptr<pb::CommUnreadDL> mRecord;
    std::unique_ptr<Status> mStatus;  // declared last: destroyed before the record
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_UNREADDL_H
