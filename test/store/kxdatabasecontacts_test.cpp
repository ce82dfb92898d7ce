#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "store/kxdatabase.h"
#include "store/kxdatabasetestutil.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::DatabaseTest;
using test::LogCapture;
using test::textMessage;
using Names = std::vector<std::string>;

KXVector<std::string> names(const Names& list) {
    KXVector<std::string> vector;
    for (const auto& name : list) vector.push_back(name);
    return vector;
}

Names sorted(Names list) {
    std::sort(list.begin(), list.end());
    return list;
}

using ContactsTest = DatabaseTest;

TEST_F(ContactsTest, TheBlacklistHoldsEachNameOnce) {
    EXPECT_TRUE(mDb->addToBlackList("eve"));
    EXPECT_TRUE(mDb->addToBlackList("eve"));  // stored already: no failure
    EXPECT_FALSE(mDb->addToBlackList(""));
    EXPECT_EQ(mDb->getBlackList(), (Names{"eve"}));
    EXPECT_TRUE(mDb->saveBlackList(names({"a", "", "b", "a"})));
    EXPECT_EQ(sorted(mDb->getBlackList()), (Names{"a", "b"}));
    EXPECT_TRUE(mDb->removeFromBlackList("zed"));
    EXPECT_TRUE(mDb->removeFromBlackList("a"));
    EXPECT_EQ(mDb->getBlackList(), (Names{"b"}));
    EXPECT_TRUE(mDb->saveBlackList(names({})));
    EXPECT_TRUE(mDb->getBlackList().empty());
    EXPECT_TRUE(mDb->clearBlackList());
}

TEST_F(ContactsTest, ContactListsAreAddedNotSubstituted) {
    EXPECT_TRUE(mDb->saveContact("y"));
    EXPECT_FALSE(mDb->saveContact(""));
    EXPECT_TRUE(mDb->saveContactList(names({"x", "y", "", "x"})));
    EXPECT_EQ(sorted(mDb->loadContacts()), (Names{"x", "y"}));
    EXPECT_TRUE(mDb->saveContactList(names({})));
    EXPECT_EQ(mDb->loadContacts().size(), 2u);
    EXPECT_TRUE(mDb->saveContact("X"));
    EXPECT_EQ(mDb->loadContacts().size(), 3u) << "names that differ in case are different contacts";
    EXPECT_TRUE(mDb->deleteContact("nobody"));
    EXPECT_TRUE(mDb->deleteContact("x"));
    EXPECT_EQ(sorted(mDb->loadContacts()), (Names{"X", "y"}));
    EXPECT_TRUE(mDb->clearAllContacts());
    EXPECT_TRUE(mDb->clearAllContacts());
    EXPECT_TRUE(mDb->loadContacts().empty());
    ASSERT_EQ(cli("INSERT INTO contact VALUES (NULL)"), "");
    EXPECT_EQ(mDb->loadContacts(), (Names{""}));
}

TEST_F(ContactsTest, AClosedDatabaseReadsEmptyAndChangesNothing) {
    ASSERT_TRUE(mDb->saveContact("keep"));
    mDb->close();
    EXPECT_FALSE(mDb->saveContact("x"));
    EXPECT_FALSE(mDb->addToBlackList("x"));
    EXPECT_FALSE(mDb->saveContactList(names({"y"})));
    EXPECT_FALSE(mDb->saveBlackList(names({"y"})));
    EXPECT_FALSE(mDb->deleteContact("keep"));
    EXPECT_TRUE(mDb->loadContacts().empty());
    EXPECT_TRUE(mDb->getBlackList().empty());
    EXPECT_FALSE(mDb->clearAllContacts());
    EXPECT_FALSE(mDb->clearBlackList());
    EXPECT_EQ(cli("SELECT group_concat(username) FROM contact"), "keep");
    EXPECT_EQ(cli("SELECT count(*) FROM blacklist"), "0");
}

class RenameTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        ASSERT_TRUE(mDb->insertMessage(textMessage("m1", "a", "hi", 1, -1, "a"), false));
        ASSERT_TRUE(mDb->insertConversation(mDb->createConversation("a", KXConversation::CHAT, "")));
        ASSERT_TRUE(mDb->saveContact("a"));
        ASSERT_TRUE(mDb->addToBlackList("a"));
    }
    std::string state() {
        return cli(
            "SELECT (SELECT group_concat(conversation) FROM message) || '/' || "
            "(SELECT group_concat(id) FROM conversation) || '/' || "
            "(SELECT group_concat(username) FROM contact) || '/' || "
            "(SELECT group_concat(username) FROM blacklist)");
    }
};

TEST_F(RenameTest, EveryRowKeyedByTheNameMoves) {
    LogCapture log;
    ASSERT_TRUE(mDb->updateParticipant("a", "b"));
    EXPECT_EQ(state(), "b/b/b/b");
    EXPECT_NE(cli("SELECT msgbody FROM message").find("\"from\":\"a\""), std::string::npos) << "bodies stay";
    EXPECT_EQ(log.linesContaining("from a changeTob").size(), 1u);
    EXPECT_EQ(log.linesContaining("updateParticipant run : 1").size(), 1u);
    EXPECT_TRUE(mDb->updateParticipant("nobody", "c"));
    EXPECT_EQ(state(), "b/b/b/b");
}

TEST_F(RenameTest, ARefusedUpdateLeavesEveryTableAsItWas) {
    struct Case {
        const char* name;
        const char* setup;
    };
    const std::vector<Case> cases = {
        {"conversation b exists", "INSERT INTO conversation (id) VALUES ('b')"},
        {"b is a contact", "INSERT INTO contact VALUES ('b')"},
        {"b is blacklisted", "INSERT INTO blacklist VALUES ('b')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cli(c.setup), "");
        const std::string before = state();
        LogCapture log;
        EXPECT_FALSE(mDb->updateParticipant("a", "b"));
        EXPECT_EQ(state(), before);
        EXPECT_EQ(log.linesContaining("updateParticipant run : 0").size(), 1u);
        ASSERT_EQ(cli("DELETE FROM conversation WHERE id = 'b'; DELETE FROM contact WHERE username = 'b'; "
                      "DELETE FROM blacklist WHERE username = 'b';"),
                  "");
    }
    mDb->close();
    LogCapture log;
    EXPECT_FALSE(mDb->updateParticipant("a", "b"));
    EXPECT_EQ(log.linesContaining("from a changeTob").size(), 1u);
    EXPECT_EQ(log.linesContaining("updateParticipant run : 0").size(), 1u);
}

}  // namespace
}  // namespace kalvexo
