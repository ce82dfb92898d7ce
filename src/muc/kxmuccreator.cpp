#include "muc/kxmuccreator.h"

namespace kalvexo {

KXMucCreator::~KXMucCreator() = default;

std::shared_ptr<KXGroup> KXMucCreator::createGroupWithId(const std::string& groupId) {
    if (groupId.empty()) return nullptr;
    return std::make_shared<KXGroup>(groupId);
}

std::shared_ptr<KXChatroom> KXMucCreator::createChatroomWithId(const std::string& chatroomId) {
    if (chatroomId.empty()) return nullptr;
    return std::make_shared<KXChatroom>(chatroomId);
}

}  // namespace kalvexo
