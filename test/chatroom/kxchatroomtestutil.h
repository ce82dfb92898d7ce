#ifndef KALVEXO_TEST_KXCHATROOMTESTUTIL_H
#define KALVEXO_TEST_KXCHATROOMTESTUTIL_H

// A chat-room manager of one user over the loopback chat server (connection, room notifications)
// and the loopback HTTP service (the REST side, scripted per test), with a recorder of every
// listener event and list report.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/kxchatmanager.h"
#include "chatroom/kxchatroommanager.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "protocol/kxcryptoadapter.h"
#include "runtime/kxpathutil.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestengine.h"
#include "support/kxtesteventlog.h"
#include "support/kxtestservice.h"
#include "support/kxtestsqlite.h"

namespace kalvexo {
namespace test {

constexpr auto kRoomEventWait = std::chrono::seconds(15);

// Events as short texts in arrival order: "leave <room> <reason>", "joined <room> <member>",
// "left <room> <member>", "mutes <room> <a,b> <expiry>", "unmutes <room> <a,b>",
// "admin+ <room> <name>", "admin- <room> <name>", "owner <room> <new> <old>",
// "announcement <room> <text>", and "list <a,b>" for each list report.
class RoomEvents : public KXChatroomManagerListener, public EventLog {
public:
    explicit RoomEvents(std::string tag = std::string()) : EventLog(kRoomEventWait), mTag(std::move(tag)) {}
    void onLeaveChatroom(std::shared_ptr<KXChatroom> c, KXMuc::KXMucLeaveReason reason) override {
        add("leave " + c->chatroomId() + " " + std::to_string(static_cast<int>(reason)));
    }
    void onMemberJoinedChatroom(std::shared_ptr<KXChatroom> c, const std::string& m) override {
        add("joined " + c->chatroomId() + " " + m);
    }
    void onMemberLeftChatroom(std::shared_ptr<KXChatroom> c, const std::string& m) override {
        add("left " + c->chatroomId() + " " + m);
    }
    void onAddMutesFromChatroom(std::shared_ptr<KXChatroom> c, const std::vector<std::string>& m,
                                int64_t e) override {
        add("mutes " + c->chatroomId() + " " + join(m) + " " + std::to_string(e));
    }
    void onRemoveMutesFromChatroom(std::shared_ptr<KXChatroom> c,
                                   const std::vector<std::string>& m) override {
        add("unmutes " + c->chatroomId() + " " + join(m));
    }
    void onAddAdminFromChatroom(std::shared_ptr<KXChatroom> c, const std::string& a) override {
        add("admin+ " + c->chatroomId() + " " + a);
    }
    void onRemoveAdminFromChatroom(std::shared_ptr<KXChatroom> c, const std::string& a) override {
        add("admin- " + c->chatroomId() + " " + a);
    }
    void onAssignOwnerFromChatroom(std::shared_ptr<KXChatroom> c, const std::string& n,
                                   const std::string& o) override {
        add("owner " + c->chatroomId() + " " + n + " " + o);
    }
    void onUpdateAnnouncementFromChatroom(std::shared_ptr<KXChatroom> c, const std::string& t) override {
        add("announcement " + c->chatroomId() + " " + t);
    }
    void list(const std::vector<std::shared_ptr<KXChatroom>>& rooms) {
        std::vector<std::string> ids;
        for (const auto& r : rooms) ids.push_back(r->chatroomId());
        add("list " + join(ids));
    }

    static std::string join(const std::vector<std::string>& names) {
        std::string text;
        for (const auto& n : names) text += (text.empty() ? "" : ",") + n;
        return text;
    }
    void add(const std::string& event) { EventLog::add(mTag + event); }
    // Waits for count events in all.
    bool waitCount(size_t count) { return waitFor("", count); }
    std::vector<std::string> lists() {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.rfind(mTag + "list", 0) == 0) out.push_back(e);
        }
        return out;
    }

private:
    std::string mTag;
};

// The REST answers of the chat-room paths of the service (application key "org#app").
inline std::string roomPath(const std::string& id, const std::string& tail = std::string()) {
    return "/org/app/chatrooms/" + id + tail;
}
inline ServiceReply specReply(const std::string& id, const std::string& permission, int count = 1,
                              int maxUsers = 200, const std::string& owner = "owner1") {
    return ServiceReply()
        .at(roomPath(id))
        .forMethod("GET")
        .withBody(R"({"data":[{"id":")" + id + R"(","name":"room )" + id + R"(","owner":")" + owner +
                  R"(","permission":")" + permission + R"(","affiliations_count":)" + std::to_string(count) +
                  R"(,"maxusers":)" + std::to_string(maxUsers) + R"(,"roles":[]}]})");
}
inline ServiceReply rolesReply(const std::string& id, const std::string& body = R"({"data":[]})") {
    return ServiceReply().at(roomPath(id, "/roles")).forMethod("GET").withBody(body);
}
inline ServiceReply resultReply(const std::string& id, const std::string& tail, const std::string& method) {
    return ServiceReply().at(roomPath(id, tail)).forMethod(method).withBody(R"({"data":{"result":true}})");
}

// The service's refusal of an operation the user may not do (703 for chat rooms).
inline ServiceReply deniedReply(const std::string& id, const std::string& tail, const std::string& method) {
    return ServiceReply()
        .at(roomPath(id, tail))
        .forMethod(method)
        .withStatus(403)
        .withBody(R"({"error":"forbidden_op","error_description":"you have no permission to do this"})");
}

// One user's engine parts, wired as the facade wires them, with the waits shortened.
class RoomUser : public LoopbackStore {
public:
    RoomUser(TestChatServer& server, TestService& rest, const std::string& root, const std::string& user)
        : LoopbackStore(root, [&](KXChatConfigs& c) { useDirectChatServer(c, server.virloPort(), rest.url("")); }),
          mUser(user) {
        configManager->setTimeouts({3, 3, 3});
        session = std::make_shared<KXSessionManager>(configManager);
        session->getChatClient()->setCryptoHandler(&crypto);
        shortenSessionDelays(*session);
        session->setCheckConnectTimeoutMs(3000);
        chat = std::make_unique<KXChatManager>(configManager, session, database);
        session->addConnectionListener(chat.get());
        rooms = std::make_unique<KXChatroomManager>(configManager, session, database, chat.get());
        rooms->mucManager()->setRequestTimeout(3);
        KXChatManager* chatManager = chat.get();
        RoomEvents* recorder = &events;
        rooms->setChatroomListUpdateCallback(
            [chatManager, recorder](const std::vector<std::shared_ptr<KXChatroom>>& list) {
                chatManager->onUpdateMyChatroomList(list);
                recorder->list(list);
            });
        session->addConnectionListener(rooms.get());
        rooms->addListener(&events);
    }
    ~RoomUser() {
        rooms->removeListener(&events);
        session->removeConnectionListener(rooms.get());
        session->removeConnectionListener(chat.get());
        session->logout();
        chat->onDestroy();
        rooms->onDestroy();
        session->clearTasksBeforeDestroy();
        rooms.reset();
        chat.reset();
        session.reset();
    }

    // The user's store, or another user's of the same work folder.
    void openStore(const std::string& user = std::string()) {
        ASSERT_TRUE(database->open(user.empty() ? mUser : user, "", false));
    }
    // Logs in over the chat server (as the user, or as another one) and runs the login hooks as
    // the facade does.
    void login(bool waitConnected = true, const std::string& as = std::string()) {
        const std::string user = as.empty() ? mUser : as;
        openStore(user);
        auto error = session->login(user, "tok-" + user, KXSessionManager::TOKEN);
        ASSERT_EQ(0, error->code);
        if (waitConnected) {
            ASSERT_TRUE(waitUntil([&] { return session->isConnected(); }));
        }
        session->onInit();
        chat->onInit();
        rooms->onInit();
    }
    // Runs everything already posted to the callback thread.
    void flushCallbacks() {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        session->getCallbackThread()->executeTask([&] {
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, kRoomEventWait, [&] { return done; });
    }
    template <typename Predicate>
    static bool waitUntil(Predicate predicate) {
        const auto deadline = std::chrono::steady_clock::now() + kRoomEventWait;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    // A stored room row, as the store writes it.
    void storeRoom(const std::string& id, const std::string& owner = "owner1") {
        auto room = std::make_shared<KXChatroom>(id);
        room->mucPrivate()->setOwner(owner);
        room->mucPrivate()->setMemberType(0);
        ASSERT_TRUE(database->insertChatroom(room));
    }
    // Logs out and ends the login hooks, as the facade's logout does.
    void logout() {
        session->logout();
        session->onDestroy();
        chat->onDestroy();
        rooms->onDestroy();
        database->close();
    }
    std::string cli(const std::string& sql, const std::string& user = std::string()) const {
        return cliFor(user.empty() ? mUser : user, sql);
    }
    // The ids of the stored room rows, in id order, joined by ",".
    std::string storedRoomIds(const std::string& user = std::string()) const {
        std::string out =
            cli("SELECT group_concat(chatroomid) FROM (SELECT chatroomid FROM chatroom ORDER BY 1)", user);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    bool hasConversation(const std::string& id) {
        return chat->conversationWithType(id, KXConversation::CHATROOM, false) != nullptr;
    }
    void makeConversation(const std::string& id) {
        ASSERT_NE(nullptr, chat->conversationWithType(id, KXConversation::CHATROOM, true));
    }

    KXCryptoAdapter crypto;
    RoomEvents events;
    std::shared_ptr<KXSessionManager> session;
    std::unique_ptr<KXChatManager> chat;
    std::unique_ptr<KXChatroomManager> rooms;

private:
    std::string mUser;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXCHATROOMTESTUTIL_H
