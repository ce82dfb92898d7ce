// The outer client against the loopback chat server: its heartbeat, its count of clients and the
// process log, and the chat client's answers without a facade.

#include "client/kxclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/kxchatmanager.h"
#include "chat/kxchatmanagerlistener.h"
#include "client/kxmultideviceslistener.h"
#include "runtime/kxlog.h"
#include "support/kxtestchatserver.h"
#include "support/kxtesteventlog.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using test::TestChatServer;

// Registered during static initialisation, so it is in place before the test runner starts.
// GoogleTest takes ownership of the environment, so this pointer must not be deleted. The cast is
// needed because the registration call returns the base type.
auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));

TestChatServer& server() { return gChat->server(); }
// Kept for the effect of install() at start-up. Tests reach the service through http(), so the
// pointer itself is not read.
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();
test::TestService& http() { return test::HttpServiceEnvironment::installedService(); }

// Client work happens on other threads, so tests poll for a state instead of assuming it. The
// result tells whether the state came within the bound, and callers must check it.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return test::waitUntil(predicate, bound);
}

// With DNS off and host and port set by hand, the chat connection goes to the loopback server. The
// REST address is a fixed loopback one that a test needing REST replaces, as
// TeardownEndsARunningRestRequest does. Each root gets its own res, work and log folders, so
// clients living at the same time need different roots.
std::shared_ptr<KXChatConfigs> loopbackConfigs(const std::string& root) {
    auto configs = std::make_shared<KXChatConfigs>(root + "/res", root + "/work", "org#app", 7);
    configs->setLogPath(root + "/log");
    configs->privateConfigs()->setEnableDns(false);
    configs->privateConfigs()->setChatServer(TestChatServer::kHost);
    configs->privateConfigs()->setChatPort(server().virloPort());
    configs->privateConfigs()->setRestServer("http://127.0.0.1:9");
    return configs;
}

// A client made by create, with the engine's waits shortened.
std::unique_ptr<KXClient> makeClient(const std::string& root, int heartBeatMs) {
    // create hands back a raw pointer, and the unique_ptr owns it from here on.
    std::unique_ptr<KXClient> client(KXClient::create(loopbackConfigs(root)));
    KXSessionManager* session = client->chatClient()->getSessionManager();
    // Set before any login, so the first connection already runs with them. Units differ between
    // neighbours: 5000 ms for the login, but 20000 us, which is 20 ms, for a receive.
    session->setLoginWaitMs(5000);
    session->setReceiveWaitUs(20000);
    session->setDelayUnitMs(20);
    client->setHeartBeatIntervalMs(heartBeatMs);
    return client;
}

// Counts the frames the server has recorded for the ping exchange. The count keeps growing during
// a test, so callers compare it with an earlier reading. A reply that is not an array counts as 0.
size_t pingsSeen() {
    const rapidjson::Document entries = server().get("received?kind=frame&exchange=unread");
    return entries.IsArray() ? entries.Size() : 0;
}

// The newest open connection of the chat server that logged in, or -1.
int newestLink() {
    const rapidjson::Document list = server().get("connections");
    int id = -1;
    for (const auto& c : list.GetArray()) {
        // The last match wins, so "newest" relies on the server listing connections in the order
        // they were made. With 1 open, 2 closed and 3 open and logged in, the result is 3.
        if (c["open"].GetBool() && c["loggedIn"].GetBool()) id = c["id"].GetInt();
    }
    return id;
}

bool linkOpen(int id) {
    const rapidjson::Document list = server().get("connections");
    for (const auto& c : list.GetArray()) {
        if (c["id"].GetInt() == id) return c["open"].GetBool();
    }
    // An id the server does not list counts as closed.
    return false;
}

// Received messages as "message <id>".
class Received : public KXChatManagerListener, public test::EventLog {
public:
    Received() : EventLog(std::chrono::seconds(10)) {}
    // Turns each message into one line of text, so a test can wait for an exact entry: id 7001
    // becomes "message 7001".
    void onReceiveMessages(const Messages& messages) override {
        for (const auto& m : messages) add("message " + m->msgId());
    }
};

// Builds a SYNC frame with one text message from bob to alice, the user the tests log in. The id
// goes into the JSON as it stands, so it must not contain characters that need escaping.
std::string pushedText(const std::string& id) {
    const std::string alice = R"({"app_key":"org#app","name":"alice","domain":"kalvexo.com"})";
    const std::string bob = R"({"app_key":"org#app","name":"bob","domain":"kalvexo.com","client_resource":"r1"})";
    return R"({"command":"SYNC","record":{"metas":[{"id":")" + id + R"(","from":)" + bob + R"(,"to":)" + alice +
           R"(,"ns":"CHAT","body":{"type":"CHAT","from":{"name":"bob"},"to":{"name":"alice"},)"
           R"("contents":[{"type":"TEXT","text":"hi"}]}}]}})";
}

class ClientTest : public ::testing::Test {
protected:
    // One server serves the whole process, so what an earlier test provisioned or recorded has to
    // go before the next one counts frames or links.
    void SetUp() override {
        server().reset();
        server().post("route", "{}");
    }
    // GoogleTest builds a new fixture for each test, so every test starts with its own folder. As
    // a member it outlives the clients declared in test bodies.
    test::TempDir dir;
};

TEST_F(ClientTest, HeartBeatPingsWhileConnectedAndStopsOnDisconnect) {
    auto client = makeClient(dir.path() + "/a", 200);
    ASSERT_EQ(0, client->loginWithToken("alice", "tok-alice")->code);
    ASSERT_TRUE(waitUntil([&] { return client->isHeartBeatRunning(); }));
    // Three pings beyond this baseline show that the timer repeats and did not fire just once.
    const size_t atConnect = pingsSeen();
    EXPECT_TRUE(waitUntil([&] { return pingsSeen() >= atConnect + 3; }));

    // The server drops the link and leaves the reconnection's login unanswered.
    server().post("provision", R"({"silent":true})");
    // The silent answer has to be provisioned before this close, because the client may reconnect
    // as soon as the link drops.
    server().post("close", R"({"all":true})");
    ASSERT_TRUE(waitUntil([&] { return !client->isHeartBeatRunning(); }));
    const size_t afterDisconnect = pingsSeen();
    // 700 ms spans three intervals of 200 ms, so a timer still running would change the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(afterDisconnect, pingsSeen());
}

TEST_F(ClientTest, APingNothingAnswersEndsTheLinkAndTheSessionRenewsIt) {
    auto client = makeClient(dir.path() + "/a", 200);
    // With the 200 ms interval this gives a bound of 500 ms for a ping to be answered.
    client->setHeartBeatGraceMs(300);
    Received received;
    client->getChatManager()->addListener(&received);
    ASSERT_EQ(0, client->loginWithToken("alice", "tok-alice")->code);
    ASSERT_TRUE(waitUntil([&] { return client->isHeartBeatRunning(); }));
    const int first = newestLink();
    ASSERT_GE(first, 0);

    // The server keeps the connection open and says nothing more on it, pongs included.
    const auto silenced = std::chrono::steady_clock::now();
    server().post("silence", "{}");
    // A higher id that is logged in means the session made a new connection and did not merely
    // keep the old one.
    ASSERT_TRUE(waitUntil([&] { return newestLink() > first; }, std::chrono::seconds(20)));
    // Not before the first ping it dropped had its whole bound (interval and grace).
    EXPECT_GE(std::chrono::steady_clock::now() - silenced, std::chrono::milliseconds(300));
    EXPECT_TRUE(waitUntil([&] { return !linkOpen(first); }));
    EXPECT_TRUE(waitUntil([&] { return client->isHeartBeatRunning(); }));

    // A message arriving over the new link shows that the renewed session really carries traffic,
    // beyond having logged in.
    server().post("push", pushedText("7001"));
    EXPECT_TRUE(received.waitForExact("message 7001")) << received.dump();
    // The listener is declared after the client and so is destroyed before it. Without this call
    // the manager would hold a dangling pointer during the client's teardown.
    client->getChatManager()->removeListener(&received);
}

TEST_F(ClientTest, ALinkThatAnswersWithinTheBoundIsKept) {
    struct Case {
        const char* name;
        const char* unread;  // the answer to every ping
        bool pushes;         // other frames arrive meanwhile
    };
    // Interval 200 ms and grace 3 s: each ping's answer comes after the next ping has left.
    const Case cases[] = {
        {"a late pong", R"({"delayMs":800,"times":-1})", false},
        {"no pong but other frames", R"({"withhold":true,"times":-1})", true},
    };
    // Gives each case its own root, k1 and k2, so the second client does not load what the first
    // one saved.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the ping answers set up by the previous case, which would otherwise apply to this
        // one too.
        server().reset();
        auto client = makeClient(dir.path() + "/k" + std::to_string(++round), 200);
        client->setHeartBeatGraceMs(3000);
        ASSERT_EQ(0, client->loginWithToken("alice", "tok-alice")->code);
        ASSERT_TRUE(waitUntil([&] { return client->isHeartBeatRunning(); }));
        const int link = newestLink();
        server().post("unread", c.unread);
        const size_t pingsBefore = pingsSeen();
        // Longer than the bound: a link judged by one interval, or by its latest ping, goes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
        // The loop runs for 4500 ms against a bound of 200 + 3000 = 3200 ms. With pongs 800 ms
        // late, about four pings are out before the first is answered, so an answer must count
        // although newer pings are still open.
        while (std::chrono::steady_clock::now() < until) {
            if (c.pushes) server().post("notice", R"({"queue":{"app_key":"org#app","name":"q","domain":"kalvexo.com"}})");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Both checks are needed: the old link must still be open, and no newer login may have
        // appeared beside it.
        EXPECT_TRUE(linkOpen(link));
        EXPECT_EQ(link, newestLink());
        // A heartbeat that had stopped would also leave the link alone, so the pings must have
        // gone on.
        EXPECT_GT(pingsSeen(), pingsBefore + 3);
    }
}

// Calls the callbacks directly on a client that never logged in: a disconnect with no timer to
// stop, then a pong with no ping waiting for it. The 300 ms sleep is longer than the 200 ms
// interval, so a timer started by mistake would show as a ping.
TEST_F(ClientTest, DisconnectBeforeAnyConnectLeavesNoTimer) {
    auto client = makeClient(dir.path() + "/a", 200);
    client->onDisconnect(std::make_shared<KXError>(KXError::NETWORK_ERROR));
    EXPECT_FALSE(client->isHeartBeatRunning());
    client->onPong();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, pingsSeen());
}

// An interval of 1 ms makes it likely that the timer fires while the client is being destroyed.
// The sleeps of 0, 20, 40, 60 and 80 ms move the moment of destruction from round to round, and
// the time limit catches a destructor that hangs on the timer's thread.
TEST_F(ClientTest, DestroyWhileTheHeartBeatFires) {
    for (int round = 0; round < 5; ++round) {
        auto client = makeClient(dir.path() + "/r" + std::to_string(round), 1);
        ASSERT_EQ(0, client->loginWithToken("alice", "tok-alice")->code);
        ASSERT_TRUE(waitUntil([&] { return client->isHeartBeatRunning(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        const auto start = std::chrono::steady_clock::now();
        client.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << round;
    }
}

TEST_F(ClientTest, TheLastClientDestroysTheLog) {
    // The count is shared by the process. A client left over from elsewhere would keep the log
    // alive and make the checks below meaningless, so the test stops here.
    ASSERT_EQ(0, KXClient::clientCount());
    // A setting of the log's instance tells whether it is still the same log.
    constexpr int64_t kMarked = 12345;
    auto first = makeClient(dir.path() + "/a", 200);
    auto second = makeClient(dir.path() + "/b", 200);
    EXPECT_EQ(2, KXClient::clientCount());
    KXLog::getInstance()->setRotationThreshold(kMarked);
    first.reset();
    EXPECT_EQ(1, KXClient::clientCount());
    EXPECT_EQ(kMarked, KXLog::getInstance()->rotationThreshold());
    second.reset();
    EXPECT_EQ(0, KXClient::clientCount());
    // After the last client, getInstance() yields a log with the default threshold, which shows
    // that the marked instance is gone. This works because kMarked differs from the default.
    EXPECT_EQ(KXLog::kDefaultRotationBytes, KXLog::getInstance()->rotationThreshold());
}

// The binding tears a collected client down on a thread of its own and destroys it there: the
// client stays counted through the teardown, so the log stays the one it was; a client made
// meanwhile keeps it after the first one is gone, and the last one's end ends it.
TEST_F(ClientTest, ATeardownOnAnotherThreadEndsTheLogOnlyWithTheLastClient) {
    ASSERT_EQ(0, KXClient::clientCount());
    constexpr int64_t kMarked = 12345;
    auto first = makeClient(dir.path() + "/a", 200);
    ASSERT_EQ(0, first->loginWithToken("alice", "tok-alice")->code);
    KXLog::getInstance()->setRotationThreshold(kMarked);
    std::unique_ptr<KXClient> second;
    std::promise<void> secondMade;
    std::future<void> made = secondMade.get_future();
    std::thread teardown([&] {
        first->tearDown();
        // tearDown() has finished but the object still exists and still counts, so the marked log
        // must be there.
        EXPECT_EQ(kMarked, KXLog::getInstance()->rotationThreshold());
        // Holds back the destruction until the second client exists. Otherwise the count could
        // reach 0 in between, and the log would end before the second client could keep it.
        made.wait();
        first.reset();
    });
    // Made while the first one may still be in its teardown, and before it is destroyed.
    second = makeClient(dir.path() + "/b", 200);
    secondMade.set_value();
    teardown.join();
    EXPECT_FALSE(first);
    EXPECT_EQ(1, KXClient::clientCount());
    EXPECT_EQ(kMarked, KXLog::getInstance()->rotationThreshold());
    // The last client goes on yet another thread, so the end of the log does not depend on the
    // thread that made the client.
    std::thread([&] { second.reset(); }).join();
    EXPECT_EQ(0, KXClient::clientCount());
    EXPECT_EQ(KXLog::kDefaultRotationBytes, KXLog::getInstance()->rotationThreshold());
}

TEST_F(ClientTest, ClientsMadeAndDestroyedOnSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. It also keeps
        // the folder names of the threads apart.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                std::unique_ptr<KXClient> client(
                    KXClient::create(loopbackConfigs(dir.path() + "/t" + std::to_string(t) + "-" + std::to_string(i))));
                // Writes to the log while other threads create and destroy clients. This thread's
                // own client is alive here, so the count cannot be 0 during the write.
                KXLog::getInstance()->getLogStream() << "client " << t << "/" << i;
                if (client->getChatManager() != nullptr) ++made;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads with three clients each make 12, and afterwards none may still be counted.
    EXPECT_EQ(12, made.load());
    EXPECT_EQ(0, KXClient::clientCount());
}

TEST_F(ClientTest, TeardownReturnsWithinTheBound) {
    struct Case {
        const char* name;
        // Brings the logged-in client into the state in which its teardown is then timed.
        std::function<void(KXClient&)> before;
    };
    const Case cases[] = {
        {"logged in", [](KXClient&) {}},
        {"reconnection waits on a silent server",
         [](KXClient& client) {
             // Several silent answers are set up, so that further reconnection attempts can meet
             // silence as well.
             for (int i = 0; i < 5; ++i) server().post("provision", R"({"silent":true})");
             server().post("close", R"({"all":true})");
             ASSERT_TRUE(waitUntil([&] { return !client.chatClient()->isConnected(); }));
             // The first reconnection's login is under way and unanswered.
             ASSERT_TRUE(waitUntil([] {
                 // The first login frame is the one from loginWithToken, so a second one means the
                 // reconnection has sent its own.
                 const rapidjson::Document logins = server().get("received?kind=frame&exchange=login");
                 return logins.IsArray() && logins.Size() >= 2;
             }));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        server().post("route", "{}");
        auto client = makeClient(dir.path() + "/c" + std::to_string(n++), 200);
        // Replaces the 5 s of makeClient with 30 s. Destruction within 2 s is then possible only
        // if the teardown cuts the login wait short.
        client->chatClient()->getSessionManager()->setLoginWaitMs(30000);
        ASSERT_EQ(0, client->loginWithToken("alice", "tok-alice")->code);
        ASSERT_TRUE(waitUntil([&] { return client->chatClient()->isConnected(); }));
        c.before(*client);
        const auto start = std::chrono::steady_clock::now();
        client.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST_F(ClientTest, TeardownEndsARunningRestRequest) {
    http().reset();
    // The reply is held back for 30 s, so a request that ends within 2 s was ended by the teardown
    // and not by its answer.
    http().next(test::ServiceReply().withBody("{}").after(30000));
    // Another client keeps the process log, which the request's thread still writes to.
    auto other = makeClient(dir.path() + "/o", 200);
    auto configs = loopbackConfigs(dir.path() + "/a");
    configs->privateConfigs()->setRestServer("http://" + http().address());
    std::unique_ptr<KXClient> client(KXClient::create(configs));
    // This shared pointer keeps the config manager alive for the request's thread after the client
    // has been destroyed.
    std::shared_ptr<KXConfigManager> configManager = client->chatClient()->getConfigManager();
    // -100 marks a request that has not returned yet. The wait below looks for any other value.
    std::atomic<int> code{-100};
    std::thread request([&] { code = configManager->fetchToken("alice", "secret"); });
    // The client may be destroyed only once the service has the request. Earlier, the teardown
    // could run before there was anything to end.
    ASSERT_TRUE(waitUntil([] { return !http().requests().empty(); }));

    const auto start = std::chrono::steady_clock::now();
    client.reset();
    ASSERT_TRUE(waitUntil([&] { return code.load() != -100; }, std::chrono::seconds(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    request.join();
    EXPECT_NE(KXError::NO_ERROR, code.load());
}

TEST_F(ClientTest, TheCallManagerIsBuiltOnceForFirstCallsAtOnce) {
    for (int round = 0; round < 3; ++round) {
        auto client = makeClient(dir.path() + "/m" + std::to_string(round), 200);
        std::atomic<bool> go{false};
        // Each thread writes its own element through the captured reference, so the array needs no
        // lock. The main thread reads it after the joins.
        KXCallManagerInterface* seen[4] = {};
        std::vector<std::thread> callers;
        for (auto& slot : seen) {
            callers.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                slot = client->getCallManager();
            });
        }
        // The callers spin until this flag is set, so their first calls fall as close together as
        // possible. A manager built twice would show as different pointers.
        go = true;
        for (auto& caller : callers) caller.join();
        ASSERT_NE(nullptr, seen[0]);
        for (auto* manager : seen) EXPECT_EQ(seen[0], manager);
        EXPECT_EQ(seen[0], client->getCallManager());
    }
}

// Counts callbacks of either kind. The counter is atomic, so it can be raised from any thread.
class CountingListener : public KXMultiDevicesListener {
public:
    void onContactMultiDevicesEvent(int, const std::string&, const std::string&) override { ++calls; }
    void onGroupMultiDevicesEvent(int, const std::string&, const std::vector<std::string>&) override { ++calls; }
    std::atomic<int> calls{0};
};

TEST(ChatClientWithoutFacade, AnswersHarmlessly) {
    KXChatClient client;
    EXPECT_EQ(KXError::SERVER_UNKNOWN_ERROR, client.check("alice", "pw", 0)->code);
    KXError error;
    EXPECT_EQ("", client.getLogFilesPath(error));
    EXPECT_EQ(KXError::GENERAL_ERROR, error.code);

    // Starts as NO_ERROR and must stay so: without a facade these three calls report no failure,
    // unlike getLogFilesPath, which sets GENERAL_ERROR.
    KXError untouched(KXError::NO_ERROR);
    EXPECT_TRUE(client.getLoggedInDevicesFromServer("alice", "pw", untouched).empty());
    client.kickDevice("alice", "pw", "res", untouched);
    client.kickAllDevices("alice", "pw", untouched);
    EXPECT_EQ(KXError::NO_ERROR, untouched.code);

    CountingListener listener;
    client.addMultiDevicesListener(&listener);
    // Adding a null listener must be accepted without a crash. The real listener is removed before
    // the list is cleared, so both ways of emptying it run.
    client.addMultiDevicesListener(nullptr);
    client.removeMultiDevicesListener(&listener);
    client.clearAllMultiDevicesListeners();
    EXPECT_EQ(nullptr, client.getChatManager());
    EXPECT_EQ(nullptr, client.getCallManager());
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(0, listener.calls.load());
}

}  // namespace
}  // namespace kalvexo
