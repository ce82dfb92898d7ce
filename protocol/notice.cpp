#include "protocol/notice.h"

namespace kalvexo {
namespace protocol {

Notice::Notice(const std::string& bytes) : mRecord(new pb::CommNotice) {
    if (!mRecord->ParseFromString(bytes)) mRecord->Clear();
}

Notice::~Notice() = default;

JID Notice::queue() const { return JID(mRecord->queue()); }

std::string Notice::toString() {
    startObj();
    if (mRecord->has_queue()) {
        setProperty("queue");
        setValue(JID(mRecord->queue()).full());
    }
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
