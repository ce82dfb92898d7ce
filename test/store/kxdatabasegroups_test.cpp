#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/kxdatabase.h"
#include "store/kxdatabasetestutil.h"
#include "model/kxmucprivate.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::DatabaseTest;
using test::LogCapture;
using Names = std::vector<std::string>;

const char kGroupRow[] =
    "SELECT groupid, groupsubject, groupdescription, groupstyle, maxuserscount, groupinviteneedconfirm, "
    "groupcustom, groupowner, groupadmins, groupmembertype, members, bannedlist, isblocked, memberscount "
    "FROM 'group' ORDER BY rowid";

class GroupRowsTest : public DatabaseTest {
protected:
    std::shared_ptr<KXGroup> group(const std::string& id, Names admins = {}, Names members = {},
                                   Names bans = {}) {
        return mDb->createGroup(id, "subject " + id, "about " + id, KXMucSetting::PublicByApproval, 500, true,
                                "{\"x\":1}", "owner", std::move(admins), 1, std::move(members),
                                std::move(bans), true);
    }
    KXVector<std::shared_ptr<KXGroup>> list(std::vector<std::shared_ptr<KXGroup>> groups) {
        KXVector<std::shared_ptr<KXGroup>> vector;
        for (auto& g : groups) vector.push_back(g);
        return vector;
    }
    std::string ids() { return cli("SELECT group_concat(groupid) FROM 'group'"); }
};

TEST_F(GroupRowsTest, ARowHoldsEveryFieldWithListsInAscendingOrder) {
    auto g = group("g1", {"b", "a"}, {"c"});
    g->mucPrivate()->mMembersCount = 7;
    ASSERT_TRUE(mDb->insertGroup(g));
    EXPECT_EQ(cli(kGroupRow), "g1|subject g1|about g1|2|500|1|{\"x\":1}|owner|a,b|1|c||1|7");

    auto bare = std::make_shared<KXGroup>("g2");
    ASSERT_TRUE(mDb->insertGroup(bare));
    EXPECT_EQ(cli(std::string(kGroupRow) + " LIMIT 1 OFFSET 1"), "g2|||0|200|0||||-1|||0|0")
        << "no setting: style 0, maximum 200, no confirmation, no extension";

    g->mucPrivate()->mSubject = "renamed";
    ASSERT_TRUE(mDb->insertGroup(g));
    EXPECT_EQ(cli("SELECT count(*), group_concat(groupsubject) FROM 'group' WHERE groupid = 'g1'"),
              "1|renamed");
    EXPECT_FALSE(mDb->insertGroup(nullptr));
}

TEST_F(GroupRowsTest, UpdatesRewriteAStoredRowAndStoreNothingNew) {
    auto g = group("g1", {"a"});
    ASSERT_TRUE(mDb->insertGroup(g));
    g->mucPrivate()->setAdmins({"z", "y"});
    g->mucPrivate()->setSetting(nullptr);
    ASSERT_TRUE(mDb->updateGroup(g));
    EXPECT_EQ(cli("SELECT groupadmins, groupstyle, maxuserscount FROM 'group'"), "y,z|0|200");
    EXPECT_TRUE(mDb->updateGroup(group("never")));
    EXPECT_EQ(ids(), "g1");
}

TEST_F(GroupRowsTest, StoredListsSplitAtEverySeparator) {
    struct Case {
        const char* text;
        Names names;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"x", {"x"}},
        {"x,y", {"x", "y"}},
        {"x,,y", {"", "x", "y"}},
        {"x,", {"", "x"}},
        {" a ,b", {" a ", "b"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(
            cli(std::string("DELETE FROM 'group'; INSERT INTO 'group' (groupid, members) VALUES ('g', '") +
                c.text + "')"),
            "");
        KXMap<std::string, std::weak_ptr<KXGroup>> live;
        const auto loaded = mDb->loadAllGroupsFromDB(live);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->groupMembers(), c.names) << "\"" << c.text << "\"";
    }
    EXPECT_TRUE(mDb->saveStringToGroupMemberList(nullptr).empty());
    KXSet<std::string> set;
    set.insert("b");
    set.insert("a");
    EXPECT_EQ(mDb->groupMemberSetToSaveString(set), "a,b");
    KXVector<std::string> vector;
    EXPECT_EQ(mDb->groupMemberListToSaveString(vector), "");
    vector.push_back("z");
    vector.push_back("a");
    EXPECT_EQ(mDb->groupMemberListToSaveString(vector), "z,a");
}

TEST_F(GroupRowsTest, LoadingUpdatesTheLiveGroupsInPlace) {
    ASSERT_TRUE(mDb->insertGroups(list({group("g1", {"a"}, {"m1", "m2"}, {"x"}), group("g2")})));
    ASSERT_EQ(cli("INSERT INTO 'group' (groupid) VALUES ('')"), "");
    KXMap<std::string, std::weak_ptr<KXGroup>> live;
    auto held = std::make_shared<KXGroup>("g1");
    held->mucPrivate()->addMute({"muted", 5});
    live.insert({"g1", held});
    {
        auto dead = std::make_shared<KXGroup>("g2");
        live.insert({"g2", dead});
    }

    const auto loaded = mDb->loadAllGroupsFromDB(live);
    ASSERT_EQ(loaded.size(), 2u) << "the row without an id is skipped";
    EXPECT_EQ(loaded[0], held);
    EXPECT_EQ(held->groupSubject(), "subject g1");
    EXPECT_EQ(held->groupOwner(), "owner");
    EXPECT_EQ(held->groupAdmins(), (Names{"a"}));
    EXPECT_EQ(held->groupMembers(), (Names{"m1", "m2"}));
    EXPECT_EQ(held->groupBans(), (Names{"x"}));
    EXPECT_EQ(held->groupMemberType(), 1);
    EXPECT_TRUE(held->isMessageBlocked());
    ASSERT_NE(held->groupSetting(), nullptr);
    EXPECT_EQ(held->groupSetting()->style(), KXMucSetting::PublicByApproval);
    EXPECT_EQ(held->groupSetting()->maxUserCount(), 500);
    EXPECT_TRUE(held->groupSetting()->inviteNeedConfirm());
    EXPECT_EQ(held->groupSetting()->extension(), "{\"x\":1}");
    EXPECT_EQ(held->groupMutes().size(), 1u) << "fields the row does not hold stay";
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live.find("g2")->second.lock(), loaded[1]) << "a dead entry is replaced by the new object";
    EXPECT_EQ(mDb->loadAllGroupsFromDB(live), loaded);
}

TEST_F(GroupRowsTest, RemovingAGroupCanTakeItsConversationRowRegardlessOfCase) {
    ASSERT_TRUE(mDb->insertGroups(list({group("g1"), group("g2")})));
    ASSERT_TRUE(mDb->insertConversation(mDb->createConversation("G1", KXConversation::GROUPCHAT, "")));
    ASSERT_TRUE(mDb->insertConversation(mDb->createConversation("g2", KXConversation::GROUPCHAT, "")));
    LogCapture log;
    ASSERT_TRUE(mDb->removeGroup("G1", false)) << "group ids compare exactly";
    EXPECT_EQ(ids(), "g1,g2");
    ASSERT_TRUE(mDb->removeGroup("g1", true));
    ASSERT_TRUE(mDb->removeGroup("g2", false));
    EXPECT_EQ(ids(), "");
    EXPECT_EQ(cli("SELECT group_concat(id) FROM conversation"), "g2");
    EXPECT_FALSE(mDb->removeGroup("", true));
    EXPECT_EQ(log.linesContaining("KXDatabase::removeGroup: g1 removeConversation: 1").size(), 1u);
    EXPECT_TRUE(mDb->clearAllGroups());
}

TEST_F(GroupRowsTest, ReplacingAllRollsBackWholeWhenARowFails) {
    ASSERT_TRUE(mDb->insertGroups(list({group("old1"), group("old2")})));
    EXPECT_FALSE(mDb->replaceAllGroups(list({group("new1"), nullptr, group("new3")})));
    EXPECT_EQ(ids(), "old1,old2");
    EXPECT_TRUE(mDb->replaceAllGroups(list({group("new1"), group("new2")})));
    EXPECT_EQ(ids(), "new1,new2");
    EXPECT_TRUE(mDb->replaceAllGroups(list({})));
    EXPECT_EQ(ids(), "");
}

TEST_F(GroupRowsTest, BatchInsertsKeepTheRowsBeforeAFailure) {
    EXPECT_TRUE(mDb->insertGroups(list({})));
    EXPECT_FALSE(mDb->insertGroups(list({group("a"), nullptr, group("c")})));
    EXPECT_EQ(ids(), "a");
}

