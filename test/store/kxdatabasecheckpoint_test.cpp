// The write-ahead log's checkpoints, seen through the file syncs: this program's own fsync and
// fdatasync stand in for the C library's (SQLite reaches them through the dynamic linker) and note
// the file and the thread of every call.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/kxdatabasetestutil.h"

namespace {

struct Sync {
    std::string path;
    std::thread::id thread;
};

std::mutex gSyncMutex;
std::condition_variable gSynced;
std::vector<Sync> gSyncs;

void noteSync(int fd) {
    std::array<char, 4096> target{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
    {
        std::lock_guard<std::mutex> lock(gSyncMutex);
        gSyncs.push_back({length > 0 ? std::string(target.data(), static_cast<size_t>(length)) : std::string(),
                          std::this_thread::get_id()});
    }
    gSynced.notify_all();
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    noteSync(fd);
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    noteSync(fd);
    return real(fd);
}

namespace kalvexo {
namespace {

using test::DatabaseTest;
using test::textMessage;

using CheckpointTest = DatabaseTest;

// Ten pages of 1,000 messages: well over the log's mark of 1,000 frames.
constexpr int kBatches = 10;
constexpr int kRows = 1000;

void insertPages(KXDatabase& db) {
    const std::string text(400, 't');
    for (int b = 0; b < kBatches; ++b) {
        std::vector<std::shared_ptr<KXMessage>> batch;
        for (int i = 0; i < kRows; ++i) {
            batch.push_back(textMessage("m" + std::to_string(b) + "_" + std::to_string(i), "bob", text,
                                        b * kRows + i));
        }
        ASSERT_TRUE(db.insertMessages(batch, true));
    }
}

void clearSyncs() {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    gSyncs.clear();
}

// Syncs of `file` on this thread (true) or on others (false).
size_t fileSyncs(const std::string& file, bool onThisThread) {
    std::lock_guard<std::mutex> lock(gSyncMutex);
    size_t count = 0;
    for (const Sync& sync : gSyncs) {
        if (sync.path == file && (sync.thread == std::this_thread::get_id()) == onThisThread) ++count;
    }
    return count;
}

// A received page's commit runs on the connection thread, in series with the server's next page:
// the log's copy back into the file, with its syncs, must not run inside it.
TEST_F(CheckpointTest, TheLogIsCopiedBackOnAnotherThreadAndNothingIsLost) {
    const std::string file = std::filesystem::canonical(dbFile()).string();
    clearSyncs();
    insertPages(*mDb);
    EXPECT_EQ(fileSyncs(file, true), 0u) << "the committing thread synced the database file: it checkpointed";
    mDb->withConnection([](Connection& c) { c.WaitForCheckpoints(); });
    EXPECT_GT(fileSyncs(file, false), 0u) << "no checkpoint synced the database file";

    EXPECT_EQ(cli("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(cli("SELECT count(*) FROM message"), std::to_string(kBatches * kRows));
    mDb->close();
    ASSERT_TRUE(mDb->open("alice", "", false));
    EXPECT_EQ(mDb->conversationMessagesCount("bob"), kBatches * kRows);
}

// Another process holds the log's checkpoint lock: byte 121 of the "-shm" file (SQLite's lock
// base 120, checkpoint lock 1). SQLite's locks there are POSIX record locks, which the threads
// of one process share, hence the child.
class CheckpointLockHolder {
public:
    explicit CheckpointLockHolder(const std::string& shm) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(mRelease) != 0) return;
        mChild = fork();
        if (mChild == 0) {
            const int fd = open(shm.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 121;
            lock.l_len = 1;
            const char held = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            if (write(ready[1], &held, 1) != 1) _exit(1);
            char go = 0;
            if (read(mRelease[0], &go, 1) != 1) _exit(1);
            _exit(0);
        }
        close(ready[1]);
        close(mRelease[0]);
        char held = 0;
        mHeld = mChild > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~CheckpointLockHolder() { release(); }
    bool held() const { return mHeld; }
    void release() {
        if (mChild <= 0) return;
        const char go = 'g';
        if (write(mRelease[1], &go, 1) != 1) ADD_FAILURE() << "the lock holder did not hear its release";
        close(mRelease[1]);
        int status = 0;
        waitpid(mChild, &status, 0);
        mChild = -1;
    }

private:
    pid_t mChild = -1;
    int mRelease[2] = {-1, -1};
    bool mHeld = false;
};

// A checkpoint that finds the log busy is not dropped until the next 1,000 frames: it is tried
// again once the log is free.
TEST_F(CheckpointTest, ABusyLogIsCheckpointedOnceItIsFree) {
    const std::string file = std::filesystem::canonical(dbFile()).string();
    mDb->withConnection([](Connection& c) { c.SetCheckpointRetryDelay(5); });
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> results;
    const Connection::CheckpointObserver observer = [&](int result) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(result);
        }
        changed.notify_all();
    };
    mDb->withConnection([&](Connection& c) { c.SetCheckpointObserver(observer); });
    CheckpointLockHolder holder(dbFile() + "-shm");
    ASSERT_TRUE(holder.held());
    clearSyncs();
    insertPages(*mDb);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !results.empty(); }));
        EXPECT_EQ(results.front(), SQLITE_BUSY);
    }
    EXPECT_EQ(fileSyncs(file, false), 0u);
    holder.release();
    mDb->withConnection([](Connection& c) { c.WaitForCheckpoints(); });
    EXPECT_GT(fileSyncs(file, false), 0u) << "the busy log was never checkpointed";
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(results.back(), SQLITE_OK);
    }
    mDb->withConnection([](Connection& c) { c.SetCheckpointObserver(nullptr); });
    EXPECT_EQ(cli("SELECT count(*) FROM message"), std::to_string(kBatches * kRows));
}

