/*
 * Runs whole chat clients against a loopback chat server and checks what travels between them:
 * messages, acknowledgements, recalls, resends and contact changes made on another device. A
 * Client joins a store, a configuration, the facade and an event recorder, and the two-user
 * fixture logs in alice and bob with separate folders. A typical test sends through one client,
 * waits for the sender's event, then for the receiver's, and compares the stored rows. A message
 * gets a new id when the server accepts it, so an id shared by both sides is read after "success".
 * The server is common to all tests, so each one starts from a reset.
 */
#include "client/kxchatclientimpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/kxchatmanagertestutil.h"
#include "model/message/kxcmdmessagebody.h"
#include "model/message/kxlocationmessagebody.h"
#include "model/message/kxtextmessagebody.h"
#include "support/kxtestengine.h"

namespace kalvexo {
namespace {

using test::ChatEvents;
using test::TestChatServer;

auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));

TestChatServer& server() { return gChat->server(); }

// One user's client: its own work folder, store, configuration and facade.
class Client : public test::LoopbackStore {
public:
    Client(const std::string& root, const std::string& user)
        : LoopbackStore(root,
                        [](KXChatConfigs& c) {
                            test::useDirectChatServer(c, server().virloPort());
                            // Asks for the delivery acknowledgement that the sender's "delivered"
                            // event depends on.
                            c.setRequireDeliveryAck(true);
                        }),
          mUser(user) {
        client = std::make_unique<KXChatClientImpl>(configManager, database);
        client->init();
        test::shortenSessionDelays(*client->sessionManager());
        // Registered before the login, so messages delivered right at the login are recorded too.
        chat()->addListener(&events);
    }
    // The facade is released here, after its listener is removed, because it works on the store
    // and configuration that belong to the base.
    ~Client() {
        chat()->removeListener(&events);
        client.reset();
    }
    KXChatManager* chat() { return client->chatManager(); }
    std::shared_ptr<KXError> login() { return client->login(mUser, "tok-" + mUser, true); }
    void loginConnected() {
        ASSERT_EQ(0, login()->code);
        ASSERT_TRUE(test::ChatUser::waitUntil([&] { return client->sessionManager()->isConnected(); }));
    }
    std::string cli(const std::string& sql) { return cliFor(mUser, sql); }
    // The callback records the outcome of the send, such as "success" or "fail <id> 303", in the
    // same log as the listener's events. The id is still a local one here and is replaced when the
    // server accepts the message.
    std::shared_ptr<KXMessage> message(const std::string& to, std::shared_ptr<KXMessageBody> body,
                                       KXMessage::KXChatType type = KXMessage::SINGLE) {
        auto m = KXMessage::createSendMessage(mUser, to, body, type);
        m->setCallback(test::recordingCallback(events, m));
        return m;
    }

    ChatEvents events;
    std::unique_ptr<KXChatClientImpl> client;

private:
    std::string mUser;
};

class TwoUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        server().reset();
        server().post("route", "{}");
        server().post("group", R"({"id":"g1","members":["alice","bob"]})");
        server().post("group", R"({"id":"room1","members":["alice","bob"]})");
        alice = std::make_unique<Client>(dir.path() + "/a", "alice");
        bob = std::make_unique<Client>(dir.path() + "/b", "bob");
        alice->loginConnected();
        bob->loginConnected();
        // Only bob is given the group and the room, as he is the one who receives their messages
        // in these tests.
        bob->chat()->onUpdateMyGroupList({std::make_shared<KXGroup>("g1")});
        bob->chat()->onUpdateMyChatroomList({std::make_shared<KXChatroom>("room1")});
    }
    void TearDown() override {
        bob.reset();
        alice.reset();
    }

    test::TempDir dir;
    std::unique_ptr<Client> alice;
    std::unique_ptr<Client> bob;
};

