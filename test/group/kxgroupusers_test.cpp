// Users at once on the loopback services with the HTTP service's group model: each engine with its
// own facade, work folder and login; the model answers the group REST calls and has the chat
// server push the notifications it would.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "group/kxgrouptestutil.h"
#include "model/kxmucsetting.h"
#include "support/kxtestchatserver.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using Names = std::vector<std::string>;

// GoogleTest needs its environments registered before RUN_ALL_TESTS, and a static initialiser runs
// before main. GoogleTest owns and deletes the object; the pointer kept here is only the tests'
// way to the server. The cast is needed because the call returns the base class pointer.
auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));
// The variable exists so that install() runs during static initialisation. Tests reach the service
// through installedService() instead, hence maybe_unused.
[[maybe_unused]] const auto* const gHttp = test::HttpServiceEnvironment::install();

// Shared by all tests of the program, so whatever one test leaves behind is there for the next
// until SetUp() resets it.
test::TestChatServer& chat() { return gChat->server(); }
test::TestService& rest() { return test::HttpServiceEnvironment::installedService(); }

// Users are locals of the test body, so they are destroyed before the fixture and its folder.
class GroupUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        chat().reset();
        rest().reset();
    }
    // The folder argument lets one account run on two engines: user("bob", "bob1") and user("bob",
    // "bob2") log in with the same name but work in separate folders. Without it the name is the
    // folder, so two calls with one name would share it.
    std::unique_ptr<test::GroupUser> user(const std::string& name, const std::string& folder = "") {
        auto made = std::make_unique<test::GroupUser>(chat(), rest(), dir.path() + "/" + (folder.empty() ? name : folder));
        made->login(name);
        return made;
    }
    // After the logins, whose resets would forget it.
    static void modelOn() {
        // The control port is put into the JSON at run time; with it the model knows where to have
        // its notifications pushed.
        rest().post("muc-model",
                    R"({"chatControl":"http://127.0.0.1:)" + std::to_string(chat().controlPort()) + R"("})");
    }

    test::TempDir dir;
};

TEST_F(GroupUsersTest, InviteAcceptRemoveHandOverDestroy) {
    auto alice = user("alice");
    auto bob = user("bob");
    auto carol = user("carol");
    modelOn();
    // Bob answers by hand, so the test sees the invitation before the join. Carol's engine answers
    // by itself, which gives a different list of events below.
    bob->configs->setAutoAcceptGroup(false);
    carol->configs->setAutoAcceptGroup(true);

    KXError created;
    auto group = alice->groups()->createGroup("team", "", "hello", KXMucSetting(KXMucSetting::PrivateByMembers, 200, true, ""),
                                              {}, created);
    ASSERT_EQ(0, created.code) << created.description;
    ASSERT_NE(nullptr, group);
    const std::string id = group->groupId();
    // The creator's role reads 2. After the handover below the same getter gives 0 for alice and 2
    // for bob.
    EXPECT_EQ(2, group->groupMemberType());

    KXError invited;
    alice->groups()->addGroupMembers(id, {"bob"}, "", invited);
    ASSERT_EQ(0, invited.code) << invited.description;
    ASSERT_TRUE(bob->events.waitFor("invite " + id + " alice"));

    KXError accepted;
    auto joined = bob->groups()->acceptInvitationFromGroup(id, "alice", accepted);
    ASSERT_EQ(0, accepted.code) << accepted.description;
    ASSERT_NE(nullptr, joined);
    // The accept call must return the very object that later lookups give, not a second record of
    // the same group.
    EXPECT_EQ(joined, bob->groups()->joinedGroupById(id));
    EXPECT_EQ(id, bob->rows());
    ASSERT_TRUE(alice->events.waitFor("inviteaccepted " + id + " bob"));
    // The echo of bob's acceptance came after alice's notification: once that is in, bob has it too.
    bob->flush();
    // Bob learns of his join twice, from his own call and from the echo, but his listener may be
    // told only once.
    EXPECT_EQ(1u, bob->events.count("list"));
    auto members = alice->groups()->joinedGroupById(id)->groupMembers();
    EXPECT_NE(members.end(), std::find(members.begin(), members.end(), "bob"));

    // With automatic acceptance: the answer and the read come before the event, then the list.
    KXError invitedCarol;
    alice->groups()->addGroupMembers(id, {"carol"}, "", invitedCarol);
    ASSERT_EQ(0, invitedCarol.code);
    ASSERT_TRUE(carol->events.waitFor("list " + id));
    // The whole list is compared, so the order counts and a stray "invite" event would fail as
    // well.
    EXPECT_EQ((Names{"autoaccept " + id + " alice ", "list " + id}), carol->events.events());
    EXPECT_EQ(id, carol->rows());

    KXError removed;
    alice->groups()->removeGroupMembers(id, {"carol"}, removed);
    ASSERT_EQ(0, removed.code) << removed.description;
    // The last number tells the reasons apart: 0 here for a removal, 1 further down when the group
    // is destroyed.
    ASSERT_TRUE(carol->events.waitFor("leave " + id + " 0"));
    carol->flush();
    EXPECT_EQ("", carol->rows());
    EXPECT_EQ(nullptr, carol->groups()->joinedGroupById(id));

    KXError handed;
    alice->groups()->transferGroupOwner(id, "bob", handed);
    ASSERT_EQ(0, handed.code) << handed.description;
    // Alice's own record changes by the time her call returns, so no wait is needed. Bob hears of
    // it through a notification and has to be waited for.
    EXPECT_EQ(0, alice->groups()->joinedGroupById(id)->groupMemberType());
    // Reads the role from storage, to show that it was saved and not only changed in memory. The
    // table name is quoted because GROUP is an SQL keyword.
    EXPECT_EQ("0", alice->cli("SELECT groupmembertype FROM \"group\";"));
    ASSERT_TRUE(bob->events.waitFor("owner " + id + " bob alice"));
    EXPECT_EQ(2, bob->groups()->joinedGroupById(id)->groupMemberType());

    KXError destroyed;
    bob->groups()->destroyGroup(id, destroyed);
    ASSERT_EQ(0, destroyed.code) << destroyed.description;
    ASSERT_TRUE(alice->events.waitFor("leave " + id + " 1"));
    bob->flush();
    // Bob destroyed the group himself and gets no "leave" event. The flush comes first, since a
    // count taken too early could be zero merely because nothing had arrived yet.
    EXPECT_EQ(0u, bob->events.count("leave"));
    EXPECT_EQ(nullptr, bob->groups()->joinedGroupById(id));
    EXPECT_EQ("", bob->rows());
}