// A long burst of the store's own writes, with readers of the store and of another connection in
// between, keeps the log file within its bound (lowered here, so the burst crosses it many times)
// and loses no row. The sampler reads the file's size every tenth of a millisecond of the burst.
TEST_F(CheckpointTest, TheLogStaysWithinItsBoundThroughALongBurstWithReaders) {
    constexpr long long kLimit = 2 << 20;
    constexpr int kMessages = 20000;
    constexpr int kBatch = 10;
    mDb->close();
    mDb->setLogLimit(kLimit);
    ASSERT_TRUE(mDb->open("alice", "", false));
    const std::string wal = dbFile() + "-wal";

    std::atomic<bool> done{false};
    std::atomic<long long> largest{0};
    std::atomic<int> reads{0};
    std::thread sampler([&] {
        while (!done) {
            std::error_code missing;
            const auto size = static_cast<long long>(std::filesystem::file_size(wal, missing));
            if (!missing && size > largest) largest = size;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // Paced, so the writer is not starved of the store's lock.
    std::thread storeReader([&] {
        while (!done) {
            (void)mDb->loadMoreConversationMessages("bob", "", 20, KXConversation::UP);
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Another connection's readers hold a snapshot of the log for the length of a transaction.
    std::thread otherReader([&] {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(dbFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        while (!done) {
            sqlite3_exec(db,
                         "BEGIN; SELECT count(*) FROM message; SELECT max(servertime) FROM message; COMMIT;",
                         nullptr, nullptr, nullptr);
            ++reads;
        }
        sqlite3_close(db);
    });

    const std::string text(300, 'w');
    bool stored = true;
    for (int b = 0; b < kMessages / kBatch && stored; ++b) {
        std::vector<std::shared_ptr<KXMessage>> batch;
        for (int i = 0; i < kBatch; ++i) {
            const int n = b * kBatch + i;
            batch.push_back(textMessage("w" + std::to_string(n), "bob", text, n + 1));
        }
        // The read mark rewrites a page already in the log.
        stored = mDb->insertMessages(batch, false) &&
                 mDb->markMessageAsRead("w" + std::to_string(b * kBatch), true);
    }
    done = true;
    sampler.join();
    storeReader.join();
    otherReader.join();

    ASSERT_TRUE(stored);
    EXPECT_GT(reads.load(), 0);
    EXPECT_LE(largest.load(), kLimit) << "the log file passed its bound";
    EXPECT_EQ(mDb->conversationMessagesCount("bob"), kMessages);
    EXPECT_EQ(cli("SELECT count(*), sum(isread) FROM message"),
              std::to_string(kMessages) + "|" + std::to_string(kMessages / kBatch));
}

// The bound a store runs with unless a test lowers it, and the length SQLite cuts a restarted log
// to on the store's own connection.
TEST_F(CheckpointTest, TheDefaultBoundIsThirtyTwoMebibytes) {
    EXPECT_EQ(Connection::kDefaultLogLimitBytes, 32LL << 20);
    std::string limit;
    mDb->withConnection([&](Connection& c) {
        std::shared_ptr<Statement> statement = c.MakeStmt("PRAGMA journal_size_limit;");
        if (statement && statement->Step() == SQLITE_ROW) limit = statement->GetColumn(0).GetText();
    });
    EXPECT_EQ(limit, std::to_string(8LL << 20));
}

}  // namespace
}  // namespace kalvexo
