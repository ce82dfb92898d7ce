#ifndef KALVEXO_TEST_KXCHATMANAGERTESTUTIL_H
#define KALVEXO_TEST_KXCHATMANAGERTESTUTIL_H

// A chat manager of user "alice" over her own store and a session on the loopback chat server,
// with the session's delays shortened, a recorder of every listener event and callback result, and helpers
// to script the server and decode what it received.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/kxchatmanager.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "model/message/kxmessage.h"
#include "model/message/kxtextmessagebody.h"
#include "protocol/kxcryptoadapter.h"
#include "runtime/kxpathutil.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestcommand.h"
#include "support/kxtestengine.h"
#include "support/kxtesteventlog.h"
#include "support/kxtestprotoc.h"
#include "support/kxtestsqlite.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace test {

constexpr auto kChatEventWait = std::chrono::seconds(15);

// Listener events and callback results in the order they happened, as short texts:
// "success <id>", "fail <id> <code>", "status <id> <code>", "received <id,id>", "cmd <ids>",
// "delivered <ids>", "read <ids>", "groupread <id> <reader> <content>", "recalled <ids>",
// "conversations <n>".
class ChatEvents : public KXChatManagerListener, public EventLog {
public:
    ChatEvents() : EventLog(kChatEventWait) {}
    void onReceiveMessages(const Messages& messages) override { add("received " + ids(messages)); }
    void onReceiveCmdMessages(const Messages& messages) override { add("cmd " + ids(messages)); }
    void onMessageStatusChanged(const std::shared_ptr<KXMessage>& message,
                                const std::shared_ptr<KXError>& error) override {
        add("status " + message->msgId() + " " + std::to_string(error->code));
    }
    void onReceiveHasReadAcks(const Messages& messages) override { add("read " + ids(messages)); }
    void onReceiveReadAcksForGroupMessage(const std::shared_ptr<KXMessage>& message, std::string reader,
                                          std::string content) override {
        add("groupread " + message->msgId() + " " + reader + " " + content);
    }
    void onReceiveHasDeliveredAcks(const Messages& messages) override { add("delivered " + ids(messages)); }
    void onReceiveRecallMessages(const Messages& messages) override { add("recalled " + ids(messages)); }
    void onUpdateConversationList(const std::vector<std::shared_ptr<KXConversation>>& list) override {
        add("conversations " + std::to_string(list.size()));
    }

    static std::string ids(const Messages& messages) {
        std::string text;
        for (const auto& m : messages) text += (text.empty() ? "" : ",") + m->msgId();
        return text;
    }
    // The events without conversation-list reports.
    std::vector<std::string> messageEvents() {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.rfind("conversations", 0) != 0) out.push_back(e);
        }
        return out;
    }
};

// A callback that records into events and answers with handled.
inline std::shared_ptr<KXCallback> recordingCallback(ChatEvents& events, const std::shared_ptr<KXMessage>& message,
                                                     bool handled = false) {
    std::weak_ptr<KXMessage> weak = message;
    return std::make_shared<KXCallback>(
        [&events, weak, handled] {
            auto m = weak.lock();
            events.add("success " + (m ? m->msgId() : std::string("?")));
            return handled;
        },
        [&events, weak, handled](std::shared_ptr<KXError> error) {
            auto m = weak.lock();
            events.add("fail " + (m ? m->msgId() : std::string("?")) + " " + std::to_string(error->code));
            return handled;
        });
}

inline std::string jid(const std::string& name, const std::string& resource = std::string()) {
    std::string text = R"({"app_key":"org#app","name":")" + name + R"(","domain":"kalvexo.com")";
    if (!resource.empty()) text += R"(,"client_resource":")" + resource + "\"";
    return text + "}";
}

// Decodes a hex payload as a schema record with protoc.
inline std::string protocDecode(const TempDir& dir, const std::string& hex, const std::string& type,
                                const std::string& file) {
    return protocDecodeHex(hex, type, file, dir.path() + "/payload.bin");
}

// One client of the loopback server: configuration, store, session and chat manager of one user.
class ChatUser : public LoopbackStore {
public:
    ChatUser(TestChatServer& server, const std::string& root, const std::string& user)
        : LoopbackStore(root, [&server](KXChatConfigs& c) { useDirectChatServer(c, server.virloPort()); }),
          mUser(user) {
        EXPECT_TRUE(database->open(user, "", false));
        session = std::make_shared<KXSessionManager>(configManager);
        session->getChatClient()->setCryptoHandler(&crypto);
        shortenSessionDelays(*session);
        // The waits keep the service's values, so an answer held by a script never runs out
        // however slow the machine is; a test of a time-out shortens its own wait.
        chat = std::make_unique<KXChatManager>(configManager, session, database);
        session->addConnectionListener(chat.get());
        chat->addListener(&events);
    }
    ~ChatUser() {
        chat->removeListener(&events);
        session->removeConnectionListener(chat.get());
        session->logout();
        chat->onDestroy();
        session->clearTasksBeforeDestroy();
        chat.reset();
        session.reset();
    }

    void login() {
        auto error = session->login(mUser, "tok-" + mUser, KXSessionManager::TOKEN);
        ASSERT_EQ(0, error->code);
        ASSERT_TRUE(waitUntil([&] { return session->isConnected(); }));
        flushCallbacks();
    }
    // Runs everything already posted to the callback thread, and what those tasks post in turn
    // (a status event behind its callback's result).
    void flushCallbacks() { flushCallbackThread(*session, 2); }
    template <typename Predicate>
    static bool waitUntil(Predicate predicate) {
        return test::waitUntil(predicate, kChatEventWait);
    }
    std::shared_ptr<KXMessage> text(const std::string& to, const std::string& body,
                                    KXMessage::KXChatType type = KXMessage::SINGLE) {
        auto message = KXMessage::createSendMessage(mUser, to, std::make_shared<KXTextMessageBody>(body), type);
        message->setCallback(recordingCallback(events, message));
        return message;
    }
    // The sqlite3 command line on the user's file.
    std::string cli(const std::string& sql) const { return cliFor(mUser, sql); }
    std::string dbFile() const { return paths->dbPathForUser(mUser); }

    KXCryptoAdapter crypto;
    ChatEvents events;
    std::shared_ptr<KXSessionManager> session;
    std::unique_ptr<KXChatManager> chat;

private:
    std::string mUser;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXCHATMANAGERTESTUTIL_H
