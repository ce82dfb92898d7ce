#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <set>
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

// The load finds each conversation's latest row by a seek instead of the grouped query
// "SELECT *, MAX(<sort>), COUNT(*) ... GROUP BY conversation": both must give the same
// conversations in the same order, the same latest row (ties on the sort column resolved the
// grouped query's way) and the same counts. Times are drawn from a narrow range so that ties
// abound, and rows are stored out of time order.
TEST_F(ConversationRowsTest, LoadingAllMatchesTheGroupedQueryRowByRow) {
    std::mt19937 generator(5);
    std::set<std::string> withRow;
    for (int c = 0; c < 14; ++c) {
        const std::string id = "conv" + std::to_string(c);
        if (c % 5 != 4) {
            ASSERT_TRUE(mDb->insertConversation(conversation(id)));
            withRow.insert(id);
        }
    }
    ASSERT_TRUE(mDb->insertConversation(conversation("no-messages")));
    int next = 0;
    for (int round = 0; round < 400; ++round) {
        const std::string conversationId = "conv" + std::to_string(generator() % 14);
        const int64_t serverTime = 1 + static_cast<int64_t>(generator() % 4);
        const int64_t localTime = 1 + static_cast<int64_t>(generator() % 4);
        auto message = textMessage("m" + std::to_string(next++), conversationId, "x", serverTime, localTime);
        message->setIsRead(generator() % 3 == 0);
        ASSERT_TRUE(mDb->insertMessage(message, false));
    }

    for (const char* sort : {"servertime", "msgtime"}) {
        SCOPED_TRACE(sort);
        sortByServerTime(std::string(sort) == "servertime");
        // The grouped query as the store used to run it, on its own connection to the same file.
        std::vector<std::string> expected;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(dbFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        const std::string grouped = std::string("SELECT *, MAX(") + sort +
                                    "), COUNT(*) AS totalCount, SUM(isread) AS readCount FROM message "
                                    "GROUP BY conversation";
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, grouped.c_str(), -1, &statement, nullptr), SQLITE_OK);
        const int columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string conversationId, msgId;
            int total = 0, read = 0;
            for (int i = 0; i < columns; ++i) {
                const std::string name = sqlite3_column_name(statement, i);
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                if (name == "conversation") conversationId = text ? text : "";
                if (name == "msgid") msgId = text ? text : "";
                if (name == "totalCount") total = sqlite3_column_int(statement, i);
                if (name == "readCount") read = sqlite3_column_int(statement, i);
            }
            if (withRow.count(conversationId) == 0) continue;
            expected.push_back(conversationId + " " + msgId + " " + std::to_string(total) + " " +
                               std::to_string(read));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);

        KXMap<std::string, std::shared_ptr<KXConversation>> cache;
        std::vector<std::string> loaded;
        for (const auto& c : mDb->loadAllConversationsFromDB(cache)) {
            ASSERT_NE(c->latestMessage(), nullptr);
            loaded.push_back(c->conversationId() + " " + c->latestMessage()->msgId() + " " +
                             std::to_string(c->messagesCount()) + " " +
                             std::to_string(c->messagesCount() - c->unreadMessagesCount()));
        }
        ASSERT_EQ(expected.size(), withRow.size());
        EXPECT_EQ(loaded, expected);
    }
}

}  // namespace
}  // namespace kalvexo
