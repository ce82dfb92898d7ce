// A roaming page of 100 messages from one pull to the caller, with a logged-in engine on the
// loopback chat server (its roaming store refilled with 100 fresh metas before every round):
// - Engine: fetchHistoryMessages, which pulls, caches, hands out and stores the page;
// - Plain: the same pull sent through the session's client with a bare handler, the wait for its
//   answer, the page's metas translated one by one and KXDatabase::insertMessages.
// The figure to watch is Engine/Plain (goal: at most 1.5).

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/kxchatmanagertestutil.h"
#include "protocol/chatclient.h"
#include "protocol/message.h"
#include "protocol/syncdl.h"
#include "runtime/kxtimeutil.h"

namespace {

using namespace kalvexo;

constexpr int kPage = 100;

struct Services {
    Services() {
        user = std::make_unique<test::ChatUser>(chat, dir.path(), "alice");
        user->chat->removeListener(&user->events);
        user->login();
    }
    test::TestChatServer chat;
    test::TempDir dir;
    std::unique_ptr<test::ChatUser> user;
    long long nextId = 1;
};

Services& services() {
    static Services instance;
    return instance;
}

// Fills the roaming store of the conversation with bob with 100 ids never seen before, newest first.
void refill(Services& s) {
    std::string metas;
    const long long first = s.nextId;
    s.nextId += kPage;
    for (long long id = first + kPage - 1; id >= first; --id) {
        metas += (metas.empty() ? "" : ",") + std::string(R"({"id":")") + std::to_string(id) + R"(","from":)" +
                 test::jid("bob", "r1") + R"(,"to":)" + test::jid("alice") + R"(,"ns":"CHAT","timestamp":")" +
                 std::to_string(1700000000000LL + id) +
                 R"(","body":{"type":"CHAT","from":{"name":"bob"},"to":{"name":"alice"},"contents":[{"type":"TEXT","text":"history line )" +
                 std::to_string(id) + R"("}]}})";
    }
    s.chat.post("queue", R"({"queue":)" + test::jid("bob") + R"(,"roam":true,"replace":true,"metas":[)" + metas + "]}");
}

void BM_RoamingPage_Engine(benchmark::State& state) {
    Services& s = services();
    for (auto _ : state) {
        state.PauseTiming();
        refill(s);
        state.ResumeTiming();
        KXError error;
        auto page = s.user->chat->fetchHistoryMessages("bob", KXConversation::CHAT, error, kPage, "");
        if (error.code != KXError::NO_ERROR || page.result().size() != static_cast<size_t>(kPage)) {
            state.SkipWithError("the page did not arrive whole");
            break;
        }
    }
}
BENCHMARK(BM_RoamingPage_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes the answer on the receive thread: translated and stored there, then the waiter is woken.
class PlainPage : public protocol::SyncTrackHandler {
public:
    explicit PlainPage(test::ChatUser& user) : mUser(user) {}
    void handleSync(const protocol::SyncDL& reply) override {
        std::vector<std::shared_ptr<KXMessage>> messages;
        for (int32_t i = 0; i < reply.metaSize(); ++i) {
            protocol::Message wire(reply.meta(i));
            auto message = mUser.chat->translateMessage(&wire);
            if (message) messages.push_back(message);
        }
        const bool stored = mUser.database->insertMessages(messages, true);
        std::lock_guard<std::mutex> lock(mMutex);
        mCount = stored ? static_cast<int>(messages.size()) : -1;
        mDone = true;
        mChanged.notify_all();
    }
    int wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mDone; });
        mDone = false;
        return mCount;
    }

private:
    test::ChatUser& mUser;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mDone = false;
    int mCount = 0;
};

void BM_RoamingPage_Plain(benchmark::State& state) {
    Services& s = services();
    PlainPage handler(*s.user);
    const std::string domain = s.user->configManager->chatDomain();
    for (auto _ : state) {
        state.PauseTiming();
        refill(s);
        state.ResumeTiming();
        auto request = KXMessage::createSendMessage("alice", "bob", std::make_shared<KXTextMessageBody>("roam"),
                                                    KXMessage::SINGLE);
        protocol::Message wire(protocol::JID("bob", s.user->configs->getAppKey(), domain, ""), nullptr,
                               static_cast<uint64_t>(KXTimeUtil::intTimestamp(request->msgId())));
        s.user->chat->translateMessage(request, wire, domain);
        if (!s.user->session->getChatClient()->send(wire, 0, 0, &handler, -1, true) || handler.wait() != kPage) {
            state.SkipWithError("the page did not arrive whole");
            break;
        }
    }
    s.user->session->getChatClient()->removeSyncHandler(&handler);
}
BENCHMARK(BM_RoamingPage_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
