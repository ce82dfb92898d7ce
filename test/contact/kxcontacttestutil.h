#ifndef KALVEXO_TEST_KXCONTACTTESTUTIL_H
#define KALVEXO_TEST_KXCONTACTTESTUTIL_H

// A user logged in with a password on the loopback services: the server list (from the HTTP
// service) names the loopback chat server and the given REST hosts, the login's token comes from
// the HTTP service, and the user has her own store, chat, contact and push managers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/kxchatmanager.h"
#include "chat/kxchatmanagertestutil.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "contact/kxcontactmanager.h"
#include "contact/kxpushmanager.h"
#include "protocol/kxcryptoadapter.h"
#include "runtime/kxpathutil.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestcommand.h"
#include "support/kxtestengine.h"
#include "support/kxtesteventlog.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestsqlite.h"
#include "support/kxtesttempdir.h"
#include "support/kxtesttransfers.h"

namespace kalvexo {
namespace test {

constexpr auto kContactEventWait = std::chrono::seconds(15);

// The HTTP client's transport results for the next exchanges.
using TransportResults = TransferResults;

// One user's engine parts on the loopback services.
class ContactUser : public LoopbackStore {
public:
    ContactUser(TestChatServer& chat, TestService& rest, const std::string& root, std::vector<std::string> restHosts)
        : LoopbackStore(root, [&rest](KXChatConfigs& c) { c.setDnsURL(rest.url(listPath())); }),
          mChat(chat),
          mRest(rest),
          mRestHosts(std::move(restHosts)) {
        session = std::make_shared<KXSessionManager>(configManager);
        session->getChatClient()->setCryptoHandler(&crypto);
        shortenSessionDelays(*session);
        chatManager = std::make_unique<KXChatManager>(configManager, session, database);
        session->addConnectionListener(chatManager.get());
        contacts = std::make_unique<KXContactManager>(session->getChatClient(), configManager, database,
                                                      chatManager.get(), session);
        contacts->setRequestTimeout(5);
        push = std::make_unique<KXPushManager>(configManager, session);
        push->setRequestTimeout(5);
    }
    ~ContactUser() {
        logout();
        session->clearTasksBeforeDestroy();
        contacts.reset();
        push.reset();
        session->removeConnectionListener(chatManager.get());
        chatManager.reset();
        session.reset();
    }

    std::string serverList() const { return loopbackServerList(mChat.virloPort(), mRestHosts); }

    // Logs the user in with a password (the service hands out the token "tok-<user>") or with that
    // token; the service's scripts and records are reset afterwards.
    void login(const std::string& user, bool tokenLogin = false) {
        mRest.next(ServiceReply().at(listPath()).withBody(serverList()));
        mRest.next(tokenReply("tok-" + user));
        ASSERT_TRUE(database->open(user, "", false));
        auto error = tokenLogin ? session->login(user, "tok-" + user, KXSessionManager::TOKEN)
                                : session->login(user, "secret", KXSessionManager::PASSWORD);
        ASSERT_EQ(0, error->code) << error->description;
        ASSERT_TRUE(waitUntil([&] { return session->isConnected(); }));
        flushCallbacks();
        mRest.reset();
        mUser = user;
    }
    void logout() {
        if (!session) return;
        session->logout();
        if (contacts) contacts->onDestroy();
        if (push) push->onDestroy();
        chatManager->onDestroy();
        database->close();
    }
    // Runs everything already posted to the callback thread.
    void flushCallbacks() { flushCallbackThread(*session); }
    template <typename Predicate>
    static bool waitUntil(Predicate predicate) {
        return test::waitUntil(predicate, kContactEventWait);
    }
    // The sqlite3 command line on the user's file.
    std::string cli(const std::string& sql) const { return cliFor(mUser, sql); }

    KXCryptoAdapter crypto;
    std::shared_ptr<KXSessionManager> session;
    std::unique_ptr<KXChatManager> chatManager;
    std::unique_ptr<KXContactManager> contacts;
    std::unique_ptr<KXPushManager> push;

private:
    TestChatServer& mChat;
    TestService& mRest;
    std::vector<std::string> mRestHosts;
    std::string mUser;
};

// A SYNC frame of one roster event from user to the targets (default: alice, no resource).
inline std::string rosterEvent(const std::string& operation, const std::string& user, const std::string& version,
                               const std::string& reason = std::string(),
                               const std::vector<std::string>& to = {jid("alice")}) {
    std::string targets;
    for (const auto& t : to) targets += (targets.empty() ? "" : ",") + t;
    return R"({"command":"SYNC","record":{"metas":[{"id":"900","ns":"ROSTER","from":)" + jid(user) + R"(,"to":)" +
           to.front() + R"(,"body":{"operation":")" + operation + R"(","from":)" + jid(user) + R"(,"to":[)" + targets +
           R"(],"reason":")" + reason + R"(","roster_ver":")" + version + R"("}}]}})";
}

// The roster uploads the chat server recorded so far, as "OP to1,to2 reason=.. bi=..", with every
// target's app key, domain and resource checked on the way.
inline std::vector<std::string> rosterUploads(TestChatServer& chat) {
    std::vector<std::string> out;
    const rapidjson::Document entries = chat.get("received?kind=frame&exchange=upload&ns=ROSTER");
    for (const auto& entry : entries.GetArray()) {
        const auto& body = entry["record"]["meta"]["body"];
        std::string text = body.HasMember("operation") ? body["operation"].GetString() : "GET_ROSTER";
        std::string targets;
        if (body.HasMember("to")) {
            for (const auto& to : body["to"].GetArray()) {
                EXPECT_STREQ("org#app", to["app_key"].GetString());
                EXPECT_FALSE(to.HasMember("domain") && to["domain"].GetStringLength() > 0);
                EXPECT_FALSE(to.HasMember("client_resource") && to["client_resource"].GetStringLength() > 0);
                targets += (targets.empty() ? "" : ",") + std::string(to["name"].GetString());
            }
        }
        text += " " + targets;
        text += " reason=" + std::string(body.HasMember("reason") ? body["reason"].GetString() : "");
        text += std::string(" bi=") + (body.HasMember("bi_direction") && body["bi_direction"].GetBool() ? "1" : "0");
        out.push_back(text);
    }
    return out;
}

// Contact listener events and multi-device callbacks as short texts in the order they came:
// "added u", "deleted u", "invited u r", "agreed u", "refused u", "multi <code> u v"; the
// callbacks also note whether they ran on the callback thread.
class ContactEvents : public KXContactListener, public KXMultiDevicesCallbackInterface, public EventLog {
public:
    ContactEvents() : EventLog(kContactEventWait) {}
    void onContactAdded(const std::string& u) override { add("added " + u); }
    void onContactDeleted(const std::string& u) override { add("deleted " + u); }
    void onContactInvited(const std::string& u, const std::string& r) override { add("invited " + u + " " + r); }
    void onContactAgreed(const std::string& u) override { add("agreed " + u); }
    void onContactRefused(const std::string& u) override { add("refused " + u); }
    void onContactMultiDevicesCallback(int code, const std::string& u, const std::string& v) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            multiThreads.push_back(std::this_thread::get_id());
        }
        add("multi " + std::to_string(code) + " " + u + " " + v);
    }
    bool waitFor(const std::string& event) { return waitForExact(event); }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mMutex);
        return multiThreads;
    }

private:
    std::mutex mMutex;
    std::vector<std::thread::id> multiThreads;  // guarded by mMutex
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXCONTACTTESTUTIL_H
