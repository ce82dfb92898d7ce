/*
 * Runs a logged-in client for the user alice against a test chat server and checks what becomes of
 * the frames she is sent: the rows stored, the events reported, the acknowledgements uploaded and
 * the queue keys pulled. The JSON builders make single metas, page() joins them into one sync
 * frame, and the fixtures push that frame or serve it from a queue. Received frames are handled
 * away from the test thread, so a test waits for an event or a frame count, then flushes the
 * callbacks, and only then compares exact lists. The translation tests near the end go round the
 * server and hand built protocol messages straight to translateMessage.
 */
#include "chat/kxchatmanager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/kxchatmanagertestutil.h"
#include "model/message/kxcmdmessagebody.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/jid.h"
#include "protocol/keyvalue.h"
#include "protocol/message.h"
#include "protocol/messagebody.h"
#include "protocol/messagebodycontent.h"
#include "store/sqlite.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::ChatUser;
using test::jid;
using test::LogCapture;
using test::TestChatServer;

// Registered while statics are initialised, so it is in place before the tests run. gtest takes
// ownership of the environment, which is why nothing here deletes it, and hands it back as the
// base type, hence the cast.
auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));

TestChatServer& server() { return gChat->server(); }

// Server times after every local one, so received messages sort last.
constexpr long long kFuture = 4102444800000LL;

// A CHAT meta as the server delivers it.
std::string chatMeta(const std::string& id, const std::string& from = "bob", const std::string& text = "hi",
                     const std::string& bodyFrom = "", const std::string& type = "CHAT",
                     const std::string& to = "alice") {
    // The timestamp is kFuture plus the id, so the id must be a decimal number (std::stoll throws
    // otherwise) and a higher id sorts later: 1001 gives 4102444801001. With bodyFrom empty the
    // body names the same sender as the meta; another name there makes the two disagree, as in a
    // forged frame. The text goes into the JSON unescaped, so it must hold no quotes or
    // backslashes.
    return R"({"id":")" + id + R"(","from":)" + jid(from, "r1") + R"(,"to":)" + jid(to) +
           R"(,"ns":"CHAT","timestamp":")" + std::to_string(kFuture + std::stoll(id)) + R"(","body":{"type":")" + type + R"(","from":{"name":")" +
           (bodyFrom.empty() ? from : bodyFrom) + R"("},"to":{"name":")" + to +
           R"("},"contents":[{"type":"TEXT","text":")" + text + R"("}]}})";
}

// The from argument is the sender stamped on the meta, while bodyFrom is what the body claims;
// left empty it repeats from. The extra argument is raw JSON put right after ack_message_id inside
// the body, so it has to begin with a comma. The to argument goes into both meta and body, which
// is how a group receipt names its group.
std::string ackMeta(const std::string& id, const std::string& type, const std::string& ackedId,
                    const std::string& from = "bob", const std::string& bodyFrom = "",
                    const std::string& extra = "", const std::string& to = "alice") {
    return R"({"id":")" + id + R"(","from":)" + jid(from) + R"(,"to":)" + jid(to) +
           R"(,"ns":"CHAT","body":{"type":")" + type + R"(","from":{"name":")" +
           (bodyFrom.empty() ? from : bodyFrom) + R"("},"to":{"name":")" + to + R"("},"ack_message_id":")" +
           ackedId + "\"" + extra + "}}";
}

// A command message, never stored: its report marks the end of what came before it.
std::string commandMeta(const std::string& id) {
    // The id is the only part that varies, so a test can wait for "cmd <id>" and know which marker
    // came through.
    return R"({"id":")" + id + R"(","from":)" + jid("bob") + R"(,"to":)" + jid("alice") +
           R"(,"ns":"CHAT","body":{"type":"CHAT","from":{"name":"bob"},"to":{"name":"alice"},)"
           R"("contents":[{"type":"COMMAND","action":"mark"}]}})";
}

std::string page(const std::vector<std::string>& metas) {
    std::string list;
    // A comma goes before each meta but the first, so an empty vector still gives a valid, empty
    // list. The order of the vector is the order in which the client meets the metas.
    for (const auto& m : metas) list += (list.empty() ? "" : ",") + m;
    return R"({"command":"SYNC","record":{"metas":[)" + list + "]}}";
}

// Gives each test one client, alice, on a store in its own temporary folder. The batch insert
// observer and the test body share mRows, and mSent counts the messages sent so far through
// sendOne().
class ReceiveTest : public ::testing::Test {
protected:
    // The server is reset before the client exists, so frames left by an earlier test do not show
    // up in uploadedAcks(). Delivery acknowledgements are asked for before login, so the setting
    // already holds for the first page that arrives.
    void SetUp() override {
        server().reset();
        alice = std::make_unique<ChatUser>(server(), dir.path(), "alice");
        alice->configs->setRequireDeliveryAck(true);
        alice->login();
        // Each batch insert adds one entry, the number of rows it was given, so mRows shows how a
        // page was cut into transactions. The insert may run on another thread than the test,
        // which reads through rows(), hence the lock on both sides.
        alice->database->setBatchInsertObserver([this](size_t rows) {
            std::lock_guard<std::mutex> lock(mMutex);
            mRows.push_back(rows);
        });
    }
    void TearDown() override {
        alice->database->setBatchInsertObserver(nullptr);
        // Destroyed here and not left to the fixture's destructor: members go in reverse order of
        // declaration, so mMutex and mRows would be gone before alice. The observer, which uses
        // both, is taken off first for the same reason.
        alice.reset();
    }
    // One call makes one page, so the metas of one vector are handled as a single list; two calls
    // make two lists.
    void push(const std::vector<std::string>& metas) { server().post("push", page(metas)); }
    std::vector<size_t> rows() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRows;
    }
    // Acknowledgements uploaded so far, as "<type> <acked id>".
    std::vector<std::string> uploadedAcks() {
        // Reads what the server has got at this moment and does not wait, so callers poll it until
        // the expected number is in. The order is the one in which the server lists the uploads.
        std::vector<std::string> out;
        auto all = server().get("received?kind=frame&exchange=upload&ns=CHAT");
        for (const auto& entry : all.GetArray()) {
            const auto& body = entry["record"]["meta"]["body"];
            const std::string type = body["type"].IsString() ? body["type"].GetString() : "?";
            // Uploads of ordinary messages, such as those from sendOne(), are passed over here,
            // and so is a body without a type, which reads as "?".
            if (type != "DELIVER_ACK" && type != "READ_ACK") continue;
            out.push_back(type + " " + std::string(body["ack_message_id"].GetString()));
        }
        return out;
    }
    // A message alice sent to peer, accepted by the server; returns its server id.
    std::shared_ptr<KXMessage> sendOne(const std::string& peer, KXMessage::KXChatType type = KXMessage::SINGLE) {
        // The returned object is the one handed to sendMessage, so a test can read its flags later
        // and see what an incoming acknowledgement did to it.
        auto message = alice->text(peer, "out", type);
        alice->chat->sendMessage(message);
        // Waits for the total of successes since the start of the test, not for one more. Clearing
        // the events does not set mSent back, so messages are to be sent before the first clear; a
        // send after it would wait for a count that cannot be reached.
        EXPECT_TRUE(alice->events.waitFor("success", ++mSent));
        return message;
    }

    test::TempDir dir;
    std::unique_ptr<ChatUser> alice;
    std::mutex mMutex;
    std::vector<size_t> mRows;  // guarded by mMutex
    size_t mSent = 0;
};

