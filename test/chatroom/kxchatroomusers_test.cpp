// Three users' engines, each with its own facade, work folder and login, in one room of the chat
// server's chat-room model: creation, joins, roles, mutes, the announcement, removal and destruction
// as each user's manager sees them.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chatroom/kxchatroomtestutil.h"
#include "client/kxchatclientimpl.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace test {
namespace {

[[maybe_unused]] const auto* const gHttp = HttpServiceEnvironment::install();
auto* gChat = static_cast<TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestChatServerEnvironment));

TestChatServer& server() { return gChat->server(); }
TestService& service() { return HttpServiceEnvironment::installedService(); }

using Names = std::vector<std::string>;

// One user's engine: its own work folder, store, configuration and facade.
class Engine {
public:
    Engine(const std::string& root, const std::string& user) : mUser(user) {
        configs = std::make_shared<KXChatConfigs>(root + "/res", root + "/work", "org#app", 7);
        // With name lookup switched off, the loopback host, port and REST address set here are
        // what the engine connects to.
        configs->privateConfigs()->setEnableDns(false);
        configs->privateConfigs()->setChatServer(TestChatServer::kHost);
        configs->privateConfigs()->setChatPort(server().virloPort());
        configs->privateConfigs()->setRestServer(service().url(""));
        paths = std::make_shared<KXPathUtil>(root + "/work", root + "/log", root + "/dl");
        database = std::make_shared<KXDatabase>(paths);
        (void)database->setTokenKey(std::string(32, 'k'));
        configManager = std::make_shared<KXConfigManager>(database, paths);
        configManager->init(configs);
        // The config manager was built from the database, so this link back can be set only now;
        // the destructor clears it again.
        database->setConfigManager(configManager);
        client = std::make_unique<KXChatClientImpl>(configManager, database);
        client->init();
        client->sessionManager()->setLoginWaitMs(5000);
        client->sessionManager()->setReceiveWaitUs(20000);
        client->sessionManager()->setDelayUnitMs(20);
        rooms()->mucManager()->setRequestTimeout(5);
        // The facade's list function, seen by the recorder too.
        KXChatManager* chat = client->chatManager();
        RoomEvents* recorder = &events;
        rooms()->setChatroomListUpdateCallback(
            [chat, recorder](const std::vector<std::shared_ptr<KXChatroom>>& list) {
                chat->onUpdateMyChatroomList(list);
                recorder->list(list);
            });
        rooms()->addListener(&events);
    }
    // The recorder is unregistered while the room manager still exists, and the client goes before
    // the database loses its config manager, since the client works with both.
    ~Engine() {
        rooms()->removeListener(&events);
        client.reset();
        database->setConfigManager(nullptr);
    }
    KXChatroomManager* rooms() { return client->chatroomManager(); }
    // A failed ASSERT leaves only this function: the test is marked as failed, but the caller runs
    // on. The wait is there because the tests need an open connection for their notifications.
    void login() {
        ASSERT_EQ(0, client->login(mUser, "tok-" + mUser, true)->code);
        ASSERT_TRUE(RoomUser::waitUntil([&] { return client->sessionManager()->isConnected(); }));
    }
    // Compares whole texts, so "list " is met by an empty report and not by "list r1". Earlier
    // events count too: a text that was already recorded returns at once, so waiting for a repeat
    // needs a different text or a cleared log.
    bool waitFor(const std::string& event) {
        return RoomUser::waitUntil([&] {
            auto all = events.events();
            return std::find(all.begin(), all.end(), event) != all.end();
        });
    }
    // Reads the store from outside while the engine may be using it, so a "database is locked"
    // answer is retried, up to 200 times; after that the error text itself is returned and fails
    // the comparison. Rows "b" and "a" give "a,b"; with no rows group_concat yields NULL, which
    // ends up as an empty text.
    std::string storedRoomIds() {
        std::string out;
        for (int i = 0; i < 200; ++i) {
            out = sqliteCli(
                paths->dbPathForUser(mUser),
                "SELECT group_concat(chatroomid) FROM (SELECT chatroomid FROM chatroom ORDER BY 1)");
            if (out.find("database is locked") == std::string::npos) break;
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    void makeConversation(const std::string& id) {
        ASSERT_NE(nullptr, client->chatManager()->conversationWithType(id, KXConversation::CHATROOM, true));
    }
    // The false only looks the conversation up; true, as in makeConversation, would create a
    // missing one and make the check meaningless.
    bool hasConversation(const std::string& id) {
        return client->chatManager()->conversationWithType(id, KXConversation::CHATROOM, false) != nullptr;
    }

    RoomEvents events;
    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXPathUtil> paths;
    std::shared_ptr<KXDatabase> database;
    std::shared_ptr<KXConfigManager> configManager;
    std::unique_ptr<KXChatClientImpl> client;

private:
    std::string mUser;
};

// The model's log as "<op> <actor> <users>".
Names modelLog() {
    Names out;
    auto state = server().get("chatroom-model");
    for (const auto& entry : state["log"].GetArray()) {
        std::string users;
        for (const auto& u : entry["users"].GetArray())
            users += (users.empty() ? "" : ",") + std::string(u.GetString());
        // An entry without users keeps the separator, so a creation by alice reads "create alice "
        // with a trailing space; expected texts must include it.
        out.push_back(std::string(entry["op"].GetString()) + " " + entry["actor"].GetString() + " " + users);
    }
    return out;
}

// The id of the newest open connection of the user.
int connectionOf(const std::string& user) {
    int id = 0;
    auto connections = server().get("connections");
    // Later entries overwrite earlier ones, so the last open connection listed wins, and 0 means
    // none was found. IsString() guards GetString(), which needs a string value.
    for (const auto& c : connections.GetArray()) {
        if (c["open"].GetBool() && c["user"].IsString() && user == c["user"].GetString())
            id = c["id"].GetInt();
    }
    return id;
}

class ChatroomUsersTest : public HttpServiceTest {
protected:
    void SetUp() override {
        HttpServiceTest::SetUp();
        server().reset();
        server().post("chatroom-model", R"({"on":true})");
        // Unscripted requests go to the chat server's chat-room model.
        service().post("forward",
                       R"({"url":"http://127.0.0.1:)" + std::to_string(server().controlPort()) + R"("})");
        alice = std::make_unique<Engine>(dir.path() + "/a", "alice");
        bob = std::make_unique<Engine>(dir.path() + "/b", "bob");
        carol = std::make_unique<Engine>(dir.path() + "/c", "carol");
        alice->login();
        bob->login();
        carol->login();
    }
    void TearDown() override {
        carol.reset();
        bob.reset();
        alice.reset();
        server().post("chatroom-model", R"({"on":false})");
    }

    // Declared first so that the folder outlives the engines that keep their stores in it.
    TempDir dir;
    std::unique_ptr<Engine> alice;
    std::unique_ptr<Engine> bob;
    std::unique_ptr<Engine> carol;
};

// The caller gets the result through the return value and error, while the other users learn of a
// change by a notification that arrives later. Hence the usual pattern: call, check the error,
// wait for the other user's event, and only then read that user's record.
TEST_F(ChatroomUsersTest, ARoomFromCreationToDestruction) {
    KXError error;
    auto created = alice->rooms()->createChatroom(
        "team", "the team", "welcome", KXMucSetting(KXMucSetting::PublicOpen, 10, false, ""), {}, error);
    ASSERT_NE(nullptr, created);
    ASSERT_EQ(0, error.code);
    const std::string id = created->chatroomId();
    EXPECT_EQ(2, created->chatroomMemberType());
    EXPECT_EQ(id, alice->storedRoomIds());

    // Bob and carol join: alice hears of them; each joiner stores the room and reports it once.
    bob->makeConversation(id);
    carol->makeConversation(id);
    // Carol alone keeps the conversation of a room she loses; bob stays with the default, so the
    // end of the test sees both outcomes.
    carol->configs->setDeleteMessageAsExitChatRoom(false);
    for (Engine* joiner : {bob.get(), carol.get()}) {
        auto joined = joiner->rooms()->joinChatroom(id, error);
        ASSERT_NE(nullptr, joined);
        ASSERT_EQ(0, error.code);
        EXPECT_EQ(id, joiner->storedRoomIds());
    }
    ASSERT_TRUE(alice->waitFor("joined " + id + " bob"));
    ASSERT_TRUE(alice->waitFor("joined " + id + " carol"));
    ASSERT_TRUE(bob->waitFor("joined " + id + " carol"));
    auto alicesRoom = alice->rooms()->joinedChatroomById(id);
    ASSERT_NE(nullptr, alicesRoom);
    auto members = alicesRoom->chatroomMembers();
    EXPECT_NE(members.end(), std::find(members.begin(), members.end(), "bob"));
    // Compares the whole sequence of reports, so a second report for the same join would fail
    // here.
    EXPECT_EQ(bob->events.lists(), Names{"list " + id});

    // Roles, mutes and the announcement: bob's record follows and his listener hears of them.
    auto bobsRoom = bob->rooms()->joinedChatroomById(id);
    ASSERT_NE(nullptr, bobsRoom);
    alice->rooms()->addChatroomAdmin(id, "bob", error);
    ASSERT_EQ(0, error.code);
    ASSERT_TRUE(bob->waitFor("admin+ " + id + " bob"));
    // bobsRoom was fetched before the change, so this checks that the notification updates the
    // existing record instead of replacing it.
    EXPECT_EQ(1, bobsRoom->chatroomMemberType());
    ASSERT_TRUE(carol->waitFor("admin+ " + id + " bob"));

    alice->rooms()->muteChatroomMembers(id, {"bob"}, 60000, error);
    ASSERT_EQ(0, error.code);
    // The 60000 alice asks for does not reach bob: his event and his record both carry the
    // manager's kMuteNotificationExpiry.
    const std::string expiry = std::to_string(KXChatroomManager::kMuteNotificationExpiry);
    ASSERT_TRUE(bob->waitFor("mutes " + id + " bob " + expiry));
    EXPECT_EQ(bobsRoom->chatroomMutes(), (std::vector<std::pair<std::string, long long>>{
                                             {"bob", KXChatroomManager::kMuteNotificationExpiry}}));
    alice->rooms()->unmuteChatroomMembers(id, {"bob"}, error);
    ASSERT_EQ(0, error.code);
    ASSERT_TRUE(bob->waitFor("unmutes " + id + " bob"));
    EXPECT_TRUE(bobsRoom->chatroomMutes().empty());

    alice->rooms()->updateChatroomAnnouncement(id, "hello all", error);
    ASSERT_EQ(0, error.code);
    ASSERT_TRUE(bob->waitFor("announcement " + id + " hello all"));
    EXPECT_EQ("hello all", bobsRoom->chatroomAnnouncement());

    // A removal of carol seen by bob is not bob's loss.
    server().post(
        "push",
        R"({"conn":)" + std::to_string(connectionOf("bob")) +
            R"(,"command":"SYNC","record":{"metas":[{"id":"77","ns":"MUC","body":{"muc_id":{"name":")" + id +
            R"("},"operation":"KICK","from":{"name":"alice"},"to":[{"name":"carol"}],)"
            R"("is_chatroom":true}}]}})");
    // The pushed kick should change nothing for bob, so there is no event of its own to wait for.
    // This second announcement is sent after it and serves as the marker that the kick has been
    // handled.
    alice->rooms()->updateChatroomAnnouncement(id, "second", error);
    ASSERT_TRUE(bob->waitFor("announcement " + id + " second"));
    EXPECT_EQ(bobsRoom, bob->rooms()->joinedChatroomById(id));

    // Alice removes bob: he leaves it, row and conversation (default options) gone.
    alice->rooms()->removeChatroomMembers(id, {"bob"}, error);
    ASSERT_EQ(0, error.code);
    ASSERT_TRUE(bob->waitFor("leave " + id + " 0"));
    // No further waits: the record, the row and the conversation must be gone by the time the
    // listener hears of the leave. The 0 in the event is the reason for a removal; a destruction
    // gives 1, as carol sees below.
    EXPECT_EQ(nullptr, bob->rooms()->joinedChatroomById(id));
    EXPECT_EQ("", bob->storedRoomIds());
    EXPECT_FALSE(bob->hasConversation(id));

    // Alice destroys it: carol loses it, her conversation kept as her options ask.
    alice->rooms()->destroyChatroom(id, error);
    ASSERT_EQ(0, error.code);
    ASSERT_TRUE(carol->waitFor("leave " + id + " 1"));
    EXPECT_EQ("", carol->storedRoomIds());
    EXPECT_TRUE(carol->hasConversation(id));
    EXPECT_EQ("", alice->storedRoomIds());
    // Alice destroyed the room herself, so her row goes but no leave event may reach her.
    for (const auto& e : alice->events.events()) EXPECT_EQ(std::string::npos, e.find("leave")) << e;

