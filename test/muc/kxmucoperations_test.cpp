// The state-changing group and chat-room operations: their requests as one table against the
// loopback HTTP service, and one table per reply processor.

#include "muc/kxmucmanager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "muc/kxmuctestutil.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::FreshLog;
using test::ServiceReply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The initializer calls install() while the program's globals are being set up, so the service
// environment is in place before the tests run. Nothing in this file reads the pointer afterwards,
// which is why it is marked maybe_unused.
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

using Operation = std::function<void(KXMucManager&, KXMucPrivate*, KXError&)>;

// One row of the request table: run drives the manager, and method, tail and body are what the
// service must then have received. The body is compared as plain text, so the JSON keys have to
// come out in exactly the order written here, which is alphabetical.
struct Op {
    const char* name;
    std::string method;
    std::string tail;  // after the prefix and the id
    Operation run;
    std::string body;
};

// Each name holds one character that matters in a URL path: a space, a comma, a slash. The comma
// is also the separator between names, so every name is escaped first and joined afterwards: "c,d"
// becomes "c%2Cd" and the three names stay three. In a JSON body the same names go out unescaped.
const std::vector<std::string> kNames = {"a b", "c,d", "e/f"};
const char* const kJoined = "a%20b,c%2Cd,e%2Ff";
const char* const kNamesJson = R"(["a b","c,d","e/f"])";

// The type is captured by value because the returned function outlives this call. The last
// argument, "hi", is passed for all five list types, yet no expected body or URL contains it.
Operation listChange(KXMucManager::MucListOperationType type) {
    return [type](KXMucManager& m, KXMucPrivate* p, KXError& e) { m.mucProcessOccupants(p, kNames, type, e, "hi"); };
}

// The order of the rows is part of the contract: EachExchangeIsLoggedWithItsName pairs them by
// index with its expected log lines, so a row inserted here needs a line at the same position
// there.
std::vector<Op> operations() {
    using M = KXMucManager;
    // Requests that delete something carry their target in the path and have an empty body, while
    // list changes sent by POST put the names in the body. The mute duration is 2^53 + 1, an
    // integer a double cannot hold: a detour through floating point would send 9007199254740992
    // and fail the body comparison. The owner and admin name "b/ob" stays as it is in JSON but
    // becomes "b%2Fob" as a path segment.
    return {
        {"add", "POST", "/invite?version=v3", listChange(M::MUC_LIST_ADD),
         std::string(R"({"usernames":)") + kNamesJson + "}"},
        {"remove", "DELETE", std::string("/users/") + kJoined + "?version=v3", listChange(M::MUC_LIST_REMOVE), ""},
        {"unmute", "DELETE", std::string("/mute/") + kJoined + "?version=v3", listChange(M::MUC_LIST_UNMUTE), ""},
        {"block", "POST", "/blocks/users?version=v3", listChange(M::MUC_LIST_BLOCK),
         std::string(R"({"usernames":)") + kNamesJson + "}"},
        {"unblock", "DELETE", std::string("/blocks/users/") + kJoined + "?version=v3",
         listChange(M::MUC_LIST_UNBLOCK), ""},
        {"mute", "POST", "/mute?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.muteOccupants(p, kNames, 9007199254740993LL, e); },
         std::string(R"({"mute_duration":9007199254740993,"usernames":)") + kNamesJson + "}"},
        {"transfer owner", "PUT", "?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucRoleOperation(p, M::MUC_ROLE_TRANSFER_OWNER, "b/ob", e); },
         R"({"newowner":"b/ob"})"},
        {"add admin", "POST", "/admin?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucRoleOperation(p, M::MUC_ROLE_ADD_ADMIN, "b/ob", e); },
         R"({"newadmin":"b/ob"})"},
        {"remove admin", "DELETE", "/admin/b%2Fob?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucRoleOperation(p, M::MUC_ROLE_REMOVE_ADMIN, "b/ob", e); }, ""},
        {"destroy", "DELETE", "?version=v3", [](M& m, KXMucPrivate* p, KXError& e) { m.mucDestroy(p, e); }, ""},
        {"announcement", "POST", "/announcement?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.updateMucAnnouncement(p, "n\"ew", e); },
         R"({"announcement":"n\"ew"})"},
        {"block messages", "POST", "/shield?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucBlockMessageOperation(p, true, e); }, ""},
        {"unblock messages", "DELETE", "/shield?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucBlockMessageOperation(p, false, e); }, ""},
        {"accept invitation", "POST", "/invite_verify?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucInviteDisposeOperation(p, true, e, ""); },
         R"({"invitee":"alice","reason":"","verifyResult":true})"},
        {"decline invitation", "POST", "/invite_verify?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucInviteDisposeOperation(p, false, e, "busy"); },
         R"({"invitee":"alice","reason":"busy","verifyResult":false})"},
        {"decline application", "POST", "/apply_verify?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucJoinApplicationOperation(p, "B ob", false, e, "no"); },
         R"({"applicant":"B ob","reason":"no","verifyResult":false})"},
        {"apply", "POST", "/apply?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucApply(p, "nick", "", e); },
         R"({"message":"","nickname":"nick"})"},
        {"quit", "DELETE", "/quit?version=v3", [](M& m, KXMucPrivate* p, KXError& e) { m.mucQuit(p, e); }, ""},
        {"list files", "GET", "/share_files?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) {
             // The listing needs somewhere to put its result, but this row looks at the request
             // alone, so the vector is dropped. The 0 and 10 passed next to it do not show up in
             // the expected URL.
             std::vector<std::shared_ptr<KXMucSharedFile>> files;
             m.fetchMucSharedFiles(p, 0, 10, files, e);
         },
         ""},
        {"delete file", "DELETE", "/share_files/f%201%2F..?version=v3",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucDeleteSharedFile(p, "f 1/..", e); }, ""},
    };
}

// The empty subclass gives these tests their own suite name while they use the set-up and members
// of the base fixture.
class MucOperationTest : public test::MucServiceTest {};

// Runs all 20 rows for both kinds of record, with and without a device resource, which makes 80
// exchanges. The service is reset before each one, so the single recorded request belongs to the
// row named in the trace.
TEST_F(MucOperationTest, EveryOperationSendsItsRequest) {
    for (bool isChatroom : {false, true}) {
        for (const std::string resource : {"", "pc/1"}) {
            for (const Op& op : operations()) {
                SCOPED_TRACE(std::string(op.name) + (isChatroom ? " chat room" : " group") + " resource '" +
                             resource + "'");
                service().reset();
                auto manager = client(isChatroom);
                // The resource is set after the manager has been built and must still reach the
                // URL, so the manager may not settle on the value at construction. An empty
                // resource leaves the parameter out altogether instead of sending "&resource=".
                if (!resource.empty()) mConfig->setDeviceResource(resource);
                KXMucPrivate muc("g 1", isChatroom);
                KXError error;
                op.run(*manager, &muc, error);
                const auto sent = restRequests();
                // This has to be an ASSERT, because the next lines index sent[0] and would read
                // past the end of an empty list. A failure here ends the whole test, including the
                // rows not yet run.
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(sent[0].method, op.method);
                // The id "g 1" is escaped as a path segment. For "add" on a group with resource
                // "pc/1" the parts give
                // /org/app/chatgroups/g%201/invite?version=v3&resource=pc%2F1. The resource can be
                // appended with "&" because each tail already contains a query.
                EXPECT_EQ(sent[0].url, std::string(isChatroom ? "/org/app/chatrooms/g%201" : "/org/app/chatgroups/g%201") +
                                           op.tail + (resource.empty() ? "" : "&resource=pc%2F1"));
                // ElementsAre with one entry also rejects a second authorization value, not just a
                // wrong one.
                EXPECT_THAT(authorizations(sent[0]), ElementsAre("Bearer cached"));
                EXPECT_EQ(sent[0].body, op.body);
                // The default reply (200, empty) confirms nothing.
                EXPECT_EQ(error.code, KXError::SERVER_UNKNOWN_ERROR);
            }
        }
    }
}

// Checks that an exchange leaves exactly one log line carrying the method name and the HTTP
// status. The status is logged as 200 even though the default empty reply makes these operations
// end in an error, so the line reports the exchange and not its outcome.
TEST_F(MucOperationTest, EachExchangeIsLoggedWithItsName) {
    // The list types run 0, 1, 3, 4, 5: type 2 is the mute type, which goes through muteOccupants
    // and is logged under that name without a type. The role types are 0 to 2 in the order
    // transfer, add, remove.
    const char* const lines[] = {
        "mucProcessOccupants:: type: 0 retCode: 200",
        "mucProcessOccupants:: type: 1 retCode: 200",
        "mucProcessOccupants:: type: 3 retCode: 200",
        "mucProcessOccupants:: type: 4 retCode: 200",
        "mucProcessOccupants:: type: 5 retCode: 200",
        "muteOccupants:: retCode: 200",
        "mucRoleOperation:: type: 0 retCode: 200",
        "mucRoleOperation:: type: 1 retCode: 200",
        "mucRoleOperation:: type: 2 retCode: 200",
        "mucDestroy:: retCode: 200",
        "updateMucAnnouncement:: retCode: 200",
        "mucBlockMessageOperation:: retCode: 200",
        "mucBlockMessageOperation:: retCode: 200",
        "mucInviteDisposeOperation:: retCode: 200",
        "mucInviteDisposeOperation:: retCode: 200",
        "mucJoinApplicationOperation:: retCode: 200",
        "mucApply:: retCode: 200",
        "mucQuit:: retCode: 200",
        "fetchMucSharedFiles:: retCode: 200",
        "mucDeleteSharedFile:: retCode: 200",
    };
    const auto ops = operations();
    // Guards the lines[i] access below and stops the test when a row was added to one of the two
    // tables but not to the other.
    ASSERT_EQ(ops.size(), sizeof lines / sizeof lines[0]);
    auto manager = client(false);
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(ops[i].name);
        // A new log per row is needed because some lines are identical. Blocking and unblocking
        // messages both log "mucBlockMessageOperation:: retCode: 200", so the second of them would
        // find two matches in a shared log.
        FreshLog log;
        KXMucPrivate muc("g1", false);
        KXError error;
        ops[i].run(*manager, &muc, error);
        EXPECT_EQ(log.linesContaining(lines[i]).size(), 1u);
    }
}

// These ids cannot stand as a path segment. An empty one leaves a hole in the path, and dot
// segments are resolved away by URL normalization: /org/app/chatgroups/../invite would turn into
// /org/app/invite and address something else. Each operation therefore has to refuse them before
// it sends anything.
TEST_F(MucOperationTest, RefusedIdsSendNothing) {
    for (bool isChatroom : {false, true}) {
        for (const std::string id : {"", ".", ".."}) {
            for (const Op& op : operations()) {
                SCOPED_TRACE(std::string(op.name) + " id '" + id + "'" + (isChatroom ? " chat room" : ""));
                service().reset();
                auto manager = client(isChatroom);
                KXMucPrivate muc(id, isChatroom);
                KXError error;
                op.run(*manager, &muc, error);
                EXPECT_THAT(restRequests(), IsEmpty());
                // The error code depends on the kind of record, so a chat room must not report the
                // group code or the other way round.
                EXPECT_EQ(error.code, isChatroom ? KXError::CHATROOM_INVALID_ID : KXError::GROUP_INVALID_ID);
            }
        }
    }
}

// The id is valid throughout this test, so the refusals come from the other arguments. An
// operation has to check them before it sends a request or touches the record.
TEST_F(MucOperationTest, ArgumentsRefusedBeforeAnyRequest) {
    using M = KXMucManager;
    // MUC_LIST_MUTE is a proper enumerator and is still refused here, since muting goes through
    // muteOccupants, which also takes the duration. The dot names are refused for the remove and
    // unblock types because those put the name in the path, where a single ".." would be a whole
    // segment. Names for the POST types are covered by DotNamesGoOutInABody.
    struct Case {
        const char* name;
        Operation run;
        int code;
    } cases[] = {
        {"list type 2", [](M& m, KXMucPrivate* p, KXError& e) { m.mucProcessOccupants(p, kNames, M::MUC_LIST_MUTE, e); },
         KXError::USER_ILLEGAL_ARGUMENT},
        {"list type 6",
         [](M& m, KXMucPrivate* p, KXError& e) {
             // 6 is one past the unblock type, which is logged as 5, so this probes the upper edge
             // of the range; the next row probes below 0.
             m.mucProcessOccupants(p, kNames, static_cast<M::MucListOperationType>(6), e);
         },
         KXError::USER_ILLEGAL_ARGUMENT},
        {"list type -1",
         [](M& m, KXMucPrivate* p, KXError& e) {
             m.mucProcessOccupants(p, kNames, static_cast<M::MucListOperationType>(-1), e);
         },
         KXError::USER_ILLEGAL_ARGUMENT},
        {"remove the one name ..",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucProcessOccupants(p, {".."}, M::MUC_LIST_REMOVE, e); },
         KXError::USER_ILLEGAL_ARGUMENT},
        {"unblock the one name .",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucProcessOccupants(p, {"."}, M::MUC_LIST_UNBLOCK, e); },
         KXError::USER_ILLEGAL_ARGUMENT},
        {"role type 3",
         [](M& m, KXMucPrivate* p, KXError& e) {
             // One past MUC_ROLE_REMOVE_ADMIN, which is logged as type 2.
             m.mucRoleOperation(p, static_cast<M::MucRoleOperationType>(3), "bob", e);
         },
         KXError::USER_ILLEGAL_ARGUMENT},
        {"remove admin ..",
         [](M& m, KXMucPrivate* p, KXError& e) { m.mucRoleOperation(p, M::MUC_ROLE_REMOVE_ADMIN, "..", e); },
         KXError::USER_ILLEGAL_ARGUMENT},
        {"announcement of 513 bytes",
         [](M& m, KXMucPrivate* p, KXError& e) { m.updateMucAnnouncement(p, std::string(513, 'a'), e); },
         KXError::USER_ILLEGAL_ARGUMENT},
        {"announcement of 200 three-byte characters",
         [](M& m, KXMucPrivate* p, KXError& e) {
             // 200 characters of three bytes each make 600 bytes. The text is well under 512
             // characters but over 512 bytes, so the row fails if the limit is ever counted in
             // characters.
             std::string text;
             for (int i = 0; i < 200; ++i) text += "\xE2\x82\xAC";
             m.updateMucAnnouncement(p, text, e);
         },
         KXError::USER_ILLEGAL_ARGUMENT},
        {"delete file id ..", [](M& m, KXMucPrivate* p, KXError& e) { m.mucDeleteSharedFile(p, "..", e); },
         KXError::USER_ILLEGAL_ARGUMENT},
        {"delete file id empty", [](M& m, KXMucPrivate* p, KXError& e) { m.mucDeleteSharedFile(p, "", e); },
         KXError::USER_ILLEGAL_ARGUMENT},
    };
    for (bool isChatroom : {false, true}) {
        // One manager serves all rows of a kind, so a refused call must also leave it usable for
        // the next one.
        auto manager = client(isChatroom);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (isChatroom ? " chat room" : ""));
            service().reset();
            KXMucPrivate muc("g1", isChatroom);
            // The old text is planted so that an announcement stored before its length check would
            // show up at the end of the loop.
            muc.mAnnouncement = "old";
            KXError error;
            c.run(*manager, &muc, error);
            EXPECT_THAT(restRequests(), IsEmpty());
            EXPECT_EQ(error.code, c.code);
            // All refusals in this table share one description, whichever argument was at fault.
            EXPECT_EQ(error.description, "Illegal argument");
            EXPECT_EQ(muc.announcement(), "old");
        }
    }
}

// The accepting side of the limit: 512 bytes go out, while the 513 bytes in the table above are
// refused. The text is stored because the reply confirms it with a boolean true.
TEST_F(MucOperationTest, AnnouncementOfExactly512BytesIsSentAndStored) {
    auto manager = client(false);
    // The reply has to be queued before the call. Otherwise the default empty reply would answer,
    // the change would count as unconfirmed and the old announcement would stay.
    service().next(ServiceReply().forMethod("POST").withBody(R"({"data":{"result":true}})"));
    KXMucPrivate muc("g1", false);
    KXError error;
    const std::string text(512, 'x');
    manager->updateMucAnnouncement(&muc, text, error);
    ASSERT_EQ(restRequests().size(), 1u);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(muc.announcement(), text);
}

// The counterpart to the refused dot names: in a JSON body "." and ".." are ordinary text and
// cannot alter the path, so the add and block types send them as they are. The error is left
// unchecked because the default replies confirm neither change.
TEST_F(MucOperationTest, DotNamesGoOutInABody) {
    auto manager = client(false);
    KXMucPrivate muc("g1", false);
    KXError error;
    manager->mucProcessOccupants(&muc, {".."}, KXMucManager::MUC_LIST_ADD, error);
    manager->mucProcessOccupants(&muc, {"."}, KXMucManager::MUC_LIST_BLOCK, error);
    const auto sent = restRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, R"({"usernames":[".."]})");
    EXPECT_EQ(sent[1].body, R"({"usernames":["."]})");
}

// An empty list is not refused, it simply yields an empty last segment and thus the slash right
// before the query. The record then follows the reply and not the request: "x" was never asked
// for, but since the reply confirms it, its ban is lifted.
TEST_F(MucOperationTest, EmptyUnblockListLeavesTheSegmentEmpty) {
    auto manager = client(false);
    service().next(ServiceReply().withBody(R"({"data":[{"result":true,"user":"x"}]})"));
    KXMucPrivate muc("g1", false);
    muc.addBan("x");
    KXError error;
    manager->mucProcessOccupants(&muc, {}, KXMucManager::MUC_LIST_UNBLOCK, error);
    const auto sent = restRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "/org/app/chatgroups/g1/blocks/users/?version=v3");
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_THAT(muc.bans(), IsEmpty());
}

