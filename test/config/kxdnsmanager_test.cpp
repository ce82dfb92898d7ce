/*
 * Tests how KXDNSManager parses a server list, picks hosts and URLs from it, and caches it. Most
 * tests use a fixture that joins option objects, a config manager and the manager under test over
 * a temporary directory, with ports that refuse connections as built-in servers. Lists arrive as
 * JSON through parseDnsServer or the cached server.json, and tests then read them back through
 * hosts(), buildUrl() and the host getters. Those getters also need a validity time, so rotation
 * tests call hold() first, while pure parsing tests call parseDnsServer directly. Options are
 * shared with the manager, so a test can change them between calls.
 */
#include "config/kxdnsmanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "kxstl.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxtimeutil.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestports.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using Host = KXDNSManager::Host;

using test::FreshLog;

// ---- the host record ----

TEST(KXDNSManagerHostTest, UrlForms) {
    struct Case {
        Host host;
        const char* url;
    } cases[] = {
        {Host("chat.example.test", "", 5222, ""), "http://chat.example.test:5222"},
        {Host("name", "127.0.0.1", -1, "HTTPS"), "HTTPS://127.0.0.1"},
        {Host("name", "", 443, "https"), "https://name:443"},
        {Host("", "", -1, "ftp"), "http://"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.host.toUrl(), c.url);
}

TEST(KXDNSManagerHostTest, LockedListCopiesAndMovesHosts) {
    // Three hosts are needed so that erasing the first one shifts two others. The address and
    // domain checks then show that whole records moved down, not just the size.
    KXVector<Host> hosts;
    hosts.push_back(Host("a", "10.0.0.1", 1, "http"));
    hosts.push_back(Host("b", "10.0.0.2", 2, "https"));
    hosts.push_back(Host("c", "10.0.0.3", 3, ""));
    hosts.erase(hosts.begin());  // closes the gap by move assignment
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].getAddress(), "10.0.0.2");
    EXPECT_EQ(hosts[1].domain, "c");

    // After the move the source list must be empty yet still usable, since the next step pushes a
    // host back into it.
    KXVector<Host> moved(std::move(hosts));
    EXPECT_TRUE(hosts.empty());
    hosts.push_back(moved[1]);
    EXPECT_EQ(hosts[0].getPort(), 3);
    // Clearing the list the host was copied from shows that the copy has its own strings: "c" must
    // still be readable afterwards.
    moved.clear();
    EXPECT_EQ(hosts[0].domain, "c");
}

TEST(KXDNSManagerHostTest, ShuffleKeepsEveryHostOnce) {
    KXVector<Host> hosts;
    // The port doubles as the host's index, so each host can be recognised after the shuffle
    // without relying on its position.
    for (int i = 0; i < 6; ++i) hosts.push_back(Host("h" + std::to_string(i), "", i, ""));
    KXDNSManager::randomServers(hosts);
    ASSERT_EQ(hosts.size(), 6u);
    // Six entries that mark all six slots leave no room for a duplicate or a lost host. The order
    // itself is not checked, because any order is a valid shuffle.
    std::vector<bool> seen(6, false);
    for (const Host& host : hosts.get()) seen[host.port] = true;
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(seen[i]) << i;

    // An empty list has no index to draw from, so the shuffle must return without touching an
    // element.
    KXVector<Host> none;
    KXDNSManager::randomServers(none);
    EXPECT_TRUE(none.empty());
}

