// The group and chat-room REST client's request frame, request loop and both error mappings,
// against the loopback HTTP service.

#include "muc/kxmucmanager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "muc/kxmuctestutil.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestports.h"

namespace kalvexo {
namespace {

using test::ClosedPort;
using test::FreshLog;
using test::RecordedRequest;
using test::ServiceReply;
using test::TransferResults;
using ::testing::ElementsAre;

// Checks what KXMucManager puts on the wire and how it turns replies and transfer failures into
// KXError codes. The operations() table feeds the tests of request frames and ids, while
// MappingCase rows go through runGeneral for a record read and runList for a group list, since the
// two map the same status differently. Most passes reset the service, build a client, queue
// replies, make the call and then read the recorded requests. The closing tests cover host
// changes, TLS, time-outs and the retry step alone. Nothing reads gHttp; its initializer is there
// to call install().
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

using Operation = std::function<void(KXMucManager&, KXMucPrivate*, KXError&)>;

// A call together with the frame it must produce. The expected URL is the group or chat-room
// prefix with the id, then tail, then the resource key if one is set.
struct Op {
    const char* name;
    std::string method;
    std::string tail;  // after the prefix and the id; a leading "!" marks a path of its own
    // Takes the manager and record as arguments and captures nothing, so one table serves groups
    // and chat rooms alike.
    Operation run;
    std::string body;
};

// The paged calls pass size 0 and so leave out their paging keys, which keeps each tail down to
// its path and version. The out-parameters live inside the lambdas because the users of this table
// look at the request and the error, not at what was read.
std::vector<Op> operations() {
    return {
        {"details", "GET", "?version=v3",
         [](KXMucManager& m, KXMucPrivate* p, KXError& e) { m.fetchMucSpecification(p, e); }, ""},
        {"members", "GET", "/users?version=v3",
         [](KXMucManager& m, KXMucPrivate* p, KXError& e) {
             std::string cursor;
             std::vector<std::string> names;
             m.fetchMucMembersWithCursor(p, cursor, 0, names, e);
         },
         ""},
        {"blacklist", "GET", "/blocks/users?version=v3",
         [](KXMucManager& m, KXMucPrivate* p, KXError& e) {
             std::vector<std::string> names;
             m.fetchMucBans(p, 0, 0, names, e);
         },
         ""},
        {"mutes", "GET", "/mute?version=v3",
         [](KXMucManager& m, KXMucPrivate* p, KXError& e) {
             KXMucManager::Mutes mutes;
             m.fetchMucMutes(p, 0, 0, mutes, e);
         },
         ""},
        {"announcement", "GET", "/announcement?version=v3",
         [](KXMucManager& m, KXMucPrivate* p, KXError& e) {
             std::string text;
             m.fetchMucAnnouncement(p, text, e);
         },
         ""},
        {"roles", "GET", "/roles?version=v3",
         [](KXMucManager& m, KXMucPrivate* p, KXError& e) { m.mucFetchRoleStatus(p, e); }, ""},
        {"attribute", "PUT", "?version=v3",
         [](KXMucManager& m, KXMucPrivate* p, KXError& e) {
             m.changeMucAttribute(p, KXMucManager::MUC_DESCRIPTION, "new text", e);
         },
         R"({"description":"new text"})"},
    };
}

class MucRequestTest : public test::MucServiceTest {};

// Seven operations, for groups and chat rooms, with and without a device resource: 28 frames,
// built by the same rules. No reply is queued and the call's error is not looked at, but the
// service's own answer must not cause a second request.
TEST_F(MucRequestTest, EveryOperationSendsOneFrame) {
    for (bool isChatroom : {false, true}) {
        // The slash and the blank show that the resource is percent-encoded as a query value: %2F,
        // and %20 rather than a plus sign.
        for (const std::string resource : {"", "pc/1 x"}) {
            for (const Op& op : operations()) {
                SCOPED_TRACE(std::string(op.name) + (isChatroom ? " chat room" : " group") + " resource '" +
                             resource + "'");
                service().reset();
                auto manager = client(isChatroom);
                // Set after the manager was made and still expected in the URL, so the resource is
                // read from the config when a request is built.
                if (!resource.empty()) mConfig->setDeviceResource(resource);
                KXMucPrivate muc("g1", isChatroom);
                KXError error;
                op.run(*manager, &muc, error);
                const auto sent = restRequests();
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(sent[0].method, op.method);
                // For the mutes of a chat room with the resource this gives
                // /org/app/chatrooms/g1/mute?version=v3&resource=pc%2F1%20x. Each tail already has
                // a query, which is why the resource can follow with an ampersand.
                EXPECT_EQ(sent[0].url, std::string(isChatroom ? "/org/app/chatrooms/g1" : "/org/app/chatgroups/g1") +
                                           op.tail + (resource.empty() ? "" : "&resource=pc%2F1%20x"));
                // Exactly one Authorization value; a header sent twice would fail here as well.
                EXPECT_THAT(authorizations(sent[0]), ElementsAre("Bearer cached"));
                EXPECT_EQ(sent[0].body, op.body);
            }
        }
    }
}

TEST_F(MucRequestTest, ListsSendTheirPathAndPagingKeysInOrder) {
    // Paging by number needs a page and a size above 0, else both keys are left out: page 3 with
    // size 0 sends neither. By cursor the size decides: "c1" with size 0 sends no limit and no
    // cursor, while an empty cursor with size 20 sends the limit alone. Chat rooms use one path
    // whatever isPublic says, and detail=true belongs to the joined groups.
    struct Case {
        const char* name;
        bool isChatroom;
        bool isPublic;
        bool byCursor;
        int pageNum;  // by page
        std::string cursor;
        int pageSize;
        std::string resource;
        std::string url;
    } cases[] = {
        {"joined page 1 of 200", false, false, false, 1, "", 200, "",
         "/org/app/users/alice/joined_chatgroups?detail=true&version=v3&pagenum=1&pagesize=200"},
        {"resource before the paging keys", false, false, false, 2, "", 10, "r1",
         "/org/app/users/alice/joined_chatgroups?detail=true&version=v3&resource=r1&pagenum=2&pagesize=10"},
        {"page 0", false, true, false, 0, "", 20, "", "/org/app/publicchatgroups?version=v3"},
        {"size 0", false, true, false, 3, "", 0, "", "/org/app/publicchatgroups?version=v3"},
        {"negative", false, true, false, -1, "", -5, "", "/org/app/publicchatgroups?version=v3"},
        {"chat rooms whatever public says", true, false, false, 0, "", 0, "", "/org/app/chatrooms?version=v3"},
        {"cursor with size", false, true, true, 0, "c/1&x=2", 20, "",
         "/org/app/publicchatgroups?version=v3&limit=20&cursor=c%2F1%26x%3D2"},
        {"empty cursor", true, false, true, 0, "", 20, "", "/org/app/chatrooms?version=v3&limit=20"},
        {"cursor without size", false, false, true, 0, "c1", 0, "",
         "/org/app/users/alice/joined_chatgroups?detail=true&version=v3"},
        {"cursor, negative size", true, true, true, 0, "c1", -1, "", "/org/app/chatrooms?version=v3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        auto manager = client(c.isChatroom);
        if (!c.resource.empty()) mConfig->setDeviceResource(c.resource);
        std::vector<std::shared_ptr<KXBaseObject>> result;
        KXError error;
        if (c.byCursor) {
            std::string next;
            manager->fetchMucsByCursor(c.cursor, c.pageSize, c.isPublic, result, next, error);
        } else {
            int count = 0;
            manager->fetchMucsByPage(c.pageNum, c.pageSize, c.isPublic, result, count, error);
        }
        const auto sent = restRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "GET");
        // Compared as a whole string, so the order of the keys counts too: the resource stands
        // before the paging keys.
        EXPECT_EQ(sent[0].url, c.url);
        EXPECT_THAT(authorizations(sent[0]), ElementsAre("Bearer cached"));
        EXPECT_EQ(sent[0].body, "");
    }
}

// Members page by cursor, the blacklist and the mutes by number. A size of 0 drops the keys in
// both ways: the members row with "c1" ends at version=v3, just as blacklist page 3 does.
TEST_F(MucRequestTest, PagingKeysOfTheRecordQueries) {
    struct Case {
        const char* name;
        int kind;  // 0 members, 1 blacklist, 2 mutes
        int pageNum;
        std::string cursor;
        int pageSize;
        std::string tail;
    } cases[] = {
        {"members, size 0 drops the cursor", 0, 0, "c1", 0, "/users?version=v3"},
        {"members, first page", 0, 0, "", 20, "/users?version=v3&limit=20"},
        {"members, encoded cursor", 0, 0, "a b#c", 5, "/users?version=v3&limit=5&cursor=a%20b%23c"},
        {"blacklist page 2", 1, 2, "", 10, "/blocks/users?version=v3&pagenum=2&pagesize=10"},
        {"blacklist page 3, size 0", 1, 3, "", 0, "/blocks/users?version=v3"},
        {"mutes page 0", 2, 0, "", 10, "/mute?version=v3"},
        {"mutes page 1", 2, 1, "", 50, "/mute?version=v3&pagenum=1&pagesize=50"},
    };
    // One manager is enough here, as the rows are all for groups; the service alone is reset
    // between them.
    auto manager = client(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        KXMucPrivate muc("g1", false);
        KXError error;
        std::vector<std::string> names;
        // The call writes the next cursor back through this argument, so it gets a copy and the
        // const row stays as it is.
        std::string cursor = c.cursor;
        KXMucManager::Mutes mutes;
        if (c.kind == 0) manager->fetchMucMembersWithCursor(&muc, cursor, c.pageSize, names, error);
        if (c.kind == 1) manager->fetchMucBans(&muc, c.pageNum, c.pageSize, names, error);
        if (c.kind == 2) manager->fetchMucMutes(&muc, c.pageNum, c.pageSize, mutes, error);
        const auto sent = restRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].url, "/org/app/chatgroups/g1" + c.tail);
    }
}

