// The chat-room manager's joined rooms, start-up and reconnection leaves, joining and leaving.

#include "chatroom/kxchatroommanager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chatroom/kxchatroomtestutil.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace test {
namespace {

// Runs the room manager against queued REST replies and a test chat server, and checks error
// codes, requests, stored rows, list reports and conversations. Rows written to the store before
// login stand for rooms of an earlier session, which the login is expected to leave. Joining reads
// the room's description and then posts to /apply; leaving sends a DELETE to /quit. A leave that
// fails stays in the pending list and is tried again at the next connection. Replies have to be
// queued before the call or reconnection that uses them.
[[maybe_unused]] const auto* const gHttp = HttpServiceEnvironment::install();
auto* gChat = static_cast<TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestChatServerEnvironment));

TestChatServer& server() { return gChat->server(); }

// Unlike a fixture that logs in at once, this one leaves the user logged out, so a test can first
// fill the store or set options that the login will act on.
class ChatroomManagerTest : public HttpServiceTest {
protected:
    void SetUp() override {
        HttpServiceTest::SetUp();
        server().reset();
        alice = std::make_unique<RoomUser>(server(), service(), dir.path(), "alice");
    }
    void TearDown() override { alice.reset(); }

    // The REST requests to chat-room paths as "<method> <path>", oldest first.
    static std::vector<std::string> roomRequests() {
        std::vector<std::string> out;
        for (const RecordedRequest& r : service().requests()) {
            // The query is cut off so that the expected paths can be compared as plain text.
            const std::string path = r.url.substr(0, r.url.find('?'));
            // Requests to other paths are skipped, so exact comparisons see room traffic only.
            if (path.rfind("/org/app/chatrooms", 0) == 0) out.push_back(r.method + " " + path);
        }
        return out;
    }
    static size_t countOf(const std::vector<std::string>& list, const std::string& item) {
        size_t n = 0;
        for (const auto& e : list) n += e == item ? 1 : 0;
        return n;
    }

    TempDir dir;
    std::unique_ptr<RoomUser> alice;
};

TEST_F(ChatroomManagerTest, OneObjectPerIdWhileHeld) {
    auto first = alice->rooms->chatroomWithId("r1");
    EXPECT_EQ(first, alice->rooms->chatroomWithId("r1"));
    EXPECT_EQ(first, alice->rooms->createChatroomWithId("r1"));
    // A weak pointer shows whether the manager itself keeps the room alive: after the test's only
    // reference is gone it must have expired.
    std::weak_ptr<KXChatroom> weak = first;
    first.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_NE(nullptr, alice->rooms->chatroomWithId("r1"));
    // Asking for a room's object does not join the room.
    EXPECT_EQ(nullptr, alice->rooms->joinedChatroomById("r1"));
}

TEST_F(ChatroomManagerTest, StartupLeavesEveryStoredRoomOnce) {
    // The rows must exist before the login, since the login is what starts leaving them.
    alice->openStore();
    for (const char* id : {"r1", "r2", "r3"}) alice->storeRoom(id);
    for (const char* id : {"r1", "r2", "r3"}) {
        service().next(resultReply(id, "/quit", "DELETE"));
    }
    alice->login();
    for (const char* id : {"r1", "r2", "r3"}) alice->makeConversation(id);
    ASSERT_TRUE(alice->events.waitCount(1));
    // One report after all three rooms are gone, not one for each room.
    EXPECT_EQ(alice->events.events(), std::vector<std::string>{"list "});
    // The exact list proves that each room was quit once, in stored order.
    EXPECT_EQ(roomRequests(), (std::vector<std::string>{"DELETE /org/app/chatrooms/r1/quit",
                                                        "DELETE /org/app/chatrooms/r2/quit",
                                                        "DELETE /org/app/chatrooms/r3/quit"}));
    EXPECT_EQ("", alice->storedRoomIds());
    EXPECT_TRUE(alice->rooms->pendingLeaveChatroomIds().empty());
    EXPECT_EQ(nullptr, alice->rooms->joinedChatroomById("r2"));
}

