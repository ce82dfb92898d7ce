#ifndef KALVEXO_KXGROUPMANAGER_H
#define KALVEXO_KXGROUPMANAGER_H

#include <memory>
#include <string>
#include <vector>

#include "group/kxgroupmanagerlistener.h"
#include "model/kxgroup.h"
#include "runtime/kxerror.h"
#include "kxstl.h"

namespace kalvexo {

// The user's groups as far as the chat manager needs them so far: the joined groups, a server
// fetch of one group, and adding a group to the joined ones (reported to the listeners). The REST
// side comes with the group subsystem; until then a fetch finds nothing. Owned by the facade;
// any thread calls it. mGroups and mListeners carry their own locks; the listeners are called
// outside both.
class KXGroupManager {
public:
    using Groups = std::vector<std::shared_ptr<KXGroup>>;

    KXGroupManager() = default;
    virtual ~KXGroupManager() = default;
    KXGroupManager(const KXGroupManager&) = delete;
    KXGroupManager& operator=(const KXGroupManager&) = delete;

    void addListener(KXGroupManagerListener* listener) { mListeners.insert(listener); }
    void removeListener(KXGroupManagerListener* listener) { mListeners.erase(listener); }

    // The cached joined groups, in id order.
    virtual Groups allMyGroups(KXError& error);
    // Null with error 605 here: the server fetch belongs to the group subsystem.
    virtual std::shared_ptr<KXGroup> fetchGroupSpecification(const std::string& groupId, KXError& error,
                                                             bool fetchMembers);
    // Adds the group when its id is not joined yet and reports the new list.
    virtual void insertMyGroup(std::shared_ptr<KXGroup> group);

protected:
    void notifyGroupList();

private:
    KXMap<std::string, std::shared_ptr<KXGroup>> mGroups;
    KXSet<KXGroupManagerListener*> mListeners;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXGROUPMANAGER_H
