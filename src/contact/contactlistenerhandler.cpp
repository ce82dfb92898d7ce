#include "contact/contactlistenerhandler.h"

#include <algorithm>
#include <vector>

#include "runtime/kxlog.h"

namespace kalvexo {

template <typename Call>
void ContactListenerHandler::forEach(Call call) {
    synchronize(mListeners, [&] {
        // A listener may remove itself or another one from inside its call (the lock is
        // recursive): walk a copy, and skip the ones gone by their turn.
        const std::vector<KXContactListener*> listeners = mListeners.get();
        for (KXContactListener* listener : listeners) {
            const auto& current = mListeners.get();
            if (std::find(current.begin(), current.end(), listener) != current.end()) call(listener);
        }
    });
}

void ContactListenerHandler::registerContactListener(KXContactListener* listener) {
    KXLog::getInstance()->getDebugLogStream() << "registerContactListener";
    if (listener == nullptr) return;
    synchronize(mListeners, [&] {
        const auto& list = mListeners.get();
        if (std::find(list.begin(), list.end(), listener) == list.end()) mListeners.push_back(listener);
    });
}

void ContactListenerHandler::removeContactListener(KXContactListener* listener) {
    KXLog::getInstance()->getDebugLogStream() << "removeContactListener";
    synchronize(mListeners, [&] {
        const auto& list = mListeners.get();
        const auto it = std::find(list.begin(), list.end(), listener);
        if (it != list.end()) mListeners.erase(it);
    });
}

void ContactListenerHandler::onContactInvited(const std::string& user, const std::string& reason) {
    forEach([&](KXContactListener* l) { l->onContactInvited(user, reason); });
}
void ContactListenerHandler::onContactDeleted(const std::string& user) {
    forEach([&](KXContactListener* l) { l->onContactDeleted(user); });
}
void ContactListenerHandler::onContactAdded(const std::string& user) {
    forEach([&](KXContactListener* l) { l->onContactAdded(user); });
}
void ContactListenerHandler::onContactAgreed(const std::string& user) {
    forEach([&](KXContactListener* l) { l->onContactAgreed(user); });
}
void ContactListenerHandler::onContactRefused(const std::string& user) {
    forEach([&](KXContactListener* l) { l->onContactRefused(user); });
}

}  // namespace kalvexo
