// Server-side history page by page against the loopback chat server's roaming store: pages from
// the cache and from pulls, the keys the pulls carry, failures that keep the place, a server
// that never says is_last, two fetches at once and ids of different lengths.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chat/kxchatmanagertestutil.h"
#include "chat/kxroamingmessageobject.h"

namespace kalvexo {
namespace test {
namespace {

auto* gChat = static_cast<TestChatServerEnvironment*>(::testing::AddGlobalTestEnvironment(new TestChatServerEnvironment));
TestChatServer& server() { return gChat->server(); }

std::string historyMeta(long long id) {
    return R"({"id":")" + std::to_string(id) + R"(","from":)" + jid("bob", "r1") + R"(,"to":)" + jid("alice") +
           R"(,"ns":"CHAT","timestamp":")" + std::to_string(1700000000000LL + id) +
           R"(","body":{"type":"CHAT","from":{"name":"bob"},"to":{"name":"alice"},"contents":[{"type":"TEXT","text":"m)" +
           std::to_string(id) + R"("}]}})";
}

// A debug command from bob in his history with alice.
std::string historyCommand(long long id, const std::string& action) {
    return R"({"id":")" + std::to_string(id) + R"(","from":)" + jid("bob", "r1") + R"(,"to":)" + jid("alice") +
           R"(,"ns":"CHAT","timestamp":")" + std::to_string(1700000000000LL + id) +
           R"(","body":{"type":"CHAT","from":{"name":"bob"},"to":{"name":"alice"},"contents":[{"type":"COMMAND","action":")" +
           action + R"("}]}})";
}

class KXChatManagerRoamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        server().reset();
        alice = std::make_unique<ChatUser>(server(), dir.path(), "alice");
        alice->login();
    }
    void TearDown() override { alice.reset(); }

    // The roaming store of the conversation with bob: ids in the order the server serves them,
    // those named in commands as debug commands with that action.
    void roam(const std::vector<long long>& ids, int pageSize, long long keyBase = 1000,
              const std::map<long long, std::string>& commands = {}) {
        std::string metas;
        for (long long id : ids) {
            const auto command = commands.find(id);
            metas += (metas.empty() ? "" : ",") +
                     (command == commands.end() ? historyMeta(id) : historyCommand(id, command->second));
        }
        server().post("queue", R"({"queue":)" + jid("bob") + R"(,"roam":true,"pageSize":)" +
                                   std::to_string(pageSize) + ",\"keyBase\":" + std::to_string(keyBase) +
                                   ",\"metas\":[" + metas + "]}");
    }
    static std::vector<long long> range(long long from, long long to) {  // from down to to
        std::vector<long long> ids;
        for (long long id = from; id >= to; --id) ids.push_back(id);
        return ids;
    }
    struct Page {
        std::vector<std::string> ids;
        std::string cursor;
        int code = 0;
    };
    Page fetch(int pageSize, const std::string& start) {
        KXError error;
        auto result = alice->chat->fetchHistoryMessages("bob", KXConversation::CHAT, error, pageSize, start);
        Page page;
        for (const auto& m : result.result()) page.ids.push_back(m->msgId());
        page.cursor = result.nextPageCursor();
        page.code = error.code;
        return page;
    }
    static std::vector<std::string> ids(long long from, long long to) {  // ascending from..to
        std::vector<std::string> out;
        for (long long id = from; id <= to; ++id) out.push_back(std::to_string(id));
        return out;
    }
    // The roaming pulls so far, decoded.
    std::vector<std::string> pulls(int count) {
        auto entries = server().waitFor(R"({"kind":"frame","exchange":"roam","count":)" + std::to_string(count) + "}");
        std::vector<std::string> decoded;
        for (rapidjson::SizeType i = 0; i < entries.Size(); ++i) {
            decoded.push_back(protocDecode(dir, entries[i]["plain"].GetString(), "CommSyncUL", "virlo.proto"));
        }
        return decoded;
    }
    size_t pullCount() { return server().get("received?kind=frame&exchange=roam").Size(); }

    TempDir dir;
    std::unique_ptr<ChatUser> alice;
};

