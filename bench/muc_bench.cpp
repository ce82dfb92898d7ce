// The group and chat-room client's page readers against the same work written straight on the
// libraries: a 10,000-name member page read into a record against RapidJSON parsing plus inserts
// into a std::set; a 5,000-entry joined-group page read through a caching creator against RapidJSON
// parsing plus one new group per entry. The figure to watch is Engine/Plain per pair.
// With the test service at hand: a 64 MiB shared-file download through mucDownloadSharedFiles
// (temporary file, rename, progress posted to a callback thread) against KXHttpRequest::download
// of the same URL into a file; progress_posts is the most one download posted (at most 101).

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "muc/kxmuccreator.h"
#include "muc/kxmucmanager.h"

#ifdef KX_BENCH_HAS_SERVICE
#include <atomic>
#include <chrono>
#include <condition_variable>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxtaskqueue.h"
#include "runtime/kxtimeutil.h"
#include "support/kxtestservice.h"
#include "support/kxtesttempdir.h"
#endif

namespace {

using namespace kalvexo;

// Builds one object with a "data" array of names and a "cursor" string. The names run from
// member_0 to member_9999 without repeats, so a set filled from the page ends with 10,000 entries.
std::string memberPage() {
    std::string body = R"({"data":[)";
    // The comma goes before each name but the first: i = 0 adds "member_0" in quotes, i = 1 adds a
    // comma and then "member_1". This leaves no trailing comma, which strict JSON would refuse.
    for (int i = 0; i < 10000; ++i) body += (i ? ",\"" : "\"") + std::string("member_") + std::to_string(i) + "\"";
    return body + R"(],"cursor":"next-page"})";
}

// Each entry has a distinct id, while owners repeat every 50 groups: group0 and group50 both
// belong to owner0. The page carries no cursor.
std::string groupPage() {
    std::string body = R"({"data":[)";
    for (int i = 0; i < 5000; ++i) {
        if (i) body += ",";
        body += R"({"id":"group)" + std::to_string(i) + R"(","name":"Group )" + std::to_string(i) +
                R"(","owner":"owner)" + std::to_string(i % 50) +
                R"(","description":"a group for the bench","permission":"member","public":false,)"
                R"("allowinvites":true,"maxusers":200,"custom":"","roles":[{"owner":"o"},{"admin":"a1"}]})";
    }
    // The count is written by hand and has to follow the loop bound above.
    return body + R"(],"count":5000})";
}

// The managers' creator: an id cache of weak pointers under one lock.
class CachingCreator : public KXMucCreator {
public:
    // Room for 8192 ids exceeds the 5,000 on a page, so the map does not rehash while a page is
    // being read.
    CachingCreator() { mGroups.reserve(8192); }
    std::shared_ptr<KXGroup> createGroupWithId(const std::string& groupId) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // An unseen id gets an empty weak pointer here. Empty and expired pointers both lock to
        // null, so a new id and a group already released take the same path below.
        std::weak_ptr<KXGroup>& entry = mGroups[groupId];
        if (auto live = entry.lock()) return live;
        auto made = std::make_shared<KXGroup>(groupId);
        // The map does not keep the group alive; the returned pointer does. An expired entry stays
        // in the map until its id is asked for again, and is then overwritten in place.
        entry = made;
        return made;
    }

private:
    std::mutex mMutex;
    std::unordered_map<std::string, std::weak_ptr<KXGroup>> mGroups;
};

void BM_MemberPage_Engine(benchmark::State& state) {
    const std::string body = memberPage();
    KXMucManager manager(nullptr, false, nullptr);
    for (auto _ : state) {
        // A fresh record per pass, so that members stored by the previous pass cannot turn inserts
        // into look-ups of names already there.
        KXMucPrivate muc("g1", false);
        std::string cursor;
        std::vector<std::string> members;
        benchmark::DoNotOptimize(manager.processFetchCursorMembersResponse(&muc, body, cursor, members, true));
        benchmark::DoNotOptimize(members.data());
    }
}
BENCHMARK(BM_MemberPage_Engine)->Unit(benchmark::kMillisecond);

