#ifndef KALVEXO_TEST_KXCONTACTTESTUTIL_H
#define KALVEXO_TEST_KXCONTACTTESTUTIL_H

// A user logged in with a password on the loopback services: the server list (from the HTTP
// service) names the loopback chat server and the given REST hosts, the login's token comes from
// the HTTP service, and the user has her own store, chat, contact and push managers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat/kxchatmanager.h"
#include "chat/kxchatmanagertestutil.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "contact/kxcontactmanager.h"
#include "contact/kxpushmanager.h"
#include "runtime/kxcryptoadapter.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxpathutil.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestcommand.h"
#include "support/kxtesthttpservice.h"
#include "support/kxtestsqlite.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace test {

constexpr auto kContactEventWait = std::chrono::seconds(15);

inline std::string listPath() { return "/kalvexo/server.json"; }

// A REST host entry of the server list on a listener of the HTTP service.
inline std::string restHost(TestService& service, const std::string& listener, const std::string& protocol = "http") {
    const std::string address = service.address(listener);
    const size_t colon = address.rfind(':');
    return R"({"protocol":")" + protocol + R"(","ip":")" + address.substr(0, colon) + R"(","port":")" +
           address.substr(colon + 1) + R"("})";
}

inline ServiceReply tokenReply(const std::string& token) {
    return ServiceReply().at("/org/app/token").forMethod("POST").withBody(R"({"access_token":")" + token +
                                                                          R"(","expires_in":3600})");
}

// Answers the next exchanges of the HTTP client with the given transport results, then lets the
// rest go out; lifted when it goes.
class TransportResults {
public:
    explicit TransportResults(std::vector<int64_t> results) : mState(std::make_shared<State>()) {
        mState->results = std::move(results);
        auto state = mState;
        KXHttpRequest::setTransferHook([state](const std::string& url, const std::string&) -> std::optional<int64_t> {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->results.empty()) return std::nullopt;
            state->urls.push_back(url);
            const int64_t result = state->results.front();
            state->results.erase(state->results.begin());
            return result;
        });
    }
    ~TransportResults() { KXHttpRequest::setTransferHook(nullptr); }
    TransportResults(const TransportResults&) = delete;
    TransportResults& operator=(const TransportResults&) = delete;
    std::vector<std::string> urls() const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->urls;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<int64_t> results;
        std::vector<std::string> urls;
    };
    std::shared_ptr<State> mState;
};

// One user's engine parts on the loopback services.
class ContactUser {
public:
    ContactUser(TestChatServer& chat, TestService& rest, const std::string& root, std::vector<std::string> restHosts)
        : mChat(chat), mRest(rest), mRestHosts(std::move(restHosts)) {
        configs = std::make_shared<KXChatConfigs>(root + "/res", root + "/work", "org#app", 7);
        configs->setDnsURL(rest.url(listPath()));
        paths = std::make_shared<KXPathUtil>(root + "/work", root + "/log", root + "/dl");
        database = std::make_shared<KXDatabase>(paths);
        (void)database->setTokenKey(std::string(32, 'k'));
        configManager = std::make_shared<KXConfigManager>(database, paths);
        configManager->init(configs);
        database->setConfigManager(configManager);
        session = std::make_shared<KXSessionManager>(configManager);
        session->getChatClient()->setCryptoHandler(&crypto);
        session->setLoginWaitMs(5000);
        session->setReceiveWaitUs(20000);
        session->setDelayUnitMs(20);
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
        database->setConfigManager(nullptr);
    }

    std::string serverList() const {
        std::string hosts;
        for (const std::string& h : mRestHosts) hosts += (hosts.empty() ? "" : ",") + h;
        return R"({"virlo-im":{"hosts":[{"ip":"127.0.0.1","port":")" + std::to_string(mChat.virloPort()) +
               R"("}]},"rest":{"hosts":[)" + hosts + "]}}";
    }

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
    void flushCallbacks() {
        std::promise<void> done;
        session->getCallbackThread()->executeTask([&] { done.set_value(); });
        done.get_future().wait();
    }
    template <typename Predicate>
    static bool waitUntil(Predicate predicate) {
        const auto deadline = std::chrono::steady_clock::now() + kContactEventWait;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The sqlite3 command line on the user's file.
    std::string cli(const std::string& sql) const {
        std::string out;
        for (int i = 0; i < 200; ++i) {
            out = sqliteCli(paths->dbPathForUser(mUser), sql);
            if (out.find("database is locked") == std::string::npos) break;
        }
        return out;
    }

    KXCryptoAdapter crypto;
    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXPathUtil> paths;
    std::shared_ptr<KXDatabase> database;
    std::shared_ptr<KXConfigManager> configManager;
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
class ContactEvents : public KXContactListener, public KXMultiDevicesCallbackInterface {
public:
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
    void add(const std::string& event) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back(event);
        }
        mChanged.notify_all();
    }
    bool waitFor(const std::string& event) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kContactEventWait, [&] {
            for (const auto& e : mEvents)
                if (e == event) return true;
            return false;
        });
    }
    // Waits for the event, then forgets it (a marker's own event).
    bool waitForAndDrop(const std::string& event) {
        std::unique_lock<std::mutex> lock(mMutex);
        auto found = mEvents.end();
        const bool seen = mChanged.wait_for(lock, kContactEventWait, [&] {
            found = std::find(mEvents.begin(), mEvents.end(), event);
            return found != mEvents.end();
        });
        if (seen) mEvents.erase(found);
        return seen;
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mMutex);
        auto events = std::move(mEvents);
        mEvents.clear();
        return events;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mMutex);
        return multiThreads;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;           // guarded by mMutex
    std::vector<std::thread::id> multiThreads;  // guarded by mMutex
};

// Every "Authorization" header line of a request.
inline std::vector<std::string> authorizations(const RecordedRequest& request) {
    std::vector<std::string> lines;
    for (const auto& header : request.headers) {
        std::string lower;
        for (char c : header.first) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (lower == "authorization") lines.push_back(header.second);
    }
    return lines;
}

// The requests other than the token's and the server list's, oldest first.
inline std::vector<RecordedRequest> restRequests(TestService& service) {
    std::vector<RecordedRequest> found;
    for (RecordedRequest& request : service.requests()) {
        if (request.url != "/org/app/token" && request.url.rfind("/kalvexo/", 0) != 0) found.push_back(request);
    }
    return found;
}

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXCONTACTTESTUTIL_H
