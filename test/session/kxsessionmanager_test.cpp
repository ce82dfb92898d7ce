#include "session/kxsessionmanager.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "protocol/kxcryptoadapter.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxthreadstart.h"
#include "runtime/kxwaitabort.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/provision.h"
#include "protocol/virlo.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestcommand.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestprotoc.h"
#include "support/kxtesttempdir.h"
#include "support/kxtestthreads.h"

namespace kalvexo {
namespace {

using test::TestChatServer;

auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));

TestChatServer& server() { return gChat->server(); }

[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

test::TestService& rest() { return test::HttpServiceEnvironment::installedService(); }

constexpr auto kEventWait = std::chrono::seconds(10);
constexpr int kLoginWaitMs = 3000;

// The connection events a session hands its listeners, in order, as "connect", "disconnect <code>"
// and "pong".
class Recorder : public KXConnectionListener {
public:
    void onConnect() override { add("connect"); }
    void onDisconnect(std::shared_ptr<KXError> error) override {
        add("disconnect " + std::to_string(error->code));
    }
    void onPong() override { add("pong"); }

    bool waitFor(const std::string& event, size_t count = 1) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kEventWait, [&] { return countLocked(event) >= count; });
    }
    size_t count(const std::string& event) {
        std::lock_guard<std::mutex> lock(mMutex);
        return countLocked(event);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.clear();
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

private:
    void add(const std::string& event) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back(event);
        }
        mChanged.notify_all();
    }
    size_t countLocked(const std::string& event) const {
        size_t n = 0;
        for (const auto& e : mEvents) n += e == event ? 1 : 0;
        return n;
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;  // guarded by mMutex
};

// A session of a private deployment whose chat host is the loopback server.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server().reset();
        rest().reset();
        build("org#app");
    }
    void TearDown() override {
        if (session) {
            session->removeConnectionListener(&events);
            session->logout();
            session->clearTasksBeforeDestroy();
        }
        session.reset();
    }

    void build(const std::string& appKey, bool enableDns = false) {
        if (session) TearDown();
        configs = std::make_shared<KXChatConfigs>(dir.path() + "/res", dir.path() + "/work", appKey, 7);
        configs->privateConfigs()->setEnableDns(enableDns);
        configs->privateConfigs()->setChatServer(TestChatServer::kHost);
        configs->privateConfigs()->setChatPort(server().virloPort());
        configs->privateConfigs()->setRestServer("http://" + rest().address());
        auto paths =
            std::make_shared<KXPathUtil>(dir.path() + "/work", dir.path() + "/log", dir.path() + "/dl");
        configManager = std::make_shared<KXConfigManager>(nullptr, paths);
        configManager->init(configs);
        KXThreadStart::failNextOnThisThread(refuseSessionThreads);
        session = std::make_unique<KXSessionManager>(configManager);
        KXThreadStart::failNextOnThisThread(0);
        session->getChatClient()->setCryptoHandler(&crypto);
        session->setLoginWaitMs(kLoginWaitMs);
        session->setReceiveWaitUs(20000);
        session->setDelayUnitMs(20);
        session->addConnectionListener(&events);
    }

    // Logs alice in with a token and waits for the listeners' connect.
    void loginAlice() {
        auto error = session->login("alice", "tok-a", KXSessionManager::TOKEN);
        ASSERT_EQ(0, error->code);
        ASSERT_TRUE(events.waitFor("connect"));
    }

    // Nothing of a login that did not happen stays: the login information, the session's user
    // and the protocol client's secret are gone.
    void expectNoCredentials() {
        EXPECT_EQ("", session->loginUser());
        EXPECT_EQ("", configManager->loginInfo().loginUser());
        EXPECT_EQ("", configManager->loginInfo().loginPassword());
        EXPECT_FALSE(session->getChatClient()->isPasswordLogin());
    }

    rapidjson::Document waitFrame(const std::string& fields, int count = 1) {
        return server().waitFor(R"({"kind":"frame",)" + fields + R"(,"count":)" + std::to_string(count) +
                                "}");
    }

    test::TempDir dir;
    KXCryptoAdapter crypto;
    Recorder events;
    int refuseSessionThreads = 0;  // the first threads the session's constructor starts fail
    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXConfigManager> configManager;
    std::unique_ptr<KXSessionManager> session;
};

// ---- state, listeners ---------------------------------------------------------------------------

// The session takes the protocol layer's debug lines only while the process log keeps them, so a
// received page's dump is not built for a log that drops it, and is written when the log keeps it.
TEST_F(SessionTest, FrameDumpsAreBuiltOnlyWhileTheProcessLogKeepsDebugLines) {
    struct LevelBack {
        KXLog::KXLogLevel level = KXLog::getInstance()->getLogLevel();
        ~LevelBack() { KXLog::getInstance()->setLogLevel(level); }
    } levelBack;
    ASSERT_EQ(KXChatConfigs::KXLOG_DEBUG, configs->getLogLevel()) << "the session registered for debug lines";
    protocol::ChatClient& client = *session->getChatClient();
    struct Case {
        KXLog::KXLogLevel level;
        bool dumps;
    };
    uint64_t id = 7000;
    for (const Case& c : {Case{KXLog::KXLOG_ERROR, false}, Case{KXLog::KXLOG_WARNING, false},
                          Case{KXLog::KXLOG_DEBUG, true}}) {
        SCOPED_TRACE(static_cast<int>(c.level));
        KXLog::getInstance()->setLogLevel(c.level);
        EXPECT_EQ(c.dumps, client.wantsDebugString());
        pb::CommSyncDL page;
        pb::Meta* meta = page.add_metas();
        meta->set_id(++id);
        meta->set_ns(pb::Meta_NameSpace_CHAT);
        meta->mutable_from()->set_name("bob");
        meta->mutable_to()->set_name("alice");
        protocol::Virlo frame(protocol::Virlo::SYNC, page.SerializeAsString(),
                              protocol::Provision::COMPRESS_NONE);
        test::FreshLog lines;
        EXPECT_TRUE(client.handleReceivedData(nullptr, frame.serialize2String(nullptr, nullptr)));
        EXPECT_EQ(c.dumps, !lines.linesContaining("RECV:").empty());
        EXPECT_EQ(c.dumps, !lines.linesContaining("id : " + std::to_string(id)).empty());
    }
}

