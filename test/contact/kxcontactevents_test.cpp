/*
 * Pushes roster event frames from a test chat server to a logged-in client and checks what its
 * contact manager does with them: listener and callback calls, table rows, caches, stored version
 * and uploads. The servers are shared by the whole test program, so the fixture resets them and
 * logs in a new client before each test. A typical test seeds a known state, pushes a frame, then
 * drains with a marker event before it compares anything, because events are handled
 * asynchronously. Calls that an event must complete run on a thread of their own.
 */
#include "contact/kxcontactmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contact/kxcontacttestutil.h"

namespace kalvexo {
namespace {

using Names = std::vector<std::string>;
using test::jid;
using test::rosterEvent;
using test::ServiceReply;

// Runs during static initialisation, so GoogleTest knows the environment before the tests start;
// it then owns the object and deletes it. The call returns the base class pointer, hence the cast.
auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

test::TestChatServer& chat() { return gChat->server(); }
test::TestService& rest() { return test::HttpServiceEnvironment::installedService(); }

// The user's own name on another of her devices: the one target of an other-device event.
const std::string kOtherDevice = jid("alice", "tablet");

class ContactEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        chat().reset();
        rest().reset();
        user = std::make_unique<test::ContactUser>(chat(), rest(), dir.path(),
                                                   std::vector<std::string>{test::restHost(rest(), "main")});
        user->login("alice");
        contacts().setReplyWaitTimeout(10000);
        contacts().registerContactListener(&events);
    }
    // The manager was given the address of events, which is declared after user and so destroyed
    // before it. Both registrations have to end here, while the two objects still exist.
    void TearDown() override {
        contacts().setMultiDevicesCallback(nullptr);
        contacts().removeContactListener(&events);
    }
    KXContactManager& contacts() { return *user->contacts; }

    // Contacts x, blacklist z, roster version v1, both caches loaded.
    void seed() {
        // These writes go straight to the database, past the manager. The two reads at the end
        // bring its caches into line; without them a case would start with the cache the previous
        // one left.
        ASSERT_TRUE(user->database->replaceContactList({"x"}));
        ASSERT_TRUE(user->database->saveBlackList(KXVector<std::string>(Names{"z"})));
        ASSERT_TRUE(user->database->saveRosterVersion("v1"));
        KXError error;
        ASSERT_EQ(Names{"x"}, contacts().getContactsFromDB(error));
        ASSERT_EQ(Names{"z"}, contacts().getBlackListFromDB(error));
    }
    void push(const std::string& frame) { (void)chat().post("push", frame); }
    // Every event pushed before it has been handled, its listener calls made, once the marker's is;
    // the marker's own call is dropped.
    void drain() {
        // The number keeps a late call from an earlier drain from counting: the first drain waits
        // for "refused marker1", the second for "refused marker2". REMOTE_DECLINE suits the marker
        // because it changes no table, cache or stored version.
        const std::string marker = "marker" + std::to_string(++drains);
        push(rosterEvent("REMOTE_DECLINE", marker, ""));
        ASSERT_TRUE(events.waitForAndDrop("refused " + marker));
        user->flushCallbacks();
    }
    // Pushes the event while a call it completes (none when empty) runs on another thread, its
    // upload already sent; that call must end with `answered`. Then drains.
    void pushToWaiter(const std::string& event, const std::function<void(KXError&)>& waiter, int answered) {
        // Has to be declared outside the block below: the destructor of a future from std::async
        // waits for its task, so one that ended with the block would wait for a call that the
        // event has yet to complete.
        std::future<KXError> waiting;
        if (waiter) {
            // std::launch::async is needed, as a deferred task would not start before get(), and
            // the upload awaited next would not be sent.
            waiting = std::async(std::launch::async, [&] {
                KXError error;
                waiter(error);
                return error;
            });
            (void)chat().waitFor(R"({"kind":"frame","exchange":"upload","ns":"ROSTER"})");
        }
        push(event);
        if (waiter) {
            EXPECT_EQ(answered, waiting.get().code);
        }
        drain();
    }
    // Asks the stored table and not the manager, so that it can be compared with the cache. Names
    // come one per line: x and bob read as "x\nbob".
    std::string rows(const std::string& table) { return user->cli("SELECT username FROM " + table + ";"); }
    std::string version() { return user->cli("SELECT rosterversion FROM profile;"); }
    Names contactCache() {
        KXError error;
        return contacts().allContacts(error);
    }
    Names blacklistCache() {
        KXError error;
        return contacts().blacklist(error);
    }
    // Finds the thread by running a task on it. The final get() blocks until the task has set the
    // value, so the captured promise outlives its use.
    std::thread::id callbackThread() {
        std::promise<std::thread::id> id;
        user->session->getCallbackThread()->executeTask([&] { id.set_value(std::this_thread::get_id()); });
        return id.get_future().get();
    }

