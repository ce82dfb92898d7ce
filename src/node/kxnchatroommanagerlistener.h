#ifndef KALVEXO_KXNCHATROOMMANAGERLISTENER_H
#define KALVEXO_KXNCHATROOMMANAGERLISTENER_H

#include <napi.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chatroom/kxchatroommanagerlistener.h"
#include "node/kxnenv.h"
#include "node/kxnhandover.h"

namespace kalvexo {

// "KXChatroomManagerListener": the engine's chat-room listener, each event handed over to the
// JavaScript thread with its room as a new "KXChatroom" object. The functions live in a state that
// queued records share, so a record completing after the object was collected calls nothing.
class KXNChatroomManagerListener : public Napi::ObjectWrap<KXNChatroomManagerListener>,
                                   public KXChatroomManagerListener {
public:
    static constexpr uint64_t kClassRow = 35;
    static constexpr const char* kClassName = "KXChatroomManagerListener";
    static constexpr KXNClassId kClassId = KXNClassId::ChatroomManagerListener;

    // The events, in slot order; also the index of each event's function.
    enum ChatroomCbType : int32_t {
        LeaveChatroom,
        MemberJoinedChatroom,
        MemberLeftChatroom,
        AddMutesFromChatroom,
        RemoveMutesFromChatroom,
        AddAdminFromChatroom,
        RemoveAdminFromChatroom,
        AssignOwnerFromChatroom,
        UpdateAnnouncementFromChatroom,
        EventCount
    };

    struct State {
        std::array<Napi::FunctionReference, EventCount> functions;
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNChatroomManagerListener(const Napi::CallbackInfo& info);
    ~KXNChatroomManagerListener() override;

    // ---- KXChatroomManagerListener (the session's callback thread)
    void onLeaveChatroom(std::shared_ptr<KXChatroom> chatroom, KXMuc::KXMucLeaveReason reason) override;
    void onMemberJoinedChatroom(std::shared_ptr<KXChatroom> chatroom, const std::string& member) override;
    void onMemberLeftChatroom(std::shared_ptr<KXChatroom> chatroom, const std::string& member) override;
    void onAddMutesFromChatroom(std::shared_ptr<KXChatroom> chatroom, const std::vector<std::string>& mutes,
                                int64_t expire) override;
    void onRemoveMutesFromChatroom(std::shared_ptr<KXChatroom> chatroom,
                                   const std::vector<std::string>& mutes) override;
    void onAddAdminFromChatroom(std::shared_ptr<KXChatroom> chatroom, const std::string& admin) override;
    void onRemoveAdminFromChatroom(std::shared_ptr<KXChatroom> chatroom, const std::string& admin) override;
    void onAssignOwnerFromChatroom(std::shared_ptr<KXChatroom> chatroom, const std::string& newOwner,
                                   const std::string& oldOwner) override;
    void onUpdateAnnouncementFromChatroom(std::shared_ptr<KXChatroom> chatroom,
                                          const std::string& announcement) override;

private:
    void post(ChatroomCbType type, std::shared_ptr<KXChatroom> chatroom, std::string text1,
              std::string text2 = std::string(), std::vector<std::string> members = {}, int64_t number = 0);
    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    template <ChatroomCbType type>
    void SetOn(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCHATROOMMANAGERLISTENER_H
