/*
 * Checks the store on real files: creating and upgrading the schema up to version 5, which user
 * names may become a file, how damage is met and what a closed store answers. DatabaseFileTest
 * opens nothing by itself, so a test can first lay an older, odd or damaged file in the temporary
 * folder. Results are mostly read through sqliteCli, on a connection of its own, and so show what
 * was committed rather than what the tested object remembers. An open succeeds even when a schema
 * step fails, so such a failure is looked for in the log and in the file's version.
 */
#include "store/kxdatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "store/kxdatabasetestutil.h"
#include "support/kxtestlogcapture.h"

namespace kalvexo {
namespace {

using test::CheckpointLockHold;
using test::DatabaseTest;
using test::LogCapture;
using test::sqliteCli;
using test::TempDir;
using test::textMessage;

bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// The version-5 objects as sqlite_master keeps their creation texts ("IF NOT EXISTS" and the
// closing semicolon are not stored).
const char kSchemaAsStored[] =
    "table|profile|CREATE TABLE 'profile' (username TEXT PRIMARY KEY, token TEXT, token_savedtime INT8, "
    "rosterversion TEXT, publickey TEXT, encrypt_type INT1)\n"
    "table|message|CREATE TABLE message (msgid TEXT NOT NULL UNIQUE, msgtime INT8, msgdirection INT1, "
    "conversation TEXT NOT NULL, isread INT1, isacked INT1, isdelivered INT1, islistened INT1, status INT1, "
    "msgbody TEXT NOT NULL, msgtype INT1, bodytype INT1, servertime INT8)\n"
    "index|message_index|CREATE INDEX message_index ON message (conversation, servertime, msgtime)\n"
    "table|conversation|CREATE TABLE conversation (id TEXT NOT NULL UNIQUE, type INT1, ext TEXT, unreadcount "
    "INTEGER)\n"
    "table|contact|CREATE TABLE contact (username TEXT PRIMARY KEY)\n"
    "table|blacklist|CREATE TABLE blacklist (username TEXT PRIMARY KEY)\n"
    "table|group|CREATE TABLE 'group' (groupid TEXT NOT NULL UNIQUE, groupsubject TEXT, groupdescription "
    "TEXT, groupstyle INTEGER, maxuserscount INTEGER, groupinviteneedconfirm INT1, groupcustom TEXT, "
    "groupowner TEXT, groupadmins TEXT, groupmembertype INT1, members TEXT, bannedlist TEXT, isblocked "
    "INTEGER, memberscount INTEGER)\n"
    "table|chatroom|CREATE TABLE 'chatroom' (chatroomid TEXT NOT NULL UNIQUE, chatroomowner TEXT, "
    "chatroomadmins TEXT, chatroommembertype INT1, chatroomsubject TEXT, chatroomdescription TEXT)";
// SQLite keeps no text for the indexes it makes itself for UNIQUE and PRIMARY KEY, and the
// condition on sql leaves those out. Ordering by rowid lists the objects in the order of their
// creation, which is the order of the expected text.
const char kSchemaQuery[] = "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid";

// The tables of an older file, as that version made them.
std::string olderSchema(int version, bool withChatroom = true) {
    // Below each version the later additions are missing: servertime before 2, the index over
    // servertime before 3, the newer group and chat-room columns before 4, and the two key columns
    // of the profile before 5. A version 3 file, for example, has servertime and its index, but
    // still needs four group columns, two chat-room columns and two profile columns.
    std::string sql;
    sql += version >= 5
               ? "CREATE TABLE 'profile' (username TEXT PRIMARY KEY, token TEXT, token_savedtime INT8, "
                 "rosterversion TEXT, publickey TEXT, encrypt_type INT1);"
               : "CREATE TABLE 'profile' (username TEXT PRIMARY KEY, token TEXT, token_savedtime INT8, "
                 "rosterversion TEXT);";
    sql += std::string(
               "CREATE TABLE message (msgid TEXT NOT NULL UNIQUE, msgtime INT8, msgdirection INT1, "
               "conversation TEXT NOT NULL, isread INT1, isacked INT1, isdelivered INT1, islistened INT1, "
               "status INT1, msgbody TEXT NOT NULL, msgtype INT1, bodytype INT1") +
           (version >= 2 ? ", servertime INT8);" : ");");
    sql += version >= 3 ? "CREATE INDEX message_index ON message (conversation, servertime, msgtime);"
                        : "CREATE INDEX message_index ON message (conversation, msgtime);";
    sql +=
        "CREATE TABLE conversation (id TEXT NOT NULL UNIQUE, type INT1, ext TEXT, unreadcount INTEGER);"
        "CREATE TABLE contact (username TEXT PRIMARY KEY);"
        "CREATE TABLE blacklist (username TEXT PRIMARY KEY);";
    sql += version >= 4
               ? "CREATE TABLE 'group' (groupid TEXT NOT NULL UNIQUE, groupsubject TEXT, groupdescription "
                 "TEXT, groupstyle INTEGER, maxuserscount INTEGER, groupinviteneedconfirm INT1, groupcustom "
                 "TEXT, groupowner TEXT, groupadmins TEXT, groupmembertype INT1, members TEXT, bannedlist "
                 "TEXT, isblocked INTEGER, memberscount INTEGER);"
               : "CREATE TABLE 'group' (groupid TEXT NOT NULL UNIQUE, groupsubject TEXT, groupdescription "
                 "TEXT, groupstyle INTEGER, maxuserscount INTEGER, groupowner TEXT, members TEXT, "
                 "bannedlist TEXT, isblocked INTEGER, memberscount INTEGER);";
    // Without this table the step that adds the chat-room columns has nothing to alter and fails,
    // which gives a test a migration that breaks half way.
    if (withChatroom) {
        sql += version >= 4 ? "CREATE TABLE 'chatroom' (chatroomid TEXT NOT NULL UNIQUE, chatroomowner TEXT, "
                              "chatroomadmins TEXT, chatroommembertype INT1, chatroomsubject TEXT, "
                              "chatroomdescription TEXT);"
                            : "CREATE TABLE 'chatroom' (chatroomid TEXT NOT NULL UNIQUE, chatroomowner TEXT, "
                              "chatroomsubject TEXT, chatroomdescription TEXT);";
    }
    // Two profiles are needed because the upgrade treats the user who opens the file, alice,
    // differently from another account in it.
    sql += "INSERT INTO profile (username, token) VALUES ('alice', 't'), ('zed', 'u');";
    // From version 2 on the row has a server time of its own, 999, unlike its local time 111. An
    // upgrade that wrongly copied the local time over it would show.
    sql +=
        version >= 2
            ? "INSERT INTO message (msgid, msgtime, conversation, msgbody, servertime) "
              "VALUES ('m1', 111, 'bob', '{}', 999);"
            : "INSERT INTO message (msgid, msgtime, conversation, msgbody) VALUES ('m1', 111, 'bob', '{}');";
    // The open goes by this number when it chooses the steps to run, so it has to match the tables
    // made above.
    sql += "PRAGMA user_version = " + std::to_string(version) + ";";
    return sql;
}

// Gives the column names in table order. A column added by ALTER TABLE therefore stands behind the
// old ones, while a newly created table can have it in the middle.
std::string columns(const std::string& file, const std::string& table) {
    return sqliteCli(file, "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "')");
}

class DatabaseFileTest : public ::testing::Test {
protected:
    std::string file(const std::string& user = "alice") const {
        return mDir.path() + "/kalvexoDB/" + user + ".db";
    }
    void writeOlderFile(int version, bool withChatroom = true) {
        // SQLite creates a missing file but not a missing folder, and nothing has been opened yet
        // that could have made it.
        std::filesystem::create_directories(mDir.path() + "/kalvexoDB");
        ASSERT_EQ(sqliteCli(file(), olderSchema(version, withChatroom)), "");
    }
    bool openAlice() { return mDb->open("alice", "", false); }

    // The order of these members matters: the paths are built from the folder and the database
    // from the paths. They are destroyed in reverse, so the database goes before the folder that
    // holds its files.
    TempDir mDir;
    std::shared_ptr<KXPathUtil> mPaths = std::make_shared<KXPathUtil>(mDir.path(), "", "");
    std::shared_ptr<KXDatabase> mDb = std::make_shared<KXDatabase>(mPaths);
};

TEST_F(DatabaseFileTest, ANewFileGetsTheWholeSchemaAtVersion5) {
    LogCapture log;
    ASSERT_TRUE(openAlice());
    EXPECT_EQ(sqliteCli(file(), kSchemaQuery), kSchemaAsStored);
    EXPECT_EQ(sqliteCli(file(), "PRAGMA user_version"), "5");
    // The write-ahead mode is recorded in the file itself, so a separate connection can see it.
    EXPECT_EQ(sqliteCli(file(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(mDb->getDBVersion(), 5);
    const std::vector<std::string> lines = log.texts();
    std::vector<std::string> versions;
    for (const auto& line : lines) {
        if (line.rfind("KXDatabase::getDBVersion: ", 0) == 0 ||
            line.rfind("performMigrationIfNecessary current DB version: ", 0) == 0) {
            versions.push_back(line);
        }
    }
    // The open finds version 0, creates the tables and then reads 5. The migration check sees that
    // 5 and has nothing to do, and the last line comes from the direct call to getDBVersion above.
    EXPECT_EQ(versions,
              (std::vector<std::string>{"KXDatabase::getDBVersion: 0", "KXDatabase::getDBVersion: 5",
                                        "performMigrationIfNecessary current DB version: 5",
                                        "KXDatabase::getDBVersion: 5"}));
    EXPECT_FALSE(anyContains(lines, "performMigrationFromVersion"));
}

TEST_F(DatabaseFileTest, AFailedCreationLeavesNothingAndIsRetriedAtTheNextOpen) {
    // An index that holds the name of a table makes the sixth creation statement fail.
    std::filesystem::create_directories(mDir.path() + "/kalvexoDB");
    // Tables and indexes share one set of names in SQLite, and IF NOT EXISTS does not excuse a
    // clash with an index. The creation of the blacklist table therefore fails, after the profile,
    // message, index, conversation and contact statements have gone through.
    ASSERT_EQ(sqliteCli(file(), "CREATE TABLE z (a); CREATE INDEX blacklist ON z (a);"), "");
    ASSERT_TRUE(openAlice()) << "a failed creation does not fail the open";
    EXPECT_EQ(sqliteCli(file(), "PRAGMA user_version"), "0");
    // None of the five objects made before the clash is left, so the creation has to run as one
    // transaction. Half a schema at version 0 would otherwise stay in the file.
    EXPECT_EQ(sqliteCli(file(), "SELECT group_concat(name) FROM sqlite_master"), "z,blacklist");
    // The store is open but has no message table, so the insert has to report the failure.
    EXPECT_FALSE(mDb->insertMessage(textMessage("m", "bob", "hi", 1), true));

    mDb->close();
    ASSERT_EQ(sqliteCli(file(), "DROP INDEX blacklist;"), "");
    ASSERT_TRUE(openAlice());
    EXPECT_EQ(sqliteCli(file(), "PRAGMA user_version"), "5");
    EXPECT_TRUE(mDb->insertMessage(textMessage("m", "bob", "hi", 1), true));
}

TEST_F(DatabaseFileTest, EveryOlderVersionIsUpgradedToVersion5) {
    for (int version = 1; version <= 4; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        // One database object serves all four rounds. It is closed before the folder is removed,
        // so that no connection still holds the old file when the next one takes its name.
        mDb->close();
        std::filesystem::remove_all(mDir.path() + "/kalvexoDB");
        writeOlderFile(version);
        LogCapture log;
        ASSERT_TRUE(openAlice());
        EXPECT_EQ(sqliteCli(file(), "PRAGMA user_version"), "5");
        EXPECT_EQ(sqliteCli(file(), "PRAGMA journal_mode"), "wal") << "an older file is switched too";
        EXPECT_EQ(
            columns(file(), "message"),
            "msgid,msgtime,msgdirection,conversation,isread,isacked,isdelivered,islistened,status,msgbody,"
            "msgtype,bodytype,servertime");
        EXPECT_EQ(sqliteCli(file(), "SELECT group_concat(name) FROM pragma_index_info('message_index')"),
                  "conversation,servertime,msgtime");
        // ALTER TABLE can only add a column at the end. A version 4 file was created with the
        // newer columns in their places, while older files get them behind memberscount: the same
        // names in two orders. The chat-room columns below differ for the same reason.
        EXPECT_EQ(columns(file(), "group"),
                  version >= 4
                      ? "groupid,groupsubject,groupdescription,groupstyle,maxuserscount,"
                        "groupinviteneedconfirm,groupcustom,groupowner,groupadmins,groupmembertype,members,"
                        "bannedlist,isblocked,memberscount"
                      : "groupid,groupsubject,groupdescription,groupstyle,maxuserscount,groupowner,members,"
                        "bannedlist,isblocked,memberscount,groupadmins,groupmembertype,"
                        "groupinviteneedconfirm,groupcustom");
        EXPECT_EQ(columns(file(), "chatroom"),
                  version >= 4
                      ? "chatroomid,chatroomowner,chatroomadmins,chatroommembertype,chatroomsubject,"
                        "chatroomdescription"
                      : "chatroomid,chatroomowner,chatroomsubject,chatroomdescription,chatroomadmins,"
                        "chatroommembertype");
        EXPECT_EQ(columns(file(), "profile"),
                  "username,token,token_savedtime,rosterversion,publickey,encrypt_type");
        // Old rows take their local time as server time; only the current user's key becomes "".
        EXPECT_EQ(sqliteCli(file(), "SELECT servertime FROM message"), version == 1 ? "111" : "999");
        // The shell prints empty text and NULL alike; quote() makes the difference visible. Only
        // alice opened the file, so zed's key stays NULL.
        EXPECT_EQ(sqliteCli(file(), "SELECT username, quote(publickey) FROM profile ORDER BY username"),
                  "alice|''\nzed|NULL");
        for (int step = 1; step <= 4; ++step) {
            // A file at version v runs the steps from v to 4; for version 3 these are steps 3 and
            // 4. Step 2 is expected to leave no such line in the log, and its work shows in the
            // index columns checked above instead.
            const bool logged = step != 2 && step >= version;
            EXPECT_EQ(
                anyContains(log.texts(), "performMigrationFromVersion" + std::to_string(step) + " run : 1"),
                logged)
                << "step " << step;
        }
    }
}

TEST_F(DatabaseFileTest, AColumnThatIsThereAlreadyCountsAsAdded) {
    writeOlderFile(3);
    // SQLite refuses to add a column that exists. The step must take that refusal as done and go
    // on to the three columns still missing, instead of failing and leaving the file at version 3.
    ASSERT_EQ(sqliteCli(file(), "ALTER TABLE 'group' ADD groupadmins TEXT;"), "");
    LogCapture log;
    ASSERT_TRUE(openAlice());
    EXPECT_EQ(sqliteCli(file(), "PRAGMA user_version"), "5");
    EXPECT_EQ(columns(file(), "group"),
              "groupid,groupsubject,groupdescription,groupstyle,maxuserscount,groupowner,members,bannedlist,"
              "isblocked,memberscount,groupadmins,groupmembertype,groupinviteneedconfirm,groupcustom");
    EXPECT_TRUE(anyContains(log.texts(), "performMigrationFromVersion3 run : 1"));
}

TEST_F(DatabaseFileTest, AStepThatFailsHalfWayIsRolledBackAndRetriedAtTheNextOpen) {
    // Without a chat-room table the third step fails after it has added the group columns.
    writeOlderFile(1, false);
    {
        LogCapture log;
        ASSERT_TRUE(openAlice()) << "a failed step does not fail the open";
        EXPECT_TRUE(anyContains(log.texts(), "performMigrationFromVersion3 run : 0"));
        // The upgrade has to stop at the failed step. A later step that ran would raise the
        // version past it, and the next open would no longer try step 3.
        EXPECT_FALSE(anyContains(log.texts(), "performMigrationFromVersion4"));
    }
    // Steps 1 and 2 stay done and counted; step 3 left nothing behind.
    EXPECT_EQ(sqliteCli(file(), "PRAGMA user_version"), "3");
    EXPECT_EQ(sqliteCli(file(), "SELECT servertime FROM message"), "111");
    EXPECT_EQ(sqliteCli(file(), "SELECT group_concat(name) FROM pragma_index_info('message_index')"),
              "conversation,servertime,msgtime");
    // The group columns were added before the missing chat-room table stopped the step. Their
    // absence shows that the whole step was undone, not just its last statement.
    EXPECT_EQ(columns(file(), "group"),
              "groupid,groupsubject,groupdescription,groupstyle,maxuserscount,groupowner,members,bannedlist,"
              "isblocked,memberscount");
    // Messages have their full shape since step 1, so they can be written although the group and
    // chat-room tables are not up to date.
    EXPECT_TRUE(mDb->insertMessage(textMessage("m2", "bob", "still usable", 5), true));

    mDb->close();
    // The table is made in its old shape, without the two newer columns, so the repeated step
    // still has work to do on it.
    ASSERT_EQ(sqliteCli(file(),
                        "CREATE TABLE 'chatroom' (chatroomid TEXT NOT NULL UNIQUE, chatroomowner TEXT, "
                        "chatroomsubject TEXT, chatroomdescription TEXT);"),
              "");
    // A new capture starts empty, so the lines of the first open cannot be taken for those of the
    // second.
    LogCapture log;
    ASSERT_TRUE(openAlice());
    EXPECT_EQ(sqliteCli(file(), "PRAGMA user_version"), "5");
    // The version stayed at 3, so the finished steps are not run again.
    EXPECT_FALSE(anyContains(log.texts(), "performMigrationFromVersion1"));
    EXPECT_TRUE(anyContains(log.texts(), "performMigrationFromVersion3 run : 1"));
    EXPECT_TRUE(anyContains(log.texts(), "performMigrationFromVersion4 run : 1"));
    EXPECT_EQ(
        columns(file(), "chatroom"),
        "chatroomid,chatroomowner,chatroomsubject,chatroomdescription,chatroomadmins,chatroommembertype");
}

TEST_F(DatabaseFileTest, ANewerFileIsSetBackTo5WithItsTablesUntouched) {
    std::filesystem::create_directories(mDir.path() + "/kalvexoDB");
    ASSERT_EQ(sqliteCli(file(), "CREATE TABLE future (x); PRAGMA user_version = 7;"), "");
    ASSERT_TRUE(openAlice());
    // Only the number changes. The file goes from 7 to 5 and still holds just its own table, so
    // none of the version 5 tables is created for it.
    EXPECT_EQ(sqliteCli(file(), "PRAGMA user_version"), "5");
    EXPECT_EQ(sqliteCli(file(), "SELECT group_concat(name) FROM sqlite_master"), "future");
}

TEST_F(DatabaseFileTest, OnlyNamesThatStayInTheDatabaseFolderAreOpened) {
    struct Case {
        std::string user;
        bool opens;
    };
    // The empty name, the two dot names, both kinds of path separator and control characters are
    // refused. Dots are allowed within or in front of a longer name, as in "..dots", which is no
    // step up the tree. The name with a zero byte is given with its length 3, because the string
    // would otherwise end after the x.
    const std::vector<Case> cases = {
        {"", false},
        {".", false},
        {"..", false},
        {"../escape", false},
        {"a/b", false},
        {"a\\b", false},
        {"/etc/passwd", false},
        {std::string("x\0y", 3), false},
        {"line\nbreak", false},
        {"alice.smith", true},
        {"Bob-1_x", true},
        {"..dots", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("user \"" + c.user + "\"");
        EXPECT_EQ(mDb->open(c.user, "", false), c.opens);
        if (!c.opens) {
            // Refused, so nothing answers for a stale user.
            EXPECT_FALSE(mDb->saveRosterVersion("1"));
            EXPECT_EQ(mDb->getDBVersion(), 0);
        } else {
            // An accepted name keeps its file name as it is.
            EXPECT_TRUE(std::filesystem::exists(mDir.path() + "/kalvexoDB/" + c.user + ".db"));
        }
    }
    // Nothing was created beside the database folder or above the work folder; the open store has
    // its write-ahead log and index beside it.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mDir.path())) {
        entries.push_back(entry.path().lexically_relative(mDir.path()).string());
    }
    // A directory is listed in no fixed order, so the entries are sorted before they are compared.
    std::sort(entries.begin(), entries.end());
    // Only the store opened last, ..dots.db, still has its -wal and -shm files. Opening the next
    // user closed the two before it, and SQLite removes these files when the last connection to a
    // store closes.
    EXPECT_EQ(entries,
              (std::vector<std::string>{"appdata", "kalvexoDB", "kalvexoDB/..dots.db", "kalvexoDB/..dots.db-shm",
                                        "kalvexoDB/..dots.db-wal", "kalvexoDB/Bob-1_x.db",
                                        "kalvexoDB/alice.smith.db", "kalvexoLog"}));
    EXPECT_FALSE(std::filesystem::exists(mDir.path() + "/escape.db"));
}

// A store that does not read (a backup of the file alone, taken while it was written) is refused,
// named in the log and left byte for byte as it was, its write-ahead log too when it had one.
TEST_F(DatabaseFileTest, ADamagedFileIsRefusedAndLeftAsItIs) {
    ASSERT_TRUE(openAlice());
    std::vector<std::shared_ptr<KXMessage>> messages;
    // 300 texts of 300 characters are 90,000 bytes, about 22 pages at SQLite's usual page size of
    // 4096. The file is then large enough for its middle page to lie among the messages, as the
    // cases below assume.
    for (int i = 0; i < 300; ++i) {
        messages.push_back(textMessage("m" + std::to_string(i), "bob", std::string(300, 'a' + i % 26), i + 1));
    }
    ASSERT_TRUE(mDb->insertMessages(messages, false));
    // Closing brings the write-ahead log into the file, so the bytes copied next are the whole
    // store.
    mDb->close();
    const std::string good = test::fileBytes(file());
    const long pages = test::pageCount(file());
    ASSERT_GT(pages, 20);

    struct Case {
        const char* what;
        long page;
        bool withLog;
    };
    const Case cases[] = {
        {"a page of the messages", pages / 2, false},
        {"the last page", pages, false},
        {"the header", 1, false},
        {"a page of the messages, with a log beside it", pages / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from the good bytes. The stream is a temporary and is closed at
        // the end of this statement, so the file is complete before a page in it is spoiled.
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << good;
        test::spoilPage(file(), c.page);
        // SQLite's own shell finds the file damaged too (and leaves an empty log and index behind).
        const std::string verdict = sqliteCli(file(), "PRAGMA quick_check");
        EXPECT_NE(verdict, "ok");
        // What the shell left is removed, so that a log or index found after the open can only
        // come from the open itself.
        std::filesystem::remove(file() + "-wal");
        std::filesystem::remove(file() + "-shm");
        const std::string walText = "not a frame of this file";
        // A usual open may reset a log it cannot use, or delete it when it closes. This text is no
        // valid log and must still be there unchanged afterwards.
        if (c.withLog) std::ofstream(file() + "-wal", std::ios::binary) << walText;
        const std::string spoiled = test::fileBytes(file());

        LogCapture capture;
        EXPECT_FALSE(openAlice());
        EXPECT_EQ(mDb->getDBVersion(), 0);
        // The bytes are compared inside EXPECT_TRUE, so a mismatch prints the short message and
        // not the content of the whole file.
        EXPECT_TRUE(test::fileBytes(file()) == spoiled) << "the file was written to";
        EXPECT_EQ(std::filesystem::exists(file() + "-wal"), c.withLog);
        // Without a log the refused open may not leave an index file either. With a log beside the
        // store an index is tolerated, and just the log's own bytes have to stay.
        EXPECT_FALSE(std::filesystem::exists(file() + "-shm") && !c.withLog);
        if (c.withLog) {
            EXPECT_EQ(test::fileBytes(file() + "-wal"), walText);
        }
        EXPECT_TRUE(anyContains(capture.texts(), "KXDatabase::open: the store " + file() + " cannot be read"))
            << verdict;
        mDb->close();
        std::filesystem::remove(file() + "-wal");
        std::filesystem::remove(file() + "-shm");
    }
}

// Damage met after the open (the disk, another program) is logged by the read that meets it, and a
// read with a result fails instead of showing the store empty.
TEST_F(DatabaseFileTest, DamageMetAfterTheOpenIsLoggedAndFailsTheRead) {
    ASSERT_TRUE(openAlice());
    std::vector<std::shared_ptr<KXMessage>> messages;
    for (int i = 0; i < 300; ++i) {
        messages.push_back(textMessage("m" + std::to_string(i), "bob", std::string(300, 'a' + i % 26), i + 1));
    }
    ASSERT_TRUE(mDb->insertMessages(messages, false));
    auto conversation = mDb->createConversation("bob", KXConversation::CHAT, "");
    ASSERT_TRUE(mDb->insertConversation(conversation));
    // Closed and opened again, so every page is in the file and none in the log.
    mDb->close();
    ASSERT_TRUE(openAlice());
    // The same load succeeds before the damage, so its failure further down can only come from the
    // spoiled page.
    ASSERT_TRUE(mDb->loadConversationInfo(conversation));

    test::spoilPage(file(), test::pageCount(file()) / 2);
    // Another program's commit makes the engine's connection read its pages from the file again.
    ASSERT_EQ(sqliteCli(file(), "INSERT INTO contact (username) VALUES ('carol')"), "");

    LogCapture log;
    // A list cannot say that the read failed, so it comes back short: all 300 messages were stored
    // and 300 are asked for. The load after it has a result to give and must answer false.
    EXPECT_LT(mDb->loadMoreConversationMessages("bob", "", 300, KXConversation::UP).size(), 300u);
    EXPECT_FALSE(mDb->loadConversationInfo(conversation));
    EXPECT_TRUE(anyContains(log.texts(), "the store " + file() + " cannot be read"));
}

TEST_F(DatabaseFileTest, TheFlagRefusesWithoutTouchingAnOpenDatabase) {
    ASSERT_TRUE(openAlice());
    // The third argument alone makes the open fail. The version read next is still 5, because
    // alice's store stays open behind the refusal, and no file is made for bob.
    EXPECT_FALSE(mDb->open("bob", "", true));
    EXPECT_EQ(mDb->getDBVersion(), 5);
    EXPECT_FALSE(std::filesystem::exists(file("bob")));
}

TEST_F(DatabaseFileTest, ReopeningKeepsTheFileAndAnotherUserEmptiesTheCache) {
    ASSERT_TRUE(openAlice());
    auto message = textMessage("m1", "bob", "hi", 1);
    ASSERT_TRUE(mDb->insertMessage(message, true));
    ASSERT_TRUE(openAlice());
    EXPECT_EQ(mDb->loadMessage("m1"), message) << "same user: same connection, same cache";

    ASSERT_TRUE(mDb->open("carol", "", false));
    // Messages in the cache are found by id alone, so one of alice's that stayed there would
    // answer in carol's store.
    EXPECT_EQ(mDb->cachedMessageWithID("m1"), nullptr);
    EXPECT_EQ(mDb->loadMessage("m1"), nullptr) << "carol's file has no m1";
    EXPECT_EQ(mDb->messageCacheSize(), 0u);
    ASSERT_TRUE(openAlice());
    const auto reloaded = mDb->loadMessage("m1");
    ASSERT_NE(reloaded, nullptr);
    // The test still holds the first object, so its address cannot have been used again. Different
    // pointers therefore mean that the row was read anew from the file.
    EXPECT_NE(reloaded, message) << "alice's messages were dropped from the cache when carol came";
}

TEST_F(DatabaseFileTest, AClosedDatabaseAnswersEveryOperationWithItsFailureValue) {
    ASSERT_TRUE(openAlice());
    mDb->close();
    LogCapture log;
    EXPECT_EQ(mDb->getDBVersion(), 0);
    EXPECT_TRUE(anyContains(log.texts(), "KXDatabase::getDBVersion: 0"));
    const KXVector<std::shared_ptr<KXGroup>> groups;
    // Several calls get an empty list, which leaves them nothing to write. They must answer false
    // all the same, because no store is open. The name beside each call tells which one broke the
    // rule.
    const std::vector<std::pair<const char*, std::function<bool()>>> failures = {
        {"setDBVersion", [&] { return mDb->setDBVersion(5); }},
        {"insertMessage", [&] { return mDb->insertMessage(textMessage("m", "b", "t", 1), true); }},
        {"insertMessages", [&] { return mDb->insertMessages({}, true); }},
        {"updateMessage", [&] { return mDb->updateMessage(textMessage("m", "b", "t", 1)); }},
        {"removeMessage", [&] { return mDb->removeMessage("m"); }},
        {"isMessageAlreadyExist", [&] { return mDb->isMessageAlreadyExist("m"); }},
        {"updateMessageId", [&] { return mDb->updateMessageId("m", "n"); }},
        {"insertConversation",
         [&] { return mDb->insertConversation(mDb->createConversation("b", KXConversation::CHAT, "")); }},
        {"insertConversations", [&] { return mDb->insertConversations({}); }},
        {"removeConversation", [&] { return mDb->removeConversation("b", true); }},
        {"insertGroups", [&] { return mDb->insertGroups(groups); }},
        {"replaceAllGroups", [&] { return mDb->replaceAllGroups(groups); }},
        {"clearAllGroups", [&] { return mDb->clearAllGroups(); }},
        {"insertChatrooms", [&] { return mDb->insertChatrooms({}); }},
        {"saveToken", [&] { return mDb->saveToken("alice", "t", 1); }},
        {"saveRosterVersion", [&] { return mDb->saveRosterVersion("1"); }},
        {"saveEncryptionInfo", [&] { return mDb->saveEncryptionInfo("k", 1); }},
        {"clearBlackList", [&] { return mDb->clearBlackList(); }},
        {"clearAllContacts", [&] { return mDb->clearAllContacts(); }},
        {"updateParticipant", [&] { return mDb->updateParticipant("a", "b"); }},
        {"markConversationAllMessagesAsRead",
         [&] { return mDb->markConversationAllMessagesAsRead("b", true); }},
        {"clearAllConversationMessages", [&] { return mDb->clearAllConversationMessages("b"); }},
    };
    for (const auto& failure : failures) EXPECT_FALSE(failure.second()) << failure.first;
    // Reads have no failure result of their own here and give the value for "nothing found": null,
    // empty text, 0 or an empty list, and -1 for a row id.
    EXPECT_EQ(mDb->loadMessage("m"), nullptr);
    EXPECT_EQ(mDb->getRosterVersion(), "");
    EXPECT_EQ(mDb->conversationMessagesCount("b"), 0);
    EXPECT_TRUE(mDb->loadContacts().empty());
    EXPECT_EQ(mDb->rowIdFromMsgId("m"), -1);
    KXMap<std::string, std::shared_ptr<KXConversation>> cache;
    EXPECT_TRUE(mDb->loadAllConversationsFromDB(cache).empty());
}

TEST_F(DatabaseTest, ResetEmptiesEveryTableButTheProfile) {
    ASSERT_TRUE(mDb->saveToken("alice", "secret-token", 42));
    ASSERT_TRUE(mDb->insertMessage(textMessage("m1", "bob", "hi", 1), true));
    ASSERT_TRUE(mDb->insertConversation(mDb->createConversation("bob", KXConversation::CHAT, "")));
    ASSERT_TRUE(mDb->saveContact("bob"));
    ASSERT_TRUE(mDb->addToBlackList("eve"));
    ASSERT_TRUE(mDb->insertGroup(std::make_shared<KXGroup>("g1")));
    // These two tables are not part of the version 5 schema. The reset has to drop them as well
    // and must not create them again.
    ASSERT_EQ(cli("CREATE TABLE roster (x); CREATE TABLE token (x);"), "");

    mDb->resetDB();
    // The six counts are joined into one text, a digit for each table. A contact left behind, for
    // instance, would give 001000.
    EXPECT_EQ(cli("SELECT (SELECT count(*) FROM message) || (SELECT count(*) FROM conversation) || "
                  "(SELECT count(*) FROM contact) || (SELECT count(*) FROM blacklist) || "
                  "(SELECT count(*) FROM 'group') || (SELECT count(*) FROM chatroom)"),
              "000000");
    EXPECT_EQ(cli("SELECT count(*) FROM sqlite_master WHERE name IN ('roster', 'token')"), "0");
    EXPECT_EQ(cli("PRAGMA user_version"), "5");
    EXPECT_EQ(mDb->loadMessage("m1"), nullptr) << "no live message answers for a dropped row";
    std::string token;
    // The profile has to come through the reset with both values, the token and its time.
    int64_t time = 0;
    ASSERT_TRUE(mDb->getToken("alice", token, time));
    EXPECT_EQ(token, "secret-token");
    EXPECT_EQ(time, 42);
}

// A sent message reads the options on the application's thread: that read must not wait for
// another thread's store write (a commit, a checkpoint) to end. The batch observer runs with the
// database lock held; the reader on its own thread must be answered meanwhile.
TEST_F(DatabaseTest, TheConfigurationManagerIsReadWhileAnotherThreadHoldsTheDatabaseLock) {
    sortByServerTime(true);
    const std::shared_ptr<KXConfigManager> manager = mDb->getConfigManager();
    ASSERT_NE(manager, nullptr);
    // The future lives outside the observer because the destructor of one made by std::async waits
    // for its task. Inside the observer, a reader that needs the lock would be waited for by the
    // very thread that holds it, and neither could go on.
    std::future<std::shared_ptr<KXConfigManager>> read;
    bool answeredUnderTheLock = false;
    mDb->setBatchInsertObserver([&](size_t) {
        // The async policy forces a thread of its own. A deferred task would not start until get()
        // is called, and wait_for could never find it ready.
        read = std::async(std::launch::async, [this] { return mDb->getConfigManager(); });
        // Generous: a reader that needs the lock never gets it before the observer returns.
        answeredUnderTheLock = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    ASSERT_TRUE(mDb->insertMessages({textMessage("m1", "carol", "hi", 1)}, false));
    // The observer refers to local variables of this test, so it is taken off before they go out
    // of scope.
    mDb->setBatchInsertObserver(nullptr);
    EXPECT_TRUE(answeredUnderTheLock);
    // The answer must also be the right one: the same manager as before the write. If the reader
    // did have to wait for the lock, get() still collects it here.
    EXPECT_EQ(read.get(), manager);
}

TEST(DatabasePasswordTableTest, TheKeyTableIsCreatedOnTheGivenConnection) {
    TempDir dir;
    KXDatabase db(std::make_shared<KXPathUtil>(dir.path(), "", ""));
    Connection connection;
    ASSERT_TRUE(connection.open(dir.file("pw.db")));
    // The database object itself is never opened; the work is done on the connection passed in.
    // The second call finds the table and has to leave it as it is, and the version of 0 checked
    // below shows that this table does not touch the schema's number.
    db.createPasswordTableIfNotExist(connection);
    db.createPasswordTableIfNotExist(connection);
    EXPECT_EQ(sqliteCli(dir.file("pw.db"),
                        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL; PRAGMA user_version;"),
              "CREATE TABLE 'key' (key TEXT PRIMARY KEY)\n0");
}

// A file at version 0 that has its tables: the schema work only reads until it sets the version.
// Meeting the checkpoint thread's write lock it waits for that call to end, as a single write
// does, instead of being refused the lock at its first write (a reading transaction is not let
// wait for it) and leaving the file at version 0.
TEST(DatabaseSchemaTest, SchemaWorkThatReadsFirstWaitsForTheCheckpointThreadsLock) {
    TempDir dir;
    // Declared before the connection, the hold is destroyed after it and so outlives the
    // connection it is installed on.
    CheckpointLockHold hold;
    KXDatabase db(std::make_shared<KXPathUtil>(dir.path(), "", ""));
    Connection store;
    ASSERT_TRUE(store.open(dir.file("schema.db")));
    // Setting the journal mode answers with a row that names the mode, while setting user_version
    // gives no row. The expected results differ for that reason.
    ASSERT_EQ(store.StepSql("PRAGMA journal_mode=WAL;"), SQLITE_ROW);
    db.createTableIfNotExist(store);
    // The tables stay and only the number goes back, so the second round of schema work finds
    // everything in place and has just the version to write.
    ASSERT_EQ(store.StepSql("PRAGMA user_version = 0;"), SQLITE_DONE);
    hold.install(store);
    store.CheckpointOnAnotherThread(1);
    // The commit that starts the thread's first call.
    ASSERT_EQ(store.StepSql("PRAGMA user_version = 0;"), SQLITE_DONE);
    // The schema work may start only when the thread really holds the lock. Started earlier, it
    // could finish without ever meeting the lock, and the test would prove nothing.
    hold.waitHeld();
    LogCapture log;
    db.createTableIfNotExist(store);
    // A refusal without a wait lets the thread go all the same.
    hold.release();
    EXPECT_TRUE(log.linesContaining("createTableIfNotExist failed").empty());
    // An empty log alone would not show that the work was done. The version must have gone from 0
    // to 5 as well.
    std::shared_ptr<Statement> version = store.MakeStmt("PRAGMA user_version;");
    ASSERT_NE(version, nullptr);
    ASSERT_EQ(version->Step(), SQLITE_ROW);
    EXPECT_EQ(version->GetColumn(0).GetInt(), 5);
}

}  // namespace
}  // namespace kalvexo
