/*
 * Puts the engine's group manager in front of JavaScript, as blocking methods and as Promise twins
 * of those that take an error argument. A blocking call fetches the engine manager, returns
 * undefined or does nothing when there is none, reads its arguments by kind, runs the engine call
 * and wraps the result in binding objects; the outcome goes into the KXError the script passed. A
 * written-out twin reads its arguments, hands kxnAsync a lambda that holds copies of them, and
 * names a converter that makes the JavaScript value afterwards. Uploads and downloads of both
 * forms share one field, mTransferCallback.
 */
#include "node/kxngroupmanager.h"

#include <string>
#include <vector>

#include "node/kxnasync.h"
#include "node/kxncallback.h"
#include "node/kxnerror.h"
#include "node/kxngroup.h"
#include "node/kxngroupmanagerlistener.h"
#include "node/kxnkinds.h"
#include "node/kxnmessagework.h"
#include "node/kxnmucsetting.h"
#include "node/kxnmucsharedfile.h"
#include "node/kxnprocess.h"
#include "node/kxnresult.h"
#include "node/kxnutil.h"

namespace kalvexo {

using M = KXNGroupManager;
using namespace kxnprocess;
using Groups = KXGroupManagerInterface::Groups;

namespace {

// Each element becomes a new KXNGroup over the engine's own shared record, so listing twice gives
// different JavaScript objects: scripts must compare group ids, not object identity. An empty
// pointer in the list would become an object whose getters return undefined.
Napi::Array groupArray(Napi::Env env, const Groups& groups) {
    return kxnArray(env, groups,
                    [env](const std::shared_ptr<KXGroup>& group) { return KXNGroup::NewFrom(env, group); });
}

}  // namespace

Napi::Object KXNGroupManager::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    // This table is what makes a method visible to JavaScript: one that is defined below but has
    // no row here compiles and yet is undefined to a script. The string is the public name, and a
    // twin's name is that of its blocking form with Async added.
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            InstanceMethod("addListener", &M::AddListener),
            InstanceMethod("removeListener", &M::RemoveListener),
            InstanceMethod("clearListeners", &M::ClearListeners),
            InstanceMethod("groupWithId", &M::GroupWithId),
            InstanceMethod("allMyGroups", &M::AllMyGroups),
            InstanceMethod("loadAllMyGroupsFromDB", &M::LoadAllMyGroupsFromDB),
            InstanceMethod("fetchAllMyGroups", &M::FetchAllMyGroups),
            InstanceMethod("fetchAllMyGroupsWithPage", &M::FetchAllMyGroupsWithPage),
            InstanceMethod("fetchPublicGroupsWithCursor", &M::FetchPublicGroupsWithCursor),
            InstanceMethod("fetchPublicGroupsWithPage", &M::FetchPublicGroupsWithPage),
            InstanceMethod("createGroup", &M::CreateGroup),
            InstanceMethod("joinPublicGroup", &M::JoinPublicGroup),
            InstanceMethod("applyJoinPublicGroup", &M::ApplyJoinPublicGroup),
            InstanceMethod("leaveGroup", &M::LeaveGroup),
            InstanceMethod("destroyGroup", &M::DestroyGroup),
            InstanceMethod("addGroupMembers", &M::AddGroupMembers),
            InstanceMethod("removeGroupMembers", &M::RemoveGroupMembers),
            InstanceMethod("blockGroupMembers", &M::BlockGroupMembers),
            InstanceMethod("unblockGroupMembers", &M::UnblockGroupMembers),
            InstanceMethod("changeGroupSubject", &M::ChangeGroupSubject),
            InstanceMethod("changeGroupDescription", &M::ChangeGroupDescription),
            InstanceMethod("changeGroupExtension", &M::ChangeGroupExtension),
            InstanceMethod("fetchGroupSpecification", &M::FetchGroupSpecification),
            InstanceMethod("fetchGroupMembers", &M::FetchGroupMembers),
            InstanceMethod("fetchGroupBans", &M::FetchGroupBans),
            InstanceMethod("searchPublicGroup", &M::SearchPublicGroup),
            InstanceMethod("blockGroupMessage", &M::BlockGroupMessage),
            InstanceMethod("unblockGroupMessage", &M::UnblockGroupMessage),
            InstanceMethod("acceptJoinGroupApplication", &M::AcceptJoinGroupApplication),
            InstanceMethod("declineJoinGroupApplication", &M::DeclineJoinGroupApplication),
            InstanceMethod("acceptInvitationFromGroup", &M::AcceptInvitationFromGroup),
            InstanceMethod("declineInvitationFromGroup", &M::DeclineInvitationFromGroup),
            InstanceMethod("transferGroupOwner", &M::TransferGroupOwner),
            InstanceMethod("addGroupAdmin", &M::AddGroupAdmin),
            InstanceMethod("removeGroupAdmin", &M::RemoveGroupAdmin),
            InstanceMethod("muteGroupMembers", &M::MuteGroupMembers),
            InstanceMethod("unmuteGroupMembers", &M::UnmuteGroupMembers),
            InstanceMethod("fetchGroupMutes", &M::FetchGroupMutes),
            InstanceMethod("uploadGroupSharedFile", &M::UploadGroupSharedFile),
            InstanceMethod("fetchGroupSharedFiles", &M::FetchGroupSharedFiles),
            InstanceMethod("downloadGroupSharedFile", &M::DownloadGroupSharedFile),
            InstanceMethod("deleteGroupSharedFile", &M::DeleteGroupSharedFile),
            InstanceMethod("fetchGroupAnnouncement", &M::FetchGroupAnnouncement),
            InstanceMethod("updateGroupAnnouncement", &M::UpdateGroupAnnouncement),
            InstanceMethod("allMyGroupsAsync", &M::AllMyGroupsAsync),
            InstanceMethod("fetchAllMyGroupsAsync", &M::FetchAllMyGroupsAsync),
            InstanceMethod("fetchAllMyGroupsWithPageAsync", &M::FetchAllMyGroupsWithPageAsync),
            InstanceMethod("fetchPublicGroupsWithCursorAsync", &M::FetchPublicGroupsWithCursorAsync),
            InstanceMethod("fetchPublicGroupsWithPageAsync", &M::FetchPublicGroupsWithPageAsync),
            InstanceMethod("joinPublicGroupAsync", &M::JoinPublicGroupAsync),
            InstanceMethod("searchPublicGroupAsync", &M::SearchPublicGroupAsync),
            InstanceMethod("blockGroupMessageAsync", &M::BlockGroupMessageAsync),
            InstanceMethod("unblockGroupMessageAsync", &M::UnblockGroupMessageAsync),
            InstanceMethod("leaveGroupAsync", &M::LeaveGroupAsync),
            InstanceMethod("destroyGroupAsync", &M::DestroyGroupAsync),
            InstanceMethod("changeGroupSubjectAsync", &M::ChangeGroupSubjectAsync),
            InstanceMethod("changeGroupDescriptionAsync", &M::ChangeGroupDescriptionAsync),
            InstanceMethod("changeGroupExtensionAsync", &M::ChangeGroupExtensionAsync),
            InstanceMethod("acceptJoinGroupApplicationAsync", &M::AcceptJoinGroupApplicationAsync),
            InstanceMethod("acceptInvitationFromGroupAsync", &M::AcceptInvitationFromGroupAsync),
            InstanceMethod("transferGroupOwnerAsync", &M::TransferGroupOwnerAsync),
            InstanceMethod("addGroupAdminAsync", &M::AddGroupAdminAsync),
            InstanceMethod("removeGroupAdminAsync", &M::RemoveGroupAdminAsync),
            InstanceMethod("deleteGroupSharedFileAsync", &M::DeleteGroupSharedFileAsync),
            InstanceMethod("updateGroupAnnouncementAsync", &M::UpdateGroupAnnouncementAsync),
            InstanceMethod("applyJoinPublicGroupAsync", &M::ApplyJoinPublicGroupAsync),
            InstanceMethod("declineJoinGroupApplicationAsync", &M::DeclineJoinGroupApplicationAsync),
            InstanceMethod("declineInvitationFromGroupAsync", &M::DeclineInvitationFromGroupAsync),
            InstanceMethod("removeGroupMembersAsync", &M::RemoveGroupMembersAsync),
            InstanceMethod("unblockGroupMembersAsync", &M::UnblockGroupMembersAsync),
            InstanceMethod("unmuteGroupMembersAsync", &M::UnmuteGroupMembersAsync),
            InstanceMethod("addGroupMembersAsync", &M::AddGroupMembersAsync),
            InstanceMethod("muteGroupMembersAsync", &M::MuteGroupMembersAsync),
            InstanceMethod("fetchGroupMembersAsync", &M::FetchGroupMembersAsync),
            InstanceMethod("fetchGroupBansAsync", &M::FetchGroupBansAsync),
            InstanceMethod("fetchGroupMutesAsync", &M::FetchGroupMutesAsync),
            InstanceMethod("fetchGroupSharedFilesAsync", &M::FetchGroupSharedFilesAsync),
            InstanceMethod("fetchGroupAnnouncementAsync", &M::FetchGroupAnnouncementAsync),
            InstanceMethod("fetchGroupSpecificationAsync", &M::FetchGroupSpecificationAsync),
            InstanceMethod("createGroupAsync", &M::CreateGroupAsync),
            InstanceMethod("blockGroupMembersAsync", &M::BlockGroupMembersAsync),
            InstanceMethod("uploadGroupSharedFileAsync", &M::UploadGroupSharedFileAsync),
            InstanceMethod("downloadGroupSharedFileAsync", &M::DownloadGroupSharedFileAsync),
        });
    // The same class goes to two places: KXNEnv stores a persistent reference for creation from
    // C++, and exports gives scripts the constructor. The handle in cls itself ends with the
    // HandleScope opened above.
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

// ---- listeners

// Unlike the chat-room and contact twins, a missing or non-listener argument throws (the
// unwrap's TypeError) and registers nothing.
void KXNGroupManager::AddListener(const Napi::CallbackInfo& info) {
    // The manager test comes before the unwrap, so with no manager the call returns quietly even
    // for a wrong argument.
    if (!manager()) return;
    KXGroupManagerListener* listener = kxnUnwrap<KXNGroupManagerListener>(info[0]);
    // Registration goes through listeners() rather than straight to the manager, so that set knows
    // what this binding added and clearListeners can take out just those. The JavaScript object
    // goes along with the native pointer.
    listeners()->addTo(info.Env(), manager(), &KXGroupManager::addListener, listener,
                       info[0].As<Napi::Object>());
}

void KXNGroupManager::RemoveListener(const Napi::CallbackInfo& info) {
    if (!manager()) return;
    KXGroupManagerListener* listener = kxnUnwrap<KXNGroupManagerListener>(info[0]);
    // Converted to the base type KXGroupManagerListener* exactly as in AddListener. The two must
    // agree, since a pointer to a wrapper and a pointer to one of its bases can be different
    // addresses, and the entry would then not be found.
    listeners()->removeFrom(info.Env(), manager(), &KXGroupManager::removeListener, listener);
}

// The listener the client registers for its chat manager stays, so the conversation list still
// follows the group list.
void KXNGroupManager::ClearListeners(const Napi::CallbackInfo& info) {
    if (manager()) listeners()->clearFrom(info.Env(), manager(), &KXGroupManager::removeListener);
}

// ---- reads

Napi::Value KXNGroupManager::GroupWithId(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    // manager() is asked once and the result kept in m, so the test and the engine call concern
    // the same pointer. The lambda given to withArgs may capture by reference, since its result is
    // returned from this very call.
    if (!m) return env.Undefined();
    return withArgs<Text>(info, [&](const std::string& groupId) {
        // An id the engine answers with an empty pointer still gives a KXGroup object, one whose
        // getters return undefined. A script tells an unknown group by groupId() being undefined,
        // not by the return value being undefined.
        return KXNGroup::NewFrom(env, kxnGuard(env, [&] { return m->groupWithId(groupId); }));
    });
}

Napi::Value KXNGroupManager::AllMyGroups(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    // The Error kind yields a reference into the KXError the script passed, so the engine's code
    // and description are there to read after the return. The array comes back whatever the error
    // says, which is why a script has to look at errorCode before it uses the list.
    return withArgs<Error>(info, [&](KXError& error) {
        return groupArray(env, kxnGuard(env, [&] { return m->allMyGroups(error); }));
    });
}

Napi::Value KXNGroupManager::LoadAllMyGroupsFromDB(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    // No withArgs, since there is nothing to read: a script's arguments are ignored. Like
    // groupWithId it has no error argument and no Async twin.
    return groupArray(env, kxnGuard(env, [&] { return m->loadAllMyGroupsFromDB(); }));
}

Napi::Value KXNGroupManager::FetchAllMyGroups(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Error>(info, [&](KXError& error) {
        return groupArray(env, kxnGuard(env, [&] { return m->fetchAllMyGroups(error); }));
    });
}

Napi::Value KXNGroupManager::FetchAllMyGroupsWithPage(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    // withArgs pairs kinds with lambda parameters by position: (2, 20, error) arrives as pageNum
    // 2, pageSize 20 and the caller's error. The two numbers have the same kind, so swapping them
    // in one place would still compile and ask for page 20 with a size of 2.
    return withArgs<Int, Int, Error>(info, [&](int pageNum, int pageSize, KXError& error) {
        return groupArray(
            env, kxnGuard(env, [&] { return m->fetchAllMyGroupsWithPage(pageNum, pageSize, error); }));
    });
}

Napi::Value KXNGroupManager::FetchPublicGroupsWithCursor(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Text, Int, Error>(info, [&](const std::string& cursor, int pageSize, KXError& error) {
        auto page = kxnGuard(env, [&] { return m->fetchPublicGroupsWithCursor(cursor, pageSize, error); });
        // The result class takes its item kind as an argument, and Group makes it treat the
        // entries as groups. FetchPublicGroupsWithCursorAsync passes the same constant through
        // publicCursor; the two must stay alike for both forms to return the same thing.
        return KXNCursorResult::NewFrom(env, page, KXNCursorResult::Group);
    });
}

Napi::Value KXNGroupManager::FetchPublicGroupsWithPage(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Int, Int, Error>(info, [&](int pageNum, int pageSize, KXError& error) {
        auto page = kxnGuard(env, [&] { return m->fetchPublicGroupsWithPage(pageNum, pageSize, error); });
        // Unlike fetchAllMyGroupsWithPage, which returns a bare array, this returns a page object
        // around the engine's result, so a script cannot treat the two paged calls alike.
        return KXNPageResult::NewFrom(env, page, KXNPageResult::Group);
    });
}

Napi::Value KXNGroupManager::FetchGroupSpecification(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    // The flag sits in slot 2, after groupId (0) and error (1) and outside the kinds withArgs
    // checks: (id, err) asks without members, (id, err, true) asks with them. The Async form has
    // no error argument and reads the same flag from slot 1.
    return withArgs<Text, Error>(info, [&](const std::string& groupId, KXError& error) {
        // Only a real boolean asks for the members.
        const bool fetchMembers = kxnOptional<KXNBool>(info, 2, false);
        return KXNGroup::NewFrom(
            env, kxnGuard(env, [&] { return m->fetchGroupSpecification(groupId, error, fetchMembers); }));
    });
}

Napi::Value KXNGroupManager::FetchGroupMembers(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Text, Text, Int, Error>(
        info, [&](const std::string& groupId, const std::string& cursor, int pageSize, KXError& error) {
            auto page = kxnGuard(env, [&] { return m->fetchGroupMembers(groupId, cursor, pageSize, error); });
            return KXNStringCursorResult::NewFrom(env, page);
        });
}

Napi::Value KXNGroupManager::FetchGroupBans(const Napi::CallbackInfo& info) {
    KXGroupManager* m = manager();
    if (!m) return info.Env().Undefined();
    // The helper reads the arguments and turns the list into the JavaScript value; the lambda does
    // no more than forward to the engine. Its parameter types have to follow the kinds in the
    // helper's name: String, Int, Int, Error.
    return process_KXMucMemberList_Param_String_Int_Int_Error_Func(
        info, [m](const std::string& groupId, int pageNum, int pageSize, KXError& error) {
            return m->fetchGroupBans(groupId, pageNum, pageSize, error);
        });
}

Napi::Value KXNGroupManager::FetchGroupMutes(const Napi::CallbackInfo& info) {
    KXGroupManager* m = manager();
    if (!m) return info.Env().Undefined();
    // Mutes need another helper than bans, though the arguments are the same, because the engine's
    // mute entries are a type of their own and not plain strings.
    return process_KXMucMuteList_Param_String_Int_Int_Error_Func(
        info, [m](const std::string& groupId, int pageNum, int pageSize, KXError& error) {
            return m->fetchGroupMutes(groupId, pageNum, pageSize, error);
        });
}

