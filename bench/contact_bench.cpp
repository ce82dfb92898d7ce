// The contact manager against the plain library form of the same work, in the same binary, for a
// user logged in on the loopback chat server (test/service/chat-server.js, one child process for
// the run):
// - RosterReply: a 10,000-name roster reply read, the contacts table replaced and the cache filled
//   (goal: at most 1.3 times RapidJSON parsing plus prepared inserts in one transaction).
// - ContactsFromDB: getContactsFromDB of 10,000 names (goal: at most 1.3 times a raw SELECT).
// - Events: 5,000 ACCEPT events of new users, then 5,000 REMOVE events of them, on a cache of
//   10,000 contacts (goal: at most 1.5 times the same single-row statements alone).
// The figure to watch is Engine/Plain per pair.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/kxchatconfigs.h"
#include "config/kxchatprivateconfigs.h"
#include "config/kxconfigmanager.h"
#include "contact/kxcontactmanager.h"
#include "protocol/jid.h"
#include "protocol/kxcryptoadapter.h"
#include "runtime/kxpathutil.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestengine.h"

namespace {

using namespace kalvexo;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr int kNames = 10000;
constexpr int kEvents = 5000;  // of each kind

// The prefixes keep seeded contacts and event users apart: contact_0 to contact_9999 never meet
// new_0 to new_4999, so inserting an event user cannot hit the primary key of a seeded row.
std::string name(const char* prefix, int i) { return prefix + std::to_string(i); }

std::string rosterReply() {
    std::string body = R"({"data":{"version":"v-bench","roster":[)";
    // The comma goes in front of each name but the first, so the list has no trailing one: i = 0
    // adds "contact_0" in quotes, i = 1 adds a comma and then "contact_1". The names hold nothing
    // that JSON would need escaped.
    for (int i = 0; i < kNames; ++i) body += (i ? ",\"" : "\"") + name("contact_", i) + "\"";
    return body + "]}}";
}

// On a memory file system where there is one: every event is a transaction of its own, and the
// figure is the work beside the statements, not the disk's flushes.
std::string makeTempDir() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "kalvexo-contact-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters in place, so it needs the string's
    // own writable buffer, and pattern is the real path afterwards.
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

test::TestChatServer& server() {
    // Started by the first Engine that asks for its port and shared by the later ones. It is
    // destroyed at program exit, after the engines, which are locals of the benchmark functions.
    static test::TestChatServer chat;
    return chat;
}

// One user logged in with a token on the loopback chat server, with her own store and contact
// manager.
struct Engine {
    std::string root = makeTempDir();
    // The chat client gets this by address, so it must outlive the session; being declared
    // earlier, it is destroyed later.
    KXCryptoAdapter crypto;
    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXPathUtil> paths;
    std::shared_ptr<KXDatabase> database;
    std::shared_ptr<KXConfigManager> configManager;
    std::shared_ptr<KXSessionManager> session;
    std::unique_ptr<KXContactManager> contacts;

    // A usable Engine is always logged in: a store that does not open or a login with a non-zero
    // code throws, so no benchmark runs on a half-built one.
    Engine() {
        configs = std::make_shared<KXChatConfigs>(root + "/res", root + "/work", "org#app", 7);
        test::useDirectChatServer(*configs, server().virloPort());
        paths = std::make_shared<KXPathUtil>(root + "/work", root + "/log", root + "/dl");
        database = std::make_shared<KXDatabase>(paths);
        (void)database->setTokenKey(std::string(32, 'k'));
        configManager = std::make_shared<KXConfigManager>(database, paths);
        configManager->init(configs);
        // The link runs both ways: the config manager is built on the database and then handed
        // back to it. The destructor undoes this half with a null pointer.
        database->setConfigManager(configManager);
        session = std::make_shared<KXSessionManager>(configManager);
        session->getChatClient()->setCryptoHandler(&crypto);
        session->setLoginWaitMs(5000);
        if (!database->open("bench", "", false)) throw std::runtime_error("store open failed");
        if (session->login("bench", "tok-bench", KXSessionManager::TOKEN)->code != 0)
            throw std::runtime_error("login failed");
        contacts = std::make_unique<KXContactManager>(session->getChatClient(), configManager, database,
                                                      nullptr, session);
    }
    // Teardown runs against the order of construction: logout while the contact manager still
    // exists, then the manager, then the session, and the store after both. The folder goes last,
    // once the database in it is closed.
    ~Engine() {
        session->logout();
        contacts->onDestroy();
        session->clearTasksBeforeDestroy();
        contacts.reset();
        session.reset();
        database->close();
        database->setConfigManager(nullptr);
        // The error_code overload reports a failed removal instead of throwing, which would end
        // the program if it happened in a destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string user() { return configManager->loginInfo().loginUser(); }
};

// The same two tables in a file of their own, on the bare library.
struct Plain {
    std::string root = makeTempDir();
    sqlite3* db = nullptr;

