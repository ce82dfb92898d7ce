#ifndef KALVEXO_METAQUEUE_H
#define KALVEXO_METAQUEUE_H

#include <cstdint>
#include <memory>

#include "protocol/jid.h"
#include "protocol/generated/virlo.pb.h"

namespace kalvexo {
namespace protocol {

// One entry of an unread reply: a queue with new items. A copied value, read on the receive
// thread.
class MetaQueue {
public:
    explicit MetaQueue(const pb::MetaQueue& entry);
    MetaQueue(const MetaQueue& other);
    MetaQueue& operator=(const MetaQueue&) = delete;
    virtual ~MetaQueue();

    // The empty address when the entry has none.
    JID queue() const;
    // 0 when absent.
    uint32_t number() const { return mRecord->n(); }
    std::unique_ptr<pb::MetaQueue> clone() const;

private:
    std::unique_ptr<pb::MetaQueue> mRecord;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_METAQUEUE_H