Napi::Value KXNGroupManager::FetchGroupAnnouncement(const Napi::CallbackInfo& info) {
    KXGroupManager* m = manager();
    if (!m) return info.Env().Undefined();
    // The result is the announcement text and not a group, unlike updateGroupAnnouncement, which
    // returns a KXGroup object.
    return process_String_Param_String_Error_Func(
        info, [m](const std::string& groupId, KXError& error) { return m->fetchGroupAnnouncement(groupId, error); });
}

// ---- creation, membership

Napi::Value KXNGroupManager::CreateGroup(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    // The manager is tested first, and the kinds are then checked as one block before anything is
    // read: the unwrap of info[3] and Error::read(info[5]) below rely on it. A call whose fourth
    // argument is a string returns undefined, creates nothing and leaves the caller's KXError as
    // it was.
    if (!m || !fits<Text, Text, Text, Wrapped<KXNMucSetting>, List, Error>(info)) return env.Undefined();
    std::string subject = kxnString(info[0]);
    std::string description = kxnString(info[1]);
    std::string welcome = kxnString(info[2]);
    // A setting object that holds no setting fails like a wrong kind: nothing is sent.
    std::optional<KXMucSetting> setting = kxnUnwrap<KXNMucSetting>(info[3])->getSetting();
    // This exit comes before the caller's KXError is read, so its code stays as it was and a
    // script sees just the undefined result. createGroupAsync throws for the same setting object.
    if (!setting) return env.Undefined();
    std::vector<std::string> members = kxnStringList(info[4]);
    KXError& error = Error::read(info[5]);
    return KXNGroup::NewFrom(
        env, kxnGuard(env, [&] { return m->createGroup(subject, description, welcome, *setting, members, error); }));
}

void KXNGroupManager::LeaveGroup(const Napi::CallbackInfo& info) {
    KXGroupManager* m = manager();
    if (!m) return;
    // Nothing is returned, so the KXError argument is the one place where a script can see that
    // leaving failed. With no manager even that stays untouched.
    process_Void_Param_String_KXError_Func(
        info, [m](const std::string& groupId, KXError& error) { m->leaveGroup(groupId, error); });
}

void KXNGroupManager::DestroyGroup(const Napi::CallbackInfo& info) {
    KXGroupManager* m = manager();
    if (!m) return;
    process_Void_Param_String_KXError_Func(
        info, [m](const std::string& groupId, KXError& error) { m->destroyGroup(groupId, error); });
}

void KXNGroupManager::DeclineInvitationFromGroup(const Napi::CallbackInfo& info) {
    KXGroupManager* m = manager();
    if (!m) return;
    // run turns the void engine call into a callable that fits withArgs, whose own result is
    // dropped here. The three texts share one kind, so their order is held by position alone:
    // group id, inviter, reason.
    withArgs<Text, Text, Text, Error>(
        info, run(info.Env(),
                  [m](const std::string& groupId, const std::string& inviter, const std::string& reason,
                      KXError& error) { m->declineInvitationFromGroup(groupId, inviter, reason, error); }));
}

Napi::Value KXNGroupManager::AddGroupMembers(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    // The list sits between two texts, a shape the macros further down do not cover, so the method
    // is written out. The welcome text is required: it stands before the error, and leaving it out
    // would move the error from slot 3 to slot 2.
    return withArgs<Text, List, Text, Error>(
        info, [&](const std::string& groupId, const std::vector<std::string>& members,
                  const std::string& welcome, KXError& error) {
            return KXNGroup::NewFrom(
                env, kxnGuard(env, [&] { return m->addGroupMembers(groupId, members, welcome, error); }));
        });
}

// The error comes before the optional reason here.
Napi::Value KXNGroupManager::BlockGroupMembers(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Text, List, Error>(info, [&](const std::string& groupId,
                                                 const std::vector<std::string>& members, KXError& error) {
        // Slot 3 is the fourth argument: (id, members, err) blocks with an empty reason, while
        // (id, members, err, "spam") passes the text on. It is read inside the lambda, after the
        // required arguments have been accepted.
        const std::string reason = kxnOptional<KXNText>(info, 3, std::string());
        return KXNGroup::NewFrom(
            env, kxnGuard(env, [&] { return m->blockGroupMembers(groupId, members, error, reason); }));
    });
}

Napi::Value KXNGroupManager::MuteGroupMembers(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    // Wide gives the duration 64 bits where Int gives a C++ int: 3000000000 is above the 32-bit
    // limit of 2147483647 and fits here. The value goes on in whatever unit the engine expects;
    // nothing is converted in this method.
    return withArgs<Text, List, Wide, Error>(
        info, [&](const std::string& groupId, const std::vector<std::string>& members, int64_t duration,
                  KXError& error) {
            return KXNGroup::NewFrom(
                env, kxnGuard(env, [&] { return m->muteGroupMembers(groupId, members, duration, error); }));
        });
}

// ---- the shapes the process_ helpers serve

#define KXN_GROUP_S_E(Method, op)                                                                             \
    Napi::Value KXNGroupManager::Method(const Napi::CallbackInfo& info) {                                    \
        KXGroupManager* m = manager();                                                                       \
        if (!m) return info.Env().Undefined();                                                               \
        return process_KXGroupPtr_Param_String_Error_Func(                                                   \
            info, [m](const std::string& groupId, KXError& error) { return m->op(groupId, error); });        \
    }

// The letters spell the script's arguments: S a string, L a list of strings, E the error, so S_S_E
// is (groupId, text, error). text stands for whatever the operation takes second, such as a
// subject, a user or a file id. The macro makes the whole method: Method is its C++ name and op
// the engine member pasted after m->.
#define KXN_GROUP_S_S_E(Method, op)                                                                           \
    Napi::Value KXNGroupManager::Method(const Napi::CallbackInfo& info) {                                    \
        KXGroupManager* m = manager();                                                                       \
        if (!m) return info.Env().Undefined();                                                               \
        return process_KXGroupPtr_Param_String_String_Error_Func(                                            \
            info, [m](const std::string& groupId, const std::string& text, KXError& error) {                 \
                return m->op(groupId, text, error);                                                          \
            });                                                                                              \
    }

#define KXN_GROUP_S_S_S_E(Method, op)                                                                         \
    Napi::Value KXNGroupManager::Method(const Napi::CallbackInfo& info) {                                    \
        KXGroupManager* m = manager();                                                                       \
        if (!m) return info.Env().Undefined();                                                               \
        return process_KXGroupPtr_Param_String_String_String_Error_Func(                                     \
            info, [m](const std::string& groupId, const std::string& first, const std::string& second,       \
                      KXError& error) { return m->op(groupId, first, second, error); });                     \
    }

// The list arrives as one vector. An operation that takes a text besides its list, such as
// addGroupMembers, or an optional reason, such as blockGroupMembers, does not fit this shape and
// has its own method above.
#define KXN_GROUP_S_L_E(Method, op)                                                                           \
    Napi::Value KXNGroupManager::Method(const Napi::CallbackInfo& info) {                                    \
        KXGroupManager* m = manager();                                                                       \
        if (!m) return info.Env().Undefined();                                                               \
        return process_KXGroupPtr_Param_String_MenberList_Error_Func(                                        \
            info, [m](const std::string& groupId, const std::vector<std::string>& members, KXError& error) { \
                return m->op(groupId, members, error);                                                       \
            });                                                                                              \
    }

// JoinPublicGroup becomes a method that calls m->joinPublicGroup(groupId, error) and returns what
// the helper makes of the group. A further operation of one of these shapes needs a line here, a
// declaration in the class and a row in Init's table; the macro provides neither of the last two.
KXN_GROUP_S_E(JoinPublicGroup, joinPublicGroup)
KXN_GROUP_S_E(SearchPublicGroup, searchPublicGroup)
KXN_GROUP_S_E(BlockGroupMessage, blockGroupMessage)
KXN_GROUP_S_E(UnblockGroupMessage, unblockGroupMessage)
KXN_GROUP_S_S_E(ChangeGroupSubject, changeGroupSubject)
KXN_GROUP_S_S_E(ChangeGroupDescription, changeGroupDescription)
KXN_GROUP_S_S_E(ChangeGroupExtension, changeGroupExtension)
KXN_GROUP_S_S_E(AcceptJoinGroupApplication, acceptJoinGroupApplication)
KXN_GROUP_S_S_E(AcceptInvitationFromGroup, acceptInvitationFromGroup)
KXN_GROUP_S_S_E(TransferGroupOwner, transferGroupOwner)
KXN_GROUP_S_S_E(AddGroupAdmin, addGroupAdmin)
KXN_GROUP_S_S_E(RemoveGroupAdmin, removeGroupAdmin)
KXN_GROUP_S_S_E(DeleteGroupSharedFile, deleteGroupSharedFile)
KXN_GROUP_S_S_E(UpdateGroupAnnouncement, updateGroupAnnouncement)
KXN_GROUP_S_S_S_E(ApplyJoinPublicGroup, applyJoinPublicGroup)
KXN_GROUP_S_S_S_E(DeclineJoinGroupApplication, declineJoinGroupApplication)
KXN_GROUP_S_L_E(RemoveGroupMembers, removeGroupMembers)
KXN_GROUP_S_L_E(UnblockGroupMembers, unblockGroupMembers)
KXN_GROUP_S_L_E(UnmuteGroupMembers, unmuteGroupMembers)

#undef KXN_GROUP_S_E
#undef KXN_GROUP_S_S_E
#undef KXN_GROUP_S_S_S_E
#undef KXN_GROUP_S_L_E

// ---- shared files

Napi::Value KXNGroupManager::UploadGroupSharedFile(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Text, Text, Wrapped<KXNCallback>, Error>(
        info,
        [&](const std::string& groupId, const std::string& filePath, KXNCallback* callback, KXError& error) {
            // Replaced only once every argument was read; the earlier callback's queued reports
            // still reach it through the engine's own share.
            mTransferCallback = callback->shareForEngine();
            // Two shares come from one callback: mTransferCallback keeps the first in this object
            // after the method returns, and the second goes to the engine for its reports. The
            // field holds one callback, so the next upload or download, in either form, takes its
            // place.
            std::shared_ptr<KXCallback> share = kxnTransferShare(callback, loopHolds());
            auto file =
                kxnGuard(env, [&] { return m->uploadGroupSharedFile(groupId, filePath, share, error); });
            return KXNMucSharedFile::NewFrom(env, std::move(file));
        });
}

Napi::Value KXNGroupManager::FetchGroupSharedFiles(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Text, Int, Int, Error>(info, [&](const std::string& groupId, int pageNum, int pageSize,
                                                     KXError& error) {
        return kxnSharedFileArray(
            env, kxnGuard(env, [&] { return m->fetchGroupSharedFiles(groupId, pageNum, pageSize, error); }));
    });
}

Napi::Value KXNGroupManager::DownloadGroupSharedFile(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    // savePath stands before fileId, and both are Text: a swap would pass the kind check and ask
    // the engine for a file named by a path. The Async form keeps the same order.
    return withArgs<Text, Text, Text, Wrapped<KXNCallback>, Error>(
        info, [&](const std::string& groupId, const std::string& savePath, const std::string& fileId,
                  KXNCallback* callback, KXError& error) {
            // Replaces an upload's callback too, as both directions share the field. This is
            // reached after the manager test and the argument checks, so a call that fails those
            // leaves the earlier callback in place.
            mTransferCallback = callback->shareForEngine();
            std::shared_ptr<KXCallback> share = kxnTransferShare(callback, loopHolds());
            return KXNGroup::NewFrom(env, kxnGuard(env, [&] {
                                         return m->downloadGroupSharedFile(groupId, savePath, fileId, share,
                                                                           error);
                                     }));
        });
}

