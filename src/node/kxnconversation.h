#ifndef KALVEXO_KXNCONVERSATION_H
#define KALVEXO_KXNCONVERSATION_H

#include <memory>

#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXConversation;

// "KXConversation": a conversation shared with the engine (empty when none was given).
class KXNConversation : public KXNPlainWrap<KXNConversation> {
public:
    static constexpr uint64_t kClassRow = 21;
    static constexpr const char* kClassName = "KXConversation";
    static constexpr KXNClassId kClassId = KXNClassId::Conversation;
    using KXNPlainWrap::KXNPlainWrap;

    void setConversation(std::shared_ptr<KXConversation> conversation) { mConversation = std::move(conversation); }
    const std::shared_ptr<KXConversation>& getConversation() const { return mConversation; }

private:
    std::shared_ptr<KXConversation> mConversation;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCONVERSATION_H
