// The chat client's login, logout and account operations against the loopback chat server and
// HTTP service: the order of checks and their codes, the store around a login, tokens, devices
// and the log bundle.

#include "client/kxchatclient.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxlog.h"
#include "support/kxtestchatserver.h"
#include "support/kxtesteventlog.h"
#include "support/kxtestcommand.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestsqlite.h"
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

size_t frames(const std::string& query) {
    const rapidjson::Document entries = server().get("received?kind=frame" + query);
    return entries.IsArray() ? entries.Size() : 0;
}

// True while the process holds a descriptor on the file.
bool fileIsOpen(const std::string& path) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return false;
    DIR* fds = opendir("/proc/self/fd");
    bool found = false;
    while (dirent* entry = fds ? readdir(fds) : nullptr) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == real) found = true;
    }
    if (fds) closedir(fds);
    return found;
}

class ChatClientLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        server().reset();
        server().post("route", "{}");
        http().reset();
        std::filesystem::create_directories(dir.path() + "/log");
        auto configs = std::make_shared<KXChatConfigs>(dir.path() + "/res", dir.path() + "/work", "org#app", 7);
        configs->setLogPath(dir.path() + "/log");
        configs->privateConfigs()->setEnableDns(false);
        configs->privateConfigs()->setChatServer(TestChatServer::kHost);
        configs->privateConfigs()->setChatPort(server().virloPort());
        configs->privateConfigs()->setRestServer("http://" + http().address());
        client.reset(KXChatClient::create(configs));
        session()->setLoginWaitMs(5000);
        session()->setReceiveWaitUs(20000);
        session()->setDelayUnitMs(20);
    }
    KXSessionManager* session() { return client->getSessionManager(); }
    std::string dbFile(const std::string& user) { return client->getConfigManager()->getPathUtil()->dbPathForUser(user); }

    test::TempDir dir;
    std::unique_ptr<KXChatClient> client;
};

TEST_F(ChatClientLoginTest, LoginChecksInOrder) {
    // Refused by the user-name rule: no frame goes out and the session stays logged out.
    EXPECT_EQ(KXError::INVALID_USER_NAME, client->login("a/b", "tok", true)->code);
    EXPECT_EQ(0u, frames(""));
    EXPECT_EQ(0, session()->loginState());

    // Refused by the server: the store is closed again.
    server().post("provision", R"({"status":2})");
    EXPECT_EQ(KXError::USER_AUTHENTICATION_FAILED, client->login("alice", "tok-alice", true)->code);
    EXPECT_FALSE(fileIsOpen(dbFile("alice")));

    ASSERT_EQ(0, client->login("alice", "tok-alice", true)->code);
    EXPECT_TRUE(fileIsOpen(dbFile("alice")));
    ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
    const size_t logins = frames("&exchange=login");
    struct Case {
        const char* name;
        int code;
    };
    const Case again[] = {{"  ALICE ", KXError::NO_ERROR}, {"Alice", KXError::NO_ERROR},
                          {"bob", KXError::USER_ALREADY_LOGIN}};
    for (const Case& c : again) {
        EXPECT_EQ(c.code, client->login(c.name, "tok-x", true)->code) << c.name;
    }
    EXPECT_EQ(logins, frames("&exchange=login"));
    EXPECT_FALSE(fileIsOpen(dbFile("bob")));

    // The presence report goes out while connected only.
    // Counted by its kind: the login's own requests may still be reaching the server.
    const std::string presence = "&exchange=upload&ns=STATISTIC";
    const size_t before = frames(presence);
    client->setPresence("here");
    EXPECT_TRUE(waitUntil([&] { return frames(presence) > before; }));

    client->logout();
    EXPECT_FALSE(fileIsOpen(dbFile("alice")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t afterLogout = frames("");
    client->setPresence("gone");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(afterLogout, frames(""));

    // A second user opens a file of their own.
    ASSERT_EQ(0, client->login("bob", "tok-bob", true)->code);
    EXPECT_TRUE(fileIsOpen(dbFile("bob")));
    EXPECT_FALSE(fileIsOpen(dbFile("alice")));
}

// A store that does not read fails the login with the database error and stays as it is, so the
// user can put a backup in its place and log in again.
TEST_F(ChatClientLoginTest, ADamagedStoreFailsTheLoginAndIsLeftAsItIs) {
    ASSERT_EQ(0, client->login("alice", "tok-alice", true)->code);
    client->logout();
    const std::string file = dbFile("alice");
    ASSERT_EQ("", test::sqliteCli(file,
                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                  "INSERT INTO message (msgid, conversation, msgbody, servertime) "
                                  "SELECT 'm' || i, 'bob', printf('%.300c', 'x'), i FROM n"));
    const std::string backup = test::fileBytes(file);
    test::spoilPage(file, test::pageCount(file) / 2);
    ASSERT_NE(std::string::npos, test::sqliteCli(file, "SELECT count(*), sum(length(msgbody)) FROM message")
                                     .find("database disk image is malformed"));
    std::filesystem::remove(file + "-wal");
    std::filesystem::remove(file + "-shm");
    const std::string spoiled = test::fileBytes(file);

    const size_t before = frames("");
    test::FreshLog log;
    EXPECT_EQ(KXError::DATABASE_ERROR, client->login("alice", "tok-alice", true)->code);
    EXPECT_EQ(0, session()->loginState());
    EXPECT_EQ(before, frames(""));
    EXPECT_TRUE(test::fileBytes(file) == spoiled) << "the store was written to";
    EXPECT_FALSE(fileIsOpen(file));
    EXPECT_FALSE(log.linesContaining("the store " + file + " cannot be read").empty());

    std::ofstream(file, std::ios::binary | std::ios::trunc) << backup;
    EXPECT_EQ(0, client->login("alice", "tok-alice", true)->code);
}

// The user name is checked before the store is opened: an illegal one gets 101 and leaves no file;
// a legal one as long as the rule allows has a store whose files all fit the 255-byte name limit.
TEST_F(ChatClientLoginTest, LoginNamesAreCheckedBeforeTheStore) {
    const std::string folder = dir.path() + "/work/kalvexoDB";
    const auto entries = [&] {
        std::vector<std::string> names;
        if (!std::filesystem::exists(folder)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    };
    const std::string illegal[] = {
        "", " ", "a/b", "../x", std::string("a\0b", 3), std::string(300, 'a'), std::string(256, 'a'),
        ".", "..", "\xc3\xa5lice", "a b", "\xf0\x9f\x98\x80", "a\\b", "line\nbreak",
    };
    for (const std::string& name : illegal) {
        SCOPED_TRACE("name \"" + name + "\"");
        for (const bool token : {true, false}) {
            EXPECT_EQ(KXError::INVALID_USER_NAME, client->login(name, "secret", token)->code);
            EXPECT_EQ(KXError::INVALID_USER_NAME, client->autoLogin(name, "secret", token)->code);
        }
        EXPECT_TRUE(entries().empty()) << entries().front();
        EXPECT_EQ(0, session()->loginState());
    }
    EXPECT_EQ(0u, frames(""));
    EXPECT_TRUE(http().requests().empty());

    struct Legal {
        std::string name;  // as given
        std::string user;  // as logged in
    };
    const Legal legal[] = {
        {" Alice ", "alice"},
        {std::string(244, 'b'), std::string(244, 'b')},
        {std::string(245, 'c'), std::string(245, 'c')},
        {std::string(255, 'd'), std::string(255, 'd')},
        {std::string(254, 'd') + "e", std::string(254, 'd') + "e"},
    };
    for (const Legal& c : legal) {
        SCOPED_TRACE("name of " + std::to_string(c.name.size()) + " bytes");
        ASSERT_EQ(0, client->login(c.name, "tok-x", true)->code);
        EXPECT_EQ(c.user, client->getLoginInfo()->loginUser());
        const std::string file = dbFile(c.user);
        EXPECT_TRUE(fileIsOpen(file));
        EXPECT_TRUE(std::filesystem::exists(file + "-wal"));
        EXPECT_TRUE(std::filesystem::exists(file + "-shm"));
        for (const std::string& name : entries()) EXPECT_LE(name.size(), 255u) << name;
        client->logout();
    }
    // Each user a store of its own, also two long names that begin alike.
    EXPECT_EQ(5u, entries().size());
}

TEST_F(ChatClientLoginTest, ChangeAppkeyOnlyWhileLoggedOut) {
    ASSERT_EQ(0, client->login("alice", "tok-alice", true)->code);
    EXPECT_EQ(KXError::USER_ALREADY_LOGIN, client->changeAppkey("org#other")->code);
    EXPECT_EQ("org#app", client->getChatConfigs()->getAppKey());

    client->logout();
    EXPECT_EQ(KXError::NO_ERROR, client->changeAppkey("org#other")->code);
    EXPECT_EQ("org#other", client->getChatConfigs()->getAppKey());
}

// Whether the login waits for its token (a password login) or for the server's answer.
TEST_F(ChatClientLoginTest, LogoutEndsAWaitingLoginAtOnce) {
    const char* const token = "/org/app/token";
    for (const bool password : {true, false}) {
        SCOPED_TRACE(password ? "its token" : "its answer");
        if (password) {
            http().next(test::ServiceReply().at(token).heldBack());
        } else {
            server().post("provision", R"({"silent":true,"times":-1})");
            session()->setLoginWaitMs(30000);
        }
        auto login = std::async(std::launch::async, [&] {
            return client->login("alice", password ? "secret" : "tok-alice", !password)->code;
        });
        ASSERT_TRUE(waitUntil([&] {
            if (!password) return frames("&exchange=login") >= 1;
            for (const auto& request : http().requests()) {
                if (request.url == token) return true;
            }
            return false;
        }));
        const auto start = std::chrono::steady_clock::now();
        client->logout();
        EXPECT_EQ(KXError::USER_NOT_LOGIN, login.get());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(fileIsOpen(dbFile("alice")));
    }
}

// A logout ends the REST requests of its login, however it logged in, at once and with 201; a
// request of the next login is not ended by that logout's flag.
TEST_F(ChatClientLoginTest, ALogoutEndsItsLoginsHeldRestRequestsWith201) {
    for (const bool automatic : {false, true, false}) {
        SCOPED_TRACE(automatic ? "automatic login" : "login");
        http().reset();
        const auto login = automatic ? client->autoLogin("alice", "tok-alice", true)
                                     : client->login("alice", "tok-alice", true);
        ASSERT_EQ(KXError::NO_ERROR, login->code);
        const char* const roster = "/org/app/users/alice/rosters/";
        http().next(test::ServiceReply().at(roster).withBody(R"({"data":{"version":"v1","roster":["bob"]}})"));
        KXError answered;
        EXPECT_EQ(std::vector<std::string>{"bob"}, client->getContactManager()->getContactsFromServer(answered));
        EXPECT_EQ(KXError::NO_ERROR, answered.code);
        http().next(test::ServiceReply().at(roster).heldBack());
        auto pending = std::async(std::launch::async, [&] {
            KXError error;
            (void)client->getContactManager()->getContactsFromServer(error);
            return error.code;
        });
        ASSERT_TRUE(waitUntil([&] {
            size_t asked = 0;
            for (const auto& request : http().requests()) asked += request.url.rfind(roster, 0) == 0 ? 1 : 0;
            return asked == 2;
        }));
        client->logout();
        // The flag is read at the next progress report, about once a second.
        ASSERT_EQ(std::future_status::ready, pending.wait_for(std::chrono::seconds(3)));
        EXPECT_EQ(KXError::USER_NOT_LOGIN, pending.get());
    }
}

TEST_F(ChatClientLoginTest, ASecondLoginWaitsForTheFirst) {
    server().post("provision", R"({"silent":true,"times":-1})");
    session()->setLoginWaitMs(400);
    using Clock = std::chrono::steady_clock;
    auto timed = [&] {
        const int code = client->login("alice", "tok-alice", true)->code;
        return std::make_pair(code, Clock::now());
    };
    const auto start = Clock::now();
    auto first = std::async(std::launch::async, timed);
    ASSERT_TRUE(waitUntil([] { return frames("&exchange=login") >= 1; }));
    auto second = std::async(std::launch::async, timed);
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_EQ(301, a.first);
    EXPECT_EQ(301, b.first);
    // The second had its own whole wait after the first ended.
    EXPECT_GE(b.second - start, std::chrono::milliseconds(800));
    EXPECT_GE(b.second, a.second);
}

TEST_F(ChatClientLoginTest, TokensAndDevices) {
    std::string token = "kept";
    EXPECT_EQ(KXError::USER_NOT_LOGIN, client->getUserToken(token, false)->code);
    EXPECT_EQ("kept", token);

    struct Case {
        const char* user;
        const char* password;
        int code;
    };
    const Case cases[] = {{"", "pw", KXError::INVALID_USER_NAME}, {"bob", "", KXError::INVALID_PASSWORD}};
    for (const Case& c : cases) {
        KXError list, one, all;
        EXPECT_TRUE(client->getLoggedInDevicesFromServer(c.user, c.password, list).empty());
        client->kickDevice(c.user, c.password, "res", one);
        client->kickAllDevices(c.user, c.password, all);
        EXPECT_EQ(c.code, list.code) << c.user;
        EXPECT_EQ(c.code, one.code) << c.user;
        EXPECT_EQ(c.code, all.code) << c.user;
    }
    EXPECT_TRUE(http().requests().empty());
}

TEST_F(ChatClientLoginTest, LogBundleReplacesTheLastOneInTheLogFolder) {
    KXLog::getInstance()->getLogStream() << "bundle marker one";
    // A file of the bundle's name in the working folder is not ours.
    const std::string decoy = "log.gz";
    const bool hadDecoy = std::ifstream(decoy).good();
    if (!hadDecoy) std::ofstream(decoy) << "decoy";

    KXError error;
    const std::string first = client->getLogFilesPath(error);
    EXPECT_EQ(0, error.code);
    EXPECT_EQ(KXLog::getInstance()->logPath() + "/log.gz", first);
    KXLog::getInstance()->getLogStream() << "bundle marker two";
    const std::string second = client->getLogFilesPath(error);
    EXPECT_EQ(0, error.code);
    EXPECT_EQ(first, second);
    EXPECT_EQ(0, test::runCommand("gzip -t '" + second + "'").status);
    const std::string text = test::runCommand("zcat '" + second + "'").output;
    EXPECT_NE(std::string::npos, text.find("bundle marker two"));
    EXPECT_TRUE(std::ifstream(decoy).good());
    if (!hadDecoy) std::remove(decoy.c_str());
}

}  // namespace
}  // namespace kalvexo
