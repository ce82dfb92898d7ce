#include "node/kxnchatroommanager.h"

#include <optional>
#include <vector>

#include "chatroom/kxchatroommanager.h"
#include "node/kxnasync.h"
#include "node/kxnchatroom.h"
#include "node/kxnchatroommanagerlistener.h"
#include "node/kxnkinds.h"
#include "node/kxnmucsetting.h"
#include "node/kxnprocess.h"
#include "node/kxnresult.h"

namespace kalvexo {

using namespace kxnprocess;

namespace {

using Room = std::shared_ptr<KXChatroom>;
using Names = std::vector<std::string>;

// A new "KXChatroom" made before the engine is called, given what it returns (also nothing).
Napi::Value roomObject(Napi::Env env, const std::function<Room()>& call) {
    Napi::Object object = KXNChatroom::NewInstance(env);
    KXNChatroom* wrapper = KXNChatroom::Unwrap(object);
    wrapper->setChatroom(kxnGuard(env, call));
    return object;
}

}  // namespace

Napi::Object KXNChatroomManager::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using M = KXNChatroomManager;
    Napi::Function cls =
        DefineClass(env, kClassName,
                    {
                        InstanceMethod("addListener", &M::AddListener),
                        InstanceMethod("removeListener", &M::RemoveListener),
                        InstanceMethod("clearListeners", &M::ClearListeners),
                        InstanceMethod("chatroomWithId", &M::ChatroomWithId),
                        InstanceMethod("fetchAllChatrooms", &M::FetchAllChatrooms),
                        InstanceMethod("createChatroom", &M::CreateChatroom),
                        InstanceMethod("destroyChatroom", &M::DestroyChatroom),
                        InstanceMethod("changeChatroomSubject", &M::ChangeChatroomSubject),
                        InstanceMethod("changeChatroomDescription", &M::ChangeChatroomDescription),
                        InstanceMethod("changeChatroomExtension", &M::ChangeChatroomExtension),
                        InstanceMethod("fetchChatroomSpecification", &M::FetchChatroomSpecification),
                        InstanceMethod("fetchChatroomMembers", &M::FetchChatroomMembers),
                        InstanceMethod("joinChatroom", &M::JoinChatroom),
                        InstanceMethod("leaveChatroom", &M::LeaveChatroom),
                        InstanceMethod("fetchChatroomsWithCursor", &M::FetchChatroomsWithCursor),
                        InstanceMethod("fetchChatroomsWithPage", &M::FetchChatroomsWithPage),
                        InstanceMethod("joinedChatroomById", &M::JoinedChatroomById),
                        InstanceMethod("transferChatroomOwner", &M::TransferChatroomOwner),
                        InstanceMethod("addChatroomAdmin", &M::AddChatroomAdmin),
                        InstanceMethod("removeChatroomAdmin", &M::RemoveChatroomAdmin),
                        InstanceMethod("muteChatroomMembers", &M::MuteChatroomMembers),
                        InstanceMethod("unmuteChatroomMembers", &M::UnmuteChatroomMembers),
                        InstanceMethod("fetchChatroomMutes", &M::FetchChatroomMutes),
                        InstanceMethod("removeChatroomMembers", &M::RemoveChatroomMembers),
                        InstanceMethod("blockChatroomMembers", &M::BlockChatroomMembers),
                        InstanceMethod("unblockChatroomMembers", &M::UnblockChatroomMembers),
                        InstanceMethod("fetchChatroomBans", &M::FetchChatroomBans),
                        InstanceMethod("fetchChatroomAnnouncement", &M::FetchChatroomAnnouncement),
                        InstanceMethod("updateChatroomAnnouncement", &M::UpdateChatroomAnnouncement),
                        InstanceMethod("fetchAllChatroomsAsync", &M::FetchAllChatroomsAsync),
                        InstanceMethod("joinChatroomAsync", &M::JoinChatroomAsync),
                        InstanceMethod("destroyChatroomAsync", &M::DestroyChatroomAsync),
                        InstanceMethod("leaveChatroomAsync", &M::LeaveChatroomAsync),
                        InstanceMethod("changeChatroomSubjectAsync", &M::ChangeChatroomSubjectAsync),
                        InstanceMethod("changeChatroomDescriptionAsync", &M::ChangeChatroomDescriptionAsync),
                        InstanceMethod("changeChatroomExtensionAsync", &M::ChangeChatroomExtensionAsync),
                        InstanceMethod("transferChatroomOwnerAsync", &M::TransferChatroomOwnerAsync),
                        InstanceMethod("addChatroomAdminAsync", &M::AddChatroomAdminAsync),
                        InstanceMethod("removeChatroomAdminAsync", &M::RemoveChatroomAdminAsync),
                        InstanceMethod("updateChatroomAnnouncementAsync", &M::UpdateChatroomAnnouncementAsync),
                        InstanceMethod("unmuteChatroomMembersAsync", &M::UnmuteChatroomMembersAsync),
                        InstanceMethod("removeChatroomMembersAsync", &M::RemoveChatroomMembersAsync),
                        InstanceMethod("blockChatroomMembersAsync", &M::BlockChatroomMembersAsync),
                        InstanceMethod("unblockChatroomMembersAsync", &M::UnblockChatroomMembersAsync),
                        InstanceMethod("muteChatroomMembersAsync", &M::MuteChatroomMembersAsync),
                        InstanceMethod("fetchChatroomMutesAsync", &M::FetchChatroomMutesAsync),
                        InstanceMethod("fetchChatroomBansAsync", &M::FetchChatroomBansAsync),
                        InstanceMethod("fetchChatroomAnnouncementAsync", &M::FetchChatroomAnnouncementAsync),
                        InstanceMethod("fetchChatroomMembersAsync", &M::FetchChatroomMembersAsync),
                        InstanceMethod("fetchChatroomsWithCursorAsync", &M::FetchChatroomsWithCursorAsync),
                        InstanceMethod("fetchChatroomsWithPageAsync", &M::FetchChatroomsWithPageAsync),
                        InstanceMethod("fetchChatroomSpecificationAsync", &M::FetchChatroomSpecificationAsync),
                        InstanceMethod("createChatroomAsync", &M::CreateChatroomAsync),
                    });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

// ---- Listeners: held in the client's set while the engine has them.

void KXNChatroomManager::AddListener(const Napi::CallbackInfo& info) {
    if (!manager() || info.Length() < 1 || !info[0].IsObject()) return;
    KXChatroomManagerListener* listener = kxnUnwrap<KXNChatroomManagerListener>(info[0]);
    listeners()->addTo(info.Env(), manager(), &KXChatroomManager::addListener, listener,
                       info[0].As<Napi::Object>());
}

void KXNChatroomManager::RemoveListener(const Napi::CallbackInfo& info) {
    if (!manager() || info.Length() < 1 || !info[0].IsObject()) return;
    KXChatroomManagerListener* listener = kxnUnwrap<KXNChatroomManagerListener>(info[0]);
    listeners()->removeFrom(info.Env(), manager(), &KXChatroomManager::removeListener, listener);
}

void KXNChatroomManager::ClearListeners(const Napi::CallbackInfo& info) {
    if (manager()) listeners()->clearFrom(info.Env(), manager(), &KXChatroomManager::removeListener);
}

// ---- The shapes the shared helpers serve.

#define KXN_ROOM_BY_ID(Method, operation)                                    \
    Napi::Value KXNChatroomManager::Method(const Napi::CallbackInfo& info) { \
        KXChatroomManager* m = manager();                                    \
        if (!m) return info.Env().Undefined();                               \
        return process_KXChatroomPtr_Param_String_Func(                      \
            info, [m](const std::string& id) { return m->operation(id); });  \
    }

KXN_ROOM_BY_ID(ChatroomWithId, chatroomWithId)
KXN_ROOM_BY_ID(JoinedChatroomById, joinedChatroomById)

#undef KXN_ROOM_BY_ID

#define KXN_ROOM_TEXT(Method, operation)                                                \
    Napi::Value KXNChatroomManager::Method(const Napi::CallbackInfo& info) {            \
        KXChatroomManager* m = manager();                                               \
        if (!m) return info.Env().Undefined();                                          \
        return process_KXChatroomPtr_Param_String_String_Error_Func(                    \
            info, [m](const std::string& id, const std::string& text, KXError& error) { \
                return m->operation(id, text, error);                                   \
            });                                                                         \
    }

KXN_ROOM_TEXT(ChangeChatroomSubject, changeChatroomSubject)
KXN_ROOM_TEXT(ChangeChatroomDescription, changeChatroomDescription)
KXN_ROOM_TEXT(ChangeChatroomExtension, changeChatroomExtension)
KXN_ROOM_TEXT(TransferChatroomOwner, transferChatroomOwner)
KXN_ROOM_TEXT(AddChatroomAdmin, addChatroomAdmin)
KXN_ROOM_TEXT(RemoveChatroomAdmin, removeChatroomAdmin)
KXN_ROOM_TEXT(UpdateChatroomAnnouncement, updateChatroomAnnouncement)

#undef KXN_ROOM_TEXT

#define KXN_ROOM_MEMBERS(Method, operation)                                          \
    Napi::Value KXNChatroomManager::Method(const Napi::CallbackInfo& info) {         \
        KXChatroomManager* m = manager();                                            \
        if (!m) return info.Env().Undefined();                                       \
        return process_KXChatroomPtr_Param_String_MenberList_Error_Func(             \
            info, [m](const std::string& id, const Names& members, KXError& error) { \
                return m->operation(id, members, error);                             \
            });                                                                      \
    }

KXN_ROOM_MEMBERS(UnmuteChatroomMembers, unmuteChatroomMembers)
KXN_ROOM_MEMBERS(RemoveChatroomMembers, removeChatroomMembers)
KXN_ROOM_MEMBERS(BlockChatroomMembers, blockChatroomMembers)
KXN_ROOM_MEMBERS(UnblockChatroomMembers, unblockChatroomMembers)

#undef KXN_ROOM_MEMBERS

#define KXN_ROOM_VOID(Method, operation)                                                    \
    void KXNChatroomManager::Method(const Napi::CallbackInfo& info) {                       \
        KXChatroomManager* m = manager();                                                   \
        if (!m) return;                                                                     \
        process_Void_Param_String_KXError_Func(                                             \
            info, [m](const std::string& id, KXError& error) { m->operation(id, error); }); \
    }

KXN_ROOM_VOID(DestroyChatroom, destroyChatroom)
KXN_ROOM_VOID(LeaveChatroom, leaveChatroom)

#undef KXN_ROOM_VOID

Napi::Value KXNChatroomManager::JoinChatroom(const Napi::CallbackInfo& info) {
    KXChatroomManager* m = manager();
    if (!m) return info.Env().Undefined();
    return process_KXChatroomPtr_Param_String_Error_Func(
        info, [m](const std::string& id, KXError& error) { return m->joinChatroom(id, error); });
}

Napi::Value KXNChatroomManager::FetchChatroomMutes(const Napi::CallbackInfo& info) {
    KXChatroomManager* m = manager();
    if (!m) return info.Env().Undefined();
    return process_KXMucMuteList_Param_String_Int_Int_Error_Func(
        info, [m](const std::string& id, int pageNum, int pageSize, KXError& error) {
            return m->fetchChatroomMutes(id, pageNum, pageSize, error);
        });
}

Napi::Value KXNChatroomManager::FetchChatroomBans(const Napi::CallbackInfo& info) {
    KXChatroomManager* m = manager();
    if (!m) return info.Env().Undefined();
    return process_KXMucMemberList_Param_String_Int_Int_Error_Func(
        info, [m](const std::string& id, int pageNum, int pageSize, KXError& error) {
            return m->fetchChatroomBans(id, pageNum, pageSize, error);
        });
}

Napi::Value KXNChatroomManager::FetchChatroomAnnouncement(const Napi::CallbackInfo& info) {
    KXChatroomManager* m = manager();
    if (!m) return info.Env().Undefined();
    return process_String_Param_String_Error_Func(
        info, [m](const std::string& id, KXError& error) { return m->fetchChatroomAnnouncement(id, error); });
}

// ---- The methods that check their own arguments.

Napi::Value KXNChatroomManager::FetchAllChatrooms(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatroomManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Error>(info, [&](KXError& error) {
        std::vector<Room> rooms = kxnGuard(env, [&] { return m->fetchAllChatrooms(error); });
        return kxnArray(env, rooms, [env](const Room& room) { return KXNChatroom::NewFrom(env, room); });
    });
}

Napi::Value KXNChatroomManager::FetchChatroomSpecification(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatroomManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Text, Error>(info, [&](const std::string& id, KXError& error) {
        // Optional: only a boolean third argument asks for the members.
        const bool fetchMembers = kxnOptional<KXNBool>(info, 2, false);
        return roomObject(env, [&] { return m->fetchChatroomSpecification(id, error, fetchMembers); });
    });
}

Napi::Value KXNChatroomManager::MuteChatroomMembers(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatroomManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Text, List, Wide, Error>(
        info, [&](const std::string& id, const Names& members, int64_t duration, KXError& error) {
            return roomObject(env, [&] { return m->muteChatroomMembers(id, members, duration, error); });
        });
}

Napi::Value KXNChatroomManager::CreateChatroom(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatroomManager* m = manager();
    if (!m || !fits<Text, Text, Text, Wrapped<KXNMucSetting>, List, Error>(info)) return env.Undefined();
    std::string subject = kxnString(info[0]);
    std::string description = kxnString(info[1]);
    std::string welcome = kxnString(info[2]);
    // A setting object that holds no record fails the object test: nothing is sent.
    std::optional<KXMucSetting> setting = kxnUnwrap<KXNMucSetting>(info[3])->getSetting();
    if (!setting) return env.Undefined();
    Names members = kxnStringList(info[4]);
    KXError& error = Error::read(info[5]);
    return roomObject(
        env, [&] { return m->createChatroom(subject, description, welcome, *setting, members, error); });
}

Napi::Value KXNChatroomManager::FetchChatroomMembers(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatroomManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Text, Text, Int, Error>(
        info, [&](const std::string& id, const std::string& cursor, int pageSize, KXError& error) {
            auto page = kxnGuard(env, [&] { return m->fetchChatroomMembers(id, cursor, pageSize, error); });
            return KXNStringCursorResult::NewFrom(env, page);
        });
}

Napi::Value KXNChatroomManager::FetchChatroomsWithCursor(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatroomManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Text, Int, Error>(info, [&](const std::string& cursor, int pageSize, KXError& error) {
        auto page = kxnGuard(env, [&] { return m->fetchChatroomsWithCursor(cursor, pageSize, error); });
        return KXNCursorResult::NewFrom(env, page, KXNCursorResult::Chatroom);
    });
}

Napi::Value KXNChatroomManager::FetchChatroomsWithPage(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    KXChatroomManager* m = manager();
    if (!m) return env.Undefined();
    return withArgs<Int, Int, Error>(info, [&](int pageNum, int pageSize, KXError& error) {
        auto page = kxnGuard(env, [&] { return m->fetchChatroomsWithPage(pageNum, pageSize, error); });
        return KXNPageResult::NewFrom(env, page, KXNPageResult::Chatroom);
    });
}

// ---- Promise twins

namespace {

// A room object also for no room, as the synchronous forms answer.
Napi::Value roomResult(Napi::Env env, const Room& room) {
    Napi::Object object = KXNChatroom::NewInstance(env);
    KXNChatroom::Unwrap(object)->setChatroom(room);
    return object;
}
Napi::Value roomResults(Napi::Env env, const std::vector<Room>& rooms) {
    return kxnArray(env, rooms, [env](const Room& room) { return KXNChatroom::NewFrom(env, room); });
}
Napi::Value textResult(Napi::Env env, const std::string& text) { return Napi::String::New(env, text); }
Napi::Value muteResults(Napi::Env env, const KXNMuteList& list) { return mutes(env, list); }
template <typename Page>
Napi::Value memberCursor(Napi::Env env, const Page& page) {
    return KXNStringCursorResult::NewFrom(env, page);
}
template <typename Page>
Napi::Value roomCursor(Napi::Env env, const Page& page) {
    return KXNCursorResult::NewFrom(env, page, KXNCursorResult::Chatroom);
}
template <typename Page>
Napi::Value roomPage(Napi::Env env, const Page& page) {
    return KXNPageResult::NewFrom(env, page, KXNPageResult::Chatroom);
}

}  // namespace

#define KXN_ROOM_TWIN(...) KXN_TWIN(KXNChatroomManager, KXChatroomManager, __VA_ARGS__)
#define KXN_ROOM_TWIN_VOID(...) KXN_TWIN_VOID(KXNChatroomManager, KXChatroomManager, __VA_ARGS__)

KXN_ROOM_TWIN(FetchAllChatroomsAsync, "fetchAllChatroomsAsync()", (), (), m->fetchAllChatrooms(e), roomResults)
KXN_ROOM_TWIN(JoinChatroomAsync, "joinChatroomAsync(chatroomId)", (Text), (const std::string& id,), m->joinChatroom(id, e), roomResult)
KXN_ROOM_TWIN_VOID(DestroyChatroomAsync, "destroyChatroomAsync(chatroomId)", (Text), (const std::string& id,), m->destroyChatroom(id, e))
KXN_ROOM_TWIN_VOID(LeaveChatroomAsync, "leaveChatroomAsync(chatroomId)", (Text), (const std::string& id,), m->leaveChatroom(id, e))
KXN_ROOM_TWIN(ChangeChatroomSubjectAsync, "changeChatroomSubjectAsync(chatroomId, subject)", (Text, Text), (const std::string& id, const std::string& text,), m->changeChatroomSubject(id, text, e), roomResult)
KXN_ROOM_TWIN(ChangeChatroomDescriptionAsync, "changeChatroomDescriptionAsync(chatroomId, description)", (Text, Text), (const std::string& id, const std::string& text,), m->changeChatroomDescription(id, text, e), roomResult)
KXN_ROOM_TWIN(ChangeChatroomExtensionAsync, "changeChatroomExtensionAsync(chatroomId, extension)", (Text, Text), (const std::string& id, const std::string& text,), m->changeChatroomExtension(id, text, e), roomResult)
KXN_ROOM_TWIN(TransferChatroomOwnerAsync, "transferChatroomOwnerAsync(chatroomId, newOwner)", (Text, Text), (const std::string& id, const std::string& text,), m->transferChatroomOwner(id, text, e), roomResult)
KXN_ROOM_TWIN(AddChatroomAdminAsync, "addChatroomAdminAsync(chatroomId, admin)", (Text, Text), (const std::string& id, const std::string& text,), m->addChatroomAdmin(id, text, e), roomResult)
KXN_ROOM_TWIN(RemoveChatroomAdminAsync, "removeChatroomAdminAsync(chatroomId, admin)", (Text, Text), (const std::string& id, const std::string& text,), m->removeChatroomAdmin(id, text, e), roomResult)
KXN_ROOM_TWIN(UpdateChatroomAnnouncementAsync, "updateChatroomAnnouncementAsync(chatroomId, announcement)", (Text, Text), (const std::string& id, const std::string& text,), m->updateChatroomAnnouncement(id, text, e), roomResult)
KXN_ROOM_TWIN(UnmuteChatroomMembersAsync, "unmuteChatroomMembersAsync(chatroomId, members)", (Text, List), (const std::string& id, const Names& members,), m->unmuteChatroomMembers(id, members, e), roomResult)
KXN_ROOM_TWIN(RemoveChatroomMembersAsync, "removeChatroomMembersAsync(chatroomId, members)", (Text, List), (const std::string& id, const Names& members,), m->removeChatroomMembers(id, members, e), roomResult)
KXN_ROOM_TWIN(BlockChatroomMembersAsync, "blockChatroomMembersAsync(chatroomId, members)", (Text, List), (const std::string& id, const Names& members,), m->blockChatroomMembers(id, members, e), roomResult)
KXN_ROOM_TWIN(UnblockChatroomMembersAsync, "unblockChatroomMembersAsync(chatroomId, members)", (Text, List), (const std::string& id, const Names& members,), m->unblockChatroomMembers(id, members, e), roomResult)
KXN_ROOM_TWIN(MuteChatroomMembersAsync, "muteChatroomMembersAsync(chatroomId, members, muteDuration)", (Text, List, Wide), (const std::string& id, const Names& members, int64_t duration,), m->muteChatroomMembers(id, members, duration, e), roomResult)
KXN_ROOM_TWIN(FetchChatroomMutesAsync, "fetchChatroomMutesAsync(chatroomId, pageNum, pageSize)", (Text, Int, Int), (const std::string& id, int num, int size,), m->fetchChatroomMutes(id, num, size, e), muteResults)
KXN_ROOM_TWIN(FetchChatroomBansAsync, "fetchChatroomBansAsync(chatroomId, pageNum, pageSize)", (Text, Int, Int), (const std::string& id, int num, int size,), m->fetchChatroomBans(id, num, size, e), kxnAsyncStrings)
KXN_ROOM_TWIN(FetchChatroomAnnouncementAsync, "fetchChatroomAnnouncementAsync(chatroomId)", (Text), (const std::string& id,), m->fetchChatroomAnnouncement(id, e), textResult)
KXN_ROOM_TWIN(FetchChatroomMembersAsync, "fetchChatroomMembersAsync(chatroomId, cursor, pageSize)", (Text, Text, Int), (const std::string& id, const std::string& cursor, int size,), m->fetchChatroomMembers(id, cursor, size, e), memberCursor)
KXN_ROOM_TWIN(FetchChatroomsWithCursorAsync, "fetchChatroomsWithCursorAsync(cursor, pageSize)", (Text, Int), (const std::string& cursor, int size,), m->fetchChatroomsWithCursor(cursor, size, e), roomCursor)
KXN_ROOM_TWIN(FetchChatroomsWithPageAsync, "fetchChatroomsWithPageAsync(pageNum, pageSize)", (Int, Int), (int num, int size,), m->fetchChatroomsWithPage(num, size, e), roomPage)

#undef KXN_ROOM_TWIN
#undef KXN_ROOM_TWIN_VOID

// The optional argument is read once the required one passed.
Napi::Value KXNChatroomManager::FetchChatroomSpecificationAsync(const Napi::CallbackInfo& info) {
    static constexpr const char* kSignature = "fetchChatroomSpecificationAsync(chatroomId, fetchMembers)";
    return kxnAsyncArgs<Text>(info, kSignature, [&](std::string id) {
        const bool members = kxnOptional<KXNBool>(info, 1, false, kSignature);
        KXChatroomManager* m = manager();
        if (!m) return kxnAsyncNoSession(info.Env());
        return kxnAsync(info, [m, id, members](KXError& e) { return m->fetchChatroomSpecification(id, e, members); },
                        roomResult);
    });
}

// A setting object that holds no setting is an argument the twin cannot use.
Napi::Value KXNChatroomManager::CreateChatroomAsync(const Napi::CallbackInfo& info) {
    return kxnAsyncArgs<Text, Text, Text, Wrapped<KXNMucSetting>, List>(
        info, "createChatroomAsync(subject, description, welcomeMessage, setting, members)",
        [&](std::string subject, std::string description, std::string welcome, KXNMucSetting* settingObject,
            Names members) {
            std::optional<KXMucSetting> setting = settingObject->getSetting();
            if (!setting) throw kxnArgValueError(info.Env(), "setting", "hold a setting", info[3]);
            KXChatroomManager* m = manager();
            if (!m) return kxnAsyncNoSession(info.Env());
            return kxnAsync(
                info,
                [m, subject, description, welcome, setting = *setting, members](KXError& e) {
                    return m->createChatroom(subject, description, welcome, setting, members, e);
                },
                roomResult);
        });
}

}  // namespace kalvexo