TEST_F(ReceiveTest, ABatchIsCutAtKindChangesAndStoredBeforeItIsReported) {
    auto out = sendOne("bob");
    alice->flushCallbacks();
    // The send has its own events; they are flushed out and dropped so that the list compared
    // below begins with the push.
    alice->events.clear();
    // The acknowledgement splits the list into three runs: 1001 and 1002, the acknowledgement,
    // then 1003. Message 1003 is last, so once the second "received" is in, the acknowledgement
    // between them has been handled too.
    push({chatMeta("1001"), chatMeta("1002"), ackMeta("1500", "DELIVER_ACK", out->msgId()), chatMeta("1003")});
    ASSERT_TRUE(alice->events.waitFor("received", 2));
    alice->flushCallbacks();
    EXPECT_EQ((std::vector<std::string>{"received 1001,1002", "delivered " + out->msgId(), "received 1003"}),
              alice->events.messageEvents());
    // The leading 1 is alice's own message from sendOne(), stored before the push.
    EXPECT_EQ((std::vector<size_t>{1, 2, 1}), rows());  // two transactions: two rows, then one
    EXPECT_EQ("1001|1|0|2\n1002|1|0|2\n1003|1|0|2",
              alice->cli("SELECT msgid, isdelivered, isread, status FROM message WHERE msgid <> '" +
                         out->msgId() + "' ORDER BY msgid"));
    EXPECT_EQ("1", alice->cli("SELECT isdelivered FROM message WHERE msgid = '" + out->msgId() + "'"));
    ASSERT_TRUE(ChatUser::waitUntil([&] { return uploadedAcks().size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"DELIVER_ACK 1001", "DELIVER_ACK 1002", "DELIVER_ACK 1003"}),
              uploadedAcks());
    auto conversation = alice->chat->conversationWithType("bob", KXConversation::CHAT, false);
    ASSERT_TRUE(conversation);
    // Four messages are the one alice sent and the three she received; her own does not count as
    // unread, which leaves three. The latest is 1003 because its server time lies beyond the local
    // time of the sent one.
    EXPECT_EQ(4, conversation->messagesCount());
    EXPECT_EQ(3, conversation->unreadMessagesCount());
    EXPECT_EQ("1003", conversation->latestMessage()->msgId());
}

// An id seen earlier in the same list counts as existing, also when a kind change stored the
// earlier one in between; so does one stored by an earlier list.
TEST_F(ReceiveTest, DuplicatesAreDroppedWithoutASecondAcknowledgement) {
    // Two copies in one list: the second has to be caught although the first may not be in the
    // store yet when the list is looked through. Waiting for the report before the next push makes
    // sure that the following list finds 2001 stored.
    push({chatMeta("2001"), chatMeta("2001")});
    ASSERT_TRUE(alice->events.waitFor("received"));
    push({chatMeta("2001"), chatMeta("2002")});
    ASSERT_TRUE(alice->events.waitFor("received", 2));
    // The acknowledgement names a message alice does not have, so it changes nothing; it is there
    // to end the run after the first 2003, so that the second copy falls into a later run of the
    // same list.
    push({chatMeta("2003"), ackMeta("2500", "DELIVER_ACK", "1"), chatMeta("2003"), chatMeta("2004")});
    ASSERT_TRUE(alice->events.waitFor("received", 4));
    alice->flushCallbacks();
    EXPECT_EQ((std::vector<std::string>{"received 2001", "received 2002", "received 2003", "received 2004"}),
              alice->events.messageEvents());
    // Polls for at least four and then compares the whole list, so a second acknowledgement of
    // 2001 or 2003 that is already in would show as an extra entry.
    ASSERT_TRUE(ChatUser::waitUntil([&] { return uploadedAcks().size() >= 4; }));
    EXPECT_EQ((std::vector<std::string>{"DELIVER_ACK 2001", "DELIVER_ACK 2002", "DELIVER_ACK 2003",
                                        "DELIVER_ACK 2004"}),
              uploadedAcks());
    EXPECT_EQ("2001\n2002\n2003\n2004", alice->cli("SELECT msgid FROM message ORDER BY msgid"));
}

TEST_F(ReceiveTest, AcknowledgementsAndRecallsApplyOnlyFromWhomTheyConcern) {
    auto toBob = sendOne("bob");
    auto toGroup = sendOne("g1", KXMessage::GROUP);
    // The group receipt further down is meant to be reported, so the sent message is marked as
    // asking for group acknowledgements.
    toGroup->setNeedGroupAck(true);
    push({chatMeta("3001")});
    ASSERT_TRUE(alice->events.waitFor("received"));
    alice->flushCallbacks();
    alice->events.clear();
    // Of these eight metas only 3002 may have an effect. The others name an unknown message, come
    // from a user the message was not sent to, name the wrong group, or recall what their sender
    // did not write. Frames 3105 and 3106 have the right name in the body and the wrong one on the
    // meta, so the meta's sender has to be looked at as well.
    push({
        ackMeta("3100", "DELIVER_ACK", "999999"),                 // unknown id
        ackMeta("3101", "DELIVER_ACK", toBob->msgId(), "carol"),  // not bob's receiver
        // Carol's frames: the server stamps her on the meta, the bodies name the receiver.
        ackMeta("3105", "DELIVER_ACK", toBob->msgId(), "carol", "bob"),
        ackMeta("3106", "READ_ACK", toBob->msgId(), "carol", "bob"),
        ackMeta("3102", "READ_ACK", toGroup->msgId(), "bob", "g2"),    // another group
        chatMeta("3002"), ackMeta("3103", "RECALL", "3001", "carol"),  // carol did not send it
        ackMeta("3104", "RECALL", toBob->msgId()),                     // bob did not send it
    });
    ASSERT_TRUE(alice->events.waitFor("received"));
    alice->flushCallbacks();
    EXPECT_EQ((std::vector<std::string>{"received 3002"}), alice->events.messageEvents());
    EXPECT_EQ("0|0", alice->cli("SELECT isdelivered, isacked FROM message WHERE msgid = '" + toBob->msgId() + "'"));
    // All three rows are still there: neither carol's recall of bob's 3001 nor bob's recall of
    // alice's own message removed anything.
    EXPECT_EQ("3", alice->cli("SELECT count(*) FROM message WHERE msgid IN ('3001', '3002', '" +
                              toBob->msgId() + "')"));

    alice->events.clear();
    // The same kinds of metas, now from the users they concern, under new ids. The recall comes
    // last, so waiting for its event also covers the three before it. In the group receipt the
    // body's sender is g1, yet the event names bob, so the reader is taken from the meta and
    // "seen" from ack_content.
    push({
        ackMeta("3200", "DELIVER_ACK", toBob->msgId()),
        ackMeta("3201", "READ_ACK", toBob->msgId()),
        ackMeta("3202", "READ_ACK", toGroup->msgId(), "bob", "g1",
                R"(,"ack_content":"seen","msg_config":{"allow_group_ack":true})", "g1"),
        ackMeta("3203", "RECALL", "3001"),
    });
    ASSERT_TRUE(alice->events.waitFor("recalled"));
    alice->flushCallbacks();
    EXPECT_EQ((std::vector<std::string>{"delivered " + toBob->msgId(), "read " + toBob->msgId(),
                                        "groupread " + toGroup->msgId() + " bob seen", "recalled 3001"}),
              alice->events.messageEvents());
    EXPECT_EQ("1|1", alice->cli("SELECT isdelivered, isacked FROM message WHERE msgid = '" + toBob->msgId() + "'"));
    EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message WHERE msgid = '3001'"));
}

TEST_F(ReceiveTest, ARecallOfAMessageWithoutConversationIsStillReported) {
    auto orphan = KXMessage::createReceiveMessage("bob", "alice", std::make_shared<KXTextMessageBody>("x"),
                                                  KXMessage::SINGLE, "3500");
    // With no conversation id there is no conversation to take the message out of. The message is
    // inserted directly, since one received from the server would be given a conversation.
    orphan->setConversationId("");
    ASSERT_TRUE(alice->chat->insertMessages({orphan}));
    push({ackMeta("3501", "RECALL", "3500")});
    ASSERT_TRUE(alice->events.waitFor("recalled 3500"));
    // Only the report is expected: the row is still in the store afterwards.
    EXPECT_EQ("1", alice->cli("SELECT count(*) FROM message WHERE msgid = '3500'"));
}

TEST_F(ReceiveTest, ARecallFromAThirdUserNamingTheSenderIsRefused) {
    push({chatMeta("3601")});
    ASSERT_TRUE(alice->events.waitFor("received 3601"));
    // Carol's frame: the server stamps her on the meta, the body claims bob's recall.
    push({ackMeta("3602", "RECALL", "3601", "carol", "bob"), chatMeta("3603")});
    ASSERT_TRUE(alice->events.waitFor("received 3603"));
    alice->flushCallbacks();
    EXPECT_EQ(0u, alice->events.count("recalled"));
    EXPECT_EQ("1", alice->cli("SELECT count(*) FROM message WHERE msgid = '3601'"));
    auto conversation = alice->chat->conversationWithType("bob", KXConversation::CHAT, false);
    ASSERT_TRUE(conversation);
    // Both 3601 and 3603 are counted, so the refused recall left the conversation alone as well as
    // the row.
    EXPECT_EQ(2, conversation->messagesCount());
    // The same recall from bob himself takes it away.
    push({ackMeta("3604", "RECALL", "3601")});
    ASSERT_TRUE(alice->events.waitFor("recalled 3601"));
    EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message WHERE msgid = '3601'"));
}

// An acknowledgement or a recall that comes after its message in the same page (kept together
// for a user who was away) finds it: the batch before it is stored first.
TEST_F(ReceiveTest, WhatFollowsItsMessageInOnePageFindsIt) {
    // Each case is one page of two metas and the state expected after both. The row is compared as
    // the text the query prints, with columns parted by a bar.
    struct Case {
        const char* name;
        std::string message;  // the message's meta, then what follows it
        std::string follower;
        std::vector<std::string> events;
        std::string query;  // of the message's row, after both
        std::string row;
    };
    // Sent by alice's other device, then acknowledged by bob; or bob's, then recalled by him.
    const Case cases[] = {
        {"delivery acknowledgement", chatMeta("3701", "alice", "hi", "", "CHAT", "bob"),
         ackMeta("3711", "DELIVER_ACK", "3701"), {"received 3701", "delivered 3701"},
         "SELECT isdelivered, isacked FROM message WHERE msgid = '3701'", "1|0"},
        {"read acknowledgement", chatMeta("3702", "alice", "hi", "", "CHAT", "bob"),
         ackMeta("3712", "READ_ACK", "3702"), {"received 3702", "read 3702"},
         "SELECT isdelivered, isacked FROM message WHERE msgid = '3702'", "0|1"},
        {"recall", chatMeta("3703"), ackMeta("3713", "RECALL", "3703"), {"received 3703", "recalled 3703"},
         "SELECT count(*) FROM message WHERE msgid = '3703'", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alice->events.clear();
        // A command after them: its report comes after theirs.
        const std::string marker = "379" + std::to_string(&c - cases);
        push({c.message, c.follower, commandMeta(marker)});
        // The command is last in its page, so its event shows that the two metas before it were
        // handled, also when one of them was wrongly ignored and reported nothing.
        ASSERT_TRUE(alice->events.waitFor("cmd " + marker));
        alice->flushCallbacks();
        std::vector<std::string> seen = alice->events.messageEvents();
        // The marker's own event is taken out, which leaves just what the message and its follower
        // caused.
        seen.erase(std::remove(seen.begin(), seen.end(), "cmd " + marker), seen.end());
        EXPECT_EQ(c.events, seen);
        EXPECT_EQ(c.row, alice->cli(c.query));
    }
    auto conversation = alice->chat->conversationWithType("bob", KXConversation::CHAT, false);
    ASSERT_TRUE(conversation);
    // The two messages alice sent from elsewhere, 3701 and 3702, belong to the conversation with
    // bob; 3703 was recalled and no longer counts.
    EXPECT_EQ(2, conversation->messagesCount());
}

// A recall that follows its message in one page leaves the conversation's counts as if the
// message never came, whichever of the receive and callback threads runs first.
TEST_F(ReceiveTest, ARecallInTheSamePageLeavesTheCountsOfAConversationWithoutIt) {
    // The callback thread held until the recall is applied: its counts then come last.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the callback thread until the promise is fulfilled, so whatever is queued there
    // after this task waits behind it. The shared future is captured by value and stays valid in
    // the task however long it is held.
    alice->session->getCallbackThread()->executeTask([released] { released.wait(); });
    push({chatMeta("3801", "dave"), ackMeta("3811", "RECALL", "3801", "dave")});
    // Both conditions are needed. The row count is "0" before the page arrives too, so a batch
    // insert must have been seen first; only then does a count of zero mean that the recall
    // removed the row.
    const bool applied = ChatUser::waitUntil([&] {
        return !rows().empty() && alice->cli("SELECT count(*) FROM message WHERE msgid = '3801'") == "0";
    });
    // Released before the result is asserted, so the callback thread goes on also when the wait
    // timed out. The events that follow need that thread.
    release.set_value();
    ASSERT_TRUE(applied);
    ASSERT_TRUE(alice->events.waitFor("recalled 3801"));
    alice->flushCallbacks();
    auto conversation = alice->chat->conversationWithType("dave", KXConversation::CHAT, false);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(0, conversation->messagesCount());
    EXPECT_EQ(0, conversation->unreadMessagesCount());
    // The text after << is evaluated only if the expectation fails, and then there is a latest
    // message, so the null pointer of the passing case is not followed.
    EXPECT_FALSE(conversation->latestMessage()) << conversation->latestMessage()->msgId();
}

TEST_F(ReceiveTest, AForgedBodySenderIsRefused) {
    // The meta says bob and the body says carol, so 4001 must be dropped. The proper message after
    // it shows that one refused meta does not stop its page, and its event tells when 4001 has
    // been handled.
    push({chatMeta("4001", "bob", "hi", "carol"), chatMeta("4002")});
    ASSERT_TRUE(alice->events.waitFor("received"));
    alice->flushCallbacks();
    EXPECT_EQ((std::vector<std::string>{"received 4002"}), alice->events.messageEvents());
    EXPECT_EQ("4002", alice->cli("SELECT group_concat(msgid) FROM message"));
}

TEST_F(ReceiveTest, ARowThatFailsToStoreIsNeitherReportedNorAcknowledged) {
    // ABORT undoes only the statement that fired the trigger and leaves the transaction open. The
    // rows before and after 5002 can therefore still be committed in the same batch.
    alice->cli("CREATE TRIGGER refuse BEFORE INSERT ON message WHEN NEW.msgid = '5002' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    push({chatMeta("5001"), chatMeta("5002"), chatMeta("5003")});
    ASSERT_TRUE(alice->events.waitFor("received"));
    alice->flushCallbacks();
    // One event for both remaining rows: the refused row is left out of the run and does not cut
    // it in two.
    EXPECT_EQ((std::vector<std::string>{"received 5001,5003"}), alice->events.messageEvents());
    EXPECT_EQ("5001,5003", alice->cli("SELECT group_concat(msgid) FROM message"));
    ASSERT_TRUE(ChatUser::waitUntil([&] { return uploadedAcks().size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{"DELIVER_ACK 5001", "DELIVER_ACK 5003"}), uploadedAcks());
    auto conversation = alice->chat->conversationWithType("bob", KXConversation::CHAT, false);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(2, conversation->messagesCount());
    // Redelivered once the store takes it, it is new.
    alice->cli("DROP TRIGGER refuse;");
    // Being refused must not make the id count as seen, or this second delivery would be dropped
    // as a duplicate and never reported.
    push({chatMeta("5002")});
    ASSERT_TRUE(alice->events.waitFor("received 5002"));
}

// A read acknowledgement leaves only once its flag is stored: refused, nothing is sent and the
// message stays unacknowledged, so a later call sends it.
TEST_F(ReceiveTest, AReadAcknowledgementWhoseFlagTheStoreRefusesIsNotSent) {
    push({chatMeta("8501")});
    ASSERT_TRUE(alice->events.waitFor("received 8501"));
    auto received = alice->chat->getMessage("8501");
    ASSERT_TRUE(received);
    // The delivery acknowledgement is waited for before the store is locked, so the later
    // comparisons start from exactly one upload.
    ASSERT_TRUE(ChatUser::waitUntil([&] { return uploadedAcks().size() == 1; }));  // its delivery
    {
        test::LogCapture log;
        // Locks the store file against the client's writes until the block ends. The log capture
        // is set up first, so it is listening when the refusal is logged.
        test::StoreWriteLock lock(alice->dbFile());
        alice->chat->sendReadAckForMessage(received);
        // The acknowledgement is handled in the background, so its log line is the sign that the
        // attempt was made and failed. Checking the uploads right away would pass for an attempt
        // that had not begun.
        ASSERT_TRUE(ChatUser::waitUntil([&] {
            return !log.linesContaining("8501 not acknowledged, the store refused its flag").empty();
        }));
    }
    EXPECT_FALSE(received->isReadAcked());
    EXPECT_EQ("0", alice->cli("SELECT isacked FROM message WHERE msgid = '8501'"));
    EXPECT_EQ((std::vector<std::string>{"DELIVER_ACK 8501"}), uploadedAcks());

    // The same object is used again: this works only because the failed attempt left its read flag
    // unset, since an acknowledged message is not acknowledged twice.
    alice->chat->sendReadAckForMessage(received);
    ASSERT_TRUE(ChatUser::waitUntil([&] { return uploadedAcks().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"DELIVER_ACK 8501", "READ_ACK 8501"}), uploadedAcks());
    EXPECT_TRUE(received->isReadAcked());
    EXPECT_EQ("1", alice->cli("SELECT isacked FROM message WHERE msgid = '8501'"));
}

TEST_F(ReceiveTest, CommandMessagesAreReportedAndAcknowledgedButNeverStored) {
    server().post("push",
                  page({R"({"id":"6001","from":)" + jid("bob") + R"(,"to":)" + jid("alice") +
                        R"(,"ns":"CHAT","body":{"type":"CHAT","from":{"name":"bob"},"to":{"name":"alice"},)"
                        R"("contents":[{"type":"COMMAND","action":"wave"}]}})"}));
    ASSERT_TRUE(alice->events.waitFor("cmd 6001"));
    // The whole table is empty, although the command was reported and is acknowledged like a
    // stored message.
    EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message"));
    ASSERT_TRUE(ChatUser::waitUntil([&] { return uploadedAcks().size() == 1; }));
}

TEST_F(ReceiveTest, ReadAcknowledgementsOnTheWire) {
    push({chatMeta("7001")});
    ASSERT_TRUE(alice->events.waitFor("received"));
    auto received = alice->chat->getMessage("7001");
    ASSERT_TRUE(received);
    alice->chat->sendReadAckForMessage(received);
    ASSERT_TRUE(ChatUser::waitUntil([&] { return received->isReadAcked(); }));
    // The flag on the object and the one in the row are waited for separately, so the repeated
    // call below meets a message that is acknowledged in both places.
    ASSERT_TRUE(ChatUser::waitUntil([&] { return alice->cli("SELECT isacked FROM message WHERE msgid = '7001'") == "1"; }));
    alice->chat->sendReadAckForMessage(received);  // once only

    // Three group messages that differ in one thing each. 7002 does not ask for group
    // acknowledgements, so nothing is sent; 7003 asks and gets a receipt with content; 7004 asks
    // and gets one with empty content.
    auto group = KXMessage::createReceiveMessage("bob", "g1", std::make_shared<KXTextMessageBody>("x"),
                                                 KXMessage::GROUP, "7002");
    group->setConversationId("g1");
    alice->chat->sendReadAckForGroupMessage(group, "seen");  // no group acks asked: nothing
    auto asking = KXMessage::createReceiveMessage("bob", "g1", std::make_shared<KXTextMessageBody>("x"),
                                                  KXMessage::GROUP, "7003");
    asking->setNeedGroupAck(true);
    asking->setConversationId("g1");
    alice->chat->sendReadAckForGroupMessage(asking, "seen");
    auto silent = KXMessage::createReceiveMessage("bob", "g1", std::make_shared<KXTextMessageBody>("x"),
                                                  KXMessage::GROUP, "7004");
    silent->setNeedGroupAck(true);
    alice->chat->sendReadAckForGroupMessage(silent, "");
    ASSERT_TRUE(ChatUser::waitUntil([&] { return asking->isReadAcked() && silent->isReadAcked(); }));
    // The flags are stored before the frames leave: the frames themselves are waited for.
    (void)server().waitFor(R"({"kind":"frame","exchange":"upload","ns":"CHAT","count":4})");
    auto notANumber = KXMessage::createReceiveMessage("bob", "alice", std::make_shared<KXTextMessageBody>("x"),
                                                      KXMessage::SINGLE, "abc");
    // An id that is not a number does not stop the acknowledgement: the call returns true and a
    // frame leaves, but without ack_message_id. It is sent once the first four uploads are in, so
    // it is the fifth, decoded[4].
    EXPECT_TRUE(alice->chat->sendMessageAck(notANumber, KXChatManager::READ_ACK, false, ""));

    // The five are the delivery and read acknowledgements of 7001, the receipts for 7003 and 7004,
    // and the one for "abc". A frame for 7002 or a second one for 7001 would shift these places.
    auto all = server().waitFor(R"({"kind":"frame","exchange":"upload","ns":"CHAT","count":5})");
    std::vector<std::string> decoded;
    for (const auto& entry : all.GetArray()) {
        // The payload is decoded to protobuf text form from the schema file, so the checks below
        // look at the fields that went over the wire and not at the client's own reading of them.
        decoded.push_back(test::protocDecode(dir, entry["record"]["meta"]["payload"].GetString(), "MessageBody",
                                             "messagebody.proto"));
    }
    ASSERT_EQ(5u, decoded.size());  // the delivery ack of 7001 first
    EXPECT_NE(std::string::npos, decoded[0].find("type: DELIVER_ACK")) << decoded[0];
    EXPECT_NE(std::string::npos, decoded[1].find("type: READ_ACK")) << decoded[1];
    // Receiver and sender change places: bob wrote 7001, so its acknowledgement goes from alice to
    // bob.
    EXPECT_NE(std::string::npos, decoded[1].find("from {\n  name: \"alice\"\n}\nto {\n  name: \"bob\"\n}"))
        << decoded[1];
    EXPECT_NE(std::string::npos, decoded[1].find("ack_message_id: 7001")) << decoded[1];
    EXPECT_EQ(std::string::npos, decoded[1].find("msg_config")) << decoded[1];
    std::string receipt, bare;
    for (const auto& d : decoded) {
        // The group receipts are found by the id they acknowledge, so their order among the
        // uploads does not matter.
        if (d.find("ack_message_id: 7003") != std::string::npos) receipt = d;
        if (d.find("ack_message_id: 7004") != std::string::npos) bare = d;
    }
    EXPECT_NE(std::string::npos, receipt.find("ack_content: \"seen\"")) << receipt;
    EXPECT_NE(std::string::npos, receipt.find("allow_group_ack: true")) << receipt;
    // In a group receipt the body names the group as its sender, the same form that the incoming
    // receipts in these tests have.
    EXPECT_NE(std::string::npos, receipt.find("from {\n  name: \"g1\"\n}")) << receipt;
    // Empty content leaves the field out altogether instead of sending it empty.
    EXPECT_EQ(std::string::npos, bare.find("ack_content")) << bare;
    EXPECT_EQ(std::string::npos, decoded[4].find("ack_message_id")) << decoded[4];
}

// ---- incoming translation ---------------------------------------------------------------------------

std::unique_ptr<protocol::Message> wire(protocol::MessageBody* body, uint64_t id, const protocol::JID& from,
                                        const protocol::JID& to, uint64_t timestamp = 5000, int routeType = 0) {
    // Builds the message as an outgoing one, then changes the copied record to what only the
    // receiving side sees: a sender and a timestamp. Wrapping that record in a new Message gives
    // translateMessage the same input as a parsed frame. A routeType of 0 leaves the field unset,
    // which is not the same as setting it to 0.
    protocol::Message built(to, body, id);
    pb::Meta record = *built.clone();
    *record.mutable_from() = from.pb();
    record.set_timestamp(timestamp);
    if (routeType) record.set_routetype(static_cast<pb::Meta_RouteType>(routeType));
    return std::make_unique<protocol::Message>(record);
}

// The type is a plain number, so a test can also pass values it has no wish to name. The body gets
// one text content, so a refusal is down to the type or the names and not to an empty body.
protocol::MessageBody* body(int type, const std::string& from, const std::string& to) {
    auto* b = new protocol::MessageBody(static_cast<protocol::MessageBody::Type>(type), protocol::JID(from),
                                        protocol::JID(to), static_cast<protocol::MessageBodyContent*>(nullptr));
    auto* text = new protocol::MessageBodyContent(protocol::MessageBodyContent::TEXT);
    text->setText("t");
    b->addContent(text);
    return b;
}

// ---- pages the store refuses -----------------------------------------------------------------

// A second connection that holds a store file in a write transaction, as a backup tool or the
// sqlite3 shell may, until it is destroyed.
class WriteHold {
public:
    explicit WriteHold(const std::string& path) {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &mDb));
        // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
        // write. From the end of the constructor on, the client's own writes find the database
        // locked.
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr));
    }
    ~WriteHold() {
        // Nothing was written, so the commit does no more than give the lock back.
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, "COMMIT;", nullptr, nullptr, nullptr));
        sqlite3_close(mDb);
    }
    // A copy would commit and close the same handle a second time.
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;