TEST_F(ChatroomManagerTest, StartupLeaveRemovesConversationsOnlyWithTheOption) {
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove);
        // The user goes before the servers are reset, so that no request or connection of the old
        // round reaches the new one.
        alice.reset();
        server().reset();
        service().reset();
        // A new directory for each round gives the second one an empty store.
        TempDir root;
        alice = std::make_unique<RoomUser>(server(), service(), root.path(), "alice");
        // Set before the login, as the start-up leave acts on it.
        alice->configs->setDeleteMessageAsExitChatRoom(remove);
        alice->openStore();
        alice->storeRoom("r1");
        alice->makeConversation("r1");
        service().next(resultReply("r1", "/quit", "DELETE"));
        alice->login();
        ASSERT_TRUE(alice->events.waitCount(1));
        EXPECT_EQ("", alice->storedRoomIds());
        // The row is removed in both rounds; the conversation goes only with the option on.
        EXPECT_EQ(!remove, alice->hasConversation("r1"));
    }
}

// A quit that did not reach the server leaves the user in the room: kept for the next link.
TEST_F(ChatroomManagerTest, StartupQuitNotReachedStaysPendingForTheNextConnection) {
    alice->openStore();
    alice->storeRoom("r1");
    alice->storeRoom("r2");
    service().next(ServiceReply().at(roomPath("r1", "/quit")).forMethod("DELETE").withStatus(503));
    service().next(resultReply("r2", "/quit", "DELETE"));
    alice->login();
    alice->makeConversation("r1");
    ASSERT_TRUE(alice->events.waitCount(1));
    // The report comes after both rooms were tried and still names the one whose quit failed.
    EXPECT_EQ(alice->events.events(), std::vector<std::string>{"list r1"});
    EXPECT_EQ("r1", alice->storedRoomIds());
    // The room is both pending and joined: until the server accepts the quit, the user counts as a
    // member.
    EXPECT_EQ(alice->rooms->pendingLeaveChatroomIds(), std::vector<std::string>{"r1"});
    EXPECT_NE(nullptr, alice->rooms->joinedChatroomById("r1"));

    // Queued before the link is closed, because the reconnection itself triggers the retry.
    service().next(resultReply("r1", "/quit", "DELETE"));
    // The server ends every connection; the client reconnects without any call from the test.
    server().post("close", R"({"all":true})");
    ASSERT_TRUE(alice->events.waitCount(2));
    EXPECT_EQ(alice->events.events().back(), "list ");
    EXPECT_EQ("", alice->storedRoomIds());
    EXPECT_TRUE(alice->rooms->pendingLeaveChatroomIds().empty());
    // The conversation made above lasted through the failed attempt and is removed only when the
    // leave succeeds.
    EXPECT_FALSE(alice->hasConversation("r1"));
}

TEST_F(ChatroomManagerTest, StartupWithoutConnectionReportsOnceThenLeavesAtConnect) {
    alice->openStore();
    alice->storeRoom("r1");
    alice->storeRoom("r2");
    // The login answer comes after the automatic login returned.
    server().post("provision", R"({"delayMs":1500})");
    // The wait of 100 ms ends well before the server's answer, delayed by 1500 ms, so the login
    // returns with the user logged in but not connected.
    alice->session->setLoginWaitMs(100);
    service().next(resultReply("r1", "/quit", "DELETE"));
    service().next(resultReply("r2", "/quit", "DELETE"));
    auto error = alice->session->autoLogin("alice", "tok-alice", true);
    ASSERT_EQ(0, error->code);
    ASSERT_TRUE(alice->session->isLoggedIn());
    ASSERT_FALSE(alice->session->isConnected());
    // Called directly, since the test logs in through the session to reach the state without a
    // link.
    alice->rooms->onInit();
    ASSERT_TRUE(alice->events.waitCount(3));
    // The first report gives the stored rooms while there is no link. After connecting, each quit
    // yields its own: r1 gone leaves r2, then nothing is left.
    EXPECT_EQ(alice->events.events(), (std::vector<std::string>{"list r1,r2", "list r2", "list "}));
    EXPECT_EQ("", alice->storedRoomIds());
    // The start without a link and the later connection must not both quit the same room.
    EXPECT_EQ(countOf(roomRequests(), "DELETE /org/app/chatrooms/r1/quit"), 1u);
}