    Plain() {
        if (sqlite3_open((root + "/plain.db").c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("open failed");
        // sqlite3_exec runs both CREATE statements from the one string. The primary key on
        // username is what the upsert's ON CONFLICT clause relies on.
        exec(
            "CREATE TABLE profile (username TEXT PRIMARY KEY, token TEXT, token_savedtime INT8, "
            "rosterversion TEXT, publickey TEXT, encrypt_type INT1);"
            "CREATE TABLE contact (username TEXT PRIMARY KEY);");
    }
    ~Plain() {
        sqlite3_close(db);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    // The caller owns the statement and must finalize it while the Plain object is alive, since
    // sqlite3_close refuses to close a connection that still has statements.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        return statement;
    }
    // SQLITE_STATIC makes SQLite read the caller's bytes without a copy, so text must stay alive
    // through the step. A temporary argument does, as it lasts until the call's full expression
    // ends. The reset readies the statement for the next row, and the old binding is replaced
    // before the next step.
    static void stepText(sqlite3_stmt* statement, const std::string& text) {
        sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
};

// The first run inserts the row for bench; later runs meet the conflict and change rosterversion
// alone. The single question mark is parameter 1, the one stepText binds.
const char kVersionUpsert[] =
    "INSERT INTO profile (username, rosterversion, publickey, encrypt_type) VALUES ('bench', ?, '', 0) "
    "ON CONFLICT(username) DO UPDATE SET rosterversion=excluded.rosterversion";

// The reply text, the login and the user name are prepared outside the loop, so an iteration pays
// for reading the reply and replacing the contacts. From the second iteration on, it replaces a
// full list of 10,000 with an equal one.
void BM_RosterReply_Engine(benchmark::State& state) {
    const std::string body = rosterReply();
    Engine engine;
    const std::string user = engine.user();
    for (auto _ : state) {
        Names names;
        std::string version;
        int size = 0;
        if (KXContactManager::readRosterReply(body, "", names, version, size) != 0)
            state.SkipWithError("read");
        KXError error;
        // The names can be moved away because the next iteration reads a new list from the reply.
        benchmark::DoNotOptimize(engine.contacts->replaceContacts(std::move(names), version, "", user, error));
        if (error.code != 0) state.SkipWithError("replace");
    }
}

void BM_RosterReply_Plain(benchmark::State& state) {
    const std::string body = rosterReply();
    Plain plain;
    sqlite3_stmt* insert = plain.prepare("INSERT INTO contact (username) VALUES (?)");
    sqlite3_stmt* version = plain.prepare(kVersionUpsert);
    std::mutex cacheMutex;
    Names cache;
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(body.c_str(), body.size());
        const rapidjson::Value& data = document["data"];
        const rapidjson::Value& roster = data["roster"];
        Names names;
        names.reserve(roster.Size());
        // The strings are copied with their stored length, so the names no longer depend on the
        // document.
        for (const auto& item : roster.GetArray())
            names.emplace_back(item.GetString(), item.GetStringLength());
        // One transaction covers the delete and all 10,000 inserts; outside it, every insert would
        // commit by itself and the baseline would be far slower.
        plain.exec("BEGIN");
        plain.exec("DELETE FROM contact");
        for (const auto& n : names) Plain::stepText(insert, n);
        plain.exec("COMMIT");
        {
            // Nobody contends for this lock. It and the copy of the list stand for the cost of
            // filling a guarded cache.
            std::lock_guard<std::mutex> lock(cacheMutex);
            cache = names;
        }
        // This runs after the COMMIT, so it is a second, single-statement transaction in each
        // iteration.
        Plain::stepText(version, data["version"].GetString());
        benchmark::DoNotOptimize(names);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(version);
}

void BM_ContactsFromDB_Engine(benchmark::State& state) {
    Engine engine;
    Names names;
    for (int i = 0; i < kNames; ++i) names.push_back(name("contact_", i));
    // The seed goes straight into the store, and the loop then reads it back through the contact
    // manager.
    if (!engine.database->replaceContactList(names)) state.SkipWithError("seed");
    for (auto _ : state) {
        KXError error;
        benchmark::DoNotOptimize(engine.contacts->getContactsFromDB(error));
    }
}

void BM_ContactsFromDB_Plain(benchmark::State& state) {
    Plain plain;
    sqlite3_stmt* insert = plain.prepare("INSERT INTO contact (username) VALUES (?)");
    plain.exec("BEGIN");
    for (int i = 0; i < kNames; ++i) Plain::stepText(insert, name("contact_", i));
    plain.exec("COMMIT");
    sqlite3_finalize(insert);
    sqlite3_stmt* select = plain.prepare("SELECT * from contact");
    for (auto _ : state) {
        Names names;
        while (sqlite3_step(select) == SQLITE_ROW) {
            // SQLite's text pointer is valid only until the next step or reset, so each name is
            // copied at once. Column 0 is the table's only column.
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                               static_cast<size_t>(sqlite3_column_bytes(select, 0)));
        }
        // After the last row the statement has to be reset, so that the next iteration starts at
        // the first row again.
        sqlite3_reset(select);
        benchmark::DoNotOptimize(names);
    }
    sqlite3_finalize(select);
}

void BM_Events_Engine(benchmark::State& state) {
    Engine engine;
    Names names;
    for (int i = 0; i < kNames; ++i) names.push_back(name("contact_", i));
    KXError error;
    engine.contacts->replaceContacts(names, "v0", "", engine.user(), error);
    std::vector<protocol::JID> senders;
    // The senders are built before the loop to keep the cost of making JIDs out of the figure.
    for (int i = 0; i < kEvents; ++i) senders.emplace_back(name("new_", i), "org#app", "kalvexo.com", "");
    for (auto _ : state) {
        for (const auto& sender : senders)
            engine.contacts->doHandleRosterEvent(protocol::ACCEPT, sender, "", "v1");
        // Removing the same users brings the list from 15,000 back to 10,000, so every iteration
        // starts from the same state and its ACCEPT events are again for new users.
        for (const auto& sender : senders)
            engine.contacts->doHandleRosterEvent(protocol::REMOVE, sender, "", "v1");
    }
    // A list that did not return to its seeded size means events were lost or misapplied, and the
    // timing would then be for different work.
    if (engine.contacts->allContacts(error).size() != static_cast<size_t>(kNames))
        state.SkipWithError("cache");
}

void BM_Events_Plain(benchmark::State& state) {
    Plain plain;
    sqlite3_stmt* insert = plain.prepare("INSERT INTO contact (username) VALUES (?)");
    plain.exec("BEGIN");
    for (int i = 0; i < kNames; ++i) Plain::stepText(insert, name("contact_", i));
    plain.exec("COMMIT");
    sqlite3_stmt* remove = plain.prepare("DELETE from contact where username = ?");
    sqlite3_stmt* version = plain.prepare(kVersionUpsert);
    Names users;
    for (int i = 0; i < kEvents; ++i) users.push_back(name("new_", i));
    // An added user costs two statements, the insert and the version, and a removed one costs one.
    // That makes 5,000 * 2 + 5,000 = 15,000 statements per iteration, each committed on its own
    // because no transaction is open.
    for (auto _ : state) {
        for (const auto& u : users) {
            Plain::stepText(insert, u);
            Plain::stepText(version, "v1");
        }
        for (const auto& u : users) Plain::stepText(remove, u);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(remove);
    sqlite3_finalize(version);
}

// Wall-clock time is used for all six cases, since the default, the CPU time of the benchmark's
// own thread, would leave out waits and work done on other threads.
BENCHMARK(BM_RosterReply_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RosterReply_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContactsFromDB_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContactsFromDB_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Events_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Events_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
