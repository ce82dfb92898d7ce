// Room lists, creation and destruction, and the room operations with their skip rules and fallbacks.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chatroom/kxchatroommanager.h"
#include "chatroom/kxchatroomtestutil.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace test {
namespace {

// Runs a KXChatroomManager against scripted HTTP replies and checks what each call returns, which
// requests it sends, and what it leaves in the room object, the cache, the stored ids and the list
// events. A test queues its replies on the shared service, calls the manager as the user alice,
// then reads back the recorded requests. The chat server and the HTTP service outlive single
// tests, so the fixture resets the server and builds a new alice each time. The two table tests
// run many operations through one loop: the first on a joined room whose role is already known,
// the second on a room where the role check fails.
[[maybe_unused]] const auto* const gHttp = HttpServiceEnvironment::install();
// AddGlobalTestEnvironment returns the base pointer, hence the cast. GoogleTest owns the
// environment from here on and deletes it, so this pointer is only borrowed. Registration happens
// during static initialisation, before any test can run.
auto* gChat = static_cast<TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestChatServerEnvironment));

TestChatServer& server() { return gChat->server(); }
TestService& service() { return HttpServiceEnvironment::installedService(); }

using Names = std::vector<std::string>;

// The requests as "<method> <path and query>" without the device's resource key.
Names requestLines() {
    // Only the method and the URL are kept; bodies are read through bodyOf.
    Names out;
    for (const RecordedRequest& r : service().requests()) {
        std::string url = r.url;
        // The search includes the ampersand, so the key is cut only where it follows another
        // parameter. With "?version=v3&resource=r&limit=2" the erase runs up to the next ampersand
        // and leaves "?version=v3&limit=2"; when the key comes last, the erase runs to the end of
        // the string.
        const size_t resource = url.find("&resource=");
        if (resource != std::string::npos) {
            // Starting one past the match skips the ampersand that opens the key itself; otherwise
            // the search would find that one again and erase nothing.
            const size_t end = url.find('&', resource + 1);
            url.erase(resource, end == std::string::npos ? std::string::npos : end - resource);
        }
        out.push_back(r.method + " " + url);
    }
    return out;
}

// An index past the last request gives an empty string, so a missing request shows up as a failed
// text comparison instead of an out-of-range read.
std::string bodyOf(size_t index) {
    auto requests = service().requests();
    return index < requests.size() ? requests[index].body : std::string();
}

class ChatroomQueriesTest : public HttpServiceTest {
protected:
    void SetUp() override {
        HttpServiceTest::SetUp();
        // The server is reset before alice is built on it, so she starts without state left by the
        // previous test.
        server().reset();
        alice = std::make_unique<RoomUser>(server(), service(), dir.path(), "alice");
    }
    // Runs before the fixture's members are destroyed, so alice is gone while the directory she
    // was given still exists.
    void TearDown() override { alice.reset(); }

    // A joined room "j": subject "s", description "d", extension "e", members m1, muted m1, banned b1.
    std::shared_ptr<KXChatroom> joined() {
        // The room is filled in locally and asks the server for nothing. Because the record
        // already holds a role, the operations on it can go straight to their own request.
        auto room = alice->rooms->chatroomWithId("j");
        KXMucPrivate* record = room->mucPrivate();
        // 2 is the type a room gets when its details name the user as owner, as the creation test
        // shows; handing the room over turns it into 0.
        record->setMemberType(2);
        record->setOwner("alice");
        {
            // The subject and description are written as plain fields, so the record's mutex is
            // taken around them; the other values go through setters.
            std::lock_guard<std::recursive_mutex> lock(record->getMutex());
            record->mSubject = "s";
            record->mDescription = "d";
        }
        auto setting = std::make_shared<KXMucSetting>(KXMucSetting::PublicOpen, 200, false, "e");
        record->setSetting(setting);
        record->setMembers({"m1"});
        record->setMutes({{"m1", 9}});
        record->setBans({"b1"});
        // Insertion makes the room a joined one and raises the "list j" event that the operations
        // test expects at its end.
        EXPECT_TRUE(alice->rooms->insertMyChatroom(room));
        return room;
    }

    TempDir dir;
    std::unique_ptr<RoomUser> alice;
};