// ---- Promise twins

namespace {

// These converters share one signature, (env, engine result), so a twin's last macro argument can
// name any of them. They create JavaScript values and therefore must run on the JavaScript thread,
// unlike the engine call whose result they take.
Napi::Value groupResults(Napi::Env env, const Groups& groups) { return groupArray(env, groups); }
Napi::Value groupResult(Napi::Env env, const std::shared_ptr<KXGroup>& group) { return KXNGroup::NewFrom(env, group); }
Napi::Value textResult(Napi::Env env, const std::string& text) { return Napi::String::New(env, text); }
// The qualification is needed: the parameter mutes hides the function of the same name, and an
// unqualified call would try to call the list.
Napi::Value muteResults(Napi::Env env, const KXNMuteList& mutes) { return kxnprocess::mutes(env, mutes); }
Napi::Value fileResults(Napi::Env env, const KXGroupManagerInterface::SharedFiles& files) {
    return kxnSharedFileArray(env, files);
}
// A template, because the page types the engine returns are left unnamed here; Page follows from
// the result it is given. The item kind matches the one in FetchPublicGroupsWithCursor.
template <typename Page>
Napi::Value publicCursor(Napi::Env env, const Page& page) {
    return KXNCursorResult::NewFrom(env, page, KXNCursorResult::Group);
}
template <typename Page>
Napi::Value publicPage(Napi::Env env, const Page& page) {
    return KXNPageResult::NewFrom(env, page, KXNPageResult::Group);
}
template <typename Page>
Napi::Value memberCursor(Napi::Env env, const Page& page) {
    return KXNStringCursorResult::NewFrom(env, page);
}

}  // namespace

// The two classes are filled in once and the rest passes through __VA_ARGS__. Kinds and parameters
// stand in parentheses so that their commas do not split them into separate macro arguments. The
// trailing comma in (int num, int size,) leaves room for a further parameter after them; with no
// arguments the group is simply ().
#define KXN_GROUP_TWIN(...) KXN_TWIN(KXNGroupManager, KXGroupManager, __VA_ARGS__)
// One argument fewer than the other macro: there is no engine result, so no converter is named.
#define KXN_GROUP_TWIN_VOID(...) KXN_TWIN_VOID(KXNGroupManager, KXGroupManager, __VA_ARGS__)

