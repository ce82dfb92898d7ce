#include "chat/kxchatmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/kxchatmanagertestutil.h"
#include "model/message/kxcmdmessagebody.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxlocationmessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "protocol/chatclient.h"
#include "protocol/handlers.h"
#include "protocol/messagebody.h"
#include "protocol/status.h"
#include "protocol/syncdl.h"
#include "group/kxgroupmanager.h"
#include "protocol/generated/virlo.pb.h"
#include "runtime/kxthreadstart.h"
#include "store/kxdatabasetestutil.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::ChatUser;
using test::TestChatServer;

auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));

TestChatServer& server() { return gChat->server(); }

class ChatManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server().reset();
        alice = std::make_unique<ChatUser>(server(), dir.path(), "alice");
    }
    void TearDown() override { alice.reset(); }

    // The upload frames of CHAT metas so far.
    rapidjson::Document uploads(int count, const std::string& extra = "") {
        return server().waitFor(R"({"kind":"frame","exchange":"upload","ns":"CHAT","count":)" +
                                std::to_string(count) + extra + "}");
    }
    size_t uploadCount() {
        auto all = server().get("received?kind=frame&exchange=upload&ns=CHAT");
        return all.Size();
    }
    std::string decodeUpload(const rapidjson::Value& entry) {
        return test::protocDecode(dir, entry["record"]["meta"]["payload"].GetString(), "MessageBody",
                                  "messagebody.proto");
    }
    void ack(const std::string& script) { server().post("ack", script); }
    // A text of alice's to bob; attached adds an image body whose file is missing, which sends it
    // on the slow queue and waits for its row before the upload.
    std::shared_ptr<KXMessage> textToBob(const std::string& text, bool attached) {
        auto message = alice->text("bob", text);
        if (attached) {
            auto image = std::make_shared<KXImageMessageBody>();
            image->setLocalPath(dir.path() + "/none.png");
            message->addBody(image);
        }
        return message;
    }
    // A text to bob, sent by alice once logged in with the server holding its answer, as the
    // server has it; its final state is kept with no pass of the timer for 10 minutes.
    struct HeldText {
        std::shared_ptr<KXMessage> message;
        std::string localId;
    };
    HeldText heldText(const std::string& text) {
        alice->login();
        alice->chat->setFinalStateRetryDelays(std::chrono::minutes(10), std::chrono::minutes(10));
        alice->events.clear();
        ack(R"({"action":"hold"})");
        HeldText held{alice->text("bob", text), ""};
        held.localId = held.message->msgId();
        alice->chat->sendMessage(held.message);
        (void)uploads(1);
        return held;
    }
    // The server's successful answer to the message sent as localId, handed straight to alice's chat
    // manager (id 4242, time 77), as one that arrives after its sender stopped waiting.
    void answerLate(const std::string& localId) {
        pb::CommSyncDL late;
        late.set_meta_id(std::stoull(localId));
        late.set_server_id(4242);
        late.set_timestamp(77);
        alice->chat->handleSync(protocol::SyncDL(late.SerializeAsString()));
    }

    test::TempDir dir;
    std::unique_ptr<ChatUser> alice;
};

// ---- checks before a send -----------------------------------------------------------------------

TEST_F(ChatManagerTest, RefusedSendsReportThroughTheCallbackAndStoreNothing) {
    auto& events = alice->events;
    // Logged out: 201.
    auto early = alice->text("bob", "hi");
    alice->chat->sendMessage(early);
    ASSERT_TRUE(events.waitFor("fail " + early->msgId() + " 201"));
    alice->login();

    struct Case {
        const char* name;
        std::function<void(KXMessage&)> spoil;
        int code;
    };
    const Case cases[] = {
        {"no body", [](KXMessage& m) { m.clearBodies(); }, 500},
        {"empty id", [](KXMessage& m) { m.setMsgId(""); }, 500},
        {"another sender", [](KXMessage& m) { m.setFrom("mallory"); }, 500},
        {"no recipient", [](KXMessage& m) { m.setTo(""); }, 500},
        {"chat type 7", [](KXMessage& m) { m.setChatType(static_cast<KXMessage::KXChatType>(7)); }, 500},
        {"chat type -1", [](KXMessage& m) { m.setChatType(static_cast<KXMessage::KXChatType>(-1)); }, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = alice->text("bob", "hi");
        c.spoil(*message);
        alice->chat->sendMessage(message);
        ASSERT_TRUE(events.waitFor("fail " + message->msgId() + " " + std::to_string(c.code)));
        alice->flushCallbacks();
        EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message"));
    }
    alice->chat->sendMessage(nullptr);
    alice->chat->resendMessage(nullptr);
    EXPECT_EQ(0u, uploadCount());
}

TEST_F(ChatManagerTest, AnEmptySenderIsTheLoggedInUser) {
    alice->login();
    auto message = alice->text("bob", "hi");
    message->setFrom("");
    alice->chat->sendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("success"));
    EXPECT_EQ("alice", message->from());
    auto up = uploads(1);
    EXPECT_NE(std::string::npos, decodeUpload(up[0]).find("from {\n  name: \"alice\"\n}")) << decodeUpload(up[0]);
}

// ---- the server's answer ------------------------------------------------------------------------

TEST_F(ChatManagerTest, SendResultsFollowTheReplyTable) {
    alice->login();
    struct Case {
        const char* script;  // null: the default answer
        KXMessage::KXChatType chatType;
        int code;  // 0: success
    };
    const Case cases[] = {
        {nullptr, KXMessage::SINGLE, 0},
        {R"({"status":0,"reason":"blocked by mod_antispam"})", KXMessage::SINGLE, 0},
        {R"({"status":1,"reason":"blocked"})", KXMessage::SINGLE, 210},
        {R"({"status":1,"reason":"blocked"})", KXMessage::GROUP, 603},
        {R"({"status":1,"reason":"blocked"})", KXMessage::CHATROOM, 703},
        {R"({"status":1,"reason":"group not found"})", KXMessage::GROUP, 605},
        {R"({"status":1,"reason":"not in group or chatroom"})", KXMessage::GROUP, 602},
        {R"({"status":1,"reason":"Blocked"})", KXMessage::SINGLE, 303},
        {R"({"status":15,"reason":"muted"})", KXMessage::SINGLE, 215},
        {R"({"status":7,"reason":"sensitive words"})", KXMessage::SINGLE, 501},
        {R"({"status":7,"reason":"other"})", KXMessage::SINGLE, 303},
        {R"({"status":9})", KXMessage::SINGLE, 303},
    };
    int n = 0;
    size_t successes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "default");
        if (c.script) ack(c.script);
        auto message = alice->text(c.chatType == KXMessage::SINGLE ? "bob" : "g1", "m" + std::to_string(n++),
                                   c.chatType);
        const std::string localId = message->msgId();
        alice->chat->sendMessage(message);
        if (c.code == 0) {
            ASSERT_TRUE(alice->events.waitFor("success", ++successes));
            ASSERT_TRUE(alice->events.waitFor("status " + message->msgId() + " 0"));
            EXPECT_EQ(KXMessage::SUCCESS, message->status());
            EXPECT_NE(localId, message->msgId());  // the server's id
            alice->flushCallbacks();
            EXPECT_EQ("2", alice->cli("SELECT status FROM message WHERE msgid = '" + message->msgId() + "'"));
        } else {
            ASSERT_TRUE(alice->events.waitFor("fail " + localId + " " + std::to_string(c.code)));
            ASSERT_TRUE(alice->events.waitFor("status " + localId + " " + std::to_string(c.code)));
            EXPECT_EQ(KXMessage::FAIL, message->status());
            alice->flushCallbacks();
            ASSERT_TRUE(ChatUser::waitUntil(
                [&] { return alice->cli("SELECT status FROM message WHERE msgid = '" + localId + "'") == "3"; }));
        }
    }
    EXPECT_FALSE(alice->chat->isSending(""));
}

// The answer names the message's server id and the server's time: both go into the message and
// into its row, which the conversation sorts by.
TEST_F(ChatManagerTest, AnAnswerGivesTheMessageTheServersIdAndTime) {
    alice->login();
    ack(R"({"serverId":"9001","record":{"timestamp":"1700000000123"}})");
    auto message = alice->text("bob", "stamped");
    ASSERT_NE(1700000000123, message->timestamp());
    alice->chat->sendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("success 9001")) << alice->events.dump();
    ASSERT_TRUE(alice->events.waitFor("status 9001 0"));
    EXPECT_EQ(1700000000123, message->timestamp());
    EXPECT_EQ("9001|2|1700000000123", alice->cli("SELECT msgid, status, servertime FROM message"));
}

TEST_F(ChatManagerTest, HandledCallbacksKeepTheListenersOut) {
    alice->login();
    auto message = alice->text("bob", "hi");
    message->setCallback(test::recordingCallback(alice->events, message, true));
    alice->chat->sendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("success"));
    alice->flushCallbacks();
    EXPECT_EQ(0u, alice->events.count("status"));
}

TEST(ChatManagerResultCodes, StatusTable) {
    struct Case {
        int code;  // -2: no status at all
        const char* reason;
        int chatType;
        int want;
    };
    const Case cases[] = {
        {-2, "", 0, 0},        {0, "x", 0, 0},         {1, "blocked", -1, 0},
        {-1, "", 0, 303},      {1, "exceed recall time limit", 0, 504},
        {1, "message recall disabled", 0, 505},
    };
    for (const Case& c : cases) {
        std::unique_ptr<protocol::Status> status;
        if (c.code != -2) {
            pb::Status record;
            if (c.code >= 0) record.set_error_code(static_cast<pb::Status_ErrorCode>(c.code));
            record.set_reason(c.reason);
            status = std::make_unique<protocol::Status>(record);
        }
        EXPECT_EQ(c.want, KXChatManager::resultCodeForStatus(status.get(), c.chatType)) << c.code << c.reason;
    }
}

// ---- worker timelines ---------------------------------------------------------------------------

TEST_F(ChatManagerTest, DroppedAcksFailWith300AfterAReconnectEach) {
    alice->login();
    alice->chat->setSendAckWaitMs(500);
    ack(R"({"action":"drop","times":-1})");
    auto message = alice->text("bob", "lost");
    alice->chat->sendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("fail " + message->msgId() + " 300"));
    EXPECT_EQ(2u, uploadCount());
    EXPECT_EQ(KXMessage::FAIL, message->status());
    EXPECT_EQ("3", alice->cli("SELECT status FROM message"));
    EXPECT_EQ(1u, alice->events.count("fail"));
}

TEST_F(ChatManagerTest, DuplicatedAndHeldAcksSettleOnce) {
    alice->login();
    ack(R"({"action":"duplicate","copies":3})");
    auto first = alice->text("bob", "one");
    alice->chat->sendMessage(first);
    ASSERT_TRUE(alice->events.waitFor("success"));

    ack(R"({"action":"hold"})");
    auto second = alice->text("bob", "two");
    const std::string localId = second->msgId();
    alice->chat->sendMessage(second);
    (void)uploads(2);
    EXPECT_EQ(KXMessage::DELIVERING, second->status());
    server().post("release");
    ASSERT_TRUE(alice->events.waitFor("success", 2));
    alice->flushCallbacks();
    EXPECT_EQ(2u, alice->events.count("success"));
    EXPECT_EQ(2u, uploadCount());
    EXPECT_NE(localId, second->msgId());
    EXPECT_EQ("2|2", alice->cli("SELECT count(*), sum(status) / 2 FROM message"));
}

TEST_F(ChatManagerTest, ALinkClosedDuringTheWaitSendsAgainOnTheNextLink) {
    alice->login();
    // Only the worker asks for the next link: a planned reconnect of the session that came at the
    // same time would close the link the worker had just sent on.
    alice->session->setDelayUnitMs(600000);
    ack(R"({"action":"hold"})");
    auto message = alice->text("bob", "again");
    alice->chat->sendMessage(message);
    (void)uploads(1);
    server().post("close", "{}");
    ASSERT_TRUE(alice->events.waitFor("success")) << alice->events.dump();
    EXPECT_EQ(2u, uploadCount());
    EXPECT_EQ(1u, alice->events.count("success"));
}

TEST_F(ChatManagerTest, AConnectReportThatComesLateCancelsNoWaitOfTheNewLink) {
    alice->login();
    // The callback thread is busy while the link goes down and comes back.
    std::promise<void> gate;
    auto open = gate.get_future().share();
    alice->session->getCallbackThread()->executeTask([open] { open.wait(); });
    // The worker's reconnect brings the link back, not a planned one of the session racing it.
    alice->session->setDelayUnitMs(600000);
    server().post("close", "{}");
    ASSERT_TRUE(ChatUser::waitUntil([&] { return !alice->session->isConnected(); }));
    ack(R"({"action":"hold"})");
    auto message = alice->text("bob", "once");
    alice->chat->sendMessage(message);  // the worker waits for the link
    (void)uploads(1);                   // sent on the new link
    gate.set_value();
    alice->flushCallbacks();  // the late disconnect and connect reports have run
    server().post("release");
    ASSERT_TRUE(alice->events.waitFor("success"));
    EXPECT_EQ(1u, uploadCount());
}

// The row of a sent message is written behind by its conversation's worker, held here: the frame
// does not leave before the row is stored, and the send goes on once it is.
TEST_F(ChatManagerTest, AMessageGoesOnTheWireOnlyOnceItsRowIsStored) {
    alice->login();
    std::promise<void> gate;
    struct Opener {
        std::promise<void>& gate;
        bool open = false;
        void operator()() {
            if (!open) gate.set_value();
            open = true;
        }
        ~Opener() { (*this)(); }
    } opener{gate};
    auto held = gate.get_future().share();
    alice->chat->conversationManager()->taskQueue()->addTask([held] { held.wait(); });
    auto message = alice->text("bob", "stored first");
    alice->chat->sendMessage(message);
    // A frame that must not leave can only be waited for with a bound; a wrong one leaves at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, uploadCount());
    EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message"));
    opener();
    ASSERT_TRUE(alice->events.waitFor("success"));
    EXPECT_EQ(1u, uploadCount());
    EXPECT_EQ(message->msgId() + "|2", alice->cli("SELECT msgid, status FROM message"));
}

// A message whose row the store refuses is never sent: it fails with 3 and the server sees no
// frame. Sent again once the store takes writes, it is stored and sent.
TEST_F(ChatManagerTest, ASendWhoseRowTheStoreRefusesFailsWith3AndSendsNothing) {
    alice->login();
    struct Case {
        const char* name;
        bool lock;      // a second connection holds a write transaction
        bool trigger;   // else a trigger refuses the row
        bool attached;  // an image body: the row is waited for before the upload
    };
    const Case cases[] = {
        {"store locked", true, false, false},
        {"row refused", false, true, false},
        {"store locked, with an attachment", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alice->events.clear();
        auto message = textToBob(c.name, c.attached);
        const std::string localId = message->msgId();
        std::unique_ptr<test::StoreWriteLock> lock;
        if (c.lock) lock = std::make_unique<test::StoreWriteLock>(alice->dbFile());
        if (c.trigger) {
            ASSERT_EQ("", alice->cli("CREATE TRIGGER refuse BEFORE INSERT ON message "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        }
        test::LogCapture log;
        alice->chat->sendMessage(message);
        ASSERT_TRUE(alice->events.waitFor("fail " + localId + " 3")) << alice->events.dump();
        ASSERT_TRUE(alice->events.waitFor("status " + localId + " 3"));
        EXPECT_EQ(KXMessage::FAIL, message->status());
        EXPECT_FALSE(alice->chat->isSending(localId));
        EXPECT_EQ(0u, uploadCount());
        EXPECT_EQ(1u, log.linesContaining(localId + " not sent, the store refused its row").size());
        if (lock) lock->release();
        if (c.trigger) {
            ASSERT_EQ("", alice->cli("DROP TRIGGER refuse;"));
        }
        EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message"));
        auto conversation = alice->chat->conversationWithType("bob", KXConversation::CHAT, false);
        ASSERT_TRUE(conversation);
        EXPECT_EQ(0, conversation->messagesCount());
    }
    // The last one again, text only, now that the store takes it.
    auto message = alice->text("bob", "again");
    const std::string localId = message->msgId();
    {
        test::StoreWriteLock lock(alice->dbFile());
        alice->chat->sendMessage(message);
        ASSERT_TRUE(alice->events.waitFor("fail " + localId + " 3"));
    }
    alice->chat->resendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("success"));
    EXPECT_NE(localId, message->msgId());
    EXPECT_EQ(1u, uploadCount());
    EXPECT_EQ(message->msgId() + "|2", alice->cli("SELECT msgid, status FROM message"));
}

// The final state refused after the server's answer: the server has the message, so the send
// still succeeds (a failure would have it sent twice), the refusal is logged, and the final state
// is kept and written again, with a doubling delay, until the store takes it. Reads meanwhile
// show the final state. A chain of sends meets the lock: the first answer held, the others
// answered at once.
TEST_F(ChatManagerTest, AFinalStateTheStoreRefusesAfterTheAnswerIsWrittenOnceItTakesWrites) {
    alice->login();
    alice->chat->setFinalStateRetryDelays(std::chrono::milliseconds(20), std::chrono::milliseconds(80));
    ack(R"({"action":"hold"})");
    std::vector<std::shared_ptr<KXMessage>> messages;
    std::vector<std::string> localIds;
    for (const char* text : {"one", "two", "three"}) {
        messages.push_back(alice->text("bob", text));
        localIds.push_back(messages.back()->msgId());
        alice->chat->sendMessage(messages.back());
    }
    (void)uploads(1);
    ASSERT_TRUE(ChatUser::waitUntil([&] { return alice->cli("SELECT count(*) FROM message") == "3"; }));
    test::LogCapture log;
    std::vector<std::string> serverIds;
    std::vector<std::string> serverTimes;
    {
        test::StoreWriteLock lock(alice->dbFile());
        server().post("release");
        ASSERT_TRUE(alice->events.waitFor("success", 3)) << alice->events.dump();
        alice->flushCallbacks();
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(KXMessage::SUCCESS, messages[i]->status());
            EXPECT_NE(localIds[i], messages[i]->msgId());
            serverIds.push_back(messages[i]->msgId());
            serverTimes.push_back(std::to_string(messages[i]->timestamp()));
            EXPECT_EQ(1u, log.linesContaining("the store refused the final state of " + serverIds[i]).size());
        }
        // Tried again while refused: 20 ms, then doubled up to 80.
        ASSERT_TRUE(ChatUser::waitUntil([&] { return log.linesContaining("written again in").size() >= 4; }));
        const auto retries = log.linesContaining("written again in");
        const char* const delays[] = {"in 20 ms", "in 40 ms", "in 80 ms", "in 80 ms"};
        for (size_t i = 0; i < 4; ++i) EXPECT_NE(std::string::npos, retries[i].find(delays[i])) << retries[i];

        // The file still holds the rows as they were; reads hand out the final states, also with
        // no one else holding the messages.
        EXPECT_EQ(localIds[0] + "|0\n" + localIds[1] + "|0\n" + localIds[2] + "|0",
                  alice->cli("SELECT msgid, status FROM message ORDER BY msgid"));
        messages.clear();
        for (const auto& id : serverIds) {
            auto read = alice->chat->getMessage(id);
            ASSERT_TRUE(read) << id;
            EXPECT_EQ(id, read->msgId());
            EXPECT_EQ(KXMessage::SUCCESS, read->status());
        }
        auto conversation = alice->chat->conversationWithType("bob", KXConversation::CHAT, false);
        ASSERT_TRUE(conversation);
        const auto page = conversation->loadMoreMessages("", 10, KXConversation::UP);
        ASSERT_EQ(3u, page.size());
        for (const auto& read : page) {
            EXPECT_EQ(1, std::count(serverIds.begin(), serverIds.end(), read->msgId())) << read->msgId();
            EXPECT_EQ(KXMessage::SUCCESS, read->status());
        }
    }
    const std::string want = serverIds[0] + "|2\n" + serverIds[1] + "|2\n" + serverIds[2] + "|2";
    ASSERT_TRUE(ChatUser::waitUntil([&] {
        return alice->cli("SELECT msgid, status FROM message ORDER BY msgid") == want;
    })) << alice->cli("SELECT msgid, status FROM message ORDER BY msgid");
    for (size_t i = 0; i < serverIds.size(); ++i) {
        EXPECT_EQ(serverTimes[i],
                  alice->cli("SELECT servertime FROM message WHERE msgid = '" + serverIds[i] + "'"));
    }
    EXPECT_EQ(3u, uploadCount());
    EXPECT_EQ(3u, alice->events.count("success"));

    // Once all is written, the next refusal starts over at the first delay.
    ack(R"({"action":"hold"})");
    auto next = alice->text("bob", "four");
    alice->chat->sendMessage(next);
    (void)uploads(4);
    {
        test::StoreWriteLock lock(alice->dbFile());
        server().post("release");
        ASSERT_TRUE(alice->events.waitFor("success", 4));
        ASSERT_TRUE(ChatUser::waitUntil([&] { return log.linesContaining("written again in").size() >= 5; }));
        const auto retries = log.linesContaining("written again in");
        EXPECT_NE(std::string::npos, retries[4].find("in 20 ms")) << retries[4];
    }
    ASSERT_TRUE(ChatUser::waitUntil([&] {
        return alice->cli("SELECT status FROM message WHERE msgid = '" + next->msgId() + "'") == "2";
    }));
    EXPECT_EQ("4", alice->cli("SELECT count(*) FROM message"));
}

// A logout tries the kept final states once more: one the store takes then is written, one still
// refused is logged as not written.
TEST_F(ChatManagerTest, ALogoutTriesAKeptFinalStateOnceMore) {
    struct Case {
        const char* name;
        bool releasedBeforeLogout;
    };
    const Case cases[] = {{"released before the logout", true}, {"still locked at the logout", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [message, localId] = heldText(c.name);
        test::LogCapture log;
        auto lock = std::make_unique<test::StoreWriteLock>(alice->dbFile());
        server().post("release");
        ASSERT_TRUE(alice->events.waitFor("success")) << alice->events.dump();
        const std::string serverId = message->msgId();
        if (c.releasedBeforeLogout) lock.reset();
        alice->session->logout();
        alice->chat->onDestroy();
        const auto lost = log.linesContaining("not written: " + serverId);
        if (c.releasedBeforeLogout) {
            EXPECT_TRUE(lost.empty());
            EXPECT_EQ("2", alice->cli("SELECT status FROM message WHERE msgid = '" + serverId + "'"));
            EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message WHERE msgid = '" + localId + "'"));
        } else {
            ASSERT_EQ(1u, lost.size());
            EXPECT_NE(std::string::npos, lost[0].find(localId)) << lost[0];
            lock.reset();
            EXPECT_EQ("0", alice->cli("SELECT status FROM message WHERE msgid = '" + localId + "'"));
        }
        server().reset();
    }
}

// A stop of the kept final states' timer that lands in a pass, once the pass has counted what is
// left and before it starts the next one (here a logout's, made from within the pass), holds: the
// timer does not fire again.
TEST_F(ChatManagerTest, AStopDuringAPassOfTheKeptFinalStatesHolds) {
    const auto [message, localId] = heldText("stopped");
    constexpr auto kDelay = std::chrono::milliseconds(20);
    alice->chat->setFinalStateRetryDelays(kDelay, kDelay);
    std::mutex mutex;
    std::vector<size_t> passes;
    std::atomic<bool> stopped{false};
    alice->chat->setFinalStatePassProbe([&](size_t left) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            passes.push_back(left);
        }
        if (left > 0 && !stopped.exchange(true)) alice->chat->onDestroy();
    });
    {
        test::StoreWriteLock lock(alice->dbFile());
        server().post("release");
        ASSERT_TRUE(alice->events.waitFor("success")) << alice->events.dump();
        ASSERT_TRUE(ChatUser::waitUntil([&] { return stopped.load(); }));
        std::this_thread::sleep_for(kDelay * 15);
    }
    alice->chat->setFinalStatePassProbe(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(std::vector<size_t>{1}, passes);
}

// A recall of a message whose final state is still kept names the server's id: the kept state is
// written first, so the row goes and a later pass or the logout does not bring it back.
TEST_F(ChatManagerTest, ARecallOfAMessageWithAKeptFinalStateRemovesItsRow) {
    struct Case {
        const char* name;
        bool own;  // recalled here; else by another device of the sender
    };
    const Case cases[] = {{"recalled here", true}, {"recalled by another device", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [message, localId] = heldText(c.name);
        {
            test::StoreWriteLock lock(alice->dbFile());
            server().post("release");
            ASSERT_TRUE(alice->events.waitFor("success")) << alice->events.dump();
        }
        const std::string serverId = message->msgId();
        ASSERT_EQ(localId + "|0", alice->cli("SELECT msgid, status FROM message WHERE msgid IN ('" + localId +
                                             "', '" + serverId + "')"));
        if (c.own) {
            KXError error;
            alice->chat->recallMessage(message, error);
            EXPECT_EQ(0, error.code);
        } else {
            server().post("push", R"({"command":"SYNC","record":{"metas":[{"id":"9101","from":)" +
                                      test::jid("alice", "r2") + R"(,"to":)" + test::jid("bob") +
                                      R"(,"ns":"CHAT","body":{"type":"RECALL","from":{"name":"alice"},)"
                                      R"("to":{"name":"bob"},"ack_message_id":")" +
                                      serverId + R"("}}]}})");
            ASSERT_TRUE(alice->events.waitFor("recalled " + serverId)) << alice->events.dump();
        }
        const std::string rows =
            "SELECT count(*) FROM message WHERE msgid IN ('" + localId + "', '" + serverId + "')";
        EXPECT_EQ("0", alice->cli(rows));
        alice->session->logout();
        alice->chat->onDestroy();
        EXPECT_EQ("0", alice->cli(rows));
        server().reset();
    }
}

// A message whose final state is kept has its row under the run's id still: a removal, a removal
// or clearing of its conversation, an update and a read mark by the server's id act on that row,
// and neither the timer's next pass nor the logout's brings a removed message back. The store
// takes deletes but refuses the kept state (a trigger rolls it back) until the change is made; a
// second kept send, to carol and written after the first, shows the timer's pass has run.
TEST_F(ChatManagerTest, AChangeOfAMessageWithAKeptFinalStateActsOnItsRow) {
    enum class Change { kRemove, kRemoveConversation, kClearConversation, kUpdate, kReadMark };
    struct Case {
        const char* name;
        Change change;
        bool timerPass;  // else the logout's
    };
    const Case cases[] = {
        {"removed, the timer's pass", Change::kRemove, true},
        {"removed, the logout's pass", Change::kRemove, false},
        {"conversation removed, the timer's pass", Change::kRemoveConversation, true},
        {"conversation removed, the logout's pass", Change::kRemoveConversation, false},
        {"conversation cleared, the timer's pass", Change::kClearConversation, true},
        {"conversation cleared, the logout's pass", Change::kClearConversation, false},
        {"updated, the logout's pass", Change::kUpdate, false},
        {"marked unread, the logout's pass", Change::kReadMark, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alice->login();
        const auto delay = c.timerPass ? std::chrono::milliseconds(20) : std::chrono::minutes(10);
        alice->chat->setFinalStateRetryDelays(delay, delay);
        alice->events.clear();
        ack(R"({"action":"hold"})");
        auto message = alice->text("bob", c.name);
        auto witness = alice->text("carol", c.name);
        const std::string localId = message->msgId();
        const std::string witnessId = witness->msgId();
        alice->chat->sendMessage(message);
        alice->chat->sendMessage(witness);
        (void)uploads(1);
        ASSERT_TRUE(ChatUser::waitUntil([&] {
            return alice->cli("SELECT count(*) FROM message WHERE msgid IN ('" + localId + "', '" +
                              witnessId + "')") == "2";
        }));
        ASSERT_EQ("", alice->cli("CREATE TRIGGER hold BEFORE UPDATE ON message "
                                 "BEGIN SELECT RAISE(ROLLBACK, 'held'); END;"));
        server().post("release");
        ASSERT_TRUE(alice->events.waitFor("success", 2)) << alice->events.dump();
        const std::string serverId = message->msgId();
        ASSERT_NE(localId, serverId);
        const std::string rows = "SELECT msgid, status, islistened, isread FROM message WHERE msgid IN ('" +
                                 localId + "', '" + serverId + "')";
        const std::string read = message->isRead() ? "1" : "0";
        const std::string marked = message->isRead() ? "0" : "1";
        ASSERT_EQ(localId + "|0|0|" + read, alice->cli(rows));

        auto conversation = alice->chat->conversationWithType("bob", KXConversation::CHAT, false);
        ASSERT_TRUE(conversation);
        std::string want;
        std::string wantAfterPass;
        switch (c.change) {
            case Change::kRemove: {
                const int count = conversation->messagesCount();
                EXPECT_TRUE(conversation->removeMessage(message));
                EXPECT_EQ(count - 1, conversation->messagesCount());
                break;
            }
            case Change::kRemoveConversation:
                alice->chat->removeConversation("bob", true);
                break;
            case Change::kClearConversation:
                EXPECT_TRUE(conversation->clearAllMessages());
                alice->chat->conversationManager()->flushWrites();
                break;
            case Change::kUpdate:
                ASSERT_EQ("", alice->cli("DROP TRIGGER hold;"));
                message->setIsListened(true);
                EXPECT_TRUE(conversation->updateMessage(message));
                want = serverId + "|2|1|" + read;
                break;
            case Change::kReadMark:
                ASSERT_EQ("", alice->cli("DROP TRIGGER hold;"));
                EXPECT_TRUE(conversation->markMessageAsRead(serverId, !message->isRead()));
                alice->chat->conversationManager()->flushWrites();
                want = localId + "|0|0|" + marked;
                wantAfterPass = serverId + "|2|0|" + marked;
                break;
        }
        EXPECT_EQ(want, alice->cli(rows));
        if (!wantAfterPass.empty()) want = wantAfterPass;
        if (c.change != Change::kUpdate && c.change != Change::kReadMark) {
            ASSERT_EQ("", alice->cli("DROP TRIGGER hold;"));
        }
        if (c.timerPass) {
            const std::string witnessRow =
                "SELECT status FROM message WHERE msgid = '" + witness->msgId() + "'";
            ASSERT_NE(witnessId, witness->msgId());
            ASSERT_TRUE(ChatUser::waitUntil([&] { return alice->cli(witnessRow) == "2"; }));
            EXPECT_EQ(want, alice->cli(rows));
        }
        alice->session->logout();
        alice->chat->onDestroy();
        EXPECT_EQ(want, alice->cli(rows));
        server().reset();
    }
}

// An answer that comes after the worker's wait ran out renames the message and nothing more: the
// worker sends again, and only the answer it waits for ends the run, with one report.
TEST_F(ChatManagerTest, AnAnswerAfterTheWaitRanOutLeavesTheRunToTheWorker) {
    struct Case {
        const char* name;
        bool lockedAtLateAnswer;  // the rename the late answer brings is refused
    };
    const Case cases[] = {{"store open", false}, {"store locked at the late answer", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        test::TempDir caseDir;
        alice = std::make_unique<ChatUser>(server(), caseDir.path(), "alice");
        alice->login();
        alice->session->setDelayUnitMs(600000);  // only the worker reconnects
        alice->chat->setSendAckWaitMs(300);
        ack(R"({"action":"drop"})");
        // The worker's reconnect is answered only once released, which keeps it out of any wait meanwhile.
        server().post("provision", R"({"hold":true})");
        auto message = alice->text("bob", "late");
        const std::string localId = message->msgId();
        alice->chat->sendMessage(message);
        (void)server().waitFor(R"({"kind":"frame","exchange":"login","count":2})");
        // Past its first wait: the next one waits as long as the service would.
        alice->chat->setSendAckWaitMs(KXChatManager::kDefaultSendAckWaitMs);
        {
            std::unique_ptr<test::StoreWriteLock> lock;
            if (c.lockedAtLateAnswer) lock = std::make_unique<test::StoreWriteLock>(alice->dbFile());
            answerLate(localId);
        }
        alice->flushCallbacks();
        EXPECT_EQ(0u, alice->events.count("success"));
        EXPECT_EQ("4242", message->msgId());
        EXPECT_EQ(77, message->timestamp());
        EXPECT_EQ((c.lockedAtLateAnswer ? localId : std::string("4242")) + "|0",
                  alice->cli("SELECT msgid, status FROM message"));
        server().post("release");

        // The run's end takes the rename with it.
        ASSERT_TRUE(alice->events.waitFor("success 4242")) << alice->events.dump();
        alice->flushCallbacks();
        EXPECT_EQ(1u, alice->events.count("success"));
        EXPECT_EQ(2u, uploadCount());
        // The answer the worker waited for names the renamed message: the first answer's time stays.
        EXPECT_EQ(77, message->timestamp());
        EXPECT_EQ("4242|2|77", alice->cli("SELECT msgid, status, servertime FROM message"));
        alice.reset();
    }
}

// Made before alice's chat manager (which is made again after it), it sees each link's onConnect
// on the receive thread after the session, which wakes a worker waiting for the link, and before
// the chat manager's record of the link. On the second link it holds the thread there until
// opened; linkRecorded() tells when the chat manager has seen that link.
class SecondConnectGate {
public:
    explicit SecondConnectGate(ChatUser& user) : mClient(*user.session->getChatClient()) {
        user.chat->removeListener(&user.events);
        user.session->removeConnectionListener(user.chat.get());
        user.chat->onDestroy();
        user.chat.reset();
        mClient.registerConnectionListener(&mBefore);
        user.chat = std::make_unique<KXChatManager>(user.configManager, user.session, user.database);
        user.session->addConnectionListener(user.chat.get());
        user.chat->addListener(&user.events);
        mClient.registerConnectionListener(&mAfter);
    }
    ~SecondConnectGate() {
        open();
        mClient.removeConnectionListener(&mAfter);
        mClient.removeConnectionListener(&mBefore);
    }
    void open() {
        std::call_once(mOpenedOnce, [this] { mOpened.set_value(); });
    }
    bool linkRecorded() { return mRecorded.wait_for(test::kChatEventWait) == std::future_status::ready; }

private:
    class Watch : public protocol::ConnectionListener {
    public:
        explicit Watch(std::function<void(int)> onLink) : mOnLink(std::move(onLink)) {}
        void onConnect() override { mOnLink(++mLinks); }
        void onDisconnect(protocol::ConnectionError /*error*/) override {}
        bool onTLSConnect(const protocol::CertInfo& /*info*/) override { return false; }
        void onPong() override {}
        void onRedirect(const std::string& /*host*/, int32_t /*port*/) override {}

    private:
        std::function<void(int)> mOnLink;
        std::atomic<int> mLinks{0};
    };

    protocol::ChatClient& mClient;
    std::promise<void> mOpened;
    std::shared_future<void> mOpen = mOpened.get_future().share();
    std::once_flag mOpenedOnce;
    std::promise<void> mRecordedPromise;
    std::future<void> mRecorded = mRecordedPromise.get_future();
    Watch mBefore{[this](int link) {
        if (link == 2) mOpen.wait();
    }};
    Watch mAfter{[this](int link) {
        if (link == 2) mRecordedPromise.set_value();
    }};
};

TEST_F(ChatManagerTest, AWaitBegunOnALinkNotYetRecordedOutlivesThatLinksConnectReport) {
    // The worker's own reconnect closes the link without a report of its going down; it sends
    // again as soon as the session has the next link, before the chat manager has recorded it.
    SecondConnectGate gate(*alice);
    alice->login();
    alice->session->setDelayUnitMs(600000);  // only the worker reconnects
    alice->chat->setSendAckWaitMs(300);
    ack(R"({"action":"drop"})");
    ack(R"({"action":"hold"})");
    server().post("provision", R"({"hold":true})");
    auto message = alice->text("bob", "kept");
    alice->chat->sendMessage(message);
    (void)server().waitFor(R"({"kind":"frame","exchange":"login","count":2})");
    alice->chat->setSendAckWaitMs(KXChatManager::kDefaultSendAckWaitMs);
    // The link's connect report waits on the callback thread until the link is recorded.
    std::promise<void> callbacks;
    auto callbacksOpen = callbacks.get_future().share();
    alice->session->getCallbackThread()->executeTask([callbacksOpen] { callbacksOpen.wait(); });
    server().post("release");
    (void)uploads(2);  // sent on the new link
    gate.open();
    ASSERT_TRUE(gate.linkRecorded());
    callbacks.set_value();
    alice->flushCallbacks();  // the connect report has run
    server().post("release");
    ASSERT_TRUE(alice->events.waitFor("success")) << alice->events.dump();
    alice->flushCallbacks();
    EXPECT_EQ(1u, alice->events.count("success"));
    EXPECT_EQ(0u, alice->events.count("fail"));
    EXPECT_EQ(2u, uploadCount());
}

TEST_F(ChatManagerTest, LogoutDuringAWaitSettlesOnceWith201) {
    alice->login();
    ack(R"({"action":"hold"})");
    auto message = alice->text("bob", "bye");
    const std::string localId = message->msgId();
    alice->chat->sendMessage(message);
    (void)uploads(1);
    alice->session->logout();
    alice->chat->onDestroy();
    ASSERT_TRUE(alice->events.waitFor("fail " + localId + " 201"));
    EXPECT_EQ(KXMessage::FAIL, message->status());
    EXPECT_EQ("3", alice->cli("SELECT status FROM message WHERE msgid = '" + localId + "'"));
    (void)server().post("release");
    ASSERT_TRUE(ChatUser::waitUntil([&] { return !alice->chat->isSending(localId); }));
    // An answer that comes after the message was settled changes nothing.
    answerLate(localId);
    alice->flushCallbacks();
    EXPECT_EQ(1u, alice->events.count("fail"));
    EXPECT_EQ(localId, message->msgId());
    EXPECT_EQ("3", alice->cli("SELECT status FROM message WHERE msgid = '" + localId + "'"));
    EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message WHERE msgid = '4242'"));
}

TEST_F(ChatManagerTest, ForcedLogoutDuringAWaitSettlesOnceWith201) {
    alice->login();
    ack(R"({"action":"hold"})");
    auto message = alice->text("bob", "kicked");
    const std::string localId = message->msgId();
    alice->chat->sendMessage(message);
    (void)uploads(1);
    server().post("push", R"({"command":"SYNC","record":{"metas":[{"id":"7003","ns":"STATISTIC","body":)"
                          R"({"operation":"USER_LOGIN_ANOTHER_DEVICE"}}]}})");
    ASSERT_TRUE(alice->events.waitFor("fail " + localId + " 201"));
    ASSERT_TRUE(ChatUser::waitUntil([&] { return alice->session->loginState() == 0; }));
    EXPECT_EQ("3", alice->cli("SELECT status FROM message WHERE msgid = '" + localId + "'"));
    alice->flushCallbacks();
    EXPECT_EQ(1u, alice->events.count("fail"));
}

// ---- resend ---------------------------------------------------------------------------------------

TEST_F(ChatManagerTest, ResendReportsDeliveringThenTheNewOutcome) {
    alice->login();
    ack(R"({"status":9})");
    auto message = alice->text("bob", "retry");
    const std::string localId = message->msgId();
    alice->chat->sendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("status " + localId + " 303"));
    alice->events.clear();
    // The answer is held until the delivering report is in: the listener reads the shared
    // message when its report runs, and an answer that came first would have renamed it.
    ack(R"({"action":"hold"})");
    alice->chat->resendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("status " + localId + " 0"));
    (void)uploads(2);
    server().post("release");
    ASSERT_TRUE(alice->events.waitFor("success"));
    ASSERT_TRUE(alice->events.waitFor("status " + message->msgId() + " 0"));
    const auto seen = alice->events.messageEvents();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ("status " + localId + " 0", seen[0]);
    EXPECT_EQ("success " + message->msgId(), seen[1]);
    EXPECT_EQ("status " + message->msgId() + " 0", seen[2]);
    EXPECT_EQ("2", alice->cli("SELECT status FROM message WHERE msgid = '" + message->msgId() + "'"));
}

TEST_F(ChatManagerTest, ASecondSendOfAPooledMessageDoesNothing) {
    alice->login();
    ack(R"({"action":"hold"})");
    auto message = alice->text("bob", "twice");
    {
        test::LogCapture log;
        alice->chat->sendMessage(message);
        alice->chat->resendMessage(message);
        alice->chat->sendMessage(message);
        EXPECT_EQ(2u, log.linesContaining("is being sent already").size());
    }
    (void)uploads(1);
    server().post("release");
    ASSERT_TRUE(alice->events.waitFor("success"));
    alice->flushCallbacks();
    EXPECT_EQ(1u, uploadCount());
    EXPECT_EQ(1u, alice->events.count("success"));
    EXPECT_EQ("1", alice->cli("SELECT count(*) FROM message"));
}

// ---- no thread for the send -------------------------------------------------------------------------

// A send whose worker cannot be started, as at the process's thread limit, fails with 1 and is
// reported once, its row failed too; its queue's error line is the only one. Once threads can be
// had the same message goes out on a resend.
TEST_F(ChatManagerTest, ASendThatGetsNoThreadFailsWith1AndReportsOnce) {
    alice->login();
    // The conversation's writer runs already, so the refused start is that of the send's queue.
    alice->chat->conversationManager()->flushWrites();
    struct Case {
        const char* name;
        bool attached;  // an image body: the slow queue
        const char* queue;
    };
    const Case cases[] = {
        {"text", false, "task queue FastMessageQueue"},
        {"with an attachment", true, "task queue SlowMessageQueue"},
    };
    std::shared_ptr<KXMessage> text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alice->events.clear();
        auto message = textToBob(c.name, c.attached);
        const std::string localId = message->msgId();
        test::LogCapture log;
        KXThreadStart::failNextOnThisThread(1);
        alice->chat->sendMessage(message);
        KXThreadStart::failNextOnThisThread(0);
        ASSERT_TRUE(alice->events.waitFor("fail " + localId + " 1")) << alice->events.dump();
        ASSERT_TRUE(alice->events.waitFor("status " + localId + " 1"));
        alice->flushCallbacks();
        EXPECT_EQ(1u, alice->events.count("fail"));
        EXPECT_EQ(1u, alice->events.count("status"));
        EXPECT_EQ(KXMessage::FAIL, message->status());
        EXPECT_FALSE(alice->chat->isSending(localId));
        EXPECT_EQ("3", alice->cli("SELECT status FROM message WHERE msgid = '" + localId + "'"));
        const auto lines = log.linesContaining("no thread could be started");
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find(c.queue)) << lines[0];
        if (!c.attached) text = message;
    }
    EXPECT_EQ(0u, uploadCount());
    alice->chat->resendMessage(text);
    ASSERT_TRUE(alice->events.waitFor("success"));
    EXPECT_EQ(1u, uploadCount());
    EXPECT_EQ("2", alice->cli("SELECT status FROM message WHERE msgid = '" + text->msgId() + "'"));
}