TEST_F(TwoUsersTest, MessagesTravelFromSenderToReceiver) {
    // make is a function so that each message is created in its own turn; stored tells whether
    // bob's store must keep a row, which commands do not get.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<KXMessage>()> make;
        const char* event;  // what bob hears
        bool stored;
    };
    auto onlineOnly = std::make_shared<KXCmdMessageBody>("ping");
    onlineOnly->deliverOnlineOnly(true);
    const Case cases[] = {
        {"text", [&] { return alice->message("bob", std::make_shared<KXTextMessageBody>("hello")); }, "received", true},
        {"location",
         [&] { return alice->message("bob", std::make_shared<KXLocationMessageBody>(1.0, 2.0, "x")); }, "received",
         true},
        {"command", [&] { return alice->message("bob", std::make_shared<KXCmdMessageBody>("wave")); }, "cmd", false},
        {"online-only command", [&] { return alice->message("bob", onlineOnly); }, "cmd", false},
        {"group",
         [&] { return alice->message("g1", std::make_shared<KXTextMessageBody>("all"), KXMessage::GROUP); },
         "received", true},
        {"room",
         [&] { return alice->message("room1", std::make_shared<KXTextMessageBody>("room"), KXMessage::CHATROOM); },
         "received", true},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        auto message = c.make();
        // Copied before sending, because a successful send replaces the id in the message object;
        // the new id is the one both users share.
        const std::string localId = message->msgId();
        alice->chat()->sendMessage(message);
        // The log is not cleared between cases, so successes add up: the third case waits for the
        // third one.
        ASSERT_TRUE(alice->events.waitFor("success", n));
        const std::string serverId = message->msgId();
        EXPECT_NE(localId, serverId);
        ASSERT_TRUE(bob->events.waitFor(std::string(c.event) + " " + serverId));
        EXPECT_EQ(1u, bob->events.count(std::string(c.event) + " " + serverId));
        if (c.stored) {
            // Read at once, as bob's row must exist by the time he hears the event: 1 is the
            // direction for received and 2 the status, the same status alice's row reaches. Hers
            // is polled, so its update need not be finished when she hears of the success.
            EXPECT_EQ("1|2", bob->cli("SELECT msgdirection, status FROM message WHERE msgid = '" + serverId + "'"));
            EXPECT_TRUE(test::ChatUser::waitUntil([&] {
                return alice->cli("SELECT status FROM message WHERE msgid = '" + serverId + "'") == "2";
            }));
        } else {
            EXPECT_EQ("0", bob->cli("SELECT count(*) FROM message WHERE msgid = '" + serverId + "'"));
        }
    }
    auto conversation = bob->chat()->conversationWithType("alice", KXConversation::CHAT, false);
    ASSERT_TRUE(conversation);
    // The text and the location make two; commands add no message, and the group and room messages
    // belong to other conversations.
    EXPECT_EQ(2, conversation->messagesCount());
    EXPECT_EQ(2, conversation->unreadMessagesCount());
    auto room = bob->chat()->conversationWithType("room1", KXConversation::CHATROOM, false);
    ASSERT_TRUE(room);
    EXPECT_EQ(1, room->messagesCount());
}

TEST_F(TwoUsersTest, AcknowledgementsAndGroupReceiptsReachTheSender) {
    auto message = alice->message("bob", std::make_shared<KXTextMessageBody>("ack me"));
    alice->chat()->sendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("success"));
    const std::string id = message->msgId();
    ASSERT_TRUE(alice->events.waitFor("delivered " + id));  // bob's delivery acknowledgement
    ASSERT_TRUE(bob->events.waitFor("received " + id));
    bob->chat()->sendReadAckForMessage(bob->chat()->getMessage(id));
    ASSERT_TRUE(alice->events.waitFor("read " + id));
    EXPECT_TRUE(test::ChatUser::waitUntil(
        [&] { return alice->cli("SELECT isdelivered, isacked FROM message WHERE msgid = '" + id + "'") == "1|1"; }));

    auto group = alice->message("g1", std::make_shared<KXTextMessageBody>("vote"), KXMessage::GROUP);
    // Set before sending so that the flag travels with the message; bob's copy is checked for it
    // below.
    group->setNeedGroupAck(true);
    alice->chat()->sendMessage(group);
    ASSERT_TRUE(alice->events.waitFor("success", 2));
    ASSERT_TRUE(bob->events.waitFor("received " + group->msgId()));
    auto seen = bob->chat()->getMessage(group->msgId());
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->isNeedGroupAck());
    bob->chat()->sendReadAckForGroupMessage(seen, "got it");
    ASSERT_TRUE(alice->events.waitFor("groupread " + group->msgId() + " bob got it"));
}