// ---- creation ------------------------------------------------------------------------------------

TEST_F(MucOperationTest, CreationBodyByStyle) {
    // The private styles 0 and 1 send "allowinvites", the public styles 2 and 3 send "membersonly"
    // in its place, and within each pair the flag tells the two apart. "custom" appears only for a
    // non-empty extension, whereas an empty welcome is still sent. The maximum goes out unchanged,
    // even as 0 or -1, and -1 with one member does not count as full. Two members with a maximum
    // of 2 are accepted too.
    struct Case {
        const char* name;
        KXMucSetting::KXMucStyle style;
        int maxUsers;
        bool confirm;
        std::string extension;
        std::vector<std::string> members;
        std::string welcome;
        std::string body;
    } cases[] = {
        {"style 0", KXMucSetting::PrivateByOwner, 200, false, "", {"bob"}, "w",
         R"({"allowinvites":false,"description":"d","invite_need_confirm":false,"maxusers":200,"members":["bob"],)"
         R"("name":"s","owner":"alice","public":false,"welcome":"w"})"},
        {"style 1, custom", KXMucSetting::PrivateByMembers, 2, true, "{\"k\":1}", {"bob", "carol"}, "",
         R"({"allowinvites":true,"custom":"{\"k\":1}","description":"d","invite_need_confirm":true,"maxusers":2,)"
         R"("members":["bob","carol"],"name":"s","owner":"alice","public":false,"welcome":""})"},
        {"style 2", KXMucSetting::PublicByApproval, 0, false, "", {}, "",
         R"({"description":"d","invite_need_confirm":false,"maxusers":0,"members":[],"membersonly":true,)"
         R"("name":"s","owner":"alice","public":true,"welcome":""})"},
        {"style 3, negative maximum", KXMucSetting::PublicOpen, -1, false, "", {"bob"}, "",
         R"({"description":"d","invite_need_confirm":false,"maxusers":-1,"members":["bob"],"membersonly":false,)"
         R"("name":"s","owner":"alice","public":true,"welcome":""})"},
    };
    for (bool isChatroom : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (isChatroom ? " chat room" : ""));
            service().reset();
            auto manager = client(isChatroom);
            // Creation has no id for the path, so the query with the resource follows directly on
            // the collection name.
            mConfig->setDeviceResource("r");
            service().next(ServiceReply().withBody(R"({"data":{"id":"new1"}})"));
            KXMucSetting setting(c.style, c.maxUsers, c.confirm, c.extension);
            // The id is an output argument. Starting it with a known text shows that a confirmed
            // creation replaces it.
            std::string id = "before";
            KXError error;
            manager->mucCreate("s", "d", setting, c.members, c.welcome, id, error);
            const auto sent = restRequests();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].method, "POST");
            EXPECT_EQ(sent[0].url,
                      std::string(isChatroom ? "/org/app/chatrooms" : "/org/app/chatgroups") + "?version=v3&resource=r");
            EXPECT_EQ(sent[0].body, c.body);
            EXPECT_EQ(error.code, KXError::NO_ERROR);
            EXPECT_EQ(id, "new1");
        }
    }
}

// Refused creations must leave the caller's id as it was, because the caller has nothing else to
// tell it from a new one except the error.
TEST_F(MucOperationTest, CreationRefusalsSendNothing) {
    // The style is a plain int so that values outside the enumeration can be cast in. The row with
    // style 7 breaks both rules at once, two members over a maximum of 1 and an unknown style. It
    // expects the capacity error, which fixes the order of the two checks. A chat room reports the
    // group code for this as well.
    struct Case {
        const char* name;
        int style;
        int maxUsers;
        size_t members;
        int code;
    } cases[] = {
        {"three members over a maximum of 2", 0, 2, 3, KXError::GROUP_MEMBERS_FULL},
        {"capacity before style", 7, 1, 2, KXError::GROUP_MEMBERS_FULL},
        {"style 4", 4, 10, 1, KXError::USER_ILLEGAL_ARGUMENT},
        {"style -1", -1, 10, 1, KXError::USER_ILLEGAL_ARGUMENT},
    };
    for (bool isChatroom : {false, true}) {
        auto manager = client(isChatroom);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (isChatroom ? " chat room" : ""));
            service().reset();
            KXMucSetting setting(static_cast<KXMucSetting::KXMucStyle>(c.style), c.maxUsers, false, "");
            std::string id = "before";
            KXError error;
            // Makes the given number of copies of "m". Duplicates are not folded before the
            // capacity check: three times the same name is over a maximum of 2.
            manager->mucCreate("s", "d", setting, std::vector<std::string>(c.members, "m"), "", id, error);
            EXPECT_THAT(restRequests(), IsEmpty());
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(id, "before");
        }
    }
}

// The expected codes are numbers here: 0 is success and 303 is the code an unconfirmed reply leads
// to, the same one the default empty reply produces in the request test.
TEST_F(MucOperationTest, CreationAndDestructionReplies) {
    // A creation is confirmed by a non-empty string at data.id, so the number 12 is refused and
    // not converted. A destruction is confirmed only by the record's own id, compared with case:
    // "G1" does not confirm "g1".
    struct Case {
        const char* name;
        bool destroy;
        std::string reply;
        int code;
        std::string id;  // create: the new id afterwards
    } cases[] = {
        {"created", false, R"({"data":{"id":"n1"}})", 0, "n1"},
        {"numeric id", false, R"({"data":{"id":12}})", 303, "keep"},
        {"empty id", false, R"({"data":{"id":""}})", 303, "keep"},
        {"no data", false, R"({"id":"n1"})", 303, "keep"},
        {"not JSON", false, "", 303, "keep"},
        {"destroyed", true, R"({"data":{"id":"g1"}})", 0, ""},
        {"another id destroyed", true, R"({"data":{"id":"g2"}})", 303, ""},
        {"destroy, empty body", true, "", 303, ""},
        {"destroy, id in other case", true, R"({"data":{"id":"G1"}})", 303, ""},
    };
    auto manager = client(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().next(ServiceReply().withBody(c.reply));
        KXError error;
        if (c.destroy) {
            KXMucPrivate muc("g1", false);
            // Even a confirmed destruction leaves the caller's record filled in; the subject
            // serves as the probe for that.
            muc.mSubject = "kept";
            manager->mucDestroy(&muc, error);
            EXPECT_EQ(muc.subject(), "kept");
        } else {
            KXMucSetting setting(KXMucSetting::PrivateByOwner, 10, false, "");
            std::string id = "keep";
            FreshLog log;
            manager->mucCreate("s", "d", setting, {}, "", id, error);
            EXPECT_EQ(id, c.id);
            // The status line is expected for the failed rows too, because it is written for the
            // exchange whether or not the reply can be used.
            EXPECT_EQ(log.linesContaining("mucCreate:: retCode: 200").size(), 1u);
        }
        EXPECT_EQ(error.code, c.code);
    }
}