TEST_F(ChatroomQueriesTest, ListsAskOnlyWhenLoggedInWithANetwork) {
    KXError error;
    // Before login the call stops with 201, whatever the network state.
    EXPECT_TRUE(alice->rooms->fetchAllChatrooms(error).empty());
    EXPECT_EQ(201, error.code);
    alice->login();
    // Login comes first so that the calls below get past the 201 check and stop at the network
    // check with 300.
    alice->session->onNetworkChanged(KXNetworkListener::KXNetworkType(0), false);
    auto page = alice->rooms->fetchChatroomsWithPage(1, 10, error);
    EXPECT_EQ(300, error.code);
    EXPECT_TRUE(page.result().empty());
    EXPECT_EQ(0, page.count());
    auto byCursor = alice->rooms->fetchChatroomsWithCursor("c", 10, error);
    EXPECT_EQ(300, error.code);
    EXPECT_TRUE(byCursor.result().empty());
    // The cursor passed in, "c", is not handed back here: a list call that never left the device
    // returns an empty one.
    EXPECT_EQ("", byCursor.nextPageCursor());
    EXPECT_TRUE(alice->rooms->fetchAllChatrooms(error).empty());
    EXPECT_EQ(300, error.code);
    // Covers all the calls above, before and after login.
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(ChatroomQueriesTest, ListsSendTheirPagingAndSweepTheCacheOnSuccessOnly) {
    alice->login();
    const std::string rooms =
        R"({"data":[{"id":"x1","name":"one"},{"id":"x2","name":"two"}],"count":9,"cursor":"n"})";
    // One reply serves the four list calls in the block below, so differences between them come
    // from the arguments and not from the data.
    service().next(ServiceReply().withBody(rooms).repeated(4));
    KXError error;
    {
        // The block keeps the returned rooms alive while they are compared, then releases them all
        // at its end. The cache checks further down depend on that release.
        auto all = alice->rooms->fetchAllChatrooms(error);
        ASSERT_EQ(0, error.code);
        ASSERT_EQ(2u, all.size());
        EXPECT_EQ("x1", all[0]->chatroomId());
        EXPECT_EQ("one", all[0]->chatroomSubject());
        // The objects are the manager's own.
        EXPECT_EQ(all[1], alice->rooms->chatroomWithId("x2"));
        // Page 0 sends no paging parameters at all, so its request equals the one for the full
        // list. The count is the reply's 9, not the two rooms it carries.
        auto none = alice->rooms->fetchChatroomsWithPage(0, 20, error);
        EXPECT_EQ(9, none.count());
        auto second = alice->rooms->fetchChatroomsWithPage(2, 20, error);
        EXPECT_EQ(2u, second.result().size());
        // The space in the cursor must arrive escaped, as "c%201". The cursor for the next page
        // comes from the reply.
        auto byCursor = alice->rooms->fetchChatroomsWithCursor("c 1", 10, error);
        EXPECT_EQ("n", byCursor.nextPageCursor());
        EXPECT_EQ(requestLines(),
                  (Names{"GET /org/app/chatrooms?version=v3", "GET /org/app/chatrooms?version=v3",
                         "GET /org/app/chatrooms?version=v3&pagenum=2&pagesize=20",
                         "GET /org/app/chatrooms?version=v3&limit=10&cursor=c%201"}));
    }
    // Released objects leave the cache with the next successful list, not with a failed one.
    EXPECT_EQ(alice->rooms->cachedChatroomIds(), (Names{"x1", "x2"}));
    service().next(ServiceReply().withStatus(500));
    // A failed list must leave the cache alone, so x1 and x2 stay although nobody holds them any
    // more.
    alice->rooms->fetchChatroomsWithPage(1, 1, error);
    EXPECT_NE(0, error.code);
    EXPECT_EQ(alice->rooms->cachedChatroomIds(), (Names{"x1", "x2"}));
    service().next(ServiceReply().withBody(R"({"data":[{"id":"x3"}],"count":1})"));
    // The first success since the release drops x1 and x2 and adds x3, which the returned page
    // keeps alive.
    auto kept = alice->rooms->fetchChatroomsWithPage(1, 1, error);
    // The error object still carried the failure of the call before, so 0 here also shows that a
    // successful call clears it.
    EXPECT_EQ(0, error.code);
    EXPECT_EQ(alice->rooms->cachedChatroomIds(), Names{"x3"});
}

TEST_F(ChatroomQueriesTest, CreationSendsTheCleanedMembersThenJoinsTheNewRoom) {
    KXError error;
    // The attempt without login must send nothing: a request from it would take index 0, where the
    // body check below expects the creation.
    EXPECT_EQ(nullptr,
              alice->rooms->createChatroom(
                  "s", "d", "w", KXMucSetting(KXMucSetting::PublicOpen, 50, false, ""), {"b"}, error));
    EXPECT_EQ(201, error.code);
    alice->login();
    service().next(
        ServiceReply().at("/org/app/chatrooms").forMethod("POST").withBody(R"({"data":{"id":"new1"}})"));
    // After the POST the manager reads the details and the roles of the new id, and these two
    // replies make alice its owner.
    service().next(specReply("new1", "owner", 1, 200, "alice"));
    service().next(rolesReply("new1"));
    KXMucSetting setting(KXMucSetting::PublicOpen, 50, false, "");
    auto room = alice->rooms->createChatroom("s", "d", "w", setting, {"alice", "a", "a", "b"}, error);
    ASSERT_NE(nullptr, room);
    EXPECT_EQ(0, error.code);
    EXPECT_EQ("new1", room->chatroomId());
    EXPECT_EQ(2, room->chatroomMemberType());
    // From alice, a, a, b the request keeps a and b: the user's own name and the repeated one are
    // left out.
    EXPECT_NE(std::string::npos, bodyOf(0).find(R"("members":["a","b"])")) << bodyOf(0);
    EXPECT_EQ("new1", alice->storedRoomIds());
    EXPECT_EQ(alice->events.lists(), Names{"list new1"});

    // Refused by the server: nothing more is asked.
    service().reset();
    service().next(deniedReply("", "", "POST").at("/org/app/chatrooms"));
    // The refusal is a 703 with no room, and the single request shows that neither details nor
    // roles are read after it.
    EXPECT_EQ(nullptr, alice->rooms->createChatroom("s", "d", "w", setting, {}, error));
    EXPECT_EQ(703, error.code);
    EXPECT_EQ(1u, service().requests().size());
}

TEST_F(ChatroomQueriesTest, DestructionOfARoomOwnedOnTheServerRemovesItAndItsConversation) {
    // With this option off the conversation must still disappear, so destruction removes it
    // regardless of the setting.
    alice->configs->setDeleteMessageAsExitChatRoom(false);
    alice->login();
    alice->makeConversation("own");
    // The room is not known here beforehand, so the manager first reads details and roles to learn
    // that alice owns it, and only then sends the DELETE.
    service().next(specReply("own", "owner", 1, 200, "alice"));
    service().next(rolesReply("own"));
    service().next(
        ServiceReply().at(roomPath("own")).forMethod("DELETE").withBody(R"({"data":{"id":"own"}})"));
    KXError error;
    alice->rooms->destroyChatroom("own", error);
    EXPECT_EQ(0, error.code);
    // The check itself joins the room, which gives "list own"; the destruction then empties the
    // list, which gives "list " with no id.
    EXPECT_EQ(alice->events.lists(), (Names{"list own", "list "}));
    EXPECT_EQ("", alice->storedRoomIds());
    EXPECT_FALSE(alice->hasConversation("own"));
    // A failed check asks for no destruction.
    service().reset();
    // An empty id stops with 700 before any request, so the two reads listed below belong to the
    // room "other" alone.
    alice->rooms->destroyChatroom("", error);
    EXPECT_EQ(700, error.code);
    service().next(specReply("other", "none"));
    service().next(rolesReply("other"));
    // Without a role the result is 702 after the two reads, and no DELETE follows.
    alice->rooms->destroyChatroom("other", error);
    EXPECT_EQ(702, error.code);
    EXPECT_EQ(requestLines(), (Names{"GET /org/app/chatrooms/other?version=v3",
                                     "GET /org/app/chatrooms/other/roles?version=v3"}));
}

// Each operation on the joined room "j", as its result in short: "room", "null", names, mutes.
using Operation = std::function<std::string(KXChatroomManager&, const std::string&, KXError&)>;

// Tells only whether a room came back; its contents are examined by the check function of the
// case.
std::string roomText(const std::shared_ptr<KXChatroom>& room) { return room ? "room" : "null"; }

// Each entry becomes "name:value" in the container's own order, so two mutes read "m1:9,m5:8".
std::string mutesText(const KXChatroomManagerInterface::Mutes& mutes) {
    Names names;
    for (const auto& m : mutes) names.push_back(m.first + ":" + std::to_string(m.second));
    return RoomEvents::join(names);
}

TEST_F(ChatroomQueriesTest, RoomOperations) {
    alice->login();
    // All cases share this one room and its state carries over: "unmute" counts on the mute before
    // it, and "remove admin" on the admin added before it. Moving or dropping a case can change
    // what later ones should expect.
    auto room = joined();
    const std::string base = "/org/app/chatrooms/j";
    // The code, requests and result are compared exactly, so an empty request list means the
    // operation must stay off the network. A null check skips the look at the room afterwards.
    struct Case {
        std::string name;
        Operation operation;
        std::vector<ServiceReply> replies;
        int code;
        Names requests;
        std::string result;
        std::function<void(KXChatroom&)> check;
    } cases[] = {
        {"same subject",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // The subject equals the one already held, so the call succeeds without a request.
             // The same rule is tested for the description and the extension.
             return roomText(m.changeChatroomSubject(id, "s", e));
         },
         {},
         0,
         {},
         "room",
         nullptr},
        {"new subject",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // The reply says only true, so the new subject in the room must come from the
             // argument.
             return roomText(m.changeChatroomSubject(id, "s2", e));
         },
         {ServiceReply().withBody(R"({"data":{"name":true}})")},
         0,
         {"PUT " + base + "?version=v3"},
         "room",
         [](KXChatroom& r) { EXPECT_EQ("s2", r.chatroomSubject()); }},
        {"same description",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.changeChatroomDescription(id, "d", e));
         },
         {},
         0,
         {},
         "room",
         nullptr},
        {"new description",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.changeChatroomDescription(id, "d2", e));
         },
         {ServiceReply().withBody(R"({"data":{"description":true}})")},
         0,
         {"PUT " + base + "?version=v3"},
         "room",
         [](KXChatroom& r) { EXPECT_EQ("d2", r.chatroomDescription()); }},
        {"same extension",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.changeChatroomExtension(id, "e", e));
         },
         {},
         0,
         {},
         "room",
         nullptr},
        {"new extension refused",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // A refusal still returns the room along with 703, and the extension keeps its old
             // value "e".
             return roomText(m.changeChatroomExtension(id, "e2", e));
         },
         {deniedReply("j", "", "PUT")},
         703,
         {"PUT " + base + "?version=v3"},
         "room",
         [](KXChatroom& r) { EXPECT_EQ("e", r.chatroomSetting()->extension()); }},
        {"mute",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // Two mutes afterwards: m1 from the fixture and the new m2.
             return roomText(m.muteChatroomMembers(id, {"m2"}, 60000, e));
         },
         {ServiceReply().withBody(R"({"data":[{"result":true,"user":"m2","expire":70000}]})")},
         0,
         {"POST " + base + "/mute?version=v3"},
         "room",
         [](KXChatroom& r) { EXPECT_EQ(2u, r.chatroomMutes().size()); }},
        {"unmute",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // Removes the fixture's m1 and leaves m2, hence a count of one.
             return roomText(m.unmuteChatroomMembers(id, {"m1"}, e));
         },
         {ServiceReply().withBody(R"({"data":[{"result":true,"user":"m1"}]})")},
         0,
         {"DELETE " + base + "/mute/m1?version=v3"},
         "room",
         [](KXChatroom& r) { EXPECT_EQ(1u, r.chatroomMutes().size()); }},
        {"remove members",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // Several names go into one path, separated by commas. The room listed only m1, so
             // removing m3 as well must do no harm, and the list ends up empty.
             return roomText(m.removeChatroomMembers(id, {"m1", "m3"}, e));
         },
         {ServiceReply().withBody(R"({"data":[{"result":true,"user":"m1"},{"result":true,"user":"m3"}]})")},
         0,
         {"DELETE " + base + "/users/m1,m3?version=v3"},
         "room",
         [](KXChatroom& r) { EXPECT_TRUE(r.chatroomMembers().empty()); }},
        {"block",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // Blocking posts to the collection and has no name in its path, while unblocking
             // below puts the name there.
             return roomText(m.blockChatroomMembers(id, {"b2"}, e));
         },
         {ServiceReply().withBody(R"({"data":[{"result":true,"user":"b2"}]})")},
         0,
         {"POST " + base + "/blocks/users?version=v3"},
         "room",
         nullptr},
        {"unblock",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.unblockChatroomMembers(id, {"b1"}, e));
         },
         {ServiceReply().withBody(R"({"data":[{"result":true,"user":"b1"}]})")},
         0,
         {"DELETE " + base + "/blocks/users/b1?version=v3"},
         "room",
         nullptr},
        {"admin: the user's own name",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // Naming oneself is answered with the room and no request, here and in the next two
             // cases.
             return roomText(m.addChatroomAdmin(id, "alice", e));
         },
         {},
         0,
         {},
         "room",
         nullptr},
        {"admin removal: the user's own name",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.removeChatroomAdmin(id, "alice", e));
         },
         {},
         0,
         {},
         "room",
         nullptr},
        {"owner: the user's own name",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.transferChatroomOwner(id, "alice", e));
         },
         {},
         0,
         {},
         "room",
         nullptr},
        {"add admin",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.addChatroomAdmin(id, "m2", e));
         },
         {ServiceReply().withBody(R"({"data":{"newadmin":"m2"}})")},
         0,
         {"POST " + base + "/admin?version=v3"},
         "room",
         [](KXChatroom& r) { EXPECT_TRUE(r.mucPrivate()->isAdmin("m2")); }},
        {"remove admin",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.removeChatroomAdmin(id, "m2", e));
         },
         {ServiceReply().withBody(R"({"data":{"result":"success","oldadmin":"m2"}})")},
         0,
         {"DELETE " + base + "/admin/m2?version=v3"},
         "room",
         [](KXChatroom& r) { EXPECT_FALSE(r.mucPrivate()->isAdmin("m2")); }},
        {"members",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // The names come from the reply: m1 is listed although an earlier case removed it
             // from the room.
             auto page = m.fetchChatroomMembers(id, "c1", 2, e);
             return RoomEvents::join(page.result()) + "|" + page.nextPageCursor();
         },
         {ServiceReply().withBody(R"({"data":["m1","m4"],"cursor":"c2"})")},
         0,
         {"GET " + base + "/users?version=v3&limit=2&cursor=c1"},
         "m1,m4|c2",
         nullptr},
        {"members refused",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // When the request itself is refused there are no names and the caller's cursor "c1"
             // comes back, so the same page can be asked for again. A failed role check behaves
             // differently, as the fallback test shows.
             auto page = m.fetchChatroomMembers(id, "c1", 2, e);
             return RoomEvents::join(page.result()) + "|" + page.nextPageCursor();
         },
         {deniedReply("j", "/users", "GET")},
         703,
         {"GET " + base + "/users?version=v3&limit=2&cursor=c1"},
         "|c1",
         nullptr},
        {"mutes",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return mutesText(m.fetchChatroomMutes(id, 2, 5, e));
         },
         {ServiceReply().withBody(R"({"data":[{"user":"m1","expire":9},{"user":"m5","expire":8}]})")},
         0,
         {"GET " + base + "/mute?version=v3&pagenum=2&pagesize=5"},
         "m1:9,m5:8",
         nullptr},
        {"bans",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return RoomEvents::join(m.fetchChatroomBans(id, 1, 5, e));
         },
         {ServiceReply().withBody(R"({"data":["b1","b9"]})")},
         0,
         {"GET " + base + "/blocks/users?version=v3&pagenum=1&pagesize=5"},
         "b1,b9",
         nullptr},
        {"announcement",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return m.fetchChatroomAnnouncement(id, e);
         },
         {ServiceReply().withBody(R"({"data":{"announcement":"hello"}})")},
         0,
         {"GET " + base + "/announcement?version=v3"},
         "hello",
         nullptr},
        {"announcement refused",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // The refusal gives an empty text and not the "hello" fetched by the case before.
             return m.fetchChatroomAnnouncement(id, e);
         },
         {deniedReply("j", "/announcement", "GET")},
         703,
         {"GET " + base + "/announcement?version=v3"},
         "",
         nullptr},
        {"new announcement",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.updateChatroomAnnouncement(id, "news", e));
         },
         {ServiceReply().withBody(R"({"data":{"result":true}})")},
         0,
         {"POST " + base + "/announcement?version=v3"},
         "room",
         [](KXChatroom& r) { EXPECT_EQ("news", r.chatroomAnnouncement()); }},
        // Last: the former owner is a plain member afterwards.
        {"transfer ownership",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // The reply carries no name, so the new owner is taken from the argument, and alice's
             // own type drops from 2 to 0 without another read.
             return roomText(m.transferChatroomOwner(id, "m1", e));
         },
         {ServiceReply().withBody(R"({"data":{"newowner":true}})")},
         0,
         {"PUT " + base + "?version=v3"},
         "room",
         [](KXChatroom& r) {
             EXPECT_EQ("m1", r.owner());
             EXPECT_EQ(0, r.chatroomMemberType());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        for (const auto& r : c.replies) service().next(r);
        KXError error;
        EXPECT_EQ(c.result, c.operation(*alice->rooms, "j", error));
        EXPECT_EQ(c.code, error.code);
        // The exact match also proves that no details or role reads come before an operation on a
        // room whose role is known.
        EXPECT_EQ(c.requests, requestLines());
        if (c.check) c.check(*room);
    }
    // None of them touched the joined rooms.
    EXPECT_EQ(alice->events.lists(), Names{"list j"});
}

TEST_F(ChatroomQueriesTest, FallbacksAfterAFailedCheck) {
    alice->login();
    // A room known here but in which the server gives the user no role.
    auto room = alice->rooms->chatroomWithId("u");
    // The lists are set without a role and without joining the room, so each operation has to ask
    // the server for the role first. They are what the fetches fall back on.
    room->mucPrivate()->setMembers({"k1"});
    room->mucPrivate()->setMutes({{"k1", 3}});
    room->mucPrivate()->setBans({"kb"});
    struct Case {
        std::string name;
        Operation operation;
        std::string result;
    } cases[] = {
        {"subject",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // A failed check still hands back the known room, so callers must look at the error
             // and not at the pointer.
             return roomText(m.changeChatroomSubject(id, "x", e));
         },
         "room"},
        {"mute",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.muteChatroomMembers(id, {"k1"}, 5, e));
         },
         "room"},
        {"owner",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.transferChatroomOwner(id, "k1", e));
         },
         "room"},
        {"members",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             // The cached member comes back with an empty cursor, not with the "c" passed in.
             auto page = m.fetchChatroomMembers(id, "c", 5, e);
             return RoomEvents::join(page.result()) + "|" + page.nextPageCursor();
         },
         "k1|"},
        {"mutes",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return mutesText(m.fetchChatroomMutes(id, 1, 5, e));
         },
         "k1:3"},
        {"bans",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return RoomEvents::join(m.fetchChatroomBans(id, 1, 5, e));
         },
         "kb"},
        {"announcement",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return m.fetchChatroomAnnouncement(id, e);
         },
         ""},
        {"new announcement",
         [](KXChatroomManager& m, const std::string& id, KXError& e) {
             return roomText(m.updateChatroomAnnouncement(id, "x", e));
         },
         "room"},
    };
    // Each case goes through three failures in turn. The cached lists serve all of them, so the
    // expected results hold only if a failed check leaves those lists untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No role: 702 after the details and role reads.
        service().reset();
        service().next(specReply("u", "none"));
        service().next(rolesReply("u"));
        KXError error;
        EXPECT_EQ(c.result, c.operation(*alice->rooms, "u", error));
        EXPECT_EQ(702, error.code);
        // The details and the roles, and nothing for the operation itself.
        EXPECT_EQ(2u, service().requests().size());
        // A room the server does not know: the fetch's error.
        service().reset();
        // With the details missing, the roles are not asked for, so one request is the whole
        // exchange. The known room or its lists are still returned, as with a missing role.
        service().next(specReply("u", "none").withStatus(404).withBody("{}"));
        EXPECT_EQ(c.result, c.operation(*alice->rooms, "u", error));
        EXPECT_EQ(700, error.code);
        EXPECT_EQ(1u, service().requests().size());
        // An empty id: 700 and nothing asked; list results are empty.
        service().reset();
        const std::string empty = c.operation(*alice->rooms, "", error);
        EXPECT_EQ(700, error.code);
        // The three forms are the null room, an empty list or text, and an empty member page,
        // whose separator stands between no names and no cursor.
        EXPECT_TRUE(empty == "null" || empty == "" || empty == "|") << empty;
        EXPECT_TRUE(service().requests().empty());
    }
    // The room was read many times but never gave alice a role, so it must not have become a
    // joined one.
    EXPECT_EQ(nullptr, alice->rooms->joinedChatroomById("u"));
}

}  // namespace
}  // namespace test
}  // namespace kalvexo
