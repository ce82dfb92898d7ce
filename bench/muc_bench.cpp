// The group and chat-room client's page readers against the same work written straight on the
// libraries: a 10,000-name member page read into a record against RapidJSON parsing plus inserts
// into a std::set; a 5,000-entry joined-group page read through a caching creator against RapidJSON
// parsing plus one new group per entry. The figure to watch is Engine/Plain per pair.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <unordered_map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "muc/kxmuccreator.h"
#include "muc/kxmucmanager.h"

namespace {

using namespace kalvexo;

std::string memberPage() {
    std::string body = R"({"data":[)";
    for (int i = 0; i < 10000; ++i) body += (i ? ",\"" : "\"") + std::string("member_") + std::to_string(i) + "\"";
    return body + R"(],"cursor":"next-page"})";
}

std::string groupPage() {
    std::string body = R"({"data":[)";
    for (int i = 0; i < 5000; ++i) {
        if (i) body += ",";
        body += R"({"id":"group)" + std::to_string(i) + R"(","name":"Group )" + std::to_string(i) +
                R"(","owner":"owner)" + std::to_string(i % 50) +
                R"(","description":"a group for the bench","permission":"member","public":false,)"
                R"("allowinvites":true,"maxusers":200,"custom":"","roles":[{"owner":"o"},{"admin":"a1"}]})";
    }
    return body + R"(],"count":5000})";
}

// The managers' creator: an id cache of weak pointers under one lock.
class CachingCreator : public KXMucCreator {
public:
    CachingCreator() { mGroups.reserve(8192); }
    std::shared_ptr<KXGroup> createGroupWithId(const std::string& groupId) override {
        std::lock_guard<std::mutex> lock(mMutex);
        std::weak_ptr<KXGroup>& entry = mGroups[groupId];
        if (auto live = entry.lock()) return live;
        auto made = std::make_shared<KXGroup>(groupId);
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
    std::vector<std::shared_ptr<KXBaseObject>> held;
    for (auto _ : state) {
        std::vector<std::shared_ptr<KXBaseObject>> result;
        std::string cursor;
        int count = 0;
        benchmark::DoNotOptimize(
            manager.processFetchMucsResponse(body, result, KXMucManager::FETCH_BY_PAGE, false, cursor, count));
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

}  // namespace
