#include "model/kxchatroom.h"

namespace kalvexo {

KXChatroom::KXChatroom(const std::string& chatroomId) : KXMuc(chatroomId, true) {}

KXChatroom::KXChatroom(const KXMuc& muc) : KXMuc(muc) {}

KXChatroom::~KXChatroom() = default;

}  // namespace kalvexo