// ---- reply processors ----------------------------------------------------------------------------

// A record with owner "own", admins "adm", members "adm2" "mem" "x", blacklist "ban", mute
// "muted" until 5, count 10.
std::unique_ptr<KXMucPrivate> fixture(bool isChatroom, std::shared_ptr<KXMucSetting> setting) {
    auto muc = std::make_unique<KXMucPrivate>("g1", isChatroom);
    muc->setOwner("own");
    muc->addAdmin("adm");
    muc->addAdmin("adm2");
    if (isChatroom) {
        // Online admins are filled for chat rooms alone; the group rows of the role table expect
        // that set to be empty.
        muc->addOnlineAdmin("adm");
        muc->addOnlineAdmin("adm2");
    }
    // "adm2" is now an admin and a member at the same time, so a test can see whether a removal
    // clears both sets. The getters return names sorted, and the expected lists are written as
    // "adm2", "mem", "x" for that reason.
    muc->addMembers({"mem", "x", "adm2"});
    muc->addBan("ban");
    muc->addMute(KXMucPrivate::Mute("muted", 5));
    muc->setSetting(std::move(setting));
    // Set after the additions so that it starts at 10 whatever they did to it. It does not match
    // the size of any set, which lets the tests tell a counter that is adjusted from one that is
    // recomputed.
    muc->mMembersCount = 10;
    return muc;
}

using Names = std::vector<std::string>;
using Mutes = std::vector<KXMucPrivate::SignedMute>;

TEST(MucOccupantsReplyTest, EachTypeChangesItsSetsAndTheCount) {
    using M = KXMucManager;
    // The two settings differ in the confirmation flag alone, so the add rows that use them
    // isolate its effect.
    const auto confirm = std::make_shared<KXMucSetting>(KXMucSetting::PrivateByOwner, 10, true, "");
    const auto open = std::make_shared<KXMucSetting>(KXMucSetting::PrivateByOwner, 10, false, "");
    // With confirmation needed, an added user is merely invited: neither the members nor the count
    // change. A record without a setting behaves as if no confirmation were needed. Removing or
    // blocking "adm2" clears it from members and admins but lowers the count once, from 10 to 9.
    // Unblocking lifts the ban without making the user a member again, so the count stays 10.
    struct Case {
        const char* name;
        M::MucListOperationType type;
        std::shared_ptr<KXMucSetting> setting;
        // Elements are judged one by one. In the "skipped elements" row the number, the result
        // given as a string, the numeric user and the missing user are passed over, and only the
        // last element, "x", is applied: 10 becomes 9.
        std::string reply;
        // The code tells whether the reply had the expected form, not whether anything changed: an
        // array of refusals is 0, while an empty array or an object in its place is 303.
        int code;
        Names members;
        Names admins;
        Names bans;
        // A user who is already muted keeps the old expiry, so "muted" stays at 5 and does not
        // move to 99. The expiry 18446744073709551615 is 2^64 - 1 and reads as -1 in the signed
        // view. A literal -1 in the reply is skipped all the same, as are a missing expiry and one
        // given as a string.
        Mutes mutes;
        // The count follows the confirmed elements and not the growth of the set. In the first row
        // "new" and "mem" are confirmed, which gives 10 + 2 = 12 although "mem" was a member
        // before.
        int count;
    } cases[] = {
        {"add, no confirmation", M::MUC_LIST_ADD, open,
         R"({"data":[{"result":true,"user":"new"},{"result":false,"user":"no"},{"result":true,"user":"mem"}]})", 0,
         {"adm2", "mem", "new", "x"}, {"adm", "adm2"}, {"ban"}, {{"muted", 5}}, 12},
        {"add, confirmation needed", M::MUC_LIST_ADD, confirm, R"({"data":[{"result":true,"user":"new"}]})", 0,
         {"adm2", "mem", "x"}, {"adm", "adm2"}, {"ban"}, {{"muted", 5}}, 10},
        {"add, no setting", M::MUC_LIST_ADD, nullptr, R"({"data":[{"result":true,"user":"new"}]})", 0,
         {"adm2", "mem", "new", "x"}, {"adm", "adm2"}, {"ban"}, {{"muted", 5}}, 11},
        {"remove an admin and a refused one", M::MUC_LIST_REMOVE, open,
         R"({"data":[{"result":true,"user":"adm2"},{"result":false,"user":"mem"}]})", 0, {"mem", "x"}, {"adm"},
         {"ban"}, {{"muted", 5}}, 9},
        {"skipped elements", M::MUC_LIST_REMOVE, open,
         R"({"data":[1,{"result":"true","user":"x"},{"result":true,"user":7},{"result":true},{"result":true,"user":"x"}]})",
         0, {"adm2", "mem"}, {"adm", "adm2"}, {"ban"}, {{"muted", 5}}, 9},
        {"block an admin", M::MUC_LIST_BLOCK, open, R"({"data":[{"result":true,"user":"adm2"}]})", 0, {"mem", "x"},
         {"adm"}, {"adm2", "ban"}, {{"muted", 5}}, 9},
        {"unblock", M::MUC_LIST_UNBLOCK, open, R"({"data":[{"result":true,"user":"ban"}]})", 0,
         {"adm2", "mem", "x"}, {"adm", "adm2"}, {}, {{"muted", 5}}, 10},
        {"mute: kept expiry, bad expires skipped", M::MUC_LIST_MUTE, open,
         R"({"data":[{"result":true,"user":"muted","expire":99},{"result":true,"user":"m1","expire":18446744073709551615},)"
         R"({"result":true,"user":"m2"},{"result":true,"user":"m3","expire":-1},{"result":true,"user":"m4","expire":"9"}]})",
         0, {"adm2", "mem", "x"}, {"adm", "adm2"}, {"ban"}, {{"m1", -1}, {"muted", 5}}, 10},
        {"unmute", M::MUC_LIST_UNMUTE, open, R"({"data":[{"result":true,"user":"muted"}]})", 0,
         {"adm2", "mem", "x"}, {"adm", "adm2"}, {"ban"}, {}, 10},
        {"all refused is still 0", M::MUC_LIST_REMOVE, open, R"({"data":[{"result":false,"user":"mem"}]})", 0,
         {"adm2", "mem", "x"}, {"adm", "adm2"}, {"ban"}, {{"muted", 5}}, 10},
        {"empty array", M::MUC_LIST_REMOVE, open, R"({"data":[]})", 303, {"adm2", "mem", "x"}, {"adm", "adm2"},
         {"ban"}, {{"muted", 5}}, 10},
        {"data an object", M::MUC_LIST_REMOVE, open, R"({"data":{"result":true,"user":"mem"}})", 303,
         {"adm2", "mem", "x"}, {"adm", "adm2"}, {"ban"}, {{"muted", 5}}, 10},
        {"not JSON", M::MUC_LIST_ADD, open, "oops", 303, {"adm2", "mem", "x"}, {"adm", "adm2"}, {"ban"},
         {{"muted", 5}}, 10},
    };
    // Both pointer arguments are null because the reply processors called here work from the
    // record and the reply text alone.
    KXMucManager manager(nullptr, false, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto muc = fixture(false, c.setting);
        FreshLog log;
        EXPECT_EQ(manager.processMucOccupantsResponse(muc.get(), c.reply, c.type), c.code);
        EXPECT_EQ(muc->members(), c.members);
        EXPECT_EQ(muc->admins(), c.admins);
        EXPECT_EQ(muc->bans(), c.bans);
        EXPECT_EQ(muc->mutes(), c.mutes);
        EXPECT_EQ(muc->mMembersCount, c.count);
        // The raw reply is logged only when it was not usable, and then exactly once. A usable
        // reply must leave no such line.
        EXPECT_EQ(log.linesContaining("processMucOccupantsResponse:: response: " + c.reply).size(),
                  c.code == 0 ? 0u : 1u);
    }
}

