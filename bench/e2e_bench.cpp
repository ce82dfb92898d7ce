// The whole engine (KXClient with its session, chat manager and store, as the product builds it,
// every setting at its default) against the plain protocol client of bench/kxbenchrawclient.h on
// the same loopback chat server (test/service/chat-server.js, one child process for the run), both
// logged in at once:
// - Receive_Engine / Receive_Raw: 20,000 text metas queued for the user in pages of 200, a NOTICE,
//   then the pulls to the last page: to a C++ KXChatManagerListener's onReceiveMessages, against the
//   raw client pulling, parsing every frame and reading every body (goal: engine rate at least 0.5
//   of the raw one).
// - SendSuccess_Engine / SendAck_Raw / Fdatasync: one text message at a time, sendMessage to the
//   callback's onSuccess, against the raw send -> ack and one fdatasync of a small write in the
//   store's folder; counters p50_us (goal: engine p50 at most 2 times raw p50 + fdatasync p50).
//   Both send cases start after the same untimed warm-up of both sides, so neither pays the
//   server's first calls for the other.
// - LoginAfterLogout: loginWithToken right after a logout, counters median_ms and first_ms (the
//   first login of the client; goal: median at most 100 ms).
// The server's own work is in both sides of every ratio.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/kxbenchrawclient.h"
#include "bench/kxbenchsendwaiter.h"
#include "bench/kxbenchtextreader.h"
#include "chat/kxchatmanager.h"
#include "client/kxclient.h"
#include "config/kxchatconfigs.h"
#include "config/kxchatprivateconfigs.h"
#include "model/message/kxmessage.h"
#include "model/message/kxtextmessagebody.h"
#include "runtime/kxcallback.h"
#include "support/kxtestchatserver.h"
#include "support/kxtesttempdir.h"

namespace {

using namespace kalvexo;
using bench::BenchClock;
using bench::median;
using bench::microsSince;

constexpr int kMessages = 20000;
constexpr int kPageSize = 200;
constexpr auto kWait = std::chrono::seconds(120);
const char kText[] = "see you at the station at half past six, bring the tickets and the map";

test::TestChatServer& server() {
    static test::TestChatServer chat;
    return chat;
}

double secondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// A KXClient of the loopback chat server, every setting but the addresses at its default.
struct EngineUser {
    explicit EngineUser(const std::string& name) : user(name) {
        auto configs = std::make_shared<KXChatConfigs>(dir.path() + "/res", dir.path() + "/work", "org#app", 7);
        // The log folder must exist: the engine does not create it, and every line would try to open
        // the file there and fail.
        const std::string logs = dir.path() + "/log";
        if (::mkdir(logs.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + logs);
        configs->setLogPath(logs);
        configs->privateConfigs()->setEnableDns(false);
        configs->privateConfigs()->setChatServer(test::TestChatServer::kHost);
        configs->privateConfigs()->setChatPort(server().virloPort());
        configs->privateConfigs()->setRestServer("http://127.0.0.1:9");
        client.reset(KXClient::create(configs));
    }
    ~EngineUser() {
        if (listening) client->getChatManager()->removeListener(&received);
        client->logout();
    }
    void login() {
        const auto error = client->loginWithToken(user, "tok-" + user);
        if (error->code != 0) throw std::runtime_error("login of " + user + ": " + std::to_string(error->code));
    }
    void listen() {
        client->getChatManager()->addListener(&received);
        listening = true;
    }

    std::string user;
    test::TempDir dir;
    std::unique_ptr<KXClient> client;
    bench::TextReader received;
    bool listening = false;
};

// The users of the run, logged in at once: the engine's receiver and sender, and the raw client.
struct Users {
    Users()
        : engine("bob"),
          raw(test::TestChatServer::kHost, server().virloPort(), protocol::JID("carol", "org#app", "kalvexo.com", ""),
              "raw") {
        engine.login();
        engine.listen();
    }
    test::TestChatServer& chat = server();  // started before the users, stopped after them
    EngineUser engine;
    bench::RawClient raw;
    uint64_t nextId = 1;
};

Users& users() {
    static Users instance;
    return instance;
}

std::string queueOf(const std::string& user) {
    return R"({"app_key":"org#app","name":")" + user + R"(","domain":"kalvexo.com"})";
}

// kMessages text metas from alice for user's queue, fresh ids, served kPageSize a page.
void storeQueue(const std::string& user) {
    std::string metas;
    metas.reserve(static_cast<size_t>(kMessages) * 400);
    const std::string queue = queueOf(user);
    const std::string text = test::jsonString(kText);
    for (int i = 0; i < kMessages; ++i) {
        const std::string id = std::to_string(users().nextId++);
        metas += std::string(i ? "," : "") + R"({"id":")" + id + R"(","ns":"CHAT","timestamp":")" +
                 std::to_string(1700000000000ull + users().nextId) +
                 R"(","from":{"app_key":"org#app","name":"alice","domain":"kalvexo.com","client_resource":"r1"},"to":)" +
                 queue + R"(,"body":{"type":"CHAT","from":{"name":"alice"},"to":{"name":")" + user +
                 R"("},"contents":[{"type":"TEXT","text":)" + text + "}]}}";
    }
    server().post("queue", R"({"queue":)" + queue + R"(,"pageSize":)" + std::to_string(kPageSize) +
                               R"(,"metas":[)" + metas + "]}");
}

