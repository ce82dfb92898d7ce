// Room notifications turned into record changes and listener events, and the user's own echoes.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chatroom/kxchatroommanager.h"
#include "chatroom/kxchatroomtestutil.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace test {
namespace {

// Pushes room notifications through the test chat server and checks four results: the room's
// record, the joined rooms, the stored ids and the events the listeners hear. SetUp logs in one
// user, alice; pushMuc then sends JSON to her newest connection, and her room manager handles it
// on its own time while a recorder keeps each event as text such as "joined ev0 m2". A test
// therefore waits for a known number of events, or pushes a marker arrival in the room "mark" and
// reads what was recorded before it. REST answers for room lookups have to be queued before the
// push that causes the lookup.
[[maybe_unused]] const auto* const gHttp = HttpServiceEnvironment::install();
// googletest owns the registered environment and deletes it after the run, so this pointer is only
// borrowed. Registration returns the base type, hence the cast.
auto* gChat = static_cast<TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestChatServerEnvironment));

TestChatServer& server() { return gChat->server(); }

// The name goes into the JSON unescaped, so it must hold no quotes or backslashes. An empty name
// gives {"name":""}, which is how a notification without a room id is built.
std::string jidJson(const std::string& name) { return R"({"name":")" + name + R"("})"; }

// One room notification pushed to the newest connection.
void pushMuc(const std::string& operation, const std::string& room, const std::string& from,
             const std::vector<std::string>& tos = {}, const std::string& reason = std::string(),
             bool isChatroom = true) {
    // Static, so ids keep rising across all tests of the process; the first push carries 5001. The
    // counter has no lock: pushes come from the test's own thread only.
    static int nextId = 5000;
    std::string to;
    // The comma is added only once something precedes it: m1 and m2 give
    // {"name":"m1"},{"name":"m2"}. Without targets the notification still carries an empty "to"
    // array.
    for (const auto& t : tos) to += (to.empty() ? "" : ",") + jidJson(t);
    std::string body = R"({"muc_id":)" + jidJson(room) + R"(,"operation":")" + operation + R"(","from":)" +
                       jidJson(from) + R"(,"to":[)" + to + "]";
    // An empty reason is left out altogether. jsonString supplies the quotes, as none are written
    // here.
    if (!reason.empty()) body += R"(,"reason":)" + jsonString(reason);
    // The flag is omitted, not sent as false; a notification without it stands for one about an
    // ordinary group.
    if (isChatroom) body += R"(,"is_chatroom":true)";
    body += "}";
    // The body is already closed; what follows it here closes the meta, the array, the record and
    // the command.
    server().post("push", R"({"command":"SYNC","record":{"metas":[{"id":")" + std::to_string(++nextId) +
                              R"(","ns":"MUC","body":)" + body + "}]}}");
}

// Gives each test a freshly reset server and a logged-in alice. Helpers build a joined room
// without REST traffic and read the events up to a marker.
class ChatroomEventsTest : public HttpServiceTest {
protected:
    void SetUp() override {
        HttpServiceTest::SetUp();
        // Comes before the user is created, so that her login does not meet server settings of the
        // test before.
        server().reset();
        alice = std::make_unique<RoomUser>(server(), service(), dir.path(), "alice");
        alice->login();
    }
    // Runs before the fixture's members are destroyed, so the user goes while her directory still
    // exists.
    void TearDown() override { alice.reset(); }