TEST_F(KXChatManagerRoamingTest, PagesComeFromPullsAndTheCacheUntilTheLast) {
    roam(range(50, 1), 25);
    const Page first = fetch(20, "");
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.ids, ids(31, 50));
    EXPECT_EQ(first.cursor, "31");
    ASSERT_EQ(pullCount(), 2u);
    const auto decoded = pulls(2);
    EXPECT_NE(decoded[0].find("is_roam: true"), std::string::npos) << decoded[0];
    EXPECT_EQ(decoded[0].find("\nkey:"), std::string::npos) << decoded[0];  // key 0 is not sent
    EXPECT_NE(decoded[1].find("\nkey: 1025\n"), std::string::npos) << decoded[1];
    EXPECT_EQ(decoded[1].find("last_full_roam_key"), std::string::npos);

    // From the cache alone, then the rest with an empty cursor.
    const Page second = fetch(20, first.cursor);
    EXPECT_EQ(second.ids, ids(11, 30));
    EXPECT_EQ(second.cursor, "11");
    const Page third = fetch(20, second.cursor);
    EXPECT_EQ(third.ids, ids(1, 10));
    EXPECT_EQ(third.cursor, "");
    EXPECT_EQ(pullCount(), 2u);

    // Handed-out messages are stored once.
    EXPECT_EQ(alice->cli("SELECT count(*), count(DISTINCT msgid) FROM message WHERE conversation = 'bob';"),
              "50|50");
    EXPECT_TRUE(alice->events.messageEvents().empty());  // a history page tells no listener
}

TEST_F(KXChatManagerRoamingTest, DebugCommandsOfAPageAreDroppedAndTheNextPageContinuesAfterThem) {
    // Served five at a time: 9 is the oldest of the first page (its anchor), 7 lies inside the
    // second one, which the cache serves alone.
    roam(range(12, 1), 5, 1000, {{9, "kx_print_user"}, {7, "kalvexo::kx_upload_log"}});
    const Page first = fetch(4, "");
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.ids, (std::vector<std::string>{"10", "11", "12"}));
    EXPECT_EQ(first.cursor, "9");  // as if 9 had been handed out
    // Between the pages the cache holds the rest of the pulls but neither command.
    auto cache = alice->chat->getRoamingMessageObjectWithConversationId("bob", false);
    ASSERT_TRUE(cache);
    std::vector<std::string> held;
    for (const auto& m : cache->getMessagesAfterIndex(-1, false)) held.push_back(m->msgId());
    EXPECT_EQ(held, (std::vector<std::string>{"3", "4", "5", "6", "8"}));
    const Page second = fetch(4, first.cursor);
    EXPECT_EQ(second.ids, (std::vector<std::string>{"5", "6", "8"}));
    EXPECT_EQ(second.cursor, "5");
    const Page third = fetch(4, second.cursor);
    EXPECT_EQ(third.ids, ids(1, 4));
    EXPECT_EQ(third.cursor, "");
    EXPECT_EQ(pullCount(), 3u);

    EXPECT_EQ(alice->cli("SELECT group_concat(msgid) FROM (SELECT msgid FROM message ORDER BY CAST(msgid AS "
                         "INTEGER));"),
              "1,2,3,4,5,6,8,10,11,12");
}

TEST_F(KXChatManagerRoamingTest, AFailedPullKeepsThePlaceForTheRetry) {
    roam(range(100, 1), 25);
    EXPECT_EQ(fetch(20, "").cursor, "81");
    EXPECT_EQ(fetch(20, "81").cursor, "61");
    ASSERT_EQ(pullCount(), 2u);
    server().post("roam", R"({"status":1,"reason":"internal"})");
    const Page failed = fetch(20, "61");
    EXPECT_NE(failed.code, 0);
    EXPECT_TRUE(failed.ids.empty());
    const Page retry = fetch(20, "61");
    EXPECT_EQ(retry.code, 0);
    EXPECT_EQ(retry.ids, ids(41, 60));
    EXPECT_EQ(retry.cursor, "41");
    const auto decoded = pulls(5);
    ASSERT_EQ(decoded.size(), 5u);
    EXPECT_NE(decoded[2].find("\nkey: 1050\n"), std::string::npos) << decoded[2];
    EXPECT_NE(decoded[3].find("\nkey: 1050\n"), std::string::npos) << decoded[3];
    EXPECT_NE(decoded[4].find("\nkey: 1075\n"), std::string::npos) << decoded[4];
}

