#include "store/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "runtime/kxthreadstart.h"
#include "support/kxtestlogcapture.h"
#include "support/kxtestsqlite.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace {

using test::CheckpointLockHold;
using test::LogCapture;
using test::sqliteCli;
using test::TempDir;

bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mConnection.open(mDir.file("t.db")));
        ASSERT_EQ(mConnection.StepSql("CREATE TABLE t (a, b, c);"), SQLITE_DONE);
    }

    TempDir mDir;
    Connection mConnection;
};

TEST(SqliteOpenTest, AFolderThatIsMissingOrReadOnlyFailsWithTheCode) {
    TempDir dir;
    const std::string readOnly = dir.file("ro");
    ASSERT_EQ(mkdir(readOnly.c_str(), 0500), 0);
    for (const std::string& path : {dir.file("missing/t.db"), readOnly + "/t.db"}) {
        if (path.rfind(readOnly, 0) == 0 && geteuid() == 0) continue;  // root writes anywhere
        LogCapture log;
        Connection connection;
        EXPECT_FALSE(connection.open(path)) << path;
        EXPECT_TRUE(anyContains(log.lines(), "Failed to open conn: " + std::to_string(SQLITE_CANTOPEN)))
            << path;
    }
}

TEST_F(SqliteTest, OpenLogsTheLibraryVersion) {
    LogCapture log;
    Connection other;
    ASSERT_TRUE(other.open(mDir.file("other.db")));
    EXPECT_TRUE(anyContains(log.lines(), std::string("sqlite version: ") + sqlite3_libversion()));
}

TEST_F(SqliteTest, ASyntaxErrorGivesNoStatementAndOneLineWithTextCodeAndMessage) {
    LogCapture log;
    EXPECT_EQ(mConnection.MakeStmt("SELEC nonsense"), nullptr);
    EXPECT_EQ(mConnection.StepSql("SELEC nonsense"), SQLITE_ERROR);
    const auto lines = log.linesContaining("sqlite failed to prepare statement (SELEC nonsense): 1, ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("syntax error"), std::string::npos);
}

TEST_F(SqliteTest, BindFailuresNameTheTypeAndIndexAndNeverTheValue) {
    struct Case {
        const char* name;
        std::vector<KXAttributeValue> values;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"string list",
         {KXAttributeValue(1), KXAttributeValue(std::vector<std::string>{"secret-a"})},
         "Failed to bind type: 12 to position 1, "},
        {"surplus value",
         {KXAttributeValue(1), KXAttributeValue(2), KXAttributeValue(3), KXAttributeValue("secret-b")},
         "Failed to bind type: 11 to position 3, "},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(mConnection.MakeStmt("INSERT INTO t VALUES (?, ?, ?)", c.values), nullptr) << c.name;
        EXPECT_TRUE(anyContains(log.lines(), c.expected)) << c.name;
        EXPECT_FALSE(anyContains(log.lines(), "secret")) << c.name;
    }
    std::shared_ptr<Statement> statement = mConnection.MakeStmt("SELECT ?");
    ASSERT_NE(statement, nullptr);
    LogCapture log;
    statement->Bind(5, std::string("secret-c"));
    statement->Bind(5, 7);
    statement->Bind(5, 7LL);
    statement->BindNull(5);
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(anyContains(lines, "Failed to bind string: \"[value withheld]\" to position 5, "));
    EXPECT_TRUE(anyContains(lines, "Failed to bind int: [value withheld] to position 5, "));
    EXPECT_TRUE(anyContains(lines, "Failed to bind sqlite3_int64: [value withheld] to position 5, "));
    EXPECT_TRUE(anyContains(lines, "Failed to bind NULL to position 5, "));
    EXPECT_FALSE(anyContains(lines, "secret"));
}