    // A joined room: owner o1, admins a1 and a2 (a2 online), members m1 and alice, m1 muted until 5,
    // announcement "old", the user's role as given.
    std::shared_ptr<KXChatroom> joinedRoom(const std::string& id, int memberType = 0) {
        auto room = alice->rooms->chatroomWithId(id);
        // The record is filled in directly rather than fetched, so no reply has to be queued and
        // the request log stays empty, which the notification table checks at its end.
        KXMucPrivate* record = room->mucPrivate();
        record->setOwner("o1");
        record->setMemberType(memberType);
        record->setAdmins({"a1", "a2"});
        record->setOnlineAdmins({"a2"});
        record->setMembers({"alice", "m1"});
        record->setMutes({{"m1", 5}});
        {
            // The announcement is written straight into the field, so the record's lock has to be
            // taken here; event tasks may use the same record from another thread.
            std::lock_guard<std::recursive_mutex> lock(record->getMutex());
            record->mAnnouncement = "old";
        }
        EXPECT_TRUE(alice->rooms->insertMyChatroom(room));
        return room;
    }
    // Pushes an arrival in the joined room "mark" and waits for its event: everything pushed before
    // it has been handled. Returns the events before the marker.
    std::vector<std::string> eventsUpToMarker(RoomEvents& events) {
        // The marker room is joined at the first call of a test and reused later. A recorder must
        // be cleared between two calls: with the old marker still in it, the wait would end at
        // once and prove nothing about the newer pushes.
        if (!alice->rooms->joinedChatroomById("mark")) {
            mMarkRoom = alice->rooms->chatroomWithId("mark");
            mMarkRoom->mucPrivate()->setMemberType(0);
            EXPECT_TRUE(alice->rooms->insertMyChatroom(mMarkRoom));
        }
        pushMuc("PRESENCE", "mark", "marker");
        const std::string marker = "joined mark marker";
        EXPECT_TRUE(RoomUser::waitUntil([&] {
            // One copy is searched, so both iterators belong to the same list even when another
            // event is recorded meanwhile.
            auto all = events.events();
            return std::find(all.begin(), all.end(), marker) != all.end();
        }));
        std::vector<std::string> out;
        for (const auto& e : events.events()) {
            if (e == marker) break;
            // Reports of the joined rooms are left out; tests that want them read lists(). "left"
            // and "leave" events do not begin with "list" and stay in.
            if (e.rfind("list", 0) != 0) out.push_back(e);
        }
        return out;
    }

    // Declared before alice, so it is created first and outlives her.
    TempDir dir;
    std::unique_ptr<RoomUser> alice;
    // Holds the marker room for the rest of the test once the first marker has been asked for.
    std::shared_ptr<KXChatroom> mMarkRoom;
};

using Check = std::function<void(KXChatroom&)>;
using Names = std::vector<std::string>;

