// The chat client against the loopback chat server (test/service/chat-server.js, one child process
// for the run), beside a raw client in the same program that frames, writes and reads the same
// bytes on a plain socket:
// - SendAck: one chat message sent and its ack read, one at a time; the counters p50_us and
//   p90_us are the round trip's percentiles (goal: engine p50 at most 1.3 times the raw one).
// - Pipelined: 100 messages written back to back, then their 100 acks read (goal: engine rate at
//   least 0.95 of the raw one).
// - ReceivePage: a NOTICE for a queue of 100 chat metas, the pull it calls for and the page read to
//   the handler (the engine's own notice handling and chat handlers), one at a time.
// The server's own work is in both sides of every ratio.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/kxbenchwire.h"
#include "protocol/chatclient.h"
#include "protocol/generated/messagebody.pb.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/message.h"
#include "protocol/messagebody.h"
#include "protocol/messagebodycontent.h"
#include "protocol/provision.h"
#include "protocol/syncdl.h"
#include "protocol/virlo.h"
#include "support/kxtestchatserver.h"

namespace {

using namespace kalvexo;
using namespace kalvexo::protocol;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(10);
constexpr int kPipelined = 100;
constexpr int kPageMetas = 100;
const char kText[] = "see you at the station at half past six, bring the tickets and the map";

test::TestChatServer& server() {
    static test::TestChatServer chat;
    return chat;
}

const JID kAlice("alice", "app", "chat.test", "bench");
const JID kBob("bob", "app", "chat.test", "");

void reportLatency(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

// ---- engine side ------------------------------------------------------------------------------

// Counts what the client hands over; called on the benchmark's thread from inside recv.
class Counter : public ConnectionListener, public SyncTrackHandler, public ChatHandler {
public:
    uint64_t connects = 0, pongs = 0, replies = 0, messages = 0;

    void onConnect() override { ++connects; }
    void onDisconnect(ConnectionError) override {}
    bool onTLSConnect(const CertInfo&) override { return true; }
    void onPong() override { ++pongs; }
    void onRedirect(const std::string&, int32_t) override {}
    void handleSync(const SyncDL&) override { ++replies; }
    void handleSync(const SyncDL&, int32_t) override { ++replies; }
    bool handleMessageList(const std::vector<Message*>& list, bool, std::string) override {
        for (Message* message : list) messages += message->messageBody() ? 1 : 0;
        return true;
    }
    // Logged in, and the unread request after the login answered.
    bool connected() const { return connects > 0 && pongs > 0; }
};

// A logged-in chat client (no log handler: debug logging off). Like the raw client, it is pumped
// on the benchmark's own thread, so both sides pay the same wake-ups.
struct EngineLink {
    ChatClient client;
    Counter counter;

    EngineLink() {
        client.setServer(test::TestChatServer::kHost, server().virloPort());
        client.setJid(kAlice, "token-a");
        client.provision().setResource("bench");
        client.setQueuePullThrottle(std::chrono::milliseconds(0));
        client.registerConnectionListener(&counter);
        client.registerChatHandler(&counter);
        if (!client.connect(false, 5) || !pumpUntil([this] { return counter.connected(); }))
            throw std::runtime_error("engine login failed");
    }
    ~EngineLink() { client.disconnect(kConnectionClosedBySession); }

    // Receives until the condition holds; false after kWait.
    template <typename Done>
    bool pumpUntil(Done done) {
        const auto deadline = Clock::now() + kWait;
        while (!done()) {
            if (Clock::now() > deadline || client.recv(100000) == kConnectionNotConnected) return false;
        }
        return true;
    }
    bool send() {
        Message message(kBob, new MessageBody(MessageBody::CHAT));
        auto* content = new MessageBodyContent(MessageBodyContent::TEXT);
        content->setText(kText);
        message.messageBody()->addContent(content);
        return client.send(message, &counter, -1, true);
    }
};

// ---- raw side ---------------------------------------------------------------------------------

// A plain blocking socket speaking the same frames.
class RawLink {
public:
    RawLink() : mFd(bench::connectTo(test::TestChatServer::kHost, server().virloPort())), mFrames(mFd) {
        // The login is not measured: the engine's own frame.
        Provision login;
        login.setResource("raw");
        writeAll(Virlo(login, kAlice, "token-a", Provision::COMPRESS_NONE).serialize2String(nullptr, nullptr));
        readFrame();
    }
    ~RawLink() { ::close(mFd); }

    // The upload frame of one chat message, built from the schema records.
    static std::string uploadFrame(uint64_t id) {
        pb::MessageBody body;
        body.set_type(pb::MessageBody_Type_CHAT);
        bench::setJid(body.mutable_to(), kBob);
        pb::MessageBody_Content* content = body.add_contents();
        content->set_type(pb::MessageBody_Content_Type_TEXT);
        content->set_text(kText);
        pb::CommSyncUL upload;
        pb::Meta* meta = upload.mutable_meta();
        meta->set_id(id);
        bench::setJid(meta->mutable_to(), kBob);
        meta->set_ns(pb::Meta_NameSpace_CHAT);
        meta->set_payload(body.SerializeAsString());
        pb::Virlo record;
        record.set_version(pb::Virlo_Version_VIRLO_V1);
        record.set_command(pb::Virlo_Command_SYNC);
        record.set_compress_algorimth(0);
        record.add_encrypt_type(pb::ENCRYPT_NONE);
        record.set_payload(upload.SerializeAsString());
        return bench::framed(record);
    }
    static std::string pullFrame(const std::string& queue) {
        pb::CommSyncUL pull;
        bench::setJid(pull.mutable_queue(), JID(queue, "app", "chat.test", ""));
        pull.set_key(0);
        pb::Virlo record;
        record.set_version(pb::Virlo_Version_VIRLO_V1);
        record.set_command(pb::Virlo_Command_SYNC);
        record.set_compress_algorimth(0);
        record.add_encrypt_type(pb::ENCRYPT_NONE);
        record.set_payload(pull.SerializeAsString());
        return bench::framed(record);
    }

    void writeAll(const std::string& bytes) { bench::writeAll(mFd, bytes); }
    // The next frame's record, parsed.
    pb::Virlo readFrame() { return mFrames.readFrame(); }

private:
    int mFd = -1;
    bench::FrameReader mFrames;
};

// ---- send -> ack ------------------------------------------------------------------------------

void BM_SendAck_Engine(benchmark::State& state) {
    server().reset();
    EngineLink link;
    std::vector<double> micros, sendMicros;
    for (auto _ : state) {
        const auto start = Clock::now();
        const uint64_t replies = link.counter.replies + 1;
        const bool sent = link.send();
        sendMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!sent || !link.pumpUntil([&] { return link.counter.replies >= replies; }))
            state.SkipWithError("no ack");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    reportLatency(state, micros);
    std::sort(sendMicros.begin(), sendMicros.end());
    state.counters["send_call_p50_us"] = sendMicros[sendMicros.size() / 2];
}

void BM_SendAck_Raw(benchmark::State& state) {
    server().reset();
    RawLink link;
    std::vector<double> micros;
    uint64_t id = 1;
    for (auto _ : state) {
        const auto start = Clock::now();
        link.writeAll(RawLink::uploadFrame(id++));
        pb::Virlo reply = link.readFrame();
        pb::CommSyncDL ack;
        if (reply.command() != pb::Virlo_Command_SYNC || !ack.ParseFromString(reply.payload()) || ack.meta_id() == 0)
            state.SkipWithError("no ack");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    reportLatency(state, micros);
}

void BM_Pipelined_Engine(benchmark::State& state) {
    server().reset();
    EngineLink link;
    for (auto _ : state) {
        const uint64_t replies = link.counter.replies + kPipelined;
        for (int i = 0; i < kPipelined; ++i) {
            if (!link.send()) state.SkipWithError("send failed");
        }
        if (!link.pumpUntil([&] { return link.counter.replies >= replies; })) state.SkipWithError("acks missing");
    }
    state.SetItemsProcessed(state.iterations() * kPipelined);
}

void BM_Pipelined_Raw(benchmark::State& state) {
    server().reset();
    RawLink link;
    uint64_t id = 1;
    for (auto _ : state) {
        for (int i = 0; i < kPipelined; ++i) link.writeAll(RawLink::uploadFrame(id++));
        for (int i = 0; i < kPipelined; ++i) {
            pb::Virlo reply = link.readFrame();
            pb::CommSyncDL ack;
            if (!ack.ParseFromString(reply.payload()) || ack.meta_id() == 0) state.SkipWithError("no ack");
        }
    }
    state.SetItemsProcessed(state.iterations() * kPipelined);
}

// ---- receive ----------------------------------------------------------------------------------

const char kInbox[] = R"({"app_key":"app","name":"inbox","domain":"chat.test"})";

// A queue of 100 chat metas (text and five extension pairs each) that every pull from key 0 pages
// from the start again.
void storeQueue() {
    std::string metas;
    for (int i = 0; i < kPageMetas; ++i) {
        std::string ext;
        for (int k = 0; k < 5; ++k) {
            ext += std::string(k ? "," : "") + R"({"key":"ext_key_)" + std::to_string(k) +
                   R"(","type":"STRING","string_value":"value )" + std::to_string(i * 5 + k) + "\"}";
        }
        metas += std::string(i ? "," : "") + R"({"id":")" + std::to_string(1000 + i) +
                 R"(","from":{"app_key":"app","name":"bob","domain":"chat.test"},)" +
                 R"("to":{"app_key":"app","name":"alice","domain":"chat.test"},"ns":"CHAT",)" +
                 R"("body":{"type":"CHAT","contents":[{"type":"TEXT","text":)" + test::jsonString(kText) +
                 "}],\"ext\":[" + ext + "]}}";
    }
    server().post("queue", std::string(R"({"queue":)") + kInbox + R"(,"keep":true,"pageSize":)" +
                               std::to_string(kPageMetas) + R"(,"metas":[)" + metas + "]}");
}

