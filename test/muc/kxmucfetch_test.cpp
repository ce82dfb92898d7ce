// The group and chat-room REST client end to end against the loopback HTTP service: record fetches,
// lists through a caching creator, the "user changed" check, the attribute change, and parallel
// queries on one shared record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "muc/kxmucmanager.h"
#include "muc/kxmuctestutil.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxstringutil.h"
#include "support/kxtesteventlog.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::RecordedRequest;
using test::ServiceReply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Queues scripted replies on a local service, makes KXMucManager calls, then compares the KXError,
// the record or out-parameters, and the requests the service recorded. A reply has to be queued
// before the call that is to receive it, and tests that loop over cases reset the service at the
// head of a pass so that replies and requests of the previous row do not count. The later tests
// share one config between the test body and running calls, through a transfer hook, threads and
// the cancel flag. Nothing reads gHttp; it exists for the install() call in its initializer.
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

class MucFetchTest : public test::MucServiceTest {};

// One record passes through six reads, so what one read stores is still there when the next one
// fails. Replies are matched by path, and the two for /users are handed out in queue order: first
// the page, then the 500.
TEST_F(MucFetchTest, RecordFetchesFillTheRecordAndLeaveItOnFailure) {
    auto manager = client(false);
    // The slash in the id must travel as %2F, or it would split the id into two path segments and
    // miss the queued replies.
    KXMucPrivate muc("g/1", false);
    // A member from before the first page. That page is asked for with an empty cursor and
    // replaces the list, so "old" must be gone afterwards.
    muc.setMembers({"old"});
    const std::string prefix = "/org/app/chatgroups/g%2F1";
    service().next(ServiceReply()
                       .at(prefix)
                       .withBody(R"({"data":[{"id":"g/1","name":"team","permission":"admin","roles":[{"admin":"b"}]}]})"));
    service().next(ServiceReply().at(prefix + "/users").withBody(R"({"data":["m1","m2"],"cursor":"c2"})"));
    service().next(ServiceReply().at(prefix + "/users").withStatus(500).withBody(R"({"error_description":"down"})"));
    service().next(ServiceReply().at(prefix + "/announcement").withStatus(404));
    service().next(ServiceReply().at(prefix + "/blocks/users").withBody(R"({"data":["x"]})"));
    service().next(ServiceReply().at(prefix + "/mute").withBody(R"({"data":[{"user":"y","expire":5}]})"));

    // The same error object serves all the calls. Success therefore has to overwrite an earlier
    // failure: the ban list must end with NO_ERROR although the announcement before it left
    // GROUP_INVALID_ID.
    KXError error;
    manager->fetchMucSpecification(&muc, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(muc.subject(), "team");
    // The reply's permission "admin" is what becomes 1 here; the roles array fills the admins
    // separately.
    EXPECT_EQ(muc.memberType(), 1);
    EXPECT_THAT(muc.admins(), ElementsAre("b"));

    // The cursor goes in and comes out: empty asks for the first page, and "c2" from the reply is
    // what the next call sends.
    std::string cursor;
    std::vector<std::string> names;
    manager->fetchMucMembersWithCursor(&muc, cursor, 2, names, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(cursor, "c2");
    EXPECT_THAT(names, ElementsAre("m1", "m2"));
    EXPECT_THAT(muc.members(), ElementsAre("m1", "m2"));

    // Emptied so that the check after the failed page can show that nothing was appended. The
    // cursor stays "c2", which lets a caller ask for the same page again.
    names.clear();
    manager->fetchMucMembersWithCursor(&muc, cursor, 2, names, error);
    EXPECT_EQ(error.code, KXError::SERVER_UNKNOWN_ERROR);
    EXPECT_EQ(error.description, "down");
    EXPECT_EQ(cursor, "c2");
    EXPECT_THAT(names, IsEmpty());
    EXPECT_THAT(muc.members(), ElementsAre("m1", "m2"));

    // A value that no reply holds, to show that a failed fetch leaves the caller's string alone.
    std::string announcement = "given";
    manager->fetchMucAnnouncement(&muc, announcement, error);
    EXPECT_EQ(error.code, KXError::GROUP_INVALID_ID);
    EXPECT_EQ(announcement, "given");

    std::vector<std::string> bans;
    manager->fetchMucBans(&muc, 1, 10, bans, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_THAT(muc.bans(), ElementsAre("x"));
    KXMucManager::Mutes mutes;
    manager->fetchMucMutes(&muc, 1, 10, mutes, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(muc.mutes(), (KXMucManager::Mutes{{"y", 5}}));
}

// A reply far past the REST bound is cut off there (the service gets to write little more than the
// bound), a bad reply under it is logged by its head and its length, and both fail as a reply the
// client cannot read.
TEST_F(MucFetchTest, AHugeOrBadReplyFailsAndIsLoggedByItsHead) {
    auto manager = client(false);
    KXMucPrivate muc("g1", false);
    const std::string path = "/org/app/chatgroups/g1";
    const long long cap = static_cast<long long>(KXHttpRequest::kDefaultMaxReplyBytes);
    struct Case {
        const char* name;
        ServiceReply reply;
    };
    // The first row runs past the bound; the other two stay under it and fail for different
    // reasons, a 200 that does not parse and a 500 whose text is no JSON. The stream flag later
    // selects which checks apply to a row.
    const Case cases[] = {
        {"200 MB", ServiceReply().withGeneratedBody(200LL * 1024 * 1024, "{").streamed()},
        {"a MiB that is no JSON", ServiceReply().withGeneratedBody(1024 * 1024, "x")},
        {"a MiB of error text", ServiceReply().withStatus(500).withGeneratedBody(1024 * 1024, "x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        // The rows are const, so the path is set on a copy.
        ServiceReply reply = c.reply;
        service().next(reply.at(path));
        test::FreshLog log;
        KXError error;
        manager->fetchMucSpecification(&muc, error);
        EXPECT_EQ(error.code, KXError::SERVER_UNKNOWN_ERROR);
        const auto requests = restRequests();
        ASSERT_EQ(requests.size(), 1u);
        if (c.reply.stream) {
            // The service must have written at least the bound, as the client reads that far. The
            // 64 MiB on top leave room for bytes already written into buffers when the client
            // stops reading.
            EXPECT_GE(requests[0].sent, cap);
            EXPECT_LT(requests[0].sent, cap + 64LL * 1024 * 1024) << requests[0].sent;
        } else {
            const auto quoted = log.linesContaining("response: xxxx");
            // Without this check an empty result would skip the loop below and the row would pass
            // without looking at a line.
            ASSERT_FALSE(quoted.empty());
            for (const std::string& line : quoted) {
                // The excerpt has its own limit; the 256 bytes more are for the rest of the log
                // line. The length quoted is that of the whole reply, 1024 * 1024 = 1048576, not
                // of the excerpt.
                EXPECT_LT(line.size(), KXStringUtil::kLogExcerptBytes + 256);
                EXPECT_NE(line.find("(1048576 bytes in all)"), std::string::npos);
            }
        }
        // Holds for the streamed row too, whose log lines are not examined otherwise.
        for (const std::string& line : log.lines()) EXPECT_LT(line.size(), 64u * 1024);
    }
}

TEST_F(MucFetchTest, AttributeChangeSendsOnePutAndAppliesTheSentValue) {
    auto manager = client(true);
    KXMucPrivate room("r1", true);
    const std::string path = "/org/app/chatrooms/r1";
    // A GET of the same path must not take the PUT's reply.
    service().next(ServiceReply().at(path).forMethod("GET").withStatus(500));
    // The reply confirms the name with true and does not repeat the text, so the subject checked
    // below can come only from the value that was passed in.
    service().next(ServiceReply().at(path).forMethod("PUT").withBody(R"({"data":{"name":true}})"));
    KXError error;
    // The quotes inside the value check the JSON escaping: the body must carry them with
    // backslashes, while the record keeps the plain text.
    manager->changeMucAttribute(&room, KXMucManager::MUC_SUBJECT, "new \"name\"", error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(room.subject(), "new \"name\"");
    auto sent = restRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].body, R"({"name":"new \"name\""})");

    // A type outside 0..2: nothing sent.
    service().reset();
    // The nearest values outside either end of the range. The cast is needed to get them past the
    // enum type; the call has to turn them down itself, before a request is made.
    for (int type : {-1, 3}) {
        manager->changeMucAttribute(&room, static_cast<KXMucManager::MucAttributeType>(type), "x", error);
        EXPECT_EQ(error.code, KXError::USER_ILLEGAL_ARGUMENT);
        EXPECT_EQ(error.description, "Illegal argument");
    }
    EXPECT_TRUE(restRequests().empty());

    // Refused by the server: the record keeps its value.
    service().next(ServiceReply().at(path).forMethod("PUT").withStatus(403).withBody(
        R"({"error_description":"you have no permission to do this"})"));
    manager->changeMucAttribute(&room, KXMucManager::MUC_DESCRIPTION, "d", error);
    EXPECT_EQ(error.code, KXError::CHATROOM_PERMISSION_DENIED);
    EXPECT_EQ(room.description(), "");
    // Counted since the reset above, and the two refused types sent nothing, so the one request is
    // this PUT.
    EXPECT_EQ(restRequests().size(), 1u);

    // A confirmed extension without a setting: success, no setting made.
    service().next(ServiceReply().at(path).forMethod("PUT").withBody(R"({"data":{"custom":true}})"));
    manager->changeMucAttribute(&room, KXMucManager::MUC_EXTENSION, "ext", error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    EXPECT_EQ(room.setting(), nullptr);
    // The same change again, now with a setting present: the extension is stored in it, where
    // before there was nowhere to put it and the call still succeeded.
    room.setSetting(std::make_shared<KXMucSetting>(KXMucSetting::PublicOpen, 10, false, ""));
    service().next(ServiceReply().at(path).forMethod("PUT").withBody(R"({"data":{"custom":true}})"));
    manager->changeMucAttribute(&room, KXMucManager::MUC_EXTENSION, "ext", error);
    EXPECT_EQ(room.setting()->extension(), "ext");
}

TEST_F(MucFetchTest, ListsHandOutTheCreatorsLiveObjectsRefreshedInPlace) {
    test::CachingCreator creator;
    auto manager = client(false, &creator);
    // Created before the fetch, so the test can tell whether the list hands out this very object
    // or a new one with the same id.
    const std::shared_ptr<KXGroup> held = creator.createGroupWithId("g1");
    // g1 comes twice with different names. Both entries stay in the result and point to one
    // object, whose subject ends as "b" because entries are applied in order. The count is the
    // server's 2, not the 3 entries received.
    service().next(ServiceReply()
                       .at("/org/app/users/alice/joined_chatgroups")
                       .withBody(R"({"data":[{"id":"g1","name":"a"},{"id":"g2"},{"id":"g1","name":"b"}],"count":2})"));
    std::vector<std::shared_ptr<KXBaseObject>> result;
    int count = 0;
    KXError error;
    manager->fetchMucsByPage(1, 200, false, result, count, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].get(), held.get());
    EXPECT_EQ(result[2].get(), held.get());
    EXPECT_EQ(held->groupSubject(), "b");
    EXPECT_EQ(count, 2);

    // Appended, never cleared.
    service().next(ServiceReply().at("/org/app/publicchatgroups").withBody(R"({"data":[{"id":"g2","name":"p"}],"cursor":"n"})"));
    std::string next;
    // The result still holds the three entries of the page call, so g2 lands at index 3 and must
    // be the object already at index 1.
    manager->fetchMucsByCursor("", 10, true, result, next, error);
    EXPECT_EQ(error.code, KXError::NO_ERROR);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[3].get(), result[1].get());
    EXPECT_EQ(next, "n");
}

// A reply asked for by alice must not reach bob's session. The call fails, the out-parameters keep
// their values and the cached group is not touched, although the request itself did reach the
// service.
TEST_F(MucFetchTest, AListReplyAcrossAnotherUsersLoginIsDropped) {
    for (bool byCursor : {false, true}) {
        SCOPED_TRACE(byCursor ? "by cursor" : "by page");
        service().reset();
        test::CachingCreator creator;
        auto manager = client(false, &creator);
        service().next(ServiceReply().withBody(R"({"data":[{"id":"g1","name":"alice's"}],"count":1,"cursor":"c"})"));
        // A local copy lets the hook hold the config without capturing the fixture.
        auto config = mConfig;
        // While the request is on its way: logout, then another user's login.
        KXHttpRequest::setTransferHook([config](const std::string&, const std::string&) -> std::optional<int64_t> {
            config->clearLoginInfo();
            config->loginInfo().setLoginUser("bob");
            config->loginInfo().setLoginToken("bobs");
            config->loginInfo().setTokenTime(kNow);
            return std::nullopt;
        });
        std::vector<std::shared_ptr<KXBaseObject>> result;
        // Start values that differ from the reply's count 1 and cursor "c", so applying the
        // dropped reply would show.
        int count = 7;
        std::string next = "given";
        KXError error;
        if (byCursor) {
            manager->fetchMucsByCursor("", 10, false, result, next, error);
        } else {
            manager->fetchMucsByPage(1, 10, false, result, count, error);
        }
        // The hook is set on the class, not on this manager, so it would also run for the requests
        // of the next pass and of later tests if it stayed.
        KXHttpRequest::setTransferHook(nullptr);
        EXPECT_EQ(error.code, KXError::USER_ILLEGAL_ARGUMENT);
        EXPECT_EQ(error.description, "Illegal argument");
        EXPECT_THAT(result, IsEmpty());
        EXPECT_EQ(count, 7);
        EXPECT_EQ(next, "given");
        // Had the reply been applied, the creator's g1 would carry the name from it.
        EXPECT_EQ(creator.createGroupWithId("g1")->groupSubject(), "");
        EXPECT_EQ(restRequests().size(), 1u);
    }
}

// Threads 0 and 3 read the record, 1 and 4 the members, 2 and 5 the announcement. With 5 rounds
// that makes 10 calls on a path; the 30 replies queued for it are more than enough.
TEST_F(MucFetchTest, ParallelQueriesOnOneSharedRecord) {
    auto manager = client(false);
    auto group = std::make_shared<KXGroup>("g1");
    // A plain pointer taken from the group. The group must outlive the threads, which the joins
    // before the end of the test ensure.
    KXMucPrivate* muc = group->mucPrivate();
    constexpr int kThreads = 6;
    constexpr int kRounds = 5;
    service().next(ServiceReply()
                       .at("/org/app/chatgroups/g1")
                       .repeated(kThreads * kRounds)
                       .withBody(R"({"data":[{"id":"g1","name":"team","roles":[{"admin":"a"}]}]})"));
    service().next(ServiceReply().at("/org/app/chatgroups/g1/users").repeated(kThreads * kRounds).withBody(
        R"({"data":["m1","m2","m3"]})"));
    service().next(ServiceReply().at("/org/app/chatgroups/g1/announcement").repeated(kThreads * kRounds).withBody(
        R"({"data":{"announcement":"hi"}})"));
    // The server list is loaded before the threads start: its first load is the DNS manager's
    // concern, not this test's.
    ASSERT_FALSE(mConfig->restBaseUrl(true, false).empty());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable is captured by value because it changes while the threads run. The
        // rest is captured by reference and stays valid until the joins. An ASSERT between here
        // and the joins would return with joinable threads and end the process through
        // std::terminate.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                KXError error;
                if (t % 3 == 0) {
                    manager->fetchMucSpecification(muc, error);
                } else if (t % 3 == 1) {
                    std::string cursor;
                    std::vector<std::string> names;
                    manager->fetchMucMembersWithCursor(muc, cursor, 10, names, error);
                } else {
                    std::string text;
                    manager->fetchMucAnnouncement(muc, text, error);
                }
                if (error.code != KXError::NO_ERROR) {
                    ADD_FAILURE() << "thread " << t << " code " << error.code << " " << error.description;
                    ++failures;
                }
                // Readers meanwhile.
                static_cast<void>(group->groupMembers());
                // The values are thrown away; what matters is that the getters run while other
                // threads write the same record.
                static_cast<void>(group->groupSubject());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // The interleaving varies but the end state does not, as the replies for a path are all alike.
    // The record reply names no members, so one that comes last must leave the three members in
    // place.
    EXPECT_EQ(group->groupSubject(), "team");
    EXPECT_THAT(group->groupMembers(), ElementsAre("m1", "m2", "m3"));
    EXPECT_EQ(group->groupAnnouncement(), "hi");
    EXPECT_THAT(group->groupAdmins(), ElementsAre("a"));
}

// A REST call of a login whose answer is held ends at that login's logout, at once and with 201,
// whatever it asked, and one whose first exchange comes after that logout fails at once; a call
// made before any login is not ended by the next login's logout.
TEST_F(MucFetchTest, ALogoutEndsTheLoginsHeldRestCallsAtOnceWith201) {
    auto manager = client(false);
    // A held call should end through the cancel flag rather than its own time-out, so the class's
    // default time-out is put back for this test.
    manager->setRequestTimeout(KXMucManager::kDefaultRequestTimeoutSeconds);
    KXMucPrivate muc("g1", false);
    using Call = std::function<void(KXError&)>;
    const struct Case {
        const char* name;
        Call call;
    } cases[] = {
        {"a page of groups",
         [&](KXError& e) {
             std::vector<std::shared_ptr<KXBaseObject>> page;
             int count = 0;
             manager->fetchMucsByPage(1, 20, false, page, count, e);
         }},
        {"a cursor of groups",
         [&](KXError& e) {
             std::vector<std::shared_ptr<KXBaseObject>> page;
             std::string cursor;
             manager->fetchMucsByCursor("", 20, true, page, cursor, e);
         }},
        {"a record", [&](KXError& e) { manager->fetchMucSpecification(&muc, e); }},
        {"members",
         [&](KXError& e) {
             std::string cursor;
             std::vector<std::string> names;
             manager->fetchMucMembersWithCursor(&muc, cursor, 20, names, e);
         }},
        {"shared files",
         [&](KXError& e) {
             std::vector<std::shared_ptr<KXMucSharedFile>> files;
             manager->fetchMucSharedFiles(&muc, 1, 20, files, e);
         }},
        {"the announcement",
         [&](KXError& e) {
             std::string text;
             manager->fetchMucAnnouncement(&muc, text, e);
         }},
    };
    const auto started = [](const Call& call) {
        // std::launch::async forces a thread of its own; a deferred task would not start until
        // get(). The callable is copied into the task. The future's destructor waits for the task,
        // so a call that stays held would block the test on leaving the scope.
        return std::async(std::launch::async, [call] {
            KXError error;
            call(error);
            return error.code;
        });
    };
    const auto arrived = [](size_t count) {
        return test::waitUntil([&] { return restRequests().size() >= count; }, std::chrono::seconds(10));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        // The order matters: the flag is renewed for the login, the call starts under it, and the
        // cancel follows once the request has arrived. Cancelling sooner would test the other
        // case, further down.
        mConfig->renewTransferCancelFlag();
        service().next(ServiceReply().heldBack());
        auto pending = started(c.call);
        ASSERT_TRUE(arrived(1));
        mConfig->cancelTransfers();
        // The flag is read at the next progress report, about once a second.
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(pending.get(), KXError::USER_NOT_LOGIN);
        // Still one request: a cancelled call is not tried again.
        EXPECT_EQ(restRequests().size(), 1u);
    }

    // The caller's logged-in check saw the login, its logout came before this layer's first
    // exchange: the call fails at once with 201 and sends nothing, though the service would hold it.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " after the logout");
        service().reset();
        service().next(ServiceReply().heldBack());
        mConfig->renewTransferCancelFlag();
        mConfig->cancelTransfers();
        auto late = started(c.call);
        // Recorded rather than asserted, because an early return would wait in the future's
        // destructor for the held reply. Releasing it first lets get() come back and the remaining
        // rows run.
        const bool ended = late.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(ended);
        if (!ended) static_cast<void>(service().release());  // the next row's service is its own
        EXPECT_EQ(late.get(), KXError::USER_NOT_LOGIN);
        EXPECT_TRUE(restRequests().empty());
    }

    // Made before any login (a client of its own): the next login's logout does not end it.
    auto fresh = client(false);
    service().reset();
    service().next(ServiceReply().heldBack().withBody(R"({"data":[]})"));
    std::vector<std::shared_ptr<KXMucSharedFile>> files;
    // Started before the flag is renewed, and seen at the service before the cancel, so the call
    // belongs to no login when the logout comes.
    auto beforeLogin = started([&](KXError& e) { fresh->fetchMucSharedFiles(&muc, 1, 20, files, e); });
    ASSERT_TRUE(arrived(1));
    mConfig->renewTransferCancelFlag();
    mConfig->cancelTransfers();
    // The flag is looked at about once a second, so 2.5 seconds cover at least two looks. A call
    // still waiting after that was not cancelled; the release then lets it finish normally.
    EXPECT_EQ(beforeLogin.wait_for(std::chrono::milliseconds(2500)), std::future_status::timeout);
    EXPECT_EQ(service().release(), 1);
    EXPECT_EQ(beforeLogin.get(), KXError::NO_ERROR);
}

}  // namespace
}  // namespace kalvexo
