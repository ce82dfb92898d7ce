#include "model/kxgroup.h"

namespace kalvexo {

KXGroup::KXGroup(const std::string& groupId) : KXMuc(groupId, false) {}

KXGroup::KXGroup(const KXMuc& muc) : KXMuc(muc) {}

KXGroup::~KXGroup() = default;

}  // namespace kalvexo
