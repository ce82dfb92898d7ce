// What an open reads of the store's file: every page when the file may not be the one the engine
// closed cleanly, a few when it is. A file system of SQLite's own, wrapped around the default one
// and made the default for this program, counts the reads of every main database file; it offers
// no memory mapping, so every page SQLite takes from a file passes its read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/kxdatabase.h"
#include "store/kxdatabasetestutil.h"
#include "support/kxtestlogcapture.h"

namespace {

std::atomic<long> gMainFileReads{0};
sqlite3_vfs* gRealVfs = nullptr;
sqlite3_vfs gCountingVfs;
sqlite3_io_methods gCountingMethods;

// The real file's room follows this header.
struct CountingFile {
    sqlite3_file base;
    sqlite3_file* real;
    bool mainFile;
};

sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<CountingFile*>(file)->real; }

int countingOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* counting = reinterpret_cast<CountingFile*>(file);
    counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
    counting->mainFile = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = gRealVfs->xOpen(gRealVfs, name, counting->real, flags, outFlags);
    counting->base.pMethods = counting->real->pMethods ? &gCountingMethods : nullptr;
    return rc;
}

bool registerCountingVfs() {
    gRealVfs = sqlite3_vfs_find(nullptr);
    if (!gRealVfs) return false;
    gCountingVfs = *gRealVfs;
    gCountingVfs.zName = "counting";
    gCountingVfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + gRealVfs->szOsFile;
    gCountingVfs.xOpen = countingOpen;
    gCountingMethods = sqlite3_io_methods{};
    // Version 2: the shared-memory calls of write-ahead mode, and no memory mapping.
    gCountingMethods.iVersion = 2;
    gCountingMethods.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
    gCountingMethods.xRead = [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
        if (reinterpret_cast<CountingFile*>(f)->mainFile) ++gMainFileReads;
        return real(f)->pMethods->xRead(real(f), out, amount, offset);
    };
    gCountingMethods.xWrite = [](sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
        return real(f)->pMethods->xWrite(real(f), in, amount, offset);
    };
    gCountingMethods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
        return real(f)->pMethods->xTruncate(real(f), size);
    };
    gCountingMethods.xSync = [](sqlite3_file* f, int flags) {
        return real(f)->pMethods->xSync(real(f), flags);
    };
    gCountingMethods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
        return real(f)->pMethods->xFileSize(real(f), size);
    };
    gCountingMethods.xLock = [](sqlite3_file* f, int level) {
        return real(f)->pMethods->xLock(real(f), level);
    };
    gCountingMethods.xUnlock = [](sqlite3_file* f, int level) {
        return real(f)->pMethods->xUnlock(real(f), level);
    };
    gCountingMethods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
    };
    gCountingMethods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
    };
    gCountingMethods.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
    gCountingMethods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    gCountingMethods.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
    };
    gCountingMethods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    };
    gCountingMethods.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    gCountingMethods.xShmUnmap = [](sqlite3_file* f, int remove) {
        return real(f)->pMethods->xShmUnmap(real(f), remove);
    };
    return sqlite3_vfs_register(&gCountingVfs, 1) == SQLITE_OK;
}

const bool gCounting = registerCountingVfs();

}  // namespace

namespace kalvexo {
namespace {

using test::LogCapture;
using test::sqliteCli;
using test::TempDir;
using test::textMessage;

constexpr int kMessages = 20000;

bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

int64_t fileTime(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

void setFileTime(const std::string& path, int64_t time) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time / 1000000000);
    times[1].tv_nsec = static_cast<long>(time % 1000000000);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class OpenCheckTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gCounting) << "the counting file system is not in place"; }

    std::string file() const { return mDir.path() + "/kalvexoDB/alice.db"; }
    bool openAlice() { return mDb->open("alice", "", false); }
    // The reads of the main file that an open made; opened tells how it ended.
    long readsOfOpen(bool& opened) {
        gMainFileReads = 0;
        opened = openAlice();
        return gMainFileReads;
    }
    void insert(int from, int count) {
        const std::string text(300, 'o');
        for (int b = from; b < from + count; b += 1000) {
            std::vector<std::shared_ptr<KXMessage>> batch;
            for (int i = b; i < std::min(b + 1000, from + count); ++i) {
                batch.push_back(textMessage("m" + std::to_string(i), "bob", text, i + 1));
            }
            ASSERT_TRUE(mDb->insertMessages(batch, false));
        }
    }
    // A store of kMessages messages, closed cleanly.
    void makeStore() {
        ASSERT_TRUE(openAlice());
        insert(0, kMessages);
        mDb->close();
        mPages = test::pageCount(file());
        ASSERT_GT(mPages, 1000);
    }
    void removeCompanions() {
        std::filesystem::remove(file() + "-wal");
        std::filesystem::remove(file() + "-shm");
    }

    TempDir mDir;
    std::shared_ptr<KXPathUtil> mPaths = std::make_shared<KXPathUtil>(mDir.path(), "", "");
    std::shared_ptr<KXDatabase> mDb = std::make_shared<KXDatabase>(mPaths);
    long mPages = 0;
};

// A few pages, against more than a thousand: the schema, the close mark and the version.
constexpr long kFewReads = 20;

// A login no longer reads the whole store when the engine closed it cleanly and nothing changed it
// since, each time again.
TEST_F(OpenCheckTest, AStoreClosedCleanlyOpensReadingAFewPagesOnly) {
    makeStore();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("open " + std::to_string(round + 1));
        bool opened = false;
        EXPECT_LE(readsOfOpen(opened), kFewReads) << "of " << mPages << " pages";
        ASSERT_TRUE(opened);
        EXPECT_EQ(mDb->conversationMessagesCount("bob"), kMessages);
        mDb->close();
    }
}

// Every file that may not be the one the engine closed cleanly is read whole at its open: a whole
// one opens, a damaged one fails it and is left as it is.
TEST_F(OpenCheckTest, AFileNotAsTheEngineClosedItIsReadWhole) {
    makeStore();
    const std::string good = test::fileBytes(file());
    struct Case {
        const char* what;
        std::function<void()> change;
        bool opens;
    };
    const Case cases[] = {
        {"written by another program",
         [&] { ASSERT_EQ(sqliteCli(file(), "INSERT INTO contact (username) VALUES ('carol')"), ""); }, true},
        {"a page of the messages spoiled", [&] { test::spoilPage(file(), mPages / 2); }, false},
        {"the close mark gone (an older engine's store), the file's time as closed",
         [&] {
             const int64_t closed = fileTime(file());
             ASSERT_EQ(sqliteCli(file(), "DROP TABLE cleanclose"), "");
             setFileTime(file(), closed);
         },
         true},
        {"a log beside it",
         [&] { std::ofstream(file() + "-wal", std::ios::binary) << "not a frame of this file"; }, true},
        // A copy of the file alone, taken while a checkpoint wrote into it: its first half from before
        // the checkpoint, the rest from after. Put in place after the engine closed the store.
        {"a copy taken while the store was open",
         [&] {
             ASSERT_TRUE(openAlice());
             const std::string before = test::fileBytes(file());
             insert(kMessages, kMessages / 2);
             mDb->withConnection([](Connection& c) { c.WaitForCheckpoints(); });
             const std::string after = test::fileBytes(file());
             mDb->close();
             const size_t half = before.size() / 2;
             std::ofstream(file(), std::ios::binary | std::ios::trunc)
                 << before.substr(0, half) << after.substr(half);
             ASSERT_NE(sqliteCli(file(), "PRAGMA quick_check"), "ok");
             removeCompanions();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From the store as a clean close leaves it.
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << good;
        ASSERT_TRUE(openAlice());
        mDb->close();
        c.change();
        const std::string changed = test::fileBytes(file());

        LogCapture log;
        bool opened = false;
        const long reads = readsOfOpen(opened);
        EXPECT_EQ(opened, c.opens);
        // The check of a damaged file may end at the first damage it meets.
        if (c.opens) {
            EXPECT_GE(reads, mPages / 2) << "of " << mPages << " pages: the file was not read whole";
        } else {
            EXPECT_TRUE(test::fileBytes(file()) == changed) << "the file was written to";
            EXPECT_TRUE(
                anyContains(log.texts(), "KXDatabase::open: the store " + file() + " cannot be read"));
        }
        mDb->close();
        removeCompanions();
    }
}

// Once a login has opened the store, no copy of its main file passes for the one closed, even one
// that keeps the file's time: read in part before the session's first checkpoint and in part after
// it, then given the time the file had when the copy began, it is read whole at its login and
// refused. The close mark lies in the copy's first third (its table was made by a close of the
// store still small), which is read before the checkpoint.
TEST_F(OpenCheckTest, ACopyKeepingTheFileTimeTakenAfterALoginIsReadWhole) {
    ASSERT_TRUE(openAlice());
    insert(0, 10);
    mDb->close();
    makeStore();
    const long markPage =
        std::stol(sqliteCli(file(), "SELECT rootpage FROM sqlite_master WHERE name = 'cleanclose'"));
    removeCompanions();
    ASSERT_LT(markPage, mPages / 3);

    ASSERT_TRUE(openAlice());
    const int64_t copyTime = fileTime(file());
    const std::string before = test::fileBytes(file());
    insert(kMessages, kMessages / 2);
    mDb->withConnection([](Connection& c) { c.WaitForCheckpoints(); });
    const std::string after = test::fileBytes(file());
    mDb->close();
    const size_t third = before.size() / 3;
    std::ofstream(file(), std::ios::binary | std::ios::trunc)
        << before.substr(0, third) << after.substr(third);
    setFileTime(file(), copyTime);
    const std::string copy = test::fileBytes(file());
    ASSERT_NE(sqliteCli(file(), "PRAGMA quick_check"), "ok");
    removeCompanions();
    setFileTime(file(), copyTime);

    LogCapture log;
    bool opened = false;
    (void)readsOfOpen(opened);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(test::fileBytes(file()) == copy) << "the copy was written to";
    EXPECT_TRUE(anyContains(log.texts(), "KXDatabase::open: the store " + file() + " cannot be read"));
}

// Damage the file's time does not show (the disk's own) passes the open; the read that meets it
// fails and is logged, and the store keeps no close mark, so its next open reads it whole and
// refuses it.
TEST_F(OpenCheckTest, DamageTheFileTimeDoesNotShowFailsTheReadsAndTheNextOpen) {
    makeStore();
    const int64_t closed = fileTime(file());
    test::spoilPage(file(), mPages / 2);
    setFileTime(file(), closed);

    bool opened = false;
    EXPECT_LE(readsOfOpen(opened), kFewReads);
    ASSERT_TRUE(opened);
    {
        LogCapture log;
        EXPECT_LT(mDb->loadMoreConversationMessages("bob", "", kMessages, KXConversation::UP).size(),
                  static_cast<size_t>(kMessages));
        EXPECT_TRUE(anyContains(log.texts(), "the store " + file() + " cannot be read"));
    }
    mDb->close();

    LogCapture log;
    EXPECT_GE(readsOfOpen(opened), mPages / 2);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(anyContains(log.texts(), "KXDatabase::open: the store " + file() + " cannot be read"));
}

}  // namespace
}  // namespace kalvexo