    // Declared before user and so destroyed after it, as the client's files lie in this directory.
    test::TempDir dir;
    std::unique_ptr<test::ContactUser> user;
    test::ContactEvents events;
    int drains = 0;
};

TEST_F(ContactEventsTest, RosterEvents) {
    struct Case {
        const char* name;
        std::string event;
        std::function<void(KXError&)> waiter;  // a call the event must complete, or none
        bool autoAccept;
        std::string contactRows;
        std::string blacklistRows;
        std::string storedVersion;
        Names contactCache;
        Names blacklistCache;
        Names heard;  // listener calls, in order
        Names uploads;
    };
    auto none = std::function<void(KXError&)>();
    // In this table the stored version moves only where a contact is added: ACCEPT or
    // REMOTE_ACCEPT of bob stores the event's version, while REMOVE, BAN and ALLOW leave v1. It is
    // stored as it came, so an ACCEPT with an empty version replaces v1 by an empty string. An
    // event without a user changes nothing and is not reported; REMOVE of a stranger is still
    // reported.
    const std::vector<Case> cases = {
        {"ADD, acceptance off", rosterEvent("ADD", "bob", "v2", "hi"), none, false, "x", "z", "v1", {"x"}, {"z"},
         {"invited bob hi"}, {}},
        {"ADD, acceptance on", rosterEvent("ADD", "bob", "v2", "hi"), none, true, "x", "z", "v1", {"x"}, {"z"}, {},
         {"ACCEPT bob reason= bi=0"}},
        {"REMOVE of a contact", rosterEvent("REMOVE", "x", "v2"),
         [&](KXError& e) { contacts().deleteContact("x", e, true); }, false, "", "z", "v1", {}, {"z"}, {"deleted x"},
         {"REMOVE x reason= bi=0"}},
        {"REMOVE of a stranger", rosterEvent("REMOVE", "nobody", "v2"),
         [&](KXError& e) { contacts().deleteContact("nobody", e, true); }, false, "x", "z", "v1", {"x"}, {"z"},
         {"deleted nobody"}, {"REMOVE nobody reason= bi=0"}},
        {"ACCEPT of a new user", rosterEvent("ACCEPT", "bob", "v2"),
         [&](KXError& e) { contacts().acceptInvitation("bob", e); }, false, "x\nbob", "z", "v2", {"x", "bob"}, {"z"},
         {"added bob"}, {"ACCEPT bob reason= bi=0"}},
        {"ACCEPT of a contact", rosterEvent("ACCEPT", "x", "v2"),
         [&](KXError& e) { contacts().acceptInvitation("x", e); }, false, "x", "z", "v1", {"x"}, {"z"}, {},
         {"ACCEPT x reason= bi=0"}},
        {"ACCEPT with an empty version", rosterEvent("ACCEPT", "bob", ""), none, false, "x\nbob", "z", "", {"x", "bob"},
         {"z"}, {"added bob"}, {}},
        {"DECLINE", rosterEvent("DECLINE", "bob", "v2"), none, false, "x", "z", "v1", {"x"}, {"z"}, {}, {}},
        {"BAN of a new user", rosterEvent("BAN", "bob", "v2"),
         [&](KXError& e) { contacts().addToBlackList("bob", false, e); }, false, "x", "z\nbob", "v1", {"x"},
         {"z", "bob"}, {}, {"BAN bob reason= bi=0"}},
        {"BAN of a banned user", rosterEvent("BAN", "z", "v2"),
         [&](KXError& e) { contacts().addToBlackList("z", false, e); }, false, "x", "z", "v1", {"x"}, {"z", "z"}, {},
         {"BAN z reason= bi=0"}},
        {"ALLOW", rosterEvent("ALLOW", "z", "v2"), [&](KXError& e) { contacts().removeFromBlackList("z", e); }, false,
         "x", "", "v1", {"x"}, {}, {}, {"ALLOW z reason= bi=0"}},
        {"REMOTE_ACCEPT of a new user", rosterEvent("REMOTE_ACCEPT", "bob", "v3"), none, false, "x\nbob", "z", "v3",
         {"x", "bob"}, {"z"}, {"agreed bob", "added bob"}, {}},
        {"REMOTE_ACCEPT of a contact", rosterEvent("REMOTE_ACCEPT", "x", "v3"), none, false, "x", "z", "v1", {"x"},
         {"z"}, {}, {}},
        {"REMOTE_DECLINE", rosterEvent("REMOTE_DECLINE", "bob", "v3"), none, false, "x", "z", "v1", {"x"}, {"z"},
         {"refused bob"}, {}},
        {"GET_ROSTER", rosterEvent("GET_ROSTER", "bob", "v3"), none, false, "x", "z", "v1", {"x"}, {"z"}, {}, {}},
        {"GET_BLACKLIST", rosterEvent("GET_BLACKLIST", "bob", "v3"), none, false, "x", "z", "v1", {"x"}, {"z"}, {}, {}},
        {"ADD without user", rosterEvent("ADD", "", "v3"), none, true, "x", "z", "v1", {"x"}, {"z"}, {}, {}},
        {"ACCEPT without user", rosterEvent("ACCEPT", "", "v3"), none, false, "x", "z", "v1", {"x"}, {"z"}, {}, {}},
        {"REMOTE_ACCEPT without user", rosterEvent("REMOTE_ACCEPT", "", "v3"), none, false, "x", "z", "v1", {"x"},
         {"z"}, {}, {}},
        {"BAN without user", rosterEvent("BAN", "", "v3"), none, false, "x", "z", "v1", {"x"}, {"z"}, {}, {}},
        {"REMOVE without user", rosterEvent("REMOVE", "", "v3"), none, false, "x", "z", "v1", {"x"}, {"z"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the uploads of the case before, which would otherwise be compared again below,
        // but keeps the connection, as the login happens once in SetUp.
        chat().post("reset", R"({"keepConnections":true})");
        seed();
        user->configs->setAutoAcceptFriend(c.autoAccept);
        (void)events.take();
        pushToWaiter(c.event, c.waiter, 0);
        // Automatic acceptance has no waiting call, so up to here nothing has waited for its
        // ACCEPT frame. Without this wait the uploads could be read before the frame arrives.
        if (!c.uploads.empty()) {
            (void)chat().waitFor(R"({"kind":"frame","exchange":"upload","ns":"ROSTER"})");
        }
        EXPECT_EQ(c.contactRows, rows("contact"));
        EXPECT_EQ(c.blacklistRows, rows("blacklist"));
        EXPECT_EQ(c.storedVersion, version());
        EXPECT_EQ(c.contactCache, contactCache());
        EXPECT_EQ(c.blacklistCache, blacklistCache());
        EXPECT_EQ(c.heard, events.take());
        EXPECT_EQ(c.uploads, test::rosterUploads(chat()));
    }
}

// A roster change the store refuses is neither cached nor reported, its version stays behind (so
// the next roster fetch reads it again), and the call it would complete fails with 3.
TEST_F(ContactEventsTest, RosterEventsTheStoreRefuses) {
    struct Case {
        const char* name;
        std::string event;
        std::function<void(KXError&)> waiter;  // a call the event would complete, or none
    };
    auto none = std::function<void(KXError&)>();
    const std::vector<Case> cases = {
        {"REMOVE", rosterEvent("REMOVE", "x", "v2"),
         [&](KXError& e) { contacts().deleteContact("x", e, true); }},
        {"ACCEPT", rosterEvent("ACCEPT", "bob", "v2"),
         [&](KXError& e) { contacts().acceptInvitation("bob", e); }},
        {"BAN", rosterEvent("BAN", "bob", "v2"),
         [&](KXError& e) { contacts().addToBlackList("bob", false, e); }},
        {"ALLOW", rosterEvent("ALLOW", "z", "v2"),
         [&](KXError& e) { contacts().removeFromBlackList("z", e); }},
        {"REMOTE_ACCEPT", rosterEvent("REMOTE_ACCEPT", "bob", "v3"), none},
        {"REMOVE on another device", rosterEvent("REMOVE", "x", "v2", "", {kOtherDevice}), none},
        {"ACCEPT on another device", rosterEvent("ACCEPT", "bob", "v2", "", {kOtherDevice}), none},
        {"BAN on another device", rosterEvent("BAN", "bob", "v2", "", {kOtherDevice}), none},
    };
    contacts().setMultiDevicesCallback(&events);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat().post("reset", R"({"keepConnections":true})");
        seed();
        (void)events.take();
        {
            // Taken after seed(), which has to write, and held while the event is handled. The
            // drain at the end of pushToWaiter() falls inside this scope, so the event is done
            // with before the lock goes; the marker changes nothing in the store and gets through.
            test::StoreWriteLock lock(user->paths->dbPathForUser("alice"));
            pushToWaiter(c.event, c.waiter, KXError::DATABASE_ERROR);
        }
        EXPECT_EQ("x", rows("contact"));
        EXPECT_EQ("z", rows("blacklist"));
        EXPECT_EQ("v1", version());
        EXPECT_EQ(Names{"x"}, contactCache());
        EXPECT_EQ(Names{"z"}, blacklistCache());
        EXPECT_EQ(Names{}, events.take());
    }
}

TEST_F(ContactEventsTest, TheOptionIsReadWhenTheInvitationArrives) {
    seed();
    // Accepted automatically: the server's ACCEPT that follows does the adding, as for any other.
    user->configs->setAutoAcceptFriend(true);
    // Scripted before the invitation is pushed, because the client may answer at once and the
    // reply to its upload must already have the ACCEPT event attached.
    chat().post("ack", R"({"ns":"ROSTER","then":[)" + rosterEvent("ACCEPT", "bob", "v2") + "]}");
    push(rosterEvent("ADD", "bob", "", "hi"));
    // The option must stay on until bob's invitation has been dealt with, so its last effect is
    // awaited before the switch. waitFor() leaves the call in the record, and take() still lists
    // it.
    ASSERT_TRUE(events.waitFor("added bob"));
    user->configs->setAutoAcceptFriend(false);
    push(rosterEvent("ADD", "carol", "", "hey"));
    drain();
    EXPECT_EQ((Names{"added bob", "invited carol hey"}), events.take());
    EXPECT_EQ(Names{"ACCEPT bob reason= bi=0"}, test::rosterUploads(chat()));
    EXPECT_EQ("x\nbob", rows("contact"));
    EXPECT_EQ("v2", version());
}

TEST_F(ContactEventsTest, OtherDevicesEvents) {
    struct Case {
        const char* name;
        std::string operation;
        std::string user;
        std::string ver;
        int code;  // -2: no callback call
        std::string contactRows;
        std::string blacklistRows;
        std::string storedVersion;
        Names contactCache;
        Names blacklistCache;
    };
    // Unlike an ordinary event, one from another device stores its version even if no list
    // changes, as DECLINE and ADD show. The version is plain text, so "seven" is stored like "v2".
    // An empty version leaves v1 in place, and an event without a user leaves everything as it was
    // and makes no callback call.
    const std::vector<Case> cases = {
        {"REMOVE", "REMOVE", "x", "v2", 2, "", "z", "v2", {}, {"z"}},
        {"ACCEPT", "ACCEPT", "bob", "v2", 3, "x\nbob", "z", "v2", {"x", "bob"}, {"z"}},
        {"ACCEPT of a contact", "ACCEPT", "x", "v2", 3, "x", "z", "v2", {"x", "x"}, {"z"}},
        {"DECLINE", "DECLINE", "bob", "v2", 4, "x", "z", "v2", {"x"}, {"z"}},
        {"BAN", "BAN", "carol", "seven", 5, "x", "z\ncarol", "seven", {"x"}, {"z", "carol"}},
        {"ALLOW", "ALLOW", "z", "v2", 6, "x", "", "v2", {"x"}, {}},
        {"ADD", "ADD", "bob", "v2", -1, "x", "z", "v2", {"x"}, {"z"}},
        {"REMOTE_ACCEPT", "REMOTE_ACCEPT", "bob", "v2", -1, "x", "z", "v2", {"x"}, {"z"}},
        {"an empty version", "BAN", "carol", "", 5, "x", "z\ncarol", "v1", {"x"}, {"z", "carol"}},
        {"no user", "REMOVE", "", "v2", -2, "x", "z", "v1", {"x"}, {"z"}},
    };
    contacts().setMultiDevicesCallback(&events);
    const std::thread::id callbacks = callbackThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed();
        (void)events.take();
        push(rosterEvent(c.operation, c.user, c.ver, "", {kOtherDevice}));
        drain();
        Names heard;
        // events is both listener and callback here, so the exact match also proves that no
        // listener was called: REMOVE of x gives "multi 2 x v2" and no "deleted x".
        if (c.code != -2) heard.push_back("multi " + std::to_string(c.code) + " " + c.user + " " + c.ver);
        EXPECT_EQ(heard, events.take());
        EXPECT_EQ(c.contactRows, rows("contact"));
        EXPECT_EQ(c.blacklistRows, rows("blacklist"));
        EXPECT_EQ(c.storedVersion, version());
        EXPECT_EQ(c.contactCache, contactCache());
        EXPECT_EQ(c.blacklistCache, blacklistCache());
    }
    for (const auto& id : events.threads()) EXPECT_EQ(callbacks, id);
    // The server is not reset between these cases, so this covers them all: following another
    // device's change sends nothing back.
    EXPECT_TRUE(test::rosterUploads(chat()).empty());

    // Without a callback the store and cache still follow.
    contacts().setMultiDevicesCallback(nullptr);
    seed();
    (void)events.take();
    push(rosterEvent("REMOVE", "x", "", "", {kOtherDevice}));
    drain();
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ("", rows("contact"));
    EXPECT_TRUE(contactCache().empty());
}

