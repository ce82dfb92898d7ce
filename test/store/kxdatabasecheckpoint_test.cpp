// The write-ahead log's checkpoints, seen through the file syncs: this program's own fsync and
// fdatasync stand in for the C library's (SQLite reaches them through the dynamic linker) and note
// the file and the thread of every call.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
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

// A received page's commit runs on the connection thread, in series with the server's next page:
// the log's copy back into the file, with its syncs, must not run inside it.
TEST_F(CheckpointTest, TheLogIsCopiedBackOnAnotherThreadAndNothingIsLost) {
    const std::string file = std::filesystem::canonical(dbFile()).string();
    {
        std::lock_guard<std::mutex> lock(gSyncMutex);
        gSyncs.clear();
    }
    // Well over the log's mark of 1,000 pages.
    const std::string text(400, 't');
    constexpr int kBatches = 10;
    constexpr int kRows = 1000;
    for (int b = 0; b < kBatches; ++b) {
        std::vector<std::shared_ptr<KXMessage>> batch;
        for (int i = 0; i < kRows; ++i) {
            batch.push_back(textMessage("m" + std::to_string(b) + "_" + std::to_string(i), "bob", text,
                                        b * kRows + i));
        }
        ASSERT_TRUE(mDb->insertMessages(batch, true));
    }
    const auto fileSyncs = [&file](bool onThisThread) {
        size_t count = 0;
        for (const Sync& sync : gSyncs) {
            if (sync.path == file && (sync.thread == std::this_thread::get_id()) == onThisThread) ++count;
        }
        return count;
    };
    std::unique_lock<std::mutex> lock(gSyncMutex);
    EXPECT_EQ(fileSyncs(true), 0u) << "the committing thread synced the database file: it checkpointed";
    EXPECT_TRUE(gSynced.wait_for(lock, std::chrono::seconds(60), [&] { return fileSyncs(false) > 0; }))
        << "no checkpoint ever synced the database file";
    lock.unlock();

    EXPECT_EQ(cli("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(cli("SELECT count(*) FROM message"), std::to_string(kBatches * kRows));
    mDb->close();
    ASSERT_TRUE(mDb->open("alice", "", false));
    EXPECT_EQ(mDb->conversationMessagesCount("bob"), kBatches * kRows);
}

}  // namespace
}  // namespace kalvexo