// Each row gets a joined room of its own, one push, the exact event texts expected and a check of
// the record. Rows with no events are those the manager must ignore: missing targets, another
// user's join, or the user's own actions coming back.
TEST_F(ChatroomEventsTest, NotificationsChangeTheRecordThenTellTheListeners) {
    // The pushed mute names no end time, so a newly muted member gets this constant as its end.
    const int64_t expiry = KXChatroomManager::kMuteNotificationExpiry;
    struct Case {
        std::string name;
        // The user's role before the push. The checks below show the values: 0 is a plain member,
        // 1 an admin, 2 the owner.
        int memberType;
        std::string op;
        std::string from;
        Names tos;
        std::string reason;
        Names events;  // "#" stands for the room id
        Check check;
    } cases[] = {
        {"member arrives",
         0,
         "PRESENCE",
         "m2",
         {},
         "",
         {"joined # m2"},
         [](KXChatroom& r) {
             EXPECT_EQ(r.chatroomMembers(), (Names{"alice", "m1", "m2"}));
         }},
        {"admin arrives",
         0,
         "PRESENCE",
         "a1",
         {},
         "",
         {"joined # a1"},
         [](KXChatroom& r) {
             // chatroomAdmins lists the admins who are online. a1 was an admin but offline, so its
             // arrival turns {a2} into {a1, a2} and must not add it to the members.
             EXPECT_EQ(r.chatroomAdmins(), (Names{"a1", "a2"}));
             EXPECT_EQ(r.chatroomMembers(), (Names{"alice", "m1"}));
         }},
        {"member leaves",
         0,
         "ABSENCE",
         "m1",
         {},
         "",
         {"left # m1"},
         [](KXChatroom& r) { EXPECT_EQ(r.chatroomMembers(), Names{"alice"}); }},
        {"online admin leaves",
         0,
         "ABSENCE",
         "a2",
         {},
         "",
         {"left # a2"},
         [](KXChatroom& r) { EXPECT_TRUE(r.chatroomAdmins().empty()); }},
        {"three muted",
         0,
         "ADD_MUTE",
         "o1",
         {"m1", "m2", "m3"},
         "",
         {"mutes # m1,m2,m3 " + std::to_string(expiry)},
         [expiry](KXChatroom& r) {
             // m1 was muted before and keeps its end.
             EXPECT_EQ(r.chatroomMutes(), (std::vector<std::pair<std::string, long long>>{
                                              {"m1", 5}, {"m2", expiry}, {"m3", expiry}}));
         }},
        {"mute without targets",
         0,
         "ADD_MUTE",
         "o1",
         {},
         "",
         {"mutes #  " + std::to_string(expiry)},
         [](KXChatroom& r) { EXPECT_EQ(1u, r.chatroomMutes().size()); }},
        {"unmuted",
         0,
         "REMOVE_MUTE",
         "o1",
         {"m1"},
         "",
         {"unmutes # m1"},
         [](KXChatroom& r) { EXPECT_TRUE(r.chatroomMutes().empty()); }},
        {"member made admin",
         0,
         "ADD_ADMIN",
         "o1",
         {"m1"},
         "",
         {"admin+ # m1"},
         [](KXChatroom& r) {
             EXPECT_TRUE(r.mucPrivate()->isAdmin("m1"));
             // m1 was a present member, so it counts as online at once and moves from the members
             // to the online admins.
             EXPECT_EQ(r.chatroomAdmins(), (Names{"a2", "m1"}));
             EXPECT_EQ(r.chatroomMembers(), Names{"alice"});
             EXPECT_EQ(0, r.chatroomMemberType());
         }},
        {"outsider made admin",
         0,
         "ADD_ADMIN",
         "o1",
         {"x1"},
         "",
         {"admin+ # x1"},
         [](KXChatroom& r) {
             // x1 is not among the members, so nothing says it is online: it becomes an admin but
             // is missing from the online admins.
             EXPECT_TRUE(r.mucPrivate()->isAdmin("x1"));
             EXPECT_EQ(r.chatroomAdmins(), Names{"a2"});
         }},
        {"user made admin",
         0,
         "ADD_ADMIN",
         "o1",
         {"alice"},
         "",
         {"admin+ # alice"},
         [](KXChatroom& r) {
             // The target is the user, so the user's own role changes as well, from 0 to 1.
             EXPECT_EQ(1, r.chatroomMemberType());
             EXPECT_EQ(r.chatroomMembers(), Names{"m1"});
         }},
        {"user's admin role removed",
         1,
         "REMOVE_ADMIN",
         "o1",
         {"alice"},
         "",
         {"admin- # alice"},
         [](KXChatroom& r) {
             EXPECT_EQ(0, r.chatroomMemberType());
             EXPECT_FALSE(r.mucPrivate()->isAdmin("alice"));
             // The user was still in the member list when the role was removed, so going back to
             // plain member must not list the name twice.
             EXPECT_EQ(r.chatroomMembers(), (Names{"alice", "m1"}));
         }},
        {"admin removed",
         0,
         "REMOVE_ADMIN",
         "o1",
         {"a2"},
         "",
         {"admin- # a2"},
         [](KXChatroom& r) {
             EXPECT_FALSE(r.mucPrivate()->isAdmin("a2"));
             EXPECT_TRUE(r.chatroomAdmins().empty());
             // The former admin becomes a member. a2 comes first although it was added last, as
             // the names are in order.
             EXPECT_EQ(r.chatroomMembers(), (Names{"a2", "alice", "m1"}));
         }},
        {"ownership to the user",
         0,
         "ASSIGN_OWNER",
         "o1",
         {"alice"},
         "",
         {"owner # alice o1"},
         [](KXChatroom& r) {
             EXPECT_EQ(2, r.chatroomMemberType());
             EXPECT_EQ("alice", r.owner());
             // The former owner drops to plain member while the new one leaves the member list:
             // {alice, m1} becomes {m1, o1}.
             EXPECT_EQ(r.chatroomMembers(), (Names{"m1", "o1"}));
         }},
        {"ownership to an admin",
         0,
         "ASSIGN_OWNER",
         "o1",
         {"a1"},
         "",
         {"owner # a1 o1"},
         [](KXChatroom& r) {
             EXPECT_EQ("a1", r.owner());
             // The new owner gives up the admin entry; a name is not both owner and admin.
             EXPECT_FALSE(r.mucPrivate()->isAdmin("a1"));
             EXPECT_EQ(0, r.chatroomMemberType());
         }},
        {"announcement",
         0,
         "UPDATE_ANNOUNCEMENT",
         "o1",
         {},
         "hi all",
         {"announcement # hi all"},
         [](KXChatroom& r) { EXPECT_EQ("hi all", r.mucAnnouncement()); }},
        {"announcement deleted",
         0,
         "DELETE_ANNOUNCEMENT",
         "o1",
         {},
         "",
         {"announcement # "},
         [](KXChatroom& r) { EXPECT_EQ("", r.mucAnnouncement()); }},
        // Without a target these name nobody: dropped.
        {"admin without target", 0, "ADD_ADMIN", "o1", {}, "", {}, nullptr},
        {"admin removal without target",
         1,
         "REMOVE_ADMIN",
         "o1",
         {},
         "",
         {},
         [](KXChatroom& r) { EXPECT_EQ(1, r.chatroomMemberType()); }},
        {"owner without target",
         0,
         "ASSIGN_OWNER",
         "o1",
         {},
         "",
         {},
         [](KXChatroom& r) { EXPECT_EQ("o1", r.owner()); }},
        {"another user's join", 0, "JOIN", "m2", {}, "", {}, nullptr},
        {"the user's own arrival", 0, "PRESENCE", "alice", {}, "", {}, nullptr},
        {"the user's own admin change",
         0,
         "ADD_ADMIN",
         "alice",
         {"alice"},
         "",
         {},
         [](KXChatroom& r) { EXPECT_EQ(0, r.chatroomMemberType()); }},
        {"the user's own mute",
         0,
         "ADD_MUTE",
         "alice",
         {"m2"},
         "",
         {},
         [](KXChatroom& r) { EXPECT_EQ(1u, r.chatroomMutes().size()); }},
        {"the user's own announcement",
         0,
         "UPDATE_ANNOUNCEMENT",
         "alice",
         {},
         "mine",
         {},
         [](KXChatroom& r) { EXPECT_EQ("old", r.mucAnnouncement()); }},
    };
    // Numbers the rooms ev0, ev1 and so on, so no row sees the record another row has changed.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "ev" + std::to_string(n++);
        auto room = joinedRoom(id, c.memberType);
        // Drops the marker of the row before; otherwise the wait below would be satisfied by it.
        alice->events.clear();
        pushMuc(c.op, id, c.from, c.tos, c.reason);
        Names expected;
        // Only the first "#" is replaced: in row 12 "owner # alice o1" becomes "owner ev12 alice
        // o1". An expected event must contain one, since replace throws when find reports no
        // position.
        for (std::string e : c.events) expected.push_back(e.replace(e.find('#'), 1, id));
        // This must precede the record check: the marker is what proves the push has been handled.
        // For the silent rows it also shows that no event was raised.
        EXPECT_EQ(expected, eventsUpToMarker(alice->events));
        // A row given nullptr has no record to check; an empty std::function tests as false.
        if (c.check) c.check(*room);
        EXPECT_EQ(room, alice->rooms->joinedChatroomById(id));
    }
    // Rooms already joined are served from their record, so none of the rows may cause a lookup.
    EXPECT_TRUE(service().requests().empty());
}

