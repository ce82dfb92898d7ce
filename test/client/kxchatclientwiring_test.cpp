// The chat client's wiring against the loopback chat server and HTTP service: other devices'
// contact and group events through every multi-device listener, automatic login, the login
// duration in the presence report, and an attachment upload ended at teardown.

#include "client/kxchatclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "model/message/kxfilemessagebody.h"
#include "model/message/kxmessage.h"
#include "model/message/kxtextmessagebody.h"
#include "runtime/kxcallback.h"
#include "support/kxtestchatserver.h"
#include "support/kxtesteventlog.h"
#include "support/kxtestcommand.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using test::TestChatServer;

auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));
TestChatServer& server() { return gChat->server(); }
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();
test::TestService& http() { return test::HttpServiceEnvironment::installedService(); }

template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return test::waitUntil(predicate, bound);
}

std::string address(const std::string& name, const std::string& resource = std::string()) {
    std::string text = R"({"app_key":"org#app","name":")" + name + R"(","domain":"chat.test")";
    if (!resource.empty()) text += R"(,"client_resource":")" + resource + "\"";
    return text + "}";
}

std::unique_ptr<KXChatClient> makeClient(const std::string& root) {
    std::filesystem::create_directories(root + "/log");
    auto configs = std::make_shared<KXChatConfigs>(root + "/res", root + "/work", "org#app", 7);
    configs->setLogPath(root + "/log");
    configs->privateConfigs()->setEnableDns(false);
    configs->privateConfigs()->setChatServer(TestChatServer::kHost);
    configs->privateConfigs()->setChatPort(server().virloPort());
    configs->privateConfigs()->setRestServer("http://" + http().address());
    std::unique_ptr<KXChatClient> client(KXChatClient::create(configs));
    client->getSessionManager()->setLoginWaitMs(5000);
    client->getSessionManager()->setReceiveWaitUs(20000);
    client->getSessionManager()->setDelayUnitMs(20);
    return client;
}

// What one listener heard, and on which thread.
class DeviceEvents : public KXMultiDevicesListener {
public:
    void onContactMultiDevicesEvent(int operation, const std::string& target, const std::string&) override {
        add("contact " + std::to_string(operation) + " " + target);
    }
    void onGroupMultiDevicesEvent(int operation, const std::string& groupId,
                                  const std::vector<std::string>& users) override {
        std::string text = "group " + std::to_string(operation) + " " + groupId;
        for (const std::string& user : users) text += " " + user;
        add(text);
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return heard.size() >= count; });
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mMutex);
        return heard;
    }
    std::vector<std::thread::id> seenOn() {
        std::lock_guard<std::mutex> lock(mMutex);
        return threads;
    }

private:
    void add(const std::string& text) {
        std::lock_guard<std::mutex> lock(mMutex);
        heard.push_back(text);
        threads.push_back(std::this_thread::get_id());
        mChanged.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> heard;        // guarded by mMutex
    std::vector<std::thread::id> threads;  // guarded by mMutex
};

class ChatClientWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        server().reset();
        server().post("route", "{}");
        http().reset();
    }
    // The usage report the server received last, decoded.
    std::string lastPresence() {
        const rapidjson::Document entries =
            server().waitFor(R"({"kind":"frame","exchange":"upload","ns":"STATISTIC","count":1})");
        const std::string hex = entries[entries.Size() - 1]["record"]["meta"]["payload"].GetString();
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        const std::string file = dir.path() + "/statistics.bin";
        std::ofstream(file, std::ios::binary) << bytes;
        const std::string protoDir = std::string(KX_TEST_SERVICE_DIR) + "/../../protocol/generated";
        return test::runChecked("protoc --decode=kalvexo.pb.StatisticsBody -I " + test::shellQuoted(protoDir) +
                                " statisticsbody.proto < " + test::shellQuoted(file));
    }
    test::TempDir dir;
};

