// The chat-room manager against the plain steps of the same work:
//  - Events: 1,000 PRESENCE then 1,000 ABSENCE notifications of a joined room, from
//    handleMUCOperation to the last listener call, against the same record changes and listener
//    calls posted as bare functions to a KXTaskQueue::KXTaskQueueThread. Target: at most 1.5.
//  - Start-up: onInit with 1,000 stored rooms while not connected, to the single list report,
//    against KXDatabase::loadAllChatroomsFromDB into a fresh map. Target: at most 1.3.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chatroom/kxchatroommanager.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "protocol/jid.h"
#include "protocol/mucbody.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxtaskqueue.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"

namespace {

using namespace kalvexo;

constexpr int kEvents = 1000;
// Used for storing the rooms and for recognising the full list in Engine's callback, so the two
// cannot drift apart.
constexpr int kStoredRooms = 1000;

std::string makeTempDir() {
    char pattern[] = "/tmp/kx-chatroom-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp");
    return made;
}

// Counts calls and wakes the bench thread when the expected number arrived.
class Counter {
public:
    // Must come before the work is started. It sets the count back to zero, so a hit that came
    // earlier would be lost and wait() would run into its timeout.
    void expect(int count) {
        std::lock_guard<std::mutex> lock(mMutex);
        mSeen = 0;
        mExpected = count;
    }
    void hit() {
        std::lock_guard<std::mutex> lock(mMutex);
        // Signals at the exact match only, so 2,000 events cost one wake-up and not 2,000. Hits
        // beyond the target are counted but signal nothing.
        if (++mSeen == mExpected) mDone.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        // The condition is tested before sleeping, so it does not matter if the last hit came
        // before this call. The limit turns a lost event into an exception after 30 seconds
        // instead of a hang.
        if (!mDone.wait_for(lock, std::chrono::seconds(30), [&] { return mSeen >= mExpected; })) {
            throw std::runtime_error("timed out");
        }
    }

private:
    std::mutex mMutex;
    std::condition_variable mDone;
    int mSeen = 0;      // guarded by mMutex
    int mExpected = 0;  // guarded by mMutex
};

// Joins and leaves go to the same counter, so one expected total covers both halves of a pass. The
// counter is held by reference and must outlive the listener.
class CountingListener : public KXChatroomManagerListener {
public:
    explicit CountingListener(Counter& counter) : mCounter(counter) {}
    void onMemberJoinedChatroom(std::shared_ptr<KXChatroom> /*room*/,
                                const std::string& /*member*/) override {
        mCounter.hit();
    }
    void onMemberLeftChatroom(std::shared_ptr<KXChatroom> /*room*/, const std::string& /*member*/) override {
        mCounter.hit();
    }

private:
    Counter& mCounter;
};

// A loopback listener that takes connections into its backlog and never answers: the session's
// login stays unanswered, so an automatic login is logged in but never connected.
class SilentListener {
public:
    SilentListener() {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one at bind. getsockname then reads
        // the chosen port back in network byte order.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (mFd < 0 || ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(mFd, 16) != 0 ||
            ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("listen");
        }
        mPort = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(mFd); }
    // The object owns the socket; a copy would close the same descriptor a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return mPort; }

private:
    int mFd = -1;
    int mPort = 0;
};

