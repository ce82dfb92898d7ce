#ifndef KALVEXO_KXMUCCREATOR_H
#define KALVEXO_KXMUCCREATOR_H

#include <memory>
#include <string>

#include "model/kxchatroom.h"
#include "model/kxgroup.h"

namespace kalvexo {

// How KXMucManager's list readers obtain the record of an id. These versions make a new object on
// every call; the group and chat-room managers override them with their caches of live records
// (under their own locks), so a list read refreshes the objects the application already holds.
// Called on the thread of the list fetch; an empty id gives an empty pointer, which the readers
// skip.
class KXMucCreator {
public:
    virtual ~KXMucCreator();
    virtual std::shared_ptr<KXGroup> createGroupWithId(const std::string& groupId);
    virtual std::shared_ptr<KXChatroom> createChatroomWithId(const std::string& chatroomId);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMUCCREATOR_H
