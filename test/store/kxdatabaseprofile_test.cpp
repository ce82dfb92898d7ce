#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/kxdatabase.h"
#include "store/kxdatabasetestutil.h"
#include "store/kxtokencipher.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::DatabaseTest;
using test::LogCapture;
using test::sqliteCli;
using test::TempDir;

namespace fs = std::filesystem;

const char kToken[] = "YWMtSecretToken-0123456789";

using ProfileTest = DatabaseTest;

TEST_F(ProfileTest, TheTokenIsStoredProtectedAndReadBack) {
    LogCapture log;
    ASSERT_TRUE(mDb->saveToken("alice", kToken, 1700000000123));
    const std::string stored = cli("SELECT token FROM profile");
    EXPECT_EQ(stored.find(kToken), std::string::npos);
    EXPECT_EQ(stored.rfind("kxt1:", 0), 0u);
    std::string token;
    int64_t time = 0;
    ASSERT_TRUE(mDb->getToken("alice", token, time));
    EXPECT_EQ(token, kToken);
    EXPECT_EQ(time, 1700000000123);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("SecretToken"), std::string::npos) << line;
    EXPECT_EQ(log.linesContaining("saveToken(): user: alice time: 1700000000123").size(), 1u);
    EXPECT_EQ(log.linesContaining("savetoken() result: 1").size(), 1u);

    ASSERT_TRUE(mDb->saveToken("alice", kToken, 1));
    EXPECT_NE(cli("SELECT token FROM profile"), stored) << "a fresh nonce for every save";
}

TEST_F(ProfileTest, WritesBeforeTheFirstTokenSaveAreKept) {
    ASSERT_TRUE(mDb->saveRosterVersion("r1"));
    EXPECT_EQ(mDb->getRosterVersion(), "r1");
    ASSERT_TRUE(mDb->saveEncryptionInfo("PEM", 2));
    ASSERT_TRUE(mDb->saveToken("alice", "t1", 10));
    ASSERT_TRUE(mDb->saveRosterVersion("r2"));
    ASSERT_TRUE(mDb->saveToken("alice", "t2", 20));
    EXPECT_EQ(mDb->getRosterVersion(), "r2");
    std::string key;
    int type = 0;
    ASSERT_TRUE(mDb->getEncryptionInfo(key, type));
    EXPECT_EQ(key, "PEM");
    EXPECT_EQ(type, 2);
    std::string token;
    int64_t time = 0;
    ASSERT_TRUE(mDb->getToken("alice", token, time));
    EXPECT_EQ(token, "t2");
    EXPECT_EQ(time, 20);
    EXPECT_EQ(cli("SELECT count(*) FROM profile"), "1");
}

TEST_F(ProfileTest, TheRowBelongsToTheCurrentUserWhateverNameIsGiven) {
    ASSERT_TRUE(mDb->saveToken("mallory", "t", 5));
    EXPECT_EQ(cli("SELECT username FROM profile"), "alice");
    std::string token = "untouched";
    int64_t time = -7;
    EXPECT_FALSE(mDb->getToken("mallory", token, time));
    EXPECT_FALSE(mDb->getToken("", token, time));
    EXPECT_EQ(token, "untouched");
    EXPECT_EQ(time, -7);
    ASSERT_TRUE(mDb->getToken("alice", token, time));
    EXPECT_EQ(token, "t");
}

TEST_F(ProfileTest, ANullPublicKeyReadsAsAnUpgradeGapUntilTheNextTokenSave) {
    ASSERT_EQ(cli("INSERT INTO profile (username, rosterversion, encrypt_type) VALUES ('alice', NULL, 3)"),
              "");
    std::string key = "kept";
    int type = 0;
    LogCapture log;
    EXPECT_FALSE(mDb->getEncryptionInfo(key, type));
    EXPECT_EQ(key, "kept");
    EXPECT_EQ(type, 3);
    EXPECT_EQ(log.linesContaining("getEncryptionInfo: db upgrade maybe fail").size(), 1u);
    ASSERT_TRUE(mDb->saveToken("alice", "t", 1));
    ASSERT_TRUE(mDb->getEncryptionInfo(key, type));
    EXPECT_EQ(key, "");
    EXPECT_EQ(type, 3);
    EXPECT_EQ(cli("SELECT quote(rosterversion), quote(publickey) FROM profile"), "''|''");
}

TEST_F(ProfileTest, AClearTokenFromAnOlderFileIsReadUntilTheNextSave) {
    ASSERT_EQ(cli("INSERT INTO profile (username, token, token_savedtime) VALUES ('alice', 'clear-old', 9)"),
              "");
    std::string token;
    int64_t time = 0;
    ASSERT_TRUE(mDb->getToken("alice", token, time));
    EXPECT_EQ(token, "clear-old");
    EXPECT_EQ(time, 9);
    ASSERT_TRUE(mDb->saveToken("alice", "clear-old", 10));
    EXPECT_EQ(cli("SELECT token FROM profile").find("clear-old"), std::string::npos);
    ASSERT_TRUE(mDb->getToken("alice", token, time));
    EXPECT_EQ(token, "clear-old");
}

