// Two and three users, each with its own client and work folder, calling one another through the
// loopback chat server.
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "call/kxcallmanager.h"
#include "client/kxchatclientimpl.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "runtime/kxpathutil.h"
#include "support/kxtestcallwire.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestcommand.h"
#include "support/kxtestengine.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestprotoc.h"
#include "support/kxtestrtcproxy.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using test::TestChatServer;
using test::TestRtcProxy;
using namespace std::chrono_literals;

// Runs during static initialisation, before the tests start. gtest takes ownership of the
// environment and deletes it, so this pointer is only borrowed. The cast is needed because gtest
// returns the base type.
auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));
TestChatServer& server() { return gChat->server(); }
// Only the side effect of installing the service matters; the variable exists to run the call
// before main.
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();
test::TestService& rest() { return test::HttpServiceEnvironment::installedService(); }

const kxcall::Type kVoice = static_cast<kxcall::Type>(0);
const kxcall::Type kVideo = static_cast<kxcall::Type>(1);

// One user with a complete client stack. Members are destroyed in reverse order, so the recorder
// and the proxy would go before the client that was given pointers to them; TearDown therefore
// resets the client first.
struct Person {
    std::string name;
    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXConfigManager> config;
    std::unique_ptr<KXChatClientImpl> client;
    std::unique_ptr<TestRtcProxy> proxy;
    test::CallEventRecorder events;
    // Borrowed from the client and dangling once the client is reset.
    KXCallManager* calls = nullptr;
};

class KXCallLoopbackTest : public ::testing::Test {
protected:
    // The chat server is shared by the tests of this program, so what an earlier test left there
    // has to be cleared.
    void SetUp() override { server().reset(); }
    void TearDown() override {
        // The clients are all shut down before the first person is freed, while the recorders and
        // proxies they report to still exist.
        for (auto& p : people) {
            if (p->client) p->client.reset();
        }
        people.clear();
    }

    // Builds a user and, unless told otherwise, logs it in. The returned reference stays valid
    // when more people are added, because the vector holds pointers and growing it moves only
    // those.
    Person& person(const std::string& name, bool login = true) {
        auto p = std::make_unique<Person>();
        p->name = name;
        // Each name gets its own folders, so two clients never share work files; a name may
        // therefore be used once per test.
        const std::string base = dir.path() + "/" + name;
        p->configs = std::make_shared<KXChatConfigs>(base + "/res", base + "/work", "org#app", 7);
        test::useDirectChatServer(*p->configs, server().virloPort(), "http://" + rest().address());
        auto paths = std::make_shared<KXPathUtil>(base + "/work", base + "/log", base + "/dl");
        p->config = std::make_shared<KXConfigManager>(nullptr, paths);
        p->config->init(p->configs);
        p->client = std::make_unique<KXChatClientImpl>(p->config, nullptr);
        p->client->init();
        p->client->sessionManager()->setLoginWaitMs(3000);
        p->client->sessionManager()->setReceiveWaitUs(20000);
        p->proxy = std::make_unique<TestRtcProxy>(name);
        p->proxy->setWaits(1000, 500);
        p->calls = static_cast<KXCallManager*>(p->client->getCallManager());
        // Short intervals keep the tests quick: probes go out after 100 ms.
        KXCallManager::Timeouts timeouts;
        timeouts.configWaitMs = 3000;
        timeouts.probeIntervalMs = 100;
        timeouts.pingUnitMs = 20;
        p->calls->setTimeouts(timeouts);
        // The proxy and the listener are attached before the login, because messages waiting on
        // the server may start a call as soon as the user is in.
        p->calls->setRtcProxy(p->proxy.get());
        p->calls->addListener(&p->events);
        // The reference is taken before the move, after which p is null.
        Person& ref = *p;
        people.push_back(std::move(p));
        if (login) logIn(ref);
        return ref;
    }

    // ASSERT macros need a function returning void, so the login cannot be checked this way inside
    // person(). A failure leaves only this function, and the test goes on.
    void logIn(Person& p) { ASSERT_EQ(p.client->login(p.name, "tok-" + p.name, true)->code, 0); }

    // Only the start of the call is checked here. How it turns out arrives later as events, so
    // callers wait on the recorder.
    std::shared_ptr<KXCallSession> call(Person& from, const std::string& to, kxcall::Type type = kVoice) {
        KXError error;
        auto session = from.calls->asyncMakeCall(to, type, "", error, false, false);
        EXPECT_EQ(error.code, 0);
        return session;
    }