TEST_F(KXChatManagerRoamingTest, APullNeverAnsweredFailsAfterTwoTriesAndReconnects) {
    // Only this test waits out a pull: the others keep the service's wait, so a slow machine
    // never turns an answer into a time-out.
    alice->chat->setPullWaitMs(1000);
    roam(range(30, 1), 10);
    server().post("roam", R"({"action":"drop","times":2})");
    const Page timedOut = fetch(10, "");
    EXPECT_EQ(timedOut.code, KXError::SERVER_UNKNOWN_ERROR);
    EXPECT_TRUE(timedOut.ids.empty());
    EXPECT_EQ(pullCount(), 2u);
    ASSERT_TRUE(ChatUser::waitUntil([&] { return alice->session->isConnected(); }));
    const Page after = fetch(10, "");
    EXPECT_EQ(after.code, 0);
    EXPECT_EQ(after.ids, ids(21, 30));
    EXPECT_EQ(after.cursor, "21");
}

// A logout ends a fetch whose pull the server leaves unanswered at once, as a logout ends any
// work of its login: with 201, not as a failed fetch.
TEST_F(KXChatManagerRoamingTest, ALogoutEndsAnUnansweredPullWith201) {
    roam(range(30, 1), 10);
    server().post("roam", R"({"action":"drop"})");
    auto fetched = std::async(std::launch::async, [this] { return fetch(10, ""); });
    ASSERT_EQ(pulls(1).size(), 1u);
    alice->session->logout();
    alice->chat->onDestroy();
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const Page ended = fetched.get();
    EXPECT_EQ(ended.code, KXError::USER_NOT_LOGIN);
    EXPECT_TRUE(ended.ids.empty());
    EXPECT_EQ(pullCount(), 1u);
}

// During a reconnection the pull waits for the new link's login answer, as a send does: it goes
// out only once the link is logged in, and the page is the server's.
TEST_F(KXChatManagerRoamingTest, APullDuringAReconnectionWaitsForTheLogin) {
    roam(range(30, 1), 10);
    server().post("provision", R"({"hold":true})");
    alice->session->reconnect();
    (void)server().waitFor(R"({"kind":"frame","exchange":"login","count":2})");
    ASSERT_FALSE(alice->session->isConnected());
    auto fetched = std::async(std::launch::async, [this] { return fetch(10, ""); });
    EXPECT_EQ(fetched.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_EQ(pullCount(), 0u);
    server().post("release");
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Page page = fetched.get();
    EXPECT_EQ(page.code, 0);
    EXPECT_EQ(page.ids, ids(21, 30));
}

TEST_F(KXChatManagerRoamingTest, APullThatAddsNothingEndsThePage) {
    // Every page repeats the same five ids; only the last says is_last.
    std::vector<long long> repeated;
    for (int copy = 0; copy < 6; ++copy) {
        for (long long id = 10; id >= 6; --id) repeated.push_back(id);
    }
    roam(repeated, 5);
    const Page page = fetch(20, "");
    EXPECT_EQ(page.code, 0);
    EXPECT_EQ(page.ids, ids(6, 10));
    EXPECT_EQ(page.cursor, "");
    EXPECT_EQ(pullCount(), 2u);
}

TEST_F(KXChatManagerRoamingTest, IdsAreOrderedAsNumbers) {
    roam({100, 99, 10, 9}, 2);
    const Page first = fetch(2, "");
    EXPECT_EQ(first.ids, (std::vector<std::string>{"99", "100"}));
    EXPECT_EQ(first.cursor, "99");
    const Page second = fetch(2, first.cursor);
    EXPECT_EQ(second.ids, (std::vector<std::string>{"9", "10"}));
    EXPECT_EQ(second.cursor, "9");
    const Page last = fetch(2, second.cursor);
    EXPECT_TRUE(last.ids.empty());
    EXPECT_EQ(last.cursor, "");
    EXPECT_EQ(last.code, 0);

    KXRoamingMessageObject cache;
    for (const char* id : {"9", "100", "10", "99"}) {
        cache.insertMessage(KXMessage::createReceiveMessage("bob", "alice", nullptr, KXMessage::SINGLE, id));
    }
    EXPECT_EQ(cache.getFirstMessageId(), "100");
    EXPECT_TRUE(cache.isBeginWithMessageId("100"));
    const auto taken = cache.getMessagesAfterIndex(1, true);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0]->msgId(), "10");
    EXPECT_EQ(cache.getMessageCount(), 2);  // 9 and the anchor 10
    EXPECT_EQ(cache.getMessagesAfterIndex(-1, false).size(), 2u);
}