// The digit ending the event is the reason: 1 for a destruction, 2 for a kick whose text is
// "chatroom kick offline user", 0 for other kicks. A kick counts as the user's loss when the
// targets include the user or are empty, even if the sender is the user.
TEST_F(ChatroomEventsTest, LosingARoom) {
    struct Case {
        std::string name;
        std::string op;
        std::string from;
        Names tos;
        std::string reason;
        std::string event;  // empty: none, the room stays joined
    } cases[] = {
        {"destroyed", "DESTROY", "o1", {}, "", "leave # 1"},
        {"kicked while offline", "KICK", "o1", {"alice"}, "chatroom kick offline user", "leave # 2"},
        {"kicked with a reason", "KICK", "o1", {"alice"}, "spam", "leave # 0"},
        {"kicked without targets", "KICK", "o1", {}, "", "leave # 0"},
        {"kicked among others", "KICK", "o1", {"carol", "alice"}, "", "leave # 0"},
        {"the user's own kick echo", "KICK", "alice", {"alice"}, "", "leave # 0"},
        // The kicker's echo or another member's removal: not the user's loss.
        {"another member kicked", "KICK", "o1", {"carol"}, "", ""},
        {"the user kicks another", "KICK", "alice", {"carol"}, "", ""},
        {"destroyed by the user", "DESTROY", "alice", {}, "", ""},
        {"a group's destruction", "GROUP", "o1", {}, "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "lose" + std::to_string(n++);
        auto room = joinedRoom(id);
        alice->makeConversation(id);
        alice->events.clear();
        // Created anew for each row, so the kick lines counted below belong to this row alone.
        FreshLog log;
        if (c.op == "GROUP") {
            // Same operation as the first row but without the chat-room flag; the joined room must
            // not react to it.
            pushMuc("DESTROY", id, c.from, c.tos, c.reason, false);
        } else {
            pushMuc(c.op, id, c.from, c.tos, c.reason);
        }
        std::string expected = c.event;
        // Rows without an event have no "#" to find, and replace would throw for them.
        if (!expected.empty()) expected.replace(expected.find('#'), 1, id);
        if (expected.empty()) {
            // The marker's arrival comes after: nothing before it.
            EXPECT_TRUE(eventsUpToMarker(alice->events).empty());
            EXPECT_EQ(room, alice->rooms->joinedChatroomById(id));
            EXPECT_TRUE(alice->hasConversation(id));
            EXPECT_TRUE(log.linesContaining("User be kicked out for reason: ").empty());
            continue;
        }
        // Two entries are expected in this order: the list report, then the leave event.
        ASSERT_TRUE(alice->events.waitCount(2));
        // The room left the joined rooms (one list report) before the listeners heard of it.
        EXPECT_EQ(alice->events.events()[1], expected);
        EXPECT_EQ(nullptr, alice->rooms->joinedChatroomById(id));
        // Both strings are wrapped in commas so that only a whole id can match, not part of a
        // longer one.
        EXPECT_EQ(std::string::npos, ("," + alice->storedRoomIds() + ",").find("," + id + ","));
        EXPECT_FALSE(alice->hasConversation(id));
        if (c.op == "KICK") {
            auto lines = log.linesContaining("User be kicked out for reason: ");
            ASSERT_EQ(1u, lines.size());
            // The last character of the expected event is its reason digit, "2" for "leave lose1
            // 2", so the log must name the same reason as the event. This holds for one-digit
            // reasons only.
            EXPECT_NE(std::string::npos, lines[0].find("User be kicked out for reason: " +
                                                       expected.substr(expected.size() - 1)));
        }
    }
}

TEST_F(ChatroomEventsTest, ARoomNotJoinedIsLookedUpAndStillReported) {
    // The server describes the room: the user has no role, so it stays unjoined.
    service().next(specReply("known", "none", 3));
    // A lookup that succeeds takes two answers, the description and then the roles.
    service().next(rolesReply("known"));
    pushMuc("KICK", "known", "o1", {"alice"});
    // One event is enough here: the room was never joined, so no list report precedes the leave.
    ASSERT_TRUE(alice->events.waitCount(1));
    EXPECT_EQ(alice->events.events(), Names{"leave known 0"});
    EXPECT_EQ(nullptr, alice->rooms->joinedChatroomById("known"));
    // The server cannot describe it: the bare room object is changed and handed out.
    service().next(specReply("gone", "none").withStatus(404).withBody("{}"));
    pushMuc("PRESENCE", "gone", "m2");
    ASSERT_TRUE(alice->events.waitCount(2));
    EXPECT_EQ(alice->events.events()[1], "joined gone m2");
    EXPECT_EQ(nullptr, alice->rooms->joinedChatroomById("gone"));
    // A notification without a room id finds no room: nothing.
    pushMuc("PRESENCE", "", "m2");
    // The recorder was not cleared, so the two earlier events are still expected; the push with
    // the empty id must add nothing to them.
    EXPECT_EQ(eventsUpToMarker(alice->events), (Names{"leave known 0", "joined gone m2"}));
}

TEST_F(ChatroomEventsTest, TwoListenersHearEveryEventInPostingOrder) {
    // The prefix marks this recorder's entries, so a text in the wrong recorder would show up.
    RoomEvents second("2:");
    alice->rooms->addListener(&second);
    joinedRoom("r1");
    alice->events.clear();
    pushMuc("PRESENCE", "r1", "m2");
    pushMuc("ADD_ADMIN", "r1", "o1", {"m2"});
    pushMuc("UPDATE_ANNOUNCEMENT", "r1", "o1", {}, "text");
    const Names expected{"joined r1 m2", "admin+ r1 m2", "announcement r1 text"};
    EXPECT_EQ(expected, eventsUpToMarker(alice->events));
    // The marker in alice's recorder does not prove that the second listener has it yet, so this
    // one is waited for separately: three events plus the marker.
    ASSERT_TRUE(second.waitCount(4));
    // The manager was given a plain pointer to a local object, so it has to be taken out before
    // the test returns.
    alice->rooms->removeListener(&second);
    EXPECT_EQ(second.events(),
              (Names{"2:joined r1 m2", "2:admin+ r1 m2", "2:announcement r1 text", "2:joined mark marker"}));
}

TEST_F(ChatroomEventsTest, TheUsersOwnJoinAndLeaveChangeTheJoinedRoomsSilently) {
    // Joins the marker room beforehand, so that every list report below can be written with "mark"
    // in it.
    ASSERT_TRUE(eventsUpToMarker(alice->events).empty());  // "mark" joined from here on
    for (bool removeConversation : {true, false}) {
        SCOPED_TRACE(removeConversation);
        alice->configs->setDeleteMessageAsExitChatRoom(removeConversation);
        const std::string id = removeConversation ? "own1" : "own2";
        alice->events.clear();
        pushMuc("JOIN", id, "alice");
        ASSERT_TRUE(alice->events.waitCount(1));
        // The user's own join yields just the list report, with no "joined" event.
        EXPECT_EQ(alice->events.events(), Names{"list mark," + id});
        EXPECT_NE(nullptr, alice->rooms->joinedChatroomById(id));
        EXPECT_EQ("mark," + id, alice->storedRoomIds());
        // Already joined: nothing, not even a report.
        pushMuc("DIRECT_JOINED", id, "alice");
        // The marker shows that the second push has been handled; the list report of the first is
        // filtered out here and compared on the next line.
        EXPECT_TRUE(eventsUpToMarker(alice->events).empty());
        EXPECT_EQ(alice->events.lists(), Names{"list mark," + id});

        alice->makeConversation(id);
        alice->events.clear();
        pushMuc("LEAVE", id, "alice");
        ASSERT_TRUE(alice->events.waitCount(1));
        EXPECT_EQ(alice->events.events(), Names{"list mark"});
        EXPECT_EQ(nullptr, alice->rooms->joinedChatroomById(id));
        EXPECT_EQ("mark", alice->storedRoomIds());
        // The row goes in both rounds, but the conversation survives only when the option is off.
        EXPECT_EQ(!removeConversation, alice->hasConversation(id));
        // The leave has already happened on the server, so nothing may be kept for a retry.
        EXPECT_TRUE(alice->rooms->pendingLeaveChatroomIds().empty());
    }
    // A direct join of a room not joined adds it too.
    alice->events.clear();
    pushMuc("DIRECT_JOINED", "own3", "alice");
    ASSERT_TRUE(alice->events.waitCount(1));
    // own1 and own2 were left in the loop, so only the marker room and the new one are named.
    EXPECT_EQ(alice->events.events(), Names{"list mark,own3"});
}

// The echo of the user's join comes while the join waits for the server: one row, one report.
TEST_F(ChatroomEventsTest, AnOwnJoinEchoDuringAJoinStoresTheRoomOnce) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        const std::string id = refused ? "echo2" : "echo1";
        alice->events.clear();
        // The delayed description keeps the join waiting in its lookup while the echo pushed below
        // is handled.
        service().next(specReply(id, "none").after(600));
        service().next(refused ? deniedReply(id, "/apply", "POST") : resultReply(id, "/apply", "POST"));
        KXError error;
        std::shared_ptr<KXChatroom> joined;
        // joinChatroom blocks until the server has answered, so it runs on its own thread. Its
        // results are read only after that thread has been joined.
        std::thread join([&] { joined = alice->rooms->joinChatroom(id, error); });
        pushMuc("JOIN", id, "alice");
        join.join();
        EXPECT_EQ(refused ? 703 : 0, error.code);
        EXPECT_EQ(!refused, joined != nullptr);
        // The echo joined the room; a refused second join does not undo that.
        EXPECT_EQ(alice->events.lists(), Names{"list " + id});
        EXPECT_EQ(id, alice->storedRoomIds());
        // Counts the rows in the table itself, since the echo and the join both want to store this
        // room.
        EXPECT_EQ("1", alice->cli("SELECT count(*) FROM chatroom WHERE chatroomid = '" + id + "'"));
        // Takes the room out again, so that the next round's report and stored ids name only its
        // own room.
        ASSERT_TRUE(alice->rooms->removeMyChatroom(id, false));
    }
}

