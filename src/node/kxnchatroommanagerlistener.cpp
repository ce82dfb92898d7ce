#include "node/kxnchatroommanagerlistener.h"

#include "node/kxnchatroom.h"
#include "node/kxnutil.h"

namespace kalvexo {

namespace {

using L = KXNChatroomManagerListener;

// One chat-room event on its way to the JavaScript thread; it holds the room until it ends.
class ChatroomRecord : public KXNRecord {
public:
    ChatroomRecord(std::shared_ptr<L::State> state, L::ChatroomCbType type,
                   std::shared_ptr<KXChatroom> chatroom, std::string text1, std::string text2,
                   std::vector<std::string> members, int64_t number)
        : mState(std::move(state)),
          mType(type),
          mText1(std::move(text1)),
          mText2(std::move(text2)),
          mChatroom(std::move(chatroom)),
          mMembers(std::move(members)),
          mNumber(number) {}

    void complete(Napi::Env env) override {
        if (mType < 0 || mType >= L::EventCount) return;
        Napi::FunctionReference& function = mState->functions[mType];
        if (function.IsEmpty()) return;
        Napi::Object room = KXNChatroom::NewFrom(env, std::move(mChatroom));
        // At most three arguments: no list of them on the heap per event.
        napi_value args[3] = {room, nullptr, nullptr};
        size_t count = 2;
        switch (mType) {
            case L::LeaveChatroom:
                args[1] = Napi::Number::New(env, static_cast<double>(mNumber));
                break;
            case L::AddMutesFromChatroom:
                args[1] = kxnStrings(env, mMembers);
                args[2] = Napi::Number::New(env, static_cast<double>(mNumber));
                count = 3;
                break;
            case L::RemoveMutesFromChatroom:
                args[1] = kxnStrings(env, mMembers);
                break;
            case L::AssignOwnerFromChatroom:
                args[1] = Napi::String::New(env, mText1);
                args[2] = Napi::String::New(env, mText2);
                count = 3;
                break;
            default:
                args[1] = Napi::String::New(env, mText1);
                break;
        }
        kxnCallListener(env, function, count, args);
    }

private:
    std::shared_ptr<L::State> mState;
    L::ChatroomCbType mType;
    std::string mText1;
    std::string mText2;
    std::shared_ptr<KXChatroom> mChatroom;
    std::vector<std::string> mMembers;
    int64_t mNumber;
};

}  // namespace

Napi::Object KXNChatroomManagerListener::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<LeaveChatroom>>("onLeaveChatroom"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<MemberJoinedChatroom>>(
                "onMemberJoinedChatroom"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<MemberLeftChatroom>>("onMemberLeftChatroom"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<AddMutesFromChatroom>>(
                "onAddMutesFromChatroom"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<RemoveMutesFromChatroom>>(
                "onRemoveMutesFromChatroom"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<AddAdminFromChatroom>>(
                "onAddAdminFromChatroom"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<RemoveAdminFromChatroom>>(
                "onRemoveAdminFromChatroom"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<AssignOwnerFromChatroom>>(
                "onAssignOwnerFromChatroom"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<UpdateAnnouncementFromChatroom>>(
                "onUpdateAnnouncementFromChatroom"),
        });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNChatroomManagerListener::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

KXNChatroomManagerListener::KXNChatroomManagerListener(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNChatroomManagerListener>(info), mHandOver(KXNEnv::get(info.Env()).handOver()) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

KXNChatroomManagerListener::~KXNChatroomManagerListener() {
    // On the JavaScript thread, in reverse event order; the state itself may end later elsewhere.
    for (size_t i = EventCount; i-- > 0;) mState->functions[i].Reset();
}

void KXNChatroomManagerListener::post(ChatroomCbType type, std::shared_ptr<KXChatroom> chatroom,
                                      std::string text1, std::string text2, std::vector<std::string> members,
                                      int64_t number) {
    mHandOver->post(std::make_unique<ChatroomRecord>(mState, type, std::move(chatroom), std::move(text1),
                                                     std::move(text2), std::move(members), number));
}

void KXNChatroomManagerListener::onLeaveChatroom(std::shared_ptr<KXChatroom> chatroom,
                                                 KXMuc::KXMucLeaveReason reason) {
    post(LeaveChatroom, std::move(chatroom), std::string(), std::string(), {},
         static_cast<int64_t>(static_cast<uint32_t>(reason)));
}

void KXNChatroomManagerListener::onMemberJoinedChatroom(std::shared_ptr<KXChatroom> chatroom,
                                                        const std::string& member) {
    post(MemberJoinedChatroom, std::move(chatroom), member);
}

void KXNChatroomManagerListener::onMemberLeftChatroom(std::shared_ptr<KXChatroom> chatroom,
                                                      const std::string& member) {
    post(MemberLeftChatroom, std::move(chatroom), member);
}

void KXNChatroomManagerListener::onAddMutesFromChatroom(std::shared_ptr<KXChatroom> chatroom,
                                                        const std::vector<std::string>& mutes,
                                                        int64_t expire) {
    post(AddMutesFromChatroom, std::move(chatroom), std::string(), std::string(), mutes, expire);
}

void KXNChatroomManagerListener::onRemoveMutesFromChatroom(std::shared_ptr<KXChatroom> chatroom,
                                                           const std::vector<std::string>& mutes) {
    post(RemoveMutesFromChatroom, std::move(chatroom), std::string(), std::string(), mutes);
}

void KXNChatroomManagerListener::onAddAdminFromChatroom(std::shared_ptr<KXChatroom> chatroom,
                                                        const std::string& admin) {
    post(AddAdminFromChatroom, std::move(chatroom), admin);
}

void KXNChatroomManagerListener::onRemoveAdminFromChatroom(std::shared_ptr<KXChatroom> chatroom,
                                                           const std::string& admin) {
    post(RemoveAdminFromChatroom, std::move(chatroom), admin);
}

void KXNChatroomManagerListener::onAssignOwnerFromChatroom(std::shared_ptr<KXChatroom> chatroom,
                                                           const std::string& newOwner,
                                                           const std::string& oldOwner) {
    post(AssignOwnerFromChatroom, std::move(chatroom), newOwner, oldOwner);
}

void KXNChatroomManagerListener::onUpdateAnnouncementFromChatroom(std::shared_ptr<KXChatroom> chatroom,
                                                                  const std::string& announcement) {
    post(UpdateAnnouncementFromChatroom, std::move(chatroom), announcement);
}

Napi::Value KXNChatroomManagerListener::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

template <KXNChatroomManagerListener::ChatroomCbType type>
void KXNChatroomManagerListener::SetOn(const Napi::CallbackInfo&, const Napi::Value& value) {
    if (value.IsFunction()) mState->functions[type] = Napi::Persistent(value.As<Napi::Function>());
}

}  // namespace kalvexo