// Checks that applying a reply is atomic as far as the final state goes. The record has no
// setting, so additions take effect at once. Four writers add 100 different users each and block
// every second one, and a lost update in the count or a set would show in the totals.
TEST(MucOccupantsReplyTest, RepliesAppliedAtOnceOnOneRecordKeepAnExactCount) {
    constexpr int kThreads = 4;
    constexpr int kUsers = 100;
    KXMucManager manager(nullptr, false, nullptr);
    KXMucPrivate muc("g1", false);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. Everything
        // else is shared by reference and outlives the threads, which are joined before the test
        // returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kUsers; ++i) {
                // The thread number in the name keeps the users of different writers apart, so no
                // two replies name the same user except the add and the block of one pair.
                const std::string user = "u" + std::to_string(t) + "-" + std::to_string(i);
                const std::string reply = R"({"data":[{"result":true,"user":")" + user + R"("}]})";
                EXPECT_EQ(manager.processMucOccupantsResponse(&muc, reply, KXMucManager::MUC_LIST_ADD), 0);
                if (i % 2 == 0) {
                    EXPECT_EQ(manager.processMucOccupantsResponse(&muc, reply, KXMucManager::MUC_LIST_BLOCK), 0);
                }
            }
            // Counted down after the writer's last reply; at zero the reader leaves its loop.
            --running;
        });
    }
    // A reader may see a reply applied in part (the count follows the whole array), never a torn
    // set: every name it sees is one a writer added.
    std::thread reader([&] {
        while (running.load() > 0) {
            int count;
            {
                // The count is read directly from the field, so the reader has to hold the
                // record's mutex for it. The inner block releases the mutex again before members()
                // is called, which therefore has to look after its own consistency.
                std::lock_guard<std::recursive_mutex> lock(muc.getMutex());
                count = muc.mMembersCount;
            }
            EXPECT_GE(count, 0);
            // rfind with position 0 can match only at the start, so this is a prefix test.
            for (const std::string& name : muc.members()) EXPECT_EQ(name.rfind("u", 0), 0u);
        }
    });
    // The writers are joined first, since the reader ends only after all of them have counted
    // down. After both joins no other thread touches the record, and the totals can be read
    // without the mutex.
    for (auto& thread : threads) thread.join();
    reader.join();
    // 400 users added less the 200 with an even index that were blocked leaves 200 in the count
    // and in the members, and puts the other 200 in the bans.
    EXPECT_EQ(muc.mMembersCount, kThreads * kUsers / 2);
    EXPECT_EQ(muc.members().size(), static_cast<size_t>(kThreads * kUsers / 2));
    EXPECT_EQ(muc.bans().size(), static_cast<size_t>(kThreads * kUsers / 2));
}

