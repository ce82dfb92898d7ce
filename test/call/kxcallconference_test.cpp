// Conference tickets and invitations between users logged in to the loopback chat server, each
// with its own client and work folder.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "call/kxcallmanager.h"
#include "client/kxchatclientimpl.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "protocol/chatclient.h"
#include "protocol/conferencebody.h"
#include "runtime/kxpathutil.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestcommand.h"
#include "support/kxtestengine.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestprotoc.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using test::TestChatServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));
TestChatServer& server() { return gChat->server(); }

// The invitations a conference listener hears, with the thread each came on.
class InviteRecorder : public KXCallConferenceListener {
public:
    using Invite = std::tuple<std::string, std::string, std::string>;
    // Runs inside the callback, before the invitation is recorded.
    std::function<void()> inside;

    void onReceiveInvite(const std::string& conferenceId, const std::string& password,
                         const std::string& ext) override {
        if (inside) inside();
        std::lock_guard<std::mutex> lock(mMutex);
        mInvites.emplace_back(conferenceId, password, ext);
        mThreads.push_back(std::this_thread::get_id());
        mChanged.notify_all();
    }
    bool waitFor(size_t count, std::chrono::milliseconds limit = 10000ms) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, limit, [&] { return mInvites.size() >= count; });
    }
    std::vector<Invite> invites() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mInvites;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreads;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Invite> mInvites;
    std::vector<std::thread::id> mThreads;
};

struct Person {
    std::string name;
    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXConfigManager> config;
    std::unique_ptr<KXChatClientImpl> client;
    KXCallManager* calls = nullptr;
};

// The secret texts every case uses; none may reach the log.
const char* const kSecret = "SECRET";

class KXCallConferenceTest : public ::testing::Test {
protected:
    void SetUp() override { server().reset(); }
    void TearDown() override {
        for (auto& p : people) p->client.reset();
        people.clear();
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    }

    Person& person(const std::string& name, bool login = true, int64_t ticketWaitMs = 20000) {
        auto p = std::make_unique<Person>();
        p->name = name;
        const std::string base = dir.path() + "/" + name;
        p->configs = std::make_shared<KXChatConfigs>(base + "/res", base + "/work", "org#app", 7);
        test::useDirectChatServer(*p->configs, server().virloPort());
        auto paths = std::make_shared<KXPathUtil>(base + "/work", base + "/log", base + "/dl");
        p->config = std::make_shared<KXConfigManager>(nullptr, paths);
        p->config->init(p->configs);
        p->client = std::make_unique<KXChatClientImpl>(p->config, nullptr);
        p->client->init();
        p->client->sessionManager()->setLoginWaitMs(3000);
        p->client->sessionManager()->setReceiveWaitUs(20000);
        p->calls = static_cast<KXCallManager*>(p->client->getCallManager());
        KXCallManager::Timeouts timeouts;
        timeouts.ticketWaitMs = ticketWaitMs;
        p->calls->setTimeouts(timeouts);
        Person& ref = *p;
        people.push_back(std::move(p));
        if (login) logIn(ref);
        return ref;
    }

    void logIn(Person& p) { ASSERT_EQ(p.client->login(p.name, "tok-" + p.name, true)->code, 0); }

    // The conference metas the server received from clients, oldest first.
    static std::vector<rapidjson::Value*> uploads(rapidjson::Document& entries) {
        std::vector<rapidjson::Value*> metas;
        for (auto& entry : entries.GetArray()) metas.push_back(&entry["record"]["meta"]);
        return metas;
    }
    static rapidjson::Document uploaded() { return server().get("received?kind=frame&exchange=upload&ns=CONFERENCE"); }
    static size_t uploadCount() { return uploaded().GetArray().Size(); }

    // The body of an uploaded meta through protoc, and its content through a JSON tool.
    struct Decoded {
        std::string body;
        std::string content;
    };
    Decoded decode(const rapidjson::Value& meta) {
        Decoded decoded;
        decoded.body = test::protocDecodeHex(meta["payload"].GetString(), "ConferenceBody", "conferencebody.proto",
                                             dir.path() + "/body.bin");
        const std::string json = dir.path() + "/content.json";
        std::ofstream(json, std::ios::trunc) << meta["body"]["content"].GetString();
        decoded.content = test::runChecked("python3 -m json.tool --sort-keys " + test::shellQuoted(json));
        return decoded;
    }

    static void sendRaw(Person& from, const std::string& to, protocol::ConferenceBody* body) {
        protocol::Conference conference(protocol::JID(to, "org#app", from.config->chatDomain(), ""), body);
        (void)from.client->sessionManager()->getChatClient()->send(conference, nullptr, -1, true);
    }

    // Returns once bob has handled every conference sent to him before: a probe ping from `from`
    // to bob, on the same ordered way, is answered with a pong after them. `uploads` is the number
    // of conference uploads so far; ping and pong add two.
    void barrier(Person& from, size_t uploads) {
        auto* ping = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
        ping->setSessionId("probe-" + std::to_string(uploads));
        ping->setContent(R"({"op":100,"callVersion":"2.0.0","tsxId":"probe"})");
        sendRaw(from, "bob", ping);
        waitForUploads(uploads + 2);
    }

    static void waitForUploads(size_t count) {
        server().waitFor(R"({"kind":"frame","exchange":"upload","ns":"CONFERENCE","count":)" + std::to_string(count) +
                         "}");
    }

    test::FreshLog log;
    test::TempDir dir;
    // Outlive the managers (TearDown drops them), which may still be calling them.
    InviteRecorder listener;
    InviteRecorder second;
    std::vector<std::unique_ptr<Person>> people;
};

// ---- tickets

TEST_F(KXCallConferenceTest, TicketRequestsAndTheirReplies) {
    struct Case {
        const char* name;
        bool creator;
        std::string conferenceId;
        std::string password;
        std::string script;  // POST /__control/call; empty: the default reply
        int code;
        std::string ticket;
        std::string idAfter;        // the caller's conference id afterwards
        std::string passwordAfter;  // and password
        bool waitsOut;              // 803 only after the ticket wait
        std::vector<std::string> content;  // lines of the sent content, as json.tool sorts them
        std::string bodyId;         // the sent body's conference_id
    } cases[] = {
        {"creator with an id", true, "c1", "pw-SECRET-1", R"({"op":3,"ticket":"tk-SECRET-1","members":{"admtok":"adm-SECRET-1"}})", 0, "tk-SECRET-1",
         "c1", "pw-SECRET-1", false,
         {R"("confrId": "c1")", R"("isCreate": true)", R"("password": "pw-SECRET-1")"}, "c1"},
        {"creator without an id: the service names the conference", true, "", "",
         R"({"op":3,"confrId":"named","password":"spw-SECRET-2","ticket":"tk-SECRET-2"})", 0, "tk-SECRET-2", "named",
         "spw-SECRET-2", false, {R"("isCreate": true)"}, ""},
        {"member: what the reply names is not passed back", false, "c3", "pw-SECRET-3",
         R"({"op":3,"ticket":"tk-SECRET-3","members":{"confrId":"other","password":"opw-SECRET-3"}})", 0,
         "tk-SECRET-3", "c3", "pw-SECRET-3", false,
         {R"("confrId": "c3")", R"("isCreate": false)", R"("password": "pw-SECRET-3")"}, "c3"},
        {"member with a reply at once, no password", false, "c4", "", "", 0, "", "c4", "", false,
         {R"("confrId": "c4")", R"("isCreate": false)"}, "c4"},
        {"a result", false, "c5", "pw-SECRET-5", R"({"op":3,"result":5,"ticket":false,"status":5})", 803, "", "c5",
         "pw-SECRET-5", false, {R"("isCreate": false)"}, "c5"},
        {"a negative result", true, "c6", "pw-SECRET-6", R"({"op":3,"result":-708})", 803, "", "c6", "pw-SECRET-6",
         false, {R"("isCreate": true)"}, "c6"},
        {"no ticket", true, "c7", "pw-SECRET-7", R"({"op":3,"ticket":false,"password":"x-SECRET-7"})", 803, "", "c7",
         "pw-SECRET-7", false, {R"("isCreate": true)"}, "c7"},
        {"silence", false, "c8", "pw-SECRET-8", R"({"op":3,"silent":true})", 803, "", "c8", "pw-SECRET-8", true,
         {R"("isCreate": false)"}, "c8"},
    };
    const int64_t shortWaitMs = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        Person& alice = person("alice", true, c.waitsOut ? shortWaitMs : 20000);
        if (!c.script.empty()) server().post("call", c.script);
        std::string id = c.conferenceId;
        std::string password = c.password;
        KXError error;
        const auto start = Clock::now();
        const std::string ticket = c.creator ? alice.calls->confCreatorGetTicketFromServer(id, password, error)
                                             : alice.calls->confMemberGetTicketFromServer(id, password, error);
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(error.code, c.code);
        if (c.ticket.empty() && c.code == 0) {
            EXPECT_EQ(ticket.rfind("ticket-", 0), 0u) << ticket;
        } else {
            EXPECT_EQ(ticket, c.ticket);
        }
        EXPECT_EQ(id, c.idAfter);
        EXPECT_EQ(password, c.passwordAfter);
        if (c.waitsOut) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(shortWaitMs));
        } else {
            // Woken by the reply, not by the end of the 20 s wait.
            EXPECT_LT(elapsed, 10s);
        }
        // One request, to the domain alone.
        rapidjson::Document entries = uploaded();
        auto metas = uploads(entries);
        ASSERT_EQ(metas.size(), 1u);
        const rapidjson::Value& meta = *metas[0];
        EXPECT_FALSE(meta["to"].HasMember("name"));
        EXPECT_FALSE(meta["to"].HasMember("app_key"));
        EXPECT_EQ(std::string(meta["to"]["domain"].GetString()), alice.config->chatDomain());
        const Decoded decoded = decode(meta);
        EXPECT_NE(decoded.body.find("operation: MEDIA_REQUEST"), std::string::npos) << decoded.body;
        EXPECT_NE(decoded.body.find("conference_id: \"" + c.bodyId + "\""), std::string::npos) << decoded.body;
        EXPECT_NE(decoded.body.find("route_flag: 1"), std::string::npos) << decoded.body;
        EXPECT_EQ(decoded.body.find("session_id"), std::string::npos) << decoded.body;
        EXPECT_NE(decoded.content.find(R"("op": 3)"), std::string::npos) << decoded.content;
        EXPECT_NE(decoded.content.find(R"("callVersion": "2.0.0")"), std::string::npos) << decoded.content;
        EXPECT_NE(decoded.content.find(R"("tsxId": ")"), std::string::npos) << decoded.content;
        for (const std::string& line : c.content) {
            EXPECT_NE(decoded.content.find(line), std::string::npos) << line << "\n" << decoded.content;
        }
        EXPECT_EQ(decoded.content.find("confrId") == std::string::npos, c.conferenceId.empty()) << decoded.content;
        EXPECT_EQ(decoded.content.find("password") == std::string::npos, c.password.empty()) << decoded.content;
        // The key order of the writer.
        const std::string raw = meta["body"]["content"].GetString();
        EXPECT_EQ(raw.rfind(R"({"op":3,"callVersion":"2.0.0",)", 0), 0u) << raw;
        EXPECT_LT(raw.find("tsxId"), raw.find("isCreate")) << raw;
        people.clear();
    }
    const auto lines = log.texts();
    auto has = [&](const std::string& text) {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("KXCallManager::getTicketFromServer  Request Ticket error"));
}

TEST_F(KXCallConferenceTest, TicketRequestsThatSendNothing) {
    Person& alice = person("alice", false);
    KXError error;
    std::string id = "c1";
    std::string password = "pw-SECRET";
    EXPECT_EQ(alice.calls->confCreatorGetTicketFromServer(id, password, error), "");
    EXPECT_EQ(error.code, 300);
    EXPECT_EQ(alice.calls->confMemberGetTicketFromServer("c1", "pw-SECRET", error), "");
    EXPECT_EQ(error.code, 300);
    logIn(alice);
    EXPECT_EQ(alice.calls->confMemberGetTicketFromServer("", "pw-SECRET", error), "");
    EXPECT_EQ(error.code, 800);
    EXPECT_EQ(id, "c1");
    EXPECT_EQ(password, "pw-SECRET");
    EXPECT_EQ(uploadCount(), 0u);
}

TEST_F(KXCallConferenceTest, LogoutDuringTheTicketWaitCancelsIt) {
    Person& alice = person("alice");
    server().post("call", R"({"op":3,"silent":true})");
    KXError error;
    std::string ticket = "unset";
    std::string id = "c1";
    std::string password = "pw-SECRET";
    const auto start = Clock::now();
    std::thread waiting([&] { ticket = alice.calls->confCreatorGetTicketFromServer(id, password, error); });
    waitForUploads(1);
    alice.client->logout();
    waiting.join();
    EXPECT_EQ(error.code, 805);
    EXPECT_EQ(ticket, "");
    EXPECT_EQ(id, "c1");
    EXPECT_EQ(password, "pw-SECRET");
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(log.linesContaining("KXCallManager::getTicketFromServer Request Ticket cancel").empty());
    // A later request after a new login works again.
    logIn(alice);
    server().post("call", R"({"op":3,"ticket":"tk-SECRET"})");
    EXPECT_EQ(alice.calls->confMemberGetTicketFromServer("c1", "", error), "tk-SECRET");
    EXPECT_EQ(error.code, 0);
}

// ---- invitations

TEST_F(KXCallConferenceTest, AnInvitationReachesTheInviteesListenerOnce) {
    Person& alice = person("alice");
    Person& bob = person("bob");
    bob.calls->setCallConferenceListener(&listener);
    KXError error;
    alice.calls->inviteUserToJoinConference("c1", "bob", "pw-SECRET", "ext-text", error);
    EXPECT_EQ(error.code, 0);
    ASSERT_TRUE(listener.waitFor(1));
    alice.calls->inviteUserToJoinConference("c2", "bob", "", "", error);
    EXPECT_EQ(error.code, 0);
    ASSERT_TRUE(listener.waitFor(2));
    waitForUploads(2);
    EXPECT_EQ(listener.invites(), (std::vector<InviteRecorder::Invite>{{"c1", "pw-SECRET", "ext-text"}, {"c2", "", ""}}));
    for (std::thread::id thread : listener.threads()) EXPECT_NE(thread, std::this_thread::get_id());

    rapidjson::Document entries = uploaded();
    auto metas = uploads(entries);
    ASSERT_EQ(metas.size(), 2u);
    for (const rapidjson::Value* meta : metas) {
        EXPECT_EQ(std::string((*meta)["to"]["name"].GetString()), "bob");
        EXPECT_EQ(std::string((*meta)["to"]["app_key"].GetString()), "org#app");
        EXPECT_EQ(std::string((*meta)["to"]["domain"].GetString()), alice.config->chatDomain());
        EXPECT_FALSE((*meta)["to"].HasMember("client_resource"));
    }
    const Decoded full = decode(*metas[0]);
    EXPECT_NE(full.body.find("session_id: \"c1\""), std::string::npos) << full.body;
    EXPECT_NE(full.body.find("operation: MEDIA_REQUEST"), std::string::npos) << full.body;
    EXPECT_NE(full.body.find("route_flag: 0"), std::string::npos) << full.body;
    EXPECT_EQ(full.body.find("conference_id"), std::string::npos) << full.body;
    for (const char* line : {R"("op": 202)", R"("callVersion": "2.0.0")", R"("confrId": "c1")", R"("tsxId": ")",
                             R"("ext": "ext-text")", R"("password": "pw-SECRET")"}) {
        EXPECT_NE(full.content.find(line), std::string::npos) << line << "\n" << full.content;
    }
    const Decoded bare = decode(*metas[1]);
    EXPECT_EQ(bare.content.find("ext"), std::string::npos) << bare.content;
    EXPECT_EQ(bare.content.find("password"), std::string::npos) << bare.content;
    const std::string raw = (*metas[0])["body"]["content"].GetString();
    EXPECT_EQ(raw.rfind(R"({"op":202,"callVersion":"2.0.0","confrId":"c1","tsxId":")", 0), 0u) << raw;
    EXPECT_LT(raw.find("\"ext\""), raw.find("\"password\"")) << raw;
    // Nothing came back to the inviter.
    EXPECT_EQ(listener.invites().size(), 2u);
}

TEST_F(KXCallConferenceTest, InvitationsThatAreRefusedBeforeSending) {
    Person& alice = person("alice", false);
    KXError error;
    struct Case {
        std::string conferenceId;
        std::string userName;
        int code;
    } cases[] = {{"", "bob", 800}, {"c1", "", 101}, {"", "", 800}, {"c1", "bob", 300}};
    for (const Case& c : cases) {
        alice.calls->inviteUserToJoinConference(c.conferenceId, c.userName, "pw-SECRET", "e", error);
        EXPECT_EQ(error.code, c.code) << c.conferenceId << "/" << c.userName;
    }
    logIn(alice);
    for (const Case& c : cases) {
        if (c.code == 300) continue;
        alice.calls->inviteUserToJoinConference(c.conferenceId, c.userName, "pw-SECRET", "e", error);
        EXPECT_EQ(error.code, c.code) << c.conferenceId << "/" << c.userName;
    }
    EXPECT_EQ(uploadCount(), 0u);
}

TEST_F(KXCallConferenceTest, AListenerMayRemoveOrReplaceItselfInsideItsCallback) {
    Person& alice = person("alice");
    Person& bob = person("bob");
    InviteRecorder& first = listener;
    first.inside = [&] { bob.calls->setCallConferenceListener(&second); };
    second.inside = [&] { bob.calls->removeCallConferenceListener(); };
    bob.calls->setCallConferenceListener(&first);
    KXError error;
    for (const char* id : {"c1", "c2", "c3"}) alice.calls->inviteUserToJoinConference(id, "bob", "", "", error);
    barrier(alice, 3);
    EXPECT_EQ(first.invites(), (std::vector<InviteRecorder::Invite>{{"c1", "", ""}}));
    EXPECT_EQ(second.invites(), (std::vector<InviteRecorder::Invite>{{"c2", "", ""}}));
}

TEST_F(KXCallConferenceTest, InvitationsWithoutConferenceIdOrListenerDoNothing) {
    Person& alice = person("alice");
    Person& bob = person("bob");
    KXError error;
    // No listener yet: nothing happens, and nothing is kept for a later one.
    alice.calls->inviteUserToJoinConference("early", "bob", "pw-SECRET", "", error);
    barrier(alice, 1);
    bob.calls->setCallConferenceListener(&listener);
    // An invitation without conference id, sent past the engine's own check.
    auto* body = new protocol::ConferenceBody(protocol::ConferenceBody::MEDIA_REQUEST);
    body->setSessionId("s-none");
    body->setRouteFlag(0);
    body->setContent(R"({"op":202,"callVersion":"2.0.0","tsxId":"t1","password":"pw-SECRET","ext":"e"})");
    sendRaw(alice, "bob", body);
    alice.calls->inviteUserToJoinConference("marker", "bob", "", "", error);
    ASSERT_TRUE(listener.waitFor(1));
    barrier(alice, 5);
    EXPECT_EQ(listener.invites(), (std::vector<InviteRecorder::Invite>{{"marker", "", ""}}));
}

TEST_F(KXCallConferenceTest, TheListenerStaysAcrossLogoutAndLogin) {
    Person& alice = person("alice");
    Person& bob = person("bob");
    bob.calls->setCallConferenceListener(&listener);
    bob.client->logout();
    server().waitFor(R"({"kind":"closed","count":1})");
    // Queued for bob while he is away, delivered at his next login.
    KXError error;
    alice.calls->inviteUserToJoinConference("c1", "bob", "pw-SECRET", "x", error);
    EXPECT_EQ(error.code, 0);
    waitForUploads(1);
    logIn(bob);
    ASSERT_TRUE(listener.waitFor(1));
    bob.calls->onDestroy();
    alice.calls->inviteUserToJoinConference("c2", "bob", "", "", error);
    ASSERT_TRUE(listener.waitFor(2));
    EXPECT_EQ(listener.invites(), (std::vector<InviteRecorder::Invite>{{"c1", "pw-SECRET", "x"}, {"c2", "", ""}}));
    bob.calls->removeCallConferenceListener();
}

}  // namespace
}  // namespace kalvexo