TEST_F(GroupRowsTest, ImportingStoresACountButNoMembers) {
    KXVector<std::string> members;
    for (const char* name : {"x", "y", "z"}) members.push_back(name);
    ASSERT_TRUE(mDb->importGroup("imp", 3, "own", "subj", "desc", members, false, 50));
    EXPECT_EQ(cli(kGroupRow), "imp|subj|desc|3|50|1||own||-1|||0|3");
    EXPECT_FALSE(mDb->importGroup("", 0, "", "", "", members, false, 0));
}

class ChatroomRowsTest : public DatabaseTest {
protected:
    std::shared_ptr<KXChatroom> room(const std::string& id, Names onlineAdmins = {}) {
        auto r = mDb->createChatroom(id, "s-" + id, "d-" + id, "owner", {}, 0);
        r->mucPrivate()->setOnlineAdmins(onlineAdmins);
        return r;
    }
    KXVector<std::shared_ptr<KXChatroom>> list(std::vector<std::shared_ptr<KXChatroom>> rooms) {
        KXVector<std::shared_ptr<KXChatroom>> vector;
        for (auto& r : rooms) vector.push_back(r);
        return vector;
    }
};

TEST_F(ChatroomRowsTest, ARowStoresTheRoomsReportedAdminsAndAStoredIdStays) {
    ASSERT_TRUE(mDb->insertChatroom(room("r1", {"b", "a"})));
    EXPECT_TRUE(mDb->insertChatroom(room("r1", {"z"})));
    EXPECT_EQ(cli("SELECT chatroomid, chatroomowner, chatroomadmins, chatroommembertype, chatroomsubject, "
                  "chatroomdescription FROM chatroom"),
              "r1|owner|a,b|0|s-r1|d-r1");
    EXPECT_FALSE(mDb->insertChatroom(nullptr));
    EXPECT_TRUE(mDb->removeChatroom("unknown"));
    EXPECT_FALSE(mDb->removeChatroom(""));
    ASSERT_TRUE(mDb->removeChatroom("r1"));
    EXPECT_EQ(cli("SELECT count(*) FROM chatroom"), "0");
}

TEST_F(ChatroomRowsTest, LoadingReusesLiveRoomsAndFillsTheAdminSet) {
    ASSERT_TRUE(mDb->insertChatrooms(list({room("r1", {"a", "b"}), room("r2")})));
    KXMap<std::string, std::weak_ptr<KXChatroom>> live;
    auto first = mDb->loadAllChatroomsFromDB(live);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]->mucAdmins(), (Names{"a", "b"}));
    EXPECT_EQ(first[1]->mucAdmins(), Names{});
    EXPECT_EQ(first[0]->chatroomSubject(), "s-r1");
    EXPECT_EQ(first[0]->owner(), "owner");
    std::weak_ptr<KXChatroom> second = first[1];
    std::shared_ptr<KXChatroom> keep = first[0];
    ASSERT_EQ(cli("UPDATE chatroom SET chatroomsubject = 'renamed' WHERE chatroomid = 'r1'"), "");
    first.clear();
    const auto again = mDb->loadAllChatroomsFromDB(live);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], keep);
    EXPECT_EQ(keep->chatroomSubject(), "renamed");
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(live.find("r2")->second.lock(), again[1]);
}

TEST_F(ChatroomRowsTest, BatchesAndImports) {
    EXPECT_TRUE(mDb->insertChatrooms(list({})));
    EXPECT_FALSE(mDb->insertChatrooms(list({room("a"), nullptr, room("c")})));
    EXPECT_EQ(cli("SELECT count(*) FROM chatroom"), "0");
    KXVector<std::string> admins;
    admins.push_back("x");
    admins.push_back("y");
    ASSERT_TRUE(mDb->importChatroom("imp", "s", "d", "o", admins, 2));
    EXPECT_EQ(cli("SELECT chatroomadmins, chatroommembertype FROM chatroom WHERE chatroomid = 'imp'"),
              "x,y|2");
    EXPECT_TRUE(mDb->clearAllChatrooms());
    EXPECT_EQ(cli("SELECT count(*) FROM chatroom"), "0");
}

}  // namespace
}  // namespace kalvexo
