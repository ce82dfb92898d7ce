/*
 * Drives the contact manager's roster operations against a loopback chat server and checks each
 * call's error code, the uploads the server recorded, and the effect of roster events on caches
 * and store. A test posts an acknowledgement script first, then makes the call, because the calls
 * block until a reply, an event, a failure or the time-out ends them. Calls that must overlap with
 * a push or a logout therefore run on their own threads. The servers are shared by the tests, so
 * the fixture resets them before it logs a new user in.
 */
#include "contact/kxcontactmanager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "contact/kxcontacttestutil.h"

namespace kalvexo {
namespace {

using Names = std::vector<std::string>;
using test::jid;
using test::rosterEvent;

// gtest takes ownership of the environment and hands back a base pointer, hence the cast and the
// plain pointer that nobody deletes here. Registration happens during static initialisation,
// before the tests run.
auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));
// The variable exists so that its initialiser installs the HTTP service before the tests start;
// nothing reads it.
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

test::TestChatServer& chat() { return gChat->server(); }
test::TestService& rest() { return test::HttpServiceEnvironment::installedService(); }

// Used where a wait has to run out: each such row costs 400 ms instead of the fixture's 10
// seconds.
constexpr int kShortWaitMs = 400;

class ContactOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        chat().reset();
        rest().reset();
        user = std::make_unique<test::ContactUser>(chat(), rest(), dir.path(),
                                                   std::vector<std::string>{test::restHost(rest(), "main")});
        user->login("alice");
        // Long enough for a confirmation on loopback; the time-out rows shorten it.
        contacts().setReplyWaitTimeout(10000);
        contacts().registerContactListener(&events);
    }
    // The listener is unregistered here because events is declared after user and so is destroyed
    // first; the user's destructor still logs out afterwards, and the manager must not hold a dead
    // listener by then.
    void TearDown() override { contacts().removeContactListener(&events); }
    KXContactManager& contacts() { return *user->contacts; }

    std::vector<std::string> uploads() { return test::rosterUploads(chat()); }
    // Blocks until the server has recorded this many roster uploads. Tests with calls on other
    // threads use it to know that those calls have sent before they push events or log out.
    void waitUploads(int count) {
        (void)chat().waitFor(R"({"kind":"frame","exchange":"upload","ns":"ROSTER","count":)" + std::to_string(count) +
                             "}");
    }
    // An acknowledgement script for the next roster upload: its fields, and events after the answer.
    static std::string ack(const std::string& fields, const std::vector<std::string>& then = {}) {
        std::string frames;
        for (const auto& f : then) frames += (frames.empty() ? "" : ",") + f;
        // The fields come without braces or outer commas. A refusal with "status":7 gives
        // {"ns":"ROSTER","status":7,"then":[]}, and no fields and no events give
        // {"ns":"ROSTER","then":[]}.
        return R"({"ns":"ROSTER")" + (fields.empty() ? "" : "," + fields) + R"(,"then":[)" + frames + "]}";
    }

    test::TempDir dir;
    std::unique_ptr<test::ContactUser> user;
    test::ContactEvents events;
};