TEST(KXDNSManagerEncodingTest, UrlEncode) {
    // Letters, digits and "-_.~" pass through. Other bytes become "%" and two capital hex digits,
    // so a space is "%20" and not "+", and a two-byte UTF-8 character gives two groups, "%C3%A9".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"aZ09-_.~", "aZ09-_.~"},         {"a b", "a%20b"}, {"org/app", "org%2Fapp"}, {"\xC3\xA9", "%C3%A9"},
        {"#&=?%+", "%23%26%3D%3F%25%2B"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(KXDNSManager::url_encode(c.in), c.out) << c.in;
}

// ---- a manager over options in a temporary work path ----

// Any download a test sets off by accident goes to refusing loopback ports.
class DnsManagerTest : public ::testing::Test {
protected:
    // The initialisers use mDir.path(), so mDir has to be constructed before mConfigs and
    // mConfigManager. Members are built in the order of their declaration, not in the order
    // written here.
    DnsManagerTest()
        : mConfigs(std::make_shared<KXChatConfigs>(mDir.path(), mDir.path(), "org#app", 7)),
          mConfigManager(nullptr, std::make_shared<KXPathUtil>(mDir.path(), "", "")) {
        // The config manager shares this options object, so later calls on mConfigs change what
        // the manager sees without another update call.
        mConfigManager.updateChatConfigs(mConfigs);
        mManager = std::make_unique<KXDNSManager>(&mConfigManager);
        // The list address and the fallback address point at the same closed port, but the two TCP
        // resolvers have different loopback addresses so that tests can tell them apart in a host
        // list.
        KXDNSManager::BuiltInServers servers;
        servers.serverListAddress = "127.0.0.1:" + std::to_string(mClosedHttp.port());
        servers.fallbackAddress = "127.0.0.1:" + std::to_string(mClosedHttp.port());
        servers.tcpResolverAddresses = {"127.0.0.2", "127.0.0.3"};
        servers.tcpFallbackAddress = "127.0.0.1";
        servers.tcpPort = mClosedTcp.port();
        mManager->setBuiltInServers(servers);
    }

    // Holds a list without shuffling it: a young "dns_time" lets checkDNS adopt a validity over a
    // cached list with no hosts (nothing to shuffle), which then goes; the text is parsed in.
    void hold(const std::string& list) {
        // The cached file must parse for checkDNS to adopt a validity. A "virlo-im" object is what
        // makes a list acceptable, and its empty host array satisfies that.
        mDir.write("server.json", R"({"virlo-im": {"hosts": []}})");
        // The time has to lie in the future, or checkDNS would not treat the cached file as still
        // usable. It must be set before the checkDNS call that reads it.
        mConfigManager.setConfig(KXDNSManager::KEY_DNS_TIME,
                                 std::to_string(KXTimeUtil::intTimestamp() + 3600 * 1000));
        mManager->checkDNS();
        // -1 means that no list is held. An ASSERT in a helper leaves only the helper, so a
        // calling test goes on after a failure here, and its later checks may fail as well.
        ASSERT_NE(mManager->validBefore(), -1);
        // With the file gone, later loads cannot pick up the empty list again.
        // RejectedTextKeepsTheHeldList depends on this for its missing file case.
        ASSERT_EQ(std::remove(mManager->dnsFilePath().c_str()), 0);
        ASSERT_EQ(mManager->parseDnsServer(list, false)->code, 0) << list;
    }

    // Reduces each host to its ip, or its domain when it has no ip, in list order. Comparing the
    // result checks content, count and order at once.
    std::vector<std::string> addresses(KXDNSManager::KXHostType type) const {
        std::vector<std::string> out;
        for (const Host& host : mManager->hosts(type)) out.push_back(host.getAddress());
        return out;
    }

    // The order of these members matters. The directory comes first because the others take its
    // path, and mManager comes last because it holds a plain pointer to mConfigManager.
    // Destruction runs in reverse, so the manager goes before what it points at.
    test::TempDir mDir;
    test::ClosedPort mClosedHttp;
    test::ClosedPort mClosedTcp;
    std::shared_ptr<KXChatConfigs> mConfigs;
    KXConfigManager mConfigManager;
    std::unique_ptr<KXDNSManager> mManager;
};

// Numbers and flags are written as strings here, since that is the form the parser reads. The list
// also holds odd hosts on purpose: one with only an ip, a port of "12x", and an empty object.
const char* const kFullList = R"({
  "deploy_name": "east",
  "gcm_enabled": "true",
  "file_version": "7",
  "valid_before": 123,
  "tcp_resolver": {"hosts": [{"domain": "t.example.test", "ip": "10.1.0.1", "port": "3030", "protocol": "https"}]},
  "resolver": {"hosts": [
    {"domain": "r1.example.test", "port": "80", "protocol": "http"},
    {"domain": "r2.example.test", "port": "443", "protocol": "https"},
    {"ip": "10.2.0.3", "protocol": "HTTPS"}]},
  "rest": {"hosts": [
    {"domain": "a.example.test", "port": "80", "protocol": "http"},
    {"domain": "b.example.test", "port": "443", "protocol": "https"}]},
  "virlo-im": {"hosts": [
    {"domain": "c1.example.test", "ip": "10.3.0.1", "port": "6717", "protocol": "tcp"},
    {"domain": "c2.example.test", "port": "12x"},
    {}]},
  "serving_config": {"serving_type": "1", "delay_seconds": "30", "idle_seconds": "60"},
  "heartbeat_time": {
    "mobile_heartbeat": {"default_interval": "1000", "min_interval": "2000", "max_interval": "3000"},
    "wifi_heartbeat": {"default_interval": "4000", "min_interval": "5000", "max_interval": "6000"}},
  "ext_config": {"gd_discover_key": "disc", "gd_location_key": "loc"}
})";

TEST_F(DnsManagerTest, FullListFillsEveryRecord) {
    hold(kFullList);
    EXPECT_EQ(mManager->deployName(), "east");
    // Two versions exist side by side: "7" is what the list says about itself, while
    // getFileVersion() still gives "1", the value that the TCP request sends.
    EXPECT_EQ(mManager->listFileVersion(), "7");
    EXPECT_EQ(mManager->getFileVersion(), "1");
    EXPECT_TRUE(mManager->isPushEnabled());
    EXPECT_EQ(mManager->locationDiscoverKey(), "disc");
    EXPECT_EQ(mManager->locationServiceKey(), "loc");

    EXPECT_EQ(addresses(KXDNSManager::RESOLVER),
              (std::vector<std::string>{"r1.example.test", "r2.example.test", "10.2.0.3"}));
    EXPECT_EQ(addresses(KXDNSManager::REST), (std::vector<std::string>{"a.example.test", "b.example.test"}));

    // "tcp_resolver" hosts (protocol not read), the resolvers on the TCP port, then the built-ins.
    const int tcpPort = mClosedTcp.port();
    const auto tcp = mManager->hosts(KXDNSManager::TCP_RESOLVER);
    // Six hosts are one from "tcp_resolver", three copied from "resolver" and two built-in ones.
    // The copies keep their scheme but lose their own port, so r2 with port 443 is also listed
    // with the TCP port.
    ASSERT_EQ(tcp.size(), 6u);
    EXPECT_EQ(tcp[0].toUrl(), "http://10.1.0.1:3030");
    EXPECT_EQ(tcp[0].protocol, "");
    EXPECT_EQ(tcp[1].toUrl(), "http://r1.example.test:" + std::to_string(tcpPort));
    EXPECT_EQ(tcp[3].toUrl(), "HTTPS://10.2.0.3:" + std::to_string(tcpPort));
    // A built-in resolver carries the fallback address as its domain and its own address as its
    // ip, so both fields are checked.
    EXPECT_EQ(tcp[4].domain, "127.0.0.1");
    EXPECT_EQ(tcp[4].ip, "127.0.0.2");
    EXPECT_EQ(tcp[5].ip, "127.0.0.3");
    EXPECT_EQ(tcp[5].port, tcpPort);

    const auto im = mManager->hosts(KXDNSManager::IM);
    ASSERT_EQ(im.size(), 3u);
    EXPECT_EQ(im[0].toUrl(), "http://10.3.0.1:6717");       // a scheme without "http" reads as http
    EXPECT_EQ(im[1].toUrl(), "http://c2.example.test:12");  // leading digits of the port
    // An empty object still takes a place in the list as a host without an address. Code that
    // selects hosts must therefore check the address and not only the index.
    EXPECT_EQ(im[2].getAddress(), "");
    EXPECT_EQ(im[2].toUrl(), "http://");

    auto& serving = mManager->getServingConfig();
    EXPECT_EQ(serving.servingType(), 1);
    EXPECT_EQ(serving.delaySeconds(), 30);
    EXPECT_EQ(serving.idleSeconds(), 60);
    const auto heartbeat = mManager->getHeartbeatConfig().values();
    EXPECT_TRUE(heartbeat.valid);
    EXPECT_EQ(heartbeat.mobileDefaultInterval, 1000);
    EXPECT_EQ(heartbeat.mobileMinInterval, 2000);
    EXPECT_EQ(heartbeat.mobileMaxInterval, 3000);
    EXPECT_EQ(heartbeat.wifiDefaultInterval, 4000);
    EXPECT_EQ(heartbeat.wifiMinInterval, 5000);
    EXPECT_EQ(heartbeat.wifiMaxInterval, 6000);
}

TEST_F(DnsManagerTest, SchemeFiltersFollowTheOptions) {
    const std::string list = R"({"virlo-im": {"hosts": []},
      "resolver": {"hosts": [{"domain": "p", "protocol": "http"}, {"domain": "s", "protocol": "https"},
                             {"domain": "S", "protocol": "HTTPS"}, {"domain": "e"}]},
      "rest": {"hosts": [{"domain": "p", "protocol": "http"}, {"domain": "s", "protocol": "https"},
                         {"domain": "S", "protocol": "HTTPS"}, {"domain": "e"}]}})";
    // The filters compare the scheme in lower case letters only. Without https the entry "s" goes,
    // under HTTPS only the entry "p" goes, and with both settings both go. "S" and "e" match
    // neither filter and stay in all four rows.
    struct Case {
        bool https;
        bool httpsOnly;
        std::vector<std::string> kept;
    } cases[] = {
        {true, false, {"p", "s", "S", "e"}},
        {false, false, {"p", "S", "e"}},
        {true, true, {"s", "S", "e"}},
        {false, true, {"S", "e"}},
    };
    for (const auto& c : cases) {
        // The options are applied while a list is parsed, so they have to be set before
        // parseDnsServer, and the list is parsed again for each row.
        mConfigs->setUsingHttps(c.https);
        mConfigs->setUsingHttpsOnly(c.httpsOnly);
        ASSERT_EQ(mManager->parseDnsServer(list, false)->code, 0);
        EXPECT_EQ(addresses(KXDNSManager::RESOLVER), c.kept) << c.https << c.httpsOnly;
        EXPECT_EQ(addresses(KXDNSManager::REST), c.kept) << c.https << c.httpsOnly;
    }
    // An empty scheme survives HTTPS only and is used as http.
    EXPECT_EQ(mManager->hosts(KXDNSManager::REST).back().toUrl(), "http://e");
}

