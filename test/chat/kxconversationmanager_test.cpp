#include "chat/kxconversationmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxtaskqueue.h"
#include "store/kxdatabase.h"
#include "store/kxdatabasetestutil.h"

namespace kalvexo {
namespace {

using test::textMessage;

class ListRecorder : public KXConversationManagerListener {
public:
    void onUpdateConversationList(std::vector<std::shared_ptr<KXConversation>> list) override {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> ids;
        for (const auto& c : list) ids.push_back(c->conversationId());
        mReports.push_back(ids);
    }
    std::vector<std::vector<std::string>> reports() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReports;
    }

private:
    std::mutex mMutex;
    std::vector<std::vector<std::string>> mReports;
};

class ConversationManagerTest : public test::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        mManager = std::make_unique<KXConversationManager>(&mListener, mDb);
    }
    void TearDown() override {
        mManager.reset();
        DatabaseTest::TearDown();
    }
    void store(const std::string& conversation, const std::string& id, int64_t time) {
        ASSERT_TRUE(mDb->insertMessage(textMessage(id, conversation, "x", time), false));
        ASSERT_TRUE(mDb->insertConversation(mDb->createConversation(conversation, KXConversation::CHAT, "")));
    }
    static std::vector<std::string> ids(const KXConversationManager::Conversations& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c->conversationId());
        return out;
    }

    ListRecorder mListener;
    std::unique_ptr<KXConversationManager> mManager;
};

TEST_F(ConversationManagerTest, FindOrCreateCachesByTheLowerCasedId) {
    store("bob", "m1", 1);
    EXPECT_EQ(nullptr, mManager->conversationWithType("bob", KXConversation::CHAT, false, true));
    EXPECT_EQ(nullptr, mManager->conversationWithType("", KXConversation::CHAT, true, true));
    auto bob = mManager->conversationWithType("bob", KXConversation::CHAT, true, true);
    ASSERT_TRUE(bob);
    EXPECT_EQ(1, bob->messagesCount());
    EXPECT_EQ(bob, mManager->conversationWithType("BOB", KXConversation::GROUPCHAT, false, true));
    // Not persisted: the figures, but neither cache nor row.
    auto loose = mManager->conversationWithType("carol", KXConversation::CHAT, true, false);
    ASSERT_TRUE(loose);
    EXPECT_NE(loose, mManager->conversationWithType("carol", KXConversation::CHAT, true, false));
    EXPECT_EQ("bob", cli("SELECT group_concat(id) FROM conversation"));
    // Not loaded yet: no report.
    EXPECT_TRUE(mListener.reports().empty());
}

TEST_F(ConversationManagerTest, TwoConcurrentCreationsGiveOneObject) {
    for (int round = 0; round < 20; ++round) {
        const std::string id = "c" + std::to_string(round);
        std::promise<void> go;
        auto start = go.get_future().share();
        std::shared_ptr<KXConversation> a, b;
        std::thread ta([&] {
            start.wait();
            a = mManager->conversationWithType(id, KXConversation::CHAT, true, true);
        });
        std::thread tb([&] {
            start.wait();
            b = mManager->conversationWithType(id, KXConversation::CHAT, true, true);
        });
        go.set_value();
        ta.join();
        tb.join();
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
    }
}

TEST_F(ConversationManagerTest, LoadingReplacesTheCacheAndLaterCreationsAreReported) {
    store("zed", "z1", 1);
    store("amy", "a1", 2);
    auto early = mManager->conversationWithType("early", KXConversation::CHAT, true, true);
    auto first = mManager->getConversations();  // loads
    EXPECT_TRUE(mManager->isLoaded());
    EXPECT_EQ(2u, first.size());
    EXPECT_EQ((std::vector<std::string>{"amy", "zed"}), ids(mManager->getConversations()));
    (void)mManager->conversationWithType("bob", KXConversation::CHAT, true, true);
    ASSERT_EQ(1u, mListener.reports().size());
    EXPECT_EQ((std::vector<std::string>{"amy", "bob", "zed"}), mListener.reports()[0]);
}

// A conversation made while a load reads the store (a received message's conversation, say)
// must not be dropped when the loaded list replaces the cache.
TEST_F(ConversationManagerTest, ACreationDuringALoadStaysCached) {
    // Enough stored conversations that a load takes a while.
    for (int i = 0; i < 300; ++i) store("s" + std::to_string(i), "sm" + std::to_string(i), i);
    for (int round = 0; round < 10; ++round) {
        const std::string id = "new" + std::to_string(round);
        ASSERT_TRUE(mDb->insertMessage(textMessage(id + "-m", id, "x", 1000 + round), false));
        std::promise<void> go;
        auto start = go.get_future().share();
        std::thread loader([&] {
            start.wait();
            (void)mManager->loadAllConversationsFromDB();
        });
        std::thread creator([&] {
            start.wait();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            (void)mManager->conversationWithType(id, KXConversation::CHAT, true, true);
        });
        go.set_value();
        loader.join();
        creator.join();
        const auto listed = ids(mManager->getConversations());
        EXPECT_TRUE(std::find(listed.begin(), listed.end(), id) != listed.end()) << id << " was dropped";
    }
}

