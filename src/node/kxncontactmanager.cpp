/*
 * Exposes the engine's contact manager to JavaScript as a class whose direct methods call the
 * engine inside the call itself, plus Async methods that return a value built by the kxnAsync
 * helpers. Each method fetches the manager pointer through manager() and stops early when there is
 * none. Direct methods take a KXError wrapper from the script and let the engine write into it;
 * Async methods take no error argument, because the helper supplies one to the lambda. Families of
 * calls with the same shape are generated by macros, and calls with extra arguments are written
 * out. Listener registration goes through the listener set instead of straight to the manager.
 */
#include "node/kxncontactmanager.h"

#include "contact/kxcontactmanager.h"
#include "node/kxnasync.h"
#include "node/kxncontactlistener.h"
#include "node/kxnprocess.h"

namespace kalvexo {

// Binds script-visible names to the C++ methods, so renaming a C++ method leaves scripts untouched
// while changing a string here breaks them. Methods declared void give undefined to the script.
Napi::Object KXNContactManager::Init(Napi::Env env, Napi::Object exports) {
    // Handles made below are released when Init returns. Returning exports is still valid, because
    // its handle belongs to the caller's scope.
    Napi::HandleScope scope(env);
    using M = KXNContactManager;
    Napi::Function cls =
        DefineClass(env, kClassName,
                    {
                        InstanceMethod("registerContactListener", &M::RegisterContactListener),
                        InstanceMethod("removeContactListener", &M::RemoveContactListener),
                        InstanceMethod("allContacts", &M::AllContacts),
                        InstanceMethod("getContactsFromServer", &M::GetContactsFromServer),
                        InstanceMethod("getContactsFromDB", &M::GetContactsFromDB),
                        InstanceMethod("inviteContact", &M::InviteContact),
                        InstanceMethod("deleteContact", &M::DeleteContact),
                        InstanceMethod("acceptInvitation", &M::AcceptInvitation),
                        InstanceMethod("declineInvitation", &M::DeclineInvitation),
                        InstanceMethod("blacklist", &M::Blacklist),
                        InstanceMethod("getBlackListFromServer", &M::GetBlackListFromServer),
                        InstanceMethod("getBlackListFromDB", &M::GetBlackListFromDB),
                        InstanceMethod("saveBlackList", &M::SaveBlackList),
                        InstanceMethod("addToBlackList", &M::AddToBlackList),
                        InstanceMethod("removeFromBlackList", &M::RemoveFromBlackList),
                        InstanceMethod("getSelfIdsOnOtherPlatform", &M::GetSelfIdsOnOtherPlatform),
                        InstanceMethod("allContactsAsync", &M::AllContactsAsync),
                        InstanceMethod("getContactsFromServerAsync", &M::GetContactsFromServerAsync),
                        InstanceMethod("blacklistAsync", &M::BlacklistAsync),
                        InstanceMethod("getBlackListFromServerAsync", &M::GetBlackListFromServerAsync),
                        InstanceMethod("getSelfIdsOnOtherPlatformAsync", &M::GetSelfIdsOnOtherPlatformAsync),
                        InstanceMethod("inviteContactAsync", &M::InviteContactAsync),
                        InstanceMethod("deleteContactAsync", &M::DeleteContactAsync),
                        InstanceMethod("acceptInvitationAsync", &M::AcceptInvitationAsync),
                        InstanceMethod("declineInvitationAsync", &M::DeclineInvitationAsync),
                        InstanceMethod("saveBlackListAsync", &M::SaveBlackListAsync),
                        InstanceMethod("addToBlackListAsync", &M::AddToBlackListAsync),
                        InstanceMethod("removeFromBlackListAsync", &M::RemoveFromBlackListAsync),
                    });
    // The constructor is stored under kClassId in the KXNEnv found from env, so it belongs to one
    // environment and is not kept in a global.
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

// A call with no manager, no argument or a first argument that is not an object returns without
// registering and without raising an error here.
void KXNContactManager::RegisterContactListener(const Napi::CallbackInfo& info) {
    if (!manager() || info.Length() < 1 || !info[0].IsObject()) return;
    // The variable has the base type on purpose. KXNContactListener inherits from Napi::ObjectWrap
    // first and KXContactListener second, so the conversion may shift the address, and the engine
    // must receive the shifted one.
    KXContactListener* listener = kxnUnwrap<KXNContactListener>(info[0]);
    // The member pointer tells the set which engine call to make for this manager. The JavaScript
    // object goes along with the pointer because the set holds registered listeners.
    listeners()->addTo(info.Env(), manager(), &KXContactManager::registerContactListener, listener,
                       info[0].As<Napi::Object>());
}

// Mirror of RegisterContactListener, with the same argument checks.
void KXNContactManager::RemoveContactListener(const Napi::CallbackInfo& info) {
    if (!manager() || info.Length() < 1 || !info[0].IsObject()) return;
    // Uses the same conversion to the base pointer as registration, so one JavaScript object gives
    // the same address both times and the removal names the listener that was added.
    KXContactListener* listener = kxnUnwrap<KXNContactListener>(info[0]);
    listeners()->removeFrom(info.Env(), manager(), &KXContactManager::removeContactListener, listener);
}

// The list reads: (error) giving names.
#define KXN_CONTACT_NAMES(Method, operation)                                                            \
    Napi::Value KXNContactManager::Method(const Napi::CallbackInfo& info) {                             \
        KXContactManager* m = manager();                                                                \
        if (!m) return info.Env().Undefined();                                                          \
        return process_VecString_Param_Error_Func(info,                                                 \
                                                  [m](KXError& error) { return m->operation(error); }); \
    }

// The first name is the C++ method, the second the engine method it forwards to. AllContacts, for
// example, becomes a method that runs m->allContacts(error) and hands the resulting strings back,
// or answers undefined when there is no manager.
KXN_CONTACT_NAMES(AllContacts, allContacts)
KXN_CONTACT_NAMES(GetContactsFromServer, getContactsFromServer)
KXN_CONTACT_NAMES(GetContactsFromDB, getContactsFromDB)
KXN_CONTACT_NAMES(Blacklist, blacklist)
KXN_CONTACT_NAMES(GetBlackListFromServer, getBlackListFromServer)
KXN_CONTACT_NAMES(GetBlackListFromDB, getBlackListFromDB)
KXN_CONTACT_NAMES(GetSelfIdsOnOtherPlatform, getSelfIdsOnOtherPlatform)

#undef KXN_CONTACT_NAMES

// The requests about one user: (user, error).
#define KXN_CONTACT_USER(Method, operation)                                                     \
    void KXNContactManager::Method(const Napi::CallbackInfo& info) {                            \
        KXContactManager* m = manager();                                                        \
        if (!m) return;                                                                         \
        process_Void_Param_String_KXError_Func(                                                 \
            info, [m](const std::string& user, KXError& error) { m->operation(user, error); }); \
    }

KXN_CONTACT_USER(AcceptInvitation, acceptInvitation)
KXN_CONTACT_USER(DeclineInvitation, declineInvitation)
KXN_CONTACT_USER(RemoveFromBlackList, removeFromBlackList)

#undef KXN_CONTACT_USER

void KXNContactManager::InviteContact(const Napi::CallbackInfo& info) {
    // The pointer is read once, so the null test and the captured m are the same value.
    KXContactManager* m = manager();
    if (!m) return;
    process_Void_Param_String_String_KXError_Func(
        info, [m](const std::string& user, const std::string& reason, KXError& error) {
            // The engine takes the reason before the error, matching the script's order (user,
            // reason, error).
            m->inviteContact(user, reason, error);
        });
}

// All three arguments are required. deleteContact("u1", error) has a length of 2, so it returns
// before the engine is called; the flag has no default.
void KXNContactManager::DeleteContact(const Napi::CallbackInfo& info) {
    KXContactManager* m = manager();
    // The error comes before the flag, as the engine takes them.
    if (!m || info.Length() < 3 || !info[0].IsString() || !info[1].IsObject() || !info[2].IsBoolean()) return;
    std::string user = kxnString(info[0]);
    // Bound as a reference, not copied: the engine must write its result into the error held by
    // the script's own object, where the script can read it afterwards.
    KXError& error = kxnUnwrap<KXNError>(info[1])->getError();
    bool keepConversation = info[2].As<Napi::Boolean>().Value();
    // Capturing by reference relies on kxnGuard running the lambda before it returns, since user
    // and keepConversation are locals.
    kxnGuard(info.Env(), [&] { m->deleteContact(user, error, keepConversation); });
}

// An empty array passes the checks and reaches the engine as an empty list; there is no shortcut
// for it.
void KXNContactManager::SaveBlackList(const Napi::CallbackInfo& info) {
    KXContactManager* m = manager();
    if (!m || info.Length() < 2 || !info[0].IsArray() || !info[1].IsObject()) return;
    KXError& error = kxnUnwrap<KXNError>(info[1])->getError();
    // Every name is converted first: one that throws leaves the server's blacklist alone.
    std::vector<std::string> names = kxnStringList(info[0]);
    // The whole list goes over in one engine call, not name by name.
    kxnGuard(info.Env(), [&] { m->saveBlackList(names, error); });
}

// Here the flag comes second and the error third, the reverse of DeleteContact. A call written as
// addToBlackList("u1", error, true) fails the boolean test on the second argument and does
// nothing.
void KXNContactManager::AddToBlackList(const Napi::CallbackInfo& info) {
    KXContactManager* m = manager();
    if (!m || info.Length() < 3 || !info[0].IsString() || !info[1].IsBoolean() || !info[2].IsObject()) return;
    std::string user = kxnString(info[0]);
    bool both = info[1].As<Napi::Boolean>().Value();
    KXError& error = kxnUnwrap<KXNError>(info[2])->getError();
    kxnGuard(info.Env(), [&] { m->addToBlackList(user, both, error); });
}

// ---- Promise twins

using kxnprocess::List;
using kxnprocess::Text;

// Promise form of the name reads. With no manager it answers through kxnAsyncNoSession, unlike the
// direct form, which gives undefined. The lambda captures m by value, so it does not refer to this
// method's frame, and kxnAsyncStrings is passed to convert the list for JavaScript.
#define KXN_CONTACT_NAMES_TWIN(Method, operation)                                                        \
    Napi::Value KXNContactManager::Method(const Napi::CallbackInfo& info) {                              \
        KXContactManager* m = manager();                                                                 \
        if (!m) return kxnAsyncNoSession(info.Env());                                                      \
        return kxnAsync(info, [m](KXError& error) { return m->operation(error); }, kxnAsyncStrings);     \
    }

// The two reads from the database, getContactsFromDB and getBlackListFromDB, have no twin here.
KXN_CONTACT_NAMES_TWIN(AllContactsAsync, allContacts)
KXN_CONTACT_NAMES_TWIN(GetContactsFromServerAsync, getContactsFromServer)
KXN_CONTACT_NAMES_TWIN(BlacklistAsync, blacklist)
KXN_CONTACT_NAMES_TWIN(GetBlackListFromServerAsync, getBlackListFromServer)
KXN_CONTACT_NAMES_TWIN(GetSelfIdsOnOtherPlatformAsync, getSelfIdsOnOtherPlatform)

#undef KXN_CONTACT_NAMES_TWIN

#define KXN_CONTACT_USER_TWIN(Method, operation)                                                         \
    Napi::Value KXNContactManager::Method(const Napi::CallbackInfo& info) {                              \
        return kxnAsyncArgs<Text>(info, #operation "Async(user)", [&](std::string user) {                \
            KXContactManager* m = manager();                                                             \
            if (!m) return kxnAsyncNoSession(info.Env());                                                  \
            return kxnAsyncVoid(info, [m, user](KXError& error) { m->operation(user, error); });         \
        });                                                                                              \
    }

KXN_CONTACT_USER_TWIN(AcceptInvitationAsync, acceptInvitation)
KXN_CONTACT_USER_TWIN(DeclineInvitationAsync, declineInvitation)
KXN_CONTACT_USER_TWIN(RemoveFromBlackListAsync, removeFromBlackList)

#undef KXN_CONTACT_USER_TWIN

Napi::Value KXNContactManager::InviteContactAsync(const Napi::CallbackInfo& info) {
    // Arguments are converted before the lambda runs, and the manager is looked up only inside it,
    // so an argument problem is met before a missing session. The quoted text is the call's
    // signature as scripts see it; KXN_CONTACT_USER_TWIN builds the same kind of text from the
    // operation's name.
    return kxnAsyncArgs<Text, Text>(info, "inviteContactAsync(user, reason)", [&](std::string user, std::string reason) {
        KXContactManager* m = manager();
        if (!m) return kxnAsyncNoSession(info.Env());
        // The strings are captured by value because they are parameters of the enclosing lambda
        // and end with it, while the engine call may run later.
        return kxnAsyncVoid(info, [m, user, reason](KXError& error) { m->inviteContact(user, reason, error); });
    });
}

Napi::Value KXNContactManager::DeleteContactAsync(const Napi::CallbackInfo& info) {
    // The script gives only the user and the flag; both must be listed in the template in the
    // order of the lambda's parameters.
    return kxnAsyncArgs<Text, KXNBool>(info, "deleteContactAsync(user, keepConversation)", [&](std::string user, bool keepConversation) {
        KXContactManager* m = manager();
        if (!m) return kxnAsyncNoSession(info.Env());
        return kxnAsyncVoid(info, [m, user, keepConversation](KXError& error) {
            // The error goes back between the two script arguments: deleteContactAsync("u1", true)
            // ends as m->deleteContact("u1", error, true).
            m->deleteContact(user, error, keepConversation);
        });
    });
}

Napi::Value KXNContactManager::SaveBlackListAsync(const Napi::CallbackInfo& info) {
    // The list is fully converted before any work is queued, keeping the rule of the direct form
    // that a bad name leaves the blacklist alone.
    return kxnAsyncArgs<List>(info, "saveBlackListAsync(names)", [&](std::vector<std::string> names) {
        KXContactManager* m = manager();
        if (!m) return kxnAsyncNoSession(info.Env());
        // The inner lambda owns its own copy of the names, so the script may change its array
        // afterwards without affecting the request.
        return kxnAsyncVoid(info, [m, names](KXError& error) { m->saveBlackList(names, error); });
    });
}

Napi::Value KXNContactManager::AddToBlackListAsync(const Napi::CallbackInfo& info) {
    return kxnAsyncArgs<Text, KXNBool>(info, "addToBlackListAsync(user, both)", [&](std::string user, bool both) {
        KXContactManager* m = manager();
        if (!m) return kxnAsyncNoSession(info.Env());
        // In this call the error stays last, so the flag keeps its place next to the user.
        return kxnAsyncVoid(info, [m, user, both](KXError& error) { m->addToBlackList(user, both, error); });
    });
}

}  // namespace kalvexo