TEST_F(GroupUsersTest, OneUserOnTwoEngines) {
    auto alice = user("alice");
    auto first = user("bob", "bob1");
    auto second = user("bob", "bob2");
    modelOn();
    first->configs->setAutoAcceptGroup(false);
    second->configs->setAutoAcceptGroup(false);
    KXError error;
    // Bob is named at creation, so both of his engines get the invitation without a separate
    // addGroupMembers call.
    auto group = alice->groups()->createGroup("team", "", "", KXMucSetting(KXMucSetting::PrivateByMembers, 200, true, ""),
                                              {"bob"}, error);
    ASSERT_EQ(0, error.code) << error.description;
    const std::string id = group->groupId();
    ASSERT_TRUE(first->events.waitFor("invite " + id));
    ASSERT_TRUE(second->events.waitFor("invite " + id));
    // Drops the invitation, so that the comparison at the end covers only what follows from the
    // other engine's actions and the handover.
    second->events.clear();

    // Accepted on one: the other reads and stores the group, told as another device's join.
    first->groups()->acceptInvitationFromGroup(id, "alice", error);
    ASSERT_EQ(0, error.code) << error.description;
    ASSERT_TRUE(second->events.waitFor("device 18 " + id));
    EXPECT_NE(nullptr, second->groups()->joinedGroupById(id));
    EXPECT_EQ(id, second->rows());

    // Ownership handed to bob, then back by one of his engines: the other follows.
    alice->groups()->transferGroupOwner(id, "bob", error);
    ASSERT_EQ(0, error.code) << error.description;
    ASSERT_TRUE(first->events.waitFor("owner " + id + " bob alice"));
    ASSERT_TRUE(second->events.waitFor("owner " + id + " bob alice"));
    first->groups()->transferGroupOwner(id, "alice", error);
    ASSERT_EQ(0, error.code) << error.description;
    ASSERT_TRUE(second->events.waitFor("device 25 " + id + " alice"));
    auto mirrored = second->groups()->joinedGroupById(id);
    EXPECT_EQ("alice", mirrored->groupOwner());
    EXPECT_EQ(0, mirrored->groupMemberType());
    // Owner and role must agree in memory and in storage; the query prints its two columns joined
    // by a bar.
    EXPECT_EQ("0|alice", second->cli("SELECT groupmembertype, groupowner FROM \"group\";"));

    // Left on one: gone from the other, with no group-listener event there.
    first->groups()->leaveGroup(id, error);
    ASSERT_EQ(0, error.code) << error.description;
    ASSERT_TRUE(second->events.waitFor("device 13 " + id));
    second->flush();
    EXPECT_EQ(nullptr, second->groups()->joinedGroupById(id));
    EXPECT_EQ("", second->rows());
    // Only the "owner" entry, from alice's handover, is a group-listener event; the rest are
    // device events. A "leave" or "list" entry anywhere would break the equality.
    EXPECT_EQ((Names{"device 18 " + id + " ", "owner " + id + " bob alice", "device 25 " + id + " alice",
                     "device 13 " + id + " "}),
              second->events.events());
}

}  // namespace
}  // namespace kalvexo