// Take fetchAllMyGroupsWithPageAsync: (Int, Int) are the kinds to check, num and size the names
// they get, m->fetchAllMyGroupsWithPage(num, size, e) the engine call and groupResults the
// converter for its list. m and e are not declared in these lines, so they must keep the names
// KXN_TWIN gives them. The script passes no KXError, so positions differ from the blocking form
// wherever something follows the error there. The signature is plain text that the compiler does
// not check against the kinds.
KXN_GROUP_TWIN(AllMyGroupsAsync, "allMyGroupsAsync()", (), (), m->allMyGroups(e), groupResults)
KXN_GROUP_TWIN(FetchAllMyGroupsAsync, "fetchAllMyGroupsAsync()", (), (), m->fetchAllMyGroups(e), groupResults)
KXN_GROUP_TWIN(FetchAllMyGroupsWithPageAsync, "fetchAllMyGroupsWithPageAsync(pageNum, pageSize)", (Int, Int), (int num, int size,), m->fetchAllMyGroupsWithPage(num, size, e), groupResults)
KXN_GROUP_TWIN(FetchPublicGroupsWithCursorAsync, "fetchPublicGroupsWithCursorAsync(cursor, pageSize)", (Text, Int), (const std::string& cursor, int size,), m->fetchPublicGroupsWithCursor(cursor, size, e), publicCursor)
KXN_GROUP_TWIN(FetchPublicGroupsWithPageAsync, "fetchPublicGroupsWithPageAsync(pageNum, pageSize)", (Int, Int), (int num, int size,), m->fetchPublicGroupsWithPage(num, size, e), publicPage)
KXN_GROUP_TWIN(JoinPublicGroupAsync, "joinPublicGroupAsync(groupId)", (Text), (const std::string& id,), m->joinPublicGroup(id, e), groupResult)
KXN_GROUP_TWIN(SearchPublicGroupAsync, "searchPublicGroupAsync(groupId)", (Text), (const std::string& id,), m->searchPublicGroup(id, e), groupResult)
KXN_GROUP_TWIN(BlockGroupMessageAsync, "blockGroupMessageAsync(groupId)", (Text), (const std::string& id,), m->blockGroupMessage(id, e), groupResult)
KXN_GROUP_TWIN(UnblockGroupMessageAsync, "unblockGroupMessageAsync(groupId)", (Text), (const std::string& id,), m->unblockGroupMessage(id, e), groupResult)
KXN_GROUP_TWIN_VOID(LeaveGroupAsync, "leaveGroupAsync(groupId)", (Text), (const std::string& id,), m->leaveGroup(id, e))
KXN_GROUP_TWIN_VOID(DestroyGroupAsync, "destroyGroupAsync(groupId)", (Text), (const std::string& id,), m->destroyGroup(id, e))
KXN_GROUP_TWIN(ChangeGroupSubjectAsync, "changeGroupSubjectAsync(groupId, subject)", (Text, Text), (const std::string& id, const std::string& text,), m->changeGroupSubject(id, text, e), groupResult)
KXN_GROUP_TWIN(ChangeGroupDescriptionAsync, "changeGroupDescriptionAsync(groupId, description)", (Text, Text), (const std::string& id, const std::string& text,), m->changeGroupDescription(id, text, e), groupResult)
KXN_GROUP_TWIN(ChangeGroupExtensionAsync, "changeGroupExtensionAsync(groupId, extension)", (Text, Text), (const std::string& id, const std::string& text,), m->changeGroupExtension(id, text, e), groupResult)
KXN_GROUP_TWIN(AcceptJoinGroupApplicationAsync, "acceptJoinGroupApplicationAsync(groupId, user)", (Text, Text), (const std::string& id, const std::string& user,), m->acceptJoinGroupApplication(id, user, e), groupResult)
KXN_GROUP_TWIN(AcceptInvitationFromGroupAsync, "acceptInvitationFromGroupAsync(groupId, inviter)", (Text, Text), (const std::string& id, const std::string& inviter,), m->acceptInvitationFromGroup(id, inviter, e), groupResult)
KXN_GROUP_TWIN(TransferGroupOwnerAsync, "transferGroupOwnerAsync(groupId, newOwner)", (Text, Text), (const std::string& id, const std::string& owner,), m->transferGroupOwner(id, owner, e), groupResult)
KXN_GROUP_TWIN(AddGroupAdminAsync, "addGroupAdminAsync(groupId, admin)", (Text, Text), (const std::string& id, const std::string& admin,), m->addGroupAdmin(id, admin, e), groupResult)
KXN_GROUP_TWIN(RemoveGroupAdminAsync, "removeGroupAdminAsync(groupId, admin)", (Text, Text), (const std::string& id, const std::string& admin,), m->removeGroupAdmin(id, admin, e), groupResult)
KXN_GROUP_TWIN(DeleteGroupSharedFileAsync, "deleteGroupSharedFileAsync(groupId, fileId)", (Text, Text), (const std::string& id, const std::string& file,), m->deleteGroupSharedFile(id, file, e), groupResult)
KXN_GROUP_TWIN(UpdateGroupAnnouncementAsync, "updateGroupAnnouncementAsync(groupId, announcement)", (Text, Text), (const std::string& id, const std::string& text,), m->updateGroupAnnouncement(id, text, e), groupResult)
KXN_GROUP_TWIN(ApplyJoinPublicGroupAsync, "applyJoinPublicGroupAsync(groupId, nickName, message)", (Text, Text, Text), (const std::string& id, const std::string& nick, const std::string& message,), m->applyJoinPublicGroup(id, nick, message, e), groupResult)
KXN_GROUP_TWIN(DeclineJoinGroupApplicationAsync, "declineJoinGroupApplicationAsync(groupId, user, reason)", (Text, Text, Text), (const std::string& id, const std::string& user, const std::string& reason,), m->declineJoinGroupApplication(id, user, reason, e), groupResult)
KXN_GROUP_TWIN_VOID(DeclineInvitationFromGroupAsync, "declineInvitationFromGroupAsync(groupId, inviter, reason)", (Text, Text, Text), (const std::string& id, const std::string& inviter, const std::string& reason,), m->declineInvitationFromGroup(id, inviter, reason, e))
KXN_GROUP_TWIN(RemoveGroupMembersAsync, "removeGroupMembersAsync(groupId, members)", (Text, List), (const std::string& id, const std::vector<std::string>& members,), m->removeGroupMembers(id, members, e), groupResult)
KXN_GROUP_TWIN(UnblockGroupMembersAsync, "unblockGroupMembersAsync(groupId, members)", (Text, List), (const std::string& id, const std::vector<std::string>& members,), m->unblockGroupMembers(id, members, e), groupResult)
KXN_GROUP_TWIN(UnmuteGroupMembersAsync, "unmuteGroupMembersAsync(groupId, members)", (Text, List), (const std::string& id, const std::vector<std::string>& members,), m->unmuteGroupMembers(id, members, e), groupResult)
KXN_GROUP_TWIN(AddGroupMembersAsync, "addGroupMembersAsync(groupId, members, welcomeMessage)", (Text, List, Text), (const std::string& id, const std::vector<std::string>& members, const std::string& welcome,), m->addGroupMembers(id, members, welcome, e), groupResult)
KXN_GROUP_TWIN(MuteGroupMembersAsync, "muteGroupMembersAsync(groupId, members, muteDuration)", (Text, List, Wide), (const std::string& id, const std::vector<std::string>& members, int64_t duration,), m->muteGroupMembers(id, members, duration, e), groupResult)
KXN_GROUP_TWIN(FetchGroupMembersAsync, "fetchGroupMembersAsync(groupId, cursor, pageSize)", (Text, Text, Int), (const std::string& id, const std::string& cursor, int size,), m->fetchGroupMembers(id, cursor, size, e), memberCursor)
KXN_GROUP_TWIN(FetchGroupBansAsync, "fetchGroupBansAsync(groupId, pageNum, pageSize)", (Text, Int, Int), (const std::string& id, int num, int size,), m->fetchGroupBans(id, num, size, e), kxnAsyncStrings)
KXN_GROUP_TWIN(FetchGroupMutesAsync, "fetchGroupMutesAsync(groupId, pageNum, pageSize)", (Text, Int, Int), (const std::string& id, int num, int size,), m->fetchGroupMutes(id, num, size, e), muteResults)
KXN_GROUP_TWIN(FetchGroupSharedFilesAsync, "fetchGroupSharedFilesAsync(groupId, pageNum, pageSize)", (Text, Int, Int), (const std::string& id, int num, int size,), m->fetchGroupSharedFiles(id, num, size, e), fileResults)
KXN_GROUP_TWIN(FetchGroupAnnouncementAsync, "fetchGroupAnnouncementAsync(groupId)", (Text), (const std::string& id,), m->fetchGroupAnnouncement(id, e), textResult)

#undef KXN_GROUP_TWIN
#undef KXN_GROUP_TWIN_VOID

