// The group manager against the same work done plainly:
// - removeLoginUserAndDuplicate over 10,000 names, half of them repeats, against an order-keeping
//   filter over std::unordered_set (no service needed);
// with the loopback services at hand (a logged-in engine):
// - 1,000 PRESENCE then 1,000 ABSENCE for a joined group of 1,000 members, from handleMUCOperation
//   to the last listener call, against the same record changes and listener calls posted as bare
//   functions to a KXTaskQueueThread;
// - the first allMyGroups after login with 1,000 stored groups of 50 members against
//   KXDatabase::loadAllGroupsFromDB into a fresh map.
// The figure to watch is Engine/Plain per pair.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/kxconfigmanager.h"
#include "group/kxgroupmanager.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxtaskqueue.h"
#include "session/kxsessionmanager.h"

#ifdef KX_BENCH_HAS_SERVICE
#include "group/kxgrouptestutil.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestservice.h"
#include "support/kxtesttempdir.h"
#endif

namespace {

using namespace kalvexo;

std::vector<std::string> names() {
    std::vector<std::string> list;
    for (int i = 0; i < 5000; ++i) list.push_back("member-" + std::to_string(i));
    for (int i = 0; i < 5000; ++i) list.push_back("member-" + std::to_string((i * 7919) % 5000));
    list.push_back("me");
    return list;
}

void BM_RemoveLoginUserAndDuplicate_Engine(benchmark::State& state) {
    auto config = std::make_shared<KXConfigManager>(nullptr, std::make_shared<KXPathUtil>("/tmp", "", ""));
    config->loginInfo().setLoginUser("me");
    auto session = std::make_shared<KXSessionManager>(config);
    KXGroupManager manager(config, session, nullptr, nullptr);
    const std::vector<std::string> input = names();
    for (auto _ : state) benchmark::DoNotOptimize(manager.removeLoginUserAndDuplicate(input));
    session->clearTasksBeforeDestroy();
}
BENCHMARK(BM_RemoveLoginUserAndDuplicate_Engine)->Unit(benchmark::kMicrosecond);

void BM_RemoveLoginUserAndDuplicate_Plain(benchmark::State& state) {
    const std::vector<std::string> input = names();
    const std::string login = "me";
    for (auto _ : state) {
        std::vector<std::string> out;
        out.reserve(input.size());
        std::unordered_set<std::string> seen;
        seen.reserve(input.size());
        for (const std::string& name : input) {
            if (name != login && seen.insert(name).second) out.push_back(name);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RemoveLoginUserAndDuplicate_Plain)->Unit(benchmark::kMicrosecond);

#ifdef KX_BENCH_HAS_SERVICE

constexpr int kMembers = 1000;

// Counts listener calls; wait() returns once the expected number arrived.
class Counting : public KXGroupManagerListener {
public:
    void onMemberJoinedGroup(std::shared_ptr<KXGroup>, const std::string&) override { hit(); }
    void onMemberLeftGroup(std::shared_ptr<KXGroup>, const std::string&) override { hit(); }
    void hit() {
        if (++mCalls == mExpected) {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
            mChanged.notify_all();
        }
    }
    void expect(int count) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls = 0;
        mExpected = count;
        mDone = false;
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [&] { return mDone; });
    }

private:
    std::atomic<int> mCalls{0};
    int mExpected = 0;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mDone = false;
};

// One logged-in engine for the whole program.
struct Services {
    Services() : http("http-server.js") {
        user = std::make_unique<test::GroupUser>(chat, http, dir.path());
        user->login("alice");
        // Only the benchmark's own listener (and the chat manager's) hears the events.
        user->groups()->removeListener(&user->events);
    }
    test::TestChatServer chat;
    test::TestService http;
    test::TempDir dir;
    std::unique_ptr<test::GroupUser> user;
};

Services& services() {
    static Services instance;
    return instance;
}

std::shared_ptr<KXGroup> bigGroup(KXGroupManager& groups) {
    static_cast<void>(groups.joinedGroupById("big"));
    auto group = groups.groupWithId("big");
    std::vector<std::string> members;
    for (int i = 0; i < kMembers; ++i) members.push_back("m" + std::to_string(i));
    group->mucPrivate()->addMembers(members);
    group->mucPrivate()->setMemberType(0);
    static_cast<void>(groups.insertMyGroup(group));
    return group;
}

void BM_PresenceAbsence_Engine(benchmark::State& state) {
    KXGroupManager& groups = *services().user->groups();
    auto group = bigGroup(groups);
    Counting listener;
    groups.addListener(&listener);
    std::vector<std::unique_ptr<protocol::MUCBody>> joins;
    std::vector<std::unique_ptr<protocol::MUCBody>> leaves;
    for (int i = 0; i < kMembers; ++i) {
        const protocol::JID from("n" + std::to_string(i), "org#app", "kalvexo.com", "pc");
        joins.push_back(test::mucBody("big", protocol::MUCBody::PRESENCE, from));
        leaves.push_back(test::mucBody("big", protocol::MUCBody::ABSENCE, from));
    }
    for (auto _ : state) {
        listener.expect(2 * kMembers);
        for (const auto& body : joins) groups.handleMUCOperation(*body);
        for (const auto& body : leaves) groups.handleMUCOperation(*body);
        listener.wait();
    }
    groups.removeListener(&listener);
}
BENCHMARK(BM_PresenceAbsence_Engine)->Unit(benchmark::kMillisecond);

void BM_PresenceAbsence_Plain(benchmark::State& state) {
    KXGroupManager& groups = *services().user->groups();
    auto group = bigGroup(groups);
    Counting listener;
    KXTaskQueue::KXTaskQueueThread thread("plain");
    for (auto _ : state) {
        listener.expect(2 * kMembers);
        for (int i = 0; i < kMembers; ++i) {
            const std::string member = "n" + std::to_string(i);
            thread.executeTask([&, member] {
                group->mucPrivate()->addMember(member);
                listener.onMemberJoinedGroup(group, member);
            });
        }
        for (int i = 0; i < kMembers; ++i) {
            const std::string member = "n" + std::to_string(i);
            thread.executeTask([&, member] {
                KXMucPrivate* muc = group->mucPrivate();
                if (muc->isAdmin(member)) {
                    muc->removeAdmin(member);
                } else {
                    muc->removeMember(member);
                }
                listener.onMemberLeftGroup(group, member);
            });
        }
        listener.wait();
    }
}
BENCHMARK(BM_PresenceAbsence_Plain)->Unit(benchmark::kMillisecond);

void storeGroups(KXDatabase& database) {
    static bool stored = false;
    if (stored) return;
    stored = true;
    KXVector<std::shared_ptr<KXGroup>> list;
    for (int g = 0; g < 1000; ++g) {
        auto group = std::make_shared<KXGroup>("stored" + std::to_string(g));
        std::vector<std::string> members;
        for (int i = 0; i < 50; ++i) members.push_back("member" + std::to_string(i));
        group->mucPrivate()->addMembers(members);
        group->mucPrivate()->setOwner("member0");
        list.push_back(group);
    }
    static_cast<void>(database.replaceAllGroups(list));
}

void BM_FirstAllMyGroups_Engine(benchmark::State& state) {
    Services& s = services();
    storeGroups(*s.user->database);
    KXGroupManager& groups = *s.user->groups();
    for (auto _ : state) {
        state.PauseTiming();
        groups.onDestroy();  // the caches as after a login
        state.ResumeTiming();
        KXError error;
        benchmark::DoNotOptimize(groups.allMyGroups(error));
    }
}
BENCHMARK(BM_FirstAllMyGroups_Engine)->Unit(benchmark::kMillisecond);

void BM_FirstAllMyGroups_Plain(benchmark::State& state) {
    Services& s = services();
    storeGroups(*s.user->database);
    std::vector<std::shared_ptr<KXGroup>> previous;
    for (auto _ : state) {
        // The last load's records go untimed, as the engine's go in its untimed logout.
        state.PauseTiming();
        previous.clear();
        KXMap<std::string, std::weak_ptr<KXGroup>> live;
        state.ResumeTiming();
        previous = s.user->database->loadAllGroupsFromDB(live);
        benchmark::DoNotOptimize(previous);
    }
}
BENCHMARK(BM_FirstAllMyGroups_Plain)->Unit(benchmark::kMillisecond);

#endif  // KX_BENCH_HAS_SERVICE

}  // namespace