TEST_F(MucRequestTest, HostileIdsAndNamesStayOneSegmentOrSendNothing) {
    // The percent sign is itself encoded, so "%2e%2e" goes out as "%252e%252e" and one decoding
    // gives back the text, not two dots. Dots are legal in a URL and encoding leaves them, so "."
    // and ".." would act as path steps; they are refused, as is the empty text. Non-ASCII text is
    // encoded byte by byte: C3 BC becomes %C3%BC.
    struct Case {
        std::string text;
        std::string segment;  // empty: refused
    } cases[] = {
        {"a/b", "a%2Fb"},     {"x?y=1", "x%3Fy%3D1"}, {"a#b", "a%23b"}, {"%2e%2e", "%252e%252e"},
        {"..", ""},           {".", ""},              {"", ""},         {"gr\xC3\xBCppe", "gr%C3%BCppe"},
        {"a b&c=d", "a%20b%26c%3Dd"},
    };
    for (bool isChatroom : {false, true}) {
        for (const Case& c : cases) {
            for (const Op& op : operations()) {
                SCOPED_TRACE(std::string(op.name) + " id '" + c.text + "'" + (isChatroom ? " chat room" : ""));
                service().reset();
                auto manager = client(isChatroom);
                KXMucPrivate muc(c.text, isChatroom);
                KXError error;
                op.run(*manager, &muc, error);
                const auto sent = restRequests();
                // A refused id must fail before a request is made, and the code tells the kinds
                // apart: an invalid group id or an invalid chat-room id.
                if (c.segment.empty()) {
                    EXPECT_TRUE(sent.empty());
                    EXPECT_EQ(error.code, isChatroom ? KXError::CHATROOM_INVALID_ID : KXError::GROUP_INVALID_ID);
                    continue;
                }
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(sent[0].url, std::string(isChatroom ? "/org/app/chatrooms/" : "/org/app/chatgroups/") +
                                           c.segment + op.tail);
            }
        }
        // The joined-group list takes the login user name as one segment.
        for (const Case& c : cases) {
            SCOPED_TRACE("user '" + c.text + "'");
            service().reset();
            auto manager = client(false);
            // Changed after the manager was made; the list path takes the user name from the
            // config at the time of the call.
            mConfig->loginInfo().setLoginUser(c.text);
            std::vector<std::shared_ptr<KXBaseObject>> result;
            int count = 0;
            KXError error;
            manager->fetchMucsByPage(1, 10, false, result, count, error);
            std::string next;
            // Both list calls are made before the checks: a refused name must leave the service
            // with no request from either, an accepted one gives two, and the first of them is the
            // page call whose URL is compared.
            manager->fetchMucsByCursor("", 10, false, result, next, error);
            const auto sent = restRequests();
            if (c.segment.empty()) {
                EXPECT_TRUE(sent.empty());
                // Here the text is the login user and not an id, so the error is an illegal
                // argument rather than an invalid group.
                EXPECT_EQ(error.code, KXError::USER_ILLEGAL_ARGUMENT);
                continue;
            }
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0].url,
                      "/org/app/users/" + c.segment + "/joined_chatgroups?detail=true&version=v3&pagenum=1&pagesize=10");
        }
    }
}

