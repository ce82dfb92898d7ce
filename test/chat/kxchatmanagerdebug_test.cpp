// Debug commands pushed by the loopback chat server: recognition, consumption, what a trusted live
// command does, and the refusals that leave a command without effect.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "chat/kxchatmanagertestutil.h"
#include "config/kxdnsmanager.h"
#include "runtime/kxlog.h"
#include "runtime/kxtimeutil.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace test {
namespace {

[[maybe_unused]] const auto* const gHttp = HttpServiceEnvironment::install();
auto* gChat = static_cast<TestChatServerEnvironment*>(::testing::AddGlobalTestEnvironment(new TestChatServerEnvironment));
TestChatServer& server() { return gChat->server(); }

struct Command {
    Command(std::string id, std::string action, std::string from = "ops", std::string bodyFrom = "",
            std::string type = "CHAT", long long timestamp = -1)
        : id(std::move(id)),
          action(std::move(action)),
          from(std::move(from)),
          bodyFrom(std::move(bodyFrom)),
          type(std::move(type)),
          timestamp(timestamp) {}
    std::string id;
    std::string action;
    std::string from;      // the Meta's sender, as the server stamps it
    std::string bodyFrom;  // empty: as the Meta's
    std::string type;
    long long timestamp;   // -1: now
};

std::string commandMeta(const Command& c) {
    const long long time = c.timestamp < 0 ? KXTimeUtil::intTimestamp() : c.timestamp;
    return R"({"id":")" + c.id + R"(","from":)" + jid(c.from, "r1") + R"(,"to":)" + jid("alice") +
           R"(,"ns":"CHAT","timestamp":")" + std::to_string(time) + R"(","body":{"type":")" + c.type +
           R"(","from":{"name":")" + (c.bodyFrom.empty() ? c.from : c.bodyFrom) +
           R"("},"to":{"name":"alice"},"contents":[{"type":"COMMAND","action":")" + c.action + R"("}]}})";
}

class KXChatManagerDebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        server().reset();
        mLevel = KXLog::getInstance()->getLogLevel();
        alice = std::make_unique<ChatUser>(server(), dir.path(), "alice");
        alice->chat->setTrustedDebugSenders({"Ops"});
        alice->login();
    }
    void TearDown() override {
        alice.reset();
        KXLog::getInstance()->setLogLevel(mLevel);
    }
    void push(const Command& c) {
        server().post("push", R"({"command":"SYNC","record":{"metas":[)" + commandMeta(c) + "]}}");
    }
    // Pushes a plain command after the given ones: once it is reported, they were handled. Each
    // settle has an id of its own, or a second one would see the first one's report at once.
    void pushAndSettle(const std::vector<Command>& commands) {
        for (const auto& c : commands) push(c);
        const std::string id = std::to_string(mNextSettleId++);
        push(Command{id, "wave"});
        ASSERT_TRUE(alice->events.waitFor("cmd " + id));
    }

    TempDir dir;
    std::unique_ptr<ChatUser> alice;
    KXLog::KXLogLevel mLevel = KXLog::KXLOG_ERROR;
    int mNextSettleId = 9000;
};

TEST_F(KXChatManagerDebugTest, RecognitionByPrefixAndConsumption) {
    FreshLog log;
    pushAndSettle({{"1001", "kx_"}, {"1002", "kalvexo::"}, {"1003", "kx_no_such_word"}, {"1004", "kalvexo::kx_print_user"}});
    // Only the bare prefixes are plain commands; the others are consumed and only logged.
    EXPECT_TRUE(alice->events.waitFor("cmd 1001"));
    EXPECT_TRUE(alice->events.waitFor("cmd 1002"));
    EXPECT_EQ(alice->events.count("cmd 1003"), 0u);
    EXPECT_EQ(alice->events.count("cmd 1004"), 0u);
    EXPECT_EQ(log.linesContaining("KX DEBUG : kx_no_such_word").size(), 1u);
    EXPECT_TRUE(log.linesContaining("print user: ").empty());
    EXPECT_EQ(alice->cli("SELECT count(*) FROM message"), "0");
}

TEST_F(KXChatManagerDebugTest, ATrustedLiveCommandIsCarriedOut) {
    FreshLog log;
    KXLog::getInstance()->setLogLevel(KXLog::KXLOG_WARNING);
    pushAndSettle({{"2001", "kx_print_user"}, {"2002", "kx_start_debug"}});
    EXPECT_EQ(log.linesContaining("print user: alice appkey: org#app").size(), 1u);
    EXPECT_EQ(KXLog::getInstance()->getLogLevel(), KXLog::KXLOG_DEBUG);
    pushAndSettle({{"2003", "kx_stop_debug"}});
    EXPECT_EQ(KXLog::getInstance()->getLogLevel(), KXLog::KXLOG_WARNING);  // the level before the start
    for (const char* id : {"2001", "2002", "2003"}) EXPECT_EQ(alice->events.count(std::string("cmd ") + id), 0u);
}

// The login returns as soon as the server has answered; the connect event reaches the chat
// manager later, on the session's callback thread. A command arriving in between is live and
// after the login, so it is carried out.
TEST(KXChatManagerDebugLoginTest, ACommandBeforeTheConnectEventArrivesIsCarriedOut) {
    server().reset();
    TempDir dir;
    ChatUser alice(server(), dir.path(), "alice");
    alice.chat->setTrustedDebugSenders({"Ops"});
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    alice.session->getCallbackThread()->executeTask([held] { held.wait(); });
    struct Release {
        std::promise<void>& promise;
        ~Release() { promise.set_value(); }
    } releaseOnExit{release};

    ASSERT_EQ(0, alice.session->login("alice", "tok-alice", KXSessionManager::TOKEN)->code);
    FreshLog log;
    server().post("push", R"({"command":"SYNC","record":{"metas":[)" + commandMeta({"3001", "kx_print_user"}) + "]}}");
    ASSERT_TRUE(ChatUser::waitUntil([&] { return !log.linesContaining("KX DEBUG : kx_print_user").empty(); }));
    EXPECT_EQ(log.linesContaining("print user: alice appkey: org#app").size(), 1u);
    EXPECT_TRUE(log.linesContaining("not carried out").empty());
}

TEST_F(KXChatManagerDebugTest, RefusedCommandsAreConsumedWithoutEffect) {
    struct Case {
        const char* name;
        Command command;
        std::string logged;
    };
    const long long beforeLogin = KXTimeUtil::intTimestamp() - 10 * 60 * 1000;
    const Case cases[] = {
        {"untrusted sender", {"3001", "kx_print_user", "mallory"}, "kx_print_user from mallory not carried out"},
        {"group message", {"3002", "kx_print_user", "ops", "", "GROUPCHAT"}, "kx_print_user from ops not carried out"},
        {"older than the login", {"3003", "kx_print_user", "ops", "", "CHAT", beforeLogin},
         "kx_print_user from ops not carried out"},
        // Refused by the translation already: never reaches the handler.
        {"body sender differs", {"3004", "kx_print_user", "ops", "mallory"}, "body sender mallory is not the meta sender ops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshLog log;
        alice->events.clear();
        pushAndSettle({c.command});
        EXPECT_EQ(alice->events.count("cmd " + c.command.id), 0u);
        EXPECT_TRUE(log.linesContaining("print user: ").empty());
        EXPECT_EQ(log.linesContaining(c.logged).size(), 1u);
    }
    // Nobody is trusted by default.
    alice->chat->setTrustedDebugSenders({});
    FreshLog log;
    pushAndSettle({{"3005", "kx_print_user"}});
    EXPECT_TRUE(log.linesContaining("print user: ").empty());
}

TEST_F(KXChatManagerDebugTest, ACommandInARoamingPageIsNotCarriedOut) {
    FreshLog log;
    server().post("queue", R"({"queue":)" + jid("ops") + R"(,"roam":true,"metas":[)" +
                               commandMeta({"4001", "kx_print_user"}) + "]}");
    KXError error;
    const auto page = alice->chat->fetchHistoryMessages("ops", KXConversation::CHAT, error, 10, "");
    EXPECT_EQ(error.code, 0);
    EXPECT_TRUE(log.linesContaining("print user: ").empty());
    EXPECT_EQ(log.linesContaining("kx_print_user from ops not carried out").size(), 1u);
}

TEST_F(KXChatManagerDebugTest, DelayConnectServingDisabledLogsOut) {
    // Without attributes: nothing but the log line.
    pushAndSettle({{"5001", "kx_delay_connect"}});
    EXPECT_TRUE(alice->session->isLoggedIn());
    std::string meta = commandMeta({"5002", "kx_delay_connect"});
    const std::string ext = R"(,"ext":[{"key":"serving_type","type":"INT","varint_value":"2"}]})";
    meta.replace(meta.size() - 2, 2, ext + "}");
    server().post("push", R"({"command":"SYNC","record":{"metas":[)" + meta + "]}}");
    EXPECT_TRUE(ChatUser::waitUntil([&] { return !alice->session->isLoggedIn(); }));
}

TEST_F(KXChatManagerDebugTest, RetrieveDnsRunsOnItsOwnWorker) {
    FreshLog log;
    // The private deployment has no list to fetch: the command ends with its failure line, while
    // the receive thread goes on meanwhile.
    pushAndSettle({{"6001", "kx_retrieve_dns"}});
    EXPECT_TRUE(ChatUser::waitUntil([&] { return !log.linesContaining("KX DEBUG : kx_retrieve_dns failed").empty(); }));
}

TEST_F(KXChatManagerDebugTest, ASendIsAcknowledgedWhileTheLogUploadWaits) {
    HttpServiceEnvironment::installedService().reset();
    alice->configs->privateConfigs()->setRestServer(HttpServiceEnvironment::installedService().url(""));
    HttpServiceEnvironment::installedService().next(
        ServiceReply().at("/kalvexo/logger/chatfiles").withStatus(500).after(3000));
    FreshLog log;
    pushAndSettle({{"7001", "kx_upload_log"}});
    auto message = alice->text("bob", "meanwhile");
    alice->chat->sendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("success "));
    // The upload still waits for its answer.
    EXPECT_TRUE(log.linesContaining("KXChatManager::uploadLog() return code").empty());
    EXPECT_TRUE(ChatUser::waitUntil([&] { return !log.linesContaining("uploadLog() return code: 500").empty(); }));
}

// A command meta with attributes (ext entries of INT type) laid over the body.
std::string commandWithInts(const Command& c, const std::vector<std::pair<std::string, int>>& ints) {
    std::string meta = commandMeta(c);
    std::string ext;
    for (const auto& entry : ints) {
        ext += std::string(ext.empty() ? "" : ",") + R"({"key":")" + entry.first + R"(","type":"INT","varint_value":")" +
               std::to_string(entry.second) + R"("})";
    }
    meta.replace(meta.size() - 2, 2, R"(,"ext":[)" + ext + "]}}");
    return meta;
}

size_t logins() { return server().get("received?kind=frame&exchange=login").Size(); }

TEST_F(KXChatManagerDebugTest, DelayConnectShortConnection) {
    // The link must have been idle past a second boundary for an idle time of 0; a lone debug
    // command does not count as traffic. The login reply counts, but only after the connection
    // is reported: once a later push is reported, the idle wait cannot be met by the clock's
    // state from before the login.
    pushAndSettle({});
    ASSERT_TRUE(ChatUser::waitUntil([&] { return alice->session->getChatClient()->hasFreeForSeconds(0); }));
    ASSERT_EQ(logins(), 1u);
    // Idle long enough: the link is closed and comes back after the delay (5 units of 20 ms).
    server().post("push", R"({"command":"SYNC","record":{"metas":[)" +
                              commandWithInts({"5101", "kx_delay_connect"},
                                              {{"serving_type", 1}, {"idle_seconds", 0}, {"delay_seconds", 5}}) +
                              "]}}");
    server().waitFor(R"({"kind":"frame","exchange":"login","count":2})");
    EXPECT_EQ(logins(), 2u);
    const auto connections = server().get("connections");
    ASSERT_EQ(connections.Size(), 2u);
    EXPECT_FALSE(connections[0]["open"].GetBool());  // the first link was closed by the client
    ASSERT_TRUE(ChatUser::waitUntil([&] { return alice->session->isConnected(); }));
    EXPECT_TRUE(alice->session->isLoggedIn());

    // Not idle for the time asked: the link stays.
    pushAndSettle({});
    server().post("push", R"({"command":"SYNC","record":{"metas":[)" +
                              commandWithInts({"5102", "kx_delay_connect"},
                                              {{"serving_type", 1}, {"idle_seconds", 3600}, {"delay_seconds", 5}}) +
                              "]}}");
    pushAndSettle({});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(logins(), 2u);
    EXPECT_TRUE(alice->session->isConnected());

    // Already in the short-connection mode of the server list: nothing either.
    alice->configManager->getDnsManager()->getServingConfig().set(1, 5, 3600);  // its own idle time not reached
    ASSERT_TRUE(ChatUser::waitUntil([&] { return alice->session->getChatClient()->hasFreeForSeconds(0); }));
    server().post("push", R"({"command":"SYNC","record":{"metas":[)" +
                              commandWithInts({"5103", "kx_delay_connect"},
                                              {{"serving_type", 1}, {"idle_seconds", 0}, {"delay_seconds", 5}}) +
                              "]}}");
    pushAndSettle({});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(logins(), 2u);
    EXPECT_TRUE(alice->session->isConnected());
    alice->configManager->getDnsManager()->getServingConfig().reset();
}

// The server list comes from the HTTP service; a normal one makes one reconnect to its chat host,
// the delay after the latest command.
class KXChatManagerRetrieveDnsTest : public KXChatManagerDebugTest {
protected:
    void SetUp() override {
        KXChatManagerDebugTest::SetUp();
        auto& http = HttpServiceEnvironment::installedService();
        http.reset();
        KXDNSManager::BuiltInServers servers;
        servers.serverListAddress = http.address("main");
        servers.fallbackAddress = http.address("main");
        servers.tcpResolverAddresses = {"127.0.0.1"};
        servers.tcpFallbackAddress = "127.0.0.1";
        servers.tcpPort = server().dnsPort();
        alice->configManager->getDnsManager()->setBuiltInServers(servers);
    }
    void serveList(int times) {
        HttpServiceEnvironment::installedService().next(
            ServiceReply()
                .at("/kalvexo/server.json")
                .withBody(R"({"virlo-im":{"hosts":[{"ip":"127.0.0.1","port":")" + std::to_string(server().virloPort()) +
                          R"("}]}})")
                .repeated(times));
    }
    size_t listRequests() {
        size_t n = 0;
        for (const auto& r : HttpServiceEnvironment::installedService().requests())
            n += r.url.rfind("/kalvexo/server.json", 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_F(KXChatManagerRetrieveDnsTest, OneReconnectTheDelayAfterTheLatestCommand) {
    using Clock = std::chrono::steady_clock;
    // The second command comes kGapMs into the first one's delay. The rest of the delay is the time
    // the second command may take to be handled under load before the first one's reconnect runs.
    constexpr int kDelayMs = 4000;
    constexpr int kGapMs = 1500;
    alice->chat->setDebugReconnectDelayMs(kDelayMs);
    serveList(2);
    FreshLog log;
    pushAndSettle({{"6101", "kx_retrieve_dns"}});
    ASSERT_TRUE(ChatUser::waitUntil([&] { return listRequests() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
    EXPECT_EQ(logins(), 1u);
    pushAndSettle({{"6102", "kx_retrieve_dns"}});
    ASSERT_TRUE(ChatUser::waitUntil([&] { return listRequests() == 2; }));
    const auto second = Clock::now();
    server().waitFor(R"({"kind":"frame","exchange":"login","count":2,"timeoutMs":15000})");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second).count();
    // Not the first command's delay (at most kDelayMs - kGapMs after the second request): the
    // second one started it again. Half the gap is slack for the list's parsing after its request.
    EXPECT_GE(waited, kDelayMs - kGapMs / 2);
    ASSERT_TRUE(ChatUser::waitUntil([&] { return alice->session->isConnected(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs + 500));
    EXPECT_EQ(logins(), 2u);  // one reconnect for the two commands
    EXPECT_TRUE(log.linesContaining("KX DEBUG : kx_retrieve_dns failed").empty());
}

}  // namespace
}  // namespace test
}  // namespace kalvexo
