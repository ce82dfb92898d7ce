#include "protocol/unreaddl.h"

#include "protocol/jid.h"

namespace kalvexo {
namespace protocol {

UnreadDL::UnreadDL(const std::string& bytes) : mRecord(new pb::CommUnreadDL) {
    if (!mRecord->ParseFromString(bytes)) mRecord->Clear();
    if (mRecord->has_status()) mStatus.reset(new Status(mRecord->status()));
}

UnreadDL::~UnreadDL() = default;

std::string UnreadDL::toString() {
    const pb::CommUnreadDL& r = *mRecord;
    startObj();
    if (mStatus) {
        setProperty("status");
        setValue(mStatus->toString());
    }
    if (r.unread_size() > 0) {
        setProperty("unread");
        startArray();
        for (const pb::MetaQueue& entry : r.unread()) {
            startObj();
            if (entry.has_n()) {
                setProperty("n");
                setValue(entry.n());
            }
            if (entry.has_queue()) {
                setProperty("queue");
                setValue(JID(entry.queue()).full());
            }
            endObj();
        }
        endArray();
    }
    if (r.has_timestamp()) {
        setProperty("timestamp");
        setValue(static_cast<uint64_t>(r.timestamp()));
    }
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
