/*
 * Drives a conversation over a real store and a task queue of its own. An insert, a read mark or a
 * clear changes the counters and the latest message at the call, while the rows follow in a queued
 * write. A test can therefore check the figures in memory at once, but has to drain the queue
 * before it looks at the file or at the effect of a refused write. Refusals come from SQLite
 * itself, through triggers or a lock held by a second connection, and the conversation must then
 * show what the store holds again.
 */
#include "store/kxconversation.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kxtaskqueue.h"
#include "store/kxdatabase.h"
#include "store/kxdatabasetestutil.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::LogCapture;
using test::textMessage;

// A conversation "bob" over alice's store, writing on a queue of its own.
class ConversationTest : public test::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        mQueue.reset(new KXTaskQueue(1, "ConversationTaskQueue"), KXTaskQueue::destroy);
        mConversation = make("bob");
    }

    // Builds an independent object for an id on the same store and queue and reads its figures
    // from the store at once. Calling it again for "bob" shows what a fresh load finds, apart from
    // the figures that mConversation keeps in memory.
    std::shared_ptr<KXConversation> make(const std::string& id) {
        auto conversation = std::make_shared<KXConversation>(id, KXConversation::CHAT, "");
        conversation->conversationPrivate()->setDatabase(mDb);
        conversation->conversationPrivate()->setTaskQueue(mQueue);
        (void)mDb->loadConversationInfo(conversation);
        return conversation;
    }
    // Waits until the writes queued so far have run.
    void drain() {
        // The marker task runs behind the writes queued before it, so its signal means that they
        // are done. The promise is a local captured by reference, which is why the wait has to
        // come before the return.
        std::promise<void> done;
        mQueue->addTask([&] { done.set_value(); });
        done.get_future().wait();
    }
    static std::shared_ptr<KXMessage> received(const std::string& id, int64_t time, bool read = false,
                                               const std::string& conversation = "bob") {
        auto message = textMessage(id, conversation, "hi", time);
        message->setIsRead(read);
        return message;
    }
    // The last argument makes alice, the user of the store, the sender; that is what sets this
    // message apart from one made by received().
    static std::shared_ptr<KXMessage> sent(const std::string& id, int64_t time) {
        auto message = textMessage(id, "bob", "yo", time, -1, "alice");
        message->setIsRead(true);
        return message;
    }

    std::shared_ptr<KXTaskQueue> mQueue;
    std::shared_ptr<KXConversation> mConversation;
};

