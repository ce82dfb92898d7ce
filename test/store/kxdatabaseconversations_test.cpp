#include <gtest/gtest.h>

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

class ConversationRowsTest : public DatabaseTest {
protected:
    std::shared_ptr<KXConversation> conversation(const std::string& id, const std::string& ext = "") {
        return mDb->createConversation(id, KXConversation::CHAT, ext);
    }
    void addMessages(const std::string& conversationId, int count, int read, int64_t firstTime = 1) {
        for (int i = 0; i < count; ++i) {
            auto message =
                textMessage(conversationId + std::to_string(i), conversationId, "x", firstTime + i);
            message->setIsRead(i < read);
            ASSERT_TRUE(mDb->insertMessage(message, false));
        }
    }
    std::vector<std::string> loadAllIds() {
        KXMap<std::string, std::shared_ptr<KXConversation>> cache;
        std::vector<std::string> ids;
        for (const auto& c : mDb->loadAllConversationsFromDB(cache)) ids.push_back(c->conversationId());
        return ids;
    }
};

TEST_F(ConversationRowsTest, InsertingKeepsTheFirstRowAndTheLowerCasedId) {
    ASSERT_TRUE(mDb->insertConversation(mDb->createConversation("Bob", KXConversation::GROUPCHAT, "first")));
    EXPECT_TRUE(mDb->insertConversation(mDb->createConversation("bob", KXConversation::CHATROOM, "second")));
    EXPECT_EQ(cli("SELECT id, type, ext, quote(unreadcount) FROM conversation"), "bob|1|first|NULL");
    EXPECT_FALSE(mDb->insertConversation(nullptr));
}

TEST_F(ConversationRowsTest, BatchInsertsAreAllOrNothing) {
    EXPECT_TRUE(mDb->insertConversations({}));
    EXPECT_FALSE(mDb->insertConversations({conversation("a"), nullptr, conversation("c")}));
    EXPECT_EQ(cli("SELECT count(*) FROM conversation"), "0");
    EXPECT_TRUE(mDb->insertConversations({conversation("b"), conversation("c")}));
    EXPECT_EQ(cli("SELECT group_concat(id) FROM conversation"), "b,c");
}

TEST_F(ConversationRowsTest, UpdatesMatchTheIdWithoutRegardToCase) {
    ASSERT_TRUE(mDb->insertConversation(conversation("bob")));
    ASSERT_TRUE(mDb->updateConversationExt("BOB", "{\"pinned\":true}"));
    ASSERT_TRUE(mDb->updateConversationUnreadCount("Bob", -3));
    EXPECT_EQ(cli("SELECT ext, unreadcount FROM conversation"), "{\"pinned\":true}|-3");
    EXPECT_TRUE(mDb->updateConversationExt("nobody", "x"));
    EXPECT_FALSE(mDb->updateConversationExt("", "x"));
    EXPECT_FALSE(mDb->updateConversationUnreadCount("", 1));
}

TEST_F(ConversationRowsTest, RemovingDeletesTheRowAndOnRequestTheExactlyNamedMessages) {
    ASSERT_TRUE(mDb->insertConversation(conversation("alice2")));
    addMessages("Alice2", 2, 0);
    addMessages("alice2", 1, 0);
    {
        LogCapture log;
        EXPECT_FALSE(mDb->removeConversation("", true));
        EXPECT_EQ(log.linesContaining("removeConversation : conversationId  : isRemoveMessages : 1").size(),
                  1u);
    }
    ASSERT_TRUE(mDb->removeConversation("Alice2", true));
    EXPECT_EQ(cli("SELECT count(*) FROM conversation"), "0");
    EXPECT_EQ(cli("SELECT group_concat(DISTINCT conversation) FROM message"), "alice2");
    EXPECT_TRUE(mDb->removeConversation("never", false));
}

TEST_F(ConversationRowsTest, LoadingOneFillsCountsExtAndLatestMessage) {
    struct Case {
        int count;
        int read;
        int stored;
        int expectedUnread;
    };
    const std::vector<Case> cases = {{5, 2, 0, 3}, {5, 2, 4, 5}, {5, 5, 2, 2}, {3, 0, -1, 2}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "c" + std::to_string(n++);
        ASSERT_TRUE(mDb->insertConversation(conversation(id, "ext-" + id)));
        ASSERT_TRUE(mDb->updateConversationUnreadCount(id, c.stored));
        addMessages(id, c.count, c.read);
        auto loaded = conversation(id);
        ASSERT_TRUE(mDb->loadConversationInfo(loaded));
        EXPECT_EQ(loaded->messagesCount(), c.count) << id;
        EXPECT_EQ(loaded->unreadMessagesCount(), c.expectedUnread) << id;
        EXPECT_EQ(loaded->extField(), "ext-" + id);
        EXPECT_EQ(loaded->conversationPrivate()->storedUnreadCount(), c.stored);
        ASSERT_NE(loaded->latestMessage(), nullptr);
        EXPECT_EQ(loaded->latestMessage()->msgId(), id + std::to_string(c.count - 1));
    }
}

