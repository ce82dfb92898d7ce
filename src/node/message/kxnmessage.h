#ifndef KALVEXO_KXNMESSAGE_H
#define KALVEXO_KXNMESSAGE_H

#include <memory>

#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXMessage;

// "KXMessage": a message shared with the engine (empty when none was given).
class KXNMessage : public KXNPlainWrap<KXNMessage> {
public:
    static constexpr uint64_t kClassRow = 11;
    static constexpr const char* kClassName = "KXMessage";
    static constexpr KXNClassId kClassId = KXNClassId::Message;
    using KXNPlainWrap::KXNPlainWrap;

    void setMessage(std::shared_ptr<KXMessage> message) { mMessage = std::move(message); }
    const std::shared_ptr<KXMessage>& getMessage() const { return mMessage; }

private:
    std::shared_ptr<KXMessage> mMessage;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNMESSAGE_H
