#ifndef KALVEXO_KXNCHATROOM_H
#define KALVEXO_KXNCHATROOM_H

#include <napi.h>

#include <memory>

#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXChatroom;

// "KXChatroom": a read-only view of a chat-room record shared with the engine (empty when none was
// given; every method then answers undefined). Each call reads the record as it is then.
class KXNChatroom : public KXNPlainWrap<KXNChatroom> {
public:
    static constexpr uint64_t kClassRow = 34;
    static constexpr const char* kClassName = "KXChatroom";
    static constexpr KXNClassId kClassId = KXNClassId::Chatroom;
    using KXNPlainWrap::KXNPlainWrap;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);

    static Napi::Object NewFrom(Napi::Env env, std::shared_ptr<KXChatroom> chatroom) {
        Napi::Object object;
        NewWrapped(env, object)->setChatroom(std::move(chatroom));
        return object;
    }

    void setChatroom(std::shared_ptr<KXChatroom> chatroom) { mChatroom = std::move(chatroom); }
    const std::shared_ptr<KXChatroom>& getChatroom() const { return mChatroom; }

private:
    Napi::Value ChatroomId(const Napi::CallbackInfo& info);
    Napi::Value ChatroomSubject(const Napi::CallbackInfo& info);
    Napi::Value ChatroomDescription(const Napi::CallbackInfo& info);
    Napi::Value Owner(const Napi::CallbackInfo& info);
    Napi::Value ChatroomSetting(const Napi::CallbackInfo& info);
    Napi::Value ChatroomMemberCount(const Napi::CallbackInfo& info);
    Napi::Value ChatroomMemberMaxCount(const Napi::CallbackInfo& info);
    Napi::Value ChatroomMembers(const Napi::CallbackInfo& info);
    Napi::Value ChatroomBans(const Napi::CallbackInfo& info);
    Napi::Value ChatroomAdmins(const Napi::CallbackInfo& info);
    Napi::Value ChatroomMutes(const Napi::CallbackInfo& info);
    Napi::Value ChatroomMemberType(const Napi::CallbackInfo& info);
    Napi::Value ChatroomAnnouncement(const Napi::CallbackInfo& info);

    std::shared_ptr<KXChatroom> mChatroom;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCHATROOM_H
