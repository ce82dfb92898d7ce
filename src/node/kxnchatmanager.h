#ifndef KALVEXO_KXNCHATMANAGER_H
#define KALVEXO_KXNCHATMANAGER_H

#include <memory>

#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXChatManager;

// "KXChatManagerListener": no members yet.
class KXNChatManagerListener : public KXNPlainWrap<KXNChatManagerListener> {
public:
    static constexpr uint64_t kClassRow = 24;
    static constexpr const char* kClassName = "KXChatManagerListener";
    static constexpr KXNClassId kClassId = KXNClassId::ChatManagerListener;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXChatManager": the client's chat manager; no members yet.
class KXNChatManager : public KXNManagerWrap<KXNChatManager, KXChatManager> {
public:
    static constexpr uint64_t kClassRow = 25;
    static constexpr const char* kClassName = "KXChatManager";
    static constexpr KXNClassId kClassId = KXNClassId::ChatManager;
    using KXNManagerWrap::KXNManagerWrap;

    void setChatManager(KXChatManager* manager, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                        Napi::Object clientObject) {
        attach(manager, client, std::move(clients), clientObject);
    }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCHATMANAGER_H
