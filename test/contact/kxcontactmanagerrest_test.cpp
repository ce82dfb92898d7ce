/*
 * Runs the contact manager's server fetches against a scripted local REST service and checks the
 * result, the error code, the requests that arrived and what was stored. A test queues its replies
 * first, then makes the call, because an answer must be ready when the request comes in. Failures
 * below HTTP are fed in through a transport hook that answers an exchange before it leaves the
 * client. The later tests cover a logout during a request, user names that need encoding or are
 * refused, the choice of host and the list of the user's other devices.
 */
#include "contact/kxcontactmanager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "contact/kxcontacttestutil.h"
#include "contact/kxpushmanager.h"

namespace kalvexo {
namespace {

using Names = std::vector<std::string>;
using test::ServiceReply;

auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

test::TestChatServer& chat() { return gChat->server(); }
test::TestService& rest() { return test::HttpServiceEnvironment::installedService(); }

const char kRosterPath[] = "/org/app/users/alice/rosters/";
const char kBlocksPath[] = "/org/app/users/alice/blocks/users";

class ContactRestTest : public ::testing::Test {
protected:
    void SetUp() override {
        chat().reset();
        rest().reset();
        // Two listeners of the same service, so that a retry on the next host can be told from one
        // on the same host.
        hosts = {test::restHost(rest(), "main"), test::restHost(rest(), "second-port")};
    }
    // Kept apart from SetUp so that a test can change hosts first, as the https test does. Until
    // it has run, user is null and contacts() must not be called.
    void start(bool tokenLogin = false) {
        user = std::make_unique<test::ContactUser>(chat(), rest(), dir.path(), hosts);
        user->login("alice", tokenLogin);
    }
    KXContactManager& contacts() { return *user->contacts; }
    // Rows of one column, one per line, in table order.
    std::string rows(const std::string& table) { return user->cli("SELECT username FROM " + table + ";"); }
    std::string version() { return user->cli("SELECT rosterversion FROM profile;"); }
    // Starts from the stored state: contacts x and y, blacklist z, roster version v1, caches loaded.
    void seed() {
        // The state that a failed fetch must leave untouched and a successful one must replace.
        // The reads at the end load the caches from the rows just written.
        ASSERT_TRUE(user->database->replaceContactList({"x", "y"}));
        ASSERT_TRUE(user->database->saveBlackList(KXVector<std::string>(Names{"z"})));
        ASSERT_TRUE(user->database->saveRosterVersion("v1"));
        KXError error;
        ASSERT_EQ((Names{"x", "y"}), contacts().getContactsFromDB(error));
        ASSERT_EQ((Names{"z"}), contacts().getBlackListFromDB(error));
    }

