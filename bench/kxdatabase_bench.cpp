// The local store against the raw SQLite form of the same work, in the same binary:
//   insert of a received batch of 10,000 messages, into a fresh store and into the big one,
//   a history page of 20 from a 1,000,000-message store,
//   the full conversation load with 1,000 conversations over those messages,
//   a keyword search over those messages,
//   the open of that store,
//   the memory of up to 100,000 messages loaded from that store and held (RSS growth, measured in
//   a fresh process of this program, so no earlier benchmark's freed heap hides it).
// "--kx_small" shrinks the store to 100,000 messages in 100 conversations for a quick run;
// "--kx_messages=N" sets N messages, 1,000 per conversation (the growth figures use 10,000 and
// 1,000,000).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/kxdatabase.h"
#include "runtime/kxlog.h"
#include "model/message/kxmessage.h"
#include "model/message/kxmessageencoder.h"
#include "runtime/kxpathutil.h"
#include "model/message/kxtextmessagebody.h"

extern char** environ;

namespace kalvexo {
namespace {

namespace fs = std::filesystem;

constexpr int kBatch = 10000;
constexpr int kPage = 20;
// msgbody in the table's column order ("SELECT *").
constexpr int kBodyColumn = 9;
int gConversations = 1000;
int gPerConversation = 1000;

const char kInsertSql[] =
    "INSERT OR IGNORE INTO message (msgid, msgtime, msgdirection, conversation, msgbody, isread, isacked, "
    "isdelivered, islistened, status, msgtype, bodytype, servertime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, "
    "?);";

// The raw form of turning a "SELECT *" row into the message the engine hands out: the stored JSON
// decoded, the columns set by position.
std::shared_ptr<KXMessage> rawMessage(sqlite3_stmt* row) {
    auto message = KXMessageEncoder::decodeFromJson(
        reinterpret_cast<const char*>(sqlite3_column_text(row, kBodyColumn)));
    if (!message) return nullptr;
    message->setMsgId(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)));
    message->setLocalTime(sqlite3_column_int64(row, 1));
    message->setMsgDirection(static_cast<KXMessage::KXMessageDirection>(sqlite3_column_int(row, 2)));
    message->setConversationId(reinterpret_cast<const char*>(sqlite3_column_text(row, 3)));
    message->setIsRead(sqlite3_column_int(row, 4) != 0);
    message->setIsReadAcked(sqlite3_column_int(row, 5) != 0);
    message->setIsDeliverAcked(sqlite3_column_int(row, 6) != 0);
    message->setIsListened(sqlite3_column_int(row, 7) != 0);
    message->setStatus(static_cast<KXMessage::KXMessageStatus>(sqlite3_column_int(row, 8)));
    message->setChatType(static_cast<KXMessage::KXChatType>(sqlite3_column_int(row, 10)));
    message->setTimestamp(sqlite3_column_int64(row, 12));
    return message;
}

std::string makeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "kalvexo-bench-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::shared_ptr<KXMessage> received(const std::string& id, const std::string& conversation, int64_t time,
                                    const std::string& text) {
    auto message = std::make_shared<KXMessage>(id, KXMessage::SINGLE);
    message->setFrom(conversation);
    message->setTo("alice");
    message->setConversationId(conversation);
    message->addBody(std::make_shared<KXTextMessageBody>(text));
    message->setTimestamp(time);
    message->setLocalTime(time);
    message->setMsgDirection(KXMessage::RECEIVE);
    message->setStatus(KXMessage::SUCCESS);
    return message;
}

std::vector<std::shared_ptr<KXMessage>> batch(int run) {
    std::vector<std::shared_ptr<KXMessage>> messages;
    messages.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        messages.push_back(received("r" + std::to_string(run) + "_" + std::to_string(i),
                                    "peer" + std::to_string(i % 50), 1000 + i,
                                    "received message " + std::to_string(i) + " with a little text"));
    }
    return messages;
}