TEST_F(MucRequestTest, EachExchangeIsLoggedAsWritten) {
    auto manager = client(false);
    FreshLog log;
    // A body that is no JSON, so the log can be checked for the reply's text as it came.
    service().next(ServiceReply().withStatus(404).withBody("gone"));
    KXMucPrivate muc("g1", false);
    KXError error;
    manager->changeMucAttribute(&muc, KXMucManager::MUC_EXTENSION, "x", error);
    std::vector<std::shared_ptr<KXBaseObject>> result;
    int count = 0;
    // No reply is queued for this call; the service answers 200 by itself, which the expected log
    // line relies on.
    manager->fetchMucsByPage(2, 20, true, result, count, error);
    // Counted, not just found: one exchange must give one such line. The attribute and the public
    // flag appear as numbers, MUC_EXTENSION as 2 and true as 1.
    EXPECT_EQ(log.linesContaining("changeMucAttribute:: type: 2 retCode: 404").size(), 1u);
    EXPECT_EQ(log.linesContaining("processGeneralRESTResponseError:: retCode: 404 response: gone").size(), 1u);
    EXPECT_EQ(log.linesContaining("fetchMucsByPage:: pageNum: 2 pageSize: 20 isPublic: 1 retCode: 200").size(), 1u);
    EXPECT_EQ(log.linesContaining("processFetchMucsResponse:: response: ").size(), 1u);
}