// At a thread limit before the conversations' writer ever started: a send and a logout return, the
// conversation's writes are made in place (the row is stored), and the send is reported once, with 1.
TEST_F(ChatManagerTest, NoThreadForTheConversationsWriterBlocksNeitherASendNorALogout) {
    alice->login();
    auto message = alice->text("bob", "limit");
    const std::string localId = message->msgId();
    KXThreadStart::failNextOnThisThread(1000);
    alice->chat->sendMessage(message);
    KXThreadStart::failNextOnThisThread(0);
    ASSERT_TRUE(alice->events.waitFor("fail " + localId + " 1")) << alice->events.dump();
    ASSERT_TRUE(alice->events.waitFor("status " + localId + " 1"));
    EXPECT_EQ("3", alice->cli("SELECT status FROM message WHERE msgid = '" + localId + "'"));

    // A logout under the limit too, with a read mark still to write.
    auto conversation = alice->chat->conversationWithType("bob", KXConversation::CHAT, false);
    ASSERT_TRUE(conversation);
    KXThreadStart::failNextOnThisThread(1000);
    EXPECT_TRUE(conversation->setExtField("limit"));
    alice->session->logout();
    alice->chat->onDestroy();
    KXThreadStart::failNextOnThisThread(0);
    EXPECT_EQ("limit", alice->cli("SELECT ext FROM conversation WHERE id = 'bob'"));
    alice->flushCallbacks();
    EXPECT_EQ(1u, alice->events.count("fail"));
    EXPECT_EQ(1u, alice->events.count("status"));
    EXPECT_EQ(0u, alice->events.count("success"));
}

// ---- recall ---------------------------------------------------------------------------------------

TEST_F(ChatManagerTest, RecallAcceptedRemovesTheMessageRefusedKeepsIt) {
    alice->login();
    auto sent = alice->text("bob", "oops");
    alice->chat->sendMessage(sent);
    ASSERT_TRUE(alice->events.waitFor("success"));
    alice->flushCallbacks();

    struct Case {
        const char* script;
        int code;
    };
    const Case refusals[] = {
        {R"({"status":1,"reason":"exceed recall time limit"})", 504},
        {R"({"status":1,"reason":"message recall disabled"})", 505},
        {R"({"action":"drop"})", 300},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.script);
        ack(c.script);
        // Only the unanswered request waits out its time.
        alice->chat->setRecallWaitMs(c.code == 300 ? 500 : KXChatManager::kDefaultRecallWaitMs);
        KXError error;
        alice->chat->recallMessage(sent, error);
        EXPECT_EQ(c.code, error.code);
        EXPECT_EQ("1", alice->cli("SELECT count(*) FROM message"));
    }
    alice->chat->setRecallWaitMs(KXChatManager::kDefaultRecallWaitMs);
    KXError error;
    alice->chat->recallMessage(sent, error);
    EXPECT_EQ(0, error.code);
    EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message"));
    EXPECT_EQ(KXMessage::SUCCESS, sent->status());
    auto conversation = alice->chat->conversationWithType("bob", KXConversation::CHAT, false);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(0, conversation->messagesCount());

    // The recall request on the wire.
    auto all = server().get("received?kind=frame&exchange=upload&ns=CHAT");
    const auto& last = all[all.Size() - 1];
    const std::string decoded = decodeUpload(last);
    EXPECT_NE(std::string::npos, decoded.find("type: RECALL")) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("ack_message_id: " + sent->msgId())) << decoded;
    EXPECT_EQ("bob", std::string(last["record"]["meta"]["to"]["name"].GetString()));
    EXPECT_FALSE(last["record"]["meta"].HasMember("from"));
}

// Withdrawn on the server but refused by the store: the caller hears 3 and the message stays; a
// second recall removes it.
TEST_F(ChatManagerTest, ARecallWhoseRemovalTheStoreRefusesFailsWith3) {
    alice->login();
    auto sent = alice->text("bob", "oops");
    alice->chat->sendMessage(sent);
    ASSERT_TRUE(alice->events.waitFor("success"));
    alice->flushCallbacks();
    {
        test::StoreWriteLock lock(alice->dbFile());
        KXError error;
        alice->chat->recallMessage(sent, error);
        EXPECT_EQ(KXError::DATABASE_ERROR, error.code);
    }
    EXPECT_EQ("1", alice->cli("SELECT count(*) FROM message"));
    auto conversation = alice->chat->conversationWithType("bob", KXConversation::CHAT, false);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(1, conversation->messagesCount());
    KXError error;
    alice->chat->recallMessage(sent, error);
    EXPECT_EQ(0, error.code);
    EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message"));
    EXPECT_EQ(0, conversation->messagesCount());
}

TEST_F(ChatManagerTest, RecallChecksComeFirst) {
    auto received = KXMessage::createReceiveMessage("bob", "alice", std::make_shared<KXTextMessageBody>("x"),
                                                    KXMessage::SINGLE, "77");
    auto delivering = alice->text("bob", "x");
    delivering->setStatus(KXMessage::DELIVERING);
    auto done = alice->text("bob", "x");
    done->setStatus(KXMessage::SUCCESS);
    struct Case {
        std::shared_ptr<KXMessage> message;
        bool login;
        bool connected;
        int code;
    };
    KXError error;
    alice->chat->recallMessage(done, error);
    EXPECT_EQ(201, error.code);
    alice->login();
    alice->chat->recallMessage(received, error);
    EXPECT_EQ(500, error.code);
    alice->chat->recallMessage(delivering, error);
    EXPECT_EQ(500, error.code);
    alice->session->setDelayUnitMs(600000);
    server().post("close", "{}");
    ASSERT_TRUE(ChatUser::waitUntil([&] { return !alice->session->isConnected(); }));
    alice->chat->recallMessage(done, error);
    EXPECT_EQ(300, error.code);
    EXPECT_EQ(0u, uploadCount());
}

// ---- outgoing wire bodies ---------------------------------------------------------------------------