// Each way a protected value can stop matching its key: it then reads as no token.
TEST(ProfileTokenTest, AValueThatDoesNotAuthenticateReadsAsNoToken) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<KXDatabase>(const TempDir& work)> reopen;
    };
    const auto fresh = [](const std::string& work) {
        return std::make_shared<KXDatabase>(std::make_shared<KXPathUtil>(work, "", ""));
    };
    TempDir otherInstall;
    const std::vector<Case> cases = {
        {"another key",
         [&](const TempDir& work) {
             auto db = fresh(work.path());
             EXPECT_TRUE(db->setTokenKey(std::string(32, 'z')));
             return db;
         }},
        {"key file lost",
         [&](const TempDir& work) {
             fs::remove(work.path() + "/kalvexoDBPW/token.key");
             return fresh(work.path());
         }},
        {"database copied to another install",
         [&](const TempDir& work) {
             fs::create_directories(otherInstall.path() + "/kalvexoDB");
             // The store is the file with its write-ahead log and index, when they are there.
             for (const char* suffix : {"", "-wal", "-shm"}) {
                 const std::string name = std::string("/kalvexoDB/alice.db") + suffix;
                 fs::remove(otherInstall.path() + name);
                 if (fs::exists(work.path() + name)) fs::copy_file(work.path() + name, otherInstall.path() + name);
             }
             return fresh(otherInstall.path());
         }},
        {"value altered",
         [&](const TempDir& work) {
             const std::string file = work.path() + "/kalvexoDB/alice.db";
             const std::string stored = sqliteCli(file, "SELECT token FROM profile");
             std::string altered = stored;
             altered[10] = altered[10] == 'A' ? 'B' : 'A';
             EXPECT_EQ(sqliteCli(file, "UPDATE profile SET token = '" + altered + "'"), "");
             return fresh(work.path());
         }},
        {"moved to another user's row",
         [&](const TempDir& work) {
             const std::string file = work.path() + "/kalvexoDB/alice.db";
             EXPECT_EQ(sqliteCli(file,
                                 "INSERT INTO profile (username, token, token_savedtime) "
                                 "SELECT 'bob', token, token_savedtime FROM profile"),
                       "");
             return fresh(work.path());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        {
            KXDatabase writer(std::make_shared<KXPathUtil>(work.path(), "", ""));
            ASSERT_TRUE(writer.open("alice", "", false));
            ASSERT_TRUE(writer.saveToken("alice", kToken, 5));
        }
        std::shared_ptr<KXDatabase> reader = c.reopen(work);
        const bool moved = std::string(c.name).find("another user") != std::string::npos;
        const std::string user = moved ? "bob" : "alice";
        ASSERT_TRUE(reader->open("alice", "", false));
        std::string token = "untouched";
        int64_t time = -1;
        EXPECT_FALSE(reader->getToken(user, token, time));
        EXPECT_EQ(token, "untouched");
        EXPECT_EQ(time, -1);
        if (moved) {
            ASSERT_TRUE(reader->getToken("alice", token, time)) << "the original row still reads";
            EXPECT_EQ(token, kToken);
        }
    }
}

TEST(ProfileTokenTest, TheKeyFileIsPrivateAndOutlivesTheDatabaseObject) {
    TempDir work;
    {
        KXDatabase db(std::make_shared<KXPathUtil>(work.path(), "", ""));
        ASSERT_TRUE(db.open("alice", "", false));
        ASSERT_TRUE(db.saveToken("alice", kToken, 5));
    }
    const std::string keyFile = work.path() + "/kalvexoDBPW/token.key";
    struct stat info {};
    ASSERT_EQ(stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    KXDatabase again(std::make_shared<KXPathUtil>(work.path(), "", ""));
    ASSERT_TRUE(again.open("alice", "", false));
    std::string token;
    int64_t time = 0;
    ASSERT_TRUE(again.getToken("alice", token, time));
    EXPECT_EQ(token, kToken);
    EXPECT_FALSE(again.setTokenKey("short"));
}

TEST(ProfileTokenTest, ATokenIsNeverStoredInClearWhenNoKeyIsAvailable) {
    TempDir work;
    KXDatabase db(std::make_shared<KXPathUtil>(work.path(), "", ""));
    ASSERT_TRUE(db.open("alice", "", false));
    // A folder where the key file should be: it can be neither read nor created.
    fs::create_directories(work.path() + "/kalvexoDBPW/token.key");
    EXPECT_FALSE(db.saveToken("alice", kToken, 5));
    EXPECT_EQ(sqliteCli(work.path() + "/kalvexoDB/alice.db", "SELECT count(*) FROM profile"), "0");
}

TEST(TokenCipherTest, SealedValuesOpenOnlyForTheirUserAndKey) {
    const auto cipher = KXTokenCipher::fromKey(std::string(32, 'a'));
    ASSERT_NE(cipher, nullptr);
    EXPECT_EQ(KXTokenCipher::fromKey(std::string(31, 'a')), nullptr);
    std::string sealed;
    ASSERT_TRUE(cipher->protect("", "alice", sealed));
    std::string out = "x";
    EXPECT_EQ(cipher->open(sealed, "alice", out), KXTokenCipher::OpenResult::Opened);
    EXPECT_EQ(out, "");
    EXPECT_EQ(cipher->open(sealed, "bob", out), KXTokenCipher::OpenResult::Failed);
    EXPECT_EQ(cipher->open("kxt1:", "alice", out), KXTokenCipher::OpenResult::Failed);
    EXPECT_EQ(cipher->open("kxt1:!!!!", "alice", out), KXTokenCipher::OpenResult::Failed);
    EXPECT_EQ(cipher->open("plain", "alice", out), KXTokenCipher::OpenResult::Clear);
    EXPECT_EQ(out, "plain");
}

TEST_F(ProfileTest, AConcurrentProfileUpdateIsNeverLost) {
    std::thread tokens([&] {
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(mDb->saveToken("alice", "t" + std::to_string(i), i));
    });
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(mDb->saveRosterVersion("v" + std::to_string(i)));
        EXPECT_TRUE(mDb->saveEncryptionInfo("k" + std::to_string(i), i));
    }
    tokens.join();
    EXPECT_EQ(mDb->getRosterVersion(), "v99");
    std::string key;
    int type = 0;
    ASSERT_TRUE(mDb->getEncryptionInfo(key, type));
    EXPECT_EQ(key, "k99");
    EXPECT_EQ(type, 99);
}

TEST(ProfileClosedTest, AClosedDatabaseStillWritesTheResultLines) {
    TempDir work;
    KXDatabase db(std::make_shared<KXPathUtil>(work.path(), "", ""));
    LogCapture log;
    EXPECT_FALSE(db.saveToken("alice", kToken, 1));
    EXPECT_FALSE(db.saveEncryptionInfo("k", 1));
    std::string token;
    int64_t time = 0;
    EXPECT_FALSE(db.getToken("alice", token, time));
    std::string key;
    int type = 0;
    EXPECT_FALSE(db.getEncryptionInfo(key, type));
    EXPECT_EQ(db.getRosterVersion(), "");
    EXPECT_EQ(log.linesContaining("savetoken() result: 0").size(), 1u);
    EXPECT_EQ(log.linesContaining("saveEncryptionInfo() result: 0").size(), 1u);
}

// Sees whether a line holding a text went through the log, which hands lines over on its worker.
// The registration, last, is removed before the sink or the state it writes is destroyed.
class LineWaiter {
public:
    explicit LineWaiter(std::string text) : mText(std::move(text)) {}
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mSeenChanged.wait_for(lock, limit, [this] { return mSeen; });
    }

private:
    struct Sink : KXLogCallbackInterface {
        explicit Sink(LineWaiter& owner) : owner(owner) {}
        void onLogCallback(const std::string& line) override {
            if (line.find(owner.mText) == std::string::npos) return;
            std::lock_guard<std::mutex> lock(owner.mMutex);
            owner.mSeen = true;
            owner.mSeenChanged.notify_all();
        }
        LineWaiter& owner;
    };

    const std::string mText;
    std::mutex mMutex;
    std::condition_variable mSeenChanged;
    bool mSeen = false;  // guarded by mMutex
    Sink mSink{*this};
    KXLogCallbackRegistration mRegistration{&mSink};
};

// A profile write that waits for the database lock while another thread switches the open file
// to a second user must key its row by the user whose file it lands in.
TEST_F(ProfileTest, AProfileWriteWaitingForTheLockKeysTheRowByTheUserThenOpen) {
    struct Case {
        const char* logText;
        std::function<bool(KXDatabase&)> write;
    };
    const Case cases[] = {
        {"saveRosterVersion(): user: alice", [](KXDatabase& db) { return db.saveRosterVersion("r9"); }},
        {"saveEncryptionInfo(): user: alice", [](KXDatabase& db) { return db.saveEncryptionInfo("PEM", 1); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(mDb->open("alice", "", false));
        LineWaiter writerLogged(c.logText);
        std::thread writer;
        bool written = false;
        // The observer runs with the database lock held: the writer blocks on it meanwhile.
        mDb->setBatchInsertObserver([&](size_t) {
            writer = std::thread([&] { written = c.write(*mDb); });
            // A writer that reads the user before the lock logs it first; one that reads it under
            // the lock logs nothing until the lock is free, so the wait is bounded.
            (void)writerLogged.waitFor(std::chrono::milliseconds(500));
            ASSERT_TRUE(mDb->open("bob", "", false));
        });
        (void)mDb->insertMessages({test::textMessage("m1", "carol", "hi", 1)}, false);
        mDb->setBatchInsertObserver(nullptr);
        writer.join();
        EXPECT_TRUE(written) << c.logText;
        EXPECT_EQ(cli("SELECT username FROM profile", "bob"), "bob") << c.logText;
    }
}

}  // namespace
}  // namespace kalvexo
