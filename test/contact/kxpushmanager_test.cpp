/*
 * Tests push settings in two layers: first the record's JSON forms and the masking of device
 * tokens as plain text functions, then the manager's HTTP calls for a logged-in user on loopback
 * services. A manager test calls start(), queues service replies or transport results, makes a
 * call, and compares the error code, the requests the service saw and the cached record. Replies
 * have to be queued after start(), because the login resets the service. Transport results are
 * used up before anything goes out, so a row can fail without the service seeing a request.
 */
#include "contact/kxpushmanager.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "contact/kxcontacttestutil.h"
#include "contact/kxpushconfigs.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::RecordedRequest;
using test::ServiceReply;

auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

test::TestChatServer& chat() { return gChat->server(); }
test::TestService& rest() { return test::HttpServiceEnvironment::installedService(); }

// Built from the app key's two parts and the user that start() logs in; replies bound to this path
// answer only requests for alice.
const char kUserPath[] = "/org/app/users/alice";
// One reply for fetches and updates alike. It reads as quiet hours from 22 to 7 with g1 ignored,
// and it carries a device token that must never show up in the log.
const char kRecord[] =
    R"({"entities":[{"nickname":"Al","notification_display_style":1,"notification_no_disturbing":true,)"
    R"("notification_no_disturbing_start":22,"notification_no_disturbing_end":7,"notification_ignore_g1":true,)"
    R"("device_token":"secret-token"}]})";

// ---- the record's two JSON forms -------------------------------------------------------------------

TEST(PushConfigsTest, UpdateParametersFollowTheHourRule) {
    // Hours are sent only when quiet time is on, the two differ and both are valid: 22 to 7 and 0
    // to 24 go out, while 8 to 8 and 0 to 25 leave just the flag. An empty name is left out as
    // well.
    struct Case {
        const char* name;
        std::string displayName;
        int style;
        KXPushConfigs::KXPushNoDisturbStatus status;
        int start;
        int end;
        std::string expected;  // key=value, in key order
    };
    const std::vector<Case> cases = {
        {"fresh", "", 0, KXPushConfigs::NoDisturbOff, -1, -1,
         "notification_display_style=0 notification_no_disturbing=0 "},
        {"hours", "", 0, KXPushConfigs::NoDisturbHours, 22, 7,
         "notification_display_style=0 notification_no_disturbing=1 notification_no_disturbing_end=7 "
         "notification_no_disturbing_start=22 "},
        {"equal hours", "", 0, KXPushConfigs::NoDisturbHours, 8, 8,
         "notification_display_style=0 notification_no_disturbing=1 "},
        {"hour 25", "", 0, KXPushConfigs::NoDisturbHours, 0, 25,
         "notification_display_style=0 notification_no_disturbing=1 "},
        {"off never sends hours", "", 0, KXPushConfigs::NoDisturbOff, 22, 7,
         "notification_display_style=0 notification_no_disturbing=0 "},
        {"name and all day", "Al", 3, KXPushConfigs::NoDisturbAllDay, 0, 24,
         "nickname=Al notification_display_style=3 notification_no_disturbing=1 notification_no_disturbing_end=24 "
         "notification_no_disturbing_start=0 "},
    };
    for (const Case& c : cases) {
        KXPushConfigs configs;
        configs.setDisplayName(c.displayName);
        configs.setDisplayStyle(c.style);
        configs.setDisplayStatus(c.status);
        configs.setNoDisturbingStartHour(c.start);
        configs.setNoDisturbingEndHour(c.end);
        // Set in every row though no expected text mentions it, which shows that these parameters
        // leave the ignored groups out.
        configs.setIgnoredGroupIds({"g1"});
        std::string text;
        for (const auto& entry : configs.toParametersWithoutIgnoredGroupIds()) {
            // Reading a number as a string gives its digits, so one text can hold both kinds; the
            // check below then looks at the real type.
            text += entry.first + "=" + entry.second.value<std::string>() + " ";
            // Numbers stay numbers, the name a string.
            EXPECT_EQ(entry.first == "nickname", entry.second.type() == KXAttributeValue::STRING) << c.name;
        }
        EXPECT_EQ(c.expected, text) << c.name;
    }
}