TEST(MucRoleReplyTest, ConfirmedChangesInTheirOrder) {
    using M = KXMucManager;
    // A transfer takes the new owner out of members and admins, and the old owner becomes a
    // member. A new admin leaves the members, and a removed admin goes back to them. Confirmation
    // is strict: a transfer needs the boolean true, an added admin needs the very name that was
    // asked for, and a removal needs both the name and a lower-case "success". An unknown type
    // gives 205 and changes nothing.
    struct Case {
        const char* name;
        bool isChatroom;
        M::MucRoleOperationType type;
        std::string user;
        std::string reply;
        int code;
        std::string owner;
        Names members;
        Names admins;
        // In a chat room a new admin counts as online only if the user was a member before: "mem"
        // joins this set, while the non-member "out" becomes an admin without entering it.
        // Removing an admin, or making one the owner, takes the name out of it.
        Names onlineAdmins;
    } cases[] = {
        {"owner to an admin", false, M::MUC_ROLE_TRANSFER_OWNER, "adm", R"({"data":{"newowner":true}})", 0, "adm",
         {"adm2", "mem", "own", "x"}, {"adm2"}, {}},
        {"owner to an admin, chat room", true, M::MUC_ROLE_TRANSFER_OWNER, "adm", R"({"data":{"newowner":true}})", 0,
         "adm", {"adm2", "mem", "own", "x"}, {"adm2"}, {"adm2"}},
        {"owner to a member", false, M::MUC_ROLE_TRANSFER_OWNER, "mem", R"({"data":{"newowner":true}})", 0, "mem",
         {"adm2", "own", "x"}, {"adm", "adm2"}, {}},
        {"owner refused", false, M::MUC_ROLE_TRANSFER_OWNER, "mem", R"({"data":{"newowner":false}})", 303, "own",
         {"adm2", "mem", "x"}, {"adm", "adm2"}, {}},
        {"owner as a string", false, M::MUC_ROLE_TRANSFER_OWNER, "mem", R"({"data":{"newowner":"true"}})", 303, "own",
         {"adm2", "mem", "x"}, {"adm", "adm2"}, {}},
        {"admin from a member, group", false, M::MUC_ROLE_ADD_ADMIN, "mem", R"({"data":{"newadmin":"mem"}})", 0, "own",
         {"adm2", "x"}, {"adm", "adm2", "mem"}, {}},
        {"admin from a member, chat room", true, M::MUC_ROLE_ADD_ADMIN, "mem", R"({"data":{"newadmin":"mem"}})", 0,
         "own", {"adm2", "x"}, {"adm", "adm2", "mem"}, {"adm", "adm2", "mem"}},
        {"admin from a non-member, chat room", true, M::MUC_ROLE_ADD_ADMIN, "out", R"({"data":{"newadmin":"out"}})",
         0, "own", {"adm2", "mem", "x"}, {"adm", "adm2", "out"}, {"adm", "adm2"}},
        {"admin named in other capitals", false, M::MUC_ROLE_ADD_ADMIN, "mem", R"({"data":{"newadmin":"Mem"}})", 303,
         "own", {"adm2", "mem", "x"}, {"adm", "adm2"}, {}},
        {"admin removed, chat room", true, M::MUC_ROLE_REMOVE_ADMIN, "adm",
         R"({"data":{"result":"success","oldadmin":"adm"}})", 0, "own", {"adm", "adm2", "mem", "x"}, {"adm2"},
         {"adm2"}},
        {"admin removed, capital Success", false, M::MUC_ROLE_REMOVE_ADMIN, "adm",
         R"({"data":{"result":"Success","oldadmin":"adm"}})", 303, "own", {"adm2", "mem", "x"}, {"adm", "adm2"}, {}},
        {"admin removed, other name", false, M::MUC_ROLE_REMOVE_ADMIN, "adm",
         R"({"data":{"result":"success","oldadmin":"adm2"}})", 303, "own", {"adm2", "mem", "x"}, {"adm", "adm2"}, {}},
        {"data an array", false, M::MUC_ROLE_ADD_ADMIN, "mem", R"({"data":["mem"]})", 303, "own",
         {"adm2", "mem", "x"}, {"adm", "adm2"}, {}},
        {"empty body", false, M::MUC_ROLE_TRANSFER_OWNER, "mem", "", 303, "own", {"adm2", "mem", "x"},
         {"adm", "adm2"}, {}},
        {"unknown type", false, static_cast<M::MucRoleOperationType>(5), "mem", R"({"data":{}})", 205, "own",
         {"adm2", "mem", "x"}, {"adm", "adm2"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXMucManager manager(nullptr, c.isChatroom, nullptr);
        auto muc = fixture(c.isChatroom, nullptr);
        // Planted so that the check below can show that a role reply does not change the caller's
        // own member type, even when the owner changes. The member count stays at 10 in the same
        // way.
        muc->setMemberType(1);
        FreshLog log;
        EXPECT_EQ(manager.processRoleOperationResponse(muc.get(), c.reply, c.type, c.user), c.code);
        EXPECT_EQ(muc->owner(), c.owner);
        EXPECT_EQ(muc->members(), c.members);
        EXPECT_EQ(muc->admins(), c.admins);
        // A group is held to an empty set here whatever its row says.
        EXPECT_EQ(muc->onlineAdmins(), c.isChatroom ? c.onlineAdmins : Names{});
        EXPECT_EQ(muc->memberType(), 1);
        EXPECT_EQ(muc->mMembersCount, 10);
        EXPECT_EQ(log.linesContaining("processRoleOperationResponse:: response: " + c.reply).size(),
                  c.code == 0 ? 0u : 1u);
    }
}

// Feeds the same reply to three readers that differ in strictness. Announcement and membership
// need a boolean true at data.result, while blocking is content as soon as data is an object.
TEST(MucResultReplyTest, AnnouncementBlockingAndMembershipAnswers) {
    struct Case {
        std::string reply;
        int announcement;  // code of the announcement reader
        int block;         // code of the blocking reader
        // Separate from the block code because the two can differ: for data.result false, missing
        // or given as a string, the blocking reader returns 0 and still leaves the flag unset.
        bool blockedAfter;
        int result;  // code of the membership reader
    } cases[] = {
        {R"({"data":{"result":true}})", 0, 0, true, 0},
        {R"({"data":{"result":false}})", 303, 0, false, 303},
        {R"({"data":{}})", 303, 0, false, 303},
        {R"({"data":{"result":"true"}})", 303, 0, false, 303},
        {R"({"data":[true]})", 303, 303, false, 303},
        {R"({"result":true})", 303, 303, false, 303},
        {"", 303, 303, false, 303},
        {"[1]", 303, 303, false, 303},
    };
    KXMucManager manager(nullptr, true, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        KXMucPrivate muc("r1", true);
        muc.mAnnouncement = "old";
        FreshLog log;
        // The new text is empty, so success shows as "old" turning into "". That also proves that
        // an empty announcement is stored and not taken for a missing one.
        EXPECT_EQ(manager.processUpdateAnnouncementResponse(&muc, c.reply, ""), c.announcement);
        EXPECT_EQ(muc.announcement(), c.announcement == 0 ? "" : "old");
        EXPECT_EQ(manager.processMucBlockMessageResponse(&muc, c.reply, true), c.block);
        EXPECT_EQ(muc.isMessageBlocked(), c.blockedAfter);
        // Called without a manager or a record: this reader judges the reply text and changes
        // nothing.
        EXPECT_EQ(KXMucManager::processMucResultResponse(c.reply), c.result);
        EXPECT_EQ(log.linesContaining("processUpdateAnnouncementResponse:: response: " + c.reply).size(),
                  c.announcement == 0 ? 0u : 1u);
        EXPECT_EQ(log.linesContaining("processMucBlockMessageResponse:: response: " + c.reply).size(),
                  c.block == 0 ? 0u : 1u);
        EXPECT_EQ(log.linesContaining("processMucResultResponse:: response: " + c.reply).size(),
                  c.result == 0 ? 0u : 1u);
        // A confirmed unblock clears the flag again.
        if (c.blockedAfter) {
            EXPECT_EQ(manager.processMucBlockMessageResponse(&muc, c.reply, false), 0);
            EXPECT_FALSE(muc.isMessageBlocked());
        }
    }
}

TEST(MucSharedFileReplyTest, ListingReplacesOrAddsUsableFiles) {
    // A usable file needs an id, a name, an owner and a creation time above 0; the size may be
    // missing, as in the first row. Adding an id that is already cached keeps the cached record,
    // so "old" keeps "old name" although the reply brings a new one. Unlike an occupant reply, an
    // empty array is a success here and clears the cache when it replaces. A malformed reply
    // leaves the cache alone even then.
    struct Case {
        const char* name;
        std::string reply;
        bool replace;
        int code;
        Names returned;  // ids in the vector
        Names cached;    // ids in the record, sorted
        std::string oldName;  // the cached name of "old" afterwards ("" when gone)
    } cases[] = {
        {"first page replaces", R"({"data":[{"file_id":"f1","file_name":"a","file_owner":"o","created":5}]})", true,
         0, {"f1"}, {"f1"}, ""},
        {"later page adds, a known id keeps its record",
         R"({"data":[{"file_id":"old","file_name":"new name","file_owner":"o","created":9,"file_size":3}]})", false, 0,
         {"old"}, {"old"}, "old name"},
        {"empty first page empties", R"({"data":[]})", true, 0, {}, {}, ""},
        {"unusable elements skipped",
         R"({"data":[7,{"file_id":"f1","file_name":"a","created":5},{"file_id":"f2","file_name":"a","file_owner":"o","created":0},)"
         R"({"file_id":"f3","file_name":"a","file_owner":"o","created":-4},{"file_id":"f4","file_name":"a","file_owner":"o","created":1}]})",
         false, 0, {"f4"}, {"f4", "old"}, "old name"},
        {"data an object", R"({"data":{}})", true, 303, {}, {"old"}, "old name"},
        {"not JSON", "{", true, 303, {}, {"old"}, "old name"},
    };
    KXMucManager manager(nullptr, false, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXMucPrivate muc("g1", false);
        // One file is cached beforehand, so that replacing, adding and leaving alone end in three
        // different states.
        muc.addSharedFile(std::make_shared<KXMucSharedFile>("old", "old name", "o", 1, 1));
        std::vector<std::shared_ptr<KXMucSharedFile>> files;
        EXPECT_EQ(manager.processFetchSharedFilesResponse(&muc, c.reply, files, c.replace), c.code);
        Names returned;
        for (const auto& file : files) returned.push_back(file->fileId());
        EXPECT_EQ(returned, c.returned);
        Names cached;
        std::string oldName;
        for (const auto& file : muc.sharedFiles()) {
            cached.push_back(file->fileId());
            // The name stays empty when "old" is no longer cached, which is what the rows with a
            // replaced list expect.
            if (file->fileId() == "old") oldName = file->fileName();
        }
        // Sorted here so that the comparison does not depend on the order in which the record
        // hands out its files.
        std::sort(cached.begin(), cached.end());
        EXPECT_EQ(cached, c.cached);
        EXPECT_EQ(oldName, c.oldName);
    }
}

// A deletion is confirmed only when the reply names the requested id and its result is true;
// either one alone gives 303 and the file stays cached.
TEST(MucSharedFileReplyTest, DeletionNeedsItsIdAndResult) {
    struct Case {
        std::string reply;
        std::string fileId;
        int code;
        // Whether "f1", the one cached file, is still there afterwards. Deleting "nf", which is
        // not cached, succeeds with code 0 and leaves "f1" in place.
        bool kept;
    } cases[] = {
        {R"({"data":{"file_id":"f1","result":true}})", "f1", 0, false},
        {R"({"data":{"file_id":"f1","result":false}})", "f1", 303, true},
        {R"({"data":{"file_id":"f2","result":true}})", "f1", 303, true},
        {R"({"data":{"result":true}})", "f1", 303, true},
        {R"({"data":{"file_id":"nf","result":true}})", "nf", 0, true},
        {"", "f1", 303, true},
    };
    KXMucManager manager(nullptr, false, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        KXMucPrivate muc("g1", false);
        muc.addSharedFile(std::make_shared<KXMucSharedFile>("f1", "a", "o", 1, 1));
        EXPECT_EQ(manager.processMucSharedFileDeleteResponse(&muc, c.reply, c.fileId), c.code);
        EXPECT_EQ(muc.sharedFiles().size(), c.kept ? 1u : 0u);
    }
}

}  // namespace
}  // namespace kalvexo
