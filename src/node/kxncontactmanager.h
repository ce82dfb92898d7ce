/*
 * Declares the JavaScript wrapper around the engine's contact manager. Direct methods and their
 * Promise twins are private, since they are reached through the class table that Init builds,
 * while native code uses Init and setContactManager. The manager pointer itself lives in the
 * KXNManagerWrap base, and the methods read it from there on each call.
 */
#ifndef KALVEXO_KXNCONTACTMANAGER_H
#define KALVEXO_KXNCONTACTMANAGER_H

#include <napi.h>

#include <memory>

#include "node/kxnplainwrap.h"

namespace kalvexo {

// A forward declaration is enough because only pointers to it appear here; the implementation
// includes the full type.
class KXContactManager;

// "KXContactManager": the client's contact manager; every method calls the engine at once on the
// JavaScript thread. Registered listeners are held in the client's listener set of this manager.
class KXNContactManager : public KXNManagerWrap<KXNContactManager, KXContactManager> {
public:
    static constexpr uint64_t kClassRow = 23;
    // Used both for the class definition and for the export key, so the two cannot drift apart.
    static constexpr const char* kClassName = "KXContactManager";
    static constexpr KXNClassId kClassId = KXNClassId::ContactManager;
    using KXNManagerWrap::KXNManagerWrap;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);

    // Connects the wrapper to an engine manager. The manager and client come as plain pointers,
    // whereas clients is a shared pointer whose ownership share is moved on to attach.
    void setContactManager(KXContactManager* manager, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                           Napi::Object clientObject) {
        attach(manager, client, std::move(clients), clientObject);
    }

private:
    void RegisterContactListener(const Napi::CallbackInfo& info);
    void RemoveContactListener(const Napi::CallbackInfo& info);
    Napi::Value AllContacts(const Napi::CallbackInfo& info);
    Napi::Value GetContactsFromServer(const Napi::CallbackInfo& info);
    Napi::Value GetContactsFromDB(const Napi::CallbackInfo& info);
    // Returns nothing to the script; success or failure is read from the error object passed as
    // the last argument.
    void InviteContact(const Napi::CallbackInfo& info);
    // Argument order is (user, error, keepConversation), with the error in the middle.
    void DeleteContact(const Napi::CallbackInfo& info);
    void AcceptInvitation(const Napi::CallbackInfo& info);
    void DeclineInvitation(const Napi::CallbackInfo& info);
    Napi::Value Blacklist(const Napi::CallbackInfo& info);
    Napi::Value GetBlackListFromServer(const Napi::CallbackInfo& info);
    Napi::Value GetBlackListFromDB(const Napi::CallbackInfo& info);
    void SaveBlackList(const Napi::CallbackInfo& info);
    // Argument order is (user, both, error), with the error last.
    void AddToBlackList(const Napi::CallbackInfo& info);
    void RemoveFromBlackList(const Napi::CallbackInfo& info);
    Napi::Value GetSelfIdsOnOtherPlatform(const Napi::CallbackInfo& info);
    // The Promise twins of the calls that wait for a server.
    Napi::Value AllContactsAsync(const Napi::CallbackInfo& info);
    Napi::Value GetContactsFromServerAsync(const Napi::CallbackInfo& info);
    Napi::Value BlacklistAsync(const Napi::CallbackInfo& info);
    Napi::Value GetBlackListFromServerAsync(const Napi::CallbackInfo& info);
    Napi::Value GetSelfIdsOnOtherPlatformAsync(const Napi::CallbackInfo& info);
    Napi::Value InviteContactAsync(const Napi::CallbackInfo& info);
    // Takes (user, keepConversation); the twins have no error argument.
    Napi::Value DeleteContactAsync(const Napi::CallbackInfo& info);
    Napi::Value AcceptInvitationAsync(const Napi::CallbackInfo& info);
    Napi::Value DeclineInvitationAsync(const Napi::CallbackInfo& info);
    Napi::Value SaveBlackListAsync(const Napi::CallbackInfo& info);
    Napi::Value AddToBlackListAsync(const Napi::CallbackInfo& info);
    Napi::Value RemoveFromBlackListAsync(const Napi::CallbackInfo& info);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCONTACTMANAGER_H
