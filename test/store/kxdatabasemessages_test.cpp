/*
 * Checks how messages are written to the SQLite file and how the store's cache of live objects
 * keeps in step with it. Most tests act through mDb and then read the file with cli(), which sees
 * what has been committed. The flag given to the insert calls decides whether the object itself is
 * cached; a cache entry does not keep its object alive, so a test must hold the pointer to find it
 * again. One test starts this same binary as a child and kills it in the middle of a batch. The
 * attachment and clearing tests work on real files in a temporary folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "store/kxdatabase.h"
#include "store/kxdatabasetestutil.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxmessageencoder.h"
#include "support/kxtestlogcapture.h"
#include "model/message/kxvoicemessagebody.h"

// POSIX leaves it to the program to declare environ; the crash test copies it for its child
// process.
extern char** environ;

namespace kalvexo {
namespace {

using test::DatabaseTest;
using test::LogCapture;
using test::sqliteCli;
using test::TempDir;
using test::textMessage;

namespace fs = std::filesystem;

// Ordering by rowid lists the rows as they were inserted. The expected strings are matched by
// position, so a change to this column list changes them too.
const char kRowColumns[] =
    "SELECT msgid, msgtime, msgdirection, conversation, isread, isacked, isdelivered, islistened, status, "
    "msgtype, "
    "bodytype, servertime FROM message ORDER BY rowid";

// The parent folders come first because an ofstream does not create them. The temporary stream is
// closed at the end of its statement, so the file is there on return.
void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

using MessageRowsTest = DatabaseTest;

TEST_F(MessageRowsTest, ARowHoldsEveryColumnAndLoadsBackIntoTheSameFields) {
    auto message = textMessage("m1", "bob", "hello", 2000, 1000);
    message->setIsRead(true);
    // The read acknowledgement is left unset while delivery is set, so exchanging the columns
    // isacked and isdelivered would show in the row.
    message->setIsDeliverAcked(true);
    message->setIsListened(true);
    message->setChatType(KXMessage::GROUP);
    message->setStatus(KXMessage::FAIL);
    ASSERT_TRUE(mDb->insertMessage(message, false));
    // Read by position: local time 1000, direction 1 for a received message, then read 1, acked 0,
    // delivered 1, listened 1, status 3 for FAIL, type 1 for GROUP, body type 0 for text, and
    // server time 2000.
    EXPECT_EQ(cli(kRowColumns), "m1|1000|1|bob|1|0|1|1|3|1|0|2000");
    // The body column holds the encoding of the whole message, not just its text; it is what a
    // load decodes.
    EXPECT_EQ(cli("SELECT msgbody FROM message"), KXMessageEncoder::encodeToJson(*message, true));

    const auto loaded = mDb->loadMessage("m1");
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, message) << "not cached, so decoded";
    EXPECT_EQ(loaded->msgId(), "m1");
    EXPECT_EQ(loaded->conversationId(), "bob");
    EXPECT_EQ(loaded->from(), "bob");
    EXPECT_EQ(loaded->to(), "alice");
    EXPECT_EQ(loaded->timestamp(), 2000);
    EXPECT_EQ(loaded->localTime(), 1000);
    EXPECT_EQ(loaded->msgDirection(), KXMessage::RECEIVE);
    EXPECT_TRUE(loaded->isRead());
    EXPECT_FALSE(loaded->isReadAcked());
    EXPECT_TRUE(loaded->isDeliverAcked());
    EXPECT_TRUE(loaded->isListened());
    EXPECT_EQ(loaded->status(), KXMessage::FAIL);
    EXPECT_EQ(loaded->chatType(), KXMessage::GROUP);
    ASSERT_EQ(loaded->bodies().size(), 1u);
    EXPECT_EQ(loaded->bodies()[0]->cast<KXTextMessageBody>()->text(), "hello");
}

TEST_F(MessageRowsTest, DeliveringIsStoredAsNewOnInsertAndKeptOnUpdate) {
    auto message = textMessage("m1", "bob", "hi", 1);
    message->setStatus(KXMessage::DELIVERING);
    ASSERT_TRUE(mDb->insertMessage(message, true));
    // The insert writes 0 although the object says DELIVERING. The update further down writes the
    // object's real state, 1.
    EXPECT_EQ(cli("SELECT status FROM message"), "0");
    message->setIsRead(true);
    // The object now says SEND, but the column keeps the received direction from the insert, the
    // last 1 in the expected row.
    message->setMsgDirection(KXMessage::SEND);
    ASSERT_TRUE(mDb->updateMessage(message));
    EXPECT_EQ(cli("SELECT status, isread, msgdirection FROM message"), "1|1|1")
        << "direction is never rewritten";
}

TEST_F(MessageRowsTest, BodyTypeIsTheFirstBodysKindOrZero) {
    // With no body at all the column is 0, the same value a text body gets. For the second message
    // the voice body comes first and gives 4, whatever follows it.
    auto empty = std::make_shared<KXMessage>("none", KXMessage::SINGLE);
    empty->setConversationId("bob");
    auto voice = textMessage("voice", "bob", "", 2);
    voice->clearBodies();
    voice->addBody(std::make_shared<KXVoiceMessageBody>("/x.amr", 3));
    voice->addBody(std::make_shared<KXTextMessageBody>("second"));
    ASSERT_TRUE(mDb->insertMessage(empty, false));
    ASSERT_TRUE(mDb->insertMessage(voice, false));
    EXPECT_EQ(cli("SELECT msgid, bodytype FROM message ORDER BY rowid"), "none|0\nvoice|4");
}

TEST_F(MessageRowsTest, AStoredIdIsLeftAloneAndItsLiveObjectStaysCached) {
    auto first = textMessage("m1", "bob", "first", 1);
    ASSERT_TRUE(mDb->insertMessage(first, true));
    auto second = textMessage("m1", "bob", "second", 9);
    // Inserting a stored id again reports success but writes nothing: the server time stays 1
    // instead of 9, and the cache still answers with the first object.
    EXPECT_TRUE(mDb->insertMessage(second, true));
    EXPECT_EQ(cli("SELECT servertime FROM message"), "1");
    EXPECT_EQ(mDb->loadMessage("m1"), first);
}

TEST_F(MessageRowsTest, ACopyOfAStoredIdIsNeverHandedOutForIt) {
    // The row's own object is not alive: a copy inserted again (single or in a batch) must not
    // stand for the row, whose content differs.
    ASSERT_TRUE(mDb->insertMessage(textMessage("m1", "bob", "stored", 1), false));
    ASSERT_TRUE(mDb->insertMessages({textMessage("m2", "bob", "stored", 2)}, false));
    auto copy = textMessage("m1", "bob", "copy", 9);
    auto batchCopy = textMessage("m2", "bob", "copy", 9);
    EXPECT_TRUE(mDb->insertMessage(copy, true));
    EXPECT_TRUE(mDb->insertMessages({batchCopy}, true));
    // Both copies are still held here, so a cache entry made for either of them would be found.
    // The loads must decode the rows instead, with times 1 and 2 rather than 9.
    for (const auto& held : {copy, batchCopy}) {
        const auto loaded = mDb->loadMessage(held->msgId());
        ASSERT_NE(loaded, nullptr);
        EXPECT_NE(loaded, held);
        EXPECT_EQ(loaded->timestamp(), held->msgId() == "m1" ? 1 : 2);
    }
}

TEST_F(MessageRowsTest, ALoadGivesTheLiveObjectUntilEveryHolderLetsGo) {
    ASSERT_TRUE(mDb->insertMessage(textMessage("m1", "bob", "stored", 5), false));
    // The insert did not cache anything, so this load decodes the row and registers the result;
    // the next load then returns the same pointer.
    auto held = mDb->loadMessage("m1");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(mDb->loadMessage("m1"), held);
    held->setTimestamp(77);  // changed in memory, not written
    EXPECT_EQ(mDb->loadMessage("m1")->timestamp(), 77);
    // Letting go of the last holder ends the object along with its unwritten 77, and the next load
    // reads 5 from the row.
    held.reset();
    const auto fresh = mDb->loadMessage("m1");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->timestamp(), 5);
}

TEST_F(MessageRowsTest, ARowWhoseBodyDoesNotDecodeIsInvisibleButPresent) {
    // Three ways to fail: text that is not JSON, JSON that is not an object, and an object without
    // the needed fields.
    const std::vector<std::string> bodies = {"not json", "[1,2]", "{\"from\":\"x\"}"};
    for (size_t i = 0; i < bodies.size(); ++i) {
        const std::string id = "bad" + std::to_string(i);
        // Written through the command line because an insert through the store would encode a
        // proper body.
        ASSERT_EQ(cli("INSERT INTO message (msgid, conversation, msgbody, servertime) VALUES ('" + id +
                      "', 'bob', '" + bodies[i] + "', 1)"),
                  "");
        EXPECT_EQ(mDb->loadMessage(id), nullptr) << bodies[i];
        // The existence check looks for the id without decoding the body, so such a row still
        // counts as present.
        EXPECT_TRUE(mDb->isMessageAlreadyExist(id)) << bodies[i];
    }
    // A page leaves these rows out; it neither fails as a whole nor holds null entries for them.
    EXPECT_TRUE(mDb->loadMoreConversationMessages("bob", "", 10, KXConversation::UP).empty());
}

// The page's one-statement check answers as the per-id one for each kind of id: stored and live,
// stored only, live only, a row that does not decode, unknown, empty, asked twice; over more ids
// than one statement takes.
TEST_F(MessageRowsTest, TheExistenceCheckOfManyIdsAnswersAsTheOneOfEach) {
    const auto liveStored = textMessage("live-stored", "bob", "a", 1);
    ASSERT_TRUE(mDb->insertMessage(liveStored, true));
    ASSERT_TRUE(mDb->insertMessage(textMessage("stored", "bob", "b", 2), false));
    // The cache holds live objects only: this one lives while the test holds it.
    const auto live = textMessage("live", "bob", "c", 3);
    // This id exists in the cache alone, with no row behind it, and must still be reported as
    // existing.
    mDb->insertMessageToCache(live);
    ASSERT_EQ(cli("INSERT INTO message (msgid, conversation, msgbody, servertime) "
                  "VALUES ('undecodable', 'bob', 'not json', 4)"),
              "");
    std::vector<std::shared_ptr<KXMessage>> many;
    // Just the even numbers are stored, 600 rows, while the question below names all 1200. The odd
    // ones must come back as missing.
    for (int i = 0; i < 1200; i += 2) {
        many.push_back(textMessage("n" + std::to_string(i), "bob", "x", 10 + i));
    }
    ASSERT_TRUE(mDb->insertMessages(many, false));

    std::vector<std::string> ids = {"live-stored", "stored", "live", "undecodable", "unknown", "", "stored"};
    for (int i = 0; i < 1200; ++i) ids.push_back("n" + std::to_string(i));
    const std::unordered_set<std::string> found = mDb->existingMessageIds(ids);
    for (const std::string& id : ids) {
        EXPECT_EQ(found.count(id) == 1, mDb->isMessageAlreadyExist(id)) << "\"" << id << "\"";
    }
    // The four are live-stored, stored, live and undecodable. The unknown and the empty id are
    // absent, and the id asked twice counts once in a set.
    EXPECT_EQ(found.size(), 4u + 600u);

    // After closing, even the id that a live object still carries is no longer reported.
    mDb->close();
    EXPECT_TRUE(mDb->existingMessageIds(ids).empty()) << "a closed store has nothing";
}

TEST_F(MessageRowsTest, UpdatesAndRemovalsOfUnknownIdsSucceedAndEmptyIdsFail) {
    // An UPDATE or DELETE that matches no row is no error in SQL, so both succeed. The update must
    // not create the row either, as the count shows.
    EXPECT_TRUE(mDb->updateMessage(textMessage("ghost", "bob", "x", 1)));
    EXPECT_TRUE(mDb->removeMessage("ghost"));
    EXPECT_EQ(cli("SELECT count(*) FROM message"), "0");
    // An empty id or a null message is refused outright, in contrast to an id that is merely
    // unknown.
    EXPECT_FALSE(mDb->removeMessage(""));
    EXPECT_FALSE(mDb->insertMessage(textMessage("", "bob", "x", 1), true));
    EXPECT_FALSE(mDb->insertMessage(nullptr, true));
    EXPECT_FALSE(mDb->updateMessage(nullptr));
    EXPECT_EQ(mDb->loadMessage(""), nullptr);
    EXPECT_FALSE(mDb->isMessageAlreadyExist(""));
}

TEST_F(MessageRowsTest, ARemovedLiveMessageSurvivesWithTheStoresOwnCallback) {
    auto message = textMessage("m1", "bob", "hi", 1);
    bool ownCalled = false;
    // The two handlers are chosen to be told apart from the store's: the success handler sets a
    // flag, and the failure handler returns false.
    message->setCallback(std::make_shared<KXCallback>([&] { return ownCalled = true; },
                                                      [](std::shared_ptr<KXError>) { return false; }));
    ASSERT_TRUE(mDb->insertMessage(message, true));
    LogCapture log;
    ASSERT_TRUE(mDb->removeMessage("m1"));
    EXPECT_EQ(cli("SELECT count(*) FROM message"), "0");
    EXPECT_FALSE(log.linesContaining("remove message: m1").empty());
    // The caller still holds the message after its removal. The store has replaced the callback:
    // failure now returns true where the test's own handler returned false, and the flag stays
    // unset.
    ASSERT_NE(message->callback(), nullptr);
    EXPECT_TRUE(message->callback()->onSuccess()) << "taken as handled";
    EXPECT_TRUE(message->callback()->onFail(nullptr));
    EXPECT_FALSE(ownCalled);
    EXPECT_EQ(mDb->loadMessage("m1"), nullptr);
}

TEST_F(MessageRowsTest, ReidentifyingMovesTheRowAndTheLiveObject) {
    auto message = textMessage("old", "bob", "hi", 1);
    ASSERT_TRUE(mDb->insertMessage(message, true));
    ASSERT_TRUE(mDb->insertMessage(textMessage("taken", "bob", "other", 2), false));
    // The refused rename must leave both rows as they were, which the list of ids after these
    // three calls confirms.
    EXPECT_FALSE(mDb->updateMessageId("old", "taken")) << "msgid is unique";
    EXPECT_FALSE(mDb->updateMessageId("", "new"));
    EXPECT_FALSE(mDb->updateMessageId("old", ""));
    EXPECT_EQ(cli("SELECT group_concat(msgid) FROM message"), "old,taken");

    ASSERT_TRUE(mDb->updateMessageId("old", "new"));
    EXPECT_EQ(cli("SELECT group_concat(msgid) FROM message"), "new,taken");
    EXPECT_EQ(mDb->loadMessage("old"), nullptr);
    // The cache entry has moved to the new id and still leads to the same object, whose own id
    // field is left untouched.
    EXPECT_EQ(mDb->loadMessage("new"), message);
    EXPECT_EQ(message->msgId(), "old") << "the caller renames the object";
}

// The cache keeps short ids in place and longer ones on the heap: each live object is found by its
// own id only, at every length around that edge, among ids that share a prefix or all but the last
// byte, and follows a rename from one kind of key to the other.
TEST_F(MessageRowsTest, LiveObjectsAreFoundByTheirOwnIdsOfEveryLength) {
    // The lengths 14 to 17 surround the edge between the two kinds of key. The numeric and the
    // 300-character ids come in near-equal pairs, so a comparison that stops early would mix them
    // up.
    std::vector<std::string> ids = {"a",
                                    std::string(14, 'x'),
                                    std::string(15, 'x'),
                                    std::string(16, 'x'),
                                    std::string(17, 'x'),
                                    "170000000000001231",
                                    "170000000000001232",
                                    "1700000000000012345",
                                    std::string(300, 'w') + "1",
                                    std::string(300, 'w') + "2"};
    // Enough ids of one length, in place and on the heap, that differ only at the end for some of
    // them to share a bucket of the table.
    for (int n = 0; n < 500; ++n) {
        // Starting at 1000 keeps the suffix at four digits throughout. The first kind is then 11 +
        // 4 = 15 characters long, right at the edge, and the second kind is longer.
        const std::string digits = std::to_string(1000 + n);
        ids.push_back(std::string(11, 'p') + digits);
        ids.push_back("170000000000000" + digits);
    }
    std::vector<std::shared_ptr<KXMessage>> held;
    for (size_t i = 0; i < ids.size(); ++i) {
        held.push_back(textMessage(ids[i], "bob", "t" + std::to_string(i), static_cast<int64_t>(i)));
    }
    ASSERT_TRUE(mDb->insertMessages(held, true));
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        // The comparison is between pointers: had the cache missed, the load would have decoded a
        // new object from the row and failed here.
        EXPECT_EQ(mDb->loadMessage(ids[i]), held[i]);
    }
    // Short to long and long to short, each to a length no id has.
    for (size_t i = 0; i < ids.size(); ++i) {
        // Ids above 15 characters become "r" and the index; the others become 40 + i letters, so
        // index 0, "a", turns into forty of them. Using the index keeps the new names distinct.
        const std::string renamed = ids[i].size() > 15 ? "r" + std::to_string(i) : std::string(40 + i, 'r');
        SCOPED_TRACE(ids[i] + " -> " + renamed);
        ASSERT_TRUE(mDb->updateMessageId(ids[i], renamed));
        EXPECT_EQ(mDb->loadMessage(renamed), held[i]);
        EXPECT_EQ(mDb->loadMessage(ids[i]), nullptr);
    }
}

// A sent message's answer: the rename and the final status land together, committed (another
// connection reads them), and the live object follows the row's id.
TEST_F(MessageRowsTest, AnAnsweredSendIsRenamedAndSettledInOneCommit) {
    struct Case {
        const char* name;
        const char* storedId;  // the row before the answer
        const char* answeredId;  // the message's id once answered
        const char* oldId;
        const char* rows;  // msgid|status|servertime afterwards
    };
    const Case cases[] = {
        {"renamed", "local", "server", "local", "server|2|77"},
        {"kept its id", "local", "local", "local", "local|2|77"},
        {"no rename asked", "local", "local", "", "local|2|77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows are cleared directly in the file, since all three cases store their message
        // under the same id.
        ASSERT_EQ(cli("DELETE FROM message"), "");
        auto message = textMessage(c.storedId, "bob", "hi", 1, 1, "alice");
        message->setStatus(KXMessage::DELIVERING);
        ASSERT_TRUE(mDb->insertMessage(message, true));
        // The object takes its final id before the call, so the store can find the row and the
        // cache entry only by the old id it is given. With an empty old id it uses the message's
        // own.
        message->setMsgId(c.answeredId);
        message->setTimestamp(77);
        message->setStatus(KXMessage::SUCCESS);
        ASSERT_TRUE(mDb->updateAnsweredMessage(c.oldId, message));
        // In the first case the row goes from local, status 0 and time 1 to server, status 2 and
        // time 77.
        EXPECT_EQ(cli("SELECT msgid, status, servertime FROM message"), c.rows);
        EXPECT_EQ(mDb->loadMessage(c.answeredId).get(), message.get());
        if (std::string(c.storedId) != c.answeredId) {
            EXPECT_EQ(mDb->loadMessage(c.storedId).get(), nullptr);
        }
        // No transaction is left open: the next batch opens and commits its own.
        ASSERT_TRUE(mDb->insertMessages({textMessage("next", "bob", "more", 2)}, true));
        EXPECT_EQ(cli("SELECT count(*) FROM message WHERE msgid = 'next'"), "1");
        // The next case starts with a new object under an id used here, so this entry is taken out
        // first.
        mDb->removeMessageFromCache(c.answeredId);
    }
}

// A rename the file refuses inside the answer's transaction is no written answer: the row keeps
// its id and state, the caller is told, and a later try once the file takes it writes both.
TEST_F(MessageRowsTest, AnAnswerWhoseRenameIsRefusedIsNotWritten) {
    auto message = textMessage("local", "bob", "hi", 1, 1, "alice");
    message->setStatus(KXMessage::DELIVERING);
    ASSERT_TRUE(mDb->insertMessage(message, true));
    const std::string before = cli("SELECT msgid, status, servertime FROM message");
    // The trigger fires for updates that name msgid, so a status written separately would get
    // through. RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so
    // the store itself has to keep the rest from being committed.
    ASSERT_EQ(cli("CREATE TRIGGER refuse BEFORE UPDATE OF msgid ON message "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              "");
    message->setMsgId("server");
    message->setTimestamp(77);
    message->setStatus(KXMessage::SUCCESS);
    {
        LogCapture log;
        EXPECT_FALSE(mDb->updateAnsweredMessage("local", message));
    }
    EXPECT_EQ(cli("SELECT msgid, status, servertime FROM message"), before);
    ASSERT_EQ(cli("DROP TRIGGER refuse;"), "");
    // The row still carries the old id, so the same call can be repeated unchanged.
    ASSERT_TRUE(mDb->updateAnsweredMessage("local", message));
    EXPECT_EQ(cli("SELECT msgid, status, servertime FROM message"), "server|2|77");
}

// A batch with rows that cannot be stored: a null entry, an empty id, and one that the file itself
// refuses (a trigger standing in for a constraint).
TEST_F(MessageRowsTest, ABatchStoresEveryRowItCanAndForgetsTheOthers) {
    // RAISE(ABORT) undoes this one insert and not the transaction around it, so the rows stored
    // earlier in the batch can still be committed.
    ASSERT_EQ(cli("CREATE TRIGGER refuse BEFORE INSERT ON message WHEN NEW.msgid = 'refused' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              "");
    auto refused = textMessage("refused", "bob", "no", 3);
    // Cached beforehand, as a message the chat manager was handed: after the failure a redelivery
    // must not look like a duplicate.
    mDb->insertMessageToCache(refused);
    ASSERT_TRUE(mDb->isMessageAlreadyExist("refused"));

    struct Entry {
        std::shared_ptr<KXMessage> message;
        bool stored;
    };
    const std::vector<Entry> batch = {
        {textMessage("a", "bob", "1", 1), true}, {nullptr, false},
        {textMessage("", "bob", "2", 2), false}, {refused, false},
        {textMessage("b", "bob", "3", 4), true},
    };
    std::vector<std::shared_ptr<KXMessage>> messages;
    for (const auto& entry : batch) messages.push_back(entry.message);
    LogCapture log;
    // The reason starts out as none, so the call has to set it. kContent stands for a refusal
    // caused by what was to be stored; compare kStore in the next test.
    KXDatabase::Refusal refusal = KXDatabase::Refusal::kNone;
    EXPECT_FALSE(mDb->insertMessages(messages, true, &refusal));
    EXPECT_EQ(refusal, KXDatabase::Refusal::kContent);
    EXPECT_EQ(cli("SELECT group_concat(msgid) FROM message"), "a,b");
    // One line for each row left out: the null entry, the empty id and the one the trigger
    // refused.
    EXPECT_EQ(log.linesContaining("insertMessages: row ").size(), 3u);
    for (const auto& entry : batch) {
        if (!entry.message || entry.message->msgId().empty()) continue;
        // A stored message must be cached as the same object. The refused one was cached before
        // the call, so its entry has to be removed actively.
        EXPECT_EQ(mDb->cachedMessageWithID(entry.message->msgId()) == entry.message, entry.stored)
            << entry.message->msgId();
    }
    EXPECT_FALSE(mDb->isMessageAlreadyExist("refused"));

    // An empty batch has nothing to refuse and succeeds.
    EXPECT_TRUE(mDb->insertMessages({}, true));
    EXPECT_TRUE(mDb->insertMessages({textMessage("c", "bob", "4", 5)}, true));
    EXPECT_EQ(cli("SELECT count(*) FROM message"), "3");
}

// A batch the store refuses for a reason of its own (another connection holds the file in a write
// transaction, or the file may not grow) is taken back whole: no row stays, and none of its
// messages is cached, so a redelivery counts as new. Once the store takes writes again it goes in.
TEST_F(MessageRowsTest, ABatchTheStoreRefusesIsTakenBackWhole) {
    struct Case {
        const char* name;
        // SQL that a second connection runs to take the write lock; null selects the case where
        // the file may not grow.
        const char* hold;
        std::string expectedError;
    };
    const std::vector<Case> cases = {
        {"held by another connection", "BEGIN IMMEDIATE;", "database is locked"},
        {"full", nullptr, "database or disk is full"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite3* other = nullptr;
        if (c.hold) {
            ASSERT_EQ(SQLITE_OK, sqlite3_open(dbFile().c_str(), &other));
            // BEGIN IMMEDIATE takes the write lock at once, without any change having to be made.
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, c.hold, nullptr, nullptr, nullptr));
        } else {
            // Setting the page limit to the present page count stops the file from growing. The
            // three bodies of 6000 characters below then need more room than the file can give.
            mDb->withConnection([](Connection& connection) {
                std::shared_ptr<Statement> count = connection.MakeStmt("PRAGMA page_count;");
                // An ASSERT inside the lambda leaves the lambda and not the test.
                ASSERT_TRUE(count);
                ASSERT_EQ(SQLITE_ROW, count->Step());
                const long long pages = count->GetColumn(0).GetInt64();
                EXPECT_EQ(SQLITE_ROW, connection.StepSql("PRAGMA max_page_count = " + std::to_string(pages) + ";"));
            });
        }
        // Each round has its own prefix, r1 or r2, so the counts below do not include the rows of
        // the round before.
        const std::string prefix = "r" + std::to_string(++round);
        std::vector<std::shared_ptr<KXMessage>> batch;
        for (int i = 0; i < 3; ++i) batch.push_back(textMessage(prefix + std::to_string(i), "bob", std::string(6000, 'x'), i));
        // One message is cached in advance, to show that a refused batch drops earlier entries as
        // well as its own.
        mDb->insertMessageToCache(batch[0]);
        LogCapture log;
        KXDatabase::Refusal refusal = KXDatabase::Refusal::kNone;
        EXPECT_FALSE(mDb->insertMessages(batch, true, &refusal));
        EXPECT_EQ(refusal, KXDatabase::Refusal::kStore);
        const std::vector<std::string> lines = log.linesContaining("insertMessages: ");
        // The whole batch is reported in a single line with the error of the database, unlike the
        // line per row for refused content.
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find(c.expectedError)) << lines[0];
        for (const auto& message : batch) EXPECT_EQ(nullptr, mDb->cachedMessageWithID(message->msgId()));
        if (other) {
            // Nothing was written in this transaction; ending it just releases the lock so that
            // the batch can be tried again.
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr));
            sqlite3_close(other);
        } else {
            mDb->withConnection([](Connection& connection) {
                EXPECT_EQ(SQLITE_ROW, connection.StepSql("PRAGMA max_page_count = 1073741823;"));
            });
        }
        EXPECT_EQ(cli("SELECT count(*) FROM message WHERE msgid LIKE '" + prefix + "%'"), "0");
        // The same objects go in on the second try. The variable still holds kStore from the
        // first, so a successful call must reset it to kNone.
        EXPECT_TRUE(mDb->insertMessages(batch, true, &refusal));
        EXPECT_EQ(refusal, KXDatabase::Refusal::kNone);
        EXPECT_EQ(cli("SELECT count(*) FROM message WHERE msgid LIKE '" + prefix + "%'"), "3");
    }
}

// An update or a removal the store refuses tells why, as a batch does: for what the row holds (a
// trigger's constraint, no message or id) or for a reason of the store (another connection holds
// the file in a write transaction), which the same write may overcome later.
TEST_F(MessageRowsTest, AnUpdateOrRemovalTellsWhyItWasRefused) {
    using Refusal = KXDatabase::Refusal;
    auto message = textMessage("m1", "bob", "x", 1);
    ASSERT_TRUE(mDb->insertMessage(message, true));
    struct Case {
        const char* name;
        bool hold;
        std::string setUp, tearDown;
        Refusal expected;
    };
    // The order matters: the last case really removes m1, while the first two need it to be there
    // and leave it in place.
    const std::vector<Case> cases = {
        {"held by another connection", true, "", "", Refusal::kStore},
        {"refused by a trigger", false,
         "CREATE TRIGGER ru BEFORE UPDATE ON message BEGIN SELECT RAISE(ABORT, 'no'); END; "
         "CREATE TRIGGER rd BEFORE DELETE ON message BEGIN SELECT RAISE(ABORT, 'no'); END;",
         "DROP TRIGGER ru; DROP TRIGGER rd;", Refusal::kContent},
        {"stored", false, "", "", Refusal::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.setUp.empty()) {
            ASSERT_EQ("", cli(c.setUp));
        }
        sqlite3* other = nullptr;
        if (c.hold) {
            ASSERT_EQ(SQLITE_OK, sqlite3_open(dbFile().c_str(), &other));
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr));
        }
        // The starting value is picked to differ from the expected one, so a call that forgets to
        // write its reason fails the comparison.
        const Refusal unset = c.expected == Refusal::kNone ? Refusal::kStore : Refusal::kNone;
        Refusal updated = unset, removed = unset;
        // Only the object is changed here. The row keeps isdelivered = 0 unless the update goes
        // through.
        message->setIsDeliverAcked(true);
        EXPECT_EQ(c.expected == Refusal::kNone, mDb->updateMessage(message, &updated));
        EXPECT_EQ(c.expected, updated);
        EXPECT_EQ(c.expected == Refusal::kNone, mDb->removeMessage("m1", &removed));
        EXPECT_EQ(c.expected, removed);
        if (other) {
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr));
            sqlite3_close(other);
        }
        if (!c.tearDown.empty()) {
            ASSERT_EQ("", cli(c.tearDown));
        }
        // After a refusal the row is still there with the flag at 0, so the count is 1: neither
        // write left a trace. After success the row is gone and the count is 0.
        EXPECT_EQ(cli("SELECT count(*) FROM message WHERE msgid = 'm1' AND isdelivered = 0"),
                  c.expected == Refusal::kNone ? "0" : "1");
    }
    Refusal refusal = Refusal::kNone;
    // With no message or no id there is nothing a later try could improve, so the reason is the
    // content and not the store.
    EXPECT_FALSE(mDb->updateMessage(nullptr, &refusal));
    EXPECT_EQ(Refusal::kContent, refusal);
    refusal = Refusal::kNone;
    EXPECT_FALSE(mDb->removeMessage("", &refusal));
    EXPECT_EQ(Refusal::kContent, refusal);
}

// The child side of the crash test: stores a committed batch, then signals the parent in the middle
// of a large one and waits there to be killed.
TEST(DatabaseCrashChild, Run) {
    // The parent passes the work folder and the number of the pipe's write end through the
    // environment. In an ordinary run these are not set and the test skips itself.
    const char* work = std::getenv("KX_CRASH_WORK");
    const char* fdText = std::getenv("KX_CRASH_FD");
    if (!work || !fdText) GTEST_SKIP() << "only run as the child of the crash test";
    const int fd = std::atoi(fdText);
    KXDatabase db(std::make_shared<KXPathUtil>(work, "", ""));
    ASSERT_TRUE(db.open("alice", "", false));
    std::vector<std::shared_ptr<KXMessage>> first;
    for (int i = 0; i < 10; ++i) first.push_back(textMessage("first" + std::to_string(i), "bob", "x", i));
    ASSERT_TRUE(db.insertMessages(first, true));
    // The observer is called from within the insert. It blocks at 3000 of the 5000 rows, so the
    // process is killed with the batch half done.
    db.setBatchInsertObserver([fd](size_t rows) {
        if (rows != 3000) return;
        const char byte = 'x';
        (void)!write(fd, &byte, 1);
        // pause() returns after a handled signal, hence the loop.
        for (;;) pause();
    });
    std::vector<std::shared_ptr<KXMessage>> large;
    for (int i = 0; i < 5000; ++i)
        large.push_back(textMessage("large" + std::to_string(i), "bob", "y", 100 + i));
    (void)db.insertMessages(large, true);
    // Reached only if the observer did not stop the batch, for instance because it was not called
    // with exactly 3000.
    FAIL() << "the parent should have killed this process";
}

TEST(DatabaseCrashTest, AKilledBatchLeavesASoundFileWithNoneOfIt) {
    TempDir dir;
    // The child inherits the write end and sends one byte on it once it is in the middle of its
    // batch.
    int signal[2];
    ASSERT_EQ(pipe(signal), 0);
    const std::string workEnv = "KX_CRASH_WORK=" + dir.path();
    const std::string fdEnv = "KX_CRASH_FD=" + std::to_string(signal[1]);
    std::vector<std::string> env = {workEnv, fdEnv};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    // The pointers are taken after env is complete; adding to it later could move the strings and
    // leave them dangling. The array must end with a null.
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    // On Linux this path leads to the running binary, so the child has the same tests and the
    // filter picks the one meant for it.
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=DatabaseCrashChild.Run";
    char* argv[] = {&self[0], &filter[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, signal[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, the child holds the last write end. If it dies early, poll()
    // returns at once on the hang-up instead of waiting out its 120 seconds.
    close(signal[1]);

    pollfd ready{signal[0], POLLIN, 0};
    const int polled = poll(&ready, 1, 120000);
    char byte = 0;
    // poll() also returns 1 for a hang-up, so only a byte actually read proves that the child got
    // to the middle.
    const bool signalled = polled == 1 && read(signal[0], &byte, 1) == 1;
    // SIGKILL cannot be caught, so no cleanup runs in the child. It is sent and waited for before
    // the assertions, so a failed one leaves no process behind.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(signal[0]);
    ASSERT_TRUE(signalled) << "the child never reached the middle of its batch";
    ASSERT_TRUE(WIFSIGNALED(status));

    // The log file is looked for before anything opens the database again, because SQLite normally
    // folds it into the database and deletes it when the last connection closes.
    const std::string file = dir.path() + "/kalvexoDB/alice.db";
    // The committed batch is read back from the write-ahead log the killed process left.
    EXPECT_TRUE(std::filesystem::exists(file + "-wal"));
    EXPECT_EQ(sqliteCli(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sqliteCli(file, "SELECT count(*) FROM message WHERE msgid LIKE 'first%'"), "10");
    const std::string large = sqliteCli(file, "SELECT count(*) FROM message WHERE msgid LIKE 'large%'");
    // The batch is one unit: a count between 0 and 5000 would mean that part of it had been
    // committed.
    EXPECT_TRUE(large == "0" || large == "5000") << large;
    KXDatabase db(std::make_shared<KXPathUtil>(dir.path(), "", ""));
    ASSERT_TRUE(db.open("alice", "", false));
    // The store itself must be able to open the file after the kill and count the same rows as the
    // command line did.
    EXPECT_EQ(db.conversationMessagesCount("bob"), 10 + std::stoi(large));
}

TEST_F(MessageRowsTest, ExpiredCacheEntriesDoNotAccumulate) {
    ASSERT_TRUE(mDb->insertMessage(textMessage("kept", "bob", "x", 1), false));
    // Messages that are cached and then dropped by the engine, as a long session's are.
    for (int i = 0; i < 20000; ++i)
        mDb->insertMessageToCache(textMessage("m" + std::to_string(i), "bob", "x", i));
    // Each of the 20000 messages dies right after its call. The bound shows that dead entries are
    // dropped along the way, before any walk is asked for.
    EXPECT_LE(mDb->messageCacheSize(), 2048u);
    // Loading registers the one message that stays alive, which is the single entry left after the
    // walk below.
    auto held = mDb->loadMessage("kept");
    ASSERT_TRUE(mDb->markConversationAllMessagesAsRead("bob", true));
    EXPECT_EQ(mDb->messageCacheSize(), 1u) << "the walk drops the dead entries";
    EXPECT_TRUE(held->isRead());
}

// Received pages whose messages the engine drops once they are handed on: the batch path walks
// the dead entries out too, as the single one does.
TEST_F(MessageRowsTest, ExpiredBatchEntriesDoNotAccumulate) {
    for (int page = 0; page < 100; ++page) {
        std::vector<std::shared_ptr<KXMessage>> batch;
        for (int i = 0; i < 200; ++i)
            batch.push_back(textMessage("d" + std::to_string(page) + "_" + std::to_string(i), "bob", "x", page));
        ASSERT_TRUE(mDb->insertMessages(batch, true));
    }
    // That was 100 pages of 200, so 20000 entries whose objects died with their batch.
    EXPECT_LE(mDb->messageCacheSize(), 2048u);
    // A page held while the next come in keeps its entries.
    std::vector<std::shared_ptr<KXMessage>> held;
    for (int i = 0; i < 3000; ++i) held.push_back(textMessage("h" + std::to_string(i), "bob", "x", i));
    ASSERT_TRUE(mDb->insertMessages(held, true));
    for (int page = 0; page < 20; ++page) {
        std::vector<std::shared_ptr<KXMessage>> batch;
        for (int i = 0; i < 200; ++i)
            batch.push_back(textMessage("e" + std::to_string(page) + "_" + std::to_string(i), "bob", "x", page));
        ASSERT_TRUE(mDb->insertMessages(batch, true));
    }
    // Without any sweeping there would be at least 3000 held and 4000 dead entries, 7000 in all.
    // The bound of twice the held ones, 6000, requires that some were dropped.
    EXPECT_LE(mDb->messageCacheSize(), 2 * held.size());
    // Sweeping must not cost a live entry: a load that decoded the row anew would return another
    // pointer.
    for (const auto& message : held) ASSERT_EQ(mDb->loadMessage(message->msgId()), message);
}

// Received pages stored one after another while their messages are held (a listener that keeps
// them, or a garbage collector that has not run yet): the cache's table grows by doubling, not
// anew with every few pages.
TEST_F(MessageRowsTest, TheCacheTableGrowsByDoublingUnderManyBatches) {
    std::vector<std::shared_ptr<KXMessage>> held;
    std::vector<size_t> layouts;
    for (int page = 0; page < 150; ++page) {
        std::vector<std::shared_ptr<KXMessage>> batch;
        for (int i = 0; i < 200; ++i) {
            const std::string id = "p" + std::to_string(page) + "_" + std::to_string(i);
            batch.push_back(textMessage(id, "bob", "x", page));
        }
        ASSERT_TRUE(mDb->insertMessages(batch, true));
        held.insert(held.end(), batch.begin(), batch.end());
        const size_t buckets = mDb->messageCacheBuckets();
        // Notes the bucket count just when it differs from the last one, so the list has one item
        // for each layout of the table.
        if (layouts.empty() || layouts.back() != buckets) layouts.push_back(buckets);
    }
    // 150 pages of 200 messages, all still held, so none may be missing from the cache.
    EXPECT_EQ(30000u, mDb->messageCacheSize());
    std::string sizes;
    for (size_t buckets : layouts) sizes += " " + std::to_string(buckets);
    // Doubling reaches 30000 entries in a few steps, whereas growth to fit with each page could
    // lay the table out up to 150 times.
    EXPECT_LE(layouts.size(), 12u) << "the table was laid out " << layouts.size() << " times:" << sizes;
}

// Entries taken out of a full table, one by one or in a walk, among the runs of their neighbours:
// every entry left is still found as its live object, and none of those taken out.
TEST_F(MessageRowsTest, EntriesLeftAmongRemovedOnesAreStillFound) {
    // Each case has its own way of taking entries out and its own share of them: every second,
    // every third, or three out of four.
    struct Case {
        const char* name;
        // Takes out the entry of held[i] in its own way; false leaves it.
        std::function<bool(KXDatabase&, std::vector<std::shared_ptr<KXMessage>>&, size_t)> remove;
        // Run once after every removal: a walk that drops the dead entries, or nothing.
        std::function<void(KXDatabase&)> after;
    };
    const std::vector<Case> cases = {
        {"one by one",
         [](KXDatabase& db, std::vector<std::shared_ptr<KXMessage>>& held, size_t i) {
             // The even entries stay, so each removed one has neighbours by index that must still
             // be found.
             if (i % 2 == 0) return false;
             db.removeMessageFromCache(held[i]->msgId());
             return true;
         },
         [](KXDatabase&) {}},
        {"renamed away",
         [](KXDatabase& db, std::vector<std::shared_ptr<KXMessage>>& held, size_t i) {
             if (i % 3 != 0) return false;
             // The object lives on under another key, so its old id must miss while the object
             // itself is still held.
             db.updateCachedMessageId(held[i]->msgId(), "renamed" + std::to_string(i));
             return true;
         },
         [](KXDatabase&) {}},
        {"let go and walked out",
         [](KXDatabase&, std::vector<std::shared_ptr<KXMessage>>& held, size_t i) {
             if (i % 4 == 0) return false;
             // Letting go does not remove the entry by itself; the walk that runs afterwards does,
             // and has to leave the live ones reachable.
             held[i].reset();
             return true;
         },
         [](KXDatabase& db) { ASSERT_TRUE(db.markConversationAllMessagesAsRead("bob", true)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty cache, since all of them use the same ids.
        mDb->clearMessageCache();
        std::vector<std::shared_ptr<KXMessage>> held;
        std::vector<std::string> ids;
        for (size_t i = 0; i < 5000; ++i) {
            // The ids are kept apart from the messages because a case may let go of held[i], and
            // its id is still needed for the lookup.
            ids.push_back("k" + std::to_string(i));
            held.push_back(textMessage(ids.back(), "bob", "x", static_cast<int64_t>(i)));
            mDb->insertMessageToCache(held.back());
        }
        std::vector<bool> removed(held.size());
        for (size_t i = 0; i < held.size(); ++i) removed[i] = c.remove(*mDb, held, i);
        c.after(*mDb);
        size_t wrong = 0;
        for (size_t i = 0; i < held.size(); ++i) {
            const auto found = mDb->cachedMessageWithID(ids[i]);
            // An entry taken out must give null, and one left must give its own object. Counting
            // the misses yields one result instead of thousands of failure lines.
            if (removed[i] ? found != nullptr : found != held[i]) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A long history loaded and let go: the walk that drops its entries gives the table's room back,
// and what is still held stays found.
TEST_F(MessageRowsTest, ALetGoHistoryGivesTheCacheRoomBack) {
    std::vector<std::shared_ptr<KXMessage>> history;
    for (size_t i = 0; i < 100000; ++i) {
        history.push_back(textMessage("h" + std::to_string(i), "bob", "x", static_cast<int64_t>(i)));
        mDb->insertMessageToCache(history.back());
    }
    const size_t full = mDb->messageCacheBuckets();
    // The copies are made before the history is cleared, so exactly these 100 objects survive it.
    std::vector<std::shared_ptr<KXMessage>> kept(history.begin(), history.begin() + 100);
    history.clear();
    // No row was ever stored in this test; the call is used for its walk over the cache, which
    // drops the dead entries.
    ASSERT_TRUE(mDb->markConversationAllMessagesAsRead("bob", true));
    EXPECT_EQ(mDb->messageCacheSize(), kept.size());
    // The table must give back at least half of its slots, although shrinking moves the entries
    // that remain.
    EXPECT_LE(mDb->messageCacheBuckets(), full / 2) << "the table kept " << full << " slots";
    for (const auto& message : kept) EXPECT_EQ(mDb->cachedMessageWithID(message->msgId()), message);
}

TEST_F(MessageRowsTest, ConcurrentWritersAndReadersShareTheLiveObjects) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it. The rest is captured
        // by reference, which works because the threads are joined before those variables go out
        // of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto message = textMessage("t" + std::to_string(t) + "_" + std::to_string(i), "bob", "x", i);
                if (!mDb->insertMessage(message, true)) ++mismatches;
                // The pointers must be equal even while other threads insert and page: the load
                // has to find the object just cached, not decode a second one.
                if (mDb->loadMessage(message->msgId()) != message) ++mismatches;
                (void)mDb->loadMoreConversationMessages("bob", "", 5, KXConversation::UP);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Four threads with 50 messages each, and the thread number in the id keeps them from
    // colliding.
    EXPECT_EQ(cli("SELECT count(*) FROM message"), "200");
}

class AttachmentTest : public DatabaseTest {
protected:
    // Spells out where the store keeps downloads: the download path, then the user, then the
    // conversation. The tests place their files by it, so it has to agree with the store's own
    // layout.
    std::string folder(const std::string& conversation) const {
        return mPaths->downloadPath() + "/alice/" + conversation;
    }
    std::shared_ptr<KXMessage> imageMessage(const std::string& conversation, const std::string& image,
                                            const std::string& thumbnail) {
        // This message is not inserted anywhere: attachments are removed from the paths in its
        // body, with no row needed.
        auto message = textMessage("img", conversation, "", 1);
        message->clearBodies();
        message->addBody(std::make_shared<KXImageMessageBody>(image, thumbnail));
        return message;
    }
};

TEST_F(AttachmentTest, OnlyFilesInsideTheConversationsFolderAreDeleted) {
    const std::string image = folder("bob") + "/pic.jpg";
    const std::string thumbnail = folder("bob") + "/thumb/pic.jpg";
    const std::string elsewhere = mDir.file("Pictures/pic.jpg");
    const std::string prefixTwin = folder("bob2") + "/pic.jpg";  // "bob" is a text prefix of "bob2"
    // As text this path begins with bob's folder, but the dots lead into carol's. It has to be
    // resolved before it is compared.
    const std::string dotted = folder("bob") + "/../carol/pic.jpg";
    for (const auto& path : {image, thumbnail, elsewhere, prefixTwin, folder("carol") + "/pic.jpg"})
        touch(path);
    fs::create_symlink(elsewhere, folder("bob") + "/link.jpg");

    mDb->removeMessageAttachments(imageMessage("bob", image, thumbnail));
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(fs::exists(thumbnail));

    for (const auto& outside : {elsewhere, prefixTwin, dotted}) {
        mDb->removeMessageAttachments(imageMessage("bob", outside, ""));
        EXPECT_TRUE(fs::exists(outside)) << outside;
    }
    // A link inside the folder goes as a link; what it points to stays.
    mDb->removeMessageAttachments(imageMessage("bob", folder("bob") + "/link.jpg", ""));
    // is_symlink() looks at the link itself, whereas exists() would follow it to its target.
    EXPECT_FALSE(fs::is_symlink(folder("bob") + "/link.jpg"));
    EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(AttachmentTest, ConversationIdsThatLeaveTheDownloadFolderDeleteNothing) {
    const std::string victim = mPaths->downloadPath() + "/alice/pic.jpg";
    touch(victim);
    // Each of these names resolves to alice's own folder or to one above it, and would make the
    // victim look like a file inside the conversation.
    for (const std::string conversation : {"..", "../alice", "bob/..", ".", ""}) {
        mDb->removeMessageAttachments(imageMessage(conversation, victim, ""));
        EXPECT_TRUE(fs::exists(victim)) << conversation;
    }
}

class ClearConversationTest : public AttachmentTest {};

TEST_F(ClearConversationTest, ClearingDeletesRowsFolderAndLiveMessagesOfThatConversationOnly) {
    auto mine = textMessage("m1", "bob", "x", 1);
    auto other = textMessage("m2", "carol", "y", 2);
    bool ownCalled = false;
    // The failure handler is left null, as only success is called on this callback later.
    mine->setCallback(std::make_shared<KXCallback>([&] { return ownCalled = true; }, nullptr));
    ASSERT_TRUE(mDb->insertMessages({mine, other}, true));
    touch(folder("bob") + "/a.jpg");
    touch(folder("carol") + "/b.jpg");

    ASSERT_TRUE(mDb->clearAllConversationMessages("bob"));
    EXPECT_EQ(cli("SELECT group_concat(msgid) FROM message"), "m2");
    EXPECT_FALSE(fs::exists(folder("bob")));
    EXPECT_TRUE(fs::exists(folder("carol") + "/b.jpg"));
    // The test still holds the object, so its entry is gone because clearing removed it and not
    // because it had died.
    EXPECT_EQ(mDb->cachedMessageWithID("m1"), nullptr);
    EXPECT_EQ(mDb->cachedMessageWithID("m2"), other);
    // As with a single removal, the store's callback has taken the place of the caller's, whose
    // flag stays unset.
    EXPECT_TRUE(mine->callback()->onSuccess());
    EXPECT_FALSE(ownCalled);

    EXPECT_TRUE(mDb->clearAllConversationMessages("nobody")) << "no folder is no failure";
    EXPECT_FALSE(mDb->clearAllConversationMessages(""));
}

TEST_F(ClearConversationTest, OnlyAFolderStrictlyInsideTheUsersDownloadsIsDeleted) {
    struct Case {
        std::string conversation;
        std::string survivor;  // must still exist afterwards
        bool folderGoes;
    };
    const std::string userFolder = mPaths->downloadPath() + "/alice";
    // The first four names lead to the user's folder or out of it, and the fifth has an empty
    // part. The last is a proper nested folder: it goes, but the file beside it in its parent
    // stays.
    const std::vector<Case> cases = {
        {"..", mPaths->downloadPath() + "/bob/keep.jpg", false},
        {"../bob", mPaths->downloadPath() + "/bob/keep.jpg", false},
        {".", userFolder + "/keep.jpg", false},
        {"x/..", userFolder + "/keep.jpg", false},
        {"a//b", userFolder + "/a/keep.jpg", false},
        {"user/resource", userFolder + "/user/keep.jpg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conversation);
        touch(c.survivor);
        if (c.folderGoes) touch(folder(c.conversation) + "/gone.jpg");
        ASSERT_TRUE(mDb->insertMessage(textMessage("id" + c.conversation, c.conversation, "x", 1), false));
        EXPECT_TRUE(mDb->clearAllConversationMessages(c.conversation));
        EXPECT_TRUE(fs::exists(c.survivor));
        if (c.folderGoes) {
            EXPECT_FALSE(fs::exists(folder(c.conversation)));
        }
        EXPECT_EQ(mDb->conversationMessagesCount(c.conversation), 0) << "the rows go in every case";
    }
}

using ReadMarkTest = DatabaseTest;

TEST_F(ReadMarkTest, MarksAndCountsFollowTheReadFlag) {
    for (int i = 0; i < 5; ++i) {
        auto message = textMessage("m" + std::to_string(i), "bob", "x", i);
        // m0 and m1 are read and the other three are not, so marking m4 further down leaves two
        // unread.
        message->setIsRead(i < 2);
        ASSERT_TRUE(mDb->insertMessage(message, false));
    }
    EXPECT_EQ(mDb->conversationMessagesCount("bob"), 5);
    EXPECT_EQ(mDb->conversationUnreadMessagesCount("bob"), 3);
    EXPECT_EQ(mDb->conversationMessagesCount("Bob"), 0) << "compared exactly";
    EXPECT_EQ(mDb->conversationUnreadMessagesCount("nobody"), 0);

    ASSERT_TRUE(mDb->markMessageAsRead("m4", true));
    EXPECT_EQ(mDb->conversationUnreadMessagesCount("bob"), 2);
    // m0 is held as a live object from here on, so that marking the conversation can be seen to
    // reach memory as well as the rows.
    auto live = mDb->loadMessage("m0");
    ASSERT_TRUE(mDb->markConversationAllMessagesAsRead("bob", false));
    EXPECT_EQ(cli("SELECT group_concat(isread) FROM message"), "0,0,0,0,0");
    EXPECT_FALSE(live->isRead());
    ASSERT_TRUE(mDb->markConversationAllMessagesAsRead("bob", true));
    ASSERT_TRUE(mDb->markConversationAllMessagesAsRead("bob", true)) << "nothing left to change";
    EXPECT_EQ(mDb->conversationUnreadMessagesCount("bob"), 0);
    // Only the object is set back; its row stays read. The next call finds no row to change and
    // must still correct the object.
    live->setIsRead(false);
    ASSERT_TRUE(mDb->markConversationAllMessagesAsRead("bob", true));
    EXPECT_TRUE(live->isRead()) << "live messages are marked even when no row changed";

    // Marking with an empty id is a failure, while counting for an empty conversation gives 0.
    EXPECT_FALSE(mDb->markMessageAsRead("", true));
    EXPECT_FALSE(mDb->markConversationAllMessagesAsRead("", true));
    EXPECT_EQ(mDb->conversationMessagesCount(""), 0);
}

}  // namespace
}  // namespace kalvexo
