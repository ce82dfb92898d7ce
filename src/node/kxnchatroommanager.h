#ifndef KALVEXO_KXNCHATROOMMANAGER_H
#define KALVEXO_KXNCHATROOMMANAGER_H

#include <napi.h>

#include <memory>

#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXChatroomManager;

// "KXChatroomManager": the client's chat-room manager; every method calls the engine at once on
// the JavaScript thread. Registered listeners are held in the client's listener set of this
// manager.
class KXNChatroomManager : public KXNManagerWrap<KXNChatroomManager, KXChatroomManager> {
public:
    static constexpr uint64_t kClassRow = 36;
    static constexpr const char* kClassName = "KXChatroomManager";
    static constexpr KXNClassId kClassId = KXNClassId::ChatroomManager;
    using KXNManagerWrap::KXNManagerWrap;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);

    void setChatroomManager(KXChatroomManager* manager, KXClient* client,
                            std::shared_ptr<KXNClientSet> clients, Napi::Object clientObject) {
        attach(manager, client, std::move(clients), clientObject);
    }

private:
    void AddListener(const Napi::CallbackInfo& info);
    void RemoveListener(const Napi::CallbackInfo& info);
    void ClearListeners(const Napi::CallbackInfo& info);
    Napi::Value ChatroomWithId(const Napi::CallbackInfo& info);
    Napi::Value FetchAllChatrooms(const Napi::CallbackInfo& info);
    Napi::Value CreateChatroom(const Napi::CallbackInfo& info);
    void DestroyChatroom(const Napi::CallbackInfo& info);
    Napi::Value ChangeChatroomSubject(const Napi::CallbackInfo& info);
    Napi::Value ChangeChatroomDescription(const Napi::CallbackInfo& info);
    Napi::Value ChangeChatroomExtension(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomSpecification(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomMembers(const Napi::CallbackInfo& info);
    Napi::Value JoinChatroom(const Napi::CallbackInfo& info);
    void LeaveChatroom(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomsWithCursor(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomsWithPage(const Napi::CallbackInfo& info);
    Napi::Value JoinedChatroomById(const Napi::CallbackInfo& info);
    Napi::Value TransferChatroomOwner(const Napi::CallbackInfo& info);
    Napi::Value AddChatroomAdmin(const Napi::CallbackInfo& info);
    Napi::Value RemoveChatroomAdmin(const Napi::CallbackInfo& info);
    Napi::Value MuteChatroomMembers(const Napi::CallbackInfo& info);
    Napi::Value UnmuteChatroomMembers(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomMutes(const Napi::CallbackInfo& info);
    Napi::Value RemoveChatroomMembers(const Napi::CallbackInfo& info);
    Napi::Value BlockChatroomMembers(const Napi::CallbackInfo& info);
    Napi::Value UnblockChatroomMembers(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomBans(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomAnnouncement(const Napi::CallbackInfo& info);
    Napi::Value UpdateChatroomAnnouncement(const Napi::CallbackInfo& info);
    // The Promise twins of the calls that wait for the REST service.
    Napi::Value FetchAllChatroomsAsync(const Napi::CallbackInfo& info);
    Napi::Value JoinChatroomAsync(const Napi::CallbackInfo& info);
    Napi::Value DestroyChatroomAsync(const Napi::CallbackInfo& info);
    Napi::Value LeaveChatroomAsync(const Napi::CallbackInfo& info);
    Napi::Value ChangeChatroomSubjectAsync(const Napi::CallbackInfo& info);
    Napi::Value ChangeChatroomDescriptionAsync(const Napi::CallbackInfo& info);
    Napi::Value ChangeChatroomExtensionAsync(const Napi::CallbackInfo& info);
    Napi::Value TransferChatroomOwnerAsync(const Napi::CallbackInfo& info);
    Napi::Value AddChatroomAdminAsync(const Napi::CallbackInfo& info);
    Napi::Value RemoveChatroomAdminAsync(const Napi::CallbackInfo& info);
    Napi::Value UpdateChatroomAnnouncementAsync(const Napi::CallbackInfo& info);
    Napi::Value UnmuteChatroomMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value RemoveChatroomMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value BlockChatroomMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value UnblockChatroomMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value MuteChatroomMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomMutesAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomBansAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomAnnouncementAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomMembersAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomsWithCursorAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomsWithPageAsync(const Napi::CallbackInfo& info);
    Napi::Value FetchChatroomSpecificationAsync(const Napi::CallbackInfo& info);
    Napi::Value CreateChatroomAsync(const Napi::CallbackInfo& info);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCHATROOMMANAGER_H