// ---- error mappings ------------------------------------------------------------------------------

const char* const kSpecReply = R"({"data":[{"id":"g1","name":"team","roles":[{"admin":"bob"}]}]})";
// The smallest list that succeeds: data has to be an array. The rows with an empty object, or with
// data as an object, end in 303.
const char* const kListReply = R"({"data":[{"id":"g1","name":"team"}],"count":1})";

// The codes are written as numbers, which pins the values callers see and not just the names. Both
// columns are given because some codes depend on the kind, such as 600 for a group and 700 for a
// chat room on 404.
struct MappingCase {
    const char* name;
    std::vector<ServiceReply> replies;
    int groupCode;
    int chatroomCode;
    std::string description;  // empty: the code's own text
    // REST requests alone: the token request between a 401 and its retry is not counted, so "401
    // then 200" has 2.
    size_t requests;
};

class MucMappingTest : public test::MucServiceTest {
protected:
    // The two calls the mapping serves alike: the joined list's first page, or g1's details.
    template <typename Manager>
    static void fetchListOrDetails(Manager& manager, bool list, KXError& error) {
        // A group record, so the manager passed in must be a group client. What was read is
        // dropped; the error is the sole result.
        KXMucPrivate muc("g1", false);
        std::vector<std::shared_ptr<KXBaseObject>> objects;
        int count = 0;
        if (list) {
            manager.fetchMucsByPage(1, 20, false, objects, count, error);
        } else {
            manager.fetchMucSpecification(&muc, error);
        }
    }
    // Runs the case on a group and a chat room, once with the general mapping (the details read)
    // and once with the list mapping unless listCode says otherwise.
    void runGeneral(const MappingCase& c) {
        for (bool isChatroom : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (isChatroom ? " chat room" : " group"));
            service().reset();
            auto manager = client(isChatroom);
            // The token's reply first: it only matches its own path.
            service().next(tokenReply("fresh"));
            // Queued in the order of the row, so the first answers the first attempt and the
            // second answers the retry.
            for (const ServiceReply& reply : c.replies) service().next(reply);
            KXMucPrivate muc("g1", isChatroom);
            KXError error;
            manager->fetchMucSpecification(&muc, error);
            const int code = isChatroom ? c.chatroomCode : c.groupCode;
            EXPECT_EQ(error.code, code);
            // An empty description in a row means that the reply gave no text of its own, and the
            // code's default text must then appear. That holds for success too, with code 0.
            EXPECT_EQ(error.description, c.description.empty() ? KXError::defaultDescription(code) : c.description);
            EXPECT_EQ(restRequests().size(), c.requests);
        }
    }
    // Follows the steps of runGeneral with a list call, and also checks that a failure leaves the
    // result empty and the count as it was.
    void runList(const MappingCase& c) {
        for (bool isChatroom : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (isChatroom ? " chat rooms" : " joined groups"));
            service().reset();
            auto manager = client(isChatroom);
            // The token's reply first: it only matches its own path.
            service().next(tokenReply("fresh"));
            for (const ServiceReply& reply : c.replies) service().next(reply);
            std::vector<std::shared_ptr<KXBaseObject>> result;
            // A count no reply in the table gives, so a failure that wrote to it would be seen.
            int count = -1;
            KXError error;
            manager->fetchMucsByPage(1, 20, false, result, count, error);
            const int code = isChatroom ? c.chatroomCode : c.groupCode;
            EXPECT_EQ(error.code, code);
            EXPECT_EQ(error.description, c.description.empty() ? KXError::defaultDescription(code) : c.description);
            EXPECT_EQ(restRequests().size(), c.requests);
            if (code != KXError::NO_ERROR) {
                EXPECT_TRUE(result.empty());
                EXPECT_EQ(count, -1);
            }
        }
    }
};

// Without a body the reply has no error_description, so rows such as a plain 404 expect the
// default text.
ServiceReply status(int code, const std::string& body = "") { return ServiceReply().withStatus(code).withBody(body); }

TEST_F(MucMappingTest, GeneralMappingByStatus) {
    // The permission phrase sits inside a longer sentence, so it must be found as a part of the
    // text and not by equality. It outranks the status: 404 gives 603 instead of 600, and 500
    // gives 603 instead of 303.
    const std::string denied = R"({"error_description":"sorry, you have no permission to do this now"})";
    // A 401 is retried once; a second one ends in 202. The description belongs to the last reply:
    // "second" replaces "first", and a 404 without a text leaves none of the first. A 429 gives 4
    // when its text contains the service limit phrase, otherwise 303. A 400 counts as an invalid
    // id just for the error "illegal_argument". A 201 is read like a 200, but a 204 has no JSON to
    // read and fails.
    const MappingCase cases[] = {
        {"404", {status(404)}, 600, 700, "", 1},
        {"404 with a description", {status(404, R"({"error_description":"no group"})")}, 600, 700, "no group", 1},
        {"404 denied", {status(404, denied)}, 603, 703, "sorry, you have no permission to do this now", 1},
        {"500 denied", {status(500, denied)}, 603, 703, "sorry, you have no permission to do this now", 1},
        {"401 then 200", {status(401), status(200, kSpecReply)}, 0, 0, "", 2},
        {"401 twice", {status(401).repeated(2)}, 202, 202, "", 2},
        {"401 twice, described",
         {status(401, R"({"error_description":"first"})"), status(401, R"({"error_description":"second"})")},
         202, 202, "second", 2},
        {"401 then 404: the first description is gone",
         {status(401, R"({"error_description":"first"})"), status(404)}, 600, 700, "", 2},
        {"413", {status(413)}, 405, 405, "", 1},
        {"429 with the limit text", {status(429, R"({"error_description":"Exceed service limit"})")}, 4, 4,
         "Exceed service limit", 1},
        {"429 containing the limit text",
         {status(429, R"({"error_description":"Exceed service limit of the edition"})")}, 4, 4,
         "Exceed service limit of the edition", 1},
        {"429 other", {status(429, R"({"error_description":"slow down"})")}, 303, 303, "slow down", 1},
        {"503", {status(503)}, 302, 302, "", 1},
        {"400 illegal argument", {status(400, R"({"error":"illegal_argument"})")}, 600, 700, "", 1},
        {"400 other", {status(400, R"({"error":"bad_request"})")}, 303, 303, "", 1},
        {"400, error not a string", {status(400, R"({"error":1,"error_description":2})")}, 303, 303, "", 1},
        {"300", {status(300)}, 303, 303, "", 1},
        {"500 not JSON", {status(500, "oops")}, 303, 303, "", 1},
        {"500 a JSON array", {status(500, "[1]")}, 303, 303, "", 1},
        {"201 is read", {status(201, kSpecReply)}, 0, 0, "", 1},
        {"204 empty body", {status(204)}, 303, 303, "", 1},
    };
    for (const MappingCase& c : cases) runGeneral(c);
}

// Where the list differs: a 404 means the user and gives 204, and 413, the service limit text and
// "illegal_argument" have no code of their own and fall to 303. The permission phrase, the 401
// retry and 503 act as in the general mapping.
TEST_F(MucMappingTest, ListMappingByStatus) {
    const std::string denied = R"({"error_description":"you have no permission to do this"})";
    const MappingCase cases[] = {
        {"404 is no user", {status(404)}, 204, 204, "", 1},
        {"500 denied", {status(500, denied)}, 603, 703, "you have no permission to do this", 1},
        {"401 then 200", {status(401), status(200, kListReply)}, 0, 0, "", 2},
        {"401 twice", {status(401).repeated(2)}, 202, 202, "", 2},
        {"413", {status(413)}, 303, 303, "", 1},
        {"429 with the limit text", {status(429, R"({"error_description":"Exceed service limit"})")}, 303, 303,
         "Exceed service limit", 1},
        {"400 illegal argument", {status(400, R"({"error":"illegal_argument"})")}, 303, 303, "", 1},
        {"503", {status(503)}, 302, 302, "", 1},
        {"200 {}", {status(200, "{}")}, 303, 303, "", 1},
        {"200 data an object", {status(200, R"({"data":{}})")}, 303, 303, "", 1},
        {"200 array top", {status(200, "[]")}, 303, 303, "", 1},
    };
    for (const MappingCase& c : cases) runList(c);
}

TEST_F(MucMappingTest, TheRetryAfterA401CarriesTheRefreshedToken) {
    for (bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "details");
        service().reset();
        auto manager = client(false);
        // Has to be queued first. The two replies after it name no path, so if they stood before
        // it, the token request would take the 200 meant for the retry.
        service().next(tokenReply("fresh"));
        service().next(status(401));
        service().next(status(200, list ? kListReply : kSpecReply));
        KXError error;
        fetchListOrDetails(*manager, list, error);
        EXPECT_EQ(error.code, KXError::NO_ERROR);
        const auto sent = restRequests();
        ASSERT_EQ(sent.size(), 2u);
        // The retry differs in its token alone: the URL, paging keys included, is the one of the
        // first attempt.
        EXPECT_EQ(sent[0].url, sent[1].url);
        EXPECT_THAT(authorizations(sent[0]), ElementsAre("Bearer cached"));
        EXPECT_THAT(authorizations(sent[1]), ElementsAre("Bearer fresh"));
    }
}

// -6 cannot come from loopback: the client's transfer hook gives it.
TEST_F(MucMappingTest, ASecondAttemptAfterMinusSixGoesToTheSameUrl) {
    // A -6 earns one more attempt, so {-6} succeeds on the second and {-6, -6} gives up with 300.
    // A -1 or -2 is final at once and maps to 303.
    struct Case {
        const char* name;
        // Handed to the attempts in turn. Once they are used up the next attempt goes to the
        // service, which is how the first row reaches it once.
        std::vector<int64_t> results;
        int code;
        size_t served;  // requests that reached the service
    } cases[] = {
        {"-6 then success", {-6}, 0, 1},
        {"-6 twice", {-6, -6}, 300, 0},
        {"-6 then -5", {-6, -5}, 300, 0},
        {"-2", {-2}, 303, 0},
        {"-1", {-1}, 303, 0},
    };
    for (bool list : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (list ? " list" : " details"));
            service().reset();
            auto manager = client(false);
            service().next(status(200, list ? kListReply : kSpecReply));
            // Made inside the loop so that the scripted results end with the row and do not reach
            // the next one.
            TransferResults results(c.results);
            KXError error;
            fetchListOrDetails(*manager, list, error);
            EXPECT_EQ(error.code, c.code);
            const std::string url = list ? service().url("/org/app/users/alice/joined_chatgroups?detail=true&version=v3&pagenum=1&pagesize=20")
                                         : service().url("/org/app/chatgroups/g1?version=v3");
            // Covers the attempts that got a scripted result; the one that went through is
            // compared further down.
            for (const std::string& answered : results.urls()) EXPECT_EQ(answered, url);
            const auto sent = restRequests();
            ASSERT_EQ(sent.size(), c.served);
            if (c.served == 1) {
                // The service records the path and query, so its own base is put in front before
                // comparing with the full URL.
                EXPECT_EQ(service().url(sent[0].url), url);
            }
        }
    }
}

