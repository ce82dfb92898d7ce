#include "store/kxconversation.h"

namespace kalvexo {

KXConversation::KXConversation(const std::string& conversationId, KXConversationType type,
                               const std::string& ext)
    : mPrivate(std::make_shared<KXConversationPrivate>(conversationId, type, ext)) {}

KXConversation::~KXConversation() = default;

}  // namespace kalvexo