private:
    sqlite3* mDb = nullptr;
};

// Holds the store's own handle to the pages it has (a full disk), or frees it again.
void limitPages(KXDatabase& database, bool full) {
    // The limit belongs to a connection and is not kept in the file, so it has to be set on the
    // store's own handle; set from a second connection it would not bind the client.
    database.withConnection([full](Connection& connection) {
        std::string limit = "1073741823";
        if (full) {
            std::shared_ptr<Statement> count = connection.MakeStmt("PRAGMA page_count;");
            // These assertions return from the lambda only, not from the test. When one fails the
            // limit is left as it was.
            ASSERT_TRUE(count);
            ASSERT_EQ(SQLITE_ROW, count->Step());
            // With the limit equal to the present page count no page can be added, yet a small row
            // still goes into the free room of an existing page. That is why the tests which count
            // on a refusal use large bodies.
            limit = std::to_string(count->GetColumn(0).GetInt64());
        }
        EXPECT_EQ(SQLITE_ROW, connection.StepSql("PRAGMA max_page_count = " + limit + ";"));
    });
}

// A queue whose pages hold only what the store has already (a stored message, an acknowledgement
// applied already or of no message held) ends its chain after three pages, though each names a key
// not pulled before; a page whose message is new keeps it going one page more.
TEST_F(ReceiveTest, PagesOfWhatIsHeldAlreadyEndTheirChain) {
    auto out = sendOne("bob");
    push({chatMeta("7990"), ackMeta("7991", "DELIVER_ACK", out->msgId())});
    ASSERT_TRUE(alice->events.waitFor("received 7990"));
    struct Case {
        const char* name;
        std::string meta;
        std::vector<std::string> pulls;
    };
    // Trace for a page that brings nothing new: the first pull has no key, its answer names 501,
    // the next names 502, and after the third page the chain stops. The last entry is the pull of
    // the marker queue m.
    const std::vector<std::string> three = {"alice@0", "alice@501", "alice@502", "m@0"};
    const std::vector<Case> cases = {
        {"a stored message", chatMeta("7990"), three},
        {"an acknowledgement applied already", ackMeta("7992", "DELIVER_ACK", out->msgId()), three},
        {"an acknowledgement of no message held", ackMeta("7993", "READ_ACK", "123"), three},
        {"a new message", chatMeta("7994"), {"alice@0", "alice@501", "alice@502", "alice@503", "m@0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the frames recorded for the previous case but leaves alice connected, so the
        // pull counts below start from zero without a new login.
        server().post("reset", R"({"keepConnections":true})");
        // The same meta is served on every page without end, each time with a key not named
        // before. The queue never runs dry by itself, so only the client can end the chain.
        server().post("pull", R"({"queue":"alice","times":-1,"freshKeys":true,"record":{"metas":[)" + c.meta +
                                  R"(],"next_key":"500"}})");
        server().post("notice", R"({"queue":)" + jid("alice") + "}");
        // The marker's pull leaves once the chain has ended: its notice comes after the last page.
        server().waitFor(R"({"kind":"frame","exchange":"pull","count":)" + std::to_string(c.pulls.size() - 1) +
                         R"(,"timeoutMs":15000})");
        server().post("notice", R"({"queue":)" + jid("m") + "}");
        server().waitFor(R"({"kind":"frame","exchange":"pull","count":)" + std::to_string(c.pulls.size()) +
                         R"(,"timeoutMs":15000})");
        std::vector<std::string> pulls;
        const auto received = server().get("received?kind=frame&exchange=pull");
        for (const auto& entry : received.GetArray()) {
            const auto& record = entry["record"];
            // A pull that carries no key starts at the head of the queue and is written as 0.
            pulls.push_back(std::string(record["queue"]["name"].GetString()) + "@" +
                            (record.HasMember("key") ? record["key"].GetString() : "0"));
        }
        EXPECT_EQ(c.pulls, pulls);
    }
}

// Adds what is needed to watch a page being pulled again: a queue that keeps its pages, a notice
// that starts the pulling, and the list of keys the client asked for.
class RefusedPageTest : public ReceiveTest {
protected:
    void SetUp() override {
        ReceiveTest::SetUp();
        // Short delays between the tries, so several refused pulls fit into a test. The parent's
        // SetUp has to come first, since it makes the client these are set on.
        alice->session->getChatClient()->setRefusedPageDelays(std::chrono::milliseconds(20),
                                                              std::chrono::milliseconds(80));
    }
    // Twelve messages from base + 1 on in alice's kept queue, three a page: keys 0, 103, 106, 109.
    // Each body needs pages of its own in the store.
    void storeQueue(int base) {
        std::string metas;
        for (int i = 1; i <= 12; ++i) {
            metas += (metas.empty() ? "" : ",") + chatMeta(std::to_string(base + i), "bob", std::string(6000, 'x'));
        }
        // A page's key is keyBase plus the number of metas before it: 100 + 3 = 103 for the second
        // page. The queue is kept after a pull, so a refused page can be had again from its own
        // key, and it replaces the queue of the case before.
        server().post("queue", R"({"queue":)" + jid("alice") +
                                   R"(,"pageSize":3,"keyBase":100,"keep":true,"replace":true,"metas":[)" + metas +
                                   "]}");
    }
    void notify() { server().post("notice", R"({"queue":)" + jid("alice") + "}"); }
    // The keys of alice's queue pulls the server got, once at least count are in.
    std::vector<std::string> pullKeys(size_t count) {
        // Waits for at least count pulls but returns all the server has by then, which may be more
        // while a page is still being tried again.
        server().waitFor(R"({"kind":"frame","exchange":"pull","count":)" + std::to_string(count) +
                         R"(,"timeoutMs":15000})");
        std::vector<std::string> keys;
        auto all = server().get("received?kind=frame&exchange=pull");
        for (const auto& entry : all.GetArray()) {
            const auto& record = entry["record"];
            keys.push_back(record.HasMember("key") ? record["key"].GetString() : "0");
        }
        return keys;
    }
};

// While the store refuses pages for a reason of its own, the first page is pulled again and again
// from its own key, and nothing of it is acknowledged or reported; once the store takes pages
// again every message comes in once, in order.
TEST_F(RefusedPageTest, APageTheStoreRefusesIsPulledAgainUntilItIsStored) {
    // Declared ahead of the cases because their lambdas refer to it. If an assertion ends the test
    // early, its destruction releases the store before TearDown takes the client down.
    std::unique_ptr<WriteHold> hold;
    struct Case {
        const char* name;
        int base;
        std::function<void()> refuse;
        std::function<void()> take;
    };
    // Two reasons that lie with the store and not with the messages. In the first a second
    // connection holds the write lock; in the second the store's own connection may not grow. Each
    // case has its own id range, so rows of the first cannot pass for those of the second.
    const std::vector<Case> cases = {
        {"held by another connection", 5000,
         [&] { hold = std::make_unique<WriteHold>(alice->paths->dbPathForUser("alice")); }, [&] { hold.reset(); }},
        {"full", 6000, [&] { limitPages(*alice->database, true); }, [&] { limitPages(*alice->database, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().post("reset", R"({"keepConnections":true})");
        alice->events.clear();
        storeQueue(c.base);
        LogCapture log;
        // The refusal is in force before the notice goes out, so not even the first pull can bring
        // in a page that gets stored.
        c.refuse();
        notify();
        // Three pulls, each answered by a refused page: no key past it left.
        EXPECT_EQ((std::vector<std::string>{"0", "0", "0"}), pullKeys(3));
        alice->flushCallbacks();
        EXPECT_EQ(std::vector<std::string>{}, alice->events.messageEvents());
        EXPECT_EQ(std::vector<std::string>{}, uploadedAcks());
        EXPECT_FALSE(log.linesContaining("not taken by the store: pulled again from key 0").empty());
        c.take();

        // One event per page: the events were cleared for this case, and twelve messages at three
        // a page make four.
        ASSERT_TRUE(alice->events.waitFor("received", 4));
        alice->flushCallbacks();
        std::vector<std::string> expected;
        std::vector<std::string> acks;
        for (int page = 0; page < 4; ++page) {
            std::string ids;
            for (int i = 1; i <= 3; ++i) {
                // For base 5000 and page 1 this gives 5004, 5005 and 5006, so the event expected
                // is "received 5004,5005,5006". The acknowledgements follow in the same order, one
                // for each message.
                const std::string id = std::to_string(c.base + page * 3 + i);
                ids += (ids.empty() ? "" : ",") + id;
                acks.push_back("DELIVER_ACK " + id);
            }
            expected.push_back("received " + ids);
        }
        EXPECT_EQ(expected, alice->events.messageEvents());
        // The last refused pull's page may be the one that is stored.
        std::vector<std::string> keys = pullKeys(6);
        // At least three pulls of key 0 were seen while the store refused, and three more pages
        // follow them, which makes six. A further try before the store was freed adds another 0 at
        // the front.
        ASSERT_GE(keys.size(), 6u);
        EXPECT_EQ((std::vector<std::string>{"0", "103", "106", "109"}),
                  std::vector<std::string>(keys.end() - 4, keys.end()));
        // Everything ahead of the last three keys must be 0. With seven pulls that is four zeros
        // and then 103, 106, 109, so no later page was asked for while the first was outstanding.
        EXPECT_EQ(std::vector<std::string>(keys.size() - 3, "0"), std::vector<std::string>(keys.begin(), keys.end() - 3));
        // The ids are compared as text, which orders them like numbers here because they all have
        // four digits.
        EXPECT_EQ("12", alice->cli("SELECT count(*) FROM message WHERE msgid > '" + std::to_string(c.base) +
                                   "' AND msgid < '" + std::to_string(c.base + 100) + "'"));
        ASSERT_TRUE(ChatUser::waitUntil([&] { return uploadedAcks().size() >= acks.size(); }));
        EXPECT_EQ(acks, uploadedAcks());
    }
}

// What a list reported before the store refused a run of it (a new message, a command) is reported
// once when the page comes back; a recall after the refused run is held back with it, and applied
// and reported once the run ahead of it is stored.
TEST_F(RefusedPageTest, WhatCameWithARefusedRunIsReportedOnce) {
    push({chatMeta("7990")});
    ASSERT_TRUE(alice->events.waitFor("received 7990"));
    // Too long for the free room in the pages the store has, so a row with this text needs new
    // pages and is refused while the limit stands.
    const std::string big(6000, 'x');
    const std::string command = R"({"id":"8002","from":)" + jid("bob", "r1") + R"(,"to":)" + jid("alice") +
                                R"(,"ns":"CHAT","body":{"type":"CHAT","from":{"name":"bob"},"to":{"name":"alice"},)"
                                R"("contents":[{"type":"COMMAND","action":"wave"}]}})";
    struct Case {
        const char* name;
        std::vector<std::string> metas;
        std::vector<std::string> events;
    };
    // The small first message fits in the pages the store has; the big ones do not.
    const std::vector<Case> cases = {
        {"a command before the refused run",
         {chatMeta("8001"), command, chatMeta("8003", "bob", big), chatMeta("8004", "bob", big)},
         {"received 8001", "cmd 8002", "received 8003,8004"}},
        {"a recall after the refused run",
         {chatMeta("8103", "bob", big), ackMeta("8105", "RECALL", "7990"), chatMeta("8104", "bob", big)},
         {"received 8103", "recalled 7990", "received 8104"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().post("reset", R"({"keepConnections":true})");
        alice->flushCallbacks();
        alice->events.clear();
        std::string metas;
        for (const auto& meta : c.metas) metas += (metas.empty() ? "" : ",") + meta;
        server().post("queue", R"({"queue":)" + jid("alice") + R"(,"keep":true,"metas":[)" + metas + "]}");
        limitPages(*alice->database, true);
        notify();
        // A second pull from key 0 proves that the first page was refused and asked for again, so
        // the limit is lifted only after the refusal has happened.
        EXPECT_EQ((std::vector<std::string>{"0", "0"}), pullKeys(2));
        limitPages(*alice->database, false);
        ASSERT_TRUE(alice->events.waitFor("received", 2));
        alice->flushCallbacks();
        EXPECT_EQ(c.events, alice->events.messageEvents());
    }
}

// An acknowledgement or recall whose write the store refuses for a reason of its own holds its page
// back: what came before it is reported once, nothing from it on is, and no key past the page
// leaves; once the store takes writes the page comes again, and the meta is applied and reported
// once.
TEST_F(RefusedPageTest, AnAcknowledgementOrRecallTheStoreRefusesHoldsItsPageBack) {
    auto out = sendOne("bob");
    push({chatMeta("8001")});
    ASSERT_TRUE(alice->events.waitFor("received 8001"));
    // The row, before and after fields describe the stored state, while applied looks at the
    // object or conversation in memory. Both are checked, since a refused write must leave neither
    // changed.
    struct Case {
        const char* name;
        const char* type;
        std::string acked;
        const char* event;
        std::string row;  // the query of what the meta changes
        std::function<bool()> applied;
        std::string before, after;
    };
    const std::string id = out->msgId();
    // The order matters: the first two cases set different flags of the same sent message, and the
    // recall comes last because it removes the other one. Bob's conversation then holds one
    // message out of two.
    const Case cases[] = {
        {"delivery", "DELIVER_ACK", id, "delivered",
         "SELECT isdelivered FROM message WHERE msgid = '" + id + "'", [&] { return out->isDeliverAcked(); },
         "0", "1"},
        {"read", "READ_ACK", id, "read", "SELECT isacked FROM message WHERE msgid = '" + id + "'",
         [&] { return out->isReadAcked(); }, "0", "1"},
        {"recall", "RECALL", "8001", "recalled", "SELECT count(*) FROM message WHERE msgid = '8001'",
         [&] {
             return alice->chat->conversationWithType("bob", KXConversation::CHAT, false)->messagesCount() ==
                    1;
         },
         "1", "0"},
    };
    int next = 8100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().post("reset", R"({"keepConnections":true})");
        alice->flushCallbacks();
        alice->events.clear();
        // Each case takes three new ids, 8100 to 8102 in the first, so a command from an earlier
        // case is not taken for one that was already reported.
        const std::string before = std::to_string(next++);
        const std::string meta = std::to_string(next++);
        const std::string after = std::to_string(next++);
        // Two a page: the meta and the command before it at key 0, the command after it at 102.
        server().post("queue", R"({"queue":)" + jid("alice") +
                                   R"(,"pageSize":2,"keyBase":100,"keep":true,"replace":true,"metas":[)" +
                                   commandMeta(before) + "," + ackMeta(meta, c.type, c.acked) + "," +
                                   commandMeta(after) + "]}");
        LogCapture log;
        {
            test::StoreWriteLock lock(alice->dbFile());
            notify();
            EXPECT_EQ((std::vector<std::string>{"0", "0", "0"}), pullKeys(3));
            alice->flushCallbacks();
            // The page was pulled three times and the command at its head handled each time, yet
            // it is reported once. The command on the next page has not been reached at all.
            EXPECT_EQ(std::vector<std::string>{"cmd " + before}, alice->events.messageEvents());
            // The page is pulled again meanwhile, and each try sets the flag until the store
            // refuses it: what counts is that it does not stay.
            EXPECT_TRUE(ChatUser::waitUntil([&] { return !c.applied(); }));
            EXPECT_EQ(c.before, alice->cli(c.row));
            EXPECT_FALSE(log.linesContaining("not reported, the store refused").empty());
        }
        // The lock ended with the block, so the next try succeeds. This command is on the second
        // page, so its event also shows that the queue moved on.
        ASSERT_TRUE(alice->events.waitFor("cmd " + after));
        alice->flushCallbacks();
        EXPECT_EQ(
            (std::vector<std::string>{"cmd " + before, std::string(c.event) + " " + c.acked, "cmd " + after}),
            alice->events.messageEvents());
        EXPECT_TRUE(c.applied());
        EXPECT_EQ(c.after, alice->cli(c.row));
        // The last pull while held may be the one whose page is taken.
        std::vector<std::string> keys = pullKeys(4);
        // Three pulls while the store was locked and one for the second page make four at the
        // least. Only the last may name 102; a 102 any earlier would mean the client had gone past
        // a page it had not finished.
        ASSERT_GE(keys.size(), 4u);
        EXPECT_EQ("102", keys.back());
        EXPECT_EQ(std::vector<std::string>(keys.size() - 1, "0"),
                  std::vector<std::string>(keys.begin(), keys.end() - 1));
    }
}

// An acknowledgement or recall refused for what its row holds would be refused again: it is logged
// and skipped, and the queue goes on.
TEST_F(RefusedPageTest, AnAcknowledgementOrRecallRefusedForItsContentIsSkipped) {
    auto out = sendOne("bob");
    push({chatMeta("8201")});
    ASSERT_TRUE(alice->events.waitFor("received 8201"));
    alice->flushCallbacks();
    alice->events.clear();
    // The triggers stop just the update of one row and the delete of another, so the store as such
    // still takes writes. The empty result shows that both were created without an error message.
    ASSERT_EQ("", alice->cli("CREATE TRIGGER refuse_update BEFORE UPDATE ON message WHEN OLD.msgid = '" +
                             out->msgId() +
                             "' BEGIN SELECT RAISE(ABORT, 'refused'); END; "
                             "CREATE TRIGGER refuse_delete BEFORE DELETE ON message WHEN OLD.msgid = '8201' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    server().post("queue", R"({"queue":)" + jid("alice") + R"(,"pageSize":2,"keyBase":100,"metas":[)" +
                               ackMeta("8202", "DELIVER_ACK", out->msgId()) + "," +
                               ackMeta("8203", "RECALL", "8201") + "," + commandMeta("8204") + "]}");
    LogCapture log;
    notify();
    ASSERT_TRUE(alice->events.waitFor("cmd 8204"));
    alice->flushCallbacks();
    EXPECT_EQ(std::vector<std::string>{"cmd 8204"}, alice->events.messageEvents());
    // Key 0 is pulled once, unlike when the store as a whole refuses: trying again would fail for
    // the same reason and block the queue for good.
    EXPECT_EQ((std::vector<std::string>{"0", "102"}), pullKeys(2));
    EXPECT_EQ(1u,
              log.linesContaining("acknowledgement of " + out->msgId() + " was refused by the store, skipped")
                  .size());
    EXPECT_EQ(1u, log.linesContaining("recall of 8201 was refused by the store, skipped").size());
    // Skipping leaves things as they were: the object's flag is unset, its row still says
    // undelivered, and the message whose delete was refused is still stored.
    EXPECT_FALSE(out->isDeliverAcked());
    EXPECT_EQ(
        "0|1",
        alice->cli("SELECT isdelivered, (SELECT count(*) FROM message WHERE msgid = '8201') FROM message "
                   "WHERE msgid = '" +
                   out->msgId() + "'"));
}

// A row refused for what it holds is skipped: the rest of its page is stored and reported, and the
// queue goes on.
TEST_F(RefusedPageTest, ARowRefusedForItsContentIsSkipped) {
    // Message 7002 is in the middle of the first page, so there is a row on either side that must
    // get through.
    ASSERT_EQ("", alice->cli("CREATE TRIGGER refuse BEFORE INSERT ON message WHEN NEW.msgid = '7002' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    server().post("queue", R"({"queue":)" + jid("alice") + R"(,"pageSize":3,"keyBase":100,"metas":[)" +
                               chatMeta("7001") + "," + chatMeta("7002") + "," + chatMeta("7003") + "," +
                               chatMeta("7004") + "]}");
    LogCapture log;
    notify();
    ASSERT_TRUE(alice->events.waitFor("received", 2));
    alice->flushCallbacks();
    EXPECT_EQ((std::vector<std::string>{"received 7001,7003", "received 7004"}), alice->events.messageEvents());
    // One pull for each page. The refused row did not bring the first page back, and 7004 came in
    // from key 103.
    EXPECT_EQ((std::vector<std::string>{"0", "103"}), pullKeys(2));
    EXPECT_EQ(1u, log.linesContaining("message 7002 was refused by the store, skipped").size());
    ASSERT_TRUE(ChatUser::waitUntil([&] { return uploadedAcks().size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"DELIVER_ACK 7001", "DELIVER_ACK 7003", "DELIVER_ACK 7004"}), uploadedAcks());
}

TEST_F(ReceiveTest, TranslationOfIncomingMessages) {
    const protocol::JID bob("bob", "org#app", "kalvexo.com", "r1");
    const protocol::JID me("alice", "org#app", "kalvexo.com", "");
    const std::string ownResource = alice->configManager->clientResource();
    // For refused cases the fields after the flag are fillers, since the loop leaves off before
    // reading them.
    struct Case {
        const char* name;
        std::unique_ptr<protocol::Message> in;
        bool refused;
        int direction;
        int chatType;
        const char* from;
        const char* conversation;
        bool read;
    };
    std::vector<Case> cases;
    for (int type : {0, 4, 5, 6}) cases.push_back({"refused type", wire(body(type, "bob", "alice"), 11, bob, me), true, 0, 0, "", "", false});
    cases.push_back({"group", wire(body(2, "bob", "g1"), 12, bob, protocol::JID("g1")), false, 1, 1, "bob", "g1", false});
    // With no sender in the body the one on the meta is used, so both the sender and the
    // conversation are bob.
    cases.push_back({"empty body sender", wire(body(1, "", "alice"), 13, bob, me), false, 1, 0, "bob", "bob", false});
    // A message alice sent herself is filed under the peer, counts as read and has the other
    // direction value.
    cases.push_back({"own, to a peer", wire(body(1, "alice", "bob"), 14, protocol::JID("alice", "", "", ownResource),
                                            protocol::JID("bob")),
                     false, 0, 0, "alice", "bob", true});
    // A message to oneself is told apart by the resource it came from. From r2 it counts as
    // incoming and unread, in the conversation alice/r2; from this client's own resource it is
    // outgoing and read, in the conversation alice.
    cases.push_back({"self from another device", wire(body(1, "alice", "alice"), 15,
                                                      protocol::JID("alice", "", "", "r2"), me),
                     false, 1, 0, "alice", "alice/r2", false});
    cases.push_back({"self from this device", wire(body(1, "alice", "alice"), 16,
                                                   protocol::JID("alice", "", "", ownResource), me),
                     false, 0, 0, "alice", "alice", true});
    cases.push_back({"forged sender", wire(body(1, "carol", "alice"), 17, bob, me), true, 0, 0, "", "", false});
    // The body's BOB is accepted against the meta's bob, so the sender check ignores case. The
    // spelling of the body is kept for both the sender and the conversation.
    cases.push_back({"mixed-case sender", wire(body(1, "BOB", "alice"), 18, bob, me), false, 1, 0, "BOB", "BOB", false});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = alice->chat->translateMessage(c.in.get());
        if (c.refused) {
            EXPECT_EQ(nullptr, message);
            continue;
        }
        ASSERT_TRUE(message);
        EXPECT_EQ(std::to_string(c.in->messageId()), message->msgId());
        EXPECT_EQ(c.direction, message->msgDirection());
        EXPECT_EQ(c.chatType, message->chatType());
        EXPECT_EQ(c.from, message->from());
        EXPECT_EQ(c.conversation, message->conversationId());
        EXPECT_EQ(c.read, message->isRead());
        EXPECT_EQ(KXMessage::SUCCESS, message->status());
        EXPECT_EQ(5000, message->timestamp());
    }
    EXPECT_EQ(nullptr, alice->chat->translateMessage(nullptr));
}

// A conversation's attachment folder is looked up (and made) for a message with an attachment
// only, not for every received message.
TEST_F(ReceiveTest, OnlyAMessageWithAnAttachmentMakesItsConversationsFolder) {
    const protocol::JID bob("bob", "org#app", "kalvexo.com", "r1");
    const protocol::JID me("alice", "org#app", "kalvexo.com", "");
    // The folder is checked to be absent first; otherwise its existence at the end would prove
    // nothing about the image.
    const std::string folder = alice->paths->downloadPath() + "/alice/bob";
    ASSERT_FALSE(std::filesystem::exists(folder));
    ASSERT_TRUE(alice->chat->translateMessage(wire(body(1, "bob", "alice"), 31, bob, me).get()));
    EXPECT_FALSE(std::filesystem::exists(folder)) << "a text message";

    auto* withImage = new protocol::MessageBody(protocol::MessageBody::CHAT, protocol::JID("bob"),
                                                protocol::JID("alice"),
                                                static_cast<protocol::MessageBodyContent*>(nullptr));
    auto* image = new protocol::MessageBodyContent(protocol::MessageBodyContent::IMAGE);
    image->setRemotePath("http://files/pic");
    withImage->addContent(image);
    auto message = alice->chat->translateMessage(wire(withImage, 32, bob, me).get());
    ASSERT_TRUE(message);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_EQ(1u, message->bodies().size());
    // The local path is the conversation's folder plus the last part of the remote path, here
    // "pic".
    EXPECT_EQ(folder + "/pic", message->bodies()[0]->cast<KXFileMessageBody>()->localPath());
}

TEST_F(ReceiveTest, TranslationOfContentsAndExtensions) {
    const protocol::JID bob("bob", "org#app", "kalvexo.com", "r1");
    auto* b = new protocol::MessageBody(protocol::MessageBody::CHAT, protocol::JID("bob"), protocol::JID("alice"),
                                        static_cast<protocol::MessageBodyContent*>(nullptr));
    using Content = protocol::MessageBodyContent;
    // The image gets a remote path and a key but no thumbnail of its own; the checks below expect
    // it to use those for the thumbnail too. The video is built the same way and its thumbnail
    // path stays empty.
    auto* image = new Content(Content::IMAGE);
    image->setRemotePath("http://i");
    image->setSecretKey("k");
    b->addContent(image);
    auto* video = new Content(Content::VIDEO);
    video->setRemotePath("http://v");
    b->addContent(video);
    auto* file = new Content(Content::FILE);
    // The largest unsigned 32-bit length: read through a signed 32-bit value it would become -1,
    // while 4294967295 is expected.
    file->setFileLength(0xffffffffu);
    b->addContent(file);
    auto* command = new Content(Content::COMMAND);
    command->setAction("go");
    command->addCommandParam(new protocol::KeyValue("s", std::string("v")));
    // Of the three parameters only the plain string is kept; this integer and the JSON string
    // after it are left out, hence one entry in params().
    command->addCommandParam(new protocol::KeyValue("i", int32_t{3}));
    auto* json = new protocol::KeyValue("j", std::string("{}"));
    json->setValueType(protocol::KeyValue::JSON_STRING);
    command->addCommandParam(json);
    b->addContent(command);
    b->addContent(new Content(static_cast<Content::ContentType>(9)));  // unknown: skipped
    auto* ext = new protocol::KeyValue("e", std::string("{\"a\":1}"));
    ext->setValueType(protocol::KeyValue::JSON_STRING);
    b->addExt(ext);
    b->addExt(new protocol::KeyValue("n", int64_t{-7}));
    // The last argument sets a route type on the meta, and it is this that the command body is
    // expected to show as online-only delivery.
    auto in = wire(b, 21, bob, protocol::JID("alice"), 1, 1);
    auto message = alice->chat->translateMessage(in.get());
    ASSERT_TRUE(message);
    const auto bodies = message->bodies();
    ASSERT_EQ(4u, bodies.size());
    auto* img = bodies[0]->cast<KXImageMessageBody>();
    EXPECT_EQ("http://i", img->thumbnailRemotePath());
    EXPECT_EQ("k", img->thumbnailSecretKey());
    EXPECT_EQ("", bodies[1]->cast<KXVideoMessageBody>()->thumbnailRemotePath());
    EXPECT_EQ(int64_t{0xffffffff}, bodies[2]->cast<KXFileMessageBody>()->fileLength());
    auto* cmd = bodies[3]->cast<KXCmdMessageBody>();
    ASSERT_EQ(1u, cmd->params().size());
    EXPECT_EQ("s", cmd->params()[0].first);
    EXPECT_TRUE(cmd->isDeliverOnlineOnly());
    // The command is the last of four bodies, so the check does not depend on a command being the
    // first or the only one.
    EXPECT_TRUE(alice->chat->isCommandMessage(message));
    const auto attributes = message->ext();
    ASSERT_EQ(2u, attributes.size());
    EXPECT_EQ(KXAttributeValue::JSONSTRING, attributes.get().at("e")->type());
    EXPECT_EQ(KXAttributeValue::INT64, attributes.get().at("n")->type());
    EXPECT_EQ(-7, attributes.get().at("n")->value<long long>());

    // Fields absent on the wire read as their defaults.
    auto* sparse = new protocol::MessageBody(protocol::MessageBody::CHAT, protocol::JID(""), protocol::JID(""),
                                             static_cast<protocol::MessageBodyContent*>(nullptr));
    sparse->addContent(new Content(Content::LOCATION));
    // An attribute with neither key nor value is dropped, so the message ends up with no
    // attributes.
    sparse->addExt(new protocol::KeyValue(pb::KeyValue()));
    auto bare = wire(sparse, 22, bob, protocol::JID("alice"));
    auto defaults = alice->chat->translateMessage(bare.get());
    ASSERT_TRUE(defaults);
    // Both names are empty in the body, so sender and receiver come from the meta.
    EXPECT_EQ("bob", defaults->from());
    EXPECT_EQ("alice", defaults->to());
    EXPECT_EQ(1u, defaults->bodies().size());
    EXPECT_TRUE(defaults->ext().empty());
    EXPECT_FALSE(alice->chat->isCommandMessage(defaults));
}

}  // namespace
}  // namespace kalvexo