TEST(PushConfigsTest, ReadingAUserRecordReply) {
    struct Case {
        const char* name;
        std::string reply;
        // True when the reply yields no record at all, as with text that is not a JSON object. The
        // remaining columns are then not compared.
        bool empty;
        std::string displayName;
        int style;
        // The status as a number: 0 for all day, 1 for hours, 2 for off, which is also the
        // default.
        int status;
        int start;
        int end;
        std::vector<std::string> ignored;
    };
    // Quiet time from 0 to 24 reads as all day, but 0 to 23 as hours. The flag has to be a real
    // boolean: with 1 the status stays off and the start hour is skipped. Ignored groups need a
    // non-empty id and the boolean true, so of 1001, 1002, the empty id and 1003 only 1001
    // remains.
    const std::vector<Case> cases = {
        {"not JSON", "nope", true, "", 0, 2, -1, -1, {}},
        {"empty text", "", true, "", 0, 2, -1, -1, {}},
        {"top-level array", "[1]", true, "", 0, 2, -1, -1, {}},
        {"empty object", "{}", false, "", 0, 2, -1, -1, {}},
        {"entities empty", R"({"entities":[]})", false, "", 0, 2, -1, -1, {}},
        {"entities an object", R"({"entities":{"nickname":"x"}})", false, "", 0, 2, -1, -1, {}},
        {"all day", R"({"entities":[{"notification_no_disturbing":true,"notification_no_disturbing_start":0,)"
                    R"("notification_no_disturbing_end":24}]})",
         false, "", 0, 0, 0, 24, {}},
        {"hours", R"({"entities":[{"notification_no_disturbing":true,"notification_no_disturbing_start":0,)"
                  R"("notification_no_disturbing_end":23}]})",
         false, "", 0, 1, 0, 23, {}},
        {"on without hours", R"({"entities":[{"notification_no_disturbing":true}]})", false, "", 0, 1, -1, -1, {}},
        {"off skips hours", R"({"entities":[{"notification_no_disturbing":false,"notification_no_disturbing_start":1}]})",
         false, "", 0, 2, -1, -1, {}},
        {"integer flag is no flag", R"({"entities":[{"notification_no_disturbing":1,"notification_no_disturbing_start":1}]})",
         false, "", 0, 2, -1, -1, {}},
        {"wrong types", R"({"entities":[{"nickname":5,"notification_display_style":"1"}]})", false, "", 0, 2, -1, -1, {}},
        {"ignored groups", R"({"entities":[{"notification_ignore_1001":true,"notification_ignore_1002":false,)"
                           R"("notification_ignore_":true,"notification_ignore_1003":"true","nickname":"Al",)"
                           R"("notification_display_style":1}]})",
         false, "Al", 1, 2, -1, -1, {"1001"}},
    };
    for (const Case& c : cases) {
        const auto configs = KXPushConfigs::pushConfigsFromString(c.reply);
        ASSERT_EQ(c.empty, configs == nullptr) << c.name;
        // Nothing left to compare once the null result itself was expected.
        if (!configs) continue;
        EXPECT_EQ(c.displayName, configs->getDisplayName()) << c.name;
        EXPECT_EQ(c.style, configs->getDisplayStyle()) << c.name;
        EXPECT_EQ(c.status, configs->getDisplayStatus()) << c.name;
        EXPECT_EQ(c.start, configs->getNoDisturbingStartHour()) << c.name;
        EXPECT_EQ(c.end, configs->getNoDisturbingEndHour()) << c.name;
        EXPECT_EQ(c.ignored, configs->getIgnoredGroupIds()) << c.name;
    }
}

TEST(PushConfigsTest, DeviceTokensAreMaskedInLogText) {
    // Only the value changes: the spaces around the colon stay, the escaped quote in x\"y does not
    // end the value early, and a string that merely equals the key's name is untouched.
    EXPECT_EQ(R"({"a":1,"device_token" : "***","b":"device_token"})",
              KXPushManager::maskDeviceTokens(R"({"a":1,"device_token" : "x\"y","b":"device_token"})"));
    EXPECT_EQ(R"([{"device_token":"***"},{"device_token":"***"}])",
              KXPushManager::maskDeviceTokens(R"([{"device_token":"1"},{"device_token":"2"}])"));
    // A JSON reader takes an escaped key as the same name, so the mask must too.
    const struct {
        const char* reply;
        const char* masked;
    } escaped[] = {
        {R"({"device\u005ftoken":"secret"})", R"({"device\u005ftoken":"***"})"},
        {R"({"\u0064evice_token" :"secret","x":"\"device_token\":\"y\""})",
         R"({"\u0064evice_token" :"***","x":"\"device_token\":\"y\""})"},
        {R"({"device\/token":"kept","device_tok\u0065n":"secret"})",
         R"({"device\/token":"kept","device_tok\u0065n":"***"})"},
    };
    for (const auto& c : escaped) EXPECT_EQ(c.masked, KXPushManager::maskDeviceTokens(c.reply)) << c.reply;
}

// ---- the manager on the loopback services ----------------------------------------------------------

class PushManagerTest : public ::testing::Test {
protected:
    // Creates no user yet, so that a test can still replace the hosts before it calls start().
    void SetUp() override {
        chat().reset();
        rest().reset();
        // Two hosts, so that a call that gives up on the first has another one to go to.
        hosts = {test::restHost(rest(), "main"), test::restHost(rest(), "second-port")};
    }
    void start(bool tokenLogin = false) {
        user = std::make_unique<test::ContactUser>(chat(), rest(), dir.path(), hosts);
        user->login("alice", tokenLogin);
    }
    KXPushManager& push() { return *user->push; }
    // Does not report a parse error: a body that is not JSON leaves the document null, which the
    // callers catch by asserting that it is an object.
    static rapidjson::Document bodyOf(const RecordedRequest& request) {
        rapidjson::Document document;
        document.Parse(request.body.c_str(), request.body.size());
        return document;
    }

    // Declared before the user and so destroyed after it, which keeps the directory in place while
    // the user closes the store inside it.
    test::TempDir dir;
    std::vector<std::string> hosts;
    std::unique_ptr<test::ContactUser> user;
};

TEST_F(PushManagerTest, LoggedOutSendsNothing) {
    start();
    // Fills the cache first; with an empty one, a refused fetch that keeps the cache would look
    // the same as one that clears it.
    rest().next(ServiceReply().at(kUserPath).withBody(kRecord));
    KXError error;
    ASSERT_TRUE(push().getUserConfigsFromServer(error));
    // Logs out the session alone. The user's own logout() would also call onDestroy on the push
    // manager, while this test follows its cache across the logout.
    user->session->logout();
    rest().reset();

    EXPECT_FALSE(push().getUserConfigsFromServer(error));
    EXPECT_EQ(201, error.code);
    EXPECT_TRUE(push().getPushConfigs()) << "a refused fetch leaves the cache";
    push().updatePushNickName("x", error);
    EXPECT_EQ(201, error.code);
    EXPECT_FALSE(push().getPushConfigs()) << "a refused update empties the cache";
    EXPECT_TRUE(test::restRequests(rest()).empty());

    // The device report asks for no login (after a logout it has no host left, though).
    push().updateDeviceInformation("model-x", "", error);
    // Any code but 201 will do: the point is that the call got past the login check.
    EXPECT_NE(201, error.code);
}

// A 401 earns one retry with a fresh token, and a second one ends the call with 202. Of the
// transport results, -3 ends the call at once with 300, while -6 and -5 allow another try and give
// 209 when that fails too; after -5 the next try goes to the other host.
TEST_F(PushManagerTest, FetchStatusesAndTransportResults) {
    struct Case {
        const char* name;
        std::vector<int64_t> transport;  // answered before anything goes out
        std::vector<int> statuses;       // then the service's answers, in order
        std::string body;                // of a 2xx
        int code;
        // Stays 0 when the scripted transport results end the call, since those exchanges never
        // reach the service.
        size_t sent;                     // requests the service saw
        bool cached;
    };
    const std::vector<Case> cases = {
        {"2xx", {}, {200}, kRecord, 0, 1, true},
        {"401 then 2xx", {}, {401, 200}, kRecord, 0, 2, true},
        {"401 twice", {}, {401, 401}, "", 202, 2, false},
        {"404", {}, {404}, "", 204, 1, false},
        {"504", {}, {504}, "", 300, 1, false},
        {"500", {}, {500}, "", 209, 1, false},
        {"not JSON", {}, {200}, "<html>", 209, 1, false},
        {"-3", {-3}, {}, "", 300, 0, false},
        {"-6 twice", {-6, -6}, {}, "", 209, 0, false},
        {"-6 then 2xx", {-6}, {200}, kRecord, 0, 1, true},
        {"-5 then 2xx on the next host", {-5}, {200}, kRecord, 0, 1, true},
        {"-5 twice", {-5, -5}, {}, "", 209, 0, false},
    };
    start();
    int round = 0;
    for (const Case& c : cases) {
        rest().reset();
        for (int status : c.statuses) {
            rest().next(ServiceReply().at(kUserPath).forMethod("GET").withStatus(status).withBody(c.body));
        }
        const std::string fresh = "tok-r" + std::to_string(++round);
        // Queued for every row, though only a 401 uses it. The number makes each token new, so a
        // request that carries it must have been sent after the refresh.
        rest().next(test::tokenReply(fresh));
        test::TransportResults transport(c.transport);
        KXError error;
        const auto configs = push().getUserConfigsFromServer(error);
        EXPECT_EQ(c.code, error.code) << c.name;
        EXPECT_EQ(c.cached, configs != nullptr) << c.name;
        // On success the returned record and the cached one are the same object. On failure both
        // are null, even right after a row that filled the cache, so a failed fetch empties it.
        EXPECT_EQ(configs, push().getPushConfigs()) << c.name;
        const auto requests = test::restRequests(rest());
        ASSERT_EQ(c.sent, requests.size()) << c.name;
        // Every scripted result must have been used, which proves that the expected number of
        // tries took place.
        EXPECT_EQ(c.transport.size(), transport.urls().size()) << c.name;
        // Only the two rows that start with a 401 send twice: the first request must still carry
        // the old token and the second the new one.
        if (c.sent == 2) {
            EXPECT_NE(std::vector<std::string>{"Bearer " + fresh}, test::authorizations(requests[0])) << c.name;
            EXPECT_EQ(std::vector<std::string>{"Bearer " + fresh}, test::authorizations(requests[1])) << c.name;
        }
        // Selects the one row that fails on a host and then succeeds. The failed address must not
        // contain the listener that served the request, so the retry really changed hosts. The "-5
        // twice" row must not match, as it has no request to index.
        if (std::string(c.name).find("-5 then") == 0) {
            EXPECT_EQ(std::string::npos, transport.urls()[0].find(requests[0].listener)) << c.name;
        }
        if (configs) {
            EXPECT_EQ("Al", configs->getDisplayName());
        }
    }
}