TEST_F(SqliteTest, ValuesAreStoredByTheirTypeAndMissingOnesStayNull) {
    EXPECT_EQ(
        mConnection.StepSql("INSERT INTO t VALUES (?, ?, ?)", {KXAttributeValue(true), KXAttributeValue()}),
        SQLITE_DONE);
    EXPECT_EQ(mConnection.StepSql("INSERT INTO t VALUES (?, ?, ?)",
                                  {KXAttributeValue(false), KXAttributeValue(1234567890123LL),
                                   KXAttributeValue(std::string("it's \"x\""))}),
              SQLITE_DONE);
    EXPECT_EQ(
        sqliteCli(mDir.file("t.db"), "SELECT typeof(a), a, typeof(b), b, typeof(c), c FROM t ORDER BY rowid"),
        "integer|1|null||null|\ninteger|0|integer|1234567890123|text|it's \"x\"");
}

TEST_F(SqliteTest, ColumnsReadByNameByIndexAndAsNull) {
    ASSERT_EQ(mConnection.StepSql("INSERT INTO t VALUES (7, NULL, 'x')"), SQLITE_DONE);
    std::shared_ptr<Statement> statement = mConnection.MakeStmt("SELECT a, b, c, 99 AS a, a + 1 FROM t");
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(statement->GetColumn("a").GetInt(), 0) << "not on a row yet";
    ASSERT_EQ(statement->Step(), SQLITE_ROW);
    // Of the two columns named a, the first wins.
    EXPECT_EQ(statement->GetColumn("a").GetInt(), 7);
    EXPECT_EQ(statement->GetColumn("a + 1").GetInt64(), 8);
    EXPECT_EQ(static_cast<std::string>(statement->GetColumn("c")), "x");
    EXPECT_EQ(statement->GetColumn("b").GetText(), nullptr);
    EXPECT_EQ(static_cast<std::string>(statement->GetColumn("b")), "");
    const Column unknown = statement->GetColumn("nope");
    EXPECT_EQ(unknown.GetText(), nullptr);
    EXPECT_EQ(unknown.GetInt(), 0);
    EXPECT_EQ(unknown.GetInt64(), 0);
    EXPECT_EQ(static_cast<std::string>(unknown), "");
    EXPECT_EQ(static_cast<std::string>(statement->GetColumn(42)), "");
    EXPECT_EQ(statement->Step(), SQLITE_DONE);
}

TEST_F(SqliteTest, StepSqlRunsOneStep) {
    ASSERT_EQ(mConnection.StepSql("INSERT INTO t VALUES (1, 2, 3)"), SQLITE_DONE);
    EXPECT_EQ(mConnection.GetLastInsertId(), 1);
    ASSERT_EQ(mConnection.StepSql("INSERT INTO t VALUES (4, 5, 6)"), SQLITE_DONE);
    EXPECT_EQ(mConnection.StepSql("SELECT * FROM t"), SQLITE_ROW);
    EXPECT_EQ(mConnection.StepSql("DELETE FROM t WHERE a = ?", {KXAttributeValue(1)}), SQLITE_DONE);
    EXPECT_EQ(sqliteCli(mDir.file("t.db"), "SELECT a FROM t"), "4");
}

TEST_F(SqliteTest, AResetStatementRunsAgainWithFreshBindings) {
    std::shared_ptr<Statement> insert = mConnection.MakeStmt("INSERT INTO t VALUES (?, ?, ?)");
    ASSERT_NE(insert, nullptr);
    insert->Bind(1, 1);
    insert->Bind(2, std::string("two"));
    ASSERT_EQ(insert->Step(), SQLITE_DONE);
    EXPECT_TRUE(insert->Reset());
    insert->Bind(1, 3);
    ASSERT_EQ(insert->Step(), SQLITE_DONE);
    EXPECT_EQ(sqliteCli(mDir.file("t.db"), "SELECT a, quote(b) FROM t ORDER BY rowid"), "1|'two'\n3|NULL");
}

TEST_F(SqliteTest, TextKeepsItsBytesAndStatementsOutliveTheirConnection) {
    const std::string bytes("a\0b", 3);
    std::shared_ptr<Statement> statement;
    {
        Connection connection;
        ASSERT_TRUE(connection.open(mDir.file("t.db")));
        statement = connection.MakeStmt("SELECT ?");
        ASSERT_NE(statement, nullptr);
        statement->Bind(1, bytes);
    }
    ASSERT_EQ(statement->Step(), SQLITE_ROW);
    EXPECT_EQ(static_cast<std::string>(statement->GetColumn(0)), bytes);
}