TEST_F(MucMappingTest, TransportFailuresFromTheNetwork) {
    if (!service().hasListener("second-host")) GTEST_SKIP() << "no 127.0.0.2 on this system";
    // The address ends in a colon and the port, so the port is what follows the last colon.
    const std::string port = service().address().substr(service().address().rfind(':') + 1);
    const std::string secondPort = service().address("second-host").substr(service().address("second-host").rfind(':') + 1);
    // Kept for the whole test, because its port number is used in a row for as long as the loops
    // run.
    ClosedPort closed;
    // A name under .invalid cannot resolve, which gives -5, and the client then tries the next
    // host. From https it must not fall to a plain host, where the token would be readable on the
    // way: both https rows end in 300 with nothing received, though a working plain host is next
    // in the list.
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        int code;
        std::vector<std::string> listeners;  // of the requests that arrived
    } cases[] = {
        {"-3 closed port", {hostAt("127.0.0.1", std::to_string(closed.port()), "http")}, 300, {}},
        {"-5 moves to the next host", {hostAt("nohost.invalid", port, "http"), host("second-host")}, 0,
         {service().address("second-host")}},
        {"-5 without a next host", {hostAt("nohost.invalid", port, "http")}, 300, {}},
        {"-5 on https never moves to http", {hostAt("nohost.invalid", secondPort, "https"), host("second-host")}, 300,
         {}},
        {"a TLS failure never moves to http", {host("main", "https"), host("second-host")}, 300, {}},
    };
    for (bool list : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (list ? " list" : " details"));
            service().reset();
            auto manager = client(false, nullptr, c.hosts);
            // Tied to the path of the call, so that no other request can use up the reply.
            service().next(status(200, list ? kListReply : kSpecReply)
                               .at(list ? "/org/app/users/alice/joined_chatgroups" : "/org/app/chatgroups/g1"));
            KXError error;
            fetchListOrDetails(*manager, list, error);
            EXPECT_EQ(error.code, c.code);
            std::vector<std::string> listeners;
            for (const RecordedRequest& request : restRequests()) {
                // The listener's address tells which host was reached, and so whether the client
                // moved on.
                listeners.push_back(request.listener);
                // Same path and resource suffix as the first attempt had.
                EXPECT_EQ(request.url, list ? "/org/app/users/alice/joined_chatgroups?detail=true&version=v3&pagenum=1&pagesize=20"
                                            : "/org/app/chatgroups/g1?version=v3");
                // A change of host does not renew the token; the cached one goes along.
                EXPECT_THAT(authorizations(request), ElementsAre("Bearer cached"));
            }
            // For the failing rows both sides are empty, which shows that no REST request reached
            // the service at all.
            EXPECT_EQ(listeners, c.listeners);
        }
    }
}

TEST_F(MucMappingTest, AFailedHandshakeNeverSendsTheTokenInClear) {
    // One plain listener under both schemes: a move from the failed https form to the plain one
    // reaches it in clear. Whichever order the list is shuffled into, a move to the next host gets
    // there: at once, or past the list's end through the list downloaded again, which names only
    // the plain form.
    test::PlainListener plain;
    const std::string port = std::to_string(plain.port());
    const std::string plainHost = hostAt("127.0.0.1", port, "http");
    for (bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "details");
        service().reset();
        // Stands ready for the case where the client runs past the end of its hosts and downloads
        // the list again; the list then offers the plain form, which must still be turned down.
        service().next(ServiceReply()
                           .at(test::listPath())
                           .repeated(-1)
                           .withBody(R"({"virlo-im":{"hosts":[]},"rest":{"hosts":[)" + plainHost + "]}}"));
        auto manager = client(false, nullptr, {hostAt("127.0.0.1", port, "https"), plainHost});
        KXError error;
        fetchListOrDetails(*manager, list, error);
        EXPECT_EQ(error.code, KXError::SERVER_NOT_REACHABLE);
    }
    const std::vector<std::string> received = plain.received();
    // The handshake was really tried, once a call, and nothing else came.
    EXPECT_EQ(received.size(), 2u);
    for (const std::string& bytes : received) {
        std::string lower = bytes;
        // Lowered so that the searches below find the header name and the token in any spelling;
        // "cached" is the token itself.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A TLS handshake record, no request line; the token and its header nowhere.
        ASSERT_FALSE(bytes.empty());
        // 0x16 is the TLS record type for a handshake. A plain GET would begin with the letter G,
        // 0x47.
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x16) << bytes.substr(0, 200);
        EXPECT_EQ(lower.find("authorization"), std::string::npos) << bytes.substr(0, 200);
        EXPECT_EQ(lower.find("bearer"), std::string::npos);
        EXPECT_EQ(lower.find("cached"), std::string::npos);
        EXPECT_EQ(lower.find("/org/app/"), std::string::npos);
    }
    // The loopback service is looked at as well, in case a request went there instead of to the
    // plain listener.
    EXPECT_TRUE(restRequests().empty());
}