// The types are part of the contract: the quiet flag and the hours go out as integers, the flags
// for ignored groups as booleans and names as strings.
TEST_F(PushManagerTest, UpdateBodiesCarryTheirJsonTypes) {
    start();
    struct Case {
        const char* name;
        std::function<void(KXError&)> call;
        std::string expected;  // the body's members as key:type=value, in document order
    };
    // Every expected body begins with this id, whatever else the call updates.
    const std::string uuid = user->configs->deviceUuid();
    // A name update sends an empty nickname as it is, unlike the record form, which leaves an
    // empty name out. Equal hours (22 and 22) and the off status drop the two hour members, as in
    // the parameter test above.
    const std::vector<Case> cases = {
        {"hours", [&](KXError& e) { push().updatePushNoDisturbing(1, KXPushConfigs::NoDisturbHours, 22, 7, e); },
         "device_id:s=" + uuid +
             " notification_display_style:n=1 notification_no_disturbing:n=1 notification_no_disturbing_end:n=7 "
             "notification_no_disturbing_start:n=22 "},
        {"equal hours", [&](KXError& e) { push().updatePushNoDisturbing(0, KXPushConfigs::NoDisturbHours, 22, 22, e); },
         "device_id:s=" + uuid + " notification_display_style:n=0 notification_no_disturbing:n=1 "},
        {"off", [&](KXError& e) { push().updatePushNoDisturbing(0, KXPushConfigs::NoDisturbOff, 22, 7, e); },
         "device_id:s=" + uuid + " notification_display_style:n=0 notification_no_disturbing:n=0 "},
        {"empty name", [&](KXError& e) { push().updatePushNickName("", e); }, "device_id:s=" + uuid + " nickname:s= "},
        {"style", [&](KXError& e) { push().updatePushDisplayStyle(4, e); },
         "device_id:s=" + uuid + " notification_display_style:n=4 "},
        {"one group", [&](KXError& e) { push().ignoreGroupPush("g1", true, e); },
         "device_id:s=" + uuid + " notification_ignore_g1:b=true "},
        {"groups", [&](KXError& e) { push().ignoreGroupsPush({"g1", "g2"}, false, e); },
         "device_id:s=" + uuid + " notification_ignore_g1:b=false notification_ignore_g2:b=false "},
        {"record", [&](KXError& e) {
             // Only the name is set, so the style and the quiet flag go out with their default of
             // 0 and without hours.
             auto configs = std::make_shared<KXPushConfigs>();
             configs->setDisplayName("Bo");
             push().updateUserConfigsWithoutIgnoredGroupIds(configs, e);
         },
         "device_id:s=" + uuid + " nickname:s=Bo notification_display_style:n=0 notification_no_disturbing:n=0 "},
        {"device token", [&](KXError& e) { push().bindUserDeviceToken("dt-1", "notifier", e); },
         "device_id:s=" + uuid + " device_token:s=dt-1 notifier_name:s=notifier "},
    };
    for (const Case& c : cases) {
        rest().reset();
        rest().next(ServiceReply().at(kUserPath).forMethod("PUT").withBody(kRecord));
        KXError error;
        c.call(error);
        EXPECT_EQ(0, error.code) << c.name;
        const auto requests = test::restRequests(rest());
        ASSERT_EQ(1u, requests.size()) << c.name;
        EXPECT_EQ("PUT", requests[0].method) << c.name;
        EXPECT_EQ(kUserPath, requests[0].url) << c.name;
        const auto document = bodyOf(requests[0]);
        ASSERT_TRUE(document.IsObject()) << c.name;
        std::string text;
        // RapidJSON keeps the members in the order of the text, so the comparison covers their
        // order too.
        for (const auto& m : document.GetObject()) {
            text += std::string(m.name.GetString()) + ":";
            // A member of another type, such as a fraction or an object, adds nothing after its
            // colon and so fails the comparison.
            if (m.value.IsString()) text += std::string("s=") + m.value.GetString();
            if (m.value.IsInt()) text += "n=" + std::to_string(m.value.GetInt());
            if (m.value.IsBool()) text += std::string("b=") + (m.value.GetBool() ? "true" : "false");
            text += " ";
        }
        EXPECT_EQ(c.expected, text) << c.name;
    }
}