void notice() { server().post("notice", std::string(R"({"queue":)") + kInbox + "}"); }

void BM_ReceivePage_Engine(benchmark::State& state) {
    server().reset();
    EngineLink link;
    storeQueue();
    for (auto _ : state) {
        const uint64_t messages = link.counter.messages + kPageMetas;
        notice();
        if (!link.pumpUntil([&] { return link.counter.messages >= messages; })) state.SkipWithError("page missing");
    }
    state.SetItemsProcessed(state.iterations() * kPageMetas);
}

void BM_ReceivePage_Raw(benchmark::State& state) {
    server().reset();
    RawLink link;
    storeQueue();
    const std::string pull = RawLink::pullFrame("inbox");
    for (auto _ : state) {
        notice();
        if (link.readFrame().command() != pb::Virlo_Command_NOTICE) state.SkipWithError("no notice");
        link.writeAll(pull);
        pb::Virlo reply = link.readFrame();
        pb::CommSyncDL page;
        if (!page.ParseFromString(reply.payload())) state.SkipWithError("page missing");
        int bodies = 0;
        for (const pb::Meta& meta : page.metas()) {
            pb::MessageBody body;
            bodies += body.ParseFromString(meta.payload()) ? 1 : 0;
        }
        if (bodies != kPageMetas) state.SkipWithError("page short");
    }
    state.SetItemsProcessed(state.iterations() * kPageMetas);
}

BENCHMARK(BM_SendAck_Engine)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SendAck_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Pipelined_Engine)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Pipelined_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReceivePage_Engine)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReceivePage_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
