#ifndef KALVEXO_KXNCHATROOM_H
#define KALVEXO_KXNCHATROOM_H

#include <memory>

#include "node/kxnplainwrap.h"

namespace kalvexo {

class KXChatroom;
class KXChatroomManager;

// "KXChatroom": a chat-room record shared with the engine (empty when none was given); no
// members yet.
class KXNChatroom : public KXNPlainWrap<KXNChatroom> {
public:
    static constexpr uint64_t kClassRow = 34;
    static constexpr const char* kClassName = "KXChatroom";
    static constexpr KXNClassId kClassId = KXNClassId::Chatroom;
    using KXNPlainWrap::KXNPlainWrap;

    void setChatroom(std::shared_ptr<KXChatroom> chatroom) { mChatroom = std::move(chatroom); }
    const std::shared_ptr<KXChatroom>& getChatroom() const { return mChatroom; }

private:
    std::shared_ptr<KXChatroom> mChatroom;
};

// "KXChatroomManagerListener": no members yet.
class KXNChatroomManagerListener : public KXNPlainWrap<KXNChatroomManagerListener> {
public:
    static constexpr uint64_t kClassRow = 35;
    static constexpr const char* kClassName = "KXChatroomManagerListener";
    static constexpr KXNClassId kClassId = KXNClassId::ChatroomManagerListener;
    using KXNPlainWrap::KXNPlainWrap;
};

// "KXChatroomManager": the client's chat-room manager; no members yet.
class KXNChatroomManager : public KXNManagerWrap<KXNChatroomManager, KXChatroomManager> {
public:
    static constexpr uint64_t kClassRow = 36;
    static constexpr const char* kClassName = "KXChatroomManager";
    static constexpr KXNClassId kClassId = KXNClassId::ChatroomManager;
    using KXNManagerWrap::KXNManagerWrap;

    void setChatroomManager(KXChatroomManager* manager, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                            Napi::Object clientObject) {
        attach(manager, client, std::move(clients), clientObject);
    }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCHATROOM_H