TEST_F(ConversationTest, InsertCountsByDirectionAndReadFlagAndTakesTheNewestAsLatest) {
    struct Case {
        const char* name;
        std::shared_ptr<KXMessage> message;
        int messages;
        int unread;
        const char* latest;
    };
    // The rows build on each other, so the figures are running totals. Message m4 at time 50
    // raises the counts to 4 and 2 but leaves m3, at 300, as the latest; m5 has the same time 300
    // and takes its place. The insert of m6 succeeds too, yet changes none of bob's figures
    // because it belongs to carol.
    const Case cases[] = {
        {"received unread", received("m1", 100), 1, 1, "m1"},
        {"received read", received("m2", 200, true), 2, 1, "m2"},
        {"sent", sent("m3", 300), 3, 1, "m3"},
        {"older", received("m4", 50), 4, 2, "m3"},
        {"same time replaces", received("m5", 300), 5, 3, "m5"},
        {"other conversation", received("m6", 900, false, "carol"), 5, 3, "m5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(mConversation->insertMessage(c.message));
        EXPECT_EQ(c.messages, mConversation->messagesCount());
        EXPECT_EQ(c.unread, mConversation->unreadMessagesCount());
        EXPECT_EQ(c.latest, mConversation->latestMessage()->msgId());
    }
    EXPECT_FALSE(mConversation->insertMessage(nullptr));
    drain();
    // Every message is written, also the one of another conversation.
    EXPECT_EQ("6", cli("SELECT count(*) FROM message"));
    // A fresh load has to reach the same figures from the rows alone: five of the six are bob's,
    // and m1, m4 and m5 are received and unread.
    auto reloaded = make("bob");
    EXPECT_EQ(5, reloaded->messagesCount());
    EXPECT_EQ(3, reloaded->unreadMessagesCount());
}

TEST_F(ConversationTest, AStoredOrQueuedIdCountsOnce) {
    ASSERT_TRUE(mConversation->insertMessage(received("m1", 1)));
    // Still queued: the second insert finds it among the pending writes.
    {
        LogCapture log;
        EXPECT_TRUE(mConversation->insertMessage(received("m1", 1)));
        EXPECT_EQ(1u, log.linesContaining("Msg already exists in this database, do not insert again. msg id: m1")
                          .size());
    }
    drain();
    // The row is in the store by now, so the duplicate is found there and no longer among the
    // pending writes. Insert and append both answer true for it, but neither may count it again.
    EXPECT_TRUE(mConversation->insertMessage(received("m1", 1)));
    EXPECT_TRUE(mConversation->appendMessage(received("m1", 1)));
    EXPECT_EQ(1, mConversation->messagesCount());
    EXPECT_EQ(1, mConversation->unreadMessagesCount());
}

TEST_F(ConversationTest, TwoThreadsInsertingOneMessageCountItOnce) {
    for (int round = 0; round < 20; ++round) {
        auto message = received("r" + std::to_string(round), round + 1);
        std::promise<void> go;
        // Both threads wait on one shared signal, so their inserts begin close together. A race
        // need not show every time, hence the twenty rounds, each with a new id.
        auto start = go.get_future().share();
        auto insert = [&] {
            start.wait();
            EXPECT_TRUE(mConversation->insertMessage(message));
        };
        std::thread a(insert);
        std::thread b(insert);
        go.set_value();
        a.join();
        b.join();
    }
    drain();
    EXPECT_EQ(20, mConversation->messagesCount());
    EXPECT_EQ("20", cli("SELECT count(*) FROM message"));
}

TEST_F(ConversationTest, AppendLiftsOnlyTheOrderingTimeAboveTheLatest) {
    ASSERT_TRUE(mConversation->insertMessage(received("m1", 200)));
    struct Case {
        bool byServerTime;
        int64_t server;
        int64_t local;
        int64_t wantServer;
        int64_t wantLocal;
    };
    // The latest message is m1 at server time 200, so a message at 100 is lifted to 200 + 1 = 201.
    // That one is then the latest, and 500 is already above 201 and stays. The local time 7 plays
    // no part in this order and is left alone.
    const Case cases[] = {
        {true, 100, 7, 201, 7},
        {true, 500, 7, 500, 7},
    };
    int n = 0;
    for (const Case& c : cases) {
        sortByServerTime(c.byServerTime);
        auto message = textMessage("a" + std::to_string(n++), "bob", "x", c.server, c.local, "alice");
        ASSERT_TRUE(mConversation->appendMessage(message));
        EXPECT_EQ(c.wantServer, message->timestamp());
        EXPECT_EQ(c.wantLocal, message->localTime());
    }
    // By local time: the latest (a1) has local time 7.
    sortByServerTime(false);
    // The local time 3 is not above 7 and becomes 7 + 1 = 8, while the server time 1 is now the
    // one that stays, although it is far below the others.
    auto early = textMessage("a9", "bob", "x", 1, 3, "alice");
    ASSERT_TRUE(mConversation->appendMessage(early));
    EXPECT_EQ(8, early->localTime());
    EXPECT_EQ(1, early->timestamp());
}

TEST_F(ConversationTest, UpdateConversationUndoesWhatALoadAlreadyCounted) {
    EXPECT_FALSE(mConversation->conversationPrivate()->updateConversation({}, true));
    // The batch is in the store before the conversation is loaded.
    std::vector<std::shared_ptr<KXMessage>> batch = {received("b1", 10), received("b2", 20), sent("b3", 5)};
    ASSERT_TRUE(mDb->insertMessages(batch, false));
    auto loaded = make("bob");
    ASSERT_EQ(3, loaded->messagesCount());
    ASSERT_EQ(2, loaded->unreadMessagesCount());
    // The load has counted all three messages, two of them unread. The two received ones must
    // bring no net change, while the sent one adds one more because the flag is true: 3 + 1 = 4
    // messages, and still 2 unread.
    EXPECT_TRUE(loaded->conversationPrivate()->updateConversation(batch, true));
    EXPECT_EQ(4, loaded->messagesCount());  // only the sent one counted again
    EXPECT_EQ(2, loaded->unreadMessagesCount());

    // On a fresh conversation sent messages count only with the flag, but may become the latest.
    auto fresh = make("dave");
    auto own = textMessage("s1", "dave", "x", 99, -1, "alice");
    EXPECT_TRUE(fresh->conversationPrivate()->updateConversation({own}, false));
    EXPECT_EQ(0, fresh->messagesCount());
    EXPECT_EQ("s1", fresh->latestMessage()->msgId());
}

TEST_F(ConversationTest, AFailedWriteReloadsTheStoredFigures) {
    ASSERT_TRUE(mConversation->insertMessage(received("ok", 1)));
    drain();
    // The trigger makes SQLite refuse just the row with this id, so the write fails in the engine
    // while other inserts go on working.
    cli("CREATE TRIGGER refuse BEFORE INSERT ON message WHEN NEW.msgid = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::promise<void> gate;
    auto open = gate.get_future().share();
    mQueue->addTask([open] { open.wait(); });  // the write waits until the count is checked
    ASSERT_TRUE(mConversation->insertMessage(received("bad", 5)));
    // The count goes up before the row is written: "ok" and the pending "bad" make 2. Once the
    // gate opens and the write fails, the reload brings it back to 1.
    EXPECT_EQ(2, mConversation->messagesCount());
    gate.set_value();
    drain();
    EXPECT_EQ(1, mConversation->messagesCount());
    EXPECT_EQ(1, mConversation->unreadMessagesCount());
    EXPECT_EQ("ok", mConversation->latestMessage()->msgId());

    // A read mark that does not reach the store is undone on the message and the counters.
    cli("CREATE TRIGGER norowread BEFORE UPDATE ON message BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The loaded message is held here so that the undo can be checked on the same object whose
    // flag the mark changes, not just on the counters.
    auto message = mConversation->loadMessage("ok");
    // The answer is true although the write will fail, because it is given when the mark is set in
    // memory.
    ASSERT_TRUE(mConversation->markMessageAsRead("ok", true));
    drain();
    EXPECT_FALSE(message->isRead());
    EXPECT_EQ(1, mConversation->unreadMessagesCount());
}

// The calls answer before their write: one the store refuses (here locked by a second connection)
// is logged as an error and the figures are read back from the store.
TEST_F(ConversationTest, AWriteBehindTheStoreRefusesIsLoggedAndUndone) {
    ASSERT_TRUE(mConversation->insertMessage(received("ok", 1)));
    drain();
    struct Case {
        const char* name;
        std::function<bool(KXConversation&)> call;
        const char* logged;
    };
    // The cases share one conversation and one stored row. Each has to end where it began, with
    // one unread message "ok", or the next case would start from wrong figures.
    const Case cases[] = {
        {"append", [](KXConversation& c) { return c.appendMessage(received("new", 9)); },
         "insertMessage: the store refused the row of new in bob"},
        {"read mark", [](KXConversation& c) { return c.markMessageAsRead("ok", true); },
         "markMessageAsRead: the store refused the read mark of ok"},
        {"all read", [](KXConversation& c) { return c.markAllMessagesAsRead(true); },
         "markAllMessagesAsRead: the store refused the read marks of bob"},
        {"clear", [](KXConversation& c) { return c.clearAllMessages(); },
         "clearAllMessages: the store refused to clear bob"},
        {"extension", [](KXConversation& c) { return c.setExtField("x"); },
         "setExtField: the store refused the extension of bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        {
            test::StoreWriteLock lock(dbFile());
            EXPECT_TRUE(c.call(*mConversation));
            // The drain belongs inside the block that holds the lock. After the lock is released
            // the queued write could succeed, and there would be no refusal to undo.
            drain();
        }
        EXPECT_EQ(1u, log.linesContaining(c.logged).size());
        EXPECT_EQ(1, mConversation->messagesCount());
        EXPECT_EQ(1, mConversation->unreadMessagesCount());
        EXPECT_EQ("ok", mConversation->latestMessage()->msgId());
        EXPECT_EQ("", mConversation->extField());
        EXPECT_EQ("ok|0", cli("SELECT msgid, isread FROM message"));
    }
}

TEST_F(ConversationTest, ReadMarksCountOnceEvenFromTwoThreads) {
    ASSERT_TRUE(mConversation->insertMessage(received("u1", 1)));
    ASSERT_TRUE(mConversation->insertMessage(received("u2", 2)));
    drain();
    std::promise<void> go;
    auto start = go.get_future().share();
    int trues = 0;
    std::mutex mutex;
    auto mark = [&] {
        start.wait();
        const bool changed = mConversation->markMessageAsRead("u1", true);
        // The mutex guards only the tally. The mark itself is made outside it, so that the two
        // calls can really overlap.
        std::lock_guard<std::mutex> lock(mutex);
        trues += changed ? 1 : 0;
    };
    std::thread a(mark);
    std::thread b(mark);
    go.set_value();
    a.join();
    b.join();
    // One thread changes the flag and the other finds it changed already. If both were told true,
    // the unread count would fall from 2 to 0 instead of 1.
    EXPECT_EQ(1, trues);
    EXPECT_EQ(1, mConversation->unreadMessagesCount());
    drain();
    EXPECT_EQ("1", cli("SELECT isread FROM message WHERE msgid = 'u1'"));

    EXPECT_FALSE(mConversation->markMessageAsRead("u2", false));  // unread already
    // Taking the mark back counts the message as unread again, 1 + 1 = 2.
    EXPECT_TRUE(mConversation->markMessageAsRead("u1", false));
    EXPECT_EQ(2, mConversation->unreadMessagesCount());
    EXPECT_FALSE(mConversation->markMessageAsRead("nobody", true));
}

TEST_F(ConversationTest, ReadingAgainUsesTheStoredOffset) {
    // The conversation needs a row of its own here, because the stored unread figure set below
    // lives in that row and not with the messages.
    ASSERT_TRUE(mDb->insertConversation(mConversation));
    ASSERT_TRUE(mConversation->insertMessage(received("r1", 1, true)));
    drain();
    ASSERT_TRUE(mDb->updateConversationUnreadCount("bob", 2));
    // The only message, r1, is read, so the rows alone would give 0 unread. The stored figure of 2
    // adds to that, but is shown as 1 because there is just one message.
    mConversation->conversationPrivate()->reload();
    ASSERT_EQ(1, mConversation->unreadMessagesCount());  // lowered to the message count
    // The flag of r1 is set already, so there is no row to mark. The call takes one off the stored
    // figure instead, 2 - 1 = 1, and the unread count shown falls from 1 to 0.
    EXPECT_TRUE(mConversation->markMessageAsRead("r1", true));
    // There is no drain before this query, so the new figure has to be in the file when the call
    // returns.
    EXPECT_EQ("1", cli("SELECT unreadcount FROM conversation"));
    EXPECT_EQ(1, mConversation->conversationPrivate()->storedUnreadCount());
    EXPECT_EQ(0, mConversation->unreadMessagesCount());
    ASSERT_TRUE(mDb->updateConversationUnreadCount("bob", 0));
    mConversation->conversationPrivate()->reload();
    // With the stored figure at 0 and the message read, nothing is left to lower, and the same
    // call now answers false.
    EXPECT_FALSE(mConversation->markMessageAsRead("r1", true));
}

TEST_F(ConversationTest, MarkAllAndClearAndExtension) {
    // The row is needed for the extension checked at the end: setting it updates a stored
    // conversation, and clearing the messages has to leave that row in place.
    ASSERT_TRUE(mDb->insertConversation(mConversation));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mConversation->insertMessage(received("x" + std::to_string(i), i)));
    ASSERT_TRUE(mConversation->markAllMessagesAsRead(true));
    EXPECT_EQ(0, mConversation->unreadMessagesCount());
    drain();
    EXPECT_EQ("0", cli("SELECT count(*) FROM message WHERE isread = 0"));
    EXPECT_TRUE(mConversation->markAllMessagesAsRead(true));  // nothing to do
    EXPECT_TRUE(mConversation->markAllMessagesAsRead(false));
    EXPECT_EQ(3, mConversation->unreadMessagesCount());

    EXPECT_TRUE(mConversation->setExtField("{\"top\":1}"));
    EXPECT_EQ("{\"top\":1}", mConversation->extField());
    EXPECT_TRUE(mConversation->clearAllMessages());
    EXPECT_EQ(0, mConversation->messagesCount());
    EXPECT_EQ(nullptr, mConversation->latestMessage());
    drain();
    EXPECT_EQ("0", cli("SELECT count(*) FROM message"));
    EXPECT_EQ("{\"top\":1}", cli("SELECT ext FROM conversation"));
    EXPECT_EQ("", mConversation->lastSyncedMsgId());
}

TEST_F(ConversationTest, RemovingFixesLatestAndCountsNeverBelowZero) {
    ASSERT_TRUE(mConversation->insertMessage(received("k1", 1)));
    ASSERT_TRUE(mConversation->insertMessage(received("k2", 2)));
    ASSERT_TRUE(mConversation->insertMessage(received("k9", 9, false, "carol")));
    drain();
    // The newest message goes, so the latest has to be looked up again and falls back to k1.
    EXPECT_TRUE(mConversation->removeMessage("k2"));
    EXPECT_EQ("k1", mConversation->latestMessage()->msgId());
    EXPECT_EQ(1, mConversation->messagesCount());
    EXPECT_EQ(1, mConversation->unreadMessagesCount());
    EXPECT_TRUE(mConversation->removeMessage("k9"));  // another conversation: counts stay
    EXPECT_EQ(1, mConversation->messagesCount());
    EXPECT_TRUE(mConversation->removeMessage("k1"));
    EXPECT_EQ(nullptr, mConversation->latestMessage());
    EXPECT_EQ(0, mConversation->messagesCount());
    // A second removal finds no message and answers false. The counters are at 0 by then and must
    // not go below it.
    EXPECT_FALSE(mConversation->removeMessage("k1"));
    EXPECT_EQ(0, mConversation->unreadMessagesCount());
    // The removals are not drained either, so their rows must be gone from the file once the calls
    // have returned.
    EXPECT_EQ("0", cli("SELECT count(*) FROM message"));
}

TEST_F(ConversationTest, QueriesPageThroughTheStore) {
    // The times are 10 to 50 in steps of 10, so q1 is at 10 and q5 at 50.
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(mConversation->insertMessage(received("q" + std::to_string(i), i * 10)));
    drain();
    // The starting message is left out. Going up from q5 gives the two nearest older ones, going
    // down from time 10 the two nearest newer ones, and both pages come oldest first.
    EXPECT_EQ((std::vector<std::string>{"q3", "q4"}),
              test::idsOf(mConversation->loadMoreMessages("q5", 2, KXConversation::UP)));
    EXPECT_EQ((std::vector<std::string>{"q2", "q3"}), test::idsOf(mConversation->loadMoreMessages(int64_t{10}, 2,
                                                                                                  KXConversation::DOWN)));
    EXPECT_EQ(5u, mConversation->loadMoreMessages(KXMessageBody::TEXT, -1, 10, "", KXConversation::UP).size());
    EXPECT_EQ(5u, mConversation->loadMoreMessages(std::string("hi"), -1, 10, "", KXConversation::UP).size());
    // Both ends of the range are left out: of 10 to 50 only the messages at 20, 30 and 40 remain.
    EXPECT_EQ((std::vector<std::string>{"q2", "q3", "q4"}),
              test::idsOf(mConversation->loadMoreMessages(int64_t{10}, int64_t{50}, 10)));
    EXPECT_EQ("q5", mConversation->latestMessageFromOthers()->msgId());
}

TEST(ConversationId, IsKeptLowerCased) {
    KXConversation conversation("BoB", KXConversation::GROUPCHAT, "e");
    EXPECT_EQ("bob", conversation.conversationId());
    EXPECT_EQ(KXConversation::GROUPCHAT, conversation.conversationType());
    EXPECT_EQ("e", conversation.extField());
}

}  // namespace
}  // namespace kalvexo
