#include "support/kxtestsqlite.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "store/sqlite.h"

extern char** environ;

namespace kalvexo {
namespace test {

namespace {

std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// The page size of the header (bytes 16 and 17, big-endian; 1 stands for 65536).
long pageSize(const std::string& bytes) {
    if (bytes.size() < 100) throw std::runtime_error("not a database file");
    const long size = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    return size == 1 ? 65536 : size;
}

}  // namespace

void spoilPage(const std::string& dbPath, long page) {
    const long size = pageSize(fileBytes(dbPath));
    std::fstream file(dbPath, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * size);
    const std::string garbage(static_cast<size_t>(size), static_cast<char>(0xA5));
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    if (!file) throw std::runtime_error("page not written");
}

long pageCount(const std::string& dbPath) {
    const std::string bytes = fileBytes(dbPath);
    return static_cast<long>(bytes.size()) / pageSize(bytes);
}

std::string fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string sqliteCli(const std::string& dbPath, const std::string& sql) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> args = {"sqlite3", "-batch", "-bail", "-noheader", "-list", dbPath, sql};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("sqlite3 could not be started");
    }
    // Standard error is small; reading standard output first cannot block the child for long.
    std::string result = drain(out[0]);
    const std::string errors = drain(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.empty() && result.back() == '\n') result.pop_back();
    if (!errors.empty()) result += "ERROR: " + errors;
    return result;
}

StoreWriteLock::StoreWriteLock(const std::string& dbPath) {
    if (sqlite3_open_v2(dbPath.c_str(), &mDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        release();
        throw std::runtime_error("cannot open " + dbPath);
    }
    char* error = nullptr;
    if (sqlite3_exec(mDb, "BEGIN IMMEDIATE;", nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        release();
        throw std::runtime_error("cannot lock " + dbPath + ": " + text);
    }
}

StoreWriteLock::~StoreWriteLock() { release(); }

void StoreWriteLock::release() {
    if (!mDb) return;
    (void)sqlite3_exec(mDb, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(mDb);
    mDb = nullptr;
}

struct CheckpointLockHold::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool waited = false;
};

CheckpointLockHold::CheckpointLockHold() : mState(std::make_shared<State>()) {}

CheckpointLockHold::~CheckpointLockHold() { release(); }

void CheckpointLockHold::install(Connection& connection) {
    std::shared_ptr<State> state = mState;
    Connection::CheckpointProbe probe;
    probe.during = [state](sqlite3* handle) {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (state->held) return;
        // The first call holds the write lock until the connection has met it.
        EXPECT_EQ(sqlite3_exec(handle, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        state->held = true;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->waited; });
        EXPECT_EQ(sqlite3_exec(handle, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    };
    probe.waiting = [state] {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->waited = true;
        state->changed.notify_all();
    };
    connection.SetCheckpointProbe(probe);
}

void CheckpointLockHold::waitHeld() {
    std::unique_lock<std::mutex> lock(mState->mutex);
    mState->changed.wait(lock, [&] { return mState->held; });
}

void CheckpointLockHold::release() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->waited = true;
    mState->changed.notify_all();
}

}  // namespace test
}  // namespace kalvexo