TEST_F(SqliteTest, KeptStatementsAreReusedFreshAndNeverHandedOutTwice) {
    for (int a = 1; a <= 3; ++a) {
        ASSERT_EQ(mConnection.StepSql("INSERT INTO t VALUES (?, 0, 0)", {KXAttributeValue(a)}), SQLITE_DONE);
    }
    const std::string sql = "SELECT a FROM t WHERE a > ? ORDER BY a";
    Statement* kept = nullptr;
    {
        std::shared_ptr<Statement> outer = mConnection.CachedStmt(sql, {KXAttributeValue(0)});
        ASSERT_NE(outer, nullptr);
        kept = outer.get();
        ASSERT_EQ(outer->Step(), SQLITE_ROW);
        // A nested call while the kept one is stepped gets its own statement.
        std::shared_ptr<Statement> nested = mConnection.CachedStmt(sql, {KXAttributeValue(1)});
        ASSERT_NE(nested, nullptr);
        EXPECT_NE(nested.get(), kept);
        ASSERT_EQ(nested->Step(), SQLITE_ROW);
        EXPECT_EQ(nested->GetColumn(0).GetInt(), 2);
        ASSERT_EQ(outer->Step(), SQLITE_ROW);
        EXPECT_EQ(outer->GetColumn(0).GetInt(), 2);
    }
    // Let go mid-way: the kept statement starts over with the new value and holds no read lock.
    std::shared_ptr<Statement> again = mConnection.CachedStmt(sql, {KXAttributeValue(2)});
    ASSERT_EQ(again.get(), kept);
    ASSERT_EQ(again->Step(), SQLITE_ROW);
    EXPECT_EQ(again->GetColumn(0).GetInt(), 3);
    EXPECT_EQ(again->Step(), SQLITE_DONE);
    again.reset();
    {
        std::shared_ptr<Statement> reader = mConnection.CachedStmt("SELECT a FROM t", {});
        ASSERT_EQ(reader->Step(), SQLITE_ROW);
    }
    Connection writer;
    ASSERT_TRUE(writer.open(mDir.file("t.db")));
    EXPECT_EQ(writer.StepSql("DELETE FROM t WHERE a = 1"), SQLITE_DONE);

    LogCapture log;
    EXPECT_EQ(mConnection.CachedStmt("SELECT nope FROM t", {}), nullptr);
    EXPECT_EQ(mConnection.CachedStmt("SELECT ?", {KXAttributeValue(1), KXAttributeValue(2)}), nullptr);
    std::shared_ptr<Statement> unbound = mConnection.CachedStmt("SELECT ?", {});
    ASSERT_NE(unbound, nullptr);
    ASSERT_EQ(unbound->Step(), SQLITE_ROW);
    EXPECT_TRUE(unbound->GetColumn(0).IsNull()) << "a failed bind leaves nothing behind";
}

TEST_F(SqliteTest, KeptStatementsOutliveTheirConnectionWhileHeld) {
    std::shared_ptr<Statement> statement;
    {
        Connection connection;
        ASSERT_TRUE(connection.open(mDir.file("t.db")));
        statement = connection.CachedStmt("SELECT ?", {KXAttributeValue(7)});
        ASSERT_NE(statement, nullptr);
    }
    ASSERT_EQ(statement->Step(), SQLITE_ROW);
    EXPECT_EQ(statement->GetColumn(0).GetInt(), 7);
}