// A protocol debug line handed over unbuilt (a page's dump) is built on the log's file worker, not on
// the thread that received it, and reads as any other protocol line; other levels are built at once.
TEST_F(SessionTest, LaterProtocolDebugLinesAreBuiltOffTheLoggingThread) {
    struct LevelBack {
        KXLog::KXLogLevel level = KXLog::getInstance()->getLogLevel();
        ~LevelBack() { KXLog::getInstance()->setLogLevel(level); }
    } levelBack;
    KXLog::getInstance()->setLogLevel(KXLog::KXLOG_DEBUG);
    struct Case {
        protocol::LogLevel level;
        const char* text;
        bool builtHere;
    };
    for (const Case& c : {Case{protocol::LogLevelDebug, "page dump", false},
                          Case{protocol::LogLevelWarning, "slow page", true}}) {
        SCOPED_TRACE(c.text);
        std::mutex mutex;
        std::thread::id builtOn;
        test::FreshLog lines;
        auto text = std::make_shared<protocol::LazyText>([&] {
            std::lock_guard<std::mutex> lock(mutex);
            builtOn = std::this_thread::get_id();
            return std::string(c.text);
        });
        session->getChatClient()->logInstance().logLater(c.level, protocol::LogAreaClient, text);
        const std::vector<std::string> found = lines.linesContaining(c.text);
        ASSERT_EQ(1u, found.size());
        const std::string expected = "]: log: level: " + std::to_string(c.level) + ", area: 1, " + c.text;
        EXPECT_NE(std::string::npos, found[0].find(expected)) << found[0];
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(c.builtHere, builtOn == std::this_thread::get_id());
    }
}

TEST_F(SessionTest, NewSessionIsLoggedOutAndListenersAreASet) {
    EXPECT_EQ(0, session->loginState());
    EXPECT_EQ(0, session->connectState());
    EXPECT_FALSE(session->isLoggedIn());
    EXPECT_FALSE(session->isConnected());
    Recorder other;
    session->addConnectionListener(&other);
    session->addConnectionListener(&other);
    session->removeConnectionListener(nullptr);
    session->notifyStateChange(300);
    ASSERT_TRUE(other.waitFor("disconnect 300"));
    ASSERT_TRUE(events.waitFor("disconnect 300"));
    session->removeConnectionListener(&other);
    EXPECT_EQ(1u, other.count("disconnect 300"));
}

// A listener may remove itself or another from inside its call: the removed ones are not called
// in that walk, the others are, and every removal waits for a call in progress.
class Remover : public Recorder {
public:
    void onDisconnect(std::shared_ptr<KXError> error) override {
        Recorder::onDisconnect(error);
        for (KXConnectionListener* listener : mRemove) mSession->removeConnectionListener(listener);
    }
    KXSessionManager* mSession = nullptr;
    std::vector<KXConnectionListener*> mRemove;
};

class Holder : public Recorder {
public:
    void onConnect() override {
        std::unique_lock<std::mutex> lock(mMutex);
        mEntered = true;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mRelease; });
        mLeft = true;
    }
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mRelease = false;
    bool mLeft = false;
};

TEST_F(SessionTest, ListenersRemovedDuringAWalkAreSkippedAndRemovalWaitsForACall) {
    // Set order is address order: the first removes itself and the second.
    std::array<Remover, 3> listeners;
    for (Remover& listener : listeners) session->addConnectionListener(&listener);
    listeners[0].mSession = session.get();
    listeners[0].mRemove = {&listeners[0], &listeners[1]};
    session->notifyStateChange(300);
    ASSERT_TRUE(listeners[2].waitFor("disconnect 300"));
    ASSERT_TRUE(events.waitFor("disconnect 300"));
    EXPECT_EQ(1u, listeners[0].count("disconnect 300"));
    EXPECT_EQ(0u, listeners[1].count("disconnect 300"));
    session->removeConnectionListener(&listeners[2]);

    Holder holder;
    session->addConnectionListener(&holder);
    session->notifyStateChange(0);
    {
        std::unique_lock<std::mutex> lock(holder.mMutex);
        ASSERT_TRUE(holder.mChanged.wait_for(lock, kEventWait, [&] { return holder.mEntered; }));
    }
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        session->removeConnectionListener(&holder);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());
    {
        std::lock_guard<std::mutex> lock(holder.mMutex);
        holder.mRelease = true;
    }
    holder.mChanged.notify_all();
    remover.join();
    std::lock_guard<std::mutex> lock(holder.mMutex);
    EXPECT_TRUE(holder.mLeft);
}

// ---- teardown -----------------------------------------------------------------------------------

// A protocol listener placed before the session's: it holds the receive loop inside a disconnection
// until a thread that destroys the session has begun its teardown and blocks in it.
class TeardownHold : public protocol::ConnectionListener {
public:
    void onConnect() override {}
    void onDisconnect(protocol::ConnectionError) override {
        if (!enteredOnce.exchange(true)) entered.set_value();
        const auto end = std::chrono::steady_clock::now() + kEventWait;
        while (std::chrono::steady_clock::now() < end && !destroyerBlocked()) std::this_thread::yield();
        held.store(true);
    }
    bool onTLSConnect(const protocol::CertInfo&) override { return false; }
    void onPong() override {}
    void onRedirect(const std::string&, int32_t) override {}

    std::promise<void> entered;  // the receive loop is inside the disconnection
    std::atomic<bool> enteredOnce{false};
    std::atomic<long> destroyer{0};  // thread id of the destroying thread, once it is about to
    std::atomic<bool> held{false};

private:
    bool destroyerBlocked() {
        const long tid = destroyer.load();
        if (tid == 0) return false;
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    }
};

TEST_F(SessionTest, DestroyingTheSessionWaitsForTheReceiveLoopThatArmsTheTimer) {
    session->setDelayUnitMs(60000);
    loginAlice();
    // The hold goes first, so the session's own onDisconnect (which plans a reconnect) runs after it.
    TeardownHold hold;
    auto& client = session->getChatClient();
    client->removeConnectionListener(session.get());
    client->registerConnectionListener(&hold);
    client->registerConnectionListener(session.get());
    session->removeConnectionListener(&events);
    server().post("close", "{}");
    ASSERT_EQ(std::future_status::ready, hold.entered.get_future().wait_for(kEventWait));
    std::thread destroyer([&] {
        hold.destroyer.store(static_cast<long>(syscall(SYS_gettid)));
        session.reset();
    });
    destroyer.join();
    EXPECT_TRUE(hold.held.load());
}

