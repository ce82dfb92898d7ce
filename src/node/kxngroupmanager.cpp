#include "node/kxngroupmanager.h"

#include <string>
#include <vector>

#include "node/kxncallback.h"
#include "node/kxnerror.h"
#include "node/kxngroup.h"
#include "node/kxngroupmanagerlistener.h"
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

Napi::Array groupArray(Napi::Env env, const Groups& groups) {
    return kxnArray(env, groups,
                    [env](const std::shared_ptr<KXGroup>& group) { return KXNGroup::NewFrom(env, group); });
}

}  // namespace

Napi::Object KXNGroupManager::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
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
        });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

// ---- listeners

// Unlike the chat-room and contact twins, a missing or non-listener argument throws (the
// unwrap's TypeError) and registers nothing.
void KXNGroupManager::AddListener(const Napi::CallbackInfo& info) {
    if (!manager()) return;
    KXGroupManagerListener* listener = kxnUnwrap<KXNGroupManagerListener>(info[0]);
    listeners()->addTo(info.Env(), manager(), &KXGroupManager::addListener, listener,
                       info[0].As<Napi::Object>());
}

void KXNGroupManager::RemoveListener(const Napi::CallbackInfo& info) {
    if (!manager()) return;
    KXGroupManagerListener* listener = kxnUnwrap<KXNGroupManagerListener>(info[0]);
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
    if (!m) return env.Undefined();
    return withArgs<Text>(info, [&](const std::string& groupId) {
        return KXNGroup::NewFrom(env, kxnGuard(env, [&] { return m->groupWithId(groupId); }));
    });
}

Napi::Value KXNGroupManager::AllMyGroups(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Error>(info, [&](KXError& error) {
        return groupArray(env, kxnGuard(env, [&] { return m->allMyGroups(error); }));
    });
}

Napi::Value KXNGroupManager::LoadAllMyGroupsFromDB(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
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
        return KXNCursorResult::NewFrom(env, page, KXNCursorResult::Group);
    });
}

Napi::Value KXNGroupManager::FetchPublicGroupsWithPage(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Int, Int, Error>(info, [&](int pageNum, int pageSize, KXError& error) {
        auto page = kxnGuard(env, [&] { return m->fetchPublicGroupsWithPage(pageNum, pageSize, error); });
        return KXNPageResult::NewFrom(env, page, KXNPageResult::Group);
    });
}

Napi::Value KXNGroupManager::FetchGroupSpecification(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Text, Error>(info, [&](const std::string& groupId, KXError& error) {
        // Only a real boolean asks for the members.
        bool fetchMembers = info.Length() >= 3 && info[2].IsBoolean() && info[2].As<Napi::Boolean>().Value();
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
    return process_KXMucMemberList_Param_String_Int_Int_Error_Func(
        info, [m](const std::string& groupId, int pageNum, int pageSize, KXError& error) {
            return m->fetchGroupBans(groupId, pageNum, pageSize, error);
        });
}

Napi::Value KXNGroupManager::FetchGroupMutes(const Napi::CallbackInfo& info) {
    KXGroupManager* m = manager();
    if (!m) return info.Env().Undefined();
    return process_KXMucMuteList_Param_String_Int_Int_Error_Func(
        info, [m](const std::string& groupId, int pageNum, int pageSize, KXError& error) {
            return m->fetchGroupMutes(groupId, pageNum, pageSize, error);
        });
}

Napi::Value KXNGroupManager::FetchGroupAnnouncement(const Napi::CallbackInfo& info) {
    KXGroupManager* m = manager();
    if (!m) return info.Env().Undefined();
    return process_String_Param_String_Error_Func(
        info, [m](const std::string& groupId, KXError& error) { return m->fetchGroupAnnouncement(groupId, error); });
}

// ---- creation, membership

Napi::Value KXNGroupManager::CreateGroup(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m || !fits<Text, Text, Text, Wrapped<KXNMucSetting>, List, Error>(info)) return env.Undefined();
    std::string subject = kxnString(info[0]);
    std::string description = kxnString(info[1]);
    std::string welcome = kxnString(info[2]);
    // A setting object that holds no setting fails like a wrong kind: nothing is sent.
    std::optional<KXMucSetting> setting = kxnUnwrap<KXNMucSetting>(info[3])->getSetting();
    if (!setting) return env.Undefined();
    std::vector<std::string> members = kxnStringList(info[4]);
    KXError& error = Error::read(info[5]);
    return KXNGroup::NewFrom(
        env, kxnGuard(env, [&] { return m->createGroup(subject, description, welcome, *setting, members, error); }));
}

void KXNGroupManager::LeaveGroup(const Napi::CallbackInfo& info) {
    KXGroupManager* m = manager();
    if (!m) return;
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
    withArgs<Text, Text, Text, Error>(
        info, run(info.Env(),
                  [m](const std::string& groupId, const std::string& inviter, const std::string& reason,
                      KXError& error) { m->declineInvitationFromGroup(groupId, inviter, reason, error); }));
}

Napi::Value KXNGroupManager::AddGroupMembers(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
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
        std::string reason = info.Length() >= 4 && info[3].IsString() ? kxnString(info[3]) : std::string();
        return KXNGroup::NewFrom(
            env, kxnGuard(env, [&] { return m->blockGroupMembers(groupId, members, error, reason); }));
    });
}

Napi::Value KXNGroupManager::MuteGroupMembers(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXGroupManager* m = manager();
    if (!m) return env.Undefined();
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

#define KXN_GROUP_S_L_E(Method, op)                                                                           \
    Napi::Value KXNGroupManager::Method(const Napi::CallbackInfo& info) {                                    \
        KXGroupManager* m = manager();                                                                       \
        if (!m) return info.Env().Undefined();                                                               \
        return process_KXGroupPtr_Param_String_MenberList_Error_Func(                                        \
            info, [m](const std::string& groupId, const std::vector<std::string>& members, KXError& error) { \
                return m->op(groupId, members, error);                                                       \
            });                                                                                              \
    }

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
            std::shared_ptr<KXCallback> share = mTransferCallback;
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
    return withArgs<Text, Text, Text, Wrapped<KXNCallback>, Error>(
        info, [&](const std::string& groupId, const std::string& savePath, const std::string& fileId,
                  KXNCallback* callback, KXError& error) {
            mTransferCallback = callback->shareForEngine();
            std::shared_ptr<KXCallback> share = mTransferCallback;
            return KXNGroup::NewFrom(env, kxnGuard(env, [&] {
                                         return m->downloadGroupSharedFile(groupId, savePath, fileId, share,
                                                                           error);
                                     }));
        });
}

}  // namespace kalvexo
