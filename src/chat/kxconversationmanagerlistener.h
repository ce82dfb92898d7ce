#ifndef KALVEXO_KXCONVERSATIONMANAGERLISTENER_H
#define KALVEXO_KXCONVERSATIONMANAGERLISTENER_H

#include <memory>
#include <vector>

#include "store/kxconversation.h"

namespace kalvexo {

// Told of every change of the conversation manager's cached list, on the thread that changed it.
// Implemented by the chat manager, which only posts the list on. Never deleted through this type.
class KXConversationManagerListener {
public:
    virtual void onUpdateConversationList(std::vector<std::shared_ptr<KXConversation>> conversations) = 0;

protected:
    ~KXConversationManagerListener() = default;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONVERSATIONMANAGERLISTENER_H
