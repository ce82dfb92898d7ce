#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "config/kxdnsmanager.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxtimeutil.h"
#include "support/kxtestchatserver.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestports.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using Host = KXDNSManager::Host;

using test::FreshLog;

using test::ServiceReply;

[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();
auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));

test::TestChatServer& chat() { return gChat->server(); }

constexpr const char* kListPath = "/kalvexo/server.json";

std::string chatList(const std::vector<std::string>& ips) {
    std::string hosts;
    for (const std::string& ip : ips)
        hosts += std::string(hosts.empty() ? "" : ",") + "{\"ip\":\"" + ip + "\"}";
    return "{\"virlo-im\": {\"hosts\": [" + hosts + "]}}";
}

std::vector<std::string> ipsOf(const std::vector<Host>& hosts) {
    std::vector<std::string> ips;
    for (const Host& host : hosts) ips.push_back(host.ip);
    return ips;
}

// The default server-list address is the HTTP service's main listener, the numeric fallback its
// second port, every TCP resolver the chat server's server-list port.
class DnsDownloadTest : public test::HttpServiceTest {
protected:
    DnsDownloadTest()
        : mConfigs(std::make_shared<KXChatConfigs>(mDir.path(), mDir.path(), "org#app", 7)),
          mConfigManager(nullptr, std::make_shared<KXPathUtil>(mDir.path(), "", "")) {
        mConfigManager.updateChatConfigs(mConfigs);
        mManager = std::make_unique<KXDNSManager>(&mConfigManager);
        mServers.serverListAddress = service().address("main");
        mServers.fallbackAddress = service().address("second-port");
        mServers.tcpResolverAddresses = {"127.0.0.1"};
        mServers.tcpFallbackAddress = "127.0.0.1";
        mServers.tcpPort = chat().dnsPort();
        mManager->setBuiltInServers(mServers);
        KXDNSManager::Timeouts timeouts;
        timeouts.httpSeconds = 5;
        timeouts.tcpConnectSeconds = 5;
        timeouts.tcpReceiveMicros = 300000;
        mManager->setTimeouts(timeouts);
    }

    void SetUp() override {
        test::HttpServiceTest::SetUp();
        chat().reset();
    }

    // The file version is the held list's: "1" before any list, empty after one without it.
    std::string query(const std::string& fileVersion = "1") const {
        return "?sdk_version=3.2.0&app_key=org%23app&file_version=" + fileVersion;
    }
    std::string address(int port) const { return "127.0.0.1:" + std::to_string(port); }

    std::vector<std::string> tcpRequests() {
        std::vector<std::string> requests;
        const rapidjson::Document entries = chat().get("received?kind=dns");
        for (const auto& entry : entries.GetArray()) requests.push_back(entry["request"].GetString());
        return requests;
    }

    std::string dnsTime() {
        std::string text;
        if (!mConfigManager.getConfig(KXDNSManager::KEY_DNS_TIME, text)) return "(none)";
        return text;
    }

    void serve(const std::string& list, int times = 1) {
        service().next(ServiceReply().at(kListPath).withBody(list).repeated(times));
    }

    test::TempDir mDir;
    std::shared_ptr<KXChatConfigs> mConfigs;
    KXConfigManager mConfigManager;
    std::unique_ptr<KXDNSManager> mManager;
    KXDNSManager::BuiltInServers mServers;
};

TEST_F(DnsDownloadTest, HttpListIsCachedByteForByte) {
    // Spacing, escapes and a non-ASCII name that a re-serialisation would change.
    const std::string list =
        "{ \"virlo-im\" : {\"hosts\":[{\"domain\":\"caf\xC3\xA9.test\",\"port\":\"5222\"}]},\n"
        "  \"deploy_name\":\"a\\u0041\", \"extra\": [1, 2.50]}\n";
    serve(list);
    const int64_t before = KXTimeUtil::intTimestamp();
    KXErrorPtr result = mManager->getDnsListFromServer();
    const int64_t after = KXTimeUtil::intTimestamp();
    ASSERT_EQ(result->code, 0) << result->description;
    EXPECT_FALSE(mManager->isDnsHijacked());

    const auto requests = service().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, kListPath + query());
    EXPECT_EQ(test::TempDir::read(mManager->dnsFilePath()), list);
    EXPECT_FALSE(KXPathUtil::isFileExist(mManager->dnsFilePath() + ".tmp"));
    EXPECT_EQ(mManager->deployName(), "aA");

    const int64_t validBefore = mManager->validBefore();
    EXPECT_GE(validBefore, before + KXDNSManager::DNSXML_DOWNLOADTIME_INTERVAL);
    EXPECT_LE(validBefore, after + KXDNSManager::DNSXML_DOWNLOADTIME_INTERVAL);
    EXPECT_EQ(dnsTime(), std::to_string(validBefore));
    EXPECT_NE(test::TempDir::read(mDir.file("config.json")).find(std::to_string(validBefore)),
              std::string::npos);
    EXPECT_TRUE(tcpRequests().empty());
}

TEST_F(DnsDownloadTest, TransportFailuresGoToTheFallbackThenTcp) {
    test::ClosedPort closedDefault;
    test::ClosedPort closedFallback;
    mServers.serverListAddress = address(closedDefault.port());
    mServers.fallbackAddress = address(closedFallback.port());
    mManager->setBuiltInServers(mServers);
    const std::string list = chatList({"10.0.0.1", "10.0.0.2"});
    chat().post("dns", "{\"body\":" + test::jsonString(list) + "}");

    FreshLog log;
    KXErrorPtr result = mManager->getDnsListFromServer();
    ASSERT_EQ(result->code, 0) << result->description;
    EXPECT_TRUE(mManager->isDnsHijacked());

    const auto urls = log.linesContaining("buildUrl(): http");
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_NE(urls[0].find("buildUrl(): " + mManager->DNSUrl() + query()), std::string::npos) << urls[0];
    EXPECT_NE(urls[1].find("buildUrl(): " + mManager->DNSIp() + query()), std::string::npos) << urls[1];
    EXPECT_EQ(tcpRequests(), std::vector<std::string>{mManager->buildReq()});
    // The file holds the list taken out of the reply.
    EXPECT_EQ(test::TempDir::read(mManager->dnsFilePath()), list);
    EXPECT_EQ(dnsTime(), std::to_string(mManager->validBefore()));
    const auto ips = ipsOf(mManager->hosts(KXDNSManager::IM));
    EXPECT_EQ(std::set<std::string>(ips.begin(), ips.end()), (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));

    // The next download starts with the mark cleared.
    mServers.serverListAddress = service().address("main");
    mManager->setBuiltInServers(mServers);
    serve(list);
    ASSERT_EQ(mManager->getDnsListFromServer()->code, 0);
    EXPECT_FALSE(mManager->isDnsHijacked());
}

TEST_F(DnsDownloadTest, StatusAndParseFailuresStayOnTheUrlAndKeepTheHeldList) {
    serve(chatList({"10.0.0.1"}));
    ASSERT_EQ(mManager->getDnsListFromServer()->code, 0);
    const int64_t validBefore = mManager->validBefore();
    const std::string cached = test::TempDir::read(mManager->dnsFilePath());
    service().reset();

    service().next(ServiceReply().at(kListPath).withStatus(503).withBody("busy"));
    service().next(ServiceReply().at(kListPath).withBody("<html>sign in to the network</html>"));
    chat().post("dns", R"({"close":true,"times":3})");
    KXErrorPtr result = mManager->getDnsListFromServer();
    EXPECT_EQ(result->code, 304);  // the TCP fetch's code

    const auto requests = service().requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.listener, service().address("main"));
        EXPECT_EQ(request.url, kListPath + query(""));
    }
    EXPECT_EQ(tcpRequests().size(), 3u);
    EXPECT_EQ(ipsOf(mManager->hosts(KXDNSManager::IM)), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(mManager->validBefore(), validBefore);
    EXPECT_EQ(dnsTime(), std::to_string(validBefore));
    EXPECT_EQ(test::TempDir::read(mManager->dnsFilePath()), cached);
    EXPECT_FALSE(mManager->isDnsHijacked());
    Host host;
    EXPECT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, true)->code, 0);
    EXPECT_EQ(host.ip, "10.0.0.1");
}

TEST_F(DnsDownloadTest, CustomUrlIsUsedVerbatimAndNeverFallsBackToTcp) {
    mConfigs->setDnsURL(service().url("/custom/list.json?tenant=a&x=%41"));
    service().next(ServiceReply().withStatus(500).repeated(2));
    test::ClosedPort closed;
    mServers.fallbackAddress = address(closed.port());
    mManager->setBuiltInServers(mServers);
    EXPECT_EQ(mManager->getDnsListFromServer()->code, 304);
    auto requests = service().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, "/custom/list.json?tenant=a&x=%41");
    EXPECT_EQ(requests[1].url, "/custom/list.json?tenant=a&x=%41");
    EXPECT_TRUE(tcpRequests().empty());

    // A network failure keeps the custom address too.
    test::ClosedPort closedCustom;
    mConfigs->setDnsURL(closedCustom.url("/custom.json"));
    FreshLog log;
    EXPECT_EQ(mManager->getDnsListFromServer()->code, 300);
    EXPECT_EQ(log.linesContaining("buildUrl(): use custom dns").size(), 2u);
    EXPECT_TRUE(tcpRequests().empty());

    // Once a list is held, its resolvers come first.
    service().reset();
    mConfigs->setDnsURL(service().url("/custom.json"));
    const std::string second = service().address("second-port");
    const std::string withResolver =
        "{\"virlo-im\": {}, \"resolver\": {\"hosts\": [{\"ip\": \"127.0.0.1\", \"port\": \"" +
        second.substr(second.find(':') + 1) +
        "\", \"protocol\": \"http\"}]}, \"tcp_resolver\": {\"hosts\": [{\"ip\": \"127.0.0.9\"}]}}";
    service().next(ServiceReply().withBody(withResolver).repeated(2));
    ASSERT_EQ(mManager->getDnsListFromServer()->code, 0);
    EXPECT_TRUE(mManager->hosts(KXDNSManager::TCP_RESOLVER).empty());
    ASSERT_EQ(mManager->getDnsListFromServer()->code, 0);
    requests = service().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, "/custom.json");
    EXPECT_EQ(requests[1].listener, service().address("second-port"));
    EXPECT_EQ(requests[1].url, kListPath + query(""));
}

TEST_F(DnsDownloadTest, HttpsOnlyUsesNoPlainFallback) {
    mConfigs->setUsingHttpsOnly(true);
    test::ClosedPort closed;
    mServers.serverListAddress = address(closed.port());
    mManager->setBuiltInServers(mServers);
    FreshLog log;
    KXErrorPtr result = mManager->getDnsListFromServer();
    EXPECT_EQ(result->code, 300);
    const auto urls = log.linesContaining("buildUrl(): http");
    ASSERT_EQ(urls.size(), 2u);
    for (const auto& url : urls) {
        EXPECT_NE(url.find("buildUrl(): " + mManager->DNSUrl_HTTPS() + query()), std::string::npos) << url;
    }
    EXPECT_TRUE(service().requests().empty());  // the plain fallback address was not asked
    EXPECT_TRUE(tcpRequests().empty());
    EXPECT_FALSE(mManager->isDnsHijacked());
}

TEST_F(DnsDownloadTest, TwoCallersShareOneDownload) {
    service().next(ServiceReply().at(kListPath).withBody(chatList({"10.0.0.1"})).after(800));
    KXErrorPtr first;
    std::thread firstCaller([&] { first = mManager->getDnsListFromServer(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (service().requests().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    KXErrorPtr second;
    std::thread secondCaller([&] { second = mManager->getDnsListFromServer(); });
    firstCaller.join();
    secondCaller.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->code, 0);
    EXPECT_EQ(second->code, 0);
    EXPECT_EQ(service().requests().size(), 1u);
    EXPECT_EQ(ipsOf(mManager->hosts(KXDNSManager::IM)), std::vector<std::string>{"10.0.0.1"});
}

TEST_F(DnsDownloadTest, UnwritableCacheKeepsDnsTime) {
    ASSERT_EQ(mkdir(mManager->dnsFilePath().c_str(), 0755), 0);
    serve(chatList({"10.0.0.1"}));
    FreshLog log;
    ASSERT_EQ(mManager->getDnsListFromServer()->code, 0);
    EXPECT_EQ(dnsTime(), "(none)");
    EXPECT_FALSE(log.linesContaining("dns_time kept").empty());
    // The list just downloaded is used all the same.
    EXPECT_GT(mManager->validBefore(), KXTimeUtil::intTimestamp());
    Host host;
    ASSERT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, true)->code, 0);
    EXPECT_EQ(host.ip, "10.0.0.1");
    EXPECT_FALSE(KXPathUtil::isFileExist(mManager->dnsFilePath() + ".tmp"));
}

TEST_F(DnsDownloadTest, CheckDownloadsWithoutAUsableDnsTime) {
    for (const char* value : {"", "-1", "soon", "1000"}) {
        SCOPED_TRACE(value);
        service().reset();
        mManager->clearDnsConfig();
        if (*value != '\0')
            mConfigManager.setConfig(KXDNSManager::KEY_DNS_TIME, std::string(value));
        else
            mConfigManager.removeConfig(KXDNSManager::KEY_DNS_TIME);
        serve(chatList({"10.0.0.1"}));
        mManager->checkDNS();
        EXPECT_EQ(service().requests().size(), 1u);
        EXPECT_GT(mManager->validBefore(), KXTimeUtil::intTimestamp());
    }
    // Young: the cached file is read and nothing is downloaded.
    service().reset();
    mManager->clearDnsConfig();
    mConfigManager.setConfig(KXDNSManager::KEY_DNS_TIME, std::to_string(KXTimeUtil::intTimestamp() + 60000));
    mManager->checkDNS();
    EXPECT_TRUE(service().requests().empty());
    EXPECT_EQ(ipsOf(mManager->hosts(KXDNSManager::IM)), std::vector<std::string>{"10.0.0.1"});
}

// A young "dns_time" vouches only for a cached list that is there: a missing, unreadable or broken
// cache means no valid list, so the check downloads instead of trusting empty lists for 72 hours.
TEST_F(DnsDownloadTest, YoungDnsTimeWithoutAUsableCacheDownloads) {
    const std::string path = mManager->dnsFilePath();
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"missing", [] {}},
        {"unreadable (a folder)", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
        {"broken", [&] { mDir.write("server.json", "{\"virlo-im\":"); }},
        {"empty", [&] { mDir.write("server.json", ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        mManager->clearDnsConfig();
        std::remove(path.c_str());
        rmdir(path.c_str());
        c.spoil();
        const int64_t young = KXTimeUtil::intTimestamp() + 60000;
        mConfigManager.setConfig(KXDNSManager::KEY_DNS_TIME, std::to_string(young));
        serve(chatList({"10.0.0.9"}));
        mManager->checkDNS();
        EXPECT_EQ(service().requests().size(), 1u);
        EXPECT_GT(mManager->validBefore(), young);
        Host host;
        ASSERT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, true)->code, 0);
        EXPECT_EQ(host.ip, "10.0.0.9");
    }
    rmdir(path.c_str());
}

TEST_F(DnsDownloadTest, RotationPastTheLastHostDownloadsAgain) {
    serve(chatList({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    serve(chatList({"10.0.1.1", "10.0.1.2"}));
    Host host;
    ASSERT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, true)->code, 0);
    const auto first = ipsOf(mManager->hosts(KXDNSManager::IM));
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(host.ip, first[0]);
    for (int i = 1; i < 3; ++i) {
        ASSERT_EQ(mManager->getNextAvailableHost(KXDNSManager::IM, host, true)->code, 0);
        EXPECT_EQ(host.ip, first[i]);
    }
    FreshLog log;
    ASSERT_EQ(mManager->getNextAvailableHost(KXDNSManager::IM, host, true)->code, 0);
    EXPECT_EQ(log.linesContaining("tried all candidates, download again").size(), 1u);
    const auto second = ipsOf(mManager->hosts(KXDNSManager::IM));
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(host.ip, second[0]);
    EXPECT_EQ(std::set<std::string>(second.begin(), second.end()),
              (std::set<std::string>{"10.0.1.1", "10.0.1.2"}));
    EXPECT_EQ(service().requests().size(), 2u);

    // A kind without hosts downloads on every next call.
    serve(chatList({"10.0.1.1"}), 2);
    for (int i = 0; i < 2; ++i) {
        Host rest;
        ASSERT_EQ(mManager->getNextAvailableHost(KXDNSManager::REST, rest, true)->code, 304);
    }
    EXPECT_EQ(service().requests().size(), 4u);
}

// ---- the list over TCP ----

TEST_F(DnsDownloadTest, TcpSecondAttemptSucceeds) {
    const std::string list = chatList({"10.0.0.7"});
    chat().post("dns", R"({"close":true})");
    chat().post("dns", "{\"split\":true,\"splitMs\":50,\"body\":" + test::jsonString(list) + "}");
    std::string text;
    KXErrorPtr result = mManager->getDnsListFromTCPServer(text);
    ASSERT_EQ(result->code, 0) << result->description;
    EXPECT_EQ(text, list);
    EXPECT_EQ(tcpRequests(), (std::vector<std::string>{mManager->buildReq(), mManager->buildReq()}));
    EXPECT_EQ(ipsOf(mManager->hosts(KXDNSManager::IM)), std::vector<std::string>{"10.0.0.7"});
}

TEST_F(DnsDownloadTest, TcpFailures) {
    struct Case {
        const char* script;
        int code;
    } cases[] = {
        {R"({"close":true,"times":3})", 304},          {R"({"silent":true,"times":3})", 304},
        {R"({"lengthDelta":2000000,"times":3})", 304},  // above the accepted reply size
        {R"({"status":201,"times":3})", 401},          {R"({"cmd":"nope","times":3})", 401},
        {R"({"reply":"not json","times":3})", 303},    {R"({"body":"{\"rest\":{}}","times":3})", 303},
    };
    for (const auto& c : cases) {
        chat().reset();
        chat().post("dns", c.script);
        std::string text;
        EXPECT_EQ(mManager->getDnsListFromTCPServer(text)->code, c.code) << c.script;
        EXPECT_EQ(tcpRequests().size(), 3u) << c.script;
    }
}

TEST_F(DnsDownloadTest, TcpGoesToTheHeldTcpResolvers) {
    // A list held from the cache: its TCP resolvers are the chat server (refusing first).
    test::ClosedPort closed;
    const std::string list =
        "{\"virlo-im\": {}, \"tcp_resolver\": {\"hosts\": [{\"ip\": \"127.0.0.1\", \"port\": \"" +
        std::to_string(closed.port()) + "\"}]}}";
    mServers.tcpResolverAddresses = {"127.0.0.1"};
    mServers.tcpFallbackAddress = "127.0.0.9";  // never used while a held list names resolvers
    mManager->setBuiltInServers(mServers);
    mDir.write("server.json", list);
    mConfigManager.setConfig(KXDNSManager::KEY_DNS_TIME, std::to_string(KXTimeUtil::intTimestamp() + 60000));
    mManager->checkDNS();
    const auto tcp = mManager->hosts(KXDNSManager::TCP_RESOLVER);
    ASSERT_EQ(tcp.size(), 2u);
    // The fetch re-reads the cached file, unshuffled: the refusing resolver first, then the built-in.
    chat().post("dns", "{\"body\":" + test::jsonString(chatList({"10.0.0.8"})) + "}");
    std::string text;
    ASSERT_EQ(mManager->getDnsListFromTCPServer(text)->code, 0);
    EXPECT_EQ(tcpRequests().size(), 1u);
    EXPECT_EQ(ipsOf(mManager->hosts(KXDNSManager::IM)), std::vector<std::string>{"10.0.0.8"});
}

// A one-shot TCP peer that keeps every byte of the request it reads and answers one framed reply.
class RawPeer {
public:
    explicit RawPeer(std::string reply) : mReply(std::move(reply)) {
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (mListener < 0 || bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            listen(mListener, 1) != 0) {
            throw std::runtime_error("raw peer: cannot listen");
        }
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { serve(); });
    }
    ~RawPeer() {
        shutdown(mListener, SHUT_RDWR);
        if (mThread.joinable()) mThread.join();
        close(mListener);
    }
    int port() const { return mPort; }
    // Valid after the exchange: the thread has ended once the client saw the reply.
    std::string received() {
        if (mThread.joinable()) mThread.join();
        return mReceived;
    }

private:
    void serve() {
        const int peer = accept(mListener, nullptr, nullptr);
        if (peer < 0) return;
        char buffer[4096];
        for (;;) {
            if (mReceived.size() >= 4) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(mReceived.data());
                const size_t length =
                    (size_t(bytes[0]) << 24) | (size_t(bytes[1]) << 16) | (size_t(bytes[2]) << 8) | bytes[3];
                if (mReceived.size() >= 4 + length) break;
            }
            const ssize_t got = read(peer, buffer, sizeof(buffer));
            if (got <= 0) break;
            mReceived.append(buffer, static_cast<size_t>(got));
        }
        const uint32_t length = htonl(static_cast<uint32_t>(mReply.size()));
        std::string framed(reinterpret_cast<const char*>(&length), 4);
        framed += mReply;
        (void)!write(peer, framed.data(), framed.size());
        close(peer);
    }

    std::string mReply;
    int mListener = -1;
    int mPort = 0;
    std::thread mThread;
    std::string mReceived;
};

TEST_F(DnsDownloadTest, TcpRequestBytesAndLengthPrefixAreExact) {
    mConfigs->setAppKey("org#\"a\"\\pp");
    RawPeer peer(R"({"cmd":"dns","status":200,"payload":{"type":"json","body":"B"}})");
    std::string text;
    ASSERT_EQ(mManager->DownloadDNSFile("127.0.0.1", peer.port(), text)->code, 0);
    EXPECT_EQ(text, R"({"cmd":"dns","status":200,"payload":{"type":"json","body":"B"}})");
    const std::string request =
        "{\"cmd\": \"dns\",\"payload\" :{\"app_key\": \"org#\\\"a\\\"\\\\pp\",\"file_version\" : \"1\","
        "\"type\" : \"json\"}}\r\n";
    const std::string received = peer.received();
    ASSERT_EQ(received.size(), 4 + request.size());
    EXPECT_EQ(received.substr(0, 4), std::string("\0\0\0", 3) + static_cast<char>(request.size()));
    EXPECT_EQ(received.substr(4), request);

    // The key survives as a JSON string.
    rapidjson::Document json;
    json.Parse(request.c_str());
    ASSERT_FALSE(json.HasParseError());
    EXPECT_STREQ(json["payload"]["app_key"].GetString(), "org#\"a\"\\pp");
}

}  // namespace
}  // namespace kalvexo