void BM_MemberPage_Plain(benchmark::State& state) {
    const std::string body = memberPage();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(body.c_str(), body.size());
        std::set<std::string> members;
        std::vector<std::string> page;
        for (const auto& name : document["data"].GetArray()) {
            if (!name.IsString()) continue;
            // Each name is copied twice, once into the page vector and once into the set, so the
            // plain form also yields both the list and the lookup structure.
            page.emplace_back(name.GetString(), name.GetStringLength());
            members.insert(page.back());
        }
        std::string cursor(document["cursor"].GetString());
        benchmark::DoNotOptimize(members.size());
        benchmark::DoNotOptimize(cursor.data());
    }
}
BENCHMARK(BM_MemberPage_Plain)->Unit(benchmark::kMillisecond);

// The steady state: the group manager's joined-group cache holds the records, so a page read
// refreshes them in place.
void BM_JoinedGroupPage_Engine(benchmark::State& state) {
    const std::string body = groupPage();
    CachingCreator creator;
    KXMucManager manager(nullptr, false, &creator);
    // Owns the groups of the last page between passes. The creator has weak pointers alone, so
    // without this vector the groups would expire and be made anew on each pass.
    std::vector<std::shared_ptr<KXBaseObject>> held;
    for (auto _ : state) {
        std::vector<std::shared_ptr<KXBaseObject>> result;
        std::string cursor;
        int count = 0;
        benchmark::DoNotOptimize(
            manager.processFetchMucsResponse(body, result, KXMucManager::FETCH_BY_PAGE, false, cursor, count));
        // The swap comes after the read, so the previous page's groups are still alive while the
        // creator looks them up. The older references leave with result at the end of the pass.
        // The first pass starts with nothing held and has to make the groups.
        held.swap(result);
    }
}
BENCHMARK(BM_JoinedGroupPage_Engine)->Unit(benchmark::kMillisecond);

// No record held between pages: every entry makes a new one, as in the plain form.
void BM_JoinedGroupPage_EngineNewRecords(benchmark::State& state) {
    const std::string body = groupPage();
    CachingCreator creator;
    KXMucManager manager(nullptr, false, &creator);
    for (auto _ : state) {
        // Leaves scope at the end of each pass and releases its groups, so their destruction is
        // part of the measured time. The creator's map keeps its expired entries, so later passes
        // replace pointers instead of adding keys.
        std::vector<std::shared_ptr<KXBaseObject>> result;
        std::string cursor;
        int count = 0;
        benchmark::DoNotOptimize(
            manager.processFetchMucsResponse(body, result, KXMucManager::FETCH_BY_PAGE, false, cursor, count));
        benchmark::DoNotOptimize(result.data());
    }
}
BENCHMARK(BM_JoinedGroupPage_EngineNewRecords)->Unit(benchmark::kMillisecond);

void BM_JoinedGroupPage_Plain(benchmark::State& state) {
    const std::string body = groupPage();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(body.c_str(), body.size());
        std::vector<std::shared_ptr<KXBaseObject>> result;
        // Just the id is taken from an entry. The other fields are parsed into the document but
        // not copied to the group, and no cache or lock is involved.
        for (const auto& entry : document["data"].GetArray()) {
            const auto& id = entry["id"];
            result.push_back(std::make_shared<KXGroup>(std::string(id.GetString(), id.GetStringLength())));
        }
        int count = document["count"].GetInt();
        benchmark::DoNotOptimize(result.data());
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_JoinedGroupPage_Plain)->Unit(benchmark::kMillisecond);

#ifdef KX_BENCH_HAS_SERVICE

constexpr long long kSharedFileBytes = 64LL * 1024 * 1024;
// The path matches the app key "org#app", group "g1" and file "f1" used below. Change them
// together, since the scripted reply is registered under this path.
const char* const kSharedFilePath = "/org/app/chatgroups/g1/share_files/f1";

// One loopback service and one logged-in configuration for the download pair.
struct DownloadBench {
    // Members are destroyed in reverse order: the configuration goes first, then the directory,
    // then the service.
    test::TestService service{"http-server.js"};
    test::TempDir work;
    std::shared_ptr<KXConfigManager> config;