// The NOTICE of user's queue, on user's open connection (without one named, the server picks its
// newest connection).
std::string noticeOf(const std::string& user) {
    const rapidjson::Document connections = server().get("connections");
    for (const auto& c : connections.GetArray()) {
        if (c["open"].GetBool() && c["user"].IsString() && user == c["user"].GetString())
            return R"({"queue":)" + queueOf(user) + R"(,"conn":)" + std::to_string(c["id"].GetInt()) + "}";
    }
    throw std::runtime_error(user + " has no open connection");
}

// ---- receive ----------------------------------------------------------------------------------

void BM_Receive_Engine(benchmark::State& state) {
    EngineUser& engine = users().engine;
    for (auto _ : state) {
        storeQueue("bob");
        const uint64_t wanted = engine.received.received() + kMessages;
        const std::string notice = noticeOf("bob");
        const auto start = BenchClock::now();
        server().post("notice", notice);
        if (!engine.received.waitFor(wanted)) state.SkipWithError("messages missing");
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_Receive_Raw(benchmark::State& state) {
    bench::RawClient& raw = users().raw;
    for (auto _ : state) {
        storeQueue("carol");
        const std::string notice = noticeOf("carol");
        const auto start = BenchClock::now();
        server().post("notice", notice);
        if (raw.receiveNoticedQueue() != static_cast<uint64_t>(kMessages)) state.SkipWithError("messages missing");
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// ---- send -------------------------------------------------------------------------------------

void reportP50(benchmark::State& state, const std::vector<double>& micros) {
    state.counters["p50_us"] = median(micros);
}

// One text message from the engine to dave, sendMessage to the start of onSuccess (on the engine's
// callback thread, where the application hears it); microseconds, or -1 on a failure.
double engineSend(KXChatManager* chat, bench::SendWaiter& sends) {
    auto message =
        KXMessage::createSendMessage("bob", "dave", std::make_shared<KXTextMessageBody>(kText), KXMessage::SINGLE);
    sends.watch(*message);
    const auto start = BenchClock::now();
    chat->sendMessage(message);
    if (!sends.wait(kWait) || sends.failures() > 0) return -1;
    return std::chrono::duration<double, std::micro>(sends.lastOutcome() - start).count();
}

// Untimed sends of both sides before the first measured one, whichever send case runs first: the
// server's upload path (its script engine optimizes a function only after many calls) and the
// engine's own first statements would otherwise be paid by the case that happens to run first.
void warmSends() {
    static const bool warmed = [] {
        const protocol::JID dave("dave", "org#app", "kalvexo.com", "");
        for (int i = 0; i < 500; ++i) {
            if (!users().raw.sendAndAck(dave, kText)) throw std::runtime_error("no ack while warming up");
        }
        KXChatManager* chat = users().engine.client->getChatManager();
        // Outlives the run: a callback may still be leaving it when its wait returns.
        static bench::SendWaiter sends;
        for (int i = 0; i < 50; ++i) {
            if (engineSend(chat, sends) < 0) throw std::runtime_error("send failed while warming up");
        }
        return true;
    }();
    (void)warmed;
}

void BM_SendSuccess_Engine(benchmark::State& state) {
    warmSends();
    KXChatManager* chat = users().engine.client->getChatManager();
    bench::SendWaiter sends;
    std::vector<double> micros;
    for (auto _ : state) {
        const double took = engineSend(chat, sends);
        if (took < 0) state.SkipWithError("send failed");
        micros.push_back(took);
        state.SetIterationTime(took / 1e6);
    }
    reportP50(state, micros);
}

void BM_SendAck_Raw(benchmark::State& state) {
    bench::RawClient& raw = users().raw;
    const protocol::JID dave("dave", "org#app", "kalvexo.com", "");
    warmSends();
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        if (!raw.sendAndAck(dave, kText)) state.SkipWithError("no ack");
        micros.push_back(microsSince(start));
        state.SetIterationTime(micros.back() / 1e6);
    }
    reportP50(state, micros);
}

// A record of about a stored message's size made durable in the engine's own store folder.
void BM_Fdatasync(benchmark::State& state) {
    bench::SyncedFile file(users().engine.dir.path() + "/work/fdatasync.bench");
    const std::string record(256, 'm');
    std::vector<double> micros;
    for (auto _ : state) {
        micros.push_back(file.append(record));
        state.SetIterationTime(micros.back() / 1e6);
    }
    reportP50(state, micros);
}

// ---- login ------------------------------------------------------------------------------------

void BM_LoginAfterLogout(benchmark::State& state) {
    EngineUser erin("erin");
    auto start = BenchClock::now();
    erin.login();
    const double first = microsSince(start) / 1e3;
    std::vector<double> millis;
    for (auto _ : state) {
        erin.client->logout();
        start = BenchClock::now();
        erin.login();
        millis.push_back(microsSince(start) / 1e3);
        state.SetIterationTime(millis.back() / 1e3);
    }
    state.counters["median_ms"] = median(millis);
    state.counters["first_ms"] = first;
}

// One page run per repetition: 20,000 messages take about a second through the engine.
BENCHMARK(BM_Receive_Engine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Receive_Raw)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SendSuccess_Engine)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_SendAck_Raw)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1000);
BENCHMARK(BM_Fdatasync)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);
// One run of five logins, each right after a logout.
BENCHMARK(BM_LoginAfterLogout)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)->Repetitions(1);

}  // namespace