// Invite and decline finish on the server's reply alone; the other operations also need an event
// that names each target. The codes tell the endings apart: 0 for completed, 303 for refused by
// the server, 301 for a wait that ran out. The rows share one login and their effects add up, so
// their order decides the cache contents checked at the end.
TEST_F(ContactOpsTest, OperationsCompleteByReplyOrEvent) {
    struct Case {
        const char* name;
        std::string script;  // "" for the default answer
        std::function<void(KXError&)> call;
        int code;
        std::string upload;
        // Set on the rows that end in 301, where the full wait would have to pass.
        bool shortWait;
    };
    const std::vector<Case> cases = {
        {"invite: the reply completes it", "", [&](KXError& e) { contacts().inviteContact("bob", "hi", e); }, 0,
         "ADD bob reason=hi bi=0", false},
        {"invite refused", ack(R"("status":7)"), [&](KXError& e) { contacts().inviteContact("bob", "hi", e); }, 303,
         "ADD bob reason=hi bi=0", false},
        {"invite: a status without code", ack(R"("record":{"status":{}})"),
         [&](KXError& e) { contacts().inviteContact("bob", "", e); }, 303, "ADD bob reason= bi=0", false},
        {"decline: the reply completes it", "", [&](KXError& e) { contacts().declineInvitation("bob", e); }, 0,
         "DECLINE bob reason= bi=0", false},
        {"delete: the event completes it", ack("", {rosterEvent("REMOVE", "bob", "")}),
         [&](KXError& e) { contacts().deleteContact("bob", e, true); }, 0, "REMOVE bob reason= bi=0", false},
        {"delete: an event about another user completes nothing", ack("", {rosterEvent("REMOVE", "carol", "")}),
         [&](KXError& e) { contacts().deleteContact("bob", e, true); }, 301, "REMOVE bob reason= bi=0", true},
        {"delete refused", ack(R"("status":7)"), [&](KXError& e) { contacts().deleteContact("bob", e, true); }, 303,
         "REMOVE bob reason= bi=0", false},
        {"delete: no answer", ack(R"("action":"drop")"), [&](KXError& e) { contacts().deleteContact("bob", e, true); },
         301, "REMOVE bob reason= bi=0", true},
        {"accept", ack("", {rosterEvent("ACCEPT", "bob", "v7")}),
         [&](KXError& e) { contacts().acceptInvitation("bob", e); }, 0, "ACCEPT bob reason= bi=0", false},
        {"ban both ways", ack("", {rosterEvent("BAN", "bob", "")}),
         [&](KXError& e) { contacts().addToBlackList("bob", true, e); }, 0, "BAN bob reason= bi=1", false},
        {"allow", ack("", {rosterEvent("ALLOW", "bob", "")}),
         [&](KXError& e) { contacts().removeFromBlackList("bob", e); }, 0, "ALLOW bob reason= bi=0", false},
        {"ban a list", ack("", {rosterEvent("BAN", "b2", ""), rosterEvent("BAN", "b1", "")}),
         [&](KXError& e) { contacts().saveBlackList({"b1", "b2"}, e); }, 0, "BAN b1,b2 reason= bi=0", false},
        {"ban a list, one confirmed", ack("", {rosterEvent("BAN", "b1", "")}),
         [&](KXError& e) { contacts().saveBlackList({"b1", "b2"}, e); }, 301, "BAN b1,b2 reason= bi=0", true},
    };
    KXError read;
    // Loaded (empty) caches, which the events then keep.
    ASSERT_TRUE(contacts().allContacts(read).empty());
    ASSERT_TRUE(contacts().blacklist(read).empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the uploads of the row before, so that the comparison below sees this row's
        // alone, while the user's connection and login stay up.
        chat().post("reset", R"({"keepConnections":true})");
        if (!c.script.empty()) chat().post("ack", c.script);
        // Set again for each row, or a short wait would carry over to the next one and could cut
        // off a confirmation.
        contacts().setReplyWaitTimeout(c.shortWait ? kShortWaitMs : 10000);
        KXError error;
        const auto started = std::chrono::steady_clock::now();
        c.call(error);
        const auto spent = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(c.code, error.code);
        // A refusal ends the call at once, not by the time-out.
        if (c.code == 303) {
            // Five seconds lies between an immediate refusal and the 10 second wait these rows
            // use, so a call that ignored the refusal would fail here even if its code were right.
            EXPECT_LT(spent, std::chrono::seconds(5));
        }
        // The list has one element, so this also checks that the call uploaded exactly once,
        // including the rows that time out.
        EXPECT_EQ(Names{c.upload}, uploads());
    }
    // The confirmations' effects: the events brought the store and caches up to date.
    user->flushCallbacks();
    // Bob comes from the accept row. The delete rows ran before it, and the later ban and allow
    // rows leave him in the contact list.
    EXPECT_EQ(Names{"bob"}, contacts().allContacts(read));
    EXPECT_EQ("bob", user->cli("SELECT username FROM contact;"));
    // The cache takes a repeated BAN twice, as the table cannot.
    EXPECT_EQ((Names{"b2", "b1", "b1"}), contacts().blacklist(read));
    // Bob is missing because the allow row undid his ban. The last two rows confirmed b2, b1 and
    // then b1 again, which makes two table rows but three cache entries.
    EXPECT_EQ("b2\nb1", user->cli("SELECT username FROM blacklist;"));
}

