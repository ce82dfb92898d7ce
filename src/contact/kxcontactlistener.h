#ifndef KALVEXO_KXCONTACTLISTENER_H
#define KALVEXO_KXCONTACTLISTENER_H

#include <string>

namespace kalvexo {

// Roster events for the application, called on the session's callback thread. Not owned.
class KXContactListener {
public:
    virtual void onContactAdded(const std::string& user) = 0;
    virtual void onContactDeleted(const std::string& user) = 0;
    virtual void onContactInvited(const std::string& user, const std::string& reason) = 0;
    virtual void onContactAgreed(const std::string& user) = 0;
    virtual void onContactRefused(const std::string& user) = 0;

protected:
    ~KXContactListener() = default;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONTACTLISTENER_H
