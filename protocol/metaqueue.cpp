#include "protocol/metaqueue.h"

namespace kalvexo {
namespace protocol {

MetaQueue::MetaQueue(const pb::MetaQueue& entry) : mRecord(new pb::MetaQueue(entry)) {}

MetaQueue::MetaQueue(const MetaQueue& other) : mRecord(new pb::MetaQueue(*other.mRecord)) {}

MetaQueue::~MetaQueue() = default;

JID MetaQueue::queue() const { return JID(mRecord->queue()); }

std::unique_ptr<pb::MetaQueue> MetaQueue::clone() const { return std::make_unique<pb::MetaQueue>(*mRecord); }

}  // namespace protocol
}  // namespace kalvexo