// The optional arguments are read once the required ones passed.
Napi::Value KXNGroupManager::FetchGroupSpecificationAsync(const Napi::CallbackInfo& info) {
    // Named once because it is used twice, for the required argument and again for the optional
    // one, so both refer to the same signature.
    static constexpr const char* kSignature = "fetchGroupSpecificationAsync(groupId, fetchMembers)";
    return kxnAsyncArgs<Text>(info, kSignature, [&](std::string id) {
        const bool members = kxnOptional<KXNBool>(info, 1, false, kSignature);
        // Asked for after the arguments, where the blocking forms ask first. A bad argument is
        // thus reported even when there is no manager, and the absent manager gets an answer of
        // its own instead of plain undefined.
        KXGroupManager* m = manager();
        if (!m) return kxnAsyncNoSession(info.Env());
        // The inner lambda copies m, id and members because it is work for the pool and may
        // outlive this call, its locals and info. It touches no JavaScript value; making the group
        // object is left to groupResult.
        return kxnAsync(info, [m, id, members](KXError& e) { return m->fetchGroupSpecification(id, e, members); },
                        groupResult);
    });
}

Napi::Value KXNGroupManager::BlockGroupMembersAsync(const Napi::CallbackInfo& info) {
    static constexpr const char* kSignature = "blockGroupMembersAsync(groupId, members, reason)";
    return kxnAsyncArgs<Text, List>(info, kSignature, [&](std::string id, std::vector<std::string> members) {
        // (id, members) blocks with an empty reason, and a text in slot 2 replaces it. In the
        // blocking form slot 2 is the error and the reason sits in slot 3.
        const std::string reason = kxnOptional<KXNText>(info, 2, std::string(), kSignature);
        KXGroupManager* m = manager();
        if (!m) return kxnAsyncNoSession(info.Env());
        return kxnAsync(info, [m, id, members, reason](KXError& e) { return m->blockGroupMembers(id, members, e, reason); },
                        groupResult);
    });
}

// A setting object that holds no setting is an argument the twin cannot use (the engine would
// refuse an empty one).
Napi::Value KXNGroupManager::CreateGroupAsync(const Napi::CallbackInfo& info) {
    return kxnAsyncArgs<Text, Text, Text, Wrapped<KXNMucSetting>, List>(
        info, "createGroupAsync(subject, description, welcomeMessage, setting, members)",
        [&](std::string subject, std::string description, std::string welcome, KXNMucSetting* settingObject,
            std::vector<std::string> members) {
            // The setting is copied out of the script's object during the call itself. The work
            // later uses that copy, so giving the object another setting afterwards does not swap
            // the one that is sent.
            std::optional<KXMucSetting> setting = settingObject->getSetting();
            // Unlike createGroup, which returns undefined, this throws, naming the argument and
            // passing along info[3], the fourth one. It comes before the manager test, so an empty
            // setting object is reported even with no manager.
            if (!setting) throw kxnArgValueError(info.Env(), "setting", "hold a setting", info[3]);
            KXGroupManager* m = manager();
            if (!m) return kxnAsyncNoSession(info.Env());
            return kxnAsync(
                info,
                [m, subject, description, welcome, setting = *setting, members](KXError& e) {
                    return m->createGroup(subject, description, welcome, setting, members, e);
                },
                groupResult);
        });
}

// The transfers report to their callback as the synchronous forms do; the callback becomes the
// manager's current transfer callback as there.
Napi::Value KXNGroupManager::UploadGroupSharedFileAsync(const Napi::CallbackInfo& info) {
    return kxnAsyncArgs<Text, Text, Wrapped<KXNCallback>>(
        info, "uploadGroupSharedFileAsync(groupId, filePath, callback)", [&](std::string id, std::string filePath, KXNCallback* callback) {
            // The manager test precedes the change of mTransferCallback, so a call that cannot
            // start a transfer leaves the current callback where it was.
            KXGroupManager* m = manager();
            if (!m) return kxnAsyncNoSession(info.Env());
            mTransferCallback = callback->shareForEngine();
            // Both shares are taken here, before the work is handed over, because they come from
            // the script's callback object; the work's lambda gets just the finished share.
            std::shared_ptr<KXCallback> share = kxnTransferShare(callback, loopHolds());
            // share is captured by value, so the callback it points to lives at least as long as
            // the pending upload, whatever becomes of mTransferCallback meanwhile.
            return kxnAsync(
                info, [m, id, filePath, share](KXError& e) { return m->uploadGroupSharedFile(id, filePath, share, e); },
                [](Napi::Env env, const std::shared_ptr<KXMucSharedFile>& file) -> Napi::Value {
                    // The result is a const reference here, so the pointer is copied; the blocking
                    // form moves its local instead.
                    return KXNMucSharedFile::NewFrom(env, file);
                });
        });
}

Napi::Value KXNGroupManager::DownloadGroupSharedFileAsync(const Napi::CallbackInfo& info) {
    return kxnAsyncArgs<Text, Text, Text, Wrapped<KXNCallback>>(
        info, "downloadGroupSharedFileAsync(groupId, savePath, fileId, callback)",
        [&](std::string id, std::string savePath, std::string fileId, KXNCallback* callback) {
            KXGroupManager* m = manager();
            if (!m) return kxnAsyncNoSession(info.Env());
            mTransferCallback = callback->shareForEngine();
            std::shared_ptr<KXCallback> share = kxnTransferShare(callback, loopHolds());
            return kxnAsync(
                info,
                [m, id, savePath, fileId, share](KXError& e) {
                    // The order is id, savePath, fileId as in the blocking form; all three are
                    // strings, so the compiler would not notice a swap.
                    return m->downloadGroupSharedFile(id, savePath, fileId, share, e);
                },
                groupResult);
        });
}

}  // namespace kalvexo
