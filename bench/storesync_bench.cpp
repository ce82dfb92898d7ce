// The store's file syncs (fsync and fdatasync, checkpoints included), counted by interposing both
// calls and telling the users' folders apart by the synced file's path:
// - SentMessage: alice sends a text to bob, both logged in on the loopback chat server; the round
//   ends when alice's callback succeeded and bob's onReceiveMessages has it. Counters
//   sender_syncs and receiver_syncs per message (goal: at most 1 each).
// - ReceivedPage: a SYNC page of 100 new messages handed to carol's protocol client, to her
//   onReceiveMessages. Counter syncs per page (goal: at most 1).
// Fixed round counts, so the counters take in the checkpoints that the rounds' writes bring.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/kxbencharrivals.h"
#include "bench/kxbenchjid.h"
#include "bench/kxbenchsendwaiter.h"
#include "chat/kxchatmanagertestutil.h"
#include "protocol/generated/messagebody.pb.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/provision.h"
#include "protocol/virlo.h"

namespace {

std::mutex gSyncMutex;
std::map<std::string, long> gSyncsByPath;

void countSync(int fd) {
    std::array<char, 4096> target{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
    std::lock_guard<std::mutex> lock(gSyncMutex);
    ++gSyncsByPath[length > 0 ? std::string(target.data(), static_cast<size_t>(length)) : std::string()];
}

// Syncs of files below root since the last reset.
long syncsBelow(const std::string& root) {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    long count = 0;
    for (const auto& [path, n] : gSyncsByPath) {
        if (path.compare(0, root.size() + 1, root + "/") == 0) count += n;
    }
    return count;
}

void resetSyncs() {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    gSyncsByPath.clear();
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The store's SQLite reaches these through the dynamic linker, so the program's own win.
extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    countSync(fd);
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    countSync(fd);
    return real(fd);
}

namespace {

using namespace kalvexo;

using bench::Arrivals;

void BM_SentMessage_Engine(benchmark::State& state) {
    test::TestChatServer server;
    server.post("route", R"({"on":true})");
    test::TempDir aliceRoot;
    test::TempDir bobRoot;
    test::ChatUser alice(server, aliceRoot.path(), "alice");
    test::ChatUser bob(server, bobRoot.path(), "bob");
    alice.login();
    bob.login();
    Arrivals arrived;
    bob.chat->addListener(&arrived);
    bench::SendWaiter sends;
    uint64_t sent = 0;
    resetSyncs();
    for (auto _ : state) {
        auto message = KXMessage::createSendMessage("alice", "bob",
                                                    std::make_shared<KXTextMessageBody>("see you at six"),
                                                    KXMessage::SINGLE);
        sends.watch(*message);
        alice.chat->sendMessage(message);
        ++sent;
        sends.wait();
        arrived.waitFor(sent);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["sender_syncs"] = static_cast<double>(syncsBelow(aliceRoot.path())) / rounds;
    state.counters["receiver_syncs"] = static_cast<double>(syncsBelow(bobRoot.path())) / rounds;
    bob.chat->removeListener(&arrived);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SentMessage_Engine)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One SYNC frame of 100 chat metas from dave to carol, ids from first on.
std::string pageFrame(uint64_t first) {
    pb::CommSyncDL dl;
    for (uint64_t i = 0; i < 100; ++i) {
        pb::MessageBody body;
        body.set_type(pb::MessageBody_Type_CHAT);
        body.mutable_from()->set_name("dave");
        body.mutable_to()->set_name("carol");
        pb::MessageBody_Content* text = body.add_contents();
        text->set_type(pb::MessageBody_Content_Type_TEXT);
        text->set_text("Message number " + std::to_string(i) + ": see you at the station.");
        pb::Meta* meta = dl.add_metas();
        meta->set_id(first + i);
        meta->set_allocated_from(bench::jidOf("dave"));
        meta->set_allocated_to(bench::jidOf("carol"));
        meta->set_timestamp(1700000000000ull + first + i);
        meta->set_ns(pb::Meta_NameSpace_CHAT);
        meta->set_payload(body.SerializeAsString());
    }
    protocol::Virlo frame(protocol::Virlo::SYNC, dl.SerializeAsString(), protocol::Provision::COMPRESS_NONE);
    return frame.serialize2String(nullptr, nullptr);
}

void BM_ReceivedPage_Engine(benchmark::State& state) {
    test::TestChatServer server;
    test::TempDir root;
    // Not connected: the page goes straight into the protocol client, as read off a link.
    test::ChatUser carol(server, root.path(), "carol");
    carol.configManager->loginInfo().setLoginUser("carol");
    Arrivals arrived;
    carol.chat->addListener(&arrived);
    auto& client = *carol.session->getChatClient();
    uint64_t next = 1000000;
    uint64_t expected = 0;
    resetSyncs();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string bytes = pageFrame(next);
        next += 100;
        state.ResumeTiming();
        (void)client.handleReceivedData(nullptr, bytes);
        expected += 100;
        arrived.waitFor(expected);
    }
    state.counters["syncs"] = static_cast<double>(syncsBelow(root.path())) / static_cast<double>(state.iterations());
    carol.chat->removeListener(&arrived);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100));
}
BENCHMARK(BM_ReceivedPage_Engine)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
