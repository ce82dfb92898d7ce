#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/kxattributevalue.h"
#include "runtime/kxstringutil.h"

namespace kalvexo {
namespace {

void BM_DoubleToText(benchmark::State& state) {
    double value = 3.14159265358979;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KXStringUtil::convert2String(value));
        value += 1e-9;
    }
}
BENCHMARK(BM_DoubleToText);

void BM_FloatToText(benchmark::State& state) {
    float value = 0.1f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KXStringUtil::convert2String(value));
        value += 1e-3f;
    }
}
BENCHMARK(BM_FloatToText);

void BM_TextToDouble(benchmark::State& state) {
    const std::string text = "3.14159265358979";
    for (auto _ : state) {
        benchmark::DoNotOptimize(KXStringUtil::convertFromString<double>(text));
    }
}
BENCHMARK(BM_TextToDouble);

void BM_Int64ToTextAndBack(benchmark::State& state) {
    long long value = 1551949501000;
    for (auto _ : state) {
        const std::string text = KXStringUtil::convert2String(value);
        benchmark::DoNotOptimize(KXStringUtil::convertFromString<long long>(text));
        ++value;
    }
}
BENCHMARK(BM_Int64ToTextAndBack);

// A REST body of typical size: a few numbers, strings and a list.
void BM_WriteJsonObject(benchmark::State& state) {
    const std::vector<std::pair<std::string, KXAttributeValue>> params = {
        {"groupname", KXAttributeValue("a group name")},
        {"maxusers", KXAttributeValue(200)},
        {"public", KXAttributeValue(true)},
        {"timestamp", KXAttributeValue(1551949501000ll)},
        {"ratio", KXAttributeValue(0.75)},
        {"members", KXAttributeValue(std::vector<std::string>{"alice", "bob", "carol"})},
        {"ext", KXAttributeValue(KXJsonString("{\"k\":\"v\"}"))},
    };
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        for (const auto& [key, value] : params) {
            writer.Key(key.c_str());
            benchmark::DoNotOptimize(value.write(&writer));
        }
        writer.EndObject();
        benchmark::DoNotOptimize(buffer.GetString());
    }
}
BENCHMARK(BM_WriteJsonObject);

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Binding a message row's worth of parameters to one prepared statement, reset between rounds.
void BM_BindRow(benchmark::State& state) {
    sqlite3* rawDb = nullptr;
    if (sqlite3_open(":memory:", &rawDb) != SQLITE_OK) {
        state.SkipWithError("sqlite3_open failed");
        return;
    }
    std::unique_ptr<sqlite3, DatabaseCloser> db(rawDb);
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT ?1, ?2, ?3, ?4, ?5, ?6", -1, &rawStatement, nullptr) !=
        SQLITE_OK) {
        state.SkipWithError("sqlite3_prepare_v2 failed");
        return;
    }
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(rawStatement);
    const std::vector<KXAttributeValue> row = {
        KXAttributeValue("1234567890123456789"),
        KXAttributeValue("alice"),
        KXAttributeValue(1551949501000ll),
        KXAttributeValue(2),
        KXAttributeValue(true),
        KXAttributeValue(std::string(200, 'm')),
    };
    for (auto _ : state) {
        for (size_t i = 0; i < row.size(); ++i) {
            benchmark::DoNotOptimize(row[i].bind(statement.get(), static_cast<int>(i + 1)));
        }
        sqlite3_reset(statement.get());
        sqlite3_clear_bindings(statement.get());
    }
}
BENCHMARK(BM_BindRow);

}  // namespace
}  // namespace kalvexo
