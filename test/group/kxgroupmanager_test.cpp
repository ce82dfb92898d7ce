/*
 * Drives the group manager against a scripted REST service and a test chat server, with a real
 * SQLite store in a temporary directory, and checks error codes, cached records, rows, listener
 * events and requests sent. The fixture logs alice in; a typical test seeds a joined group,
 * scripts the answers it expects to use, runs a call or feeds in a notification, and then
 * compares. Events are delivered on a callback thread, so a test has to flush or wait before it
 * reads them. Both servers are shared by the whole program, which is why they are reset before
 * each client is built. Tests of races hold replies back, lock the store for writing or block the
 * callback thread, so that the order in question is forced and not left to chance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/kxconversation.h"
#include "group/kxgroupmanager.h"
#include "support/kxtestchatserver.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestsqlite.h"
#include "support/kxtesttempdir.h"
#include "group/kxgrouptestutil.h"

namespace kalvexo {
namespace {

using Names = std::vector<std::string>;
using Op = protocol::MUCBody::Operation;
using test::ServiceReply;

// Registered during static initialization, before the tests are run. googletest takes ownership of
// the environment and deletes it, so nothing here may delete gChat. The call hands back the
// pointer as the base type, hence the cast.
auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));
// Nothing reads this variable; it exists so that install() runs at static initialization, and
// rest() reaches the service through installedService(). Without the attribute a build with strict
// warnings could complain about it.
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

test::TestChatServer& chat() { return gChat->server(); }
test::TestService& rest() { return test::HttpServiceEnvironment::installedService(); }

// The fixture logs in as alice, so a body from kAlice stands for the user's own action coming back
// as an echo, while kBob and kCarol are other people. The same operation is treated differently
// for the two, as the "own kick" and "kick of others" cases show.
const protocol::JID kBob("bob", "org#app", "kalvexo.com", "pc");
const protocol::JID kCarol("carol", "org#app", "kalvexo.com", "pc");
const protocol::JID kAlice("alice", "org#app", "kalvexo.com", "pc");

// Builds the answer to a read of one group. The subject is fixed to "team" and the owner to "bob";
// tests that need another subject replace the word in the finished text. The permission decides
// the outcome: "none" leaves the group not joined, "member" gives member type 0 and "owner" gives
// 2. Strings are pasted in unescaped, so ids must hold no quotes or backslashes.
std::string specReply(const std::string& id, const std::string& permission, int maxUsers = 200, int count = 2,
                      bool isPublic = false, bool membersOnly = false) {
    return R"({"data":[{"id":")" + id + R"(","name":"team","owner":"bob","roles":[],"permission":")" + permission +
           R"(","maxusers":)" + std::to_string(maxUsers) + R"(,"affiliations_count":)" + std::to_string(count) +
           R"(,"public":)" + (isPublic ? "true" : "false") + R"(,"membersonly":)" +
           (membersOnly ? "true" : "false") + "}]}";
}

// The requests other than the token's and the server list's.
std::vector<test::RecordedRequest> restRequests() {
    std::vector<test::RecordedRequest> found;
    for (test::RecordedRequest& request : rest().requests()) {
        // rfind with position 0 can match only at the start, so it is a prefix test. The token
        // path is compared whole, the server list by its prefix. The requests dropped here come
        // from logging in and would otherwise upset the exact counts the tests make.
        if (request.url != "/org/app/token" && request.url.rfind("/kalvexo/", 0) != 0) found.push_back(request);
    }
    return found;
}

class GroupManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The servers outlive each test, so replies still scripted and requests already recorded
        // must go before the new client logs in and starts asking.
        chat().reset();
        rest().reset();
        user = std::make_unique<test::GroupUser>(chat(), rest(), dir.path());
        user->login("alice");
    }
    void TearDown() override { user.reset(); }
    KXGroupManager& groups() { return *user->groups(); }

    // A joined group of owner bob with alice a member among bob and carol, dave its admin; the
    // record as the caches hold it, its row stored, the list event flushed away.
    std::shared_ptr<KXGroup> seed(const std::string& id, int maxUsers = 200, int count = 3) {
        // Loaded first: a load after the insert would refresh the record from its row.
        static_cast<void>(groups().joinedGroupById(id));
        // Gives the live record of the id or makes one. The member types used throughout are 0 for
        // a plain member, 1 for an admin and 2 for the owner, so alice starts as a plain member.
        // dave is put among the admins and not among the members, which the cases that take his
        // role away rely on.
        auto group = groups().groupWithId(id);
        KXMucPrivate* muc = group->mucPrivate();
        muc->setOwner("bob");
        muc->setMemberType(0);
        muc->addMembers({"alice", "bob", "carol"});
        muc->addAdmin("dave");
        muc->setSetting(std::make_shared<KXMucSetting>(KXMucSetting::PrivateByMembers, maxUsers, false, "ext"));
        {
            // The subject and the count are written straight into the fields, so the record's
            // mutex is taken here. The block ends before insertMyGroup, which therefore runs
            // without this lock held. The count is a number of its own and is not derived from the
            // three names added above.
            std::lock_guard<std::recursive_mutex> lock(muc->getMutex());
            muc->mSubject = "team";
            muc->mMembersCount = count;
        }
        // The insertion must be a new one: seeding an id that is still joined fails here.
        EXPECT_TRUE(groups().insertMyGroup(group));
        // The order matters: the list event of the insertion may still be queued, and clearing
        // first would let it arrive later among the events a test compares.
        user->flush();
        user->events.clear();
        return group;
    }
    // Handles a body as if the server had sent it and waits until the callbacks have run, so a
    // caller can read the events at once. Tests in which the waiting itself is the subject call
    // handleMUCOperation directly.
    void notify(const protocol::MUCBody& body) {
        groups().handleMUCOperation(body);
        user->flush();
    }

    // Declared before the user because members are destroyed in reverse order: the directory must
    // outlive the client whose store lies in it.
    test::TempDir dir;
    std::unique_ptr<test::GroupUser> user;
};

// ---- records and the joined-group cache -------------------------------------------------------------

TEST_F(GroupManagerTest, OneLiveRecordPerIdAndNoneWithoutAnId) {
    // A second look-up and a creation with the same id must give the very same object, so that
    // changes made through one pointer are seen through the others. An empty id gives null, from
    // the manager and from a plain creator alike.
    auto first = groups().groupWithId("g1");
    EXPECT_EQ(first, groups().groupWithId("g1"));
    EXPECT_EQ(first, groups().createGroupWithId("g1"));
    EXPECT_EQ(nullptr, groups().createGroupWithId(""));
    KXMucCreator plain;
    EXPECT_EQ(nullptr, plain.createGroupWithId(""));
    EXPECT_EQ(nullptr, plain.createChatroomWithId(""));
    KXMucPrivate* old = first->mucPrivate();
    // g1 was looked up but never inserted as joined, so nothing in this test requires the record
    // to survive the loss of this reference. The checks that follow ask only for a usable record
    // with the right id, not for the same object.
    first.reset();
    auto second = groups().groupWithId("g1");
    EXPECT_NE(old, nullptr);
    EXPECT_EQ("g1", second->groupId());
    // The list reader skips an element without an id: it never enters the cache.
    rest().next(ServiceReply()
                    .at("/org/app/users/alice/joined_chatgroups")
                    .withBody(R"({"data":[{"id":""},{"name":"no id"},{"id":"g2","permission":"member"}]})"));
    static_cast<void>(groups().joinedGroupById("g2"));
    KXError error;
    auto page = groups().fetchAllMyGroupsWithPage(1, 20, error);
    ASSERT_EQ(0, error.code);
    ASSERT_EQ(1u, page.size());
    EXPECT_EQ("g2", page[0]->groupId());
    // The fetched page and the cache share one record; a copy in the page would go stale with the
    // next notification.
    EXPECT_EQ(page[0], groups().joinedGroupById("g2"));
}

TEST_F(GroupManagerTest, InsertAndRemoveWriteAndPostOncePerChange) {
    // The result tells whether the call changed the joined set. Of the four calls below two change
    // it and two repeat a change already made; the repeats answer false and must cause neither a
    // write nor an event.
    auto group = groups().groupWithId("g1");
    EXPECT_TRUE(groups().insertMyGroup(group));
    EXPECT_FALSE(groups().insertMyGroup(group));
    user->flush();
    EXPECT_EQ((Names{"list g1"}), user->events.events());
    EXPECT_EQ("g1", user->rows());
    EXPECT_TRUE(groups().removeMyGroup("g1"));
    EXPECT_FALSE(groups().removeMyGroup("g1"));
    user->flush();
    // The text after "list " is the ids then joined, so the removal of the only group leaves it
    // blank. Two events for four calls show that the repeats were silent.
    EXPECT_EQ((Names{"list g1", "list "}), user->events.events());
    EXPECT_EQ("", user->rows());
}

TEST_F(GroupManagerTest, ListenersMayChangeTheSetInsideAnEvent) {
    // Changes the listener set from within a callback, while the manager is going through that
    // set. Delivery has to cope with an element vanishing and another appearing under it.
    struct Remover : KXGroupManagerListener {
        KXGroupManager* manager = nullptr;
        KXGroupManagerListener* victim = nullptr;
        test::Recorder* added = nullptr;
        int calls = 0;
        void onReceiveRejectionFromGroup(const std::string&, const std::string&) override {
            ++calls;
            manager->removeListener(victim);
            manager->addListener(added);
        }
    };
    struct Counter : KXGroupManagerListener {
        int calls = 0;
        void onReceiveRejectionFromGroup(const std::string&, const std::string&) override { ++calls; }
    };
    Remover remover;
    Counter victim;
    // The manager holds base pointers, and these decide the order, so both addresses are converted
    // before they are compared. With the victim first it is called once and then removed, giving
    // 1; with the remover first it is gone before its turn, giving 0.
    const bool victimFirst =
        static_cast<KXGroupManagerListener*>(&victim) < static_cast<KXGroupManagerListener*>(&remover);
    test::Recorder late;
    remover.manager = &groups();
    remover.added = &late;
    remover.victim = &victim;
    // Set order is pointer order: whichever comes first, the one removed is not called after.
    groups().addListener(&remover);
    groups().addListener(&victim);
    groups().callbackRejectionFromGroup("g1", "no");
    user->flush();
    EXPECT_EQ(1, remover.calls);
    EXPECT_EQ(victimFirst ? 1 : 0, victim.calls);
    // In the second round the remover takes out a listener that is already gone and adds one that
    // is already there. Neither may matter: the victim's count stays as it was and the late
    // listener hears the event once, not twice.
    groups().callbackRejectionFromGroup("g1", "again");
    user->flush();
    EXPECT_EQ(victimFirst ? 1 : 0, victim.calls);
    EXPECT_EQ(1u, late.count("rejected g1 again"));
    // These listeners live on the stack while the manager lives on until TearDown, so they must be
    // taken out before the test returns. The victim was already removed by the callback.
    groups().removeListener(&remover);
    groups().removeListener(&late);
}

TEST_F(GroupManagerTest, ChecksOpenTheOperations) {
    seed("g1");
    KXError error;
    EXPECT_EQ(nullptr, groups().getValidJoinedGroupById("", error));
    EXPECT_EQ(600, error.code);
    KXError notJoined;
    // A joined group is returned together with error 601, so a caller has to look at the error
    // code; a pointer that is not null does not mean the check passed.
    EXPECT_EQ(groups().joinedGroupById("g1"), groups().getValidNotJoinedGroupById("g1", notJoined));
    EXPECT_EQ(601, notJoined.code);
    // Not cached: the server decides, and "none" is no member.
    rest().next(ServiceReply().at("/org/app/chatgroups/g2").withBody(specReply("g2", "none")));
    KXError outside;
    auto fetched = groups().getValidJoinedGroupById("g2", outside);
    // The same holds for a group the server knows but alice is not in: the record comes back with
    // 602, and the read must not have slipped it into the joined cache.
    ASSERT_NE(nullptr, fetched);
    EXPECT_EQ(602, outside.code);
    EXPECT_EQ(nullptr, groups().joinedGroupById("g2"));
}

// ---- lists ---------------------------------------------------------------------------------------------

std::string page(int from, int count) {
    // Ids are numbered from 1000, so they have four digits here and sort as text in the order of
    // their numbers: page(0, 200) gives g1000 to g1199 and page(200, 1) gives g1200. A count of 0
    // gives an empty array, which is a valid last page.
    std::string data;
    for (int i = from; i < from + count; ++i) {
        data += std::string(data.empty() ? "" : ",") + R"({"id":"g)" + std::to_string(1000 + i) +
                R"(","permission":"member"})";
    }
    return R"({"data":[)" + data + "]}";
}

const char kJoinedPath[] = "/org/app/users/alice/joined_chatgroups";

// A page with all 200 entries cannot tell whether more follow, so exactly 200 groups take two
// requests, and the empty second page ends the walk. The seeded group is in neither page and must
// vanish from the cache and from the rows.
TEST_F(GroupManagerTest, FullListReadsPagesOf200AndReplacesCacheAndRows) {
    seed("old");
    rest().next(ServiceReply().at(kJoinedPath).withBody(page(0, 200)));
    rest().next(ServiceReply().at(kJoinedPath).withBody(page(200, 0)));
    KXError error;
    auto list = groups().fetchAllMyGroups(error);
    ASSERT_EQ(0, error.code);
    EXPECT_EQ(200u, list.size());
    const auto sent = restRequests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].url.find("pagenum=1"));
    EXPECT_NE(std::string::npos, sent[1].url.find("pagenum=2"));
    EXPECT_EQ(nullptr, groups().joinedGroupById("old"));
    EXPECT_EQ("200", user->cli("SELECT count(*) FROM \"group\";"));
    EXPECT_EQ("", user->cli("SELECT groupid FROM \"group\" WHERE groupid = 'old';"));
    user->flush();
    // One event for the whole replacement, not one for each of the 200 groups added or the one
    // removed.
    EXPECT_EQ(1u, user->events.count("list g1000,"));
}

// The joined-list requests recorded so far.
size_t joinedListRequests() {
    size_t count = 0;
    for (const test::RecordedRequest& request : restRequests()) {
        // A prefix test, because the request's page parameters follow the path.
        if (request.url.rfind(kJoinedPath, 0) == 0) ++count;
    }
    return count;
}

// fetchAllMyGroups on a thread of its own, so that a walk that never ends fails the test instead of
// hanging it: past `bound` list requests the scripted replies are dropped, and the next answer (an
// empty body) ends the walk. Answers the list requests made and the fetched list.
size_t fetchAllBounded(KXGroupManager& groups, KXError& error, size_t bound, KXGroupManager::Groups& list) {
    // The thread writes into the caller's error and uses the parameters by reference, so it must
    // have ended before this function returns; fetch.get() below sees to that, and only afterwards
    // may the error be read.
    auto fetch = std::async(std::launch::async, [&] { return groups.fetchAllMyGroups(error); });
    // Waiting for zero seconds only asks whether the result is there and does not block.
    auto done = [&] { return fetch.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    size_t requests = 0;
    EXPECT_TRUE(test::GroupUser::waitUntil([&] {
        // Counted before done() is asked, so this number may lag behind a walk that is just
        // finishing; it is taken again after the thread has ended.
        requests = joinedListRequests();
        return done() || requests > bound;
    }));
    // Reached with the walk unfinished either when the bound was passed or when the wait itself
    // gave up. Both count as a failure, and the reset lets the walk end so that get() returns.
    if (!done()) {
        ADD_FAILURE() << "the walk was still asking after " << requests << " list requests";
        rest().reset();
    }
    list = fetch.get();
    // Example: the count reads 1, the walk then sends its second request and ends before done() is
    // asked, and the true number is 2. Past the bound the earlier number is kept, because the
    // reset has thrown away the records it was counted from.
    if (requests <= bound) requests = joinedListRequests();
    return requests;
}

TEST_F(GroupManagerTest, FullListFailuresChangeNothing) {
    struct Case {
        const char* name;
        std::vector<ServiceReply> replies;
        bool failingStore;
        int code;
        size_t requests;  // list requests the walk makes
        size_t returned;  // groups of the pages read before the failing one
    };
    // The first two walks stop at the second request with 303, whether the page is refused or
    // merely repeats the first, and still hand back the 200 groups read. In the third a page of 3
    // is shorter than 200, so one request is enough, and the failure, code 3, comes only when the
    // list is to be stored.
    const Case cases[] = {
        {"second page fails",
         {ServiceReply().at(kJoinedPath).withBody(page(0, 200)),
          ServiceReply().at(kJoinedPath).withStatus(500).withBody(R"({"error_description":"down"})")},
         false,
         303,
         2,
         200},
        // A server that ignores the page number: the same full page to every request.
        {"a page repeats for ever", {ServiceReply().at(kJoinedPath).repeated(-1).withBody(page(0, 200))}, false,
         303, 2, 200},
        {"the store refuses", {ServiceReply().at(kJoinedPath).withBody(page(0, 3))}, true, 3, 1, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a store of its own.
        user.reset();
        chat().reset();
        rest().reset();
        // The old client is destroyed explicitly before this point. Assigning alone would build
        // the new one first and leave two clients alive at once. The counter gives each case its
        // own directory, so no rows or triggers carry over.
        user = std::make_unique<test::GroupUser>(chat(), rest(), dir.path() + "/case" + std::to_string(++n));
        user->login("alice");
        seed("old");
        for (const ServiceReply& reply : c.replies) rest().next(reply);
        if (c.failingStore) {
            // Created after the seeding, or the row of "old" could not have been written. From
            // here on each insertion into the table is aborted, so replacing the list fails
            // partway, and "old" must still be there afterwards.
            user->cli("CREATE TRIGGER refuse BEFORE INSERT ON \"group\" BEGIN SELECT RAISE(ABORT, 'no'); END;");
        }
        KXError error;
        KXGroupManager::Groups list;
        EXPECT_EQ(c.requests, fetchAllBounded(groups(), error, 10, list));
        EXPECT_EQ(c.code, error.code);
        EXPECT_EQ(c.returned, list.size());
        // A failed walk must leave three things as they were: the cache, the rows and the
        // listeners' view. The groups already read are handed to the caller but are not taken over
        // as joined.
        EXPECT_NE(nullptr, groups().joinedGroupById("old"));
        EXPECT_EQ(nullptr, groups().joinedGroupById("g1000"));
        EXPECT_EQ("old", user->rows());
        user->flush();
        EXPECT_EQ(0u, user->events.count("list"));
    }
}

// The ids of allMyGroups(), sorted.
std::string myGroupIds(KXGroupManager& groups) {
    KXError error;
    Names ids;
    // The order of the list is not part of what is tested, so the ids are sorted before they are
    // joined with commas and compared.
    for (const auto& group : groups.allMyGroups(error)) ids.push_back(group->groupId());
    EXPECT_EQ(0, error.code);
    std::sort(ids.begin(), ids.end());
    return test::joined(ids);
}

// A fresh first page replaces the joined list held, whether the list was read since the login or
// is still only in the store: a group left since is gone.
TEST_F(GroupManagerTest, AFreshFirstPageReplacesTheHeldList) {
    int n = 0;
    for (const bool readSinceLogin : {false, true}) {
        SCOPED_TRACE(readSinceLogin ? "read since the login" : "only in the store");
        user.reset();
        chat().reset();
        rest().reset();
        user = std::make_unique<test::GroupUser>(chat(), rest(), dir.path() + "/case" + std::to_string(++n));
        user->login("alice");
        seed("kept");
        seed("left");
        // A new login starts with a joined list that has not been read yet; the two groups are
        // then only rows. The call in the branch below is itself what reads them, so it must stay
        // inside that branch.
        user->logout();
        user->login("alice");
        if (readSinceLogin) {
            EXPECT_EQ("kept,left", myGroupIds(groups()));
        }
        rest().next(ServiceReply().at(kJoinedPath).withBody(
            R"({"data":[{"id":"kept","permission":"member"},{"id":"new","permission":"member"}]})"));
        KXError error;
        auto first = groups().fetchAllMyGroupsWithPage(1, 20, error);
        ASSERT_EQ(0, error.code);
        EXPECT_EQ(2u, first.size());
        // In the pass where the rows were never read, the fetched page has to count as the loaded
        // list. Otherwise this look-up would go to the store and bring "left" back.
        EXPECT_EQ("kept,new", myGroupIds(groups()));
        EXPECT_EQ(nullptr, groups().joinedGroupById("left"));
        EXPECT_NE(nullptr, groups().joinedGroupById("new"));
        // A later page adds to it.
        rest().next(ServiceReply().at(kJoinedPath).withBody(R"({"data":[{"id":"more","permission":"member"}]})"));
        KXError second;
        EXPECT_EQ(1u, groups().fetchAllMyGroupsWithPage(2, 20, second).size());
        ASSERT_EQ(0, second.code);
        EXPECT_EQ("kept,more,new", myGroupIds(groups()));
    }
    // A later page first, while the list is still only in the store, adds to the store's list.
    user->logout();
    user->login("alice");
    rest().next(ServiceReply().at(kJoinedPath).withBody(R"({"data":[{"id":"late","permission":"member"}]})"));
    KXError error;
    EXPECT_EQ(1u, groups().fetchAllMyGroupsWithPage(3, 20, error).size());
    ASSERT_EQ(0, error.code);
    // "left" is here again while "more" and "new" from the last pass are not: pages fetched one by
    // one changed the list in memory and left the rows alone, so the new login found what seed had
    // stored and added the page's "late" to it.
    EXPECT_EQ("kept,late,left", myGroupIds(groups()));
}

TEST_F(GroupManagerTest, AJoinWhileThePagesAreReadSurvives) {
    seed("old");
    // The first page is full, so a second request follows, and its answer is delayed by 700 ms.
    // That gives the join a window after the first page was read and before the list is replaced.
    rest().next(ServiceReply().at(kJoinedPath).withBody(page(0, 200)));
    rest().next(ServiceReply().at(kJoinedPath).after(700).withBody(page(200, 1)));
    KXError error;
    auto fetch = std::async(std::launch::async, [&] { return groups().fetchAllMyGroups(error); });
    ASSERT_TRUE(test::GroupUser::waitUntil([&] { return restRequests().size() >= 2; }));
    notify(*test::mucBody("fresh", Op::JOIN, kAlice));
    fetch.get();
    ASSERT_EQ(0, error.code);
    // "fresh" is in neither page, yet it joined after the walk had begun, so the replacement must
    // tell it from "old", which was joined before and is dropped. The row has to survive as well
    // as the cache entry.
    EXPECT_NE(nullptr, groups().joinedGroupById("fresh"));
    EXPECT_EQ(nullptr, groups().joinedGroupById("old"));
    EXPECT_EQ("fresh", user->cli("SELECT groupid FROM \"group\" WHERE groupid = 'fresh';"));
}

TEST_F(GroupManagerTest, TheOwnJoinEchoDuringAJoinKeepsTheOwner) {
    rest().next(ServiceReply()
                    .at("/org/app/chatgroups/gp")
                    .forMethod("GET")
                    .withBody(specReply("gp", "none", 200, 2, true)));
    rest().next(ServiceReply()
                    .at("/org/app/chatgroups/gp/apply")
                    .forMethod("POST")
                    .heldBack()
                    .withBody(R"({"data":{"result":true}})"));
    KXError error;
    // Runs on a thread of its own because the call cannot return while the apply answer is held
    // back.
    auto join = std::async(std::launch::async, [&] { return groups().joinPublicGroup("gp", error); });
    // The apply request is recorded on arrival; its answer waits until the echo has been handled.
    ASSERT_TRUE(test::GroupUser::waitUntil([&] {
        for (const test::RecordedRequest& request : restRequests()) {
            if (request.url.rfind("/org/app/chatgroups/gp/apply", 0) == 0) return true;
        }
        return false;
    }));
    chat().post("muc", R"({"user":"alice","muc":"gp","operation":"JOIN","from":"alice"})");
    // The outcome is kept and asserted only later: leaving the test here would destroy the join
    // future, whose destructor waits for the thread, while the thread still waits for the reply
    // that has not been released.
    const bool echoed = user->events.waitFor("list gp");
    EXPECT_EQ(1, rest().release());
    auto group = join.get();
    ASSERT_TRUE(echoed) << user->events.dump();
    ASSERT_EQ(0, error.code) << error.description;
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(group, groups().joinedGroupById("gp"));
    // The echo names no owner; the owner came with the read made before the application. The echo
    // must not blank it, neither in the record nor in the row, whichever of the two threads writes
    // first.
    EXPECT_EQ("bob", group->groupOwner());
    EXPECT_EQ(0, group->groupMemberType());
    EXPECT_EQ("0|bob", user->cli("SELECT groupmembertype, groupowner FROM \"group\" WHERE groupid = 'gp';"));
    user->flush();
    // Both the echo and the caller come to insert the group, but the joined set changes once, so
    // there is one list event.
    EXPECT_EQ(1u, user->events.count("list"));
}

TEST_F(GroupManagerTest, ConversationsGoOnlyThroughTheChatManagerByTheOption) {
    auto conversationRows = [&] { return user->cli("SELECT id FROM conversation ORDER BY id;"); };
    // An ASSERT returns from the function it stands in, here just the lambda; a failure is still
    // recorded, and the comparison of the rows below stops the test.
    auto open = [&](const std::string& id) {
        ASSERT_NE(nullptr, user->client->chatManager()->conversationWithType(id, KXConversation::GROUPCHAT, true));
    };
    // Both passes use the same store. In the first the two conversations outlive their groups, so
    // in the second opening them finds them again and the rows are the same two. The groups
    // themselves are gone after each pass, which lets seed insert them anew.
    for (const bool deleteOnExit : {false, true}) {
        SCOPED_TRACE(deleteOnExit ? "deleted on exit" : "kept on exit");
        user->configs->setDeleteMessageAsExitGroup(deleteOnExit);
        seed("dropped");
        seed("left");
        open("dropped");
        open("left");
        ASSERT_EQ("dropped\nleft", conversationRows());
        // A full list without "dropped", then "left" left by a notification's echo.
        rest().next(ServiceReply().at(kJoinedPath).withBody(R"({"data":[{"id":"left","permission":"member"}]})"));
        KXError error;
        groups().fetchAllMyGroups(error);
        ASSERT_EQ(0, error.code);
        notify(*test::mucBody("left", Op::LEAVE, kAlice));
        // A group can leave in two ways here, by being absent from a full list and by a
        // notification, and the option must govern the conversation in both. The group rows go
        // regardless of the option.
        EXPECT_EQ(deleteOnExit ? "" : "dropped\nleft", conversationRows());
        EXPECT_EQ("", user->rows());
    }
}

TEST_F(GroupManagerTest, ListsNeedALogin) {
    seed("g1");
    user->logout();
    KXError error;
    // Without a login the list is empty and the error is 201, so the empty result cannot be taken
    // for a user without groups.
    EXPECT_TRUE(groups().allMyGroups(error).empty());
    EXPECT_EQ(201, error.code);
    // A load between logout and login is nobody's list: the next user's groups are read.
    EXPECT_TRUE(groups().loadAllMyGroupsFromDB().empty());
    user->login("alice");
    KXError again;
    auto mine = groups().allMyGroups(again);
    ASSERT_EQ(1u, mine.size());
    EXPECT_EQ("g1", mine[0]->groupId());
}

// ---- notifications from the server ---------------------------------------------------------------------

TEST_F(GroupManagerTest, OthersNotificationsChangeTheRecordThenTellTheListeners) {
    const std::string file =
        R"({"data":{"file_id":"f1","file_name":"a.txt","file_owner":"bob","created":5,"file_size":7}})";
    // "%g" in the expected events stands for the group's id, which differs from case to case. The
    // events are compared as a whole and in order, so an empty list states that nothing is
    // reported. A case without a check has no state of the record to compare.
    struct Case {
        const char* name;
        int operation;
        protocol::JID from;
        Names targets;
        std::string reason;
        Names events;
        std::function<void(KXGroup&)> check;
    };
    const Case cases[] = {
        {"presence", Op::PRESENCE, kCarol, {}, "", {"joined %g carol"}, [](KXGroup& g) {
             // carol is already among the members, so her presence is reported without a second
             // entry.
             EXPECT_EQ((Names{"alice", "bob", "carol"}), g.groupMembers());
         }},
        {"absence of an admin", Op::ABSENCE, protocol::JID("dave"), {}, "", {"left %g dave"}, [](KXGroup& g) {
             EXPECT_TRUE(g.groupAdmins().empty());
         }},
        {"mutes", Op::ADD_MUTE, kBob, {"x", "y", "z"}, "", {"mute %g x,y,z 4638873600000"}, [](KXGroup& g) {
             ASSERT_EQ(3u, g.groupMutes().size());
             EXPECT_EQ(4638873600000LL, g.groupMutes()[0].second);
         }},
        {"unmutes", Op::REMOVE_MUTE, kBob, {"x"}, "", {"unmute %g x"}, nullptr},
        {"alice made admin", Op::ADD_ADMIN, kBob, {"alice"}, "", {"addadmin %g alice"}, [](KXGroup& g) {
             // The target is the login user, so alice's own member type must follow, not just the
             // list of admins.
             EXPECT_EQ(1, g.groupMemberType());
         }},
        {"admin without target", Op::ADD_ADMIN, kBob, {}, "", {}, nullptr},
        {"admin removed", Op::REMOVE_ADMIN, kBob, {"dave"}, "", {"removeadmin %g dave"}, [](KXGroup& g) {
             // Losing the role does not mean leaving: dave moves from the admins to the members,
             // where seed had not put him.
             EXPECT_EQ((Names{"alice", "bob", "carol", "dave"}), g.groupMembers());
         }},
        {"owner to alice", Op::ASSIGN_OWNER, kBob, {"alice"}, "", {"owner %g alice bob"}, [](KXGroup& g) {
             // As with the admin role, a change that names alice also changes her own type. The
             // event gives the new owner first and the former one second.
             EXPECT_EQ(2, g.groupMemberType());
             EXPECT_EQ("alice", g.groupOwner());
         }},
        {"owner without target", Op::ASSIGN_OWNER, kBob, {}, "", {}, [](KXGroup& g) {
             // Without a target there is nobody to hand the group to; the owner must stay rather
             // than become blank.
             EXPECT_EQ("bob", g.groupOwner());
         }},
        {"announcement", Op::UPDATE_ANNOUNCEMENT, kBob, {}, "hello", {"announcement %g hello"}, [](KXGroup& g) {
             EXPECT_EQ("hello", g.groupAnnouncement());
         }},
        {"announcement deleted", Op::DELETE_ANNOUNCEMENT, kBob, {}, "x", {"announcement %g "}, nullptr},
        {"file uploaded", Op::UPLOAD_FILE, kBob, {}, file, {"upload %g f1"}, [](KXGroup& g) {
             EXPECT_EQ(1u, g.groupSharedFiles().size());
         }},
        {"file text unreadable", Op::UPLOAD_FILE, kBob, {}, "{", {}, nullptr},
        {"file deleted", Op::DELETE_FILE, kBob, {}, "f1", {"deletefile %g f1"}, nullptr},
        {"kick of others", Op::KICK, kBob, {"carol", "dave"}, "", {}, nullptr},
        {"kick of alice twice", Op::KICK, kBob, {"alice", "alice"}, "", {"leave %g 0", "list "}, nullptr},
        {"destroyed", Op::DESTROY, kBob, {}, "", {"leave %g 1", "list "}, nullptr},
        {"application", Op::APPLY, kCarol, {}, "let me", {"apply %g carol let me"}, nullptr},
        {"acceptance of a joined group", Op::APPLY_ACCEPT, kBob, {}, "", {}, nullptr},
        {"rejection", Op::APPLY_DECLINE, kBob, {}, "no", {"rejected %g no"}, nullptr},
        {"invitation declined", Op::INVITE_DECLINE, kCarol, {}, "busy", {"invitedeclined %g carol busy"}, nullptr},
        {"invitation accepted", Op::INVITE_ACCEPT, kCarol, {}, "", {"inviteaccepted %g carol"}, nullptr},
        {"own kick", Op::KICK, kAlice, {"carol"}, "", {}, nullptr},
        {"own owner change", Op::ASSIGN_OWNER, kAlice, {"carol"}, "", {}, nullptr},
        {"no operation", -1, kBob, {"alice"}, "", {}, nullptr},
        {"update", Op::UPDATE, kBob, {}, "", {}, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "g" + std::to_string(++n);
        // Each case gets a new group, so what one operation does to a record cannot reach the next
        // case.
        auto group = seed(id);
        notify(*test::mucBody(id, c.operation, c.from, c.targets, c.reason));
        Names expected;
        // Taken by value because the placeholder is replaced in place. The bare "list " has no
        // placeholder and goes in as it is.
        for (std::string e : c.events) {
            const size_t at = e.find("%g");
            expected.push_back(at == std::string::npos ? e : e.replace(at, 2, id));
        }
        // The leave's list event carries what is left of the seeded groups.
        auto got = user->events.events();
        for (auto& e : got) {
            if (e.rfind("list", 0) == 0) e = "list ";
        }
        EXPECT_EQ(expected, got);
        if (c.check) c.check(*group);
        // Also after a kick or a destruction the id leads to this same record, because the test
        // still holds it; leaving the joined list does not make a second record for the id.
        EXPECT_EQ(group, groups().groupWithId(id));
    }
    // A kicked or destroyed group lost its row; the others kept theirs.
    EXPECT_EQ("", user->cli("SELECT groupid FROM \"group\" WHERE groupid IN ('g16', 'g17');"));
    // The numbers are positions in the table above: g15 is the kick of others, g16 the kick of
    // alice and g17 the destruction. A case added before them shifts these ids.
    EXPECT_EQ("g15", user->cli("SELECT groupid FROM \"group\" WHERE groupid = 'g15';"));
}

TEST_F(GroupManagerTest, ChatRoomBodiesAndEmptyIdsAreDropped) {
    seed("g1");
    // Names a joined group and kicks alice, so taking the body for a group's would remove g1 and
    // post events. The flag alone has to stop it.
    auto room = test::mucBody("g1", Op::KICK, kBob, {"alice"});
    room->setIsChatroom();
    notify(*room);
    notify(*test::mucBody("", Op::INVITE, kBob, {}, "hi"));
    notify(*test::mucBody("", Op::APPLY, kBob));
    EXPECT_TRUE(user->events.events().empty());
    EXPECT_NE(nullptr, groups().joinedGroupById("g1"));
    // An empty rejection is still reported as it came.
    notify(*test::mucBody("", Op::APPLY_DECLINE, kBob, {}, "r"));
    EXPECT_EQ((Names{"rejected  r"}), user->events.events());
}

TEST_F(GroupManagerTest, InvitationsWithAndWithoutAutomaticAcceptance) {
    user->configs->setAutoAcceptGroup(false);
    notify(*test::mucBody("g1", Op::INVITE, kBob, {"alice"}, "come"));
    EXPECT_EQ((Names{"invite g1 bob come"}), user->events.events());
    user->events.clear();
    user->configs->setAutoAcceptGroup(true);
    // Accepting takes two requests: the acceptance is posted first and the group is then read to
    // fill its record. Both answers must be scripted before the notification arrives, since it
    // sets them off by itself.
    rest().next(ServiceReply().at("/org/app/chatgroups/g1/invite_verify").forMethod("POST").withBody(
        R"({"data":{"result":true}})"));
    rest().next(ServiceReply().at("/org/app/chatgroups/g1").withBody(specReply("g1", "member")));
    notify(*test::mucBody("g1", Op::INVITE, kBob, {"alice"}, "come"));
    user->flush();
    // The listener hears of the acceptance as an event of its own in place of "invite", followed
    // by the changed list.
    EXPECT_EQ((Names{"autoaccept g1 bob come", "list g1"}), user->events.events());
    EXPECT_EQ("g1", user->rows());
    // Already joined: no event at all.
    user->events.clear();
    notify(*test::mucBody("g1", Op::INVITE, kBob, {"alice"}, "again"));
    EXPECT_TRUE(user->events.events().empty());
}

TEST_F(GroupManagerTest, OwnOperationsKeepTheJoinedList) {
    struct Case {
        const char* name;
        int operation;
        int status;  // -2: no status, -1: a status without code
        bool joined;
        int memberType;
        std::string owner;
    };
    // A creation counts when it has no status or status 0, and makes alice the owner with type 2.
    // A status of 5, or one without a code, leaves nothing joined. A join or an accepted
    // invitation gives type 0 and an empty owner, because the echo does not say who owns the
    // group.
    const Case cases[] = {
        {"create", Op::CREATE, -2, true, 2, "alice"},
        {"create, status 0", Op::CREATE, 0, true, 2, "alice"},
        {"create, status 5", Op::CREATE, 5, false, -1, ""},
        {"create, status without code", Op::CREATE, -1, false, -1, ""},
        {"join keeps the owner", Op::JOIN, -2, true, 0, ""},
        {"invitation accepted", Op::INVITE_ACCEPT, -2, true, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "own" + std::to_string(++n);
        auto body = test::mucBody(id, c.operation, kAlice);
        notify(c.status == -2 ? *body : *test::withStatus(*body, c.status));
        auto group = groups().joinedGroupById(id);
        ASSERT_EQ(c.joined, group != nullptr);
        // The two failed creations have no record to look at; the assertion before this has
        // already confirmed that.
        if (!group) continue;
        EXPECT_EQ(c.memberType, group->groupMemberType());
        EXPECT_EQ(c.owner, group->groupOwner());
        EXPECT_EQ(id, user->cli("SELECT groupid FROM \"group\" WHERE groupid = '" + id + "';"));
    }
    // The echo of a change already made locally changes nothing more.
    user->events.clear();
    // own1 comes from the first case and is already joined, so this echo finds nothing to change.
    // Of the two leaves that follow, the second finds the group gone, which leaves one list event
    // for the three notifications.
    notify(*test::mucBody("own1", Op::JOIN, kAlice));
    EXPECT_TRUE(user->events.events().empty());
    notify(*test::mucBody("own1", Op::LEAVE, kAlice));
    notify(*test::mucBody("own1", Op::LEAVE, kAlice));
    EXPECT_EQ(1u, user->events.count("list"));
    EXPECT_EQ(nullptr, groups().joinedGroupById("own1"));
}

TEST_F(GroupManagerTest, NotificationsOverTheWire) {
    seed("gw");
    chat().post("muc", R"({"user":"alice","muc":"gw","operation":"PRESENCE","from":"bob","resource":"pc"})");
    ASSERT_TRUE(user->events.waitFor("joined gw bob"));
    // Another own device: a chat room left there is no group's business; a block is.
    chat().post("muc", R"({"user":"alice","muc":"gw","operation":"LEAVE","from":"alice","resource":"elsewhere",)"
                       R"("isChatroom":true})");
    chat().post("muc", R"({"user":"alice","muc":"gw","operation":"BLOCK","from":"alice","resource":"elsewhere"})");
    // The block is posted after the chat room's leave, and its event is what the test waits for
    // before it checks that gw is still joined and stored.
    ASSERT_TRUE(user->events.waitFor("device 23 gw"));
    EXPECT_NE(nullptr, groups().joinedGroupById("gw"));
    EXPECT_EQ("gw", user->rows());
    // This device's own creation counts only without a failing status.
    chat().post("muc", R"({"user":"alice","muc":"gn","operation":"CREATE","from":"alice","status":5})");
    chat().post("muc", R"({"user":"alice","muc":"gn","operation":"CREATE","from":"alice","status":{}})");
    chat().post("muc", R"({"user":"alice","muc":"gn","operation":"CREATE","from":"alice"})");
    ASSERT_TRUE(user->events.waitFor("list gn,gw"));
    user->flush();
    // The whole sequence is compared, so neither the dropped chat room leave nor the two creations
    // with a failing status may have posted anything.
    EXPECT_EQ((Names{"joined gw bob", "device 23 gw ", "list gn,gw"}), user->events.events());
    EXPECT_EQ(2, groups().joinedGroupById("gn")->groupMemberType());
}

// ---- other devices --------------------------------------------------------------------------------------

TEST_F(GroupManagerTest, OtherDevicesChangeTheGroupAndReportWithItsCode) {
    struct Case {
        const char* name;
        int operation;
        Names names;
        std::string event;
        std::function<void(KXGroup&, test::GroupUser&)> check;
    };
    // The number in each event is the code given to the multi-device listeners. The announcement
    // changes nothing that is checked and comes with -1. A kick has to clear both lists, since
    // carol is a member and dave an admin. When two names are given for the owner, the last one,
    // bob, ends up as owner. A mute from another device carries no end time, and the record shows
    // -1 for it.
    const Case cases[] = {
        {"kick", Op::KICK, {"carol", "dave"}, "device 20 %g carol,dave", [](KXGroup& g, test::GroupUser&) {
             EXPECT_EQ((Names{"alice", "bob"}), g.groupMembers());
             EXPECT_TRUE(g.groupAdmins().empty());
         }},
        {"ban", Op::BAN, {"carol"}, "device 21 %g carol", [](KXGroup& g, test::GroupUser&) {
             EXPECT_EQ((Names{"carol"}), g.groupBans());
             EXPECT_EQ((Names{"alice", "bob"}), g.groupMembers());
         }},
        {"block", Op::BLOCK, {}, "device 23 %g ", [](KXGroup& g, test::GroupUser& u) {
             EXPECT_TRUE(g.isMessageBlocked());
             EXPECT_EQ("0", u.cli("SELECT isblocked FROM \"group\" WHERE groupid = '" + g.groupId() + "';"));
         }},
        {"owner handed over", Op::ASSIGN_OWNER, {"carol"}, "device 25 %g carol", [](KXGroup& g, test::GroupUser& u) {
             EXPECT_EQ("carol", g.groupOwner());
             EXPECT_EQ(0, g.groupMemberType());
             EXPECT_EQ("0|carol",
                       u.cli("SELECT groupmembertype, groupowner FROM \"group\" WHERE groupid = '" + g.groupId() + "';"));
         }},
        {"owner with two names", Op::ASSIGN_OWNER, {"carol", "bob"}, "device 25 %g carol,bob",
         [](KXGroup& g, test::GroupUser&) { EXPECT_EQ("bob", g.groupOwner()); }},
        {"admins", Op::ADD_ADMIN, {"carol"}, "device 26 %g carol", [](KXGroup& g, test::GroupUser&) {
             EXPECT_EQ((Names{"carol", "dave"}), g.groupAdmins());
         }},
        {"mute", Op::ADD_MUTE, {"carol"}, "device 28 %g carol", [](KXGroup& g, test::GroupUser&) {
             ASSERT_EQ(1u, g.groupMutes().size());
             EXPECT_EQ(-1, g.groupMutes()[0].second);
         }},
        {"application accepted", Op::APPLY_ACCEPT, {"erin"}, "device 15 %g erin", [](KXGroup& g, test::GroupUser&) {
             EXPECT_EQ((Names{"alice", "bob", "carol", "erin"}), g.groupMembers());
         }},
        {"announcement", Op::UPDATE_ANNOUNCEMENT, {}, "device -1 %g ", nullptr},
        {"left", Op::LEAVE, {}, "device 13 %g ", [](KXGroup& g, test::GroupUser& u) {
             EXPECT_EQ("", u.cli("SELECT groupid FROM \"group\" WHERE groupid = '" + g.groupId() + "';"));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "d" + std::to_string(++n);
        auto group = seed(id);
        std::vector<protocol::JID> jids;
        // The vector is filled completely before addresses are taken in the next loop. Adding to
        // it afterwards could move its elements and leave the targets pointing at freed memory.
        for (const std::string& name : c.names) jids.emplace_back(name);
        std::vector<protocol::JID*> targets;
        for (auto& j : jids) targets.push_back(&j);
        groups().handleMultiDevicesGroupEvent(static_cast<Op>(c.operation), id, targets);
        user->flush();
        std::string expected = c.event;
        expected.replace(expected.find("%g"), 2, id);
        // Reported to the multi-device listeners, never to the group listeners.
        EXPECT_EQ((Names{expected}), user->events.events());
        if (c.check) c.check(*group, *user);
    }
    // Not joined here: nothing changes, and it is still reported.
    user->events.clear();
    protocol::JID carol("carol");
    // There is no joined group to change here, yet the event still goes out, so listeners cannot
    // assume that the group named is held on this device.
    groups().handleMultiDevicesGroupEvent(Op::KICK, "elsewhere", {&carol});
    user->flush();
    EXPECT_EQ((Names{"device 20 elsewhere carol"}), user->events.events());
}

TEST_F(GroupManagerTest, AJoinOnAnotherDeviceIsReadAndStored) {
    rest().next(ServiceReply().at("/org/app/chatgroups/g7").withBody(specReply("g7", "member")));
    protocol::JID alice("alice");
    // With alice's own name the acceptance means that she joined elsewhere: the group is read from
    // the server and reported as 12. With another's name, as in the "application accepted" case,
    // it is reported as 15 and adds that person to a held group.
    groups().handleMultiDevicesGroupEvent(Op::APPLY_ACCEPT, "g7", {&alice});
    user->flush();
    EXPECT_EQ((Names{"device 12 g7 alice"}), user->events.events());
    auto group = groups().joinedGroupById("g7");
    ASSERT_NE(nullptr, group);
    EXPECT_EQ("team", group->groupSubject());
    EXPECT_EQ("g7", user->rows());
}

// The same window for a join on another device: read and cached on a cache not yet loaded, read again
// with its row refused, the look-up that loads the cache must keep the newer record.
TEST_F(GroupManagerTest, ALoadAfterAJoinOnAnotherDeviceKeepsTheFetchedRecord) {
    protocol::JID alice("alice");
    rest().next(ServiceReply().at("/org/app/chatgroups/g7").withBody(specReply("g7", "member")));
    // No look-up of the joined list comes before this, so the record is cached while the stored
    // list is still unread. The row written now, with subject "team" and 2 members, is the older
    // state that must not win later.
    groups().handleMultiDevicesGroupEvent(Op::JOIN, "g7", {&alice});
    user->flush();
    std::string renamed = specReply("g7", "owner", 200, 7);
    renamed.replace(renamed.find("team"), 4, "renamed");
    rest().next(ServiceReply().at("/org/app/chatgroups/g7").withBody(renamed));
    {
        // Holds the store's write lock for the length of the block, so the second read reaches the
        // record but not its row. From then on the two differ: "renamed" with 7 members and the
        // owner type against "team" with 2 and the member type.
        test::StoreWriteLock lock(user->paths->dbPathForUser("alice"));
        groups().handleMultiDevicesGroupEvent(Op::JOIN, "g7", {&alice});
        user->flush();
    }
    // The first look-up reads the stored rows. Had it copied g7's row into the record, the three
    // checks below would see the old values.
    auto group = groups().joinedGroupById("g7");
    ASSERT_NE(nullptr, group);
    EXPECT_EQ("renamed", group->groupSubject());
    EXPECT_EQ(7, group->groupMembersCount());
    EXPECT_EQ(2, group->groupMemberType());
}

// ---- operations -------------------------------------------------------------------------------------------

TEST_F(GroupManagerTest, PreTestsEndOperationsWithoutARequest) {
    // At most 4 users with 3 counted, so there is room for exactly one more; the cases about
    // adding members depend on these two numbers.
    seed("g1", 4, 3);
    struct Case {
        const char* name;
        // The returned group is not looked at; the result type lets calls that return a group and
        // calls that return nothing share one table.
        std::function<std::shared_ptr<KXGroup>(KXGroupManager&, KXError&)> run;
        int code;
    };
    // Code 0 without a request means that there was nothing to do: the value is already set, or no
    // names remain once alice is filtered out. For the maximum, x, y and the repeated x count as
    // two people, and 3 + 2 = 5 is above 4. The repeat must be dropped before counting, and the
    // test is made before anything is sent.
    const Case cases[] = {
        {"same subject", [](KXGroupManager& m, KXError& e) { return m.changeGroupSubject("g1", "team", e); }, 0},
        {"same extension", [](KXGroupManager& m, KXError& e) { return m.changeGroupExtension("g1", "ext", e); }, 0},
        {"only the login name",
         [](KXGroupManager& m, KXError& e) { return m.addGroupMembers("g1", {"alice", "alice"}, "", e); }, 0},
        {"one more than the maximum",
         [](KXGroupManager& m, KXError& e) { return m.addGroupMembers("g1", {"x", "y", "x"}, "", e); }, 604},
        {"owner to oneself", [](KXGroupManager& m, KXError& e) { return m.transferGroupOwner("g1", "alice", e); }, 0},
        {"join a joined group", [](KXGroupManager& m, KXError& e) { return m.joinPublicGroup("g1", e); }, 601},
        {"decline a joined group's invitation",
         [](KXGroupManager& m, KXError& e) {
             m.declineInvitationFromGroup("g1", "bob", "", e);
             return m.groupWithId("g1");
         },
         601},
        {"empty applicant",
         [](KXGroupManager& m, KXError& e) { return m.acceptJoinGroupApplication("g1", "", e); }, 101},
        {"empty id", [](KXGroupManager& m, KXError& e) { return m.leaveGroup("", e), nullptr; }, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rest().reset();
        KXError error;
        c.run(groups(), error);
        EXPECT_EQ(c.code, error.code);
        // The reset at the start of the pass emptied the record of requests, so this speaks for
        // the current case alone.
        EXPECT_TRUE(restRequests().empty());
    }
    // Equal to the maximum passes the local test.
    rest().next(ServiceReply().at("/org/app/chatgroups/g1/invite").forMethod("POST").withBody(
        R"({"data":[{"result":true,"user":"x"}]})"));
    KXError error;
    auto group = groups().addGroupMembers("g1", {"x"}, "", error);
    EXPECT_EQ(0, error.code);
    EXPECT_EQ(1u, restRequests().size());
    EXPECT_EQ(4, group->groupMembersCount());
}

// The server carried the operation out, the store refused its row: the caller hears 3 and the row
// stays as it was. A read's answer stands, its refused row only logged.
TEST_F(GroupManagerTest, OperationsWhoseRowTheStoreRefusesFailWith3) {
    struct Case {
        const char* name;
        ServiceReply reply;
        std::function<void(KXGroupManager&, KXError&)> run;
        int code;
        const char* logged;
    };
    // Four of these change something on the server and must report 3, because the caller would
    // otherwise take the stored state for the new one. The read changes nothing there, its answer
    // is already in the record, and so it reports 0. All five must log the refusal under the name
    // of the function that met it. The cases share one seeded group, with the leave last.
    const Case cases[] = {
        {"subject",
         ServiceReply().at("/org/app/chatgroups/g1").forMethod("PUT").withBody(R"({"data":{"name":true}})"),
         [](KXGroupManager& m, KXError& e) { m.changeGroupSubject("g1", "new", e); }, 3,
         "changeGroupAttribute: the store refused the row of group g1"},
        {"members",
         ServiceReply()
             .at("/org/app/chatgroups/g1/invite")
             .forMethod("POST")
             .withBody(R"({"data":[{"result":true,"user":"x"}]})"),
         [](KXGroupManager& m, KXError& e) { m.addGroupMembers("g1", {"x"}, "", e); }, 3,
         "groupListOperation: the store refused the row of group g1"},
        {"block",
         ServiceReply()
             .at("/org/app/chatgroups/g1/shield")
             .forMethod("POST")
             .withBody(R"({"data":{"result":true}})"),
         [](KXGroupManager& m, KXError& e) { m.blockGroupMessage("g1", e); }, 3,
         "blockGroupMessage: the store refused the row of group g1"},
        {"read", ServiceReply().at("/org/app/chatgroups/g1").withBody(specReply("g1", "member")),
         [](KXGroupManager& m, KXError& e) { m.fetchGroupSpecification("g1", e, false); }, 0,
         "fetchGroupSpecification: the store refused the row of group g1"},
        {"leave",
         ServiceReply()
             .at("/org/app/chatgroups/g1/quit")
             .forMethod("DELETE")
             .withBody(R"({"data":{"result":true}})"),
         [](KXGroupManager& m, KXError& e) { m.leaveGroup("g1", e); }, 3,
         "removeMyGroup: the store refused to remove group g1"},
    };
    seed("g1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rest().reset();
        rest().next(c.reply);
        // Taken anew in each pass, directly before the lock, so it can be compared with the row
        // after the refused write.
        const std::string row = user->cli("SELECT * FROM \"group\";");
        test::LogCapture log;
        KXError error;
        {
            // Only the operation runs under the lock; it is released before the rows are read
            // back.
            test::StoreWriteLock lock(user->paths->dbPathForUser("alice"));
            c.run(groups(), error);
        }
        EXPECT_EQ(c.code, error.code);
        EXPECT_EQ(1u, restRequests().size());
        EXPECT_EQ(row, user->cli("SELECT * FROM \"group\";"));
        EXPECT_EQ(1u, log.linesContaining(c.logged).size());
    }
}

// A fetch on a cache not yet loaded, its row then refused: a look-up afterwards (a late echo of the
// creation) loads the cache, and must not put the older row back over the fetched record.
TEST_F(GroupManagerTest, ALoadAfterAFetchKeepsTheFetchedRecord) {
    rest().next(ServiceReply().at("/org/app/chatgroups/g1").withBody(specReply("g1", "member")));
    KXError first;
    auto group = groups().fetchGroupSpecification("g1", first, false);
    ASSERT_EQ(0, first.code) << first.description;
    std::string renamed = specReply("g1", "owner", 200, 7);
    renamed.replace(renamed.find("team"), 4, "renamed");
    rest().next(ServiceReply().at("/org/app/chatgroups/g1").withBody(renamed));
    KXError second;
    {
        test::StoreWriteLock lock(user->paths->dbPathForUser("alice"));
        // The read succeeds with code 0 and returns the same record although the row cannot be
        // written, so the newer values now exist in memory alone.
        EXPECT_EQ(group, groups().fetchGroupSpecification("g1", second, false));
    }
    ASSERT_EQ(0, second.code) << second.description;
    // This is the look-up that reads the stored list for the first time. It must keep the object
    // and its values and not refill it from the row, which still says "team" and 2 members.
    EXPECT_EQ(group, groups().joinedGroupById("g1"));
    EXPECT_EQ("renamed", group->groupSubject());
    EXPECT_EQ(7, group->groupMembersCount());
    EXPECT_EQ(2, group->groupMemberType());
}

TEST_F(GroupManagerTest, AJoinedRecordWithoutSettingLeavesTheServerToDecide) {
    auto group = seed("g1", 1, 1);
    // Takes away the maximum and the extension that seed had set. The manager must do without
    // them: a missing extension compares equal to an empty one, so the change below needs no
    // request, and with no maximum known nothing can be refused locally.
    group->mucPrivate()->setSetting(nullptr);
    KXError same;
    groups().changeGroupExtension("g1", "", same);
    EXPECT_EQ(0, same.code);
    EXPECT_TRUE(restRequests().empty());
    rest().next(ServiceReply().at("/org/app/chatgroups/g1/invite").forMethod("POST").withBody(
        R"({"data":[{"result":true,"user":"x"},{"result":true,"user":"y"}]})"));
    KXError added;
    groups().addGroupMembers("g1", {"x", "y"}, "", added);
    EXPECT_EQ(0, added.code);
    ASSERT_EQ(1u, restRequests().size());
    // Two people were added to a group seeded with a maximum of 1, which shows that the limit went
    // away with the setting.
    EXPECT_EQ((Names{"alice", "bob", "carol", "x", "y"}), group->groupMembers());
}

TEST_F(GroupManagerTest, OwnerHandedOverBecomesAMember) {
    auto group = seed("g1");
    group->mucPrivate()->setOwner("alice");
    group->mucPrivate()->setMemberType(2);
    KXError error;
    // The owner never leaves, whatever case the server writes the name in.
    group->mucPrivate()->setOwner("ALICE");
    // The name is compared without regard to case, so "ALICE" is still the login user alice. The
    // leave ends with 603 before any request.
    groups().leaveGroup("g1", error);
    EXPECT_EQ(603, error.code);
    EXPECT_TRUE(restRequests().empty());
    rest().next(ServiceReply().at("/org/app/chatgroups/g1").forMethod("PUT").withBody(R"({"data":{"newowner":true}})"));
    KXError transfer;
    groups().transferGroupOwner("g1", "carol", transfer);
    ASSERT_EQ(0, transfer.code) << transfer.description;
    // After the transfer alice stays in the group as a plain member, so owner and type change
    // together, in the record and in its row.
    EXPECT_EQ("carol", group->groupOwner());
    EXPECT_EQ(0, group->groupMemberType());
    EXPECT_EQ("0|carol", user->cli("SELECT groupmembertype, groupowner FROM \"group\";"));
}

TEST_F(GroupManagerTest, NotJoinedGroupsGetNoStateChangingRequest) {
    rest().next(ServiceReply().at("/org/app/chatgroups/gx").repeated(-1).withBody(specReply("gx", "none")));
    // Seven operations that would change something on the server. gx is not cached, so each first
    // has to read the group to learn that alice is no member, and must then stop.
    const std::function<void(KXGroupManager&, KXError&)> operations[] = {
        [](KXGroupManager& m, KXError& e) { m.changeGroupSubject("gx", "s", e); },
        [](KXGroupManager& m, KXError& e) { m.removeGroupMembers("gx", {"bob"}, e); },
        [](KXGroupManager& m, KXError& e) { m.muteGroupMembers("gx", {}, 5, e); },
        [](KXGroupManager& m, KXError& e) { m.blockGroupMessage("gx", e); },
        [](KXGroupManager& m, KXError& e) { m.destroyGroup("gx", e); },
        [](KXGroupManager& m, KXError& e) { m.uploadGroupSharedFile("gx", "/nope", nullptr, e); },
        [](KXGroupManager& m, KXError& e) { m.updateGroupAnnouncement("gx", "a", e); },
    };
    for (const auto& run : operations) {
        rest().reset();
        // The reset in each pass also drops the scripted reply, so it is set again. It repeats
        // without end because the number of reads an operation makes is not what is tested.
        rest().next(ServiceReply().at("/org/app/chatgroups/gx").repeated(-1).withBody(specReply("gx", "none")));
        KXError error;
        run(groups(), error);
        EXPECT_EQ(602, error.code);
        // Reading the group is allowed; any other method would mean that the request went out in
        // spite of the failed membership check.
        for (const auto& request : restRequests()) EXPECT_EQ("GET", request.method) << request.url;
    }
}

// ---- a REST service that does not answer ----------------------------------------------------------

TEST_F(GroupManagerTest, ASilentServiceDelaysTheEventsByOneTimeOutNotOneEach) {
    seed("g1");
    groups().mucManager()->setRequestTimeout(1);
    // From here on each request is accepted and then left unanswered, so it ends only by the
    // time-out of one second. The group is seeded before this.
    rest().next(ServiceReply().repeated(-1).heldBack());
    constexpr size_t kNotHeld = 30;
    for (size_t i = 0; i < kNotHeld; ++i) {
        // Handed in directly and not through notify, whose flush would wait after each event; here
        // the whole queue has to build up behind the first read.
        groups().handleMUCOperation(*test::mucBody("x" + std::to_string(i), Op::PRESENCE, kCarol));
    }
    groups().handleMUCOperation(*test::mucBody("g1", Op::PRESENCE, kCarol));
    // One time-out of 1 s and a loaded machine's margin; one time-out per event would be 30 s.
    ASSERT_TRUE(test::waitUntil([&] { return user->events.count("joined g1 carol") == 1; },
                                std::chrono::seconds(10)))
        << user->events.dump();
    // Every event of a group not held went out before it, with what was known.
    EXPECT_EQ(kNotHeld, user->events.count("joined x"));
    // The first event's read timed out and the other 29 went out without asking.
    EXPECT_EQ(1u, restRequests().size());
}

TEST_F(GroupManagerTest, OnlyAnUnansweredReadPausesTheEventsReadsUntilAnAnswerOrThePauseEnds) {
    const auto presence = [&](const std::string& id) { notify(*test::mucBody(id, Op::PRESENCE, kCarol)); };
    const auto spec = [](const std::string& id) {
        return ServiceReply().at("/org/app/chatgroups/" + id).withBody(specReply(id, "none"));
    };
    // A refusal is an answer: each event reads.
    rest().next(ServiceReply().repeated(-1).withStatus(500));
    presence("r1");
    presence("r2");
    EXPECT_EQ(2u, restRequests().size());

    rest().reset();
    groups().mucManager()->setRequestTimeout(1);
    rest().next(ServiceReply().heldBack());
    presence("s1");
    presence("s2");
    // s1 asks and times out after a second, which starts the pause; s2 is reported without a
    // request, so the count stays at 1.
    EXPECT_EQ(1u, restRequests().size());
    // A caller's own read still asks, and its answer ends the pause.
    rest().next(spec("u1"));
    KXError error;
    groups().fetchGroupSpecification("u1", error, false);
    EXPECT_EQ(0, error.code);
    rest().next(spec("s3"));
    presence("s3");
    // The requests so far are s1, the caller's u1 and s3. That s3 was read at all shows that u1's
    // answer ended the pause.
    EXPECT_EQ(3u, restRequests().size());

    // A pause that has run out reads again.
    rest().next(ServiceReply().heldBack());
    presence("t1");
    // A pause of zero length is over at once, so t2 is read although t1 was never answered: t1 is
    // the fourth request and t2 the fifth.
    groups().setUnansweredDetailsPauseMs(0);
    rest().next(spec("t2"));
    presence("t2");
    EXPECT_EQ(5u, restRequests().size());
    EXPECT_EQ((Names{"joined r1 carol", "joined r2 carol", "joined s1 carol", "joined s2 carol", "joined s3 carol",
                     "joined t1 carol", "joined t2 carol"}),
              user->events.events());
}

// A read that sent nothing (an id refused before any request) or that the caller cut short tells
// nothing of the service: the pause an unanswered read began goes on, and the next event reads
// nothing; a cut read starts no pause of its own.
TEST_F(GroupManagerTest, AReadThatSentNothingLeavesThePauseOn) {
    const auto presence = [&](const std::string& id) { notify(*test::mucBody(id, Op::PRESENCE, kCarol)); };
    groups().mucManager()->setRequestTimeout(1);
    test::LogCapture log;
    rest().next(ServiceReply().heldBack());
    presence("s1");
    ASSERT_EQ(1u, restRequests().size());
    // These ids have a meaning of their own as path segments and are refused before a request is
    // made. The call fails, but the failure says nothing about whether the service answers, so it
    // must neither end nor renew the pause.
    for (const char* refused : {".", ".."}) {
        SCOPED_TRACE(refused);
        KXError error;
        groups().fetchGroupSpecification(refused, error, false);
        EXPECT_NE(0, error.code);
    }
    rest().next(ServiceReply().at("/org/app/chatgroups/s2").withBody(specReply("s2", "none")));
    presence("s2");
    // An answer for s2 lies ready, so a read would have succeeded; the count of 1 shows that none
    // was tried and that the pause begun by s1 still holds.
    EXPECT_EQ(1u, restRequests().size());
    EXPECT_EQ((Names{"joined s1 carol", "joined s2 carol"}), user->events.events());

    // Cut short: the client's requests cancelled, as at its teardown.
    user->configManager->cancelRequests();
    KXError error;
    groups().fetchGroupSpecification("c1", error, false);
    EXPECT_NE(0, error.code);
    EXPECT_EQ(1u, log.linesContaining("no answer for group s1").size());
    // The message goes with a read that the service left unanswered. It appears once for s1, and
    // must not appear for c1, which was ended from this side.
    EXPECT_TRUE(log.linesContaining("no answer for group c1").empty());
}

TEST(GroupManagerFilter, DropsTheLoginNameAndRepeatsByteForByte) {
    // The filter needs only the login name of the configuration.
    test::TempDir dir;
    auto paths = std::make_shared<KXPathUtil>(dir.path(), dir.path(), dir.path());
    auto config = std::make_shared<KXConfigManager>(nullptr, paths);
    config->loginInfo().setLoginUser("me");
    auto session = std::make_shared<KXSessionManager>(config);
    // The filter touches neither the database nor the chat manager, so both can be null here.
    KXGroupManager manager(config, session, nullptr, nullptr);
    // The first occurrence of each name stays and the order is kept: the second "bob" and the
    // login name go. In the next call "Me" is not "me" and "Bob" is not "bob", so they stay, and
    // of the two empty names one remains.
    EXPECT_EQ((Names{"bob", "alice"}), manager.removeLoginUserAndDuplicate({"bob", "alice", "bob", "me"}));
    EXPECT_EQ((Names{"Me", "Bob", "bob", ""}), manager.removeLoginUserAndDuplicate({"Me", "Bob", "bob", "", ""}));
    session->clearTasksBeforeDestroy();
}

TEST(GroupManagerSharedFile, ReadsTheNotificationText) {
    struct Case {
        const char* json;
        bool made;
        unsigned long long size;
    };
    // The id must be present and not empty, and the creation time must be a whole number above
    // zero: 0, -5, 5.5 and the text "5" are refused. A missing size is accepted and read as 0.
    // Text that is cut off, or whose outer value or "data" is not an object, gives null rather
    // than an error.
    const Case cases[] = {
        {R"({"data":{"file_id":"f","file_name":"n","file_owner":"o","created":5,"file_size":9}})", true, 9},
        {R"({"data":{"file_id":"f","file_name":"n","file_owner":"o","created":5}})", true, 0},
        {R"({"data":{"file_id":"f","file_name":"n","file_owner":"o","created":0}})", false, 0},
        {R"({"data":{"file_id":"f","file_name":"n","file_owner":"o","created":"5"}})", false, 0},
        {R"({"data":{"file_id":"f","file_name":"n","file_owner":"o","created":5.5}})", false, 0},
        {R"({"data":{"file_id":"f","file_name":"n","file_owner":"o","created":-5}})", false, 0},
        {R"({"data":{"file_id":"","file_name":"n","file_owner":"o","created":5}})", false, 0},
        {R"({"data":{"file_name":"n","file_owner":"o","created":5}})", false, 0},
        {R"({"data":[1]})", false, 0},
        {R"([1,2])", false, 0},
        {R"(7)", false, 0},
        {R"({"data":)", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto file = KXGroupManager::sharedFileFromJsonString(c.json);
        ASSERT_EQ(c.made, file != nullptr);
        if (file) {
            EXPECT_EQ("f", file->fileId());
            EXPECT_EQ(c.size, file->fileSize());
        }
    }
}

// ---- threads ------------------------------------------------------------------------------------------------

TEST_F(GroupManagerTest, EchoAndCallerInsertingAtOnceWriteAndPostOnce) {
    // Reads the stored list once before the race, so that the rounds compete over inserting a
    // group and not over loading the list.
    groups().joinedGroupById("warm");
    constexpr int kRounds = 40;
    for (int i = 0; i < kRounds; ++i) {
        const std::string id = "r" + std::to_string(i);
        auto group = groups().groupWithId(id);
        std::promise<void> go;
        // A shared future lets both threads wait for the one signal, which brings them to the
        // insertion as close together as possible.
        std::shared_future<void> start = go.get_future().share();
        auto echo = std::async(std::launch::async, [&] {
            start.wait();
            groups().handleMUCOperation(*test::mucBody(id, Op::JOIN, kAlice));
        });
        auto caller = std::async(std::launch::async, [&] {
            start.wait();
            return groups().insertMyGroup(group);
        });
        go.set_value();
        echo.get();
        // Which thread inserts first is open, so the result is not compared. Both must have ended
        // before the next round, because they refer to this round's id and group.
        caller.get();
    }
    user->flush();
    // One event and one row for each of the 40 rounds: the check whether a group is joined and its
    // insertion have to be one step, or some round could count twice.
    EXPECT_EQ(static_cast<size_t>(kRounds), user->events.count("list"));
    EXPECT_EQ(std::to_string(kRounds), user->cli("SELECT count(*) FROM \"group\";"));
}

TEST_F(GroupManagerTest, DestructionWaitsForARunningTaskAndDropsTheQueuedOnes) {
    struct Blocker : KXGroupManagerListener {
        std::promise<void> entered;
        std::promise<void> release;
        std::atomic<int> calls{0};
        void onReceiveRejectionFromGroup(const std::string&, const std::string&) override {
            // Only the first call signals and blocks, since a promise can be fulfilled just once.
            // A later call merely raises the count, which is how a task that should have been
            // dropped would show itself.
            if (calls++ == 0) {
                entered.set_value();
                release.get_future().wait();
            }
        }
    };
    Blocker blocker;
    // A second manager on the same session, so that it can be destroyed in the middle of the test
    // while the fixture's own manager and the callback thread live on.
    auto manager = std::make_unique<KXGroupManager>(user->configManager, user->session(), user->database,
                                                    user->client->chatManager());
    manager->addListener(&blocker);
    manager->callbackRejectionFromGroup("g1", "first");
    manager->callbackRejectionFromGroup("g1", "second");
    // The first callback must already be running. If destruction began earlier, both tasks might
    // be dropped as queued and the wait would not be tested.
    blocker.entered.get_future().wait();
    auto destroyed = std::async(std::launch::async, [&] { manager.reset(); });
    // Still unfinished after 200 ms means that the destructor is waiting for the blocked callback;
    // returning early would leave that callback running in a destroyed manager.
    EXPECT_EQ(std::future_status::timeout, destroyed.wait_for(std::chrono::milliseconds(200)));
    blocker.release.set_value();
    destroyed.get();
    user->flush();
    // The flush gives a leftover task its chance to run. A count of 1 shows that the second
    // rejection was dropped with the manager.
    EXPECT_EQ(1, blocker.calls.load());
}

TEST_F(GroupManagerTest, ALoginsTasksEndWithIt) {
    seed("ga");
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Blocks the callback thread, so the rejection posted next is certain to be still queued when
    // alice logs out. The future is captured by value, so the task has its own share of the gate.
    user->session()->getCallbackThread()->executeTask([gate] { gate.wait(); });
    groups().callbackRejectionFromGroup("ga", "stale");
    user->logout();
    KXError between;
    groups().allMyGroups(between);
    EXPECT_EQ(201, between.code);
    // Opened only after the logout, and before the flush below, which could not finish while the
    // callback thread is blocked.
    release.set_value();
    user->login("bob");
    user->flush();
    // The rejection was queued under alice's login and must not reach a listener once bob is
    // logged in, even though the thread and the recorder are the same.
    EXPECT_EQ(0u, user->events.count("rejected"));
    KXError error;
    EXPECT_TRUE(groups().allMyGroups(error).empty());
    EXPECT_EQ(0, error.code);
    seed("gb");
    user->logout();
    user->login("alice");
    KXError again;
    auto mine = groups().allMyGroups(again);
    // Each user has a store of its own: bob started with no groups, and alice finds ga and not
    // bob's gb. Neither the cache nor the rows of one login may show up in the next.
    ASSERT_EQ(1u, mine.size());
    EXPECT_EQ("ga", mine[0]->groupId());
}

}  // namespace
}  // namespace kalvexo
