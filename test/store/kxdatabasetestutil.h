#ifndef KALVEXO_TEST_KXDATABASETESTUTIL_H
#define KALVEXO_TEST_KXDATABASETESTUTIL_H

// A fresh store per test: a temporary work folder, the database of "alice" open in it, and the
// sqlite3 command line on the same file as the independent check of what the store wrote.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "store/kxdatabase.h"
#include "model/message/kxmessage.h"
#include "runtime/kxpathutil.h"
#include "support/kxtestsqlite.h"
#include "support/kxtesttempdir.h"
#include "model/message/kxtextmessagebody.h"

namespace kalvexo {
namespace test {

inline std::shared_ptr<KXMessage> textMessage(const std::string& id, const std::string& conversation,
                                              const std::string& text, int64_t serverTime,
                                              int64_t localTime = -1, const std::string& from = "bob") {
    auto message = std::make_shared<KXMessage>(id, KXMessage::SINGLE);
    message->setFrom(from);
    message->setTo(from == "alice" ? conversation : "alice");
    message->setConversationId(conversation);
    message->addBody(std::make_shared<KXTextMessageBody>(text));
    message->setTimestamp(serverTime);
    message->setLocalTime(localTime < 0 ? serverTime : localTime);
    message->setMsgDirection(from == "alice" ? KXMessage::SEND : KXMessage::RECEIVE);
    message->setStatus(KXMessage::SUCCESS);
    return message;
}

inline std::vector<std::string> idsOf(const std::vector<std::shared_ptr<KXMessage>>& messages) {
    std::vector<std::string> ids;
    for (const auto& message : messages) ids.push_back(message ? message->msgId() : std::string("(null)"));
    return ids;
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPaths = std::make_shared<KXPathUtil>(mDir.path(), "", "");
        mDb = std::make_shared<KXDatabase>(mPaths);
        ASSERT_TRUE(mDb->setTokenKey(std::string(KXTokenKeyLength, 'k')));
        ASSERT_TRUE(mDb->open("alice", "", false));
    }

    std::string dbFile(const std::string& user = "alice") const {
        return mDir.path() + "/kalvexoDB/" + user + ".db";
    }
    std::string cli(const std::string& sql, const std::string& user = "alice") const {
        return sqliteCli(dbFile(user), sql);
    }
    // Sorting by local time (false) or server time (true), through a configuration manager.
    void sortByServerTime(bool on) {
        auto configs = std::make_shared<KXChatConfigs>(mDir.path(), mDir.path(), "app#key", 0);
        configs->setSortMessageByServerTime(on);
        auto manager = std::make_shared<KXConfigManager>(mDb, mPaths);
        manager->updateChatConfigs(configs);
        mDb->setConfigManager(manager);
    }
    void TearDown() override {
        // The configuration manager holds the database; let go of the cycle.
        if (mDb) mDb->setConfigManager(nullptr);
    }

    static constexpr size_t KXTokenKeyLength = 32;
    TempDir mDir;
    std::shared_ptr<KXPathUtil> mPaths;
    std::shared_ptr<KXDatabase> mDb;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXDATABASETESTUTIL_H