TEST_F(SqliteTest, ColumnPositionsAreResolvedByNamePerArray) {
    std::shared_ptr<Statement> statement = mConnection.MakeStmt("SELECT c, a, b AS x FROM t");
    ASSERT_NE(statement, nullptr);
    static const char* const kNames[] = {"a", "x", "b", "c"};
    const int* at = statement->ColumnPositions(kNames, 4);
    EXPECT_EQ((std::vector<int>(at, at + 4)), (std::vector<int>{1, 2, -1, 0}));
    static const char* const kOther[] = {"c"};
    EXPECT_EQ(statement->ColumnPositions(kOther, 1)[0], 0);
    EXPECT_EQ(statement->ColumnPositions(kNames, 4)[1], 2);
}

// The checkpoint thread's connection holds the log's write lock for a moment at times (SQLite
// reads the log's header again under it when a commit changed it during the read). A write of the
// committing connection that meets it waits for that call to end instead of failing as busy; a
// lock any other connection holds still refuses the write without waiting.
TEST(SqliteCheckpointTest, AWriteMeetingTheCheckpointThreadsLockWaitsForItAndOnlyForIt) {
    TempDir dir;
    CheckpointLockHold hold;
    Connection store;
    ASSERT_TRUE(store.open(dir.file("wal.db")));
    ASSERT_EQ(store.StepSql("PRAGMA journal_mode=WAL;"), SQLITE_ROW);
    ASSERT_EQ(store.StepSql("CREATE TABLE t (a);"), SQLITE_DONE);
    hold.install(store);
    store.CheckpointOnAnotherThread(1);
    ASSERT_EQ(store.StepSql("INSERT INTO t VALUES (1);"), SQLITE_DONE);
    hold.waitHeld();
    const int written = store.StepSql("INSERT INTO t VALUES (2);");
    const std::string error = store.GetLastError();
    // A write refused without waiting lets the thread go on all the same.
    hold.release();
    EXPECT_EQ(written, SQLITE_DONE) << error;

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dir.file("wal.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(store.StepSql("INSERT INTO t VALUES (3);"), SQLITE_BUSY);
    EXPECT_EQ(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(other);
    EXPECT_EQ(store.StepSql("INSERT INTO t VALUES (3);"), SQLITE_DONE);
    EXPECT_EQ(sqliteCli(dir.file("wal.db"), "SELECT group_concat(a) FROM t"), "1,2,3");
}

// A checkpoint thread that cannot be started (a thread limit) fails neither the commit that asked
// for it nor the process: one error line, the log waits, and a later commit's request starts it.
TEST(SqliteCheckpointTest, AThreadThatCannotStartLeavesTheCommitAndALaterRequestCheckpoints) {
    TempDir dir;
    test::FreshLog log;
    Connection store;
    ASSERT_TRUE(store.open(dir.file("wal.db")));
    ASSERT_EQ(store.StepSql("PRAGMA journal_mode=WAL;"), SQLITE_ROW);
    ASSERT_EQ(store.StepSql("CREATE TABLE t (a);"), SQLITE_DONE);
    std::atomic<int> passes{0};
    store.CheckpointOnAnotherThread(1);
    store.SetCheckpointObserver([&](int) { ++passes; });
    KXThreadStart::failNext(1);
    EXPECT_EQ(store.StepSql("INSERT INTO t VALUES (1);"), SQLITE_DONE);
    KXThreadStart::failNext(0);
    EXPECT_EQ(log.linesContaining("store checkpoint: no thread could be started").size(), 1u);
    store.WaitForCheckpoints();
    EXPECT_EQ(passes.load(), 0);

    EXPECT_EQ(store.StepSql("INSERT INTO t VALUES (2);"), SQLITE_DONE);
    store.WaitForCheckpoints();
    EXPECT_GE(passes.load(), 1);
    EXPECT_EQ(sqliteCli(dir.file("wal.db"), "SELECT group_concat(a) FROM t"), "1,2");
}

TEST(SqliteUnopenedTest, AConnectionThatWasNeverOpenedMakesNoStatement) {
    LogCapture log;
    Connection connection;
    EXPECT_EQ(connection.MakeStmt("SELECT 1"), nullptr);
    EXPECT_EQ(connection.StepSql("SELECT 1"), SQLITE_ERROR);
    EXPECT_FALSE(connection.InTransaction());
}

}  // namespace
}  // namespace kalvexo