TEST_F(DnsManagerTest, MinimalListHoldsOnlyTheBuiltInTcpResolvers) {
    // No validity is set here. Parsing alone fills the lists that hosts() returns, even though the
    // host getters would still refuse to hand out a host.
    ASSERT_EQ(mManager->parseDnsServer(R"({"virlo-im": {"hosts": []}})", false)->code, 0);
    EXPECT_TRUE(mManager->hosts(KXDNSManager::RESOLVER).empty());
    EXPECT_TRUE(mManager->hosts(KXDNSManager::IM).empty());
    EXPECT_TRUE(mManager->hosts(KXDNSManager::REST).empty());
    EXPECT_EQ(addresses(KXDNSManager::TCP_RESOLVER), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(mManager->listFileVersion(), "");

    // A custom list address drops every TCP resolver, the list's own ones included.
    mConfigs->setDnsURL("http://127.0.0.1:1/custom.json");
    // The full list would normally give six TCP resolvers, so an empty result shows that the
    // custom address suppressed them. The three HTTP resolvers are unaffected.
    ASSERT_EQ(mManager->parseDnsServer(kFullList, false)->code, 0);
    EXPECT_TRUE(mManager->hosts(KXDNSManager::TCP_RESOLVER).empty());
    EXPECT_EQ(mManager->hosts(KXDNSManager::RESOLVER).size(), 3u);
}

TEST_F(DnsManagerTest, RejectedTextKeepsTheHeldList) {
    hold(kFullList);
    // The held list has three IM hosts, so a rejected text that cleared or partly overwrote it
    // would show up as a different size.
    const auto before = mManager->hosts(KXDNSManager::IM);
    for (const char* text : {"", "[]", "{}", "not json", R"({"virlo-im": []})", R"({"virlo-im": {"hosts": [)",
                             "<html><body>sign in to the network</body></html>"}) {
        // The texts range from no JSON at all to valid JSON of the wrong shape. "{}" lacks
        // "virlo-im", and an array in its place is refused too, though an empty object there is
        // accepted. Rejection must come before any field is changed, which the deploy name and
        // serving type confirm.
        KXErrorPtr result = mManager->parseDnsServer(text, false);
        EXPECT_EQ(result->code, 303) << text;
        EXPECT_EQ(result->description, "Unknown server error");
        EXPECT_EQ(mManager->hosts(KXDNSManager::IM).size(), before.size()) << text;
        EXPECT_EQ(mManager->deployName(), "east");
        EXPECT_EQ(mManager->getServingConfig().servingType(), 1);
    }
    // The cached file is missing: still 303 and still the same list.
    EXPECT_EQ(mManager->LoadDNSConfig()->code, 303);
    EXPECT_EQ(mManager->hosts(KXDNSManager::REST).size(), 2u);
}

TEST(KXDNSManagerParseTest, RejectedTextOnAFreshManagerLeavesEveryListEmpty) {
    test::TempDir dir;
    KXConfigManager configManager(nullptr, std::make_shared<KXPathUtil>(dir.path(), "", ""));
    configManager.updateChatConfigs(std::make_shared<KXChatConfigs>(dir.path(), dir.path(), "o#a", 1));
    KXDNSManager manager(&configManager);
    EXPECT_EQ(manager.parseDnsServer("[]", false)->code, 303);
    // The loop covers every list, including the TCP resolvers. The built-in ones are added only
    // when a list is accepted, so a rejected text must not leave them behind.
    for (int type = 0; type < KXDNSManager::kHostTypeCount; ++type) {
        EXPECT_TRUE(manager.hosts(static_cast<KXDNSManager::KXHostType>(type)).empty()) << type;
    }
    EXPECT_EQ(manager.dnsFilePath(), dir.path() + "/server.json");
}

TEST_F(DnsManagerTest, MembersOfAnotherTypeCountAsAbsent) {
    // The first list gives each field a value that differs from its default. Without that, the
    // checks below could not tell a field that was kept from one that was reset.
    hold(R"({"virlo-im": {"hosts": [{"domain": "keep"}]}, "gcm_enabled": "true",
             "serving_config": {"serving_type": "2"}, "ext_config": {"gd_discover_key": "d", "gd_location_key": "l"},
             "heartbeat_time": {"mobile_heartbeat": {"default_interval": "1"}, "wifi_heartbeat": {}}})");
    ASSERT_EQ(mManager
                  ->parseDnsServer(R"({
        "deploy_name": 5, "file_version": ["x"], "gcm_enabled": true,
        "resolver": [{"domain": "x"}],
        "rest": {"hosts": {"domain": "x"}},
        "virlo-im": {"hosts": ["x", 7, null, {"domain": 1, "ip": "10.0.0.9", "port": 443, "protocol": {}}]},
        "serving_config": {"serving_type": 1, "delay_seconds": "x", "idle_seconds": null},
        "heartbeat_time": [],
        "ext_config": {"gd_discover_key": 3}})",
                                   false)
                  ->code,
              0);
    // Deploy name and file version go back to empty when the new list has no string for them,
    // unlike the push flag, which keeps its earlier value.
    EXPECT_EQ(mManager->deployName(), "");
    EXPECT_EQ(mManager->listFileVersion(), "");
    EXPECT_TRUE(mManager->isPushEnabled());  // a list without a string flag leaves it
    EXPECT_TRUE(mManager->hosts(KXDNSManager::RESOLVER).empty());
    EXPECT_TRUE(mManager->hosts(KXDNSManager::REST).empty());
    const auto im = mManager->hosts(KXDNSManager::IM);
    // Of the four entries only the object becomes a host; the string, the number and the null are
    // skipped. In that object just the ip is a string, so the numeric port 443 is not read and the
    // URL has no port.
    ASSERT_EQ(im.size(), 1u);
    EXPECT_EQ(im[0].toUrl(), "http://10.0.0.9");
    // The serving record always starts over; "x" reads as 0; heartbeat and keys stay as they were.
    EXPECT_EQ(mManager->getServingConfig().servingType(), 0);
    EXPECT_EQ(mManager->getServingConfig().delaySeconds(), 0);
    // "delay_seconds" is a string and gets converted, giving 0, while "idle_seconds" is null,
    // counts as absent and keeps its default of 180.
    EXPECT_EQ(mManager->getServingConfig().idleSeconds(), 180);
    const auto heartbeat = mManager->getHeartbeatConfig().values();
    EXPECT_TRUE(heartbeat.valid);
    EXPECT_EQ(heartbeat.mobileDefaultInterval, 1);
    // The first list had an empty "wifi_heartbeat" object, so its interval is the default of
    // 120000 while the mobile one was read as 1. The later array in place of "heartbeat_time"
    // changed neither.
    EXPECT_EQ(heartbeat.wifiDefaultInterval, 120000);
    EXPECT_EQ(mManager->locationDiscoverKey(), "d");
    EXPECT_EQ(mManager->locationServiceKey(), "l");

    // "True" is not "true"; a missing heartbeat object clears the valid mark.
    ASSERT_EQ(mManager
                  ->parseDnsServer(R"({"virlo-im": {}, "gcm_enabled": "True",
        "heartbeat_time": {"mobile_heartbeat": {}}})",
                                   false)
                  ->code,
              0);
    EXPECT_FALSE(mManager->isPushEnabled());
    // Only the mobile object is given here, and both are needed for a valid record. The mobile
    // interval also goes from 1 to its default of 180000, so values of the earlier list do not
    // linger.
    EXPECT_FALSE(mManager->getHeartbeatConfig().values().valid);
    EXPECT_EQ(mManager->getHeartbeatConfig().values().mobileDefaultInterval, 180000);
}

// ---- the TCP request and reply ----

TEST_F(DnsManagerTest, TcpRequestKeepsItsFixedText) {
    // The uneven spaces around the colons and the closing line break are part of the expected
    // text, so the request is compared as a whole string and not as parsed JSON.
    EXPECT_EQ(mManager->buildReq(),
              "{\"cmd\": \"dns\",\"payload\" :{\"app_key\": \"org#app\",\"file_version\" : \"1\","
              "\"type\" : \"json\"}}\r\n");
    // The sum follows the pieces of the request: 38 characters before the key, 7 for "org#app", 20
    // up to the version, 1 for "1" and 21 for the rest with its line break, 87 in all.
    EXPECT_EQ(mManager->buildReq().size(), 38u + 7u + 20u + 1u + 21u);

    // The key cannot break out of its string.
    mConfigs->setAppKey("o\"r\\g\n\x01#app\",\"cmd\":\"x");
    EXPECT_EQ(
        mManager->buildReq(),
        "{\"cmd\": \"dns\",\"payload\" :{\"app_key\": \"o\\\"r\\\\g\\n\\u0001#app\\\",\\\"cmd\\\":\\\"x\","
        "\"file_version\" : \"1\",\"type\" : \"json\"}}\r\n");
}

TEST_F(DnsManagerTest, TcpReplyEnvelope) {
    // Text that is not JSON gives 303, and JSON of the wrong shape gives 401. The status must be
    // the number 200 at the top level, and the body must be a string. "dnsx" and "jsonp" are
    // accepted while "dn" and "jso" are not, so the command and the type need not match exactly.
    struct Case {
        const char* reply;
        int code;
    } cases[] = {
        {R"({"cmd":"dns","status":200,"payload":{"type":"json","body":"LIST"}})", 0},
        {R"({"cmd":"dnsx","status":200,"payload":{"type":"jsonp","body":"LIST"}})", 0},
        {R"({"cmd":"dns","payload":{"status":200,"type":"json","body":"LIST"}})", 401},
        {R"({"cmd":"dns","status":201,"payload":{"type":"json","body":"LIST"}})", 401},
        {R"({"cmd":"dns","status":"200","payload":{"type":"json","body":"LIST"}})", 401},
        {R"({"cmd":"dn","status":200,"payload":{"type":"json","body":"LIST"}})", 401},
        {R"({"cmd":5,"status":200,"payload":{"type":"json","body":"LIST"}})", 401},
        {R"({"cmd":"dns","status":200,"payload":{"type":"jso","body":"LIST"}})", 401},
        {R"({"cmd":"dns","status":200,"payload":{"type":"json","body":{"virlo-im":{}}}})", 401},
        {R"({"cmd":"dns","status":200,"payload":{"type":"json"}})", 401},
        {R"({"cmd":"dns","status":200,"payload":"x"})", 401},
        {R"({"cmd":"dns","status":200})", 401},
        {R"(["dns"])", 401},
        {"not json", 303},
        {"", 303},
    };
    for (const auto& c : cases) {
        // The argument is both input and output: on success the envelope is replaced by its body.
        // Each row therefore needs its own modifiable copy.
        std::string text = c.reply;
        KXErrorPtr result = mManager->parseBodyFromTCPDnsServer(text);
        EXPECT_EQ(result->code, c.code) << c.reply;
        if (c.code == 0) {
            EXPECT_EQ(text, "LIST");
        }
        if (c.code == 401) {
            EXPECT_EQ(result->description, "File is invalid");
        }
    }
}

// ---- the next HTTP URL ----

TEST_F(DnsManagerTest, UrlWithoutAHeldList) {
    // Without a list the version sent is "1", the same as in the TCP request, and the "#" of the
    // key appears as "%23" because it would otherwise start a URL fragment.
    const std::string query = "?sdk_version=3.2.0&app_key=org%23app&file_version=1";
    // The flag tells buildUrl that the previous attempt failed. With no resolvers held, it
    // switches from the main address to the fallback address.
    EXPECT_EQ(mManager->buildUrl(false), mManager->DNSUrl() + query);
    EXPECT_EQ(mManager->buildUrl(true), mManager->DNSIp() + query);
    EXPECT_EQ(mManager->DNSUrl(),
              "http://127.0.0.1:" + std::to_string(mClosedHttp.port()) + "/kalvexo/server.json");

    // The plain-http fallback address is not used under HTTPS only.
    mConfigs->setUsingHttpsOnly(true);
    // Both calls now give the HTTPS address, so a failed attempt does not lead to a plain http
    // request.
    EXPECT_EQ(mManager->buildUrl(false), mManager->DNSUrl_HTTPS() + query);
    EXPECT_EQ(mManager->buildUrl(true), mManager->DNSUrl_HTTPS() + query);

    // Every query value is encoded; a custom address is taken as it stands.
    mConfigs->setUsingHttpsOnly(false);
    mConfigs->setSdkVersion("1.0 beta&x=y");
    mConfigs->setAppKey("org#a&b=c");
    EXPECT_EQ(mManager->buildUrl(false),
              mManager->DNSUrl() + "?sdk_version=1.0%20beta%26x%3Dy&app_key=org%23a%26b%3Dc&file_version=1");
    // The custom address already has a query of its own, and nothing is added to it. The failure
    // flag makes no difference either.
    mConfigs->setDnsURL("http://127.0.0.1:9/custom.json?tenant=a");
    EXPECT_EQ(mManager->buildUrl(false), "http://127.0.0.1:9/custom.json?tenant=a");
    EXPECT_EQ(mManager->buildUrl(true), "http://127.0.0.1:9/custom.json?tenant=a");
}

TEST_F(DnsManagerTest, UrlFromTheHeldResolvers) {
    // The resolver in the middle has an empty domain, so rotation has to step over it. The version
    // contains "&" and "=" to show that a value taken from the list is encoded as well.
    hold(R"({"virlo-im": {}, "file_version": "2&z=1",
      "resolver": {"hosts": [{"ip": "10.0.0.1", "port": "80", "protocol": "http"}, {"domain": ""},
                             {"ip": "10.0.0.3", "port": "443", "protocol": "https"}]}})");
    const std::string query = "?sdk_version=3.2.0&app_key=org%23app&file_version=2%26z%3D1";
    EXPECT_EQ(mManager->buildUrl(false), "http://10.0.0.1:80/kalvexo/server.json" + query);
    // After a failure: the next resolver with an address, starting after the current one.
    EXPECT_EQ(mManager->buildUrl(true), "https://10.0.0.3:443/kalvexo/server.json" + query);
    // The third entry is the last, so the search wraps around to the first one.
    EXPECT_EQ(mManager->buildUrl(true), "http://10.0.0.1:80/kalvexo/server.json" + query);

    // Resolvers still come before a custom address.
    mConfigs->setDnsURL("http://127.0.0.1:9/custom.json");
    // The index is back at the first resolver after the wrap, and a call without a failure stays
    // there.
    EXPECT_EQ(mManager->buildUrl(false), "http://10.0.0.1:80/kalvexo/server.json" + query);

    // HTTPS only switched on after the list was taken: plain resolvers are passed over.
    mConfigs->setDnsURL("");
    // The list is not parsed again, so the http resolver is still in it and is still the current
    // one. buildUrl has to check the scheme itself instead of relying on the filter applied during
    // parsing.
    mConfigs->setUsingHttpsOnly(true);
    EXPECT_EQ(mManager->buildUrl(false), "https://10.0.0.3:443/kalvexo/server.json" + query);
    // A plain resolver whose scheme is written in capitals is passed over as well.
    hold(R"({"virlo-im": {}, "resolver": {"hosts": [{"ip": "10.0.0.4", "port": "80", "protocol": "HTTP"},
                             {"ip": "10.0.0.5", "port": "443", "protocol": "HTTPS"}]}})");
    // This list has no "file_version", so the parameter is sent empty. The "1" appears only while
    // no list has been taken.
    EXPECT_EQ(mManager->buildUrl(false),
              "HTTPS://10.0.0.5:443/kalvexo/server.json?sdk_version=3.2.0&app_key=org%23app&file_version=");
    // A resolver without a scheme passes the filter during parsing but would be used as http.
    // buildUrl passes it over, and with no other resolver left it falls back to the built-in HTTPS
    // address.
    ASSERT_EQ(
        mManager->parseDnsServer(R"({"virlo-im": {}, "resolver": {"hosts": [{"ip": "10.0.0.1"}]}})", false)
            ->code,
        0);
    EXPECT_EQ(mManager->buildUrl(false),
              mManager->DNSUrl_HTTPS() + "?sdk_version=3.2.0&app_key=org%23app&file_version=");
}

// ---- host selection ----

TEST_F(DnsManagerTest, NoListNoHost) {
    // The fixture alone gives the manager no validity, so each getter reports 304 instead of
    // handing out a host. The false flags are used here because no list is there to be found.
    Host host;
    EXPECT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, false)->code, 304);
    EXPECT_EQ(mManager->getNextAvailableHost(KXDNSManager::IM, host, false)->code, 304);
    EXPECT_EQ(mManager->getHttpsRestHost(host, false, false)->code, 304);
    EXPECT_EQ(mManager->getHost(KXDNSManager::REST, host, 0)->code, 304);
    EXPECT_EQ(mManager->validBefore(), -1);
}

TEST_F(DnsManagerTest, RotationWithinTheList) {
    hold(R"({"virlo-im": {"hosts": [{"ip": "10.0.0.1"}, {"ip": "10.0.0.2"}, {"ip": "10.0.0.3"}]}})");
    Host host;
    ASSERT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, true)->code, 0);
    EXPECT_EQ(host.ip, "10.0.0.1");
    // Each call moves the index by one and returns the host found there, so the first host is not
    // repeated.
    for (const char* expected : {"10.0.0.2", "10.0.0.3"}) {
        ASSERT_EQ(mManager->getNextAvailableHost(KXDNSManager::IM, host, true)->code, 0);
        EXPECT_EQ(host.ip, expected);
    }
    // Reading the current host does not advance the index, so the third host comes back.
    EXPECT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, false)->code, 0);
    EXPECT_EQ(host.ip, "10.0.0.3");

    // A reloaded list starts at its first host again, however short it is.
    ASSERT_EQ(mManager->parseDnsServer(R"({"virlo-im": {"hosts": [{"ip": "10.0.0.9"}]}})", false)->code, 0);
    ASSERT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, false)->code, 0);
    EXPECT_EQ(host.ip, "10.0.0.9");
}

TEST_F(DnsManagerTest, PositionOutsideTheListLeavesTheHost) {
    hold(R"({"virlo-im": {"hosts": [{"ip": "10.0.0.1"}, {}]}})");
    Host kept("kept.example.test", "", 1, "");
    // The result depends on whether the host has an address after the lookup. Position 5 copies
    // nothing, and the address already in "kept" gives 0. The same kind of miss with an empty host
    // gives 304, so callers should pass a fresh Host to detect it.
    EXPECT_EQ(mManager->getHost(KXDNSManager::IM, kept, 5)->code, 0);
    EXPECT_EQ(kept.domain, "kept.example.test");
    Host empty;
    EXPECT_EQ(mManager->getHost(KXDNSManager::IM, empty, -1)->code, 304);
    EXPECT_EQ(mManager->getHost(KXDNSManager::IM, empty, 1)->code, 304);  // a host without address
    EXPECT_EQ(mManager->getHost(static_cast<KXDNSManager::KXHostType>(7), empty, 0)->code, 304);
}

TEST_F(DnsManagerTest, ServingDisabledRefusesHosts) {
    // Serving type "2" turns hosts off. The refusal has its own code, 305, and comes before the
    // host is filled, so the address stays empty even though the list has one.
    hold(R"({"virlo-im": {"hosts": [{"ip": "10.0.0.1"}]}, "serving_config": {"serving_type": "2"}})");
    Host host;
    EXPECT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, false)->code, 305);
    EXPECT_EQ(mManager->getHost(KXDNSManager::IM, host, 0)->code, 305);
    EXPECT_TRUE(host.getAddress().empty());
}

TEST_F(DnsManagerTest, HttpsRestHostSearch) {
    hold(R"({"virlo-im": {}, "rest": {"hosts": [
      {"ip": "10.0.0.1", "protocol": "http"}, {"ip": "10.0.0.2", "protocol": "https"},
      {"ip": "10.0.0.3", "protocol": "HTTPS"}, {"ip": "10.0.0.4"}]}})");
    Host host;
    // The search starts at the current index, 0, and skips the http entry there. With the "next"
    // flag it starts one further on, which leads to the third entry. It ignores case in the
    // scheme, and an entry without a scheme does not count as https.
    ASSERT_EQ(mManager->getHttpsRestHost(host, false, true)->code, 0);
    EXPECT_EQ(host.ip, "10.0.0.2");
    ASSERT_EQ(mManager->getHttpsRestHost(host, true, true)->code, 0);
    EXPECT_EQ(host.ip, "10.0.0.3");
    ASSERT_EQ(mManager->getHttpsRestHost(host, true, true)->code, 0);  // wraps past the plain ones
    EXPECT_EQ(host.ip, "10.0.0.2");
    ASSERT_EQ(mManager->getCurrentHost(KXDNSManager::REST, host, false)->code, 0);
    EXPECT_EQ(host.ip, "10.0.0.2");  // the search moved the REST index

    // With one https host, "next" never comes back to it and leaves the host alone.
    ASSERT_EQ(mManager
                  ->parseDnsServer(R"({"virlo-im": {}, "rest": {"hosts": [
      {"ip": "10.0.0.5", "protocol": "https"}, {"ip": "10.0.0.6", "protocol": "http"}]}})",
                                   false)
                  ->code,
              0);
    // The preset domain shows whether the search wrote to the host. The code is 0 even though no
    // other https host exists, so 0 alone does not prove that a new host was found.
    Host untouched("untouched", "", -1, "");
    ASSERT_EQ(mManager->getHttpsRestHost(untouched, true, false)->code, 0);
    EXPECT_EQ(untouched.getAddress(), "untouched");
    ASSERT_EQ(
        mManager->parseDnsServer(R"({"virlo-im": {}, "rest": {"hosts": [{"ip": "10.0.0.6"}]}})", false)->code,
        0);
    // Here the list has no https host at all, and the outcome is the same: code 0 and an unchanged
    // host.
    ASSERT_EQ(mManager->getHttpsRestHost(untouched, false, false)->code, 0);
    EXPECT_EQ(untouched.getAddress(), "untouched");
}

TEST_F(DnsManagerTest, ClearForgetsTheListButKeepsItsHosts) {
    hold(kFullList);
    // Clearing also writes "-1" to the stored time, so a later check does not take the cached file
    // as still valid.
    mManager->clearDnsConfig();
    std::string dnsTime;
    ASSERT_TRUE(mConfigManager.getConfig(KXDNSManager::KEY_DNS_TIME, dnsTime));
    EXPECT_EQ(dnsTime, "-1");
    EXPECT_EQ(mManager->validBefore(), -1);
    Host host;
    EXPECT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, false)->code, 304);
    // The hosts are still in memory, but the getter above refuses them, because the validity
    // decides whether the list may be used. Serving and heartbeat settings, in contrast, go back
    // to their defaults.
    EXPECT_EQ(mManager->hosts(KXDNSManager::IM).size(), 3u);
    EXPECT_EQ(mManager->getServingConfig().servingType(), 0);
    EXPECT_EQ(mManager->getServingConfig().idleSeconds(), 180);
    EXPECT_FALSE(mManager->getHeartbeatConfig().values().valid);
}

// ---- private deployment ----

TEST_F(DnsManagerTest, PrivateHostsComeFromTheOptions) {
    // With DNS switched off in the private options, hosts are built from these settings, so this
    // test needs neither hold() nor a parsed list.
    auto* fixed = mConfigs->privateConfigs();
    fixed->setEnableDns(false);
    fixed->setChatServer("chat.private.test");
    fixed->setChatPort(6717);
    fixed->setResolverServer("10.9.0.1");
    Host host;
    ASSERT_EQ(mManager->getCurrentHost(KXDNSManager::IM, host, true)->code, 0);
    EXPECT_EQ(host.toUrl(), "http://chat.private.test:6717");
    Host resolver;
    // A private setting names a single host, so asking for the next one returns that same host.
    ASSERT_EQ(mManager->getNextAvailableHost(KXDNSManager::RESOLVER, resolver, true)->code, 0);
    EXPECT_EQ(resolver.ip, "10.9.0.1");
    // No TCP resolver is set in the options above, so the host stays empty and the result is 304.
    Host tcp;
    EXPECT_EQ(mManager->getHost(KXDNSManager::TCP_RESOLVER, tcp, 0)->code, 304);

    // The rows split an option into scheme, address and port. A missing scheme stays empty and a
    // missing port stays -1, while "80x" is read by its leading digits as 80. Text with more than
    // one colon after the scheme cannot be split and gives 304, as an empty option does.
    struct Case {
        const char* option;
        int code;
        const char* protocol;
        const char* address;
        int port;
    } cases[] = {
        {"https://rest.private.test:8443", 0, "https", "rest.private.test", 8443},
        {"rest.private.test", 0, "", "rest.private.test", -1},
        {"http://10.9.0.2", 0, "http", "10.9.0.2", -1},
        {"10.9.0.2:80x", 0, "", "10.9.0.2", 80},
        {"a:b:c", 304, "", "", -1},
        {"", 304, "", "", -1},
    };
    for (const auto& c : cases) {
        fixed->setRestServer(c.option);
        // A new Host for each row keeps the address of an earlier row from hiding a failed lookup.
        Host rest;
        EXPECT_EQ(mManager->getCurrentHost(KXDNSManager::REST, rest, true)->code, c.code) << c.option;
        EXPECT_EQ(rest.protocol, c.protocol) << c.option;
        EXPECT_EQ(rest.getAddress(), c.address) << c.option;
        EXPECT_EQ(rest.port, c.port) << c.option;
    }

    // The cache is kept only for the very text it came from: "rest" is part of the URL built from
    // the first text, yet it is a host of its own.
    fixed->setRestServer("https://rest:8443");
    Host rest;
    ASSERT_EQ(mManager->getCurrentHost(KXDNSManager::REST, rest, false)->code, 0);
    fixed->setRestServer("rest");
    Host plain;
    ASSERT_EQ(mManager->getCurrentHost(KXDNSManager::REST, plain, false)->code, 0);
    // Neither the https scheme nor port 8443 of the earlier setting may remain, so the complete
    // URL is compared.
    EXPECT_EQ(plain.toUrl(), "http://rest");

    Host https;
    // The private REST host is accepted here even though its option has no scheme, so this search
    // does not insist on https in a private deployment.
    EXPECT_EQ(mManager->getHttpsRestHost(https, false, true)->code, 0);
    EXPECT_EQ(https.getAddress(), "rest");
    fixed->setRestServer("a:b:c");
    // The code is 1 here, while getCurrentHost reported 304 for the same text in the table above.
    // Callers that compare codes have to handle both.
    EXPECT_EQ(mManager->getHttpsRestHost(https, false, true)->code, 1);
}

// ---- validity check and the cached file ----

TEST_F(DnsManagerTest, CheckDoesNothingWhenTheListIsOff) {
    // Either condition is enough to switch the list off: sandbox mode, or DNS disabled in the
    // private options. The last row combines them.
    struct Case {
        bool sandbox;
        bool enableDns;
    } cases[] = {{true, true}, {false, false}, {true, false}};
    for (const auto& c : cases) {
        mConfigs->setIsSandboxMode(c.sandbox);
        mConfigs->privateConfigs()->setEnableDns(c.enableDns);
        // The log is started anew for each row, so the count of one line refers to this call
        // alone.
        FreshLog log;
        mManager->checkDNS();
        EXPECT_EQ(log.linesContaining("KXSessionManager::checkDNS(), dns is not enabled").size(), 1u);
        // With no "valid_time: " line and no download line, the check is shown to stop before it
        // reads the stored time or goes to a server.
        EXPECT_TRUE(log.linesContaining("valid_time: ").empty());
        EXPECT_TRUE(log.linesContaining("getDnsListFromServer()").empty());
    }
}

TEST_F(DnsManagerTest, CheckUsesTheCachedFileWhileItIsYoung) {
    mDir.write("server.json", R"({"virlo-im": {"hosts": [{"ip": "10.0.0.1"}, {"ip": "10.0.0.2"}]}})");
    // The stored time lies a little ahead of now, which makes the cached file usable. checkDNS
    // must take over exactly this value, so it is kept for the comparison below.
    const int64_t validBefore = KXTimeUtil::intTimestamp() + 60000;
    mConfigManager.setConfig(KXDNSManager::KEY_DNS_TIME, std::to_string(validBefore));
    FreshLog log;
    mManager->checkDNS();
    EXPECT_EQ(mManager->validBefore(), validBefore);
    EXPECT_EQ(mManager->hosts(KXDNSManager::IM).size(), 2u);
    EXPECT_EQ(log.linesContaining("KXSessionManager::checkDNS(), use local dnsconfig file").size(), 1u);
    EXPECT_TRUE(log.linesContaining("getDnsListFromServer()").empty());

    // While the held list is young the settings are not even read.
    mManager->checkDNS();
    // The count is still one after two calls, so the second call returned before it reached the
    // stored time.
    EXPECT_EQ(log.linesContaining("valid_time: ").size(), 1u);

    // A cached file that no longer parses leaves the list in memory.
    mDir.write("server.json", "{\"virlo-im\":");
    EXPECT_EQ(mManager->getDnsListFromLocal()->code, 303);
    EXPECT_EQ(mManager->hosts(KXDNSManager::IM).size(), 2u);
}

TEST_F(DnsManagerTest, LocalLoadWithoutCachedFileLoadsNothing) {
    // A missing file is not an error for this call, unlike LoadDNSConfig, which gives 303. The
    // result 0 therefore does not mean that a list is held, and validBefore() has to be checked
    // for that.
    EXPECT_EQ(mManager->getDnsListFromLocal()->code, 0);
    EXPECT_EQ(mManager->validBefore(), -1);
    EXPECT_TRUE(mManager->hosts(KXDNSManager::IM).empty());
}

// The list carries the location service's keys: the debug log gets sizes and hosts, never the text.
TEST_F(DnsManagerTest, ParsingLogsHostsAndCountsButNoKeys) {
    const std::string list =
        R"({"virlo-im": {"hosts": [{"ip": "10.3.0.1", "port": "6717"}, {"domain": "c2.test"}]},
      "rest": {"hosts": [{"domain": "a.test", "port": "80", "protocol": "http"}]},
      "ext_config": {"gd_discover_key": "DISCOVER-7f3e", "gd_location_key": "LOCATION-9a1c"}})";
    // Both ways in are covered because they log different size lines. For the cached file the text
    // argument is empty and the content comes from server.json.
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "cached file" : "downloaded text");
        mDir.write("server.json", list);
        FreshLog log;
        ASSERT_EQ(mManager->parseDnsServer(fromFile ? "" : list, fromFile)->code, 0);
        // This confirms that the keys really were parsed. Otherwise their absence from the log
        // would prove nothing.
        EXPECT_EQ(mManager->locationServiceKey(), "LOCATION-9a1c");
        // The name of the member is searched for along with the two values, which also catches a
        // log line that prints the raw JSON.
        for (const char* secret : {"DISCOVER-7f3e", "LOCATION-9a1c", "gd_location_key"}) {
            EXPECT_TRUE(log.linesContaining(secret).empty()) << secret;
        }
        EXPECT_EQ(
            log.linesContaining(std::string("KXDNSManager::parseDnsServer: ") +
                                (fromFile ? "cached file, " : "") + std::to_string(list.size()) + " bytes")
                .size(),
            1u);
        const auto hosts = log.linesContaining("KXDNSManager::parseDnsServer: hosts:");
        ASSERT_EQ(hosts.size(), 1u);
        // Each list is logged by name, with its count and its hosts as address and port. A host
        // without a port is shown with -1.
        EXPECT_NE(hosts[0].find(" virlo-im 2 [10.3.0.1:6717, c2.test:-1] rest 1 [a.test:80]"),
                  std::string::npos)
            << hosts[0];
    }
}

TEST_F(DnsManagerTest, CompressTheCachedFile) {
    const std::string target = mDir.file("list.gz");
    // The target path is returned even when there is no cached file to compress, so the return
    // value does not tell whether a file was written. Callers have to look for the file itself.
    EXPECT_EQ(mManager->compress2GZfile(target), target);
    EXPECT_FALSE(KXPathUtil::isFileExist(target));
    mDir.write("server.json", kFullList);
    EXPECT_EQ(mManager->compress2GZfile(target), target);
    EXPECT_GT(KXPathUtil::fileSize(target), 0);
}

}  // namespace
}  // namespace kalvexo
