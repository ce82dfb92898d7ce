#ifndef KALVEXO_KXNCONTACT_H
#define KALVEXO_KXNCONTACT_H

#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXContactManager;

// "KXContactListener": no members yet.
class KXNContactListener : public KXNPlainWrap<KXNContactListener> {
public:
    static constexpr uint64_t kClassRow = 22;
    static constexpr const char* kClassName = "KXContactListener";
    static constexpr KXNClassId kClassId = KXNClassId::ContactListener;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXContactManager": the client's contact manager; no members yet.
class KXNContactManager : public KXNManagerWrap<KXNContactManager, KXContactManager> {
public:
    static constexpr uint64_t kClassRow = 23;
    static constexpr const char* kClassName = "KXContactManager";
    static constexpr KXNClassId kClassId = KXNClassId::ContactManager;
    using KXNManagerWrap::KXNManagerWrap;

    void setContactManager(KXContactManager* manager, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                           Napi::Object clientObject) {
        attach(manager, client, std::move(clients), clientObject);
    }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCONTACT_H