TEST_F(ChatClientWiringTest, OtherDevicesEventsReachEveryListenerInTheirOrder) {
    auto client = makeClient(dir.path() + "/a");
    ASSERT_EQ(0, client->login("alice", "tok-alice", true)->code);
    ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
    DeviceEvents first;
    DeviceEvents second;
    client->addMultiDevicesListener(&first);
    client->addMultiDevicesListener(&second);

    // One page from the user's tablet: a ban, a kick in a group not joined here, another ban.
    const std::string tablet = address("alice", "tablet");
    auto ban = [&](const std::string& id, const std::string& whom) {
        return R"({"id":")" + id + R"(","ns":"ROSTER","body":{"operation":"BAN","from":)" + address(whom) +
               R"(,"to":[)" + tablet + R"(],"roster_ver":"v"}})";
    };
    const std::string kick = R"({"id":"902","ns":"MUC","body":{"muc_id":)" + address("g9") +
                             R"(,"operation":"KICK","from":)" + tablet + R"(,"to":[)" + address("dave") + "]}}";
    server().post("push", R"({"command":"SYNC","record":{"metas":[)" + ban("901", "carol") + "," + kick + "," +
                              ban("903", "erin") + "]}}");

    ASSERT_TRUE(first.waitFor(3));
    ASSERT_TRUE(second.waitFor(3));
    const std::vector<std::string> expected{
        "contact " + std::to_string(KXMultiDevicesListener::CONTACT_BAN) + " carol",
        "group " + std::to_string(KXMultiDevicesListener::GROUP_KICK) + " g9 dave",
        "contact " + std::to_string(KXMultiDevicesListener::CONTACT_BAN) + " erin"};
    EXPECT_EQ(expected, first.events());
    EXPECT_EQ(expected, second.events());

    std::promise<std::thread::id> callbackThread;
    client->getSessionManager()->getCallbackThread()->executeTask(
        [&] { callbackThread.set_value(std::this_thread::get_id()); });
    const std::thread::id callbacks = callbackThread.get_future().get();
    for (DeviceEvents* listener : {&first, &second}) {
        for (const std::thread::id& seen : listener->seenOn()) EXPECT_EQ(callbacks, seen);
    }
    client->removeMultiDevicesListener(&first);
    client->removeMultiDevicesListener(&second);
}

TEST_F(ChatClientWiringTest, ALinkLostReachesTheChatManagersWaitForAnAcknowledgement) {
    auto client = makeClient(dir.path() + "/l");
    ASSERT_EQ(0, client->login("alice", "tok-alice", true)->code);
    ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
    // Only the chat manager's worker asks for the next link, not a planned reconnect of the session.
    client->getSessionManager()->setDelayUnitMs(600000);
    server().post("ack", R"({"action":"hold"})");
    auto message = KXMessage::createSendMessage("alice", "bob", std::make_shared<KXTextMessageBody>("again"),
                                                KXMessage::SINGLE);
    auto sent = std::make_shared<std::promise<void>>();
    message->setCallback(std::make_shared<KXCallback>(
        [sent] {
            sent->set_value();
            return false;
        },
        [](std::shared_ptr<KXError>) { return false; }));
    std::future<void> delivered = sent->get_future();
    client->getChatManager()->sendMessage(message);
    (void)server().waitFor(R"({"kind":"frame","exchange":"upload","ns":"CHAT","count":1})");
    server().post("close", "{}");
    // Well before the 30 s acknowledgement wait ends: the disconnect ended it and the message
    // went again on the next link.
    ASSERT_EQ(std::future_status::ready, delivered.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(2u, server().waitFor(R"({"kind":"frame","exchange":"upload","ns":"CHAT","count":2})").Size());
}

TEST_F(ChatClientWiringTest, OnlyATimedLoginPutsItsDurationInThePresenceReport) {
    struct Case {
        const char* name;
        bool automatic;
    };
    const Case cases[] = {{"login", false}, {"automatic login", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        server().post("route", "{}");
        // The login's answer comes late, so the timed login lasts at least that long.
        server().post("provision", R"({"delayMs":80})");
        auto client = makeClient(dir.path() + "/p" + std::to_string(n++));
        const auto error = c.automatic ? client->autoLogin(" Alice", "tok-alice", true)
                                       : client->login(" Alice", "tok-alice", true);
        ASSERT_EQ(0, error->code);
        ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
        EXPECT_EQ("alice", client->getConfigManager()->userName());
        client->setPresence("here");
        const std::string decoded = lastPresence();
        EXPECT_NE(std::string::npos, decoded.find("location: \"here\"")) << decoded;
        std::smatch match;
        const bool timed = std::regex_search(decoded, match, std::regex("chat_time: (\\d+)"));
        if (c.automatic) {
            EXPECT_FALSE(timed && match[1].str() != "0") << decoded;
        } else {
            ASSERT_TRUE(timed) << decoded;
            EXPECT_GE(std::stoll(match[1].str()), 80) << decoded;
        }
        // The session's and the managers' start ran: a logout and a login again work as the first.
        client->logout();
        EXPECT_FALSE(client->isLoggedIn());
        EXPECT_EQ(0, client->autoLogin("alice", "tok-alice", true)->code);
        EXPECT_TRUE(client->isLoggedIn());
    }
}

TEST_F(ChatClientWiringTest, AnAutomaticLoginRefusedClosesTheStore) {
    auto client = makeClient(dir.path() + "/r");
    // A folder where the store's file would be: the store refuses.
    std::filesystem::create_directories(client->getConfigManager()->getPathUtil()->dbPathForUser("dave"));
    EXPECT_EQ(KXError::DATABASE_ERROR, client->autoLogin("dave", "tok", true)->code);
    EXPECT_EQ(0, client->getSessionManager()->loginState());
    // Refused by the argument checks before the store is opened.
    EXPECT_EQ(KXError::INVALID_USER_NAME, client->autoLogin("a/b", "tok", true)->code);
    EXPECT_EQ(KXError::INVALID_TOKEN, client->autoLogin("alice", "", true)->code);
    EXPECT_FALSE(client->isLoggedIn());
    EXPECT_EQ(0, client->getDatabase()->getDBVersion());
}

TEST_F(ChatClientWiringTest, TeardownEndsAnUploadWaitingOnItsReply) {
    // The upload's reply would come after 30 s.
    http().next(test::ServiceReply().at("/org/app/chatfiles").forMethod("POST").withBody("{}").after(30000));
    auto client = makeClient(dir.path() + "/u");
    ASSERT_EQ(0, client->login("alice", "tok-alice", true)->code);
    ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));

    const std::string path = dir.path() + "/attachment.bin";
    std::ofstream(path, std::ios::binary) << std::string(64 * 1024, 'x');
    auto message = KXMessage::createSendMessage("alice", "bob", std::make_shared<KXFileMessageBody>(path, KXMessageBody::FILE),
                                                KXMessage::SINGLE);
    auto outcome = std::make_shared<std::promise<int>>();
    message->setCallback(std::make_shared<KXCallback>([outcome] {
        outcome->set_value(0);
        return false;
    },
                                                      [outcome](std::shared_ptr<KXError> error) {
                                                          outcome->set_value(error ? error->code : -1);
                                                          return false;
                                                      }));
    std::future<int> reported = outcome->get_future();
    client->getChatManager()->sendMessage(message);
    ASSERT_TRUE(waitUntil([] {
        for (const auto& request : http().requests())
            if (request.url == "/org/app/chatfiles") return true;
        return false;
    }));

    const auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The transfer ended as a failure; its report may come, or be dropped with the callback queue.
    EXPECT_EQ(KXMessage::FAIL, message->status());
    if (reported.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) {
        EXPECT_NE(0, reported.get());
    }
}

}  // namespace
}  // namespace kalvexo