    test::TempDir dir;
    std::vector<std::unique_ptr<Person>> people;
};

TEST_F(KXCallLoopbackTest, VoiceAndVideoCallsBetweenTwoUsers) {
    Person& alice = person("alice");
    Person& bob = person("bob");
    // The second round uses the same clients, so it also shows that the first call left nothing
    // behind that blocks the next one.
    for (kxcall::Type type : {kVoice, kVideo}) {
        auto session = call(alice, "bob", type);
        ASSERT_TRUE(bob.events.waitFor("incoming"));
        auto incoming = bob.events.lastSession();
        EXPECT_EQ(incoming->getType(), type);
        EXPECT_EQ(incoming->getRemoteName(), "alice");
        // The callee connects before anyone answers: the status is already 3 while the call still
        // waits for bob.
        ASSERT_TRUE(bob.events.waitFor("connected"));
        EXPECT_EQ(incoming->getStatus(), 3);
        KXError error;
        bob.calls->asyncAnswerCall(incoming->getCallId(), error);
        EXPECT_EQ(error.code, 0);
        ASSERT_TRUE(alice.events.waitFor("accepted"));
        ASSERT_TRUE(bob.events.waitFor("accepted"));
        // After the answer the two sides report different numbers, 3 for the caller and 4 for the
        // callee.
        EXPECT_EQ(session->getStatus(), 3);
        EXPECT_EQ(incoming->getStatus(), 4);
        EXPECT_EQ(alice.events.kinds(), (std::vector<std::string>{"connected", "accepted"}));
        // A stream change: two bodies, one event.
        session->update(static_cast<kxcall::StreamControlType>(2), error);
        EXPECT_EQ(error.code, 0);
        ASSERT_TRUE(bob.events.waitFor("state 2"));
        // The callee hangs up.
        bob.calls->asyncEndCall(incoming->getCallId(), static_cast<kxcall::EndReason>(0));
        // Both ends are awaited before the lists are compared, since each client reports in its
        // own time.
        ASSERT_TRUE(alice.events.waitFor("ended"));
        ASSERT_TRUE(bob.events.waitFor("ended"));
        EXPECT_EQ(alice.events.kinds().back(), "ended 0 0");
        EXPECT_EQ(bob.events.kinds(),
                  (std::vector<std::string>{"incoming", "connected", "accepted", "state 2", "ended 0 0"}));
        // Without clearing, the waits of the video round would be met by events of the voice
        // round.
        alice.events.clear();
        bob.events.clear();
    }
}

// Knowing a call's id is not enough to end it: the sender has to be the other party of the call.
// Both the callee and the caller are tried.
TEST_F(KXCallLoopbackTest, AThirdUsersTerminateEndsNothing) {
    Person& alice = person("alice");
    Person& bob = person("bob");
    Person& carol = person("carol");
    auto session = call(alice, "bob");
    ASSERT_TRUE(bob.events.waitFor("incoming"));
    KXError error;
    bob.calls->asyncAnswerCall(session->getCallId(), error);
    ASSERT_TRUE(alice.events.waitFor("accepted"));
    ASSERT_TRUE(bob.events.waitFor("accepted"));
    for (Person* party : {&bob, &alice}) {
        // Carol knows the call's id and hangs it up at the party; the server stamps her as sender.
        auto terminate = std::make_shared<KXCallIntermediate>(KXCallIntermediate::OP_TERMINATE);
        terminate->mSessionId = session->getCallId();
        terminate->mRemoteName = party->name;
        terminate->mEndReason = 0;
        ASSERT_TRUE(carol.calls->sendTerminate(terminate));
        // Her call right after goes the same way and finds the party busy: her hang-up was
        // handled before it.
        const size_t ended = carol.events.count("ended");
        auto probe = call(carol, party->name);
        ASSERT_TRUE(carol.events.waitFor("ended", ended + 1))
            << party->name << ": " << ::testing::PrintToString(party->events.kinds());
        EXPECT_EQ(carol.events.kinds().back(), "ended 3 0");
    }
    EXPECT_EQ(alice.events.count("ended"), 0u);
    EXPECT_EQ(bob.events.count("ended"), 0u);
    // The media must be untouched too, not just the reported events.
    EXPECT_EQ(alice.proxy->count("endRtc"), 0u);
    EXPECT_EQ(bob.proxy->count("endRtc"), 0u);
    // The real hang-up still ends the call at both.
    bob.calls->asyncEndCall(session->getCallId(), static_cast<kxcall::EndReason>(0));
    ASSERT_TRUE(alice.events.waitFor("ended"));
    ASSERT_TRUE(bob.events.waitFor("ended"));
    EXPECT_EQ(alice.events.kinds(), (std::vector<std::string>{"connected", "accepted", "ended 0 0"}));
    EXPECT_EQ(bob.events.kinds(),
              (std::vector<std::string>{"incoming", "connected", "accepted", "ended 0 0"}));
}

