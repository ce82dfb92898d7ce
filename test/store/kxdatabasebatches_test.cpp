#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/kxdatabase.h"
#include "store/kxdatabasetestutil.h"
#include "support/kxtestlogcapture.h"

// The list writers of the store, each one transaction: a row that fails (here refused by a trigger
// the sqlite3 tool adds to the file) rolls back every row of the call, and the tool reads the table
// as it was; a row that the primary key (or INSERT OR IGNORE) refuses as stored already is no failure.

namespace kalvexo {
namespace {

using test::DatabaseTest;

class BatchWritersTest : public DatabaseTest {
protected:
    std::shared_ptr<KXConversation> conversation(const std::string& id) {
        return mDb->createConversation(id, KXConversation::CHAT, "");
    }
    std::shared_ptr<KXChatroom> room(const std::string& id) {
        return mDb->createChatroom(id, "s", "d", "owner", {}, 0);
    }
    template <typename T>
    static KXVector<T> vectorOf(const std::vector<T>& items) {
        KXVector<T> vector;
        for (const auto& item : items) vector.push_back(item);
        return vector;
    }
    // A trigger that refuses one value of a column with an error of its own.
    void refuse(const std::string& table, const std::string& column, const std::string& value) {
        ASSERT_EQ(cli("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " WHEN NEW." +
                      column + " = '" + value + "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"),
                  "");
    }
};

TEST_F(BatchWritersTest, AFailedRowRollsBackTheWholeCallAndADuplicateIsNoFailure) {
    struct Writer {
        const char* name;
        const char* table;
        const char* column;
        // Writes rows of these ids; the bool forms' result (the others give true).
        std::function<bool(const std::vector<std::string>&)> write;
        bool reports;
    };
    const Writer writers[] = {
        {"insertConversations", "conversation", "id",
         [this](const std::vector<std::string>& ids) {
             std::vector<std::shared_ptr<KXConversation>> rows;
             for (const auto& id : ids) rows.push_back(conversation(id));
             return mDb->insertConversations(rows);
         },
         true},
        {"insertChatrooms", "chatroom", "chatroomid",
         [this](const std::vector<std::string>& ids) {
             std::vector<std::shared_ptr<KXChatroom>> rows;
             for (const auto& id : ids) rows.push_back(room(id));
             return mDb->insertChatrooms(vectorOf(rows));
         },
         true},
        {"saveContactList", "contact", "username",
         [this](const std::vector<std::string>& ids) { return mDb->saveContactList(vectorOf(ids)); }, true},
        {"saveBlackList", "blacklist", "username",
         [this](const std::vector<std::string>& ids) { return mDb->saveBlackList(vectorOf(ids)); }, true},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string rows = std::string("SELECT group_concat(") + w.column + ") FROM (SELECT " +
                                 w.column + " FROM " + w.table + " ORDER BY " + w.column + ")";
        ASSERT_TRUE(w.write({"kept"}));
        ASSERT_EQ(cli(rows), "kept");

        refuse(w.table, w.column, "bad");
        test::LogCapture log;
        const bool result = w.write({"a", "b", "bad", "c"});
        if (w.reports) {
            EXPECT_FALSE(result);
        }
        EXPECT_EQ(cli(rows), "kept") << "nothing of the failed call stays, and nothing is lost";
        EXPECT_EQ(log.linesContaining(std::string(w.name) + " failed, rolled back").size(), 1u);

        // A stored id, and one given twice, are refused for their row alone.
        ASSERT_TRUE(w.write({"kept", "x", "x", "y"}));
        EXPECT_EQ(cli(rows), "kept,x,y");
        EXPECT_EQ(cli("SELECT count(*) FROM " + std::string(w.table)), "3");
        ASSERT_EQ(cli(std::string("DROP TRIGGER refuse_") + w.table), "");
    }
}

}  // namespace
}  // namespace kalvexo
