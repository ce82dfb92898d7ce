#ifndef KALVEXO_KXCONTACTMANAGERINTERFACE_H
#define KALVEXO_KXCONTACTMANAGERINTERFACE_H

#include <string>
#include <vector>

#include "contact/kxcontactlistener.h"
#include "runtime/kxerror.h"

namespace kalvexo {

// The roster and blacklist operations for the application, in slot order (the binding calls them on
// the application's thread).
class KXContactManagerInterface {
public:
    using Names = std::vector<std::string>;

    virtual ~KXContactManagerInterface() = default;
    virtual void registerContactListener(KXContactListener* listener) = 0;
    virtual void removeContactListener(KXContactListener* listener) = 0;
    virtual Names allContacts(KXError& error) = 0;
    virtual Names getContactsFromServer(KXError& error) = 0;
    virtual Names getContactsFromDB(KXError& error) = 0;
    virtual void inviteContact(const std::string& user, const std::string& reason, KXError& error) = 0;
    virtual void deleteContact(const std::string& user, KXError& error, bool keepConversation) = 0;
    virtual void acceptInvitation(const std::string& user, KXError& error) = 0;
    virtual void declineInvitation(const std::string& user, KXError& error) = 0;
    virtual Names blacklist(KXError& error) = 0;
    virtual Names getBlackListFromServer(KXError& error) = 0;
    virtual Names getBlackListFromDB(KXError& error) = 0;
    virtual void saveBlackList(const Names& names, KXError& error) = 0;
    virtual void addToBlackList(const std::string& user, bool both, KXError& error) = 0;
    virtual void removeFromBlackList(const std::string& user, KXError& error) = 0;
    virtual Names getSelfIdsOnOtherPlatform(KXError& error) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONTACTMANAGERINTERFACE_H
