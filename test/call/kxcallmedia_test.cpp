// The media service's REST operations of the call manager against the loopback HTTP service.
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call/kxcallmanager.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxtimeutil.h"
#include "support/kxtesteventlog.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestports.h"
#include "support/kxtestservice.h"
#include "support/kxtesttempdir.h"
#include "support/kxtesttransfers.h"

namespace kalvexo {
namespace {

using test::RecordedRequest;
using test::ServiceReply;

[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

// Every exchange of the HTTP client while it lives: its URL, and for the first ones the given
// transport results in place of the exchange (loopback cannot give -6); the rest go out.
class Transfers {
public:
    explicit Transfers(std::vector<int64_t> results = {}) : mResults(std::move(results), true) {}

    // The media requests' exchanges (not the server list's).
    std::vector<std::string> urls() const {
        std::vector<std::string> media;
        for (const std::string& url : mResults.urls()) {
            if (url.find("/kalvexo/rtc/") != std::string::npos) media.push_back(url);
        }
        return media;
    }

private:
    test::TransferResults mResults;
};

const KXMediaRestOp kSelect = static_cast<KXMediaRestOp>(4);
const char* const kBody = "{ \"confrId\" : \"c1\",\n \"token\":\"SECRET-BODY\", \"name\":\"\xc3\xa9\" }";
const char* const kSelectPath = "/kalvexo/rtc/select/confr";

class KXCallMediaTest : public test::HttpServiceTest {
protected:
    void TearDown() override {
        mManager.reset();
        for (const std::string& line : mLog.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }

    // A REST host of the list on a listener of the service.
    static std::string host(const std::string& listener, const std::string& protocol = "http") {
        const std::string address = service().address(listener);
        const size_t colon = address.rfind(':');
        return hostAt(address.substr(0, colon), address.substr(colon + 1), protocol);
    }
    static std::string hostAt(const std::string& ip, const std::string& port, const std::string& protocol) {
        return R"({"protocol":")" + protocol + R"(","ip":")" + ip + R"(","port":")" + port + R"("})";
    }
    static std::string port(const std::string& listener) {
        const std::string address = service().address(listener);
        return address.substr(address.rfind(':') + 1);
    }

    // A manager over a new configuration whose server list holds restHosts (default: main).
    KXCallManager& manager(std::vector<std::string> restHosts = {}) {
        if (restHosts.empty()) restHosts.push_back(host("main"));
        std::string hosts;
        for (const std::string& h : restHosts) hosts += (hosts.empty() ? "" : ",") + h;
        mWork = std::make_unique<test::TempDir>();
        mWork->write("server.json", R"({"virlo-im":{"hosts":[]},"rest":{"hosts":[)" + hosts + "]}}");
        mConfigs = std::make_shared<KXChatConfigs>(mWork->path(), mWork->path(), "org#app", 0);
        mConfigs->setDnsURL(service().url("/kalvexo/server.json"));
        mConfig = std::make_shared<KXConfigManager>(nullptr, std::make_shared<KXPathUtil>(mWork->path(), "", ""));
        mConfig->init(mConfigs);
        mConfig->setConfig("dns_time", std::to_string(KXTimeUtil::intTimestamp() + 3600000));
        mConfig->loginInfo().setLoginUser("alice");
        mConfig->loginInfo().setLoginToken("SECRET-TOKEN");
        mManager.reset();
        mManager = std::make_unique<KXCallManager>(nullptr, mConfig);
        KXCallManager::Timeouts timeouts;
        timeouts.mediaRequestSeconds = 5;
        mManager->setTimeouts(timeouts);
        return *mManager;
    }

    // The requests below the media paths, oldest first.
    static std::vector<RecordedRequest> mediaRequests() {
        std::vector<RecordedRequest> found;
        for (RecordedRequest& request : service().requests()) {
            if (request.url.rfind("/kalvexo/rtc/", 0) == 0) found.push_back(request);
        }
        return found;
    }
    static std::vector<std::pair<std::string, std::string>> headersNamed(const RecordedRequest& request,
                                                                         const std::string& name) {
        std::vector<std::pair<std::string, std::string>> lines;
        for (const auto& header : request.headers) {
            std::string lower;
            for (char c : header.first) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            if (lower == name) lines.push_back(header);
        }
        return lines;
    }

    test::FreshLog mLog;
    std::unique_ptr<test::TempDir> mWork;
    std::shared_ptr<KXChatConfigs> mConfigs;
    std::shared_ptr<KXConfigManager> mConfig;
    std::unique_ptr<KXCallManager> mManager;
};

TEST_F(KXCallMediaTest, EachOperationPostsTheTextToItsPath) {
    const std::vector<std::string> paths = {
        "/kalvexo/rtc/req/ticket",         "/kalvexo/rtc/chanage/roles",     "/kalvexo/rtc/kick/member",
        "/kalvexo/rtc/disband/conference", "/kalvexo/rtc/select/confr",      "/kalvexo/rtc/confr/attrs/update",
        "/kalvexo/rtc/role/degrade"};
    KXCallManager& calls = manager();
    for (int op = 0; op < 7; ++op) {
        SCOPED_TRACE(op);
        service().reset();
        const std::string answer = R"({"error":0,"ticket":"SECRET-ANSWER-)" + std::to_string(op) + "\"}";
        service().next(ServiceReply().at(paths[op]).withBody(answer));
        KXError error(5, "");
        EXPECT_EQ(calls.requestMediaFromServer(static_cast<KXMediaRestOp>(op), kBody, error), answer);
        EXPECT_EQ(error.code, 0);
        const auto sent = mediaRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        // The base URL without the key path.
        EXPECT_EQ(sent[0].url, paths[op]);
        EXPECT_EQ(sent[0].listener, service().address("main"));
        EXPECT_EQ(headersNamed(sent[0], "content-type"),
                  (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
        EXPECT_TRUE(headersNamed(sent[0], "authorization").empty());
        EXPECT_EQ(sent[0].body, kBody);
    }
}

TEST_F(KXCallMediaTest, AnswersAndTheirCodes) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        int code;
        bool answered;  // the answer text comes back
    } cases[] = {
        {"error 0", 200, R"({"error":0,"confr":"SECRET-ANSWER"})", 0, true},
        {"error 0 with 201", 201, R"({"error":0})", 0, true},
        {"error -709", 200, R"({"error":-709,"x":"SECRET-ANSWER"})", 505, false},
        {"error -708", 200, R"({"error":-708})", 305, false},
        {"error -707", 200, R"({"error":-707})", 5, false},
        {"error -706", 200, R"({"error":-706})", 505, false},
        {"error -200", 200, R"({"error":-200})", 102, false},
        {"another error", 200, R"({"error":17})", 1, false},
        {"not JSON", 200, "SECRET-ANSWER", 1, false},
        {"no error member", 200, R"({"confr":"SECRET-ANSWER"})", 1, false},
        {"error as a string", 200, R"({"error":"0"})", 1, false},
        {"not an object", 200, "[0]", 1, false},
        {"404", 404, R"({"error":0})", 204, false},
        {"401", 401, R"({"error":0})", 202, false},
        {"504", 504, "", 300, false},
        {"500", 500, R"({"error":0})", 1, false},
        {"302", 302, "", 1, false},
    };
    KXCallManager& calls = manager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().next(ServiceReply().at(kSelectPath).withStatus(c.status).withBody(c.body));
        KXError error;
        const std::string result = calls.requestMediaFromServer(kSelect, kBody, error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(result, c.answered ? c.body : std::string());
        EXPECT_EQ(mediaRequests().size(), 1u);
    }
    EXPECT_EQ(mLog.linesContaining("requestMediaFromServer failed: -708").size(), 1u);
    EXPECT_EQ(mLog.linesContaining("requestMediaFromServer failed: 0").size(), 2u);
}

// A media request of the login whose answer is held ends at the logout, at once and with 201; the
// request time-out (here 5 s) is not what ends it.
TEST_F(KXCallMediaTest, ALogoutEndsAHeldRequestAtOnceWith201) {
    KXCallManager& calls = manager();
    mConfig->renewTransferCancelFlag();
    service().next(ServiceReply().at(kSelectPath).heldBack());
    KXError error;
    auto pending = std::async(std::launch::async, [&] { return calls.requestMediaFromServer(kSelect, kBody, error); });
    ASSERT_TRUE(test::waitUntil([] { return !mediaRequests().empty(); }, std::chrono::seconds(10)));
    mConfig->cancelTransfers();
    // The flag is read at the next progress report, about once a second.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(pending.get(), "");
    EXPECT_EQ(error.code, KXError::USER_NOT_LOGIN);
    EXPECT_EQ(mediaRequests().size(), 1u);
}

// -6 and a second -5 cannot come from loopback: the client's transfer hook gives them.
TEST_F(KXCallMediaTest, OneMoreAttemptAfterMinusFiveOrSix) {
    struct Case {
        const char* name;
        std::vector<int64_t> results;
        int code;
        size_t attempts;
        bool nextHost;  // the second attempt goes to the next host
        size_t served;  // requests that reached the service
    } cases[] = {
        {"-6 then the answer", {-6}, 0, 2, false, 1},
        {"-6 twice", {-6, -6}, 300, 2, false, 0},
        {"-6 then 404: the second code is final", {-6, 404}, 204, 2, false, 0},
        {"-6 then -5: no third attempt", {-6, -5}, 300, 2, false, 0},
        {"-5 then the answer on the next host", {-5}, 0, 2, true, 1},
        {"-5 twice", {-5, -5}, 300, 2, true, 0},
        {"-5 then -6: no third attempt", {-5, -6}, 300, 2, true, 0},
        {"-4", {-4}, 1, 1, false, 0},
        {"-3", {-3}, 300, 1, false, 0},
        {"-2", {-2}, 1, 1, false, 0},
        {"-1", {-1}, 1, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        KXCallManager& calls = manager({host("main"), host("second-port")});
        service().next(ServiceReply().at(kSelectPath).withBody(R"({"error":0})").repeated(2));
        Transfers transfers(c.results);
        KXError error;
        const std::string result = calls.requestMediaFromServer(kSelect, kBody, error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(result, c.code == 0 ? R"({"error":0})" : "");
        const auto urls = transfers.urls();
        ASSERT_EQ(urls.size(), c.attempts);
        // The list is shuffled when it is loaded: either host may come first.
        const std::vector<std::string> both = {service().url(kSelectPath), service().url(kSelectPath, "second-port")};
        EXPECT_TRUE(urls[0] == both[0] || urls[0] == both[1]) << urls[0];
        if (c.attempts == 2) {
            EXPECT_EQ(urls[1] != urls[0], c.nextHost) << urls[1];
            EXPECT_TRUE(urls[1] == both[0] || urls[1] == both[1]) << urls[1];
        }
        EXPECT_EQ(mediaRequests().size(), c.served);
    }
}

TEST_F(KXCallMediaTest, TransportFailuresFromTheNetwork) {
    test::ClosedPort closed;
    // The list is shuffled when it is loaded; attempts 0: one or two, as the order falls.
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        int code;
        size_t attempts;
        std::vector<std::string> listeners;  // of the requests that arrived
    } cases[] = {
        {"a closed port", {hostAt("127.0.0.1", std::to_string(closed.port()), "http")}, 300, 1, {}},
        {"an unknown host moves to the next one", {hostAt("nohost.invalid", port("main"), "http"), host("second-port")},
         0, 0, {service().address("second-port")}},
        {"an unknown host without a next one", {hostAt("nohost.invalid", port("main"), "http")}, 300, 1, {}},
        {"never from https to http", {hostAt("nohost.invalid", port("main"), "https"), host("second-port")}, 300, 1,
         {}},
        {"an https host wherever it stands in the list", {host("main"), host("second-port", "https")}, 300, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        KXCallManager& calls = manager(c.hosts);
        service().next(ServiceReply().at(kSelectPath).withBody(R"({"error":0})"));
        Transfers transfers;
        KXError error;
        (void)calls.requestMediaFromServer(kSelect, kBody, error);
        EXPECT_EQ(error.code, c.code);
        if (c.attempts > 0) {
            EXPECT_EQ(transfers.urls().size(), c.attempts);
        } else {
            EXPECT_GE(transfers.urls().size(), 1u);
            EXPECT_LE(transfers.urls().size(), 2u);
        }
        std::vector<std::string> listeners;
        for (const RecordedRequest& request : mediaRequests()) {
            listeners.push_back(request.listener);
            EXPECT_EQ(request.url, kSelectPath);
            EXPECT_EQ(request.body, kBody);
        }
        EXPECT_EQ(listeners, c.listeners);
    }
}

TEST_F(KXCallMediaTest, AnOperationOutsideTheTableSendsNothing) {
    KXCallManager& calls = manager();
    Transfers transfers;
    for (int op : {7, 8, -1, 1000}) {
        KXError error;
        EXPECT_EQ(calls.requestMediaFromServer(static_cast<KXMediaRestOp>(op), kBody, error), "");
        EXPECT_EQ(error.code, 1) << op;
        EXPECT_EQ(KXCallManager::mediaRestPath(static_cast<KXMediaRestOp>(op)), "") << op;
    }
    EXPECT_TRUE(transfers.urls().empty());
    EXPECT_TRUE(mediaRequests().empty());
}

TEST_F(KXCallMediaTest, TheRequestTimeOutIsSettable) {
    EXPECT_EQ(KXCallManager::Timeouts().mediaRequestSeconds, 60);
    EXPECT_EQ(KXCallManager::Timeouts().ticketWaitMs, 60000);
    KXCallManager& calls = manager();
    KXCallManager::Timeouts timeouts = calls.timeouts();
    timeouts.mediaRequestSeconds = 1;
    calls.setTimeouts(timeouts);
    service().next(ServiceReply().at(kSelectPath).withBody(R"({"error":0})").after(2500));
    KXError error;
    EXPECT_EQ(calls.requestMediaFromServer(kSelect, kBody, error), "");
    EXPECT_EQ(error.code, 1);  // -4, a time-out, is none of the table's results
    EXPECT_EQ(mediaRequests().size(), 1u);
}

TEST_F(KXCallMediaTest, WithoutAnAcceptableHostNothingIsSent) {
    KXCallManager& calls = manager();
    mConfigs->setUsingHttpsOnly(true);
    Transfers transfers;
    KXError error;
    EXPECT_EQ(calls.requestMediaFromServer(kSelect, kBody, error), "");
    EXPECT_EQ(error.code, 300);
    EXPECT_TRUE(transfers.urls().empty());
}

}  // namespace
}  // namespace kalvexo
