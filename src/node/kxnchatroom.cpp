#include "node/kxnchatroom.h"

#include "model/kxchatroom.h"
#include "node/kxnmucsetting.h"
#include "node/kxnprocess.h"

namespace kalvexo {

Napi::Object KXNChatroom::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using C = KXNChatroom;
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("chatroomId", &C::ChatroomId),
                                         InstanceMethod("chatroomSubject", &C::ChatroomSubject),
                                         InstanceMethod("chatroomDescription", &C::ChatroomDescription),
                                         InstanceMethod("owner", &C::Owner),
                                         InstanceMethod("chatroomSetting", &C::ChatroomSetting),
                                         InstanceMethod("chatroomMemberCount", &C::ChatroomMemberCount),
                                         InstanceMethod("chatroomMemberMaxCount", &C::ChatroomMemberMaxCount),
                                         InstanceMethod("chatroomMembers", &C::ChatroomMembers),
                                         InstanceMethod("chatroomBans", &C::ChatroomBans),
                                         InstanceMethod("chatroomAdmins", &C::ChatroomAdmins),
                                         InstanceMethod("chatroomMutes", &C::ChatroomMutes),
                                         InstanceMethod("chatroomMemberType", &C::ChatroomMemberType),
                                         InstanceMethod("chatroomAnnouncement", &C::ChatroomAnnouncement),
                                     });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

#define KXN_CHATROOM_TEXT(Method, getter)                             \
    Napi::Value KXNChatroom::Method(const Napi::CallbackInfo& info) { \
        if (!mChatroom) return info.Env().Undefined();                \
        return Napi::String::New(info.Env(), mChatroom->getter());    \
    }

KXN_CHATROOM_TEXT(ChatroomId, chatroomId)
KXN_CHATROOM_TEXT(ChatroomSubject, chatroomSubject)
KXN_CHATROOM_TEXT(ChatroomDescription, chatroomDescription)
KXN_CHATROOM_TEXT(Owner, owner)
KXN_CHATROOM_TEXT(ChatroomAnnouncement, chatroomAnnouncement)

#undef KXN_CHATROOM_TEXT

#define KXN_CHATROOM_NUMBER(Method, getter)                           \
    Napi::Value KXNChatroom::Method(const Napi::CallbackInfo& info) { \
        if (!mChatroom) return info.Env().Undefined();                \
        return Napi::Number::New(info.Env(), mChatroom->getter());    \
    }

KXN_CHATROOM_NUMBER(ChatroomMemberCount, chatroomMemberCount)
KXN_CHATROOM_NUMBER(ChatroomMemberMaxCount, chatroomMemberMaxCount)
KXN_CHATROOM_NUMBER(ChatroomMemberType, chatroomMemberType)

#undef KXN_CHATROOM_NUMBER

#define KXN_CHATROOM_NAMES(Method, getter)                                                  \
    Napi::Value KXNChatroom::Method(const Napi::CallbackInfo& info) {                       \
        if (!mChatroom) return info.Env().Undefined();                                      \
        std::shared_ptr<KXChatroom> room = mChatroom;                                       \
        return process_KXMucMemberList_Param_Func(info, [room] { return room->getter(); }); \
    }

KXN_CHATROOM_NAMES(ChatroomMembers, chatroomMembers)
KXN_CHATROOM_NAMES(ChatroomBans, chatroomBans)
// The admins now in the room, not every admin.
KXN_CHATROOM_NAMES(ChatroomAdmins, chatroomAdmins)

#undef KXN_CHATROOM_NAMES

Napi::Value KXNChatroom::ChatroomMutes(const Napi::CallbackInfo& info) {
    if (!mChatroom) return info.Env().Undefined();
    std::shared_ptr<KXChatroom> room = mChatroom;
    return process_KXMucMuteList_Param_Func(info, [room] { return room->chatroomMutes(); });
}

Napi::Value KXNChatroom::ChatroomSetting(const Napi::CallbackInfo& info) {
    if (!mChatroom) return info.Env().Undefined();
    Napi::Object object = KXNMucSetting::NewInstance(info.Env());
    // Shared with the room as it is now; an empty pointer gives an empty setting object.
    KXNMucSetting::Unwrap(object)->setSetting(mChatroom->chatroomSetting());
    return object;
}

}  // namespace kalvexo