// The manager's destruction waits for its running event task and leaves the queued ones nothing
// to do: they must not reach a destroyed manager.
TEST_F(ChatroomEventsTest, DestructionWaitsForTheRunningEventAndDropsTheQueuedOnes) {
    // With alice's own manager detached, the pushes reach only the manager built below, and only
    // that one uses up the queued replies.
    alice->session->getChatClient()->removeMucHandler(alice->rooms.get());
    // Declared before the manager that calls it, so it also outlives that manager if an assertion
    // ends the test early.
    RoomEvents seen("x:");
    auto other = std::make_unique<KXChatroomManager>(alice->configManager, alice->session, alice->database,
                                                     alice->chat.get());
    other->addListener(&seen);
    service().next(specReply("far", "none").after(800).repeated(2));
    service().next(rolesReply("far").repeated(2));
    pushMuc("PRESENCE", "far", "m1");
    pushMuc("PRESENCE", "far", "m2");
    // Once the lookup request is out, the first event's task is under way and the second is queued
    // behind it. Destroying the manager earlier would test neither case.
    ASSERT_TRUE(RoomUser::waitUntil([] { return !service().requests().empty(); }));
    // Has to block until the delayed lookup is answered and m1's arrival is delivered.
    other.reset();
    EXPECT_EQ(seen.events(), Names{"x:joined far m1"});
    // Lets the queue run through whatever is left; m2's task must then find nothing to do.
    alice->flushCallbacks();
    EXPECT_EQ(seen.events(), Names{"x:joined far m1"});
    alice->session->getChatClient()->registerMucHandler(alice->rooms.get());
}

// An event's room lookup that the server answers after a logout and a new login must not make the
// room a joined room of the new login.
TEST_F(ChatroomEventsTest, ALookupAnsweredAfterANewLoginJoinsNothing) {
    // The answer names the user a member, which would normally make the room joined. Its delay
    // leaves time for the logout and the new login.
    service().next(specReply("late", "member").after(1500));
    service().next(rolesReply("late"));
    pushMuc("PRESENCE", "late", "m1");
    // The logout must fall into the running lookup, so the request has to be out first.
    ASSERT_TRUE(RoomUser::waitUntil([] { return !service().requests().empty(); }));
    alice->logout();
    alice->events.clear();
    alice->login();
    // The old lookup's task has to be finished before the checks, or they would pass merely
    // because it was still waiting.
    alice->flushCallbacks();
    EXPECT_EQ(nullptr, alice->rooms->joinedChatroomById("late"));
    EXPECT_EQ("", alice->storedRoomIds());
    EXPECT_TRUE(alice->events.events().empty());
}

}  // namespace
}  // namespace test
}  // namespace kalvexo
