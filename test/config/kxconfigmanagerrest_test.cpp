// The configuration manager's REST side against the loopback HTTP service: base URLs, the token,
// the encryption information and the logged-in devices.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "config/kxconfigmanager.h"
#include "store/kxdatabase.h"
#include "config/kxdeviceinfo.h"
#include "runtime/kxlog.h"
#include "support/kxtesteventlog.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestports.h"
#include "support/kxtesttempdir.h"
#include "runtime/kxtimeutil.h"

namespace kalvexo {
namespace {

using test::ClosedPort;
using test::LogCapture;
using test::RecordedRequest;
using test::ServiceReply;
using test::TempDir;

[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

constexpr int64_t kNow = 1800000000000;

class ConfigManagerRestTest : public test::HttpServiceTest {
protected:
    void TearDown() override {
        if (mDb) mDb->setConfigManager(nullptr);
    }

    // A REST host of the cached list on a listener of the service.
    std::string host(const std::string& listener, const std::string& protocol = "http") const {
        const std::string address = service().address(listener);
        const size_t colon = address.rfind(':');
        return hostAt(address.substr(0, colon), address.substr(colon + 1), protocol);
    }
    static std::string hostAt(const std::string& ip, const std::string& port, const std::string& protocol) {
        return R"({"protocol":")" + protocol + R"(","ip":")" + ip + R"(","port":")" + port + R"("})";
    }
    // Writes the cached list that the manager's first host request loads.
    void useList(const std::vector<std::string>& restHosts, const std::string& extra = "") {
        std::string hosts;
        for (const std::string& h : restHosts) hosts += (hosts.empty() ? "" : ",") + h;
        mWork.write("server.json",
                    R"({"virlo-im":{"hosts":[]},"rest":{"hosts":[)" + hosts + "]}" + extra + "}");
    }
    // The logged-in user alice holds a young token "cached" unless told otherwise.
    std::shared_ptr<KXConfigManager> start(bool withToken = true) {
        mConfigs = std::make_shared<KXChatConfigs>(mWork.path(), mWork.path(), "org#app", 0);
        // Any download of the list goes to the service, never to a built-in address.
        mConfigs->setDnsURL(service().url("/kalvexo/server.json"));
        auto paths = std::make_shared<KXPathUtil>(mWork.path(), "", "");
        if (mWithDatabase) {
            mDb = std::make_shared<KXDatabase>(paths);
            EXPECT_TRUE(mDb->setTokenKey(std::string(32, 'k')));
            EXPECT_TRUE(mDb->open("alice", "", false));
        }
        auto manager = std::make_shared<KXConfigManager>(mDb, paths);
        manager->init(mConfigs);
        if (mDb) mDb->setConfigManager(manager);
        manager->setConfig("dns_time", std::to_string(KXTimeUtil::intTimestamp() + 3600000));
        manager->setClock([this] { return mNow; });
        manager->setTimeouts({2, 2, 2});
        manager->loginInfo().setLoginUser("alice");
        manager->loginInfo().setLoginPassword("secret");
        if (withToken) {
            manager->loginInfo().setLoginToken("cached");
            manager->loginInfo().setTokenTime(mNow);
        }
        return manager;
    }
    static std::vector<RecordedRequest> requestsTo(const std::string& path) {
        std::vector<RecordedRequest> found;
        for (RecordedRequest& request : service().requests()) {
            if (request.url == path) found.push_back(request);
        }
        return found;
    }
    static ServiceReply tokenReply(const std::string& token) {
        return ServiceReply()
            .at("/org/app/token")
            .withBody(R"({"access_token":")" + token + R"(","expires_in":3600})");
    }
    static size_t countLines(LogCapture& log, const std::string& text) {
        return log.linesContaining(text).size();
    }

    TempDir mWork;
    bool mWithDatabase = false;
    int64_t mNow = kNow;
    std::shared_ptr<KXChatConfigs> mConfigs;
    std::shared_ptr<KXDatabase> mDb;
};

// ---- base URL ---------------------------------------------------------------------------------------

TEST_F(ConfigManagerRestTest, TheBaseUrlEncodesEachPartOfTheApplicationKey) {
    useList({host("main")});
    auto manager = start();
    const std::string base = "http://" + service().address();
    EXPECT_EQ(manager->restBaseUrl(false, false), base);
    struct Case {
        const char* key;
        std::string url;  // empty: refused
    } cases[] = {
        {"org#app", base + "/org/app"},
        {"single", base + "/single"},
        {"org#a/b c", base + "/org/a%2Fb%20c"},
        {"org#x#y", base + "/org/x%23y"},
        {"o?rg#app", base + "/o%3Frg/app"},
        {"org#", ""},
        {"#app", ""},
        {"org#..", ""},
        {".", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        mConfigs->setAppKey(c.key);
        EXPECT_EQ(manager->restBaseUrl(true, false), c.url) << c.key;
        EXPECT_EQ(manager->restBaseUrl(false, false), base) << c.key;
    }
    // A refused key sends no token request at all.
    mConfigs->setAppKey("org#..");
    std::string token;
    EXPECT_EQ(manager->fetchTokenForUser("alice", "secret", token), KXError::INVALID_APP_KEY);
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(ConfigManagerRestTest, WithoutAListOrWithServingDisabledNoUrlIsBuiltAndNothingIsSent) {
    struct Case {
        const char* name;
        bool list;
        int code;
    } cases[] = {{"no list", false, KXError::SERVER_GET_DNSLIST_FAILED},
                 {"serving disabled", true, KXError::SERVER_SERVING_DISABLED}};
    for (const Case& c : cases) {
        service().reset();
        TempDir work;
        if (c.list) {
            work.write("server.json", R"({"virlo-im":{"hosts":[]},"rest":{"hosts":[)" + host("main") +
                                          R"(]},"serving_config":{"serving_type":"2"}})");
        }
        auto configs = std::make_shared<KXChatConfigs>(work.path(), work.path(), "org#app", 0);
        configs->setDnsURL(service().url("/kalvexo/server.json"));
        auto manager =
            std::make_shared<KXConfigManager>(nullptr, std::make_shared<KXPathUtil>(work.path(), "", ""));
        manager->init(configs);
        if (c.list) manager->setConfig("dns_time", std::to_string(KXTimeUtil::intTimestamp() + 3600000));
        manager->loginInfo().setLoginUser("alice");
        manager->loginInfo().setLoginPassword("secret");

        EXPECT_EQ(manager->restBaseUrl(false, false), "") << c.name;
        EXPECT_EQ(manager->restBaseUrl(true, true), "") << c.name;
        EXPECT_EQ(manager->getHttpsRestBaseUrl(true, false), "") << c.name;
        std::string token;
        EXPECT_EQ(manager->fetchTokenForUser("alice", "secret", token), c.code) << c.name;
        std::string key = "kept";
        int type = 7;
        EXPECT_EQ(manager->fetchEncryptionInfo(key, type), c.code) << c.name;
        EXPECT_EQ(key, "kept");
        EXPECT_EQ(type, 7);
        KXError error;
        EXPECT_TRUE(manager->getLoggedInDevicesFromServer("bob", "pw", error).empty()) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        manager->kickAllDevices("bob", "pw", error);
        EXPECT_EQ(error.code, c.code) << c.name;
        // Only downloads of the list may have gone out.
        for (const RecordedRequest& request : service().requests()) {
            EXPECT_EQ(request.url.rfind("/kalvexo/server.json", 0), 0u) << c.name << " " << request.url;
        }
    }
}

TEST_F(ConfigManagerRestTest, TheHttpsBaseUrlNeedsAnHttpsHost) {
    useList({host("main"), host("second-port", "https")});
    auto manager = start();
    EXPECT_EQ(manager->getHttpsRestBaseUrl(true, false),
              "https://" + service().address("second-port") + "/org/app");
    // The only https host is the current one now: there is no other to move to.
    EXPECT_EQ(manager->getHttpsRestBaseUrl(false, true), "");
}

TEST_F(ConfigManagerRestTest, TheSecureBaseUrlWithAndWithoutTheKeyPath) {
    struct Case {
        std::vector<std::string> hosts;
        std::string base;  // without the key path; empty: none
        std::string next;
    } cases[] = {
        {{host("main"), host("second-port", "https")}, "https://" + service().address("second-port"), ""},
        {{host("main")}, "http://" + service().address("main"), ""},
        {{host("main", "https")}, "https://" + service().address("main"), ""},
    };
    for (const Case& c : cases) {
        useList(c.hosts);
        auto manager = start();
        std::string url;
        ASSERT_EQ(manager->secureRestBaseUrl(false, url, false), KXError::NO_ERROR);
        EXPECT_EQ(url, c.base);
        ASSERT_EQ(manager->secureRestBaseUrl(false, url), KXError::NO_ERROR);
        EXPECT_EQ(url, c.base + "/org/app");
        // No other host to move to, and never from https to plain http.
        std::string next;
        const int code = manager->secureRestBaseUrl(true, next, false);
        EXPECT_EQ(code == KXError::NO_ERROR ? next : std::string(), c.next);
    }
}

// ---- token -------------------------------------------------------------------------------------------

TEST_F(ConfigManagerRestTest, TokenResultsFollowTheReply) {
    struct Case {
        const char* name;
        std::vector<ServiceReply> replies;
        int code;
        size_t requests;
    } cases[] = {
        {"token", {tokenReply("T1")}, 0, 1},
        {"2xx without token",
         {ServiceReply().withStatus(201).withBody("{}")},
         KXError::SERVER_UNKNOWN_ERROR,
         1},
        {"token not a string",
         {ServiceReply().withBody(R"({"access_token":5})")},
         KXError::SERVER_UNKNOWN_ERROR,
         1},
        {"empty token",
         {ServiceReply().withBody(R"({"access_token":""})")},
         KXError::SERVER_UNKNOWN_ERROR,
         1},
        {"portal page", {ServiceReply().withBody("<html>login</html>")}, KXError::SERVER_UNKNOWN_ERROR, 1},
        {"not activated",
         {ServiceReply().withStatus(400).withBody(R"({"error":"user not activated"})")},
         KXError::SERVER_SERVING_DISABLED,
         1},
        {"bad credentials",
         {ServiceReply().withStatus(400).withBody("{}")},
         KXError::USER_AUTHENTICATION_FAILED,
         1},
        {"no such user", {ServiceReply().withStatus(404)}, KXError::USER_NOT_FOUND, 1},
        {"401 twice", {ServiceReply().withStatus(401).repeated(2)}, KXError::SERVER_UNKNOWN_ERROR, 2},
        {"500 then token", {ServiceReply().withStatus(500), tokenReply("T2")}, 0, 2},
        {"cut twice",
         {ServiceReply().withHeader("Content-Length", "100").withBody("{\"acc").brokenOff().repeated(2)},
         KXError::SERVER_NOT_REACHABLE,
         2},
        // One host: the rotation wraps, the new download fails, so there is no next URL.
        {"504, no next host",
         {ServiceReply().at("/org/app/token").withStatus(504)},
         KXError::SERVER_TIMEOUT,
         1},
        {"408, no next host",
         {ServiceReply().at("/org/app/token").withStatus(408)},
         KXError::SERVER_TIMEOUT,
         1},
    };
    for (const Case& c : cases) {
        service().reset();
        useList({host("main")});
        auto manager = start();
        for (const ServiceReply& reply : c.replies) service().next(reply);
        std::string token = "before";
        EXPECT_EQ(manager->fetchTokenForUser("alice", "secret", token), c.code) << c.name;
        const std::vector<RecordedRequest> sent = requestsTo("/org/app/token");
        ASSERT_EQ(sent.size(), c.requests) << c.name;
        for (const RecordedRequest& request : sent) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.listener, service().address());
            EXPECT_EQ(request.body, R"({"grant_type":"password","password":"secret","username":"alice"})");
        }
        if (c.code == 0) {
            EXPECT_NE(token, "before") << c.name;
        } else {
            EXPECT_EQ(token, "before") << c.name;
        }
    }
}

TEST_F(ConfigManagerRestTest, ATimeOutMovesTheTokenRequestToTheNextHost) {
    struct Case {
        const char* name;
        ServiceReply first;
        int64_t timeoutSeconds;
    } cases[] = {
        {"504", ServiceReply().at("/org/app/token").withStatus(504), 2},
        {"408", ServiceReply().at("/org/app/token").withStatus(408), 2},
        {"transfer time-out", ServiceReply().at("/org/app/token").after(2500), 1},
    };
    for (const Case& c : cases) {
        service().reset();
        useList({host("main"), host("second-port")});
        auto manager = start();
        manager->setTimeouts({c.timeoutSeconds, 2, 2});
        service().next(c.first);
        service().next(tokenReply("moved"));
        std::string token;
        EXPECT_EQ(manager->fetchTokenForUser("alice", "secret", token), 0) << c.name;
        EXPECT_EQ(token, "moved") << c.name;
        const std::vector<RecordedRequest> sent = requestsTo("/org/app/token");
        ASSERT_EQ(sent.size(), 2u) << c.name;
        EXPECT_NE(sent[0].listener, sent[1].listener) << c.name;
    }
}

TEST_F(ConfigManagerRestTest, TransportFailuresOfTheTokenRequest) {
    KXLog::getInstance()->flush();  // earlier lines may still be on their way
    LogCapture log;
    {
        // Refused twice at the same address.
        ClosedPort closed;
        useList({hostAt("127.0.0.1", std::to_string(closed.port()), "http")});
        auto manager = start();
        std::string token;
        EXPECT_EQ(manager->fetchTokenForUser("alice", "secret", token), KXError::SERVER_NOT_REACHABLE);
        EXPECT_EQ(countLines(log, "fetchTokenForUser return code : -3"), 2u);
    }
    {
        // A TLS failure moves on; the list's only https host leaves nowhere to go.
        useList({host("main", "https")});
        auto manager = start();
        std::string token;
        EXPECT_EQ(manager->fetchTokenForUser("alice", "secret", token), KXError::SERVER_NOT_REACHABLE);
        EXPECT_EQ(countLines(log, "fetchTokenForUser return code : -5"), 1u);
        EXPECT_TRUE(requestsTo("/org/app/token").empty());
    }
}

TEST_F(ConfigManagerRestTest, ThePasswordGoesToAnHttpsHostWheneverTheListHasOne) {
    useList({host("main"), host("second-port", "https")});
    auto manager = start();
    KXLog::getInstance()->flush();  // earlier lines may still be on their way
    LogCapture log;
    std::string token;
    // The https host is a plain listener, so its handshake fails; the plain one is never asked.
    EXPECT_EQ(manager->fetchTokenForUser("alice", "secret", token), KXError::SERVER_NOT_REACHABLE);
    EXPECT_EQ(
        countLines(log, "fetchTokenForUser()https://" + service().address("second-port") + "/org/app/token"),
        1u);
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(ConfigManagerRestTest, HttpsOnlyWithoutAnHttpsHostSendsNothing) {
    // A host without a scheme survives the list's https-only filter but would be plain http.
    useList({R"({"ip":"127.0.0.1","port":")" +
             service().address().substr(service().address().rfind(':') + 1) + R"("})"});
    auto manager = start(false);
    mConfigs->setUsingHttpsOnly(true);
    std::string token;
    EXPECT_EQ(manager->fetchTokenForUser("alice", "secret", token), KXError::SERVER_GET_DNSLIST_FAILED);
    EXPECT_EQ(manager->fetchToken("alice", "secret"), KXError::SERVER_GET_DNSLIST_FAILED);
    std::string key;
    int type = 0;
    EXPECT_EQ(manager->fetchEncryptionInfo(key, type), KXError::SERVER_GET_DNSLIST_FAILED);
    EXPECT_TRUE(service().requests().empty());
}

class TokenStoreTest : public ConfigManagerRestTest {
protected:
    TokenStoreTest() { mWithDatabase = true; }
    void SetUp() override {
        ConfigManagerRestTest::SetUp();
        useList({host("main")});
    }
};

TEST_F(TokenStoreTest, AStoredTokenIsReusedUntilItsLifetimeEnds) {
    struct Case {
        int64_t age;
        bool reused;
    } cases[] = {
        {0, true}, {KXConfigManager::TOKEN_VALID_TIME - 1, true}, {KXConfigManager::TOKEN_VALID_TIME, false}};
    for (const Case& c : cases) {
        service().reset();
        auto manager = start(false);
        ASSERT_TRUE(mDb->saveToken("alice", "stored", kNow - c.age));
        service().next(tokenReply("fresh"));
        KXLog::getInstance()->flush();  // earlier lines may still be on their way
        LogCapture log;
        std::string out;
        const KXErrorPtr error = manager->token(out, false);
        EXPECT_EQ(error->code, 0) << c.age;
        EXPECT_EQ(out, c.reused ? "stored" : "fresh") << c.age;
        EXPECT_EQ(requestsTo("/org/app/token").size(), c.reused ? 0u : 1u) << c.age;
        EXPECT_EQ(countLines(log, "token is valid"), c.reused ? 1u : 0u) << c.age;
        EXPECT_EQ(manager->restToken(false), "Bearer " + out);

        std::string stored;
        int64_t time = 0;
        ASSERT_TRUE(mDb->getToken("alice", stored, time));
        EXPECT_EQ(stored, out);
        EXPECT_EQ(time, c.reused ? kNow - c.age : kNow);
        mDb->setConfigManager(nullptr);
    }
}

TEST_F(TokenStoreTest, ForceRefreshAlwaysFetches) {
    auto manager = start();  // a young token in memory
    service().next(tokenReply("forced"));
    EXPECT_EQ(manager->token(true), "forced");
    EXPECT_EQ(requestsTo("/org/app/token").size(), 1u);
    EXPECT_EQ(manager->loginInfo().loginToken(), "forced");
}

TEST_F(TokenStoreTest, AClearedLoginFetchesInsteadOfReadingTheStore) {
    auto manager = start(false);
    ASSERT_TRUE(mDb->saveToken("alice", "stored", kNow));
    manager->clearLoginInfo();
    manager->loginInfo().setLoginUser("alice");
    manager->loginInfo().setLoginPassword("secret");
    service().next(tokenReply("fetched"));
    EXPECT_EQ(manager->token(false), "fetched");
}

TEST_F(TokenStoreTest, AFailedFetchGivesItsCodeAndNoToken) {
    auto manager = start(false);
    service().next(ServiceReply().withStatus(404));
    std::string out = "stale";
    EXPECT_EQ(manager->token(out, false)->code, KXError::USER_NOT_FOUND);
    EXPECT_EQ(out, "");
    EXPECT_EQ(manager->restToken(false), "Bearer ");  // a second fetch, also refused
}

TEST_F(TokenStoreTest, ASuccessfulLoginStoresTheTokenWithItsTime) {
    auto manager = start();
    mNow = kNow + 5;
    EXPECT_TRUE(manager->loginSuccessSaveToken());
    EXPECT_EQ(manager->loginInfo().tokenTime(), kNow + 5);
    std::string stored;
    int64_t time = 0;
    ASSERT_TRUE(mDb->getToken("alice", stored, time));
    EXPECT_EQ(stored, "cached");
    EXPECT_EQ(time, kNow + 5);
}

// ---- encryption information ------------------------------------------------------------------

TEST_F(ConfigManagerRestTest, TheSecurityReplyGivesTheKeyAndType) {
    useList({host("main")});
    auto manager = start();
    struct Case {
        std::string body;
        std::string key;
        int type;
    } cases[] = {
        {R"({"data":{"public_key":"PEM-A","app_security_enabled":false}})", "PEM-A", 0},
        {R"({"data":{"public_key":"PEM-B","app_security_enabled":true}})", "PEM-B", 1},
        {R"({"data":{"public_key":7,"app_security_enabled":"yes"}})", "kept", 9},
        {R"({"data":{}})", "kept", 9},
    };
    for (const Case& c : cases) {
        service().reset();
        service().next(ServiceReply().at("/org/app/security").withBody(c.body));
        std::string key = "kept";
        int type = 9;
        EXPECT_EQ(manager->fetchEncryptionInfo(key, type), 0) << c.body;
        EXPECT_EQ(key, c.key) << c.body;
        EXPECT_EQ(type, c.type) << c.body;
        const std::vector<RecordedRequest> sent = requestsTo("/org/app/security");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].header("Authorization").value_or(""), "Bearer cached");
    }
}

TEST_F(ConfigManagerRestTest, SecurityFailuresGive303AndLeaveTheOutputs) {
    useList({host("main")});
    auto manager = start();
    const ServiceReply cases[] = {
        ServiceReply().withStatus(401),
        ServiceReply().withStatus(500).withBody(R"({"data":{"public_key":"X"}})"),
        ServiceReply().withBody(R"({"public_key":"X","app_security_enabled":true})"),
        ServiceReply().withBody(R"({"data":"X"})"),
        ServiceReply().withBody("not json"),
        ServiceReply().withHeader("Content-Length", "50").withBody("{\"data\":").brokenOff(),
    };
    for (const ServiceReply& reply : cases) {
        service().reset();
        service().next(reply);
        std::string key = "kept";
        int type = 9;
        EXPECT_EQ(manager->fetchEncryptionInfo(key, type), KXError::SERVER_UNKNOWN_ERROR) << reply.body;
        EXPECT_EQ(key, "kept");
        EXPECT_EQ(type, 9);
        EXPECT_EQ(requestsTo("/org/app/security").size(), 1u) << reply.body;
    }
}

TEST_F(ConfigManagerRestTest, ATlsFailureOfTheSecurityRequestMovesTheRestHost) {
    useList({host("main", "https"), host("second-port", "https")});
    auto manager = start();
    const std::string before = manager->getHttpsRestBaseUrl(false, false);
    std::string key;
    int type = 0;
    EXPECT_EQ(manager->fetchEncryptionInfo(key, type), KXError::SERVER_UNKNOWN_ERROR);
    const std::string after = manager->restBaseUrl(false, false);
    EXPECT_FALSE(before.empty());
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
}

TEST_F(TokenStoreTest, TheEncryptionPairIsKeptInTheStore) {
    auto manager = start();
    std::string key;
    int type = -1;
    ASSERT_TRUE(manager->setEncryptionInfo("PEM", 1));
    EXPECT_TRUE(manager->encryptionInfo(key, type));
    EXPECT_EQ(key, "PEM");
    EXPECT_EQ(type, 1);
}

// ---- logged-in devices ---------------------------------------------------------------------------

TEST_F(ConfigManagerRestTest, TheListingReadsObjectElementsOnly) {
    useList({host("main")});
    auto manager = start();
    service().next(
        ServiceReply()
            .at("/org/app/users/alice/resources")
            .withBody(
                R"({"data":["skip",{"res":"desk","device_uuid":"u1"},{"res":5,"device_name":"phone"}]})"));
    KXError error(99);
    const auto devices = manager->getLoggedInDevicesFromServer("alice", "secret", error);
    EXPECT_EQ(error.code, 0);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->resource(), "desk");
    EXPECT_EQ(devices[0]->deviceUUID(), "u1");
    EXPECT_EQ(devices[0]->deviceName(), "");
    EXPECT_EQ(devices[1]->resource(), "");
    EXPECT_EQ(devices[1]->deviceName(), "phone");

    const std::vector<RecordedRequest> sent = service().requests();
    ASSERT_EQ(sent.size(), 1u);  // the login's young token was used as it stood
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("Authorization").value_or(""), "Bearer cached");
}

TEST_F(ConfigManagerRestTest, ListingFailuresMapTheStatusAndTheShape) {
    useList({host("main")});
    auto manager = start();
    struct Case {
        ServiceReply reply;
        int code;
    } cases[] = {
        {ServiceReply().withStatus(403), KXError::USER_PERMISSION_DENIED},
        {ServiceReply().withStatus(404), KXError::USER_PERMISSION_DENIED},
        {ServiceReply().withStatus(500), KXError::SERVER_UNKNOWN_ERROR},
        {ServiceReply().withBody(R"({"data":{}})"), KXError::SERVER_UNKNOWN_ERROR},
        {ServiceReply().withBody(R"([{"res":"x"}])"), KXError::SERVER_UNKNOWN_ERROR},
        {ServiceReply().withBody("<html>"), KXError::SERVER_UNKNOWN_ERROR},
    };
    for (const Case& c : cases) {
        service().reset();
        service().next(c.reply);
        KXError error;
        EXPECT_TRUE(manager->getLoggedInDevicesFromServer("alice", "secret", error).empty()) << c.reply.body;
        EXPECT_EQ(error.code, c.code) << c.reply.status << " " << c.reply.body;
        EXPECT_EQ(service().requests().size(), 1u);
    }
}

TEST_F(ConfigManagerRestTest, A401OnTheLoginsTokenRenewsItOnce) {
    useList({host("main")});
    auto manager = start();
    service().next(ServiceReply().at("/org/app/users/alice/resources").withStatus(401));
    service().next(tokenReply("renewed"));
    service().next(ServiceReply().at("/org/app/users/alice/resources").withBody(R"({"data":[{"res":"r"}]})"));
    KXError error;
    EXPECT_EQ(manager->getLoggedInDevicesFromServer("alice", "secret", error).size(), 1u);
    EXPECT_EQ(error.code, 0);
    const std::vector<RecordedRequest> sent = service().requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header("Authorization").value_or(""), "Bearer cached");
    EXPECT_EQ(sent[1].url, "/org/app/token");
    EXPECT_EQ(sent[2].header("Authorization").value_or(""), "Bearer renewed");
    EXPECT_EQ(manager->loginInfo().loginToken(), "renewed");
}

TEST_F(ConfigManagerRestTest, AnotherAccountsTokenStaysInTheCall) {
    useList({host("main")});
    auto manager = start();
    // bob's token is fetched for the call; a 401 on it ends the call.
    service().next(tokenReply("bob-token"));
    service().next(ServiceReply().at("/org/app/users/bob/resources").withStatus(401));
    KXError error;
    EXPECT_TRUE(manager->getLoggedInDevicesFromServer("bob", "pw", error).empty());
    EXPECT_EQ(error.code, KXError::USER_PERMISSION_DENIED);
    std::vector<RecordedRequest> sent = service().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, R"({"grant_type":"password","password":"pw","username":"bob"})");
    EXPECT_EQ(sent[1].header("Authorization").value_or(""), "Bearer bob-token");

    // Also with alice's name but not her password: the login's token is neither sent nor replaced.
    service().reset();
    service().next(tokenReply("other"));
    service().next(
        ServiceReply().at("/org/app/users/alice/disconnect").withBody(R"({"data":{"result":true}})"));
    manager->kickAllDevices("alice", "not-her-password", error);
    EXPECT_EQ(error.code, 0);
    sent = service().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Authorization").value_or(""), "Bearer other");
    EXPECT_EQ(manager->loginInfo().loginToken(), "cached");
}

TEST_F(ConfigManagerRestTest, KickingSendsDeleteForOneOrEveryDevice) {
    useList({host("main")});
    auto manager = start();
    struct Case {
        const char* name;
        std::string resource;
        bool all;
        std::string reply;
        std::string path;  // empty: nothing is sent
        int code;
    } cases[] = {
        {"one", "desk", false, R"({"data":{"result":true}})", "/org/app/users/alice/disconnect/desk", 0},
        {"all", "", true, R"({"data":{"result":true}})", "/org/app/users/alice/disconnect", 0},
        {"refused", "desk", false, R"({"data":{"result":false}})", "/org/app/users/alice/disconnect/desk",
         KXError::SERVER_UNKNOWN_ERROR},
        {"no result", "desk", false, R"({"data":{}})", "/org/app/users/alice/disconnect/desk",
         KXError::SERVER_UNKNOWN_ERROR},
        {"result as text", "", true, R"({"data":{"result":"true"}})", "/org/app/users/alice/disconnect",
         KXError::SERVER_UNKNOWN_ERROR},
        {"slash in resource", "a/../b", false, R"({"data":{"result":true}})",
         "/org/app/users/alice/disconnect/a%2F..%2Fb", 0},
        {"empty resource", "", false, "", "", KXError::USER_ILLEGAL_ARGUMENT},
        {"dot-dot resource", "..", false, "", "", KXError::USER_ILLEGAL_ARGUMENT},
    };
    for (const Case& c : cases) {
        service().reset();
        service().next(ServiceReply().withBody(c.reply));
        KXError error;
        if (c.all) {
            manager->kickAllDevices("alice", "secret", error);
        } else {
            manager->kickDevice("alice", "secret", c.resource, error);
        }
        EXPECT_EQ(error.code, c.code) << c.name;
        const std::vector<RecordedRequest> sent = service().requests();
        if (c.path.empty()) {
            EXPECT_TRUE(sent.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].method, "DELETE") << c.name;
        EXPECT_EQ(sent[0].url, c.path) << c.name;
    }
}

TEST_F(ConfigManagerRestTest, UserNamesCannotReshapeTheDevicePath) {
    useList({host("main")});
    auto manager = start();
    struct Case {
        const char* user;
        std::string path;  // empty: refused before anything is sent
    } cases[] = {
        {"a/b", "/org/app/users/a%2Fb/resources"},
        {"x?y=1#z", "/org/app/users/x%3Fy%3D1%23z/resources"},
        {"..", ""},
        {".", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        service().reset();
        service().next(tokenReply("t"));
        service().next(ServiceReply().withBody(R"({"data":[]})"));
        KXError error;
        manager->getLoggedInDevicesFromServer(c.user, "pw", error);
        const std::vector<RecordedRequest> sent = service().requests();
        if (c.path.empty()) {
            EXPECT_EQ(error.code, KXError::INVALID_USER_NAME) << c.user;
            EXPECT_TRUE(sent.empty()) << c.user;
            continue;
        }
        EXPECT_EQ(error.code, 0) << c.user;
        ASSERT_EQ(sent.size(), 2u) << c.user;
        EXPECT_EQ(sent[1].url, c.path) << c.user;
    }
}

// ---- the logout -------------------------------------------------------------------------------------

// A token or device request made during a login, held by the service, ends at that login's logout
// at once with 201, the token fetches inside a login's call and the login's own among them; one
// made with no login on (after a logout, say) is ended neither by that logout nor by the next
// login's.
TEST_F(ConfigManagerRestTest, ALogoutEndsTheTokenAndDeviceRequestsOfItsLoginWith201) {
    using Call = std::function<int(KXConfigManager&)>;
    const Call loginToken = [](KXConfigManager& m) { return m.fetchToken("alice", "secret"); };
    const Call refresh = [](KXConfigManager& m) {
        std::string out;
        return m.token(out, true)->code;
    };
    const Call devices = [](KXConfigManager& m) {
        KXError error;
        static_cast<void>(m.getLoggedInDevicesFromServer("alice", "secret", error));
        return error.code;
    };
    const Call otherDevices = [](KXConfigManager& m) {
        KXError error;
        static_cast<void>(m.getLoggedInDevicesFromServer("bob", "pw", error));
        return error.code;
    };
    const Call kick = [](KXConfigManager& m) {
        KXError error;
        m.kickDevice("alice", "secret", "desk", error);
        return error.code;
    };
    const std::string token = "/org/app/token";
    const struct Case {
        const char* name;
        bool duringLogin;
        Call call;
        std::string held;  // the path whose answer is held
        std::string answer;
        bool tokenLess;
    } cases[] = {
        {"the login's token fetch", true, loginToken, token, "", true},
        {"a token refresh", true, refresh, token, "", false},
        {"the device list", true, devices, "/org/app/users/alice/resources", "", false},
        {"the device list's token", true, devices, token, "", true},
        {"another account's token", true, otherDevices, token, "", false},
        {"a kick", true, kick, "/org/app/users/alice/disconnect/desk", "", false},
        {"a token with no login on", false, loginToken, token,
         R"({"access_token":"t","expires_in":3600})", true},
        {"the device list with no login on", false, devices, "/org/app/users/alice/resources",
         R"({"data":[]})", false},
    };
    useList({host("main")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        auto manager = start(!c.tokenLess);
        // Long enough that only the flag ends a held request in the test's time.
        manager->setTimeouts({30, 30, 30});
        // A login is on, or one ended before the call.
        manager->renewTransferCancelFlag();
        if (!c.duringLogin) manager->cancelTransfers();
        service().next(ServiceReply().at(c.held).heldBack().withBody(c.answer));
        const Call call = c.call;
        auto pending = std::async(std::launch::async, [call, manager] { return call(*manager); });
        ASSERT_TRUE(test::waitUntil([&] { return !requestsTo(c.held).empty(); }, std::chrono::seconds(10)));
        if (!c.duringLogin) manager->renewTransferCancelFlag();
        manager->cancelTransfers();
        if (c.duringLogin) {
            // The flag is read at the next progress report, about once a second.
            const bool ended = pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            EXPECT_TRUE(ended);
            if (!ended) static_cast<void>(service().release());  // the next row's service is its own
            EXPECT_EQ(pending.get(), KXError::USER_NOT_LOGIN);
        } else {
            EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(2500)), std::future_status::timeout);
            EXPECT_EQ(service().release(), 1);
            EXPECT_EQ(pending.get(), KXError::NO_ERROR);
        }
        EXPECT_EQ(requestsTo(c.held).size(), 1u);
    }
}

}  // namespace
}  // namespace kalvexo