// The upload keeps the caller's spelling, yet the wait has to end on an event for "bob" when the
// call was made for "Bob". In the list row the events come as carol, bob for a request of Bob,
// CAROL, so neither case nor order may matter.
TEST_F(ContactOpsTest, ANameWithCapitalsCompletesOnTheEventForTheServicesName) {
    struct Case {
        const char* name;
        std::string script;
        std::function<void(KXError&)> call;
        std::string upload;
    };
    // The service names the user in lower case whatever the caller wrote.
    const std::vector<Case> cases = {
        {"invite", ack(""), [&](KXError& e) { contacts().inviteContact("Bob", "", e); }, "ADD Bob reason= bi=0"},
        {"decline", ack(""), [&](KXError& e) { contacts().declineInvitation("Bob", e); },
         "DECLINE Bob reason= bi=0"},
        {"delete", ack("", {rosterEvent("REMOVE", "bob", "")}),
         [&](KXError& e) { contacts().deleteContact("Bob", e, true); }, "REMOVE Bob reason= bi=0"},
        {"accept", ack("", {rosterEvent("ACCEPT", "bob", "v2")}),
         [&](KXError& e) { contacts().acceptInvitation("Bob", e); }, "ACCEPT Bob reason= bi=0"},
        {"ban", ack("", {rosterEvent("BAN", "bob", "")}),
         [&](KXError& e) { contacts().addToBlackList("Bob", false, e); }, "BAN Bob reason= bi=0"},
        {"allow", ack("", {rosterEvent("ALLOW", "bob", "")}),
         [&](KXError& e) { contacts().removeFromBlackList("Bob", e); }, "ALLOW Bob reason= bi=0"},
        {"ban a list", ack("", {rosterEvent("BAN", "carol", ""), rosterEvent("BAN", "bob", "")}),
         [&](KXError& e) { contacts().saveBlackList({"Bob", "CAROL"}, e); }, "BAN Bob,CAROL reason= bi=0"},
    };
    // Short, so that an event that completes nothing fails the row at once with 301.
    contacts().setReplyWaitTimeout(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat().post("reset", R"({"keepConnections":true})");
        chat().post("ack", c.script);
        KXError error;
        c.call(error);
        EXPECT_EQ(0, error.code);
        EXPECT_EQ(Names{c.upload}, uploads());
    }
}

TEST_F(ContactOpsTest, TheUploadOnTheWire) {
    // The temporary error object lives until the end of the full expression, so the reference
    // stays valid for the whole call.
    contacts().inviteContact("bob", "hello there", *std::make_unique<KXError>());
    const rapidjson::Document entries = chat().get("received?kind=frame&exchange=upload&ns=ROSTER");
    ASSERT_EQ(1u, entries.Size());
    // This is the payload as sent, in hex. Decoding it with protoc against the schema checks the
    // bytes independently of the server's own reading, on which rosterUploads relies.
    const std::string hex = entries[0]["record"]["meta"]["payload"].GetString();
    const std::string decoded = test::protocDecode(dir, hex, "RosterBody", "rosterbody.proto");
    EXPECT_NE(std::string::npos, decoded.find("operation: ADD")) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("reason: \"hello there\"")) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("name: \"bob\"")) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("app_key: \"org#app\"")) << decoded;
    // protoc prints only fields that are present, so a missing name in the text means the upload
    // left that field out.
    EXPECT_EQ(std::string::npos, decoded.find("domain:")) << decoded;
    EXPECT_EQ(std::string::npos, decoded.find("client_resource:")) << decoded;
}

// An invalid target for an invitation gives 101, while an empty target elsewhere counts as nothing
// to do and gives 0. These rows run while logged in, so their codes come from the arguments and
// not from a missing login.
TEST_F(ContactOpsTest, RefusedBeforeSending) {
    struct Case {
        const char* name;
        std::function<void(KXError&)> call;
        int code;
    };
    const std::vector<Case> cases = {
        {"invite oneself", [&](KXError& e) { contacts().inviteContact("alice", "", e); }, 101},
        {"invite nobody", [&](KXError& e) { contacts().inviteContact("", "", e); }, 101},
        {"delete nobody", [&](KXError& e) { contacts().deleteContact("", e, false); }, 0},
        {"accept nobody", [&](KXError& e) { contacts().acceptInvitation("", e); }, 0},
        {"decline nobody", [&](KXError& e) { contacts().declineInvitation("", e); }, 0},
        {"ban nobody", [&](KXError& e) { contacts().saveBlackList({}, e); }, 0},
    };
    for (const Case& c : cases) {
        KXError error;
        c.call(error);
        EXPECT_EQ(c.code, error.code) << c.name;
    }
    user->logout();
    KXError error;
    contacts().inviteContact("bob", "", error);
    EXPECT_EQ(201, error.code);
    // Checked last, so that one look covers the rows above as well as the invitation after the
    // logout.
    EXPECT_TRUE(uploads().empty());
}

TEST_F(ContactOpsTest, AFailedSendEndsTheCallAtOnce) {
    // A protocol client without a connection: every send fails.
    std::unique_ptr<protocol::ChatClient> unconnected = std::make_unique<protocol::ChatClient>(nullptr);
    // The manager is declared after the client it uses and is therefore destroyed before it. A
    // failed send has to show as 300, not as the 301 of a wait that ran out.
    KXContactManager manager(unconnected, user->configManager, user->database, nullptr, user->session);
    KXError error;
    manager.deleteContact("bob", error, true);
    EXPECT_EQ(300, error.code);
    manager.saveBlackList({"b1"}, error);
    EXPECT_EQ(300, error.code);
}

TEST_F(ContactOpsTest, ConcurrentDeletionsOfDifferentUsers) {
    // One script for each upload: both are acknowledged, but no event follows, so both calls keep
    // waiting until the test pushes their events.
    chat().post("ack", ack("", {}));
    chat().post("ack", ack("", {}));
    KXError bobError;
    KXError carolError;
    auto bob = std::async(std::launch::async, [&] { contacts().deleteContact("bob", bobError, true); });
    auto carol = std::async(std::launch::async, [&] { contacts().deleteContact("carol", carolError, true); });
    // Both deletions must be under way before the first push; otherwise carol's call might not
    // have started when bob's event arrives, and the check that it still waits would prove
    // nothing.
    waitUploads(2);
    chat().post("push", rosterEvent("REMOVE", "bob", ""));
    bob.get();
    EXPECT_EQ(0, bobError.code);
    EXPECT_EQ(std::future_status::timeout, carol.wait_for(std::chrono::milliseconds(200)))
        << "carol's deletion still waits";
    // Changes the time-out while carol's call is already waiting; the call must still end by her
    // event, with 0.
    contacts().setReplyWaitTimeout(kShortWaitMs);
    chat().post("push", rosterEvent("REMOVE", "carol", ""));
    carol.get();
    EXPECT_EQ(0, carolError.code);
}

TEST_F(ContactOpsTest, LogoutCancelsAWaitAndALaterEventCompletesNothing) {
    chat().post("ack", ack(R"("action":"drop")"));
    // Far longer than the 10 seconds allowed below, so only the logout can end the call in time.
    contacts().setReplyWaitTimeout(30000);
    KXError error;
    const auto started = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] { contacts().deleteContact("bob", error, true); });
    waitUploads(1);
    user->logout();
    pending.get();
    EXPECT_EQ(301, error.code);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    user->login("alice");
    chat().post("push", rosterEvent("REMOVE", "bob", ""));
    // A second event as a marker: once the listener has reported it, the REMOVE pushed before it
    // has been handled too, with no call waiting for it.
    chat().post("push", rosterEvent("REMOTE_DECLINE", "marker", ""));
    ASSERT_TRUE(events.waitFor("refused marker"));
}

TEST_F(ContactOpsTest, DeletionRemovesTheConversationUnlessKept) {
    // The kept round comes first and leaves the conversation in place; the second round then
    // removes it.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "removed");
        chat().post("ack", ack("", {rosterEvent("REMOVE", "bob", "")}));
        ASSERT_TRUE(user->chatManager->conversationWithType("bob", KXConversation::CHAT, true));
        KXError error;
        contacts().deleteContact("bob", error, keep);
        EXPECT_EQ(0, error.code);
        // Passes false here, unlike the set-up call above, so that the lookup does not create the
        // conversation it is looking for.
        EXPECT_EQ(keep, user->chatManager->conversationWithType("bob", KXConversation::CHAT, false) != nullptr);
    }
}

}  // namespace
}  // namespace kalvexo
