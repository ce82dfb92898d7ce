#include "protocol/unreadul.h"

namespace kalvexo {
namespace protocol {

UnreadUL::UnreadUL() : mRecord(new pb::CommUnreadUL) {}

UnreadUL::~UnreadUL() = default;

std::string UnreadUL::serialize2String() const { return mRecord->SerializeAsString(); }

std::string UnreadUL::toString() {
    startObj();
    endObj();
    return BaseNode::toString();
}

}  // namespace protocol
}  // namespace kalvexo