TEST_F(TwoUsersTest, RecallAcceptedAndRefused) {
    auto message = alice->message("bob", std::make_shared<KXTextMessageBody>("take back"));
    alice->chat()->sendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("success"));
    const std::string id = message->msgId();
    ASSERT_TRUE(bob->events.waitFor("received " + id));
    struct Case {
        const char* script;
        int code;
    };
    // Both answers have status 1, so the error code depends on the reason text alone.
    const Case refusals[] = {
        {R"({"status":1,"reason":"exceed recall time limit"})", 504},
        {R"({"status":1,"reason":"message recall disabled"})", 505},
    };
    for (const Case& c : refusals) {
        // A script serves one answer: the recall after the loop is unscripted and is accepted.
        server().post("ack", c.script);
        KXError error;
        alice->chat()->recallMessage(message, error);
        EXPECT_EQ(c.code, error.code);
    }
    EXPECT_EQ("1", bob->cli("SELECT count(*) FROM message WHERE msgid = '" + id + "'"));
    KXError error;
    alice->chat()->recallMessage(message, error);
    EXPECT_EQ(0, error.code);
    ASSERT_TRUE(bob->events.waitFor("recalled " + id));
    EXPECT_EQ("0", bob->cli("SELECT count(*) FROM message WHERE msgid = '" + id + "'"));
    EXPECT_EQ("0", alice->cli("SELECT count(*) FROM message WHERE msgid = '" + id + "'"));
    EXPECT_EQ(1u, bob->events.count("recalled"));
}

TEST_F(TwoUsersTest, AnOfflineUserGetsTheMessageAtTheNextLogin) {
    bob->client->logout();
    EXPECT_EQ(0, bob->database->getDBVersion());  // closed at logout
    (void)server().waitFor(R"({"kind":"closed","count":1})");  // the server knows bob is gone
    auto message = alice->message("bob", std::make_shared<KXTextMessageBody>("later"));
    alice->chat()->sendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("success"));
    bob->loginConnected();
    ASSERT_TRUE(bob->events.waitFor("received " + message->msgId()));
    EXPECT_EQ(1u, bob->events.count("received"));
}

TEST_F(TwoUsersTest, ResendAfterAFailureDelivers) {
    server().post("ack", R"({"status":9})");
    auto message = alice->message("bob", std::make_shared<KXTextMessageBody>("again"));
    alice->chat()->sendMessage(message);
    // A failed send keeps the local id, so msgId() can be read straight after sending; once the
    // resend succeeds it returns the server's id, which bob's event then carries.
    ASSERT_TRUE(alice->events.waitFor("fail " + message->msgId() + " 303"));
    alice->chat()->resendMessage(message);
    ASSERT_TRUE(alice->events.waitFor("success"));
    ASSERT_TRUE(bob->events.waitFor("received " + message->msgId()));
}

TEST_F(TwoUsersTest, TheUsersOtherDeviceSeesBothDirections) {
    // A separate folder gives this client its own store, as on a second device. Being local to the
    // test, it is gone before TearDown runs and before the folder is removed.
    Client phone(dir.path() + "/a2", "alice");
    phone.loginConnected();
    const std::string phoneResource = phone.configManager->clientResource();
    // To herself from the other device: received, in the conversation of that device.
    auto note = phone.message("alice", std::make_shared<KXTextMessageBody>("note to self"));
    phone.chat()->sendMessage(note);
    ASSERT_TRUE(phone.events.waitFor("success"));
    ASSERT_TRUE(alice->events.waitFor("received " + note->msgId()));
    auto stored = alice->chat()->getMessage(note->msgId());
    ASSERT_TRUE(stored);
    // The sending device is part of the conversation id: a resource "r" gives "alice/r", which
    // keeps these notes apart by device.
    EXPECT_EQ("alice/" + phoneResource, stored->conversationId());
    EXPECT_EQ(KXMessage::RECEIVE, stored->msgDirection());
    // Sent to bob from this device: the phone gets its own copy as a sent message.
    auto out = alice->message("bob", std::make_shared<KXTextMessageBody>("hi bob"));
    alice->chat()->sendMessage(out);
    ASSERT_TRUE(alice->events.waitFor("success"));
    // The event is "received" although the copy counts as sent: it came in from the server, but
    // its direction and conversation are those of alice's own message to bob.
    ASSERT_TRUE(phone.events.waitFor("received " + out->msgId()));
    auto copy = phone.chat()->getMessage(out->msgId());
    ASSERT_TRUE(copy);
    EXPECT_EQ(KXMessage::SEND, copy->msgDirection());
    EXPECT_EQ("bob", copy->conversationId());
    ASSERT_TRUE(bob->events.waitFor("received " + out->msgId()));
}

// Other devices' contact changes as the application hears them, with the thread they came on.
class MultiDevicesEvents : public KXMultiDevicesListener {
public:
    void onContactMultiDevicesEvent(int operation, const std::string& target, const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            heard.push_back(std::to_string(operation) + " " + target + " " + text);
            threads.push_back(std::this_thread::get_id());
        }
        mChanged.notify_all();
    }
    // Counts all changes heard so far, so one that arrives before the call is not missed; gives
    // false after 15 seconds.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(15), [&] { return heard.size() >= count; });
    }
    // Public so that a test can lock it while reading the two vectors, whose entries at one index
    // belong to the same event.
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> heard;           // guarded by mMutex
    std::vector<std::thread::id> threads;     // guarded by mMutex
};

TEST(FacadeContacts, OtherDevicesChangesReachTheListenersAndALogoutEndsTheManagersState) {
    server().reset();
    test::TempDir dir;
    Client alice(dir.path(), "alice");
    alice.loginConnected();
    KXContactManager* contacts = alice.client->contactManager();
    ASSERT_NE(nullptr, contacts);
    ASSERT_NE(nullptr, alice.client->pushManager());
    MultiDevicesEvents listener;
    alice.client->addMultiDevicesListener(&listener);
    // The second registration must have no effect: the list of heard changes is later expected to
    // hold a single entry.
    alice.client->addMultiDevicesListener(&listener);
    KXError error;
    // This first read finds an empty list, so the ban below has to change what the manager has
    // already loaded.
    ASSERT_TRUE(contacts->blacklist(error).empty());

    // A ban made on the user's tablet: one target, her own name with another resource.
    const std::string tablet = test::jid("alice", "tablet");
    server().post("push", R"({"command":"SYNC","record":{"metas":[{"id":"900","ns":"ROSTER","from":)" +
                              test::jid("carol") + R"(,"to":)" + tablet + R"(,"body":{"operation":"BAN","from":)" +
                              test::jid("carol") + R"(,"to":[)" + tablet + R"(],"roster_ver":"seven"}}]}})");
    ASSERT_TRUE(listener.waitFor(1));
    std::promise<std::thread::id> callbackThread;
    // The task reports the id of the thread it runs on, and get() blocks until it has done so.
    alice.client->sessionManager()->getCallbackThread()->executeTask(
        [&] { callbackThread.set_value(std::this_thread::get_id()); });
    const std::thread::id callbacks = callbackThread.get_future().get();
    {
        std::lock_guard<std::mutex> lock(listener.mMutex);
        // 5 is the operation a BAN is reported as, carol comes from the push's "from" and seven
        // from its roster_ver.
        EXPECT_EQ(std::vector<std::string>{"5 carol seven"}, listener.heard);
        EXPECT_EQ(callbacks, listener.threads.at(0));
    }
    EXPECT_EQ(std::vector<std::string>{"carol"}, contacts->blacklist(error));
    EXPECT_EQ("carol", alice.cli("SELECT username FROM blacklist;"));

    // The logout empties the caches: the next login reads the table again.
    alice.client->logout();
    // Deleted while the client is logged out, so a cache that survived the logout would still name
    // carol afterwards.
    alice.cli("DELETE FROM blacklist;");
    alice.loginConnected();
    // contacts is the pointer from before the logout: the manager object lives on, and only its
    // state is renewed.
    EXPECT_TRUE(contacts->blacklist(error).empty());
    EXPECT_EQ(0, error.code);
    // The listener is declared after alice and so destroyed before her; it has to be removed while
    // both exist.
    alice.client->removeMultiDevicesListener(&listener);
}

TEST(FacadeStore, TheDatabaseOpensBeforeTheLoginAndClosesWhenItFails) {
    server().reset();
    test::TempDir dir;
    // A folder where the store's file would be: the store refuses, so no login frame goes out.
    Client client(dir.path(), "dave");
    std::filesystem::create_directories(client.configManager->getPathUtil()->dbPathForUser("dave"));
    EXPECT_EQ(3, client.login()->code);
    // The server saw no login at all, so the failure came from the store and not from a refusal.
    EXPECT_EQ(0u, server().get("received?kind=frame&exchange=login").Size());
    Client refused(dir.path() + "/r", "carol");
    server().post("provision", R"({"status":2})");
    const int code = refused.login()->code;
    EXPECT_NE(0, code);
    // Version 0 means the store is closed: it is opened before the login and must not stay open
    // after a refusal.
    EXPECT_EQ(0, refused.database->getDBVersion());
}

}  // namespace
}  // namespace kalvexo