// One user's manager over a store of its own, wired as the facade wires it.
struct Engine {
    explicit Engine(int chatPort) : root(makeTempDir()) {
        configs = std::make_shared<KXChatConfigs>(root + "/res", root + "/work", "org#app", 7);
        configs->privateConfigs()->setEnableDns(false);
        configs->privateConfigs()->setChatServer("127.0.0.1");
        configs->privateConfigs()->setChatPort(chatPort);
        configs->privateConfigs()->setRestServer("http://127.0.0.1:9");
        paths = std::make_shared<KXPathUtil>(root + "/work", root + "/log", root + "/dl");
        database = std::make_shared<KXDatabase>(paths);
        (void)database->setTokenKey(std::string(32, 'k'));
        configManager = std::make_shared<KXConfigManager>(database, paths);
        configManager->init(configs);
        database->setConfigManager(configManager);
        if (!database->open("alice", "", false)) throw std::runtime_error("open");
        session = std::make_shared<KXSessionManager>(configManager);
        // Keeps the wait short for a login that SilentListener leaves unanswered.
        session->setLoginWaitMs(100);
        rooms = std::make_unique<KXChatroomManager>(configManager, session, database, nullptr);
        // Counts only a report of the full list; one of any other size passes without a hit, so
        // lists.wait() cannot return on an empty or partial list. The lambda holds this, so an
        // Engine must stay where it was built.
        rooms->setChatroomListUpdateCallback([this](const std::vector<std::shared_ptr<KXChatroom>>& list) {
            if (static_cast<int>(list.size()) == kStoredRooms) lists.hit();
        });
        rooms->addListener(&listener);
    }
    // The manager is shut down and dropped while the session and the open store still exist, and
    // the directory is removed only after the store is closed.
    ~Engine() {
        rooms->removeListener(&listener);
        session->logout();
        rooms->onDestroy();
        session->clearTasksBeforeDestroy();
        rooms.reset();
        session.reset();
        database->close();
        database->setConfigManager(nullptr);
        (void)std::system(("rm -rf '" + root + "'").c_str());
    }

    std::string root;
    Counter events;
    Counter lists;
    // Initialised from events, which must therefore be declared above it. Both stand before rooms,
    // so they are there for as long as the manager can call the listener.
    CountingListener listener{events};
    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXPathUtil> paths;
    std::shared_ptr<KXDatabase> database;
    std::shared_ptr<KXConfigManager> configManager;
    std::shared_ptr<KXSessionManager> session;
    std::unique_ptr<KXChatroomManager> rooms;
};

// 1,000 different names, used by the engine and the plain benchmark alike, so each event concerns
// another member.
std::vector<std::string> memberNames() {
    std::vector<std::string> names;
    for (int i = 0; i < kEvents; ++i) names.push_back("member" + std::to_string(i));
    return names;
}

// Built ahead of the loop, one body per member, and passed on by const reference, so the same set
// serves every iteration and its construction is not timed.
std::vector<std::unique_ptr<protocol::MUCBody>> notifications(protocol::MUCBody::Operation operation) {
    std::vector<std::unique_ptr<protocol::MUCBody>> bodies;
    const protocol::JID room("r1", "org#app", "chat.test", "");
    for (const std::string& name : memberNames()) {
        auto body = std::make_unique<protocol::MUCBody>(
            room, operation, protocol::JID(name, "org#app", "chat.test", ""), nullptr, std::string());
        body->setIsChatroom();
        bodies.push_back(std::move(body));
    }
    return bodies;
}

// Has the same id, member type and owner as the room BM_RoomEvents_Engine sets up, so both sides
// start from the same record.
std::shared_ptr<KXChatroom> joinedRoom() {
    auto room = std::make_shared<KXChatroom>("r1");
    room->mucPrivate()->setMemberType(0);
    room->mucPrivate()->setOwner("owner");
    return room;
}