    test::TempDir dir;
    std::vector<std::string> hosts;
    std::unique_ptr<test::ContactUser> user;
};

struct RestCase {
    const char* name;
    std::vector<int64_t> transport;  // answered before anything goes out
    std::vector<int> statuses;       // then the service's, in order
    std::string body;                // of each reply
    int code;
    // Counts the requests that reached the service. Exchanges answered by the transport hook are
    // left out, so "-6 then 2xx" makes two attempts and sends 1. The token request is left out as
    // well, so "401 then 2xx" gives 2 and not 3.
    size_t sent;
    Names result;
};

TEST_F(ContactRestTest, RosterFetch) {
    // A 401 leads to one more try with a new token, and -5 or -6 to one more try as well; a second
    // failure ends the call. After -3, -4, 404 or 500 there is no retry. A reply whose version is
    // missing or not a string fails with 303 even if its roster is good, while bad entries inside
    // a roster are just skipped: "a", "", 5, "b" yields a and b.
    const std::vector<RestCase> cases = {
        {"new version", {}, {200}, R"({"data":{"version":"v2","roster":["a","",5,"b"]}})", 0, 1, {"a", "b"}},
        {"401 then 2xx", {}, {401, 200}, R"({"data":{"version":"v2","roster":["a"]}})", 0, 2, {"a"}},
        {"401 twice", {}, {401, 401}, "", 202, 2, {}},
        {"404", {}, {404}, "", 204, 1, {}},
        {"500", {}, {500}, "", 303, 1, {}},
        {"not JSON", {}, {200}, "<html>", 303, 1, {}},
        {"top-level array", {}, {200}, "[]", 303, 1, {}},
        {"no data", {}, {200}, R"({"roster":[]})", 303, 1, {}},
        {"data not an object", {}, {200}, R"({"data":[]})", 303, 1, {}},
        {"roster not an array", {}, {200}, R"({"data":{"version":"v2","roster":"a"}})", 303, 1, {}},
        {"version not a string", {}, {200}, R"({"data":{"version":2,"roster":["a"]}})", 303, 1, {}},
        {"no version", {}, {200}, R"({"data":{"roster":["a"]}})", 303, 1, {}},
        {"-3", {-3}, {}, "", 300, 0, {}},
        {"-4", {-4}, {}, "", 303, 0, {}},
        {"-6 twice", {-6, -6}, {}, "", 300, 0, {}},
        {"-6 then 2xx", {-6}, {200}, R"({"data":{"version":"v3","roster":["c"]}})", 0, 1, {"c"}},
        {"-5 then 2xx on the next host", {-5}, {200}, R"({"data":{"version":"v4","roster":["d"]}})", 0, 1, {"d"}},
        {"-5 twice", {-5, -5}, {}, "", 300, 0, {}},
    };
    start();
    int round = 0;
    for (const RestCase& c : cases) {
        SCOPED_TRACE(c.name);
        rest().reset();
        // Needed in each round, because a successful case stores another version and the requests
        // below are expected to carry version=v1.
        seed();
        for (int status : c.statuses) rest().next(ServiceReply().at(kRosterPath).withStatus(status).withBody(c.body));
        // A new token name for each round, so that one left over from an earlier round cannot pass
        // for the renewed one.
        const std::string fresh = "tok-r" + std::to_string(++round);
        rest().next(test::tokenReply(fresh));
        test::TransportResults transport(c.transport);
        KXError error;
        EXPECT_EQ(c.result, contacts().getContactsFromServer(error));
        EXPECT_EQ(c.code, error.code);
        const auto requests = test::restRequests(rest());
        ASSERT_EQ(c.sent, requests.size());
        // The hook lists the exchanges it answered itself, not those it let through, so a case
        // without transport results expects none. Equal sizes also show that no scripted result
        // was left unused.
        EXPECT_EQ(c.transport.size(), transport.urls().size());
        for (const auto& r : requests) EXPECT_EQ("/org/app/users/alice/rosters/?version=v1", r.url);
        if (c.sent == 2) {
            // The first try still carries the login's token; the one obtained after the 401 must
            // be on the second.
            EXPECT_NE(Names{"Bearer " + fresh}, test::authorizations(requests[0]));
            EXPECT_EQ(Names{"Bearer " + fresh}, test::authorizations(requests[1]));
        }
        // Asks whether the case name starts with "-5 then". There the failed exchange and the
        // retry must have gone to different listeners.
        if (std::string(c.name).rfind("-5 then", 0) == 0) {
            EXPECT_EQ(std::string::npos, transport.urls()[0].find(requests[0].listener));
        }
        KXError read;
        if (c.code == 0) {
            // Table, then cache, then version.
            std::string expectedRows;
            for (const auto& n : c.result) expectedRows += (expectedRows.empty() ? "" : "\n") + n;
            EXPECT_EQ(expectedRows, rows("contact"));
            EXPECT_EQ(c.result, contacts().allContacts(read));
            EXPECT_NE("v1", version());
        } else {
            EXPECT_EQ("x\ny", rows("contact"));
            EXPECT_EQ((Names{"x", "y"}), contacts().allContacts(read));
            EXPECT_EQ("v1", version());
        }
    }
}

// The steps build on each other and are not seeded again: the stored version goes from v1 to "v
// 2&x", which the last request then has to send.
TEST_F(ContactRestTest, RosterVersionRule) {
    start();
    seed();
    KXError error;
    // The same non-empty version: the roster is not read, the list stays.
    rest().next(ServiceReply().at(kRosterPath).withBody(R"({"data":{"version":"v1","roster":["other"]}})"));
    EXPECT_EQ((Names{"x", "y"}), contacts().getContactsFromServer(error));
    EXPECT_EQ(0, error.code);
    EXPECT_EQ("x\ny", rows("contact"));

    // An empty roster under a new version empties the table and stores the version.
    rest().next(ServiceReply().at(kRosterPath).withBody(R"({"data":{"version":"v 2&x","roster":[]}})"));
    EXPECT_EQ(Names{}, contacts().getContactsFromServer(error));
    EXPECT_EQ(0, error.code);
    EXPECT_EQ("", rows("contact"));
    EXPECT_EQ("v 2&x", version());

    // The stored version goes out as one encoded query value.
    rest().reset();
    rest().next(ServiceReply().at(kRosterPath).withBody(R"({"data":{"version":"v3","roster":["n"]}})"));
    EXPECT_EQ(Names{"n"}, contacts().getContactsFromServer(error));
    ASSERT_EQ(1u, test::restRequests(rest()).size());
    // The space becomes %20 and the ampersand %26. Left as it is, the ampersand would end the
    // value after "v 2" and start another parameter.
    EXPECT_EQ("/org/app/users/alice/rosters/?version=v%202%26x", test::restRequests(rest())[0].url);
}

TEST_F(ContactRestTest, BlacklistFetch) {
    // The blacklist has no version, and its names stand directly in the data array. An empty array
    // is therefore a valid answer that clears the table and cache, while a missing data member is
    // an error that leaves z in both.
    const std::vector<RestCase> cases = {
        {"list", {}, {200}, R"({"data":["a","",5,"b"]})", 0, 1, {"a", "b"}},
        {"empty list", {}, {200}, R"({"data":[]})", 0, 1, {}},
        {"401 then 2xx", {}, {401, 200}, R"({"data":["a"]})", 0, 2, {"a"}},
        {"401 twice", {}, {401, 401}, "", 202, 2, {}},
        {"404", {}, {404}, "", 204, 1, {}},
        {"no data", {}, {200}, R"({"list":[]})", 303, 1, {}},
        {"data an object", {}, {200}, R"({"data":{"a":1}})", 303, 1, {}},
        {"not JSON", {}, {200}, "x", 303, 1, {}},
        {"-3", {-3}, {}, "", 300, 0, {}},
        {"-6 twice", {-6, -6}, {}, "", 300, 0, {}},
        {"-5 then 2xx on the next host", {-5}, {200}, R"({"data":["d"]})", 0, 1, {"d"}},
    };
    start();
    int round = 0;
    for (const RestCase& c : cases) {
        SCOPED_TRACE(c.name);
        rest().reset();
        seed();
        for (int status : c.statuses) rest().next(ServiceReply().at(kBlocksPath).withStatus(status).withBody(c.body));
        const std::string fresh = "tok-b" + std::to_string(++round);
        rest().next(test::tokenReply(fresh));
        test::TransportResults transport(c.transport);
        KXError error;
        EXPECT_EQ(c.result, contacts().getBlackListFromServer(error));
        EXPECT_EQ(c.code, error.code);
        const auto requests = test::restRequests(rest());
        ASSERT_EQ(c.sent, requests.size());
        if (c.sent == 2) {
            EXPECT_EQ(Names{"Bearer " + fresh}, test::authorizations(requests[1]));
        }
        if (std::string(c.name).rfind("-5 then", 0) == 0) {
            // The hook took the first exchange; the retry went to the other listener.
            EXPECT_EQ(std::string::npos, transport.urls()[0].find(requests[0].listener));
        }
        KXError read;
        if (c.code == 0) {
            std::string expectedRows;
            for (const auto& n : c.result) expectedRows += (expectedRows.empty() ? "" : "\n") + n;
            EXPECT_EQ(expectedRows, rows("blacklist"));
            EXPECT_EQ(c.result, contacts().blacklist(read));
        } else {
            EXPECT_EQ("z", rows("blacklist"));
            EXPECT_EQ(Names{"z"}, contacts().blacklist(read));
        }
    }
}

TEST_F(ContactRestTest, ReadsFromStoreThenCache) {
    start();
    // Written after the login and past the manager, so the first reads below can find these names
    // in the tables alone.
    ASSERT_TRUE(user->database->saveContact("a"));
    ASSERT_TRUE(user->database->addToBlackList("b"));
    KXError error;
    EXPECT_EQ(Names{"a"}, contacts().allContacts(error));
    EXPECT_EQ(Names{"b"}, contacts().blacklist(error));
    // Loaded: later reads come from the caches, not the tables.
    user->cli("INSERT INTO contact (username) VALUES ('c'); INSERT INTO blacklist (username) VALUES ('d');");
    EXPECT_EQ(Names{"a"}, contacts().allContacts(error));
    EXPECT_EQ(Names{"b"}, contacts().blacklist(error));
    EXPECT_EQ(0, error.code);

    user->logout();
    // After the logout a read fails with 201 and returns nothing, although a and b were cached a
    // moment ago. The functions can share one list because they have the same signature.
    for (auto read : {&KXContactManager::allContacts, &KXContactManager::getContactsFromDB,
                      &KXContactManager::getContactsFromServer, &KXContactManager::blacklist,
                      &KXContactManager::getBlackListFromDB, &KXContactManager::getBlackListFromServer,
                      &KXContactManager::getSelfIdsOnOtherPlatform}) {
        KXError loggedOut;
        EXPECT_TRUE((contacts().*read)(loggedOut).empty());
        EXPECT_EQ(201, loggedOut.code);
    }
    EXPECT_TRUE(test::restRequests(rest()).empty());
}

TEST_F(ContactRestTest, AReplyAcrossALogoutAndAnotherLoginStoresNothing) {
    start();
    for (bool roster : {true, false}) {
        SCOPED_TRACE(roster ? "roster" : "blacklist");
        // The second round runs as bob, whom the first round logged in, hence his path. The delay
        // leaves time for the logout and the next login before the answer comes.
        rest().next(ServiceReply()
                        .at(roster ? kRosterPath : "/org/app/users/bob/blocks/users")
                        .withBody(roster ? R"({"data":{"version":"v9","roster":["old"]}})" : R"({"data":["old"]})")
                        .after(1500));
        KXError error;
        auto pending = std::async(std::launch::async, [&] {
            return roster ? contacts().getContactsFromServer(error) : contacts().getBlackListFromServer(error);
        });
        ASSERT_TRUE(test::ContactUser::waitUntil([&] { return !test::restRequests(rest()).empty(); }));
        user->logout();
        user->login(roster ? "bob" : "carol");
        EXPECT_TRUE(pending.get().empty());
        // Not the 201 of a logged-out read: somebody is logged in again, but not the user who sent
        // the request.
        EXPECT_EQ(205, error.code);
        EXPECT_EQ("", rows("contact"));
        EXPECT_EQ("", rows("blacklist"));
        EXPECT_EQ("", version());
        KXError read;
        EXPECT_TRUE(contacts().allContacts(read).empty());
        EXPECT_TRUE(contacts().blacklist(read).empty());
    }
}

// A request of the login whose answer is held ends at the logout (its flag set, as the client's
// logout does first), at once and with 201, rather than at the request time-out.
TEST_F(ContactRestTest, ALogoutEndsTheLoginsHeldRequestsAtOnceWith201) {
    start();
    // The two managers have a time-out each, and the cases below go through both.
    contacts().setRequestTimeout(KXContactManager::kDefaultRequestTimeoutSeconds);
    user->push->setRequestTimeout(KXPushManager::kDefaultRequestTimeoutSeconds);
    using Call = std::function<void(KXError&)>;
    const struct Case {
        const char* name;
        Call call;
    } cases[] = {
        {"the roster", [&](KXError& e) { (void)contacts().getContactsFromServer(e); }},
        {"the blacklist", [&](KXError& e) { (void)contacts().getBlackListFromServer(e); }},
        {"the push settings", [&](KXError& e) { (void)user->push->getUserConfigsFromServer(e); }},
        {"a push setting", [&](KXError& e) { user->push->updatePushNickName("al", e); }},
        {"the device report", [&](KXError& e) { user->push->updateDeviceInformation("model", "token", e); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rest().reset();
        // The case before ended by cancelling. A renewed flag lets this case's request go out
        // instead of ending before it starts.
        user->configManager->renewTransferCancelFlag();
        rest().next(ServiceReply().heldBack());
        auto pending = std::async(std::launch::async, [&c] {
            KXError error;
            c.call(error);
            return error.code;
        });
        // The request must have arrived before the flag is set, so that the case cancels one in
        // flight. The reset above makes sure that an earlier case's request is not taken for it.
        ASSERT_TRUE(test::ContactUser::waitUntil([&] { return !test::restRequests(rest()).empty(); }));
        user->configManager->cancelTransfers();
        // The flag is read at the next progress report, about once a second.
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(pending.get(), KXError::USER_NOT_LOGIN);
        // A cancelled request is not tried again.
        EXPECT_EQ(test::restRequests(rest()).size(), 1u);
    }
}

TEST_F(ContactRestTest, HostileAndRefusedUserNames) {
    start();
    rest().next(ServiceReply().withBody(R"({"data":[]})"));
    user->configManager->loginInfo().setLoginUser("a b/../c?x#y");
    KXError error;
    (void)contacts().getBlackListFromServer(error);
    auto requests = test::restRequests(rest());
    ASSERT_EQ(1u, requests.size());
    // With the slashes encoded, the whole name stays one path segment and its ".." cannot climb
    // out of it. The question mark and the hash sign would otherwise start a query and a fragment.
    EXPECT_EQ("/org/app/users/a%20b%2F..%2Fc%3Fx%23y/blocks/users", requests[0].url);

    rest().reset();
    // Encoding cannot help here, since a dot is left as it is and a segment of one or two dots has
    // a meaning of its own in a path. Such names are refused with 101 before a request goes out.
    for (const char* name : {".", ".."}) {
        user->configManager->loginInfo().setLoginUser(name);
        (void)contacts().getContactsFromServer(error);
        EXPECT_EQ(101, error.code) << name;
        (void)contacts().getBlackListFromServer(error);
        EXPECT_EQ(101, error.code) << name;
    }
    EXPECT_TRUE(test::restRequests(rest()).empty());
}

TEST_F(ContactRestTest, NoSwitchFromHttpsToPlainHttp) {
    hosts = {test::restHost(rest(), "second-port", "https"), test::restHost(rest(), "main")};
    start(true);
    // In the fetch tests -5 moves the call to the next host. Here that host is plain http, so the
    // call ends with 300 after a single exchange and nothing reaches the service.
    test::TransportResults transport({-5});
    KXError error;
    EXPECT_TRUE(contacts().getContactsFromServer(error).empty());
    EXPECT_EQ(300, error.code);
    ASSERT_EQ(1u, transport.urls().size());
    EXPECT_EQ(0u, transport.urls()[0].rfind("https://", 0));
    EXPECT_TRUE(test::restRequests(rest()).empty());
}

TEST_F(ContactRestTest, OwnOtherDevices) {
    start();
    user->configManager->setDeviceResource("mobile");
    rest().next(ServiceReply()
                    .at("/org/app/users/alice/resources")
                    .withBody(R"({"data":[{"res":"PC1"},{"res":"mobile"},{"res":""},{"res":"Mobile"},{"res":"pc1"}]})"));
    KXError error;
    // Resources are put in lower case and the device's own is left out: PC1 becomes alice/pc1,
    // "mobile" and "Mobile" both match this device, and the empty one is skipped. Duplicates stay,
    // so the final pc1 gives a second alice/pc1.
    EXPECT_EQ((Names{"alice/pc1", "alice/pc1"}), contacts().getSelfIdsOnOtherPlatform(error));
    EXPECT_EQ(0, error.code);
    rest().next(ServiceReply().at("/org/app/users/alice/resources").withStatus(500));
    EXPECT_TRUE(contacts().getSelfIdsOnOtherPlatform(error).empty());
    EXPECT_NE(0, error.code);
}

}  // namespace
}  // namespace kalvexo