    DownloadBench() {
        const std::string address = service.address("main");
        // Splits at the last colon: "host:8080" gives the ip "host" and the port "8080", which is
        // written to the JSON as a string.
        const size_t colon = address.rfind(':');
        work.write("server.json", R"({"virlo-im":{"hosts":[]},"rest":{"hosts":[{"protocol":"http","ip":")" +
                                      address.substr(0, colon) + R"(","port":")" + address.substr(colon + 1) +
                                      R"("}]}})");
        auto configs = std::make_shared<KXChatConfigs>(work.path(), work.path(), "org#app", 0);
        configs->setDnsURL(service.url("/kalvexo/server.json"));
        config = std::make_shared<KXConfigManager>(nullptr, std::make_shared<KXPathUtil>(work.path(), "", ""));
        config->init(configs);
        const int64_t now = KXTimeUtil::intTimestamp();
        config->setConfig("dns_time", std::to_string(now + 3600000));
        config->loginInfo().setLoginUser("alice");
        // The plain download sends this same token in its Authorization header.
        config->loginInfo().setLoginToken("cached");
        config->loginInfo().setTokenTime(now);
        service.next(test::ServiceReply().at(kSharedFilePath).repeated(100000).withGeneratedBody(kSharedFileBytes));
    }
    // Built on the first call and shared by both download benchmarks until the process exits, so
    // the service starts just once.
    static DownloadBench& get() {
        static DownloadBench bench;
        return bench;
    }
};

void BM_SharedFileDownload_Engine(benchmark::State& state) {
    DownloadBench& bench = DownloadBench::get();
    KXMucManager manager(bench.config, false, nullptr);
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex, as the callback thread raises it and the benchmark thread waits on it
    // and clears it. The progress count is atomic instead, so a progress report takes no lock.
    int outcomes = 0;
    std::atomic<int> posts{0};
    int mostPosts = 0;
    auto callback = std::make_shared<KXCallback>(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ++outcomes;
            changed.notify_all();
            return true;
        },
        [&](std::shared_ptr<KXError>) {
            std::lock_guard<std::mutex> lock(mutex);
            ++outcomes;
            changed.notify_all();
            return true;
        },
        [&](int) { ++posts; });
    // Last, so that it is joined before anything its reports touch goes.
    auto thread = std::make_shared<KXTaskQueue::KXTaskQueueThread>("bench-callback");
    const std::string save = bench.work.file("engine.bin");
    for (auto _ : state) {
        KXMucPrivate muc("g1", false);
        KXError error;
        manager.mucDownloadSharedFiles(&muc, "f1", save, callback, thread, error);
        // Failure is judged from the error object once the call returns; the callback counts
        // success and failure alike as an outcome. The loop must be left after SkipWithError,
        // which does not stop it by itself.
        if (error.code != KXError::NO_ERROR) {
            state.SkipWithError("download failed");
            break;
        }
        state.PauseTiming();
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate is tested before sleeping, so a report that came in before this point
            // is not missed. The wait happens with the clock paused and ends after 30 seconds at
            // the latest.
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return outcomes > 0; });
            outcomes = 0;
        }
        // Reads and clears the count in one step, ready for the next download. Passes with 40, 101
        // and 60 posts leave 101.
        mostPosts = std::max(mostPosts, posts.exchange(0));
        state.ResumeTiming();
    }
    state.counters["progress_posts"] = mostPosts;
    // Ten iterations count as 671,088,640 bytes, from which the library derives the throughput.
    state.SetBytesProcessed(state.iterations() * kSharedFileBytes);
    if (mostPosts > 101) state.SkipWithError("more than 101 progress posts");
}
// Wall time is used because a download spends much of its time waiting, which CPU time would leave
// out.
BENCHMARK(BM_SharedFileDownload_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SharedFileDownload_Plain(benchmark::State& state) {
    DownloadBench& bench = DownloadBench::get();
    const std::string url = bench.service.url(std::string(kSharedFilePath) + "?version=v3");
    const std::string save = bench.work.file("plain.bin");
    for (auto _ : state) {
        KXVector<std::string> headers;
        headers.push_back("Authorization:Bearer cached");
        KXHttpRequest request(url, headers, save, 300);
        // The call blocks and returns the HTTP status, so anything but 200 ends the run. The empty
        // progress function keeps thread hand-over out of this side of the pair.
        if (request.download([](double, double) {}) != 200) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kSharedFileBytes);
}
BENCHMARK(BM_SharedFileDownload_Plain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

#endif

}  // namespace