// ---- login and logout ---------------------------------------------------------------------------

TEST_F(SessionTest, LoginChecksComeInOrder) {
    struct Case {
        const char* appKey;
        const char* user;
        const char* secret;
        KXSessionManager::LoginType type;
        int code;
    };
    const Case cases[] = {
        {"#app", "alice", "pw", KXSessionManager::PASSWORD, 100},
        {"", "", "", KXSessionManager::PASSWORD, 100},
        {"org#app", "", "", KXSessionManager::PASSWORD, 101},
        {"org#app", "a b", "pw", KXSessionManager::PASSWORD, 101},
        {"org#app", "alice", "", KXSessionManager::TOKEN, 104},
        {"org#app", "alice", "", KXSessionManager::PASSWORD, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.appKey) + "/" + c.user);
        build(c.appKey);
        EXPECT_EQ(c.code, session->login(c.user, c.secret, c.type)->code);
        EXPECT_EQ(0, session->loginState());
    }
}

TEST_F(SessionTest, TokenLoginConnectsAndSecondLoginsAnswerAtOnce) {
    loginAlice();
    EXPECT_TRUE(session->isLoggedIn());
    EXPECT_TRUE(session->isConnected());
    auto frames = waitFrame(R"("exchange":"login")");
    const auto& login = frames[0]["record"];
    EXPECT_STREQ("$t$tok-a", login["auth"].GetString());

    EXPECT_EQ(0, session->login("alice", "tok-a", KXSessionManager::TOKEN)->code);
    EXPECT_EQ(200, session->login("bob", "tok-b", KXSessionManager::TOKEN)->code);
    EXPECT_EQ(1u, server().get("received?kind=open").Size());

    session->logout();
    EXPECT_EQ(0, session->loginState());
    server().waitFor(R"({"kind":"closed"})");
    // A new login after the logout is a fresh one.
    EXPECT_EQ(0, session->login("bob", "tok-b", KXSessionManager::TOKEN)->code);
    EXPECT_TRUE(events.waitFor("connect", 2));
}

TEST_F(SessionTest, AutoLoginIsLoggedInWithoutAConnection) {
    server().post("provision", R"({"silent":true,"times":-1})");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, session->autoLogin("alice", "tok-a", true)->code);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLoginWaitMs));
    EXPECT_TRUE(session->isLoggedIn());
    EXPECT_FALSE(session->isConnected());
}

TEST_F(SessionTest, ManualLoginTimesOutWith301) {
    server().post("provision", R"({"silent":true,"times":-1})");
    EXPECT_EQ(301, session->login("alice", "tok-a", KXSessionManager::TOKEN)->code);
    EXPECT_EQ(0, session->loginState());
}

TEST_F(SessionTest, LogoutEndsAWaitingLoginAtOnceWith201) {
    server().post("provision", R"({"silent":true,"times":-1})");
    auto login = std::async(std::launch::async,
                            [&] { return session->login("alice", "tok-a", KXSessionManager::TOKEN)->code; });
    waitFrame(R"("exchange":"login")");
    const auto start = std::chrono::steady_clock::now();
    session->logout();
    EXPECT_EQ(201, login.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLoginWaitMs));
    EXPECT_EQ(0, session->loginState());
    EXPECT_EQ("", session->loginUser());
}

TEST_F(SessionTest, LoginRefusalsEndTheLoginWithTheirCode) {
    struct Case {
        const char* script;
        int code;
    };
    const Case cases[] = {
        {R"({"status":2})", 202},  {R"({"status":11})", 213}, {R"({"status":12})", 305},
        {R"({"status":13})", 214}, {R"({"status":99})", 303}, {R"({"close":true,"silent":true})", 303},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        server().reset();
        server().post("provision", c.script);
        EXPECT_EQ(c.code, session->login("alice", "tok-a", KXSessionManager::TOKEN)->code);
        EXPECT_EQ(0, session->loginState());
        EXPECT_FALSE(session->isReconnectScheduled());
    }
}

TEST_F(SessionTest, PasswordLoginsWithoutATokenNeverSendThePassword) {
    // Manual: the token fetch fails (no REST service here) and ends the login before any connect.
    EXPECT_NE(0, session->login("alice", "secret-pw", KXSessionManager::PASSWORD)->code);
    EXPECT_EQ(0, session->loginState());
    // Automatic: logged in at once, and the schedule fetches a token instead of sending the password.
    session->setDelayUnitMs(60000);
    EXPECT_EQ(0, session->autoLogin("alice", "secret-pw", false)->code);
    EXPECT_TRUE(session->isLoggedIn());
    EXPECT_TRUE(session->isReconnectScheduled());
    EXPECT_EQ(0u, server().get("received?kind=open").Size());
}

TEST_F(SessionTest, PasswordLoginTakesATokenAndTheKeyAndLogsInEncrypted) {
    const std::string publicKey = server().useNewKey();
    rest().next(test::ServiceReply().withBody(R"({"access_token":"tok-rest","expires_in":3600})"));
    rest().next(test::ServiceReply().withBody(R"({"data":{"public_key":)" + test::jsonString(publicKey) +
                                              R"(,"app_security_enabled":true}})"));
    ASSERT_EQ(0, session->login("alice", "secret-pw", KXSessionManager::PASSWORD)->code);
    auto logins = waitFrame(R"("exchange":"login")");
    EXPECT_TRUE(logins[0]["encrypted"].GetBool());
    EXPECT_STREQ("$t$tok-rest", logins[0]["record"]["auth"].GetString());
    EXPECT_FALSE(logins[0]["record"].HasMember("password"));
    const auto requests = rest().requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].url.find("/token"));
    EXPECT_NE(std::string::npos, requests[1].url.find("/security"));
}

TEST_F(SessionTest, AccountCreationMapsTheServiceReplies) {
    struct Case {
        int status;
        const char* body;
        int code;
    };
    const Case cases[] = {
        {200, "{}", 0},
        {400, R"({"error":"illegal_argument"})", 205},
        {400, R"({"error":"duplicate_unique_property_exists"})", 203},
        {429, R"({"error_description":"Exceed service limit"})", 4},
        {429, R"({"error_description":"something else"})", 208},
        {500, "not json", 208},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        rest().reset();
        rest().next(test::ServiceReply().withStatus(c.status).withBody(c.body));
        EXPECT_EQ(c.code, session->createAccount("  Bob.B ", "pw")->code);
        const auto requests = rest().requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("POST", requests[0].method);
        EXPECT_EQ("/org/app/users", requests[0].url);
        EXPECT_EQ(R"({"password":"pw","username":"bob.b"})", requests[0].body);
    }
    rest().reset();
    EXPECT_EQ(101, session->createAccount("bo b", "pw")->code);
    EXPECT_EQ(101, session->createAccount("   ", "pw")->code);
    EXPECT_TRUE(rest().requests().empty());
    // Nothing listens there: a transport failure.
    configs->privateConfigs()->setRestServer("http://127.0.0.1:1");
    EXPECT_EQ(300, session->createAccount("bob", "pw")->code);
}

TEST_F(SessionTest, ServiceCheckTokenStepHandsOnlyAFetchedKeyToTheClient) {
    rest().next(test::ServiceReply().withStatus(401).withBody(R"({"error":"invalid_grant"})"));
    rest().next(test::ServiceReply().withStatus(500));
    session->getChatClient()->setEncryptPublicKey("KEPT");
    EXPECT_NE(0, session->check("alice", "wrong", 2)->code);
    EXPECT_EQ("KEPT", session->getChatClient()->getEncryptPublicKey());

    rest().reset();
    const std::string publicKey = server().useNewKey();
    rest().next(test::ServiceReply().withBody(R"({"access_token":"t","expires_in":3600})"));
    rest().next(test::ServiceReply().withBody(R"({"data":{"public_key":)" + test::jsonString(publicKey) +
                                              R"(,"app_security_enabled":true}})"));
    EXPECT_EQ(0, session->check("alice", "pw", 2)->code);
    EXPECT_EQ(publicKey, session->getChatClient()->getEncryptPublicKey());

    // With the fetched key the login step sends the password, encrypted, and stays logged in.
    EXPECT_EQ(0, session->check("alice", "pw", 3)->code);
    EXPECT_TRUE(session->isLoggedIn());
    auto logins = waitFrame(R"("exchange":"login")");
    EXPECT_TRUE(logins[0]["encrypted"].GetBool());
    EXPECT_STREQ("pw", logins[0]["record"]["password"].GetString());
}

// ---- disconnections -----------------------------------------------------------------------------

TEST(SessionDisconnectTable, EveryReasonMapsToItsCode) {
    struct Row {
        protocol::ConnectionError error;
        int code;
        bool otherServer;
        bool forcedLogout;
    };
    const Row rows[] = {
        {1, 303, false, false},  {2, 303, true, false},   {3, 303, true, false},   {4, 300, true, false},
        {5, 300, true, false},   {6, 300, true, false},   {8, 202, false, false},  {11, 202, false, false},
        {12, 207, false, true},  {13, 206, false, true},  {16, 213, false, true},  {17, 305, false, true},
        {18, 214, false, true},  {19, 216, false, true},  {20, 217, false, true},  {21, 306, false, false},
        {22, 303, true, false},  {0, 300, false, false},  {7, 300, false, false},  {9, 300, false, false},
        {10, 300, false, false}, {14, 300, false, false}, {15, 300, false, false}, {23, 300, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        const auto mapping = KXSessionManager::mapDisconnectReason(row.error);
        EXPECT_EQ(row.code, mapping.code);
        EXPECT_EQ(row.otherServer, mapping.otherServer);
        EXPECT_EQ(row.forcedLogout, KXSessionManager::isForcedLogoutCode(mapping.code));
    }
}

TEST_F(SessionTest, DisconnectWhileLoggedInNotifiesAndLogsOutOrReconnects) {
    struct Row {
        protocol::ConnectionError error;
        const char* event;  // null: the listeners hear nothing
        bool loggedOut;
    };
    const Row rows[] = {
        {1, "disconnect 303", false}, {2, "disconnect 303", false},  {5, "disconnect 300", false},
        {8, nullptr, false},          {21, "disconnect 306", false}, {13, "disconnect 206", true},
        {17, "disconnect 305", true}, {20, "disconnect 217", true},  {22, "disconnect 303", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        build("org#app");
        events.clear();
        session->setDelayUnitMs(60000);  // the planned reconnect stays pending
        loginAlice();
        session->onDisconnect(row.error);
        session->notifyStateChange(0);  // a marker: everything before it has been delivered
        ASSERT_TRUE(events.waitFor("connect", 2));
        std::vector<std::string> seen;
        for (const auto& e : events.events()) {
            if (e != "pong") seen.push_back(e);  // the answer to the login's unread request
        }
        EXPECT_EQ(row.event ? 3u : 2u, seen.size());
        if (row.event) {
            EXPECT_EQ(row.event, seen[1]);
        }
        EXPECT_EQ(row.loggedOut ? 0 : 2, session->loginState());
        EXPECT_EQ(!row.loggedOut, session->isReconnectScheduled());
        EXPECT_EQ(0, session->connectState());
    }
}

TEST_F(SessionTest, PrivateDeploymentStopsRetryingAfterAttempt19) {
    session->setDelayUnitMs(60000);
    loginAlice();
    ASSERT_TRUE(events.waitFor("pong"));  // the link's first answer starts the attempts again
    for (int i = 0; i < 21; ++i) (void)session->getDelayedTime();
    session->cancelReconnectschedule();
    session->onDisconnect(1);
    EXPECT_FALSE(session->isReconnectScheduled());
    EXPECT_TRUE(session->isLoggedIn());
}

TEST_F(SessionTest, ALinkThatAnswersAPingStartsTheAttemptsAgain) {
    session->setDelayUnitMs(1);
    loginAlice();
    ASSERT_TRUE(events.waitFor("pong"));  // the answer to the login's unread request
    // More breaks than a private deployment's attempt limit, each followed by a good link.
    size_t connects = 1;
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        server().post("close", "{}");
        ASSERT_TRUE(events.waitFor("connect", ++connects));
        ASSERT_TRUE(events.waitFor("pong", connects));
        EXPECT_EQ(-1, session->reconnectAttempt());
    }
    // Links dropped right after their login answer nothing: the attempts add up.
    server().post("provision", R"({"close":true,"times":-1})");
    server().post("close", "{}");
    connects += 4;
    ASSERT_TRUE(events.waitFor("connect", connects));
    EXPECT_GE(session->reconnectAttempt(), 3);
    EXPECT_EQ(25u + 1u, events.count("pong"));
    server().reset();
    ASSERT_TRUE(events.waitFor("pong", 27));
    EXPECT_EQ(-1, session->reconnectAttempt());
}

TEST_F(SessionTest, ServerCloseAfterLoginReconnectsOnSchedule) {
    loginAlice();
    server().post("close", "{}");
    ASSERT_TRUE(events.waitFor("disconnect 303"));
    ASSERT_TRUE(events.waitFor("connect", 2));
    EXPECT_TRUE(session->isConnected());
}

// Entries of a /proc/self directory: open descriptors or threads of this process.
size_t procEntries(const char* path) {
    size_t n = 0;
    if (DIR* dir = opendir(path)) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] == '.' ? 0 : 1;
        closedir(dir);
    }
    return n;
}

// Polls a count until it equals the expected one or 10 s pass; returns the last count.
size_t settlesAt(const char* path, size_t expected) {
    const auto end = std::chrono::steady_clock::now() + kEventWait;
    size_t n = procEntries(path);
    while (n != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
        n = procEntries(path);
    }
    return n;
}

TEST_F(SessionTest, LogoutThenLoginAtOnceNeverTimesOutNorLeaks) {
    session->setDelayUnitMs(1);
    loginAlice();
    session->logout();
    server().waitFor(R"({"kind":"closed"})");
    const size_t fds = procEntries("/proc/self/fd");
    const size_t threads = procEntries("/proc/self/task");
    for (int cycle = 0; cycle < 300; ++cycle) {
        SCOPED_TRACE(cycle);
        size_t connects = events.count("connect");
        ASSERT_EQ(0, session->login("alice", "tok-a", KXSessionManager::TOKEN)->code);
        ASSERT_TRUE(events.waitFor("connect", ++connects));
        if (cycle % 3 == 0) {
            // The link breaks; the schedule brings it back before the logout.
            connects = events.count("connect");
            server().post("close", cycle % 2 ? R"({"reset":true})" : "{}");
            ASSERT_TRUE(events.waitFor("connect", ++connects));
        }
        // The link breaks again and the user logs out and in at once, while the receive loop may
        // still be handling the break (a link already gone answers 409: call, not post).
        if (cycle % 2 == 0) server().call("POST", "close", "{}");
        session->logout();
        session->onDestroy();  // as the facade's logout does
    }
    EXPECT_EQ(fds, settlesAt("/proc/self/fd", fds));
    EXPECT_EQ(threads, settlesAt("/proc/self/task", threads));
}

// A logout wakes the receive loop out of its wait (a second by default): the login right after it
// gets its connect at once, well inside a login wait of half that.
TEST_F(SessionTest, LoginRightAfterALogoutIsNotHeldBackByTheReceiveWait) {
    session->setReceiveWaitUs(KXSessionManager::kDefaultReceiveWaitUs);
    loginAlice();
    session->setLoginWaitMs(500);
    for (size_t cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        // The loop has read the answer to the login's unread request, the last of its traffic,
        // and waits for more.
        ASSERT_TRUE(events.waitFor("pong", cycle + 1));
        EXPECT_TRUE(test::waitBlockedInPoll([] { return test::threadsNamed("ConnectionTaskQ"); }));
        session->logout();
        ASSERT_EQ(0, session->login("alice", "tok-a", KXSessionManager::TOKEN)->code);
    }
}

// ---- reconnection schedule ----------------------------------------------------------------------

TEST_F(SessionTest, DelaysFollowTheTableAtItsEdges) {
    struct Case {
        bool enableDns;
        int draw;                 // the random source's answer: 0 the lowest, -1 the highest
        std::vector<int> delays;  // attempts 0, 3, 4, 8, 9, 10 in units
    };
    const Case cases[] = {
        {true, 0, {5, 5, 20, 20, 60, 60}},
        {true, -1, {9, 9, 39, 39, 119, 119}},
        {false, 0, {1, 5, 20, 20, 60, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draw);
        build("org#app", c.enableDns);
        session->setDelayUnitMs(1);
        session->setRandomSource([&](int bound) { return c.draw < 0 ? bound - 1 : 0; });
        std::vector<int> delays;
        for (int attempt = 0; attempt <= 10; ++attempt) {
            const int delay = session->getDelayedTime();
            if (attempt == 0 || attempt == 3 || attempt == 4 || attempt == 8 || attempt == 9 ||
                attempt == 10) {
                delays.push_back(delay);
            }
        }
        EXPECT_EQ(c.delays, delays);
        EXPECT_EQ(10, session->reconnectAttempt());
    }
}

TEST_F(SessionTest, TheLaterScheduleReplacesTheEarlier) {
    std::promise<KXTimer::Result> first;
    std::promise<KXTimer::Result> second;
    session->delayReconnect([&](KXTimer::Result r) { first.set_value(r); }, 5000);
    session->delayReconnect([&](KXTimer::Result r) { second.set_value(r); }, 10);
    EXPECT_EQ(KXTimer::CANCELLED, first.get_future().get());
    EXPECT_EQ(KXTimer::ELAPSED, second.get_future().get());
    session->cancelReconnectschedule();  // on a fired timer: nothing
}

// A session whose reconnection timer got no thread, as at the process's thread limit. Its first
// delay runs the attempt at once on the connection queue, with the timer's one error line, and the
// link is renewed. A later delay that gets none counts as a failed attempt and waits for the next
// event, so a lasting limit never spins the schedule; once threads are back, a delay works again.
TEST_F(SessionTest, AReconnectionWhoseTimerGetsNoThreadStillRenewsTheLink) {
    refuseSessionThreads = 1;  // the timer's worker is the session's first thread
    build("org#app");
    session->setDelayUnitMs(1);
    loginAlice();
    {
        test::LogCapture log;
        KXThreadStart::failNextOnThisThread(1);
        ASSERT_TRUE(session->delayConnect(-1, 1));
        KXThreadStart::failNextOnThisThread(0);
        ASSERT_TRUE(events.waitFor("connect", 2));
        EXPECT_TRUE(session->isConnected());
        const auto lines = log.linesContaining("no thread could be started");
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find("timer")) << lines[0];
    }
    // Still no thread: the attempt waits for the next event.
    std::promise<KXTimer::Result> refused;
    KXThreadStart::failNextOnThisThread(1);
    session->delayReconnect([&](KXTimer::Result r) { refused.set_value(r); }, 1);
    KXThreadStart::failNextOnThisThread(0);
    EXPECT_FALSE(session->isReconnectScheduled());
    // Taken at once, as the first was, it would have called back by now.
    EXPECT_EQ(std::future_status::timeout, refused.get_future().wait_for(std::chrono::milliseconds(300)));
    // Threads again: the next event's delay runs on its timer.
    std::promise<KXTimer::Result> next;
    session->delayReconnect([&](KXTimer::Result r) { next.set_value(r); }, 1);
    EXPECT_EQ(KXTimer::ELAPSED, next.get_future().get());
}

// A reconnection armed while a logout is under way (its link closed, the login not yet over) and
// due after the logout has ended hears CANCELLED and opens no link.
TEST_F(SessionTest, AReconnectionArmedDuringALogoutOpensNoLinkAfterIt) {
    // Only a delay that outlasts the rest of the logout tells; a slow logout is tried again.
    for (int delayMs = 50;; delayMs *= 2) {
        ASSERT_LE(delayMs, 6400) << "every logout outlasted the delay armed inside it";
        build("org#app");
        events.clear();
        loginAlice();
        const size_t opens = server().get("received?kind=open").Size();
        std::promise<KXTimer::Result> heard;
        session->setLogoutStepHook([&] {
            EXPECT_EQ(2, session->loginState());
            session->delayReconnect(
                [&](KXTimer::Result result) {
                    if (result == KXTimer::ELAPSED) session->doReconnect(false);
                    heard.set_value(result);
                },
                delayMs);
        });
        session->logout();
        session->setLogoutStepHook(nullptr);
        auto result = heard.get_future();
        if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) continue;
        EXPECT_EQ(0, session->loginState());
        EXPECT_EQ(KXTimer::CANCELLED, result.get());
        EXPECT_EQ(0, session->connectState());
        EXPECT_EQ(opens, server().get("received?kind=open").Size());
        break;
    }
}

// A reconnection armed before a logout has ended, just before it or inside it (its link closed,
// the login still on), and due once the next login is on, hears CANCELLED and opens no link
// there: a login that connects at once, or a password login that waits for its token meanwhile.
TEST_F(SessionTest, AReconnectionArmedBeforeALogoutNeverRunsInTheLoginAfterIt) {
    const std::string publicKey = server().useNewKey();
    for (bool inside : {false, true}) {
        for (bool waits : {false, true}) {
            SCOPED_TRACE(std::string(inside ? "armed inside the logout" : "armed before the logout") +
                         (waits ? ", the next login waits for its token" : ", the next login connects"));
            // Only a delay that outlasts the logout and the next login's start tells; a slow one is
            // tried again with a longer delay.
            for (int delayMs = 100;; delayMs *= 2) {
                ASSERT_LE(delayMs, 12800) << "every logout and login outlasted the delay armed before";
                build("org#app");
                events.clear();
                loginAlice();
                std::promise<std::pair<KXTimer::Result, int>> heard;
                std::shared_future<std::pair<KXTimer::Result, int>> outcome = heard.get_future().share();
                const auto arm = [&] {
                    session->delayReconnect(
                        [&](KXTimer::Result result) {
                            const int state = session->loginState();
                            if (result == KXTimer::ELAPSED) session->doReconnect(false);
                            heard.set_value({result, state});
                        },
                        delayMs);
                };
                if (inside) {
                    session->setLogoutStepHook(arm);
                } else {
                    arm();
                }
                session->logout();
                session->setLogoutStepHook(nullptr);
                const size_t opens = server().get("received?kind=open").Size();
                if (waits) {
                    rest().reset();
                    rest().next(test::ServiceReply()
                                    .withBody(R"({"access_token":"tok-rest","expires_in":3600})")
                                    .heldBack());
                    rest().next(test::ServiceReply().withBody(R"({"data":{"public_key":)" +
                                                              test::jsonString(publicKey) +
                                                              R"(,"app_security_enabled":true}})"));
                    auto login = std::async(std::launch::async, [&] {
                        return session->login("alice", "secret-pw", KXSessionManager::PASSWORD)->code;
                    });
                    // The token's answer waits until the reconnection was heard (or 10 s), and
                    // goes once its request is in.
                    (void)outcome.wait_for(std::chrono::seconds(10));
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (rest().release() == 0 && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    ASSERT_EQ(0, login.get());
                    ASSERT_TRUE(events.waitFor("connect", 2));
                } else {
                    loginAlice();
                }
                ASSERT_EQ(std::future_status::ready, outcome.wait_for(std::chrono::seconds(10)));
                const auto [result, state] = outcome.get();
                // Heard before the next login began: nothing of it was on yet.
                if (result != KXTimer::ELAPSED && state == 0) continue;
                EXPECT_EQ(KXTimer::CANCELLED, result);
                EXPECT_EQ(2, session->loginState());
                // The next login's own link alone.
                EXPECT_EQ(opens + 1, server().get("received?kind=open").Size());
                break;
            }
        }
    }
}

// A reconnection that fires while a logout is held, after its link was closed, opens a link that
// logs in while the login is still on: the logout, once over, leaves no link.
TEST_F(SessionTest, AReconnectionThatFiresDuringALogoutLeavesNoLinkAfterIt) {
    loginAlice();
    session->setLogoutStepHook([&] {
        std::promise<void> fired;
        session->delayReconnect(
            [&](KXTimer::Result result) {
                if (result == KXTimer::ELAPSED) session->doReconnect(false);
                fired.set_value();
            },
            1);
        fired.get_future().wait();
        EXPECT_TRUE(events.waitFor("connect", 2));
    });
    session->logout();
    session->setLogoutStepHook(nullptr);
    EXPECT_EQ(0, session->loginState());
    const auto closed = server().call("POST", "wait", R"({"kind":"closed","count":2,"timeoutMs":5000})");
    EXPECT_EQ(200, closed.status) << "the link opened during the logout is still open";
}

TEST_F(SessionTest, NetworkChangesResetAttemptsAndLossStopsTheSchedule) {
    session->onNetworkChanged(KXNetworkListener::MOBILE, false);
    EXPECT_EQ(KXNetworkListener::MOBILE, session->networkType());

    loginAlice();
    for (int i = 0; i < 3; ++i) (void)session->getDelayedTime();
    session->setDelayUnitMs(60000);
    session->onNetworkChanged(KXNetworkListener::NONE, false);
    ASSERT_TRUE(events.waitFor("disconnect 2"));
    EXPECT_EQ(-1, session->reconnectAttempt());
    EXPECT_FALSE(session->isReconnectScheduled());
    session->scheduleReconnect(false, false);  // no network: nothing planned
    EXPECT_FALSE(session->isReconnectScheduled());
    KXError error;
    EXPECT_FALSE(session->checkSessionStatusValid(error));
    EXPECT_EQ(300, error.code);

    session->onNetworkChanged(KXNetworkListener::WIFI, false);
    ASSERT_TRUE(events.waitFor("connect", 2));
}

TEST_F(SessionTest, RedirectMovesTheLinkToTheOtherListener) {
    loginAlice();
    server().post("provision", R"({"listener":"virlo","status":5,"redirect":"virlo2"})");
    session->reconnect();
    waitFrame(R"("exchange":"login","listener":"virlo2")");
    ASSERT_TRUE(events.waitFor("connect", 2));
    session->onRedirect("", 1);  // an empty host changes nothing
    EXPECT_TRUE(session->isConnected());
}

TEST_F(SessionTest, ShortConnectionClosesAnIdleLinkAndOpensItAgain) {
    loginAlice();
    configManager->getDnsManager()->getServingConfig().set(1, 1, 1);  // type, delay, idle seconds
    server().waitFor(R"({"kind":"closed","timeoutMs":8000})");
    waitFrame(R"("exchange":"login","timeoutMs":8000)", 2);
    configManager->getDnsManager()->getServingConfig().reset();
}

TEST_F(SessionTest, IdleCheckOfTheReceiveLoopDoesNotStallAWaitingLogin) {
    // The reply comes after the link has been idle past a second boundary; meanwhile the receive
    // loop's idle check runs while the login waits.
    server().post("provision", R"({"delayMs":1200})");
    auto login = std::async(std::launch::async,
                            [&] { return session->login("alice", "tok-a", KXSessionManager::TOKEN)->code; });
    waitFrame(R"("exchange":"login")");
    configManager->getDnsManager()->getServingConfig().set(1, 1, 0);  // type, delay, idle seconds
    EXPECT_EQ(0, login.get());
    configManager->getDnsManager()->getServingConfig().reset();
}

TEST_F(SessionTest, ServersLongIdleDelayIsKeptNotWrappedIntoARandomOne) {
    loginAlice();
    session->setDelayUnitMs(1000);
    // 35 days in milliseconds exceeds an int; the delay must not fall back to the random schedule.
    session->delayConnect(-1, 3000000);
    EXPECT_TRUE(session->isReconnectScheduled());
    EXPECT_EQ(-1, session->reconnectAttempt());
}

// A frame that trickles in a byte at a time holds every later frame, pongs included, behind it: past
// the stall bound the link is dead and renewed, with one warning for the frame, none per byte.
TEST_F(SessionTest, AFrameThatStallsHalfWayRenewsTheLink) {
    test::FreshLog log;
    session->getChatClient()->setFrameStallTimeout(std::chrono::milliseconds(1000));
    loginAlice();
    ASSERT_TRUE(events.waitFor("pong"));
    server().post("malformed", R"({"kind":"trickle","length":100000,"everyMs":10})");
    EXPECT_FALSE(session->sendPing(true, 200));  // its answer lands inside the frame
    ASSERT_TRUE(events.waitFor("disconnect 303"));
    ASSERT_TRUE(events.waitFor("connect", 2));
    ASSERT_TRUE(events.waitFor("pong", 2));  // the new link's login
    server().post("push", R"({"command":"UNREAD","record":{}})");
    EXPECT_TRUE(events.waitFor("pong", 3));
    EXPECT_EQ(1u, log.linesContaining("bytes incomplete after").size());
    EXPECT_TRUE(log.linesContaining("isEnough").empty());
}

TEST_F(SessionTest, LinkClosedByTheServerWhenIdleIsOpenedAgain) {
    loginAlice();
    server().post("idle", R"({"closeAfterMs":300})");
    server().waitFor(R"({"kind":"idleClose"})");
    server().post("idle", R"({"closeAfterMs":0})");
    ASSERT_TRUE(events.waitFor("disconnect 303"));
    ASSERT_TRUE(events.waitFor("connect", 2));
}

TEST_F(SessionTest, DisablingServingLogsOut) {
    loginAlice();
    session->disableServing();
    ASSERT_TRUE(events.waitFor("disconnect 305"));
    server().waitFor(R"({"kind":"closed"})");
    EXPECT_EQ(0, session->loginState());
}

// ---- pings and checks ---------------------------------------------------------------------------

TEST_F(SessionTest, PingsWaitForThePongOrItsTimeout) {
    EXPECT_FALSE(session->sendPing(true, 100));
    loginAlice();
    ASSERT_TRUE(events.waitFor("pong"));  // the answer to the login's own unread request
    EXPECT_TRUE(session->sendPing(true, 5000));
    ASSERT_TRUE(events.waitFor("pong", 2));
    server().post("unread", R"({"withhold":true})");
    EXPECT_FALSE(session->sendPing(true, 200));
    EXPECT_TRUE(session->sendPing(false, 0));
}

TEST_F(SessionTest, CheckConnectReconnectsAndReportsTheOutcome) {
    KXError error;
    session->setCheckConnectTimeoutMs(300);
    EXPECT_FALSE(session->checkSessionStatusValid(error));
    EXPECT_EQ(201, error.code);
    EXPECT_FALSE(session->checkConnect(error));  // not logged in: nothing connects, the bound ends it
    EXPECT_EQ(300, error.code);

    loginAlice();
    session->setCheckConnectTimeoutMs(10000);
    // Close, then at once check: checkConnect either sees the link still up or reconnects and
    // waits for that connect's outcome; none is lost either way.
    session->disconnect();
    KXError ok;
    EXPECT_TRUE(session->checkConnect(ok));
    EXPECT_EQ(0, ok.code);
}

TEST_F(SessionTest, WaitConnectToServerEndsWithLogout) {
    loginAlice();
    auto wait = std::async(std::launch::async, [&] { return session->waitConnectToServer(0); });
    while (session->pendingConnectWaits() == 0) std::this_thread::yield();
    session->logout();
    EXPECT_EQ(KXSessionManager::LOGGED_OUT, wait.get());
}

// A thread that is being torn down (its KXWaitAbort check says so) and waits in a login or for a
// connect does not wait for the service: the login ends as a time-out, with nothing of it kept,
// the connect wait as TIMEOUT, both long before their own limits.
TEST_F(SessionTest, LoginAndConnectWaitsOfAThreadBeingTornDownEndAsTimeOuts) {
    struct Case {
        const char* name;
        std::function<int()> wait;  // on the watching thread
        std::function<void()> reached;
        int expected;
    };
    const Case cases[] = {
        {"login",
         [&] { return session->login("alice", "tok-a", KXSessionManager::TOKEN)->code; },
         [&] { waitFrame(R"("exchange":"login")"); }, 301},
        {"connect wait",
         [&] { return static_cast<int>(session->waitConnectToServer(60)); },
         [&] {
             while (session->pendingConnectWaits() == 0) std::this_thread::yield();
         },
         KXSessionManager::TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build("org#app");
        session->setLoginWaitMs(600000);
        server().post("provision", R"({"silent":true,"times":-1})");
        std::atomic<bool> ending{false};
        auto waited = std::async(std::launch::async, [&] {
            KXWaitAbort::setThreadCheck([&] { return ending.load(); });
            KXWaitAbort::Watch watch;
            const int result = c.wait();
            KXWaitAbort::setThreadCheck({});
            return result;
        });
        c.reached();
        const auto start = std::chrono::steady_clock::now();
        ending.store(true);
        EXPECT_EQ(c.expected, waited.get());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(0, session->loginState());
    }
}

TEST_F(SessionTest, AConnectBeforeTheWaitReachesAWaitWithAnEarlierTicket) {
    loginAlice();
    session->setDelayUnitMs(600000);  // no planned reconnect brings another outcome
    session->disconnect();
    const uint64_t ticket = session->connectTicket();
    session->reconnect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!session->isConnected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(session->isConnected());
    // The connect came before the wait began: a wait without the ticket hears nothing of it.
    EXPECT_EQ(KXSessionManager::CONNECTED, session->waitConnectToServer(0, ticket));
    EXPECT_EQ(KXSessionManager::TIMEOUT, session->waitConnectToServer(1));
}

// ---- service check ------------------------------------------------------------------------------

TEST_F(SessionTest, ServiceCheckSteps) {
    struct Case {
        const char* user;
        const char* password;
        int code;
    };
    for (const Case& c :
         {Case{"", "", 101}, Case{"a b", "pw", 101}, Case{"alice", "", 102}, Case{"alice", "pw", 0}}) {
        EXPECT_EQ(c.code, session->check(c.user, c.password, 0)->code) << c.user;
    }
    // No trusted key: the password is not sent, the step is cancelled without a connection.
    EXPECT_EQ(2, session->check("alice", "pw", 3)->code);
    EXPECT_EQ(0u, server().get("received?kind=open").Size());
    expectNoCredentials();
    loginAlice();
    EXPECT_EQ(200, session->check("alice", "pw", 3)->code);
    EXPECT_TRUE(session->isLoggedIn());
}

TEST_F(SessionTest, ServiceCheckLoginThatFailsKeepsNoCredentials) {
    // The token step gives the session a key it trusts, so the login step sends the password.
    const std::string publicKey = server().useNewKey();
    rest().next(test::ServiceReply().withBody(R"({"access_token":"t","expires_in":3600})"));
    rest().next(test::ServiceReply().withBody(R"({"data":{"public_key":)" + test::jsonString(publicKey) +
                                              R"(,"app_security_enabled":true}})"));
    ASSERT_EQ(0, session->check("alice", "pw", 2)->code);
    struct Case {
        const char* script;
        int code;  // the wait's outcome: 1 timed out, 2 cancelled
    };
    for (const Case& c : {Case{R"({"status":2})", 2}, Case{R"({"silent":true})", 1}}) {
        SCOPED_TRACE(c.script);
        server().reset();
        server().post("provision", c.script);
        session->setLoginWaitMs(c.code == 1 ? 300 : kLoginWaitMs);
        EXPECT_EQ(c.code, session->check("alice", "pw", 3)->code);
        EXPECT_EQ(1u, server().get("received?kind=frame&exchange=login").Size());
        EXPECT_EQ(0, session->loginState());
        expectNoCredentials();
    }
}

// ---- TLS ----------------------------------------------------------------------------------------

TEST_F(SessionTest, TlsCertificateMustChainToTheTrustAnchorAndNameTheHost) {
    const auto makeCert = [&](const std::string& name, const std::string& san) {
        const std::string key = dir.path() + "/" + name + ".key";
        const std::string cert = dir.path() + "/" + name + ".pem";
        test::runChecked("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -keyout " +
                         test::shellQuoted(key) + " -out " + test::shellQuoted(cert) + " -addext " +
                         test::shellQuoted("subjectAltName=" + san) + " 2>/dev/null");
        std::ifstream in(cert);
        return std::make_pair(cert, std::string(std::istreambuf_iterator<char>(in), {}));
    };
    const auto chat = makeCert("chat", "DNS:chat.test,IP:127.0.0.1");
    const auto stranger = makeCert("stranger", "DNS:chat.test");
    session->setTrustedCaFile(chat.first);
    struct Case {
        const char* name;
        std::string host;
        std::vector<std::string> chain;
        bool accepted;
    };
    const Case cases[] = {
        {"trusted, by name", "chat.test", {chat.second}, true},
        {"trusted, by address", "127.0.0.1", {chat.second}, true},
        {"trusted, other name", "other.test", {chat.second}, false},
        {"untrusted issuer", "chat.test", {stranger.second}, false},
        {"no chain", "chat.test", {}, false},
        {"not a certificate", "chat.test", {"garbage"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::CertInfo info;
        info.host = c.host;
        info.chain = c.chain;
        EXPECT_EQ(c.accepted, session->onTLSConnect(info));
    }
}

// ---- presence -----------------------------------------------------------------------------------

TEST_F(SessionTest, PresenceSendsOneStatisticsRecord) {
    session->setPresence(5, "nowhere");  // not connected: nothing
    loginAlice();
    session->setPresence((int64_t{1} << 32) + 5, "");
    auto frames = waitFrame(R"("exchange":"upload","ns":"STATISTIC")");
    const auto& entry = frames[0];
    const std::string decoded = test::protocDecodeHex(entry["record"]["meta"]["payload"].GetString(),
                                                      "StatisticsBody", "statisticsbody.proto",
                                                      dir.path() + "/statistics.bin");
    EXPECT_NE(std::string::npos, decoded.find("chat_time: 5")) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("location: \"\"")) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("im_time:")) << decoded;
    EXPECT_EQ(std::string::npos, decoded.find("os:")) << decoded;
}

}  // namespace
}  // namespace kalvexo
