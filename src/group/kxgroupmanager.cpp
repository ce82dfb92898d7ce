#include "group/kxgroupmanager.h"

#include <set>

namespace kalvexo {

KXGroupManager::Groups KXGroupManager::allMyGroups(KXError& error) {
    error.setErrorCode(KXError::NO_ERROR);
    Groups list;
    synchronize(mGroups, [&] {
        for (const auto& entry : mGroups.get()) list.push_back(entry.second);
    });
    return list;
}

std::shared_ptr<KXGroup> KXGroupManager::fetchGroupSpecification(const std::string& /*groupId*/,
                                                                 KXError& error, bool /*fetchMembers*/) {
    error.setErrorCode(KXError::GROUP_NOT_EXIST);
    return nullptr;
}

void KXGroupManager::insertMyGroup(std::shared_ptr<KXGroup> group) {
    if (!group) return;
    if (!mGroups.insert({group->groupId(), group}).second) return;
    notifyGroupList();
}

void KXGroupManager::notifyGroupList() {
    KXError error;
    const Groups list = allMyGroups(error);
    std::set<KXGroupManagerListener*> listeners;
    synchronize(mListeners, [&] { listeners = mListeners.get(); });
    for (KXGroupManagerListener* listener : listeners) {
        if (listener) listener->onUpdateMyGroupList(list);
    }
}

}  // namespace kalvexo