TEST_F(ContactEventsTest, AnEventAboutThisDeviceOrAnotherUserIsAnOrdinaryOne) {
    seed();
    // events now hears both kinds of report, so an event taken for another device's change would
    // be recorded as "multi" instead of "refused".
    contacts().setMultiDevicesCallback(&events);
    // Two targets, or a target without resource: not another device's change.
    push(rosterEvent("REMOTE_DECLINE", "bob", "", "", {kOtherDevice, jid("alice")}));
    push(rosterEvent("REMOTE_DECLINE", "carol", "", "", {jid("alice")}));
    drain();
    EXPECT_EQ((Names{"refused bob", "refused carol"}), events.take());
}

TEST_F(ContactEventsTest, AListenerMayRemoveListenersFromInsideItsCall) {
    // The first one removes itself and the third; the second is still told, the third not.
    struct Remover : test::ContactEvents {
        KXContactManager* manager = nullptr;
        KXContactListener* other = nullptr;
        void onContactDeleted(const std::string& u) override {
            add("deleted " + u);
            manager->removeContactListener(this);
            manager->removeContactListener(other);
        }
    };
    Remover first;
    test::ContactEvents third;
    first.manager = &contacts();
    first.other = &third;
    // SetUp registered events before the other two existed. Taking it out and adding it again puts
    // it between them, where it shows that the removals do not cut off a listener that stays.
    contacts().removeContactListener(&events);
    contacts().registerContactListener(&first);
    contacts().registerContactListener(&events);
    contacts().registerContactListener(&third);
    // Nothing is seeded, so x is a stranger here; a REMOVE is reported all the same.
    push(rosterEvent("REMOVE", "x", ""));
    drain();
    // The marker's call is dropped from events alone. Had first or third still been registered,
    // its "refused" call would stand in their lists too.
    EXPECT_EQ(Names{"deleted x"}, first.take());
    EXPECT_EQ(Names{"deleted x"}, events.take());
    EXPECT_TRUE(third.take().empty());
}