TEST_F(ConversationManagerTest, RemovalsTable) {
    store("bob", "b1", 1);
    store("amy", "a1", 2);
    (void)mManager->getConversations();
    auto bob = mManager->conversationWithType("bob", KXConversation::CHAT, false, true);
    ASSERT_TRUE(bob);

    // The cache key is lower-cased, as the store matches: a mixed-case id removes both.
    EXPECT_TRUE(mManager->removeConversation("BoB", true));
    EXPECT_EQ((std::vector<std::string>{"amy"}), ids(mManager->getConversations()));
    EXPECT_EQ("amy", cli("SELECT group_concat(id) FROM conversation"));
    // Messages go by their exact conversation id.
    EXPECT_EQ("a1,b1", cli("SELECT group_concat(msgid) FROM message"));
    EXPECT_EQ(1u, mListener.reports().size());

    EXPECT_TRUE(mManager->removeConversation("nobody", false));  // not cached: no report
    EXPECT_EQ(1u, mListener.reports().size());
    EXPECT_TRUE(mManager->removeConversations({}, false));
    EXPECT_EQ(1u, mListener.reports().size());
    EXPECT_TRUE(mManager->removeConversations({nullptr}, false));
    EXPECT_EQ(2u, mListener.reports().size());
    EXPECT_TRUE(mManager->removeConversations(
        {mManager->conversationWithType("amy", KXConversation::CHAT, false, true)}, false));
    EXPECT_TRUE(mManager->getConversations().empty());
    EXPECT_EQ("2", cli("SELECT count(*) FROM message"));
}

// A removal the store refuses leaves the conversation listed, its row and its messages stored: the
// row and the messages go in one transaction or not at all.
TEST_F(ConversationManagerTest, ARemovalTheStoreRefusesKeepsTheConversation) {
    struct Case {
        const char* name;
        bool lock;           // a second connection holds a write transaction
        const char* refuse;  // else a trigger that refuses this table's deletes
    };
    const Case cases[] = {
        {"store locked", true, nullptr},
        {"messages refused after the row", false, "message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store("bob", "b1", 1);
        (void)mManager->loadAllConversationsFromDB();
        const size_t reports = mListener.reports().size();
        std::unique_ptr<test::StoreWriteLock> lock;
        if (c.lock) lock = std::make_unique<test::StoreWriteLock>(dbFile());
        if (c.refuse) {
            ASSERT_EQ("", cli(std::string("CREATE TRIGGER keep BEFORE DELETE ON ") + c.refuse +
                              " BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
        }
        EXPECT_FALSE(mManager->removeConversation("bob", true));
        EXPECT_FALSE(mManager->removeConversations(
            {mManager->conversationWithType("bob", KXConversation::CHAT, false, true)}, true));
        EXPECT_EQ((std::vector<std::string>{"bob"}), ids(mManager->getConversations()));
        EXPECT_EQ("bob|b1", cli("SELECT id, msgid FROM conversation, message"));
        EXPECT_EQ(reports + 1, mListener.reports().size());  // the list call's report, unchanged
        EXPECT_EQ((std::vector<std::string>{"bob"}), mListener.reports().back());

        if (lock) lock->release();
        if (c.refuse) {
            ASSERT_EQ("", cli("DROP TRIGGER keep;"));
        }
        EXPECT_TRUE(mManager->removeConversation("bob", true));
        EXPECT_TRUE(mManager->getConversations().empty());
        EXPECT_EQ("0|0", cli("SELECT (SELECT count(*) FROM conversation), (SELECT count(*) FROM message)"));
    }
}

TEST_F(ConversationManagerTest, ClearingLetsQueuedWritesFinish) {
    auto bob = mManager->conversationWithType("bob", KXConversation::CHAT, true, true);
    // Hold the queue so the writes are still queued when the cache is cleared.
    std::promise<void> release;
    auto gate = release.get_future().share();
    mManager->taskQueue()->addTask([gate] { gate.wait(); });
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(bob->insertMessage(textMessage("w" + std::to_string(i), "bob", "x", i)));
    std::thread opener([&] { release.set_value(); });
    mManager->clearCachedConversations();
    opener.join();
    EXPECT_FALSE(mManager->isLoaded());
    mDb->close();
    EXPECT_EQ("5", cli("SELECT count(*) FROM message"));
    ASSERT_TRUE(mDb->open("alice", "", false));
    auto again = mManager->getConversations();
    ASSERT_EQ(1u, again.size());
    EXPECT_NE(bob, again[0]);
    EXPECT_EQ(5, bob->messagesCount());  // the old object stays usable
}

}  // namespace
}  // namespace kalvexo