// The raw form of one insert: the same statement, the same 13 values (the body type read from the
// message, as every stored row needs it), the same JSON.
void rawInsert(sqlite3_stmt* statement, const KXMessage& message) {
    const std::string id = message.msgId();
    const std::string conversation = message.conversationId();
    const std::string body = KXMessageEncoder::encodeToJson(message, true);
    sqlite3_bind_text(statement, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_int64(statement, 2, message.localTime());
    sqlite3_bind_int(statement, 3, message.msgDirection());
    sqlite3_bind_text(statement, 4, conversation.c_str(), static_cast<int>(conversation.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(statement, 5, body.c_str(), static_cast<int>(body.size()), SQLITE_STATIC);
    sqlite3_bind_int(statement, 6, message.isRead());
    sqlite3_bind_int(statement, 7, message.isReadAcked());
    sqlite3_bind_int(statement, 8, message.isDeliverAcked());
    sqlite3_bind_int(statement, 9, message.isListened());
    sqlite3_bind_int(statement, 10, message.status());
    sqlite3_bind_int(statement, 11, message.chatType());
    // The column every stored row needs: the first body's type (0 for a text).
    const std::shared_ptr<KXMessageBody> first = KXMessageEncoder::firstBody(message);
    sqlite3_bind_int(statement, 12, first ? static_cast<int>(first->type()) : 0);
    sqlite3_bind_int64(statement, 13, message.timestamp());
    sqlite3_step(statement);
    sqlite3_reset(statement);
}

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

// The raw form of a batch insert: one transaction, one prepared statement for all the messages.
void rawInsertBatch(sqlite3* db, const std::vector<std::shared_ptr<KXMessage>>& messages) {
    exec(db, "BEGIN TRANSACTION;");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsertSql, -1, &insert, nullptr);
    for (const auto& message : messages) rawInsert(insert, *message);
    sqlite3_finalize(insert);
    exec(db, "END TRANSACTION;");
}

// A fresh store file with the engine's schema, made by the engine.
std::string freshStore(const std::string& work) {
    KXDatabase db(std::make_shared<KXPathUtil>(work, "", ""));
    if (!db.open("alice", "", false)) throw std::runtime_error("open failed");
    return work + "/kalvexoDB/alice.db";
}

// The big store, built once per run through raw inserts.
struct BigStore {
    std::string work;
    std::string file;
    std::string referenceId;
    int64_t referenceTime = 0;

    BigStore() {
        work = makeTempDir();
        file = freshStore(work);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        exec(db, "BEGIN TRANSACTION;");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, kInsertSql, -1, &insert, nullptr);
        int64_t time = 1600000000000;
        for (int m = 0; m < gPerConversation; ++m) {
            for (int c = 0; c < gConversations; ++c) {
                const std::string text = m % 50 == 7 ? "here is the needle you want"
                                                       : "just an ordinary line " + std::to_string(m);
                auto message = received("c" + std::to_string(c) + "_" + std::to_string(m),
                                        "peer" + std::to_string(c), ++time, text);
                message->setIsRead(m % 3 != 0);
                rawInsert(insert, *message);
            }
        }
        sqlite3_finalize(insert);
        exec(db, "INSERT INTO conversation (id, type) SELECT DISTINCT conversation, 0 FROM message;");
        exec(db, "END TRANSACTION;");
        sqlite3_close(db);
        referenceId = "c7_" + std::to_string(gPerConversation / 2);
        referenceTime = 1600000000000 + static_cast<int64_t>(gPerConversation / 2) * gConversations + 8;
    }
    ~BigStore() {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
};

BigStore& bigStore() {
    static BigStore store;
    return store;
}

void BM_InsertBatch_Engine(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string work = makeTempDir();
        auto db = std::make_unique<KXDatabase>(std::make_shared<KXPathUtil>(work, "", ""));
        if (!db->open("alice", "", false)) state.SkipWithError("open failed");
        const auto messages = batch(run++);
        state.ResumeTiming();
        benchmark::DoNotOptimize(db->insertMessages(messages, true));
        state.PauseTiming();
        db.reset();
        fs::remove_all(work);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_InsertBatch_Engine)->Unit(benchmark::kMillisecond);

void BM_InsertBatch_Raw(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string work = makeTempDir();
        const std::string file = freshStore(work);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // The product's durability setting (the file is in write-ahead mode already).
        exec(db, "PRAGMA synchronous=NORMAL;");
        const auto messages = batch(run++);
        state.ResumeTiming();
        rawInsertBatch(db, messages);
        state.PauseTiming();
        sqlite3_close(db);
        fs::remove_all(work);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_InsertBatch_Raw)->Unit(benchmark::kMillisecond);

std::unique_ptr<KXDatabase> openBig() {
    auto db = std::make_unique<KXDatabase>(std::make_shared<KXPathUtil>(bigStore().work, "", ""));
    if (!db->open("alice", "", false)) throw std::runtime_error("open failed");
    return db;
}

// The rows a batch added to the big store, taken out again (not timed) so every run meets the same
// store.
int64_t lastRowId(sqlite3* db) {
    sqlite3_stmt* max = nullptr;
    sqlite3_prepare_v2(db, "SELECT MAX(rowid) FROM message", -1, &max, nullptr);
    const int64_t last = sqlite3_step(max) == SQLITE_ROW ? sqlite3_column_int64(max, 0) : 0;
    sqlite3_finalize(max);
    return last;
}

void removeRowsAfter(sqlite3* db, int64_t last) {
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM message WHERE rowid > ?", -1, &remove, nullptr);
    sqlite3_bind_int64(remove, 1, last);
    sqlite3_step(remove);
    sqlite3_finalize(remove);
}

// The same batch of 10,000 into the big store (its size set by --kx_messages), engine and raw: a
// run's rows go out again (not timed) through another connection, so both sides start each run
// with their page cache made stale by that change.
template <typename Insert>
void insertIntoBigStore(benchmark::State& state, Insert insert) {
    sqlite3* side = nullptr;
    sqlite3_open(bigStore().file.c_str(), &side);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t last = lastRowId(side);
        const auto messages = batch(run++);
        state.ResumeTiming();
        insert(messages);
        state.PauseTiming();
        removeRowsAfter(side, last);
        state.ResumeTiming();
    }
    sqlite3_close(side);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_InsertIntoStore_Engine(benchmark::State& state) {
    auto db = openBig();
    insertIntoBigStore(state,
                       [&](const auto& messages) { benchmark::DoNotOptimize(db->insertMessages(messages, true)); });
}
BENCHMARK(BM_InsertIntoStore_Engine)->Unit(benchmark::kMillisecond);

// The engine's batch without the live-message cache's entries: what the engine's store work costs
// apart from them, to compare with the raw form and with the full figure above.
void BM_InsertIntoStore_EngineNoEntries(benchmark::State& state) {
    auto db = openBig();
    insertIntoBigStore(state,
                       [&](const auto& messages) { benchmark::DoNotOptimize(db->insertMessages(messages, false)); });
}
BENCHMARK(BM_InsertIntoStore_EngineNoEntries)->Unit(benchmark::kMillisecond);

void BM_InsertIntoStore_Raw(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(bigStore().file.c_str(), &db);
    exec(db, "PRAGMA synchronous=NORMAL;");
    insertIntoBigStore(state, [&](const auto& messages) { rawInsertBatch(db, messages); });
    sqlite3_close(db);
}
BENCHMARK(BM_InsertIntoStore_Raw)->Unit(benchmark::kMillisecond);

int64_t fileTime(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The version read of the raw opens.
void checkVersion(benchmark::State& state, sqlite3* db) {
    sqlite3_stmt* version = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
    if (sqlite3_step(version) != SQLITE_ROW || sqlite3_column_int(version, 0) != 5)
        state.SkipWithError("wrong version");
    sqlite3_finalize(version);
}

// Opening the big store as the engine's clean close left it: the engine's open (the close mark
// found and the file's time matching it, so nothing is read whole; schema version check, nothing
// to migrate; the mark taken away) against the same steps by hand. The close (not timed) leaves
// the mark again and gives the file its time.
void BM_Open_Engine(benchmark::State& state) {
    bigStore();
    {
        // The big store was made by hand: one open and close by the engine leave the mark.
        KXDatabase db(std::make_shared<KXPathUtil>(bigStore().work, "", ""));
        if (!db.open("alice", "", false)) state.SkipWithError("open failed");
    }
    for (auto _ : state) {
        KXDatabase db(std::make_shared<KXPathUtil>(bigStore().work, "", ""));
        if (!db.open("alice", "", false)) state.SkipWithError("open failed");
        state.PauseTiming();
        db.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Open_Engine)->Unit(benchmark::kMicrosecond);

void BM_Open_Raw(benchmark::State& state) {
    bigStore();
    const std::string& file = bigStore().file;
    {
        KXDatabase db(std::make_shared<KXPathUtil>(bigStore().work, "", ""));
        if (!db.open("alice", "", false)) state.SkipWithError("open failed");
    }
    for (auto _ : state) {
        const int64_t time = fileTime(file);
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_stmt* mark = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'cleanclose'",
                           -1, &mark, nullptr);
        const bool table = sqlite3_step(mark) == SQLITE_ROW && sqlite3_column_int(mark, 0) == 1;
        sqlite3_finalize(mark);
        sqlite3_prepare_v2(db, "SELECT stamp FROM cleanclose", -1, &mark, nullptr);
        if (!table || sqlite3_step(mark) != SQLITE_ROW || sqlite3_column_int64(mark, 0) != time)
            state.SkipWithError("no close mark");
        sqlite3_finalize(mark);
        exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit = 8388608;");
        exec(db, "DELETE FROM cleanclose;");
        checkVersion(state, db);
        state.PauseTiming();
        const int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        exec(db, ("BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS cleanclose (stamp INTEGER NOT NULL); "
                  "DELETE FROM cleanclose; INSERT INTO cleanclose (stamp) VALUES (" +
                  std::to_string(stamp) + "); END TRANSACTION;")
                     .c_str());
        sqlite3_close(db);
        struct timespec times[2] = {};
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(stamp / 1000000000);
        times[1].tv_nsec = static_cast<long>(stamp % 1000000000);
        utimensat(AT_FDCWD, file.c_str(), times, 0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Open_Raw)->Unit(benchmark::kMicrosecond);

// Opening the big store when the file may not be the one the engine closed (its time changed
// since, as by another program's write): every page read by SQLite's structure check, schema
// version check, nothing to migrate; against the raw open, the same check and the version read.
// The close is not timed.
void BM_OpenReadWhole_Engine(benchmark::State& state) {
    bigStore();
    const std::string& file = bigStore().file;
    for (auto _ : state) {
        state.PauseTiming();
        utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
        state.ResumeTiming();
        KXDatabase db(std::make_shared<KXPathUtil>(bigStore().work, "", ""));
        if (!db.open("alice", "", false)) state.SkipWithError("open failed");
        state.PauseTiming();
        db.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenReadWhole_Engine)->Unit(benchmark::kMicrosecond);

void BM_OpenReadWhole_Raw(benchmark::State& state) {
    bigStore();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(bigStore().file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_stmt* check = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA quick_check;", -1, &check, nullptr);
        const bool ok = sqlite3_step(check) == SQLITE_ROW &&
                        std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
        if (!ok) state.SkipWithError("damaged store");
        sqlite3_finalize(check);
        checkVersion(state, db);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_OpenReadWhole_Raw)->Unit(benchmark::kMicrosecond);

void BM_HistoryPage_Engine(benchmark::State& state) {
    auto db = openBig();
    for (auto _ : state) {
        auto page =
            db->loadMoreConversationMessages("peer7", bigStore().referenceId, kPage, KXConversation::UP);
        if (page.size() != kPage) state.SkipWithError("short page");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_HistoryPage_Engine)->Unit(benchmark::kMicrosecond);

// The same page asked by time: one statement, like the raw form.
void BM_HistoryPageByTime_Engine(benchmark::State& state) {
    auto db = openBig();
    for (auto _ : state) {
        auto page =
            db->loadMoreConversationMessages("peer7", bigStore().referenceTime, kPage, KXConversation::UP);
        if (page.size() != kPage) state.SkipWithError("short page");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_HistoryPageByTime_Engine)->Unit(benchmark::kMicrosecond);

// The raw form: the indexed page statement prepared once and paging by the same key (the
// reference's time, known here without a look-up), each row made into a message.
void BM_HistoryPage_Raw(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(bigStore().file.c_str(), &db);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT * FROM message WHERE conversation=? AND servertime<? ORDER BY servertime DESC, "
                       "rowid DESC LIMIT 0,?",
                       -1, &select, nullptr);
    for (auto _ : state) {
        sqlite3_bind_text(select, 1, "peer7", -1, SQLITE_STATIC);
        sqlite3_bind_int64(select, 2, bigStore().referenceTime);
        sqlite3_bind_int(select, 3, kPage);
        std::vector<std::shared_ptr<KXMessage>> page;
        while (sqlite3_step(select) == SQLITE_ROW) {
            page.push_back(rawMessage(select));
            if (!page.back()) state.SkipWithError("body did not decode");
        }
        sqlite3_reset(select);
        if (page.size() != kPage) state.SkipWithError("short page");
        benchmark::DoNotOptimize(page);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_HistoryPage_Raw)->Unit(benchmark::kMicrosecond);

void BM_ConversationLoad_Engine(benchmark::State& state) {
    auto db = openBig();
    KXMap<std::string, std::shared_ptr<KXConversation>> cache;
    for (auto _ : state) {
        auto all = db->loadAllConversationsFromDB(cache);
        if (all.size() != static_cast<size_t>(gConversations)) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_ConversationLoad_Engine)->Unit(benchmark::kMillisecond);

// The best plain form of the same result: the counts in one pass over the table in storage order
// (a hash map, then ordered by id), the latest row of each conversation by one indexed seek with
// the grouped query's tie rule, each made into a message, and the conversation rows.
void BM_ConversationLoad_Raw(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(bigStore().file.c_str(), &db);
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT conversation, isread FROM message", -1, &scan, nullptr);
    sqlite3_stmt* seek = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT * FROM message WHERE conversation=?1 AND servertime=(SELECT MAX(servertime) FROM "
                       "message WHERE conversation=?1) ORDER BY msgtime, rowid LIMIT 1",
                       -1, &seek, nullptr);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM conversation", -1, &rows, nullptr);
    struct Counts {
        int64_t total = 0;
        int64_t read = 0;
    };
    for (auto _ : state) {
        std::unordered_map<std::string, Counts> counts;
        std::string key;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            key.assign(static_cast<const char*>(sqlite3_column_blob(scan, 0)),
                       static_cast<size_t>(sqlite3_column_bytes(scan, 0)));
            Counts& entry = counts[key];
            ++entry.total;
            entry.read += sqlite3_column_int64(scan, 1);
        }
        sqlite3_reset(scan);
        const std::map<std::string, Counts> ordered(counts.begin(), counts.end());
        std::vector<std::string> ids;
        while (sqlite3_step(rows) == SQLITE_ROW)
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)));
        sqlite3_reset(rows);
        std::vector<std::pair<std::shared_ptr<KXMessage>, Counts>> latest;
        for (const auto& group : ordered) {
            sqlite3_bind_text(seek, 1, group.first.data(), static_cast<int>(group.first.size()), SQLITE_STATIC);
            if (sqlite3_step(seek) == SQLITE_ROW) latest.emplace_back(rawMessage(seek), group.second);
            sqlite3_reset(seek);
        }
        if (latest.size() != static_cast<size_t>(gConversations)) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(latest);
        benchmark::DoNotOptimize(ids);
    }
    sqlite3_finalize(rows);
    sqlite3_finalize(seek);
    sqlite3_finalize(scan);
    sqlite3_close(db);
}
BENCHMARK(BM_ConversationLoad_Raw)->Unit(benchmark::kMillisecond);

void BM_KeywordSearch_Engine(benchmark::State& state) {
    auto db = openBig();
    for (auto _ : state) {
        auto found = db->loadMoreConversationMessages("", INT64_MAX, std::string("needle"), kPage, "",
                                                      KXConversation::UP);
        if (found.size() != kPage) state.SkipWithError("short page");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_KeywordSearch_Engine)->Unit(benchmark::kMillisecond);

// The best plain form of the same result: one pass over the table keeping the matching rows' keys,
// the newest page of them by (servertime, rowid), then those rows by rowid, each made into a message.
void BM_KeywordSearch_Raw(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(bigStore().file.c_str(), &db);
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT servertime, rowid FROM message WHERE msgbody LIKE ? ESCAPE '\\'", -1, &scan,
                       nullptr);
    sqlite3_stmt* row = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM message WHERE rowid=?", -1, &row, nullptr);
    for (auto _ : state) {
        std::vector<std::pair<int64_t, int64_t>> keys;
        sqlite3_bind_text(scan, 1, "%\"msg\":\"%needle%\"%", -1, SQLITE_STATIC);
        while (sqlite3_step(scan) == SQLITE_ROW)
            keys.emplace_back(sqlite3_column_int64(scan, 0), sqlite3_column_int64(scan, 1));
        sqlite3_reset(scan);
        const size_t take = std::min(keys.size(), static_cast<size_t>(kPage));
        std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(take), keys.end(),
                          [](const auto& a, const auto& b) { return a > b; });
        std::vector<std::shared_ptr<KXMessage>> found;
        for (size_t i = take; i > 0; --i) {
            sqlite3_bind_int64(row, 1, keys[i - 1].second);
            if (sqlite3_step(row) == SQLITE_ROW) found.push_back(rawMessage(row));
            sqlite3_reset(row);
        }
        if (found.size() != kPage) state.SkipWithError("short page");
        benchmark::DoNotOptimize(found);
    }
    sqlite3_finalize(row);
    sqlite3_finalize(scan);
    sqlite3_close(db);
}
BENCHMARK(BM_KeywordSearch_Raw)->Unit(benchmark::kMillisecond);

// Held messages: the most the memory figure loads.
constexpr int kHeld = 100000;

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The child's side: loads up to kHeld messages of the store in `work` through the engine, a page of
// each conversation's messages by time, holds them and prints the RSS and heap growth per message.
int heldMessagesChild(const std::string& work) {
    KXDatabase db(std::make_shared<KXPathUtil>(work, "", ""));
    if (!db.open("alice", "", false)) return 1;
    const size_t rss = residentBytes();
    const size_t heap = mallinfo2().uordblks;
    std::vector<std::shared_ptr<KXMessage>> held;
    held.reserve(kHeld);
    for (int c = 0; c < gConversations && held.size() < static_cast<size_t>(kHeld); ++c) {
        const int want = std::min(gPerConversation, kHeld - static_cast<int>(held.size()));
        auto page = db.loadMoreConversationMessages("peer" + std::to_string(c), INT64_MAX, want, KXConversation::UP);
        held.insert(held.end(), page.begin(), page.end());
    }
    const double count = static_cast<double>(held.size());
    std::printf("%zu %.1f %.1f\n", held.size(), (static_cast<double>(residentBytes()) - rss) / count,
                (static_cast<double>(mallinfo2().uordblks) - heap) / count);
    return 0;
}

// RSS growth per held message (counter bytes_per_message; heap_per_message is the malloc'd part),
// measured by a fresh run of this program over the big store.
void BM_HeldMessages_Engine(benchmark::State& state) {
    const std::string work = bigStore().work;
    for (auto _ : state) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) state.SkipWithError("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string flag = "--kx_held_child=" + work;
        std::string messages = "--kx_messages=" + std::to_string(gConversations * gPerConversation);
        char* argv[] = {&self[0], &messages[0], &flag[0], nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        std::string out;
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(pipeFds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(got));
        close(pipeFds[0]);
        int status = 0;
        if (spawned == 0) waitpid(child, &status, 0);
        size_t count = 0;
        double rss = 0;
        double heap = 0;
        if (spawned != 0 || status != 0 || std::sscanf(out.c_str(), "%zu %lf %lf", &count, &rss, &heap) != 3) {
            state.SkipWithError("the measuring run failed");
            break;
        }
        state.counters["messages"] = static_cast<double>(count);
        state.counters["bytes_per_message"] = rss;
        state.counters["heap_per_message"] = heap;
    }
}
BENCHMARK(BM_HeldMessages_Engine)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalvexo

int main(int argc, char** argv) {
    std::vector<char*> args;
    const char* heldChild = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kx_small") == 0) {
            kalvexo::gConversations = 100;
            kalvexo::gPerConversation = 1000;
        } else if (std::strncmp(argv[i], "--kx_messages=", 14) == 0) {
            // N messages: 1,000 per conversation in N / 1,000 conversations (at least 10).
            const long messages = std::strtol(argv[i] + 14, nullptr, 10);
            kalvexo::gConversations = static_cast<int>(std::max(10L, messages / 1000));
            kalvexo::gPerConversation = static_cast<int>(std::max(1L, messages / kalvexo::gConversations));
        } else if (std::strncmp(argv[i], "--kx_held_child=", 16) == 0) {
            heldChild = argv[i] + 16;
        } else {
            args.push_back(argv[i]);
        }
    }
    // Only the store's own work is measured: its error lines go to a log file out of the way.
    const std::string logs = kalvexo::makeTempDir();
    kalvexo::KXLog::getInstance()->setLogPath(logs);
    kalvexo::KXLog::getInstance()->setLogLevel(kalvexo::KXLog::KXLOG_ERROR);
    if (heldChild) {
        const int result = kalvexo::heldMessagesChild(heldChild);
        std::error_code ignored;
        std::filesystem::remove_all(logs, ignored);
        return result;
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(logs, ignored);
    return 0;
}