TEST_F(ChatroomManagerTest, OwnerLeaveSwitchedOffKeepsTheOwnedRoomAndLetsAJoinThrough) {
    alice->configs->setIsChatroomOwnerLeaveAllowed(false);
    alice->openStore();
    // The second argument makes alice the owner; the other room has a different one.
    alice->storeRoom("mine", "alice");
    alice->storeRoom("theirs");
    // Only the room she does not own gets a reply, as no quit is expected for the owned one.
    service().next(resultReply("theirs", "/quit", "DELETE"));
    alice->login();
    ASSERT_TRUE(alice->events.waitCount(1));
    EXPECT_EQ(alice->events.events(), std::vector<std::string>{"list mine"});
    EXPECT_EQ("mine", alice->storedRoomIds());

    KXError error;
    // With the option off, leaving an owned room returns code 0 and the room stays joined.
    alice->rooms->leaveChatroom("mine", error);
    EXPECT_EQ(0, error.code);
    EXPECT_NE(nullptr, alice->rooms->joinedChatroomById("mine"));

    service().next(specReply("other", "none", 3));
    service().next(resultReply("other", "/apply", "POST"));
    // The owned room kept from the start-up must not stand in the way of joining another one.
    EXPECT_NE(nullptr, alice->rooms->joinChatroom("other", error));
    EXPECT_EQ(0, error.code);
    EXPECT_EQ("mine,other", alice->storedRoomIds());
}