    EXPECT_EQ(modelLog(), (Names{"create alice ", "join bob ", "join carol ", "admin+ alice bob",
                                 "mute alice bob", "unmute alice bob", "announcement alice ",
                                 "announcement alice ", "remove alice bob", "destroy alice "}));
}

// Rooms still joined at logout are left on the server at the next login.
TEST_F(ChatroomUsersTest, TheNextLoginLeavesTheRoomsStillJoined) {
    KXError error;
    Names ids;
    // Bob creates the rooms and stays logged in, so he can hear alice leave. Her conversations are
    // made here to check that they go with the rooms.
    for (int i = 0; i < 3; ++i) {
        auto room =
            bob->rooms()->createChatroom("room " + std::to_string(i), "", "",
                                         KXMucSetting(KXMucSetting::PublicOpen, 10, false, ""), {}, error);
        ASSERT_NE(nullptr, room);
        ids.push_back(room->chatroomId());
        ASSERT_NE(nullptr, alice->rooms()->joinChatroom(ids.back(), error));
        alice->makeConversation(ids.back());
    }
    // The query sorts by id, so this also relies on the model handing out ids in ascending text
    // order.
    EXPECT_EQ(ids[0] + "," + ids[1] + "," + ids[2], alice->storedRoomIds());
    alice->client->logout();
    // Cleared after the logout and before the login, so that the reports of the new login are kept
    // and those of the joins are not.
    alice->events.clear();
    alice->login();
    // The trailing space stands for an empty list. This wait also makes sure the log is not empty
    // when back() reads it below.
    ASSERT_TRUE(alice->waitFor("list "));
    // The server's echo of each quit may remove a room (and report) before the leave task does;
    // the task's own report comes last.
    ASSERT_TRUE(RoomUser::waitUntil([&] { return alice->events.events().back() == "list "; }));
    // Only list reports are allowed: leaving these leftovers must not be announced as "leave"
    // events.
    for (const auto& e : alice->events.events()) EXPECT_EQ(0u, e.rfind("list", 0)) << e;
    EXPECT_EQ("", alice->storedRoomIds());
    for (const auto& id : ids) EXPECT_FALSE(alice->hasConversation(id)) << id;
    Names quits;
    for (const auto& entry : modelLog()) {
        if (entry.rfind("quit", 0) == 0) quits.push_back(entry);
    }
    // The compared entries hold no room ids, so three equal ones stand for one quit per room, none
    // repeated.
    EXPECT_EQ(quits, (Names{"quit alice ", "quit alice ", "quit alice "}));
    ASSERT_TRUE(bob->waitFor("left " + ids[2] + " alice"));
}

}  // namespace
}  // namespace test
}  // namespace kalvexo