TEST_F(MucMappingTest, WithoutAnAcceptableHostNothingIsSent) {
    // HTTPS only and a plain host: the secure form yields no base, so the token never leaves.
    auto manager = client(false);
    // Switched on after the manager was made, so the choice of scheme has to be made at the time
    // of the call.
    mConfigs->setUsingHttpsOnly(true);
    KXMucPrivate muc("g1", false);
    KXError error;
    manager->fetchMucSpecification(&muc, error);
    // Having no base at all is reported as an unknown error, unlike a host that was tried and
    // could not be reached.
    EXPECT_EQ(error.code, KXError::SERVER_UNKNOWN_ERROR);
    std::vector<std::shared_ptr<KXBaseObject>> result;
    int count = 0;
    manager->fetchMucsByPage(1, 10, false, result, count, error);
    EXPECT_EQ(error.code, KXError::SERVER_UNKNOWN_ERROR);
    EXPECT_TRUE(restRequests().empty());
}

TEST_F(MucMappingTest, ADelayedReplyPastTheTimeOutIsMinusFour) {
    auto manager = client(true);
    manager->setRequestTimeout(1);
    EXPECT_EQ(manager->requestTimeout(), 1);
    // The reply comes after 2.5 seconds against a time-out of 1, so the client has given up well
    // before it is sent.
    service().next(status(200, kSpecReply).after(2500));
    KXMucPrivate muc("g1", true);
    KXError error;
    manager->fetchMucSpecification(&muc, error);
    EXPECT_EQ(error.code, KXError::SERVER_UNKNOWN_ERROR);
    // A time-out is not tried again, and the record stays without the name that the late reply
    // carries.
    EXPECT_EQ(restRequests().size(), 1u);
    EXPECT_EQ(muc.subject(), "");
    // A new manager on the same config still has 60 seconds: the time-out belongs to the manager
    // and is not stored in the config.
    EXPECT_EQ(KXMucManager(mConfig, false, nullptr).requestTimeout(), 60);
}

TEST_F(MucMappingTest, CheckRetryMovesOnlyWithANewBase) {
    struct Case {
        bool retry;
        int code;
        std::string newBase;
        std::string url;
        std::string description;
    } cases[] = {
        {true, 300, "http://next/org/app", "http://next/org/app/p?version=v3", ""},
        {true, 300, "", "http://old/org/app/p?version=v3", ""},
        {true, 0, "http://next/org/app", "http://old/org/app/p?version=v3", ""},
        {false, 300, "http://next/org/app", "http://old/org/app/p?version=v3", "kept"},
    };
    for (const Case& c : cases) {
        std::string url = "http://old/org/app/p?version=v3";
        std::string description = "kept";
        int attempts = 0;
        KXMucManager::checkRetry(c.retry, c.code, url, c.newBase, "/p?version=v3", description, attempts);
        EXPECT_EQ(url, c.url);
        // A retry clears the description, so a text from the failed attempt cannot show up in the
        // final error. Without a retry it is the answer to the caller and is kept.
        EXPECT_EQ(description, c.description);
        // The attempt is counted in all four rows, also when no retry follows.
        EXPECT_EQ(attempts, 1);
    }
}

}  // namespace
}  // namespace kalvexo