TEST_F(KXChatManagerRoamingTest, TwoFetchesOfOneConversationBothGetTheirPage) {
    roam(range(12, 1), 0);
    server().post("roam", R"({"action":"delay","delayMs":300})");
    auto one = std::async(std::launch::async, [&] { return fetch(5, ""); });
    auto two = std::async(std::launch::async, [&] { return fetch(5, ""); });
    const Page a = one.get();
    const Page b = two.get();
    EXPECT_EQ(a.ids, ids(8, 12));
    EXPECT_EQ(b.ids, ids(8, 12));
    EXPECT_EQ(a.cursor, "8");
    EXPECT_EQ(pullCount(), 2u);
}

TEST_F(KXChatManagerRoamingTest, AnAnswerWithoutQueueNameChangesNothing) {
    roam(range(3, 1), 0);
    server().post("push", R"({"command":"SYNC","record":{"is_roam":true,"meta_id":"77","queue":{"app_key":"org#app"},"next_key":"5","metas":[)" +
                              historyMeta(500) + "]}}");
    alice->flushCallbacks();
    EXPECT_EQ(fetch(5, "").ids, ids(1, 3));
}

// Through the server's routing: what two users said to each other comes back as history to a
// new device of one of them, page by page, in order and stored in that device's own store.
TEST_F(KXChatManagerRoamingTest, RoutedMessagesComeBackAsHistoryOnANewDevice) {
    server().post("route", R"({"on":true,"pageSize":3})");
    TempDir bobDir;
    TempDir newDir;
    auto bob = std::make_unique<ChatUser>(server(), bobDir.path(), "bob");
    bob->login();
    std::vector<std::string> serverIds;  // in the order they were said
    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
        ChatUser& speaker = i % 2 == 0 ? *alice : *bob;
        auto message = speaker.text(i % 2 == 0 ? "bob" : "alice", "line " + std::to_string(i));
        const size_t before = speaker.events.count("success");
        speaker.chat->sendMessage(message);
        ASSERT_TRUE(speaker.events.waitFor("success", before + 1));
        ASSERT_EQ(message->status(), KXMessage::SUCCESS);  // and its id is the server's now
        serverIds.push_back(message->msgId());
        texts.push_back("line " + std::to_string(i));
    }
    ASSERT_TRUE(ChatUser::waitUntil([&] { return alice->cli("SELECT count(*) FROM message;") == "5"; }));
    alice.reset();

    auto fresh = std::make_unique<ChatUser>(server(), newDir.path(), "alice");
    fresh->login();
    std::vector<std::string> history;  // oldest first, as the pages are put together
    std::string cursor;
    for (int page = 0; page < 4; ++page) {
        KXError error;
        auto result = fresh->chat->fetchHistoryMessages("bob", KXConversation::CHAT, error, 2, cursor);
        ASSERT_EQ(error.code, 0);
        std::vector<std::string> ids;
        for (const auto& m : result.result()) ids.push_back(m->msgId());
        history.insert(history.begin(), ids.begin(), ids.end());
        cursor = result.nextPageCursor();
        if (cursor.empty()) break;
    }
    EXPECT_EQ(history, serverIds);
    EXPECT_EQ(cursor, "");
    for (size_t i = 0; i < serverIds.size(); ++i) {
        const std::string row = fresh->cli("SELECT conversation, msgdirection FROM message WHERE msgid = '" +
                                           serverIds[i] + "';");
        EXPECT_EQ(row, std::string("bob|") + (i % 2 == 0 ? "0" : "1")) << i;
    }
    EXPECT_EQ(fresh->cli("SELECT count(*) FROM message;"), "5");
    fresh.reset();
    bob.reset();
}

}  // namespace
}  // namespace test
}  // namespace kalvexo