// The cache takes the record from the service's reply, not the value sent: the update carries just
// a nickname, yet the cache then holds the hours and g1 from the reply.
TEST_F(PushManagerTest, UpdatesReplaceTheCacheAndTokensStayOutOfTheLog) {
    start();
    // Capturing starts before the first update, because that update's reply is the one whose log
    // line is examined at the end.
    test::LogCapture log;
    KXError error;
    rest().next(ServiceReply().at(kUserPath).forMethod("PUT").withBody(kRecord));
    push().updatePushNickName("Al", error);
    ASSERT_EQ(0, error.code);
    // Kept to compare by pointer: the checks below ask for this very object, not just for an equal
    // record.
    const auto cached = push().getPushConfigs();
    ASSERT_TRUE(cached);
    EXPECT_EQ(KXPushConfigs::NoDisturbHours, cached->getDisplayStatus());
    EXPECT_EQ(std::vector<std::string>{"g1"}, cached->getIgnoredGroupIds());

    // The device token's update leaves the cache; an empty list sends nothing and keeps it too.
    rest().next(ServiceReply().at(kUserPath).forMethod("PUT").withStatus(404));
    // Even a failed token update leaves the cache alone, in contrast to the failed style update
    // further down.
    push().bindUserDeviceToken("dt-1", "n", error);
    EXPECT_EQ(204, error.code);
    EXPECT_EQ(cached, push().getPushConfigs());
    push().ignoreGroupsPush({}, true, error);
    EXPECT_EQ(0, error.code);
    EXPECT_EQ(cached, push().getPushConfigs());
    push().updateUserConfigsWithoutIgnoredGroupIds(nullptr, error);
    EXPECT_EQ(cached, push().getPushConfigs());

    // A failed update empties it.
    rest().next(ServiceReply().at(kUserPath).forMethod("PUT").withStatus(500));
    push().updatePushDisplayStyle(1, error);
    EXPECT_EQ(209, error.code);
    EXPECT_FALSE(push().getPushConfigs());

    const auto lines = log.linesContaining("update user configs:   ");
    // Without a captured line the search for the token would pass without having looked at
    // anything.
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : log.lines()) EXPECT_EQ(std::string::npos, line.find("secret-token")) << line;
    EXPECT_NE(std::string::npos, lines[0].find(R"("device_token":"***")"));
}

// The report needs no login token and sends only the fields that have a value. A 400 for a device
// that is already registered counts as success, any other 400 gives 209, and with both fields
// empty the call succeeds without sending.
TEST_F(PushManagerTest, DeviceReport) {
    start();
    struct Case {
        const char* name;
        std::string model;
        std::string token;
        std::vector<int64_t> transport;
        // 0 queues no reply, for the rows in which nothing reaches the service.
        int status;
        std::string body;
        int code;
        size_t sent;
    };
    const std::vector<Case> cases = {
        {"2xx", "m", "t", {}, 201, "", 0, 1},
        {"already registered", "m", "", {}, 400, R"({"error":"duplicate_unique_property_exists"})", 0, 1},
        {"other 400", "m", "", {}, 400, R"({"error":"bad"})", 209, 1},
        {"504", "", "t", {}, 504, "", 300, 1},
        {"-3", "m", "t", {-3}, 0, "", 300, 0},
        {"nothing to report", "", "", {}, 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        rest().reset();
        if (c.status != 0) rest().next(ServiceReply().at("/org/app/devices").withStatus(c.status).withBody(c.body));
        test::TransportResults transport(c.transport);
        KXError error;
        push().updateDeviceInformation(c.model, c.token, error);
        EXPECT_EQ(c.code, error.code) << c.name;
        const auto requests = test::restRequests(rest());
        ASSERT_EQ(c.sent, requests.size()) << c.name;
        // The checks below read the first request, which these rows do not have.
        if (c.sent == 0) continue;
        EXPECT_EQ("POST", requests[0].method) << c.name;
        EXPECT_TRUE(test::authorizations(requests[0]).empty()) << c.name;
        const auto document = bodyOf(requests[0]);
        ASSERT_TRUE(document.IsObject()) << c.name;
        EXPECT_EQ(!c.model.empty(), document.HasMember("model")) << c.name;
        EXPECT_EQ(!c.token.empty(), document.HasMember("token")) << c.name;
    }
}

// The record was asked for as alice, so it must not become bob's cached record when it arrives
// after his login; the call ends with 205 instead.
TEST_F(PushManagerTest, AReplyAcrossALogoutAndAnotherLoginIsDropped) {
    start();
    // The reply is held back for 1.5 seconds to leave room for the logout and the next login.
    rest().next(ServiceReply().at(kUserPath).forMethod("GET").withBody(kRecord).after(1500));
    KXError error;
    auto pending = std::async(std::launch::async, [&] { return push().getUserConfigsFromServer(error); });
    // Waits until the service has the request, so that the logout falls between the request and
    // its reply and not before the sending.
    ASSERT_TRUE(test::ContactUser::waitUntil([&] { return !rest().requests().empty(); }));
    user->logout();
    user->login("bob");
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(205, error.code);
    EXPECT_FALSE(push().getPushConfigs());
}

TEST_F(PushManagerTest, HostileAndRefusedUserNames) {
    start();
    // Bound to no path, since the path is what this test examines.
    rest().next(ServiceReply().forMethod("GET").withBody(kRecord));
    // Changes the name in the login data only; the session stays logged in, so the call gets as
    // far as building the address.
    user->configManager->loginInfo().setLoginUser("a b/../c?x#y");
    KXError error;
    (void)push().getUserConfigsFromServer(error);
    EXPECT_EQ(0, error.code);
    auto requests = test::restRequests(rest());
    ASSERT_EQ(1u, requests.size());
    // The whole name has to stay one path segment: the space becomes %20, the slashes %2F, the
    // question mark %3F and the hash %23, while the dots remain.
    EXPECT_EQ("/org/app/users/a%20b%2F..%2Fc%3Fx%23y", requests[0].url);

    rest().reset();
    // Escaping cannot help with these: an empty name would address the user collection, and dot
    // segments can be resolved away, so that /org/app/users/.. means /org/app/. They are refused
    // with 101 before anything is sent.
    for (const char* name : {"", ".", ".."}) {
        user->configManager->loginInfo().setLoginUser(name);
        push().updatePushNickName("x", error);
        EXPECT_EQ(101, error.code) << name;
    }
    EXPECT_TRUE(test::restRequests(rest()).empty());
}

// An https host first: a -5 there never moves the token to the plain host behind it.
TEST_F(PushManagerTest, NoSwitchFromHttpsToPlainHttp) {
    // Replaces the hosts from SetUp, which works only because the user is created later, in
    // start().
    hosts = {test::restHost(rest(), "second-port", "https"), test::restHost(rest(), "main")};
    // A token login: the password login's token request would already fail on the https host.
    start(true);
    test::TransportResults transport({-5});
    KXError error;
    EXPECT_FALSE(push().getUserConfigsFromServer(error));
    EXPECT_EQ(209, error.code);
    // One try and no more: with two plain hosts a -5 moves on to the next, but here the call ends
    // with 209 instead.
    ASSERT_EQ(1u, transport.urls().size());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(0u, transport.urls()[0].rfind("https://", 0));
    EXPECT_TRUE(test::restRequests(rest()).empty()) << "nothing reached the plain host";
}

}  // namespace
}  // namespace kalvexo