// One SYNC frame of BAN events from the users b<first> .. b<first + count - 1>, in that order.
std::string banBurst(int first, int count) {
    std::string metas;
    for (int i = first; i < first + count; ++i) {
        const std::string user = jid("b" + std::to_string(i));
        // Ids and names differ from event to event and from burst to burst: banBurst(80, 80) bans
        // b80 to b159 under the ids 1080 to 1159.
        metas += (metas.empty() ? "" : ",") + std::string(R"({"id":")") + std::to_string(1000 + i) +
                 R"(","ns":"ROSTER","from":)" + user + R"(,"to":)" + jid("alice") +
                 R"(,"body":{"operation":"BAN","from":)" + user + R"(,"to":[)" + jid("alice") + "]}}";
    }
    return R"({"command":"SYNC","record":{"metas":[)" + metas + "]}}";
}

// A download replaces the whole blacklist while single bans add to it. Which names remain depends
// on the order, so cache and table are compared with each other and not with a fixed list.
TEST_F(ContactEventsTest, ServerReplacementRacingBanEvents) {
    seed();
    constexpr int kRounds = 6;
    constexpr int kBurst = 80;
    // A long list, so the replacement's transaction spans many of the burst's events.
    std::string list;
    for (int i = 0; i < 1000; ++i) list += (list.empty() ? "\"s" : ",\"s") + std::to_string(i) + "\"";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        rest().next(ServiceReply().at("/org/app/users/alice/blocks/users").withBody(R"({"data":[)" + list + "]}"));
        auto fetch = std::async(std::launch::async, [&] {
            KXError error;
            (void)contacts().getBlackListFromServer(error);
            return error.code;
        });
        // Pushed while the download is under way on the other thread. Round 0 bans b0 to b79,
        // round 1 b80 to b159, so a ban always names a new user.
        push(banBurst(round * kBurst, kBurst));
        EXPECT_EQ(0, fetch.get());
        // Both sides have to be finished before the comparison: the fetch through get(), the bans
        // through this drain.
        drain();
        // Whatever the order of the two, the cache holds what the table holds.
        std::istringstream table(rows("blacklist"));
        Names stored;
        for (std::string name; std::getline(table, name);) stored.push_back(name);
        Names cached = blacklistCache();
        std::sort(stored.begin(), stored.end());
        std::sort(cached.begin(), cached.end());
        // Compared as one condition, so that a failure prints two sizes and not a thousand names.
        ASSERT_TRUE(stored == cached) << stored.size() << " rows, " << cached.size() << " cached";
    }
}

}  // namespace
}  // namespace kalvexo