void BM_RoomEvents_Engine(benchmark::State& state) {
    Engine engine(9);
    // The id must match the room name in notifications(), or the events would be about a room this
    // manager has not joined.
    auto room = engine.rooms->chatroomWithId("r1");
    room->mucPrivate()->setMemberType(0);
    room->mucPrivate()->setOwner("owner");
    if (!engine.rooms->insertMyChatroom(room)) throw std::runtime_error("insert");
    const auto arrivals = notifications(protocol::MUCBody::PRESENCE);
    const auto departures = notifications(protocol::MUCBody::ABSENCE);
    for (auto _ : state) {
        engine.events.expect(2 * kEvents);
        // All 1,000 members come in before the first one leaves, and each leaves again, so every
        // pass starts from the same membership as the one before.
        for (const auto& body : arrivals) engine.rooms->handleMUCOperation(*body);
        for (const auto& body : departures) engine.rooms->handleMUCOperation(*body);
        engine.events.wait();
    }
    state.SetItemsProcessed(state.iterations() * 2 * kEvents);
}
BENCHMARK(BM_RoomEvents_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoomEvents_Plain(benchmark::State& state) {
    Counter counter;
    CountingListener listener(counter);
    KXTaskQueue::KXTaskQueueThread thread("Plain");
    auto room = joinedRoom();
    const std::vector<std::string> names = memberNames();
    for (auto _ : state) {
        counter.expect(2 * kEvents);
        for (const std::string& name : names) {
            // The name is copied because the task may run after the loop has moved on. The room
            // and the listener can be taken by reference, as counter.wait() holds the pass open
            // until the tasks have reported.
            thread.executeTask([&, name] {
                KXMucPrivate* record = room->mucPrivate();
                // The check decides only whether the record changes; the listener is called either
                // way, so a pass always comes to 2,000 hits.
                if (record->isNormalMember(name)) record->addMember(name);
                listener.onMemberJoinedChatroom(room, name);
            });
        }
        for (const std::string& name : names) {
            thread.executeTask([&, name] {
                KXMucPrivate* record = room->mucPrivate();
                if (record->isNormalMember(name)) record->removeMember(name);
                listener.onMemberLeftChatroom(room, name);
            });
        }
        counter.wait();
    }
    state.SetItemsProcessed(state.iterations() * 2 * kEvents);
}
BENCHMARK(BM_RoomEvents_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();

void storeRooms(KXDatabase& database) {
    for (int i = 0; i < kStoredRooms; ++i) {
        auto room = std::make_shared<KXChatroom>("room" + std::to_string(i));
        // Forty owners over 1,000 rooms, 25 rooms each: room0, room40 and room80 all belong to
        // owner0. The admins give each stored record a list to load as well.
        room->mucPrivate()->setOwner("owner" + std::to_string(i % 40));
        room->mucPrivate()->setMemberType(0);
        room->mucPrivate()->setAdmins({"a1", "a2"});
        if (!database.insertChatroom(room)) throw std::runtime_error("insertChatroom");
    }
}

void BM_StartupList_Engine(benchmark::State& state) {
    // Declared before the engine so that its socket stays open until the engine has logged out and
    // gone.
    SilentListener silent;
    Engine engine(silent.port());
    storeRooms(*engine.database);
    auto error = engine.session->autoLogin("alice", "tok-alice", true);
    // The measurement is only meant for a session that is logged in but has no connection. In any
    // other state the run is reported as skipped, and it returns before the loop is entered.
    if (error->code != 0 || !engine.session->isLoggedIn() || engine.session->isConnected()) {
        state.SkipWithError("not logged in without a connection");
        return;
    }
    for (auto _ : state) {
        // Armed anew before each onInit, because the report may come from another thread before
        // onInit has returned.
        engine.lists.expect(1);
        engine.rooms->onInit();
        engine.lists.wait();
    }
    state.SetItemsProcessed(state.iterations() * kStoredRooms);
}
BENCHMARK(BM_StartupList_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupList_Plain(benchmark::State& state) {
    Engine engine(9);
    storeRooms(*engine.database);
    for (auto _ : state) {
        // A new cache per pass, so no load finds rooms from the one before. Its weak pointers keep
        // nothing alive; the returned vector holds the rooms until the pass ends, and their
        // release is timed too.
        KXMap<std::string, std::weak_ptr<KXChatroom>> cache;
        auto rooms = engine.database->loadAllChatroomsFromDB(cache);
        if (static_cast<int>(rooms.size()) != kStoredRooms) throw std::runtime_error("load");
        benchmark::DoNotOptimize(rooms.data());
    }
    state.SetItemsProcessed(state.iterations() * kStoredRooms);
}
BENCHMARK(BM_StartupList_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
