#ifndef KALVEXO_CONTACTLISTENERHANDLER_H
#define KALVEXO_CONTACTLISTENERHANDLER_H

#include <string>

#include "contact/kxcontactlistener.h"
#include "kxstl.h"

namespace kalvexo {

// The contact listeners in registration order, each once. Owned by the contact manager; any thread.
// Every operation runs under the vector's own recursive lock, dispatch included, so a removal
// waits for a dispatch in progress.
class ContactListenerHandler {
public:
    void registerContactListener(KXContactListener* listener);
    void removeContactListener(KXContactListener* listener);

    void onContactInvited(const std::string& user, const std::string& reason);
    void onContactDeleted(const std::string& user);
    void onContactAdded(const std::string& user);
    void onContactAgreed(const std::string& user);
    void onContactRefused(const std::string& user);

private:
    template <typename Call>
    void forEach(Call call);

    KXVector<KXContactListener*> mListeners;
};

}  // namespace kalvexo

#endif  // KALVEXO_CONTACTLISTENERHANDLER_H