TEST_F(ChatManagerTest, OutgoingBodiesOnTheWire) {
    alice->login();
    struct Case {
        const char* name;
        std::function<std::shared_ptr<KXMessage>()> make;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        int routeType;
    };
    auto make = [&](std::shared_ptr<KXMessageBody> body, KXMessage::KXChatType type = KXMessage::SINGLE) {
        auto m = KXMessage::createSendMessage("alice", type == KXMessage::SINGLE ? "bob" : "g1", body, type);
        m->setCallback(test::recordingCallback(alice->events, m));
        return m;
    };
    const Case cases[] = {
        {"text with ext",
         [&] {
             auto m = make(std::make_shared<KXTextMessageBody>("hello"));
             m->setAttribute("b", true);
             m->setAttribute("a", -3);
             m->setAttribute("c", KXJsonString("{\"k\":1}"));
             m->setAttribute("d", std::string("s"));
             return m;
         },
         {"type: CHAT", "text: \"hello\"",
          "ext {\n  key: \"a\"\n  type: INT\n  varint_value: -3\n}\next {\n  key: \"b\"\n  type: BOOL\n  "
          "varint_value: 1\n}\next {\n  key: \"c\"\n  type: JSON_STRING\n  string_value: \"{\\\"k\\\":1}\"\n}\next {\n  "
          "key: \"d\"\n  type: STRING",
          "to {\n  name: \"bob\"\n}"},
         {"msg_config", "domain", "app_key"},
         0},
        {"group with acks",
         [&] {
             auto m = make(std::make_shared<KXLocationMessageBody>(1.5, 2.5, "here"), KXMessage::GROUP);
             m->setNeedGroupAck(true);
             return m;
         },
         {"type: GROUPCHAT", "latitude: 1.5", "longitude: 2.5", "address: \"here\"", "allow_group_ack: true"},
         {},
         0},
        {"online-only command",
         [&] {
             auto body = std::make_shared<KXCmdMessageBody>("wave");
             body->setParams({{"k1", "v1"}, {"k2", "v2"}});
             body->deliverOnlineOnly(true);
             return make(body);
         },
         {"action: \"wave\"", "params {\n    key: \"k1\"\n    type: STRING\n    string_value: \"v1\"",
          "key: \"k2\""},
         {},
         1},
        {"big file",
         [&] {
             auto body = std::make_shared<KXFileMessageBody>(KXMessageBody::FILE);
             body->setDisplayName("f.bin");
             body->setFileLength((int64_t{1} << 32) + 5);
             return make(body);
         },
         {"type: FILE", "displayname: \"f.bin\"", "remotepath: \"\"", "secretkey: \"\"", "filelength: 5"},
         {},
         0},
        {"image thumbnails",
         [&] {
             auto body = std::make_shared<KXImageMessageBody>();
             body->setThumbnailSize(KXImageMessageBody::Size(0, 120));
             body->setSize(KXImageMessageBody::Size(10, 20));
             body->setThumbnailRemotePath("http://t");
             return make(body);
         },
         {"type: IMAGE", "size {\n    width: 10\n    height: 20"},
         {"thumbnailsize", "thumbnaildisplayname", "thumbnailremotepath"},
         0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = c.make();
        alice->chat->sendMessage(message);
        ASSERT_TRUE(alice->events.waitFor("success", ++n));
        auto up = uploads(n);
        const auto& entry = up[n - 1];
        const std::string decoded = decodeUpload(entry);
        for (const auto& text : c.present) EXPECT_NE(std::string::npos, decoded.find(text)) << text << "\n" << decoded;
        for (const auto& text : c.absent) EXPECT_EQ(std::string::npos, decoded.find(text)) << text << "\n" << decoded;
        const auto& meta = entry["record"]["meta"];
        const int route = meta.HasMember("routetype") ? (meta["routetype"].IsString()
                                                               ? (std::string(meta["routetype"].GetString()) ==
                                                                          "ROUTE_ONLINE_ONLY"
                                                                      ? 1
                                                                      : 0)
                                                               : meta["routetype"].GetInt())
                                                        : 0;
        EXPECT_EQ(c.routeType, route);
        EXPECT_EQ(std::string(message->chatType() == KXMessage::SINGLE ? "" : "conference.kalvexo.com"),
                  meta["to"].HasMember("domain") ? std::string(meta["to"]["domain"].GetString()) : "");
        EXPECT_EQ("alice", std::string(meta["from"]["name"].GetString()));
    }
    // Command messages stay out of the store and the conversations.
    EXPECT_EQ("4", alice->cli("SELECT count(*) FROM message"));
}

TEST(ChatManagerBodies, AttachmentPathsAndThumbnailSizes) {
    std::string path = "keep", thumb = "keep";
    EXPECT_FALSE(KXChatManager::attachmentLocalPathFromBody(std::make_shared<KXTextMessageBody>("x"), path, thumb));
    EXPECT_EQ("keep", path);
    auto video = std::make_shared<KXVideoMessageBody>("/v.mp4", "/v.jpg");
    EXPECT_TRUE(KXChatManager::attachmentLocalPathFromBody(video, path, thumb));
    EXPECT_EQ("/v.mp4", path);
    EXPECT_EQ("/v.jpg", thumb);
    auto image = std::make_shared<KXImageMessageBody>();
    image->setThumbnailSize(KXImageMessageBody::Size(100, 0));
    KXImageMessageBody::Size size(1, 1);
    EXPECT_FALSE(KXChatManager::attachmentThumbnailSizeFromBody(image, size));
    EXPECT_EQ(100, size.width);
    EXPECT_EQ(KXConversation::GROUPCHAT, KXChatManager::conversationTypeFromMessageChatType(5));
    EXPECT_EQ(KXConversation::CHATROOM, KXChatManager::conversationTypeFromMessageChatType(2));
}

// ---- registry, forwards, lifecycle ---------------------------------------------------------------------

class Remover : public KXChatManagerListener {
public:
    KXChatManager* chat = nullptr;
    KXChatManagerListener* victim = nullptr;
    int calls = 0;
    void onReceiveCmdMessages(const Messages&) override {
        ++calls;
        chat->removeListener(victim);
        chat->addListener(this);
    }
};

class Counter : public KXChatManagerListener {
public:
    int calls = 0;
    void onReceiveCmdMessages(const Messages&) override { ++calls; }
};

TEST_F(ChatManagerTest, ListenersMayChangeTheSetDuringAWalk) {
    Remover remover;
    Counter counter;
    remover.chat = alice->chat.get();
    remover.victim = &counter;
    alice->chat->addListener(&remover);
    alice->chat->addListener(&remover);
    alice->chat->addListener(&counter);
    alice->chat->callbackReceievedCmdMessages({});
    alice->flushCallbacks();
    EXPECT_EQ(1, remover.calls);
    // Whichever came first in the walk, the removed one is called at most before its removal.
    EXPECT_LE(counter.calls, 1);
    alice->chat->callbackReceievedCmdMessages({});
    alice->flushCallbacks();
    EXPECT_EQ(2, remover.calls);
    EXPECT_LE(counter.calls, 1);
    alice->chat->removeListener(&remover);
    alice->chat->removeListener(&remover);
}

TEST_F(ChatManagerTest, JoinedListsKeepTheFirstOfAnIdAndOnDestroyEmptiesThem) {
    auto g1 = std::make_shared<KXGroup>("g1");
    alice->chat->onUpdateMyGroupList({g1, std::make_shared<KXGroup>("g1"), std::make_shared<KXGroup>("g2")});
    auto message = KXMessage::createReceiveMessage("bob", "g1", std::make_shared<KXTextMessageBody>("x"),
                                                   KXMessage::GROUP, "5");
    message->setConversationId("g1");
    EXPECT_TRUE(alice->chat->shouldCreateConversationForMessage(message));
    alice->chat->onUpdateMyGroupList({});
    EXPECT_FALSE(alice->chat->shouldCreateConversationForMessage(message));
    alice->chat->onUpdateMyChatroomList({std::make_shared<KXChatroom>("g1")});
    EXPECT_TRUE(alice->chat->shouldCreateConversationForMessage(message));
    EXPECT_EQ(KXMessage::CHATROOM, message->chatType());
    alice->chat->onDestroy();
    EXPECT_FALSE(alice->chat->shouldCreateConversationForMessage(message));
}

class FakeGroups : public KXGroupManager {
public:
    explicit FakeGroups(const ChatUser& user) : KXGroupManager(user.configManager, user.session, user.database, user.chat.get()) {}
    std::vector<std::shared_ptr<KXGroup>> mine;
    std::shared_ptr<KXGroup> fetched;
    int fetchCode = 0;
    int fetches = 0;
    int inserts = 0;
    Groups allMyGroups(KXError& error) override {
        error.setErrorCode(0);
        return mine;
    }
    std::shared_ptr<KXGroup> fetchGroupSpecification(const std::string&, KXError& error, bool) override {
        ++fetches;
        error.setErrorCode(fetchCode);
        return fetched;
    }
    bool insertMyGroup(std::shared_ptr<KXGroup>) override {
        ++inserts;
        return true;
    }
};

TEST_F(ChatManagerTest, ShouldCreateConversationAsksTheGroupManager) {
    FakeGroups groups(*alice);
    alice->chat->setGroupManager(&groups);
    auto groupMessage = [](const std::string& id, KXMessage::KXChatType type) {
        auto m = KXMessage::createReceiveMessage("bob", id, std::make_shared<KXTextMessageBody>("x"), type, "1");
        m->setConversationId(id);
        return m;
    };
    EXPECT_TRUE(alice->chat->shouldCreateConversationForMessage(nullptr));
    EXPECT_TRUE(alice->chat->shouldCreateConversationForMessage(groupMessage("bob", KXMessage::SINGLE)));
    groups.mine = {std::make_shared<KXGroup>("g1")};
    EXPECT_TRUE(alice->chat->shouldCreateConversationForMessage(groupMessage("g1", KXMessage::GROUP)));
    EXPECT_EQ(0, groups.fetches);
    EXPECT_FALSE(alice->chat->shouldCreateConversationForMessage(groupMessage("room", KXMessage::CHATROOM)));
    // Missing locally: the server decides.
    EXPECT_FALSE(alice->chat->shouldCreateConversationForMessage(groupMessage("g2", KXMessage::GROUP)));
    groups.fetched = std::make_shared<KXGroup>("g2");
    groups.fetchCode = 605;
    EXPECT_FALSE(alice->chat->shouldCreateConversationForMessage(groupMessage("g2", KXMessage::GROUP)));
    groups.fetchCode = 0;
    EXPECT_EQ(0, groups.inserts);
    const bool member = groups.fetched->groupMemberType() != -1;
    EXPECT_EQ(member, alice->chat->shouldCreateConversationForMessage(groupMessage("g2", KXMessage::GROUP)));
    EXPECT_EQ(member ? 1 : 0, groups.inserts);
    alice->chat->setGroupManager(nullptr);
}

TEST_F(ChatManagerTest, ForwardsAndProviderOwnership) {
    struct Provider : KXEncryptProviderInterface {
        explicit Provider(bool* gone) : gone(gone) {}
        ~Provider() override { *gone = true; }
        bool* gone;
    };
    bool gone = false;
    alice->chat->setEncryptProvider(new Provider(&gone));
    EXPECT_NE(nullptr, alice->chat->getEncryptProvider(true));
    auto message = test::textMessage("m1", "bob", "x", 10);
    EXPECT_TRUE(alice->chat->insertMessages({message}));
    EXPECT_EQ(message, alice->chat->getMessage("m1"));
    EXPECT_EQ(1u, alice->chat->loadMoreMessages(1000000, KXMessageBody::TEXT, 1000, "", KXConversation::UP).size());
    EXPECT_EQ(1u, alice->chat->loadMoreMessages(1000000, std::string("x"), 10, "", KXConversation::UP).size());
    KXError error;
    auto page = alice->chat->fetchHistoryMessages("bob", KXConversation::CHAT, error, 10, "");
    EXPECT_EQ(KXError::USER_NOT_LOGIN, error.code);  // not logged in: no pull
    EXPECT_TRUE(page.result().empty());
    EXPECT_TRUE(alice->chat->updateParticipant("bob", "robert"));
    EXPECT_EQ("robert", alice->cli("SELECT conversation FROM message"));
    alice.reset();
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace kalvexo