// Each row queues its replies, joins once and compares the code, whether a room came back, the
// stored ids and the list reports. A full room gives 704 and still returns its object. A refused
// new room reports twice, "list r2" and then "list ", because it is stored before the server is
// asked and taken out after the refusal.
TEST_F(ChatroomManagerTest, JoinTable) {
    alice->login();
    struct Case {
        std::string name;
        std::string id;
        bool joinedBefore;
        std::vector<ServiceReply> replies;
        int code;
        bool result;
        std::string stored;
        std::vector<std::string> lists;
    } cases[] = {
        {"empty id", "", false, {}, 700, false, "", {}},
        {"full room", "full", false, {specReply("full", "none", 10, 10)}, 704, true, "", {}},
        {"unknown room",
         "gone",
         false,
         {specReply("gone", "none").withStatus(404).withBody("{}")},
         700,
         false,
         "",
         {}},
        {"accepted",
         "r1",
         false,
         {specReply("r1", "none"), resultReply("r1", "/apply", "POST")},
         0,
         true,
         "r1",
         {"list r1"}},
        {"refused new room",
         "r2",
         false,
         {specReply("r2", "none"), deniedReply("r2", "/apply", "POST")},
         703,
         false,
         "",
         {"list r2", "list "}},
        // Still in the room on the server: a refused second join must not forget it.
        {"refused joined room",
         "r3",
         true,
         {specReply("r3", "member"), deniedReply("r3", "/apply", "POST")},
         703,
         false,
         "r3",
         {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears replies the previous row did not use, so they cannot answer this one.
        service().reset();
        KXError error;
        if (c.joinedBefore) {
            // Makes the room joined without asking the server, as it would be after an earlier
            // join.
            ASSERT_TRUE(alice->rooms->insertMyChatroom(alice->rooms->chatroomWithId(c.id)));
        }
        // The row with the empty id still needs a name for its conversation, hence "x".
        alice->makeConversation(c.id.empty() ? "x" : c.id);
        // The recorder starts empty, so the lists compared below come from this join alone.
        alice->events.clear();
        for (const auto& r : c.replies) service().next(r);
        auto room = alice->rooms->joinChatroom(c.id, error);
        EXPECT_EQ(c.code, error.code);
        EXPECT_EQ(c.result, room != nullptr);
        EXPECT_EQ(c.stored, alice->storedRoomIds());
        EXPECT_EQ(c.lists, alice->events.lists());
        if (!c.id.empty()) {
            // No outcome of a join may cost the user the conversation, not even a refusal.
            EXPECT_TRUE(alice->hasConversation(c.id));
        }
        // Leaves the room again, so that every row starts without stored rooms; the expected ids
        // name only the row's own room.
        if (!c.stored.empty()) {
            KXError left;
            service().next(resultReply(c.id, "/quit", "DELETE"));
            alice->rooms->leaveChatroom(c.id, left);
            EXPECT_EQ(0, left.code);
        }
    }
}

// A join whose row the store refuses is not asked of the server (the next login would not know
// the room); a leave whose row removal it refuses fails with 3, as the row would have the next
// login join again.
TEST_F(ChatroomManagerTest, AJoinOrLeaveWhoseRowTheStoreRefusesFailsWith3) {
    alice->login();
    // No reply for /apply is queued, since the join must fail before it gets that far.
    service().next(specReply("r1", "none"));
    {
        // Holds the store's write lock until the end of the block, so the room's row cannot be
        // written.
        StoreWriteLock lock(alice->paths->dbPathForUser("alice"));
        KXError error;
        EXPECT_EQ(nullptr, alice->rooms->joinChatroom("r1", error));
        EXPECT_EQ(KXError::DATABASE_ERROR, error.code);
    }
    // Only the description was read: the missing POST proves that the row is written before the
    // server is asked.
    EXPECT_EQ(std::vector<std::string>{"GET /org/app/chatrooms/r1"}, roomRequests());
    EXPECT_EQ(nullptr, alice->rooms->joinedChatroomById("r1"));
    EXPECT_EQ("", alice->storedRoomIds());

    // Forgets the earlier requests and replies, so the second half starts clean.
    service().reset();
    service().next(specReply("r1", "none"));
    service().next(resultReply("r1", "/apply", "POST"));
    KXError joined;
    ASSERT_NE(nullptr, alice->rooms->joinChatroom("r1", joined));
    ASSERT_EQ(0, joined.code);
    service().next(resultReply("r1", "/quit", "DELETE"));
    {
        // Taken after the join, so that its row is stored and only the removal is refused.
        StoreWriteLock lock(alice->paths->dbPathForUser("alice"));
        KXError left;
        alice->rooms->leaveChatroom("r1", left);
        EXPECT_EQ(KXError::DATABASE_ERROR, left.code);
    }
    // The server did get the quit, once; the error comes from the row that could not be removed.
    EXPECT_EQ(1u, countOf(roomRequests(), "DELETE /org/app/chatrooms/r1/quit"));
    // Read after the lock is released: the row is still there, so the next login would find it.
    EXPECT_EQ("r1", alice->storedRoomIds());
}

// Goes through the refusals in the order of their checks: 201 before a login, 700 for an empty id,
// 702 for a room not joined. A quit the server denies gives 703 and keeps the room stored and
// pending.
TEST_F(ChatroomManagerTest, LeaveTable) {
    KXError error;
    alice->rooms->leaveChatroom("r1", error);
    EXPECT_EQ(201, error.code);
    alice->login();
    alice->rooms->leaveChatroom("", error);
    EXPECT_EQ(700, error.code);
    alice->rooms->leaveChatroom("r1", error);
    EXPECT_EQ(702, error.code);

    ASSERT_TRUE(alice->rooms->insertMyChatroom(alice->rooms->chatroomWithId("r1")));
    alice->makeConversation("r1");
    service().next(deniedReply("r1", "/quit", "DELETE"));
    alice->rooms->leaveChatroom("r1", error);
    EXPECT_EQ(703, error.code);
    EXPECT_EQ("r1", alice->storedRoomIds());
    EXPECT_EQ(alice->rooms->pendingLeaveChatroomIds(), std::vector<std::string>{"r1"});

    // Retried at the next connection without a new call.
    alice->events.clear();
    // Queued before the close, so the retry at reconnection finds its answer.
    service().next(resultReply("r1", "/quit", "DELETE"));
    server().post("close", R"({"all":true})");
    ASSERT_TRUE(alice->events.waitCount(1));
    EXPECT_EQ(alice->events.events(), std::vector<std::string>{"list "});
    EXPECT_EQ("", alice->storedRoomIds());
    // The late success removes the conversation as well as the row.
    EXPECT_FALSE(alice->hasConversation("r1"));
    EXPECT_TRUE(alice->rooms->pendingLeaveChatroomIds().empty());
}

TEST_F(ChatroomManagerTest, LeaveWhileTheConnectionCannotBeMadeIsDoneAtTheNextConnection) {
    alice->login();
    ASSERT_TRUE(alice->rooms->insertMyChatroom(alice->rooms->chatroomWithId("r1")));
    alice->events.clear();
    // The link goes and the next logins get no answer.
    server().post("provision", R"({"silent":true,"times":-1})");
    // The logins have already been made silent, so the client cannot get its link back after this.
    server().post("close", R"({"all":true})");
    // The client has to notice the loss first; otherwise the leave could still start on a link it
    // believes in.
    ASSERT_TRUE(RoomUser::waitUntil([&] { return !alice->session->isConnected(); }));
    KXError error;
    alice->rooms->leaveChatroom("r1", error);
    // Which of the two codes comes back depends on the session's state at that moment, so both are
    // accepted.
    EXPECT_TRUE(error.code == 300 || error.code == 201) << error.code;
    EXPECT_EQ("r1", alice->storedRoomIds());
    // Failing for want of a link does not drop the wish to leave: the room is remembered and stays
    // stored.
    EXPECT_EQ(alice->rooms->pendingLeaveChatroomIds(), std::vector<std::string>{"r1"});

    // Logins are answered again from here on. No second leave is called; the next connection
    // carries it out.
    server().post("reset", R"({})");
    service().next(resultReply("r1", "/quit", "DELETE"));
    ASSERT_TRUE(alice->events.waitCount(1));
    EXPECT_EQ("", alice->storedRoomIds());
}

TEST_F(ChatroomManagerTest, ValidityCheckAndDetailsFetch) {
    KXError error;
    // An empty id is refused with 700 even before a login.
    EXPECT_EQ(nullptr, alice->rooms->getValidJoinedChatroomById("", error));
    EXPECT_EQ(700, error.code);
    alice->login();
    // A room the user belongs to on the server becomes joined.
    service().next(specReply("r1", "admin"));
    service().next(rolesReply("r1", R"({"data":[{"role":"admin","username":"a1","online":true}]})"));
    auto room = alice->rooms->getValidJoinedChatroomById("r1", error);
    ASSERT_NE(nullptr, room);
    EXPECT_EQ(0, error.code);
    // The role "admin" in the description becomes member type 1.
    EXPECT_EQ(1, room->chatroomMemberType());
    EXPECT_EQ(room->chatroomAdmins(), std::vector<std::string>{"a1"});
    EXPECT_EQ(room, alice->rooms->joinedChatroomById("r1"));
    // The check itself joined the room: one report here and the stored row on the next line.
    EXPECT_EQ(alice->events.lists(), std::vector<std::string>{"list r1"});
    EXPECT_EQ("r1", alice->storedRoomIds());
    // No role: 702 with the room object, after the member fetch's own check fetched it again.
    service().next(specReply("r2", "none"));
    service().next(rolesReply("r2"));
    // Two pairs of replies, because the description is fetched twice.
    service().next(specReply("r2", "none"));
    service().next(rolesReply("r2"));
    room = alice->rooms->fetchChatroomSpecification("r2", error, true);
    // The object comes back together with the error, so a non-null result alone does not mean
    // success.
    ASSERT_NE(nullptr, room);
    EXPECT_EQ(702, error.code);
    EXPECT_EQ(countOf(roomRequests(), "GET /org/app/chatrooms/r2"), 2u);
    // Without a role the member list must not be requested at all.
    EXPECT_EQ(countOf(roomRequests(), "GET /org/app/chatrooms/r2/users"), 0u);
}

TEST_F(ChatroomManagerTest, LogoutForgetsTheMapsAndTheNextLoginLeavesTheRows) {
    alice->login();
    ASSERT_TRUE(alice->rooms->insertMyChatroom(alice->rooms->chatroomWithId("r1")));
    alice->session->logout();
    // Clears the rooms held in memory; the stored rows are a separate matter, checked below.
    alice->rooms->onDestroy();
    EXPECT_EQ(nullptr, alice->rooms->joinedChatroomById("r1"));
    alice->database->close();
    // The row survives the logout, and that is how the next login knows which room to leave.
    EXPECT_EQ("r1", alice->storedRoomIds());
    alice->events.clear();
    service().next(resultReply("r1", "/quit", "DELETE"));
    alice->login();
    ASSERT_TRUE(alice->events.waitCount(1));
    EXPECT_EQ("", alice->storedRoomIds());
}

// The former user's start-up leave, still under way at logout, must not go on for the next user:
// as written it would quit the next rooms with the new user's token and delete rows and
// conversations of those ids in the new user's store.
TEST_F(ChatroomManagerTest, ALoginAsAnotherUserEndsTheFormerUsersStartupLeave) {
    // Bob's row is prepared first and his store closed again, so that the test begins with alice's
    // store open.
    alice->openStore("bob");
    alice->storeRoom("b1");
    alice->database->close();
    alice->openStore();
    for (const char* id : {"r1", "r2", "r3"}) alice->storeRoom(id);
    // The long delay keeps alice's start-up leave at its first room while the users change.
    service().next(resultReply("r1", "/quit", "DELETE").after(2500));
    // r2 and r3 get replies too, although they must stay unused: a stray quit would then succeed
    // and show up in the checks.
    for (const char* id : {"r2", "r3", "b1"}) service().next(resultReply(id, "/quit", "DELETE"));
    alice->login();
    // Waits until r1's quit is out, so the logout falls into the middle of the leave.
    ASSERT_TRUE(RoomUser::waitUntil([] { return !service().requests().empty(); }));

    alice->logout();
    alice->login(true, "bob");
    // Bob gets conversations with the ids of alice's remaining rooms; her leave would delete them
    // if it went on in his store.
    alice->makeConversation("r2");
    alice->makeConversation("r3");
    // Bob's own start-up leave runs after whatever remained of alice's on the same queue; alice's
    // last report, when her task got to it before the logout ended it, names only her rooms.
    ASSERT_TRUE(RoomUser::waitUntil([&] {
        auto events = alice->events.events();
        // An empty list as the last report means that bob's only room has been left.
        return !events.empty() && events.back() == "list ";
    }));
    for (const auto& e : alice->events.events()) EXPECT_TRUE(e == "list " || e == "list r2,r3") << e;
    std::vector<std::string> quits;
    for (const RecordedRequest& r : service().requests()) {
        // The Authorization header shows whose token each quit carried; a request without one
        // yields an empty text.
        quits.push_back(r.method + " " + r.url.substr(0, r.url.find('?')) + " " +
                        r.header("Authorization").value_or(""));
    }
    // Exactly two quits, each with its own user's token. One for r2 or r3 would mean that the
    // former user's leave had gone on.
    EXPECT_EQ(quits, (std::vector<std::string>{"DELETE /org/app/chatrooms/r1/quit Bearer tok-alice",
                                               "DELETE /org/app/chatrooms/b1/quit Bearer tok-bob"}));
    EXPECT_TRUE(alice->hasConversation("r2"));
    EXPECT_TRUE(alice->hasConversation("r3"));
    EXPECT_EQ("", alice->storedRoomIds("bob"));
    // The quit that reached the server settled its room; the others are left at her next login.
    EXPECT_EQ("r2,r3", alice->storedRoomIds("alice"));
}

}  // namespace
}  // namespace test
}  // namespace kalvexo