// Reads the message with protoc and Python instead of the project's own decoder, so a mistake made
// alike in writing and reading cannot hide.
TEST_F(KXCallLoopbackTest, TerminateOnTheWireDecodesWithOutsideTools) {
    Person& alice = person("alice");
    Person& bob = person("bob");
    auto session = call(alice, "bob");
    ASSERT_TRUE(bob.events.waitFor("incoming"));
    KXError error;
    bob.calls->asyncAnswerCall(session->getCallId(), error);
    ASSERT_TRUE(alice.events.waitFor("accepted"));
    alice.calls->asyncEndCall(session->getCallId(), static_cast<kxcall::EndReason>(0));
    ASSERT_TRUE(bob.events.waitFor("ended"));
    // Find alice's terminate among the uploads.
    auto entries = server().get("received?kind=frame&exchange=upload&ns=CONFERENCE");
    std::string payloadHex;
    for (const auto& entry : entries.GetArray()) {
        const auto& meta = entry["record"]["meta"];
        // Frames without a decoded body or content cannot be the one sought, and reading a missing
        // member would be an error.
        if (!meta.HasMember("body") || !meta["body"].HasMember("content")) continue;
        const std::string content = meta["body"]["content"].GetString();
        // Both the op and the addressee are checked, as the uploads of both users are in the list.
        // There is no break, so the last match is used.
        if (content.find("\"op\":107") != std::string::npos && meta["to"]["name"] == "bob") {
            payloadHex = meta["payload"].GetString();
        }
    }
    ASSERT_FALSE(payloadHex.empty());
    const std::string decoded =
        test::protocDecodeHex(payloadHex, "ConferenceBody", "conferencebody.proto", dir.path() + "/terminate.bin");
    EXPECT_NE(decoded.find("session_id: \"" + session->getCallId() + "\""), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("operation: MEDIA_REQUEST"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("end_reason: HANGUP"), std::string::npos) << decoded;
    // The content, pretty-printed by an outside JSON tool.
    const auto start = decoded.find("content: \"");
    ASSERT_NE(start, std::string::npos);
    std::string content;
    // The marker content: " is ten characters long, so start + 10 is the first character of the
    // value.
    for (size_t i = start + 10; i < decoded.size() && decoded[i] != '\n'; ++i) {
        // Takes the character after a backslash as it stands, so \"op\" becomes "op". This suits
        // escaped quotes and backslashes, where the escaped character is the character itself.
        if (decoded[i] == '\\' && i + 1 < decoded.size()) {
            content.push_back(decoded[++i]);
        } else if (decoded[i] == '"' && decoded[i + 1] == '\n') {
            // An unescaped quote at the end of a line closes the value.
            break;
        } else {
            content.push_back(decoded[i]);
        }
    }
    const std::string jsonFile = dir.path() + "/terminate.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(jsonFile) << content;
    const std::string pretty = test::runChecked("python3 -m json.tool " + test::shellQuoted(jsonFile));
    // The tool puts a space after each colon, so the text sought differs from the "op":107
    // searched for in the raw content.
    EXPECT_NE(pretty.find("\"op\": 107"), std::string::npos) << pretty;
    EXPECT_NE(pretty.find("\"status\": 170"), std::string::npos) << pretty;
    // Alice started the call and is also the one who hangs up, so her statistics carry 1.
    EXPECT_NE(pretty.find("\"isCaller\": 1"), std::string::npos) << pretty;
}

TEST_F(KXCallLoopbackTest, LogoutInACallEndsThePeersCall) {
    Person& alice = person("alice");
    Person& bob = person("bob");
    auto session = call(alice, "bob");
    ASSERT_TRUE(bob.events.waitFor("incoming"));
    KXError error;
    bob.calls->asyncAnswerCall(session->getCallId(), error);
    ASSERT_TRUE(alice.events.waitFor("accepted"));
    // Nobody ends the call explicitly; the logout has to do so and tell bob, who sees the same end
    // as after a normal hang-up.
    alice.client->logout();
    ASSERT_TRUE(bob.events.waitFor("ended"));
    // Each side's end reaches its listener on its own callback thread.
    ASSERT_TRUE(alice.events.waitFor("ended"));
    EXPECT_EQ(bob.events.kinds().back(), "ended 0 0");
    EXPECT_EQ(alice.events.kinds().back(), "ended 0 0");
}

TEST_F(KXCallLoopbackTest, OfflineCalleeAndServerRefusal) {
    Person& alice = person("alice");
    // No client for bob exists yet, so the call ends by itself with reason 6 and without a
    // "connected" event.
    auto session = call(alice, "bob");
    ASSERT_TRUE(alice.events.waitFor("ended"));
    EXPECT_EQ(alice.events.kinds(), std::vector<std::string>{"ended 6 0"});
    // Sets the server's answer for the next call. Carol is logged in, so the end that follows
    // comes from the refusal and not from an absent callee.
    server().post("call", R"({"result":-708})");
    Person& carol = person("carol");
    (void)carol;
    auto refused = call(alice, "carol");
    // Waits for the second end, since the first call's is already recorded.
    ASSERT_TRUE(alice.events.waitFor("ended", 2));
    EXPECT_EQ(alice.events.kinds().back(), "ended 103 305");
    // Bob, when he logs in, finds alice's terminate (reason 6) and no call.
    Person& bob = person("bob");
    // Waits until bob's client has pulled its messages; before that, a count of zero would prove
    // nothing.
    ASSERT_TRUE(server().waitFor(R"({"kind":"frame","exchange":"pull","count":1})").IsArray());
    EXPECT_EQ(bob.events.count("incoming"), 0u);
}

// With push enabled, an absent callee does not end the call: the caller keeps probing until the
// callee appears.
TEST_F(KXCallLoopbackTest, OfflineCalleeWithPushIsProbedUntilItLogsIn) {
    Person& alice = person("alice");
    // Bob's client is built but stays logged out until later in the test.
    Person& bob = person("bob", false);
    alice.calls->getCallConfigs()->setIsSendPushIfOffline(true);
    server().post("call", R"({"push":1})");
    auto session = call(alice, "bob");
    ASSERT_TRUE(alice.proxy->waitFor("sendPushMessage", 1, 5000ms));
    // The request and two probes.
    server().waitFor(R"({"kind":"frame","exchange":"upload","ns":"CONFERENCE","count":3})");
    EXPECT_EQ(session->privateSession()->getStatusDescription(), "KXCallSessionStatusWaitingCallee");
    // No media is set up while the callee is still missing.
    EXPECT_EQ(alice.proxy->count("createRtc"), 0u);
    logIn(bob);
    // The wait is longer than elsewhere because the login, a further probe and the connection all
    // have to happen first.
    ASSERT_TRUE(bob.events.waitFor("connected", 1, 15000ms));
    KXError error;
    bob.calls->asyncAnswerCall(session->getCallId(), error);
    ASSERT_TRUE(alice.events.waitFor("accepted"));
}

// The first use creates the manager, so two threads asking at once must get the same one. The
// client is built by hand because person() already asks for the manager.
TEST_F(KXCallLoopbackTest, CallManagerIsBuiltOnceFromTwoThreads) {
    test::TempDir own;
    auto configs = std::make_shared<KXChatConfigs>(own.path() + "/res", own.path() + "/work", "org#app", 7);
    auto config = std::make_shared<KXConfigManager>(
        nullptr, std::make_shared<KXPathUtil>(own.path() + "/work", own.path() + "/log", own.path() + "/dl"));
    config->init(configs);
    KXChatClientImpl client(config, nullptr);
    EXPECT_EQ(client.getCallManager(), nullptr);  // before init
    client.init();
    KXCallManagerInterface* a = nullptr;
    KXCallManagerInterface* b = nullptr;
    // Each thread writes its own variable, and both are joined before the values are read, so the
    // test adds no race of its own.
    std::thread one([&] { a = client.getCallManager(); });
    std::thread two([&] { b = client.getCallManager(); });
    one.join();
    two.join();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // A later call must return the same object and not build another.
    EXPECT_EQ(client.getCallManager(), a);
}

}  // namespace
}  // namespace kalvexo
