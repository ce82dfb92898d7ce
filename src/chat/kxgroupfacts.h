#ifndef KALVEXO_KXGROUPFACTS_H
#define KALVEXO_KXGROUPFACTS_H

#include <memory>
#include <string>
#include <vector>

#include "model/kxgroup.h"
#include "runtime/kxerror.h"

namespace kalvexo {

// What the chat manager asks about groups before it opens a conversation for a group message: the
// joined groups, a group's details from the server, and recording a group found to be joined. The
// group manager implements it (it sits above the chat layer); the chat manager borrows it by plain
// pointer and calls it on its receiving thread.
class KXGroupFacts {
public:
    virtual ~KXGroupFacts() = default;

    virtual std::vector<std::shared_ptr<KXGroup>> allMyGroups(KXError& error) = 0;
    virtual std::shared_ptr<KXGroup> fetchGroupSpecification(const std::string& groupId, KXError& error,
                                                             bool fetchMembers) = 0;
    // True when this call added the group to the joined ones.
    virtual bool insertMyGroup(std::shared_ptr<KXGroup> group) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXGROUPFACTS_H