TEST_F(ConversationRowsTest, LoadingOneWithOnlyARowOrOnlyMessages) {
    ASSERT_TRUE(mDb->insertConversation(conversation("rowonly", "e")));
    auto rowOnly = conversation("rowonly");
    rowOnly->conversationPrivate()->setMessagesCount(9);
    ASSERT_TRUE(mDb->loadConversationInfo(rowOnly));
    EXPECT_EQ(rowOnly->extField(), "e");
    EXPECT_EQ(rowOnly->messagesCount(), 9) << "no message rows: counters stay";

    addMessages("msgonly", 2, 1);
    auto msgOnly = conversation("msgonly");
    ASSERT_TRUE(mDb->loadConversationInfo(msgOnly->conversationPrivate().get()));
    EXPECT_EQ(msgOnly->messagesCount(), 2);
    EXPECT_EQ(msgOnly->unreadMessagesCount(), 1);

    EXPECT_FALSE(mDb->loadConversationInfo(conversation("nothing")));
    EXPECT_FALSE(mDb->loadConversationInfo(std::shared_ptr<KXConversation>()));
    EXPECT_FALSE(mDb->loadConversationInfo(static_cast<KXConversationPrivate*>(nullptr)));
}

TEST_F(ConversationRowsTest, ALatestRowThatDoesNotDecodeEmptiesTheLatestMessage) {
    addMessages("bob", 1, 0);
    auto loaded = conversation("bob");
    ASSERT_TRUE(mDb->loadConversationInfo(loaded));
    ASSERT_NE(loaded->latestMessage(), nullptr);
    ASSERT_EQ(cli("INSERT INTO message (msgid, conversation, msgbody, servertime, isread) "
                  "VALUES ('broken', 'bob', 'not json', 99, 0)"),
              "");
    ASSERT_TRUE(mDb->loadConversationInfo(loaded));
    EXPECT_EQ(loaded->latestMessage(), nullptr);
    EXPECT_EQ(loaded->messagesCount(), 2);
}

TEST_F(ConversationRowsTest, LoadingAllListsEachConversationWithRowAndMessagesOnce) {
    ASSERT_TRUE(mDb->insertConversations(
        {conversation("bob"), conversation("carol", "c-ext"), conversation("empty"), conversation("   ")}));
    ASSERT_EQ(cli("INSERT INTO conversation (id, type) VALUES ('BOB', 0)"), "") << "differs only in case";
    addMessages("bob", 5, 2, 100);
    addMessages("carol", 2, 2, 1);
    addMessages("norow", 3, 0);
    addMessages("   ", 1, 0);
    ASSERT_TRUE(mDb->updateConversationUnreadCount("carol", 1));

    KXMap<std::string, std::shared_ptr<KXConversation>> cache;
    LogCapture log;
    const auto all = mDb->loadAllConversationsFromDB(cache);
    EXPECT_TRUE(cache.empty());
    ASSERT_EQ(all.size(), 2u);
    std::map<std::string, std::shared_ptr<KXConversation>> byId;
    for (const auto& c : all) EXPECT_TRUE(byId.emplace(c->conversationId(), c).second) << "listed twice";
    ASSERT_EQ(byId.count("bob"), 1u);
    ASSERT_EQ(byId.count("carol"), 1u);
    EXPECT_EQ(byId["bob"]->messagesCount(), 5);
    EXPECT_EQ(byId["bob"]->unreadMessagesCount(), 3);
    EXPECT_EQ(byId["bob"]->latestMessage()->msgId(), "bob4");
    EXPECT_EQ(byId["carol"]->unreadMessagesCount(), 1);
    EXPECT_EQ(byId["carol"]->extField(), "c-ext");
    EXPECT_EQ(log.linesContaining("msgList.size4").size(), 1u);
    EXPECT_EQ(log.linesContaining("conversationMap.size:3").size(), 1u);
}

TEST_F(ConversationRowsTest, AConversationWhoseLatestRowDoesNotDecodeIsStillListed) {
    ASSERT_TRUE(mDb->insertConversation(conversation("bob")));
    addMessages("bob", 2, 0);
    ASSERT_EQ(cli("INSERT INTO message (msgid, conversation, msgbody, servertime, isread) "
                  "VALUES ('broken', 'bob', '{}', 99, 0)"),
              "");
    EXPECT_EQ(loadAllIds(), (std::vector<std::string>{"bob"}));
}

TEST_F(ConversationRowsTest, TheLoadedLatestMessageFollowsTheSortOption) {
    ASSERT_TRUE(mDb->insertConversation(conversation("bob")));
    ASSERT_TRUE(mDb->insertMessage(textMessage("server-newest", "bob", "x", 200, 100), false));
    ASSERT_TRUE(mDb->insertMessage(textMessage("local-newest", "bob", "x", 100, 200), false));
    auto loaded = conversation("bob");
    ASSERT_TRUE(mDb->loadConversationInfo(loaded));
    EXPECT_EQ(loaded->latestMessage()->msgId(), "server-newest");
    sortByServerTime(false);
    ASSERT_TRUE(mDb->loadConversationInfo(loaded));
    EXPECT_EQ(loaded->latestMessage()->msgId(), "local-newest");
    KXMap<std::string, std::shared_ptr<KXConversation>> cache;
    EXPECT_EQ(mDb->loadAllConversationsFromDB(cache).at(0)->latestMessage()->msgId(), "local-newest");
}

}  // namespace
}  // namespace kalvexo
