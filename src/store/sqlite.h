#ifndef KALVEXO_SQLITE_H
#define KALVEXO_SQLITE_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/kxattributevalue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kalvexo {

// The thin object layer over SQLite 3 through which the local store reaches its file. Nothing here
// throws: failures go to the error log and come back as false, an empty statement pointer or a
// SQLite result code. No lock of its own: the database lock of KXDatabase serialises every use of
// a connection and of its statements, and a statement is never shared between threads.

// A view of one result column of the statement's current row. Owns nothing; meaningful only while
// its statement lives and stands on a row. An index of -1 (an unknown name) reads as NULL.
class Column {
public:
    Column(sqlite3_stmt* statement, int index) : mStatement(statement), mIndex(index) {}

    // Null for NULL, for a statement not on a row and for an unknown column.
    const char* GetText() const;
    // 0 for NULL.
    int GetInt() const;
    long long GetInt64() const;
    bool IsNull() const;

    operator int() const { return GetInt(); }
    operator long long() const { return GetInt64(); }
    operator const char*() const { return GetText(); }
    // "" for NULL.
    operator std::string() const;

private:
    bool isReadable() const;

    sqlite3_stmt* mStatement;
    int mIndex;
};

// One prepared statement, handed out by shared pointer and finalised when the last pointer goes.
class Statement {
public:
    // Takes ownership of statement; db is only used to read the connection's error message. A
    // damaged file met by a step is noted in damaged, when given.
    Statement(sqlite3* db, sqlite3_stmt* statement, std::shared_ptr<std::atomic<bool>> damaged = nullptr);
    virtual ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // One sqlite3_step: 100 a row is ready, 101 done, anything else an error. Only a damaged file
    // is logged (an error line naming the file); other errors are the caller's to report.
    [[nodiscard]] int Step();

    Column GetColumn(int index);
    // The first column of that name (the column's name, the alias after AS, or the expression's
    // text); the name index is built on the first lookup and kept.
    Column GetColumn(const std::string& name);
    Column GetColumn(const char* name);

    // Positions count from 1. A failure is logged (without the value) and not returned.
    void Bind(int position, int value);
    void Bind(int position, long long value);
    void Bind(int position, const std::string& value);
    void BindNull(int position);
    // Binds the text without a copy: value must stay unchanged until the statement is stepped,
    // reset or destroyed. For batches, where the copy would be the one cost above the raw form.
    void BindBorrowed(int position, const std::string& value);

    // Back to before the first step with every parameter NULL again, so one prepared statement
    // serves a batch. False when the previous run had failed (the code is kept by SQLite).
    bool Reset();

    // The positions of `names` (-1 for an unknown one), resolved by name on the first call for
    // that array and kept: a row mapping passes the same static array for every row.
    const int* ColumnPositions(const char* const* names, size_t count);

    sqlite3_stmt* Handle() const { return mStatement; }

private:
    int columnIndex(const char* name);

    sqlite3* mDb;
    sqlite3_stmt* mStatement;
    std::shared_ptr<std::atomic<bool>> mDamaged;
    std::unique_ptr<std::map<std::string, int, std::less<>>> mColumnIndex;
    const char* const* mPositionsOf = nullptr;  // the array mPositions was resolved for
    std::vector<int> mPositions;
};

// True for a result code that refuses a write for what it holds (a constraint, a value of a type
// or size the schema refuses); false for one of the store itself (busy, locked, full, I/O error,
// read-only ...), which the same write may overcome later.
bool IsContentRefusal(int resultCode);

// Why a write was not stored: not refused, refused for what it holds (IsContentRefusal, a null
// message, an empty id), or refused by the store itself (then the same write may pass later).
enum class StoreRefusal { kNone, kContent, kStore };

// One open database handle. The owner (KXDatabase) makes one per file it opens; destroying it
// closes the handle, and statements still held finish their own lives on it first.
class Connection {
public:
    Connection();
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens or creates the file (read-write, create; no pragma, key or busy time-out).
    [[nodiscard]] bool open(const std::string& path);
    // Reads every page of the file (and of its write-ahead log) through SQLite's own structure
    // check, writing nothing: SQLITE_OK when the file reads whole, SQLITE_CORRUPT when the check
    // finds damage, else the code the reading met (SQLITE_NOTADB, SQLITE_BUSY, ...). problem gets
    // the first finding or SQLite's message.
    [[nodiscard]] int CheckReadable(std::string& problem);
    // The handle's close leaves the file and its write-ahead log as they are, without the
    // checkpoint that would copy the log into the file.
    void KeepFilesOnClose();
    // A result code (primary or extended) that says the file is damaged or no database.
    static bool IsCorruption(int code);
    // True once a statement of this connection (or the check) met a damaged file since the open.
    bool MetDamage() const { return mDamaged->load(); }
    // The file given to open.
    const std::string& GetPath() const { return mPath; }

    std::shared_ptr<Statement> MakeStmt(std::string sql);
    // Prepares sql and binds values[i] to parameter i + 1; empty on a prepare or bind failure.
    std::shared_ptr<Statement> MakeStmt(const std::string& sql, const std::vector<KXAttributeValue>& values);

    // The statement of this SQL text prepared once per connection: kept after use, reset and with
    // its parameters cleared as soon as the last holder lets it go. While it is held (by a caller
    // further up under the same recursive database lock), a call for the same text gets a
    // statement of its own that is finalised after use. Empty on a prepare or bind failure.
    std::shared_ptr<Statement> CachedStmt(const std::string& sql, const std::vector<KXAttributeValue>& values);

    // One step of a fresh statement, finalised before the return: 101 done, 100 a first row; 1 when
    // no statement could be made.
    int StepSql(std::string sql);
    int StepSql(const std::string& sql, const std::vector<KXAttributeValue>& values);

    // Calls fn with this connection and nothing else (no transaction, no lock, no logging).
    void ExecuteSql(std::function<void(Connection&)> fn);

    long long GetLastInsertId();
    // SQLite's message for the last failed call on this connection.
    std::string GetLastError() const;
    // SQLite's extended result code of the last failed call (e.g. 1555 for a primary key refusal).
    int GetLastExtendedErrorCode() const;
    // True while a transaction begun on this connection is still open (SQLite may end one by
    // itself after some errors).
    bool InTransaction() const;

    // For a file in write-ahead mode: the log is copied back into the file (the checkpoint, with
    // its syncs) by a thread and a connection of their own, started on first need, once `pages`
    // frames were appended since the last request, instead of inside the commit that crosses
    // the mark. The thread stops, and its connection closes, before this connection does. A lock
    // this connection finds taken while that thread may hold it is asked for again once the
    // thread's call has ended; one held by anyone else still fails, after one more try at once.
    // A request that found the log busy is tried again after `retryDelayMs`, the wait doubling
    // (up to 64 times it) while the log stays busy.
    // The log file stays within logLimitBytes: a checkpoint that finds it past a quarter of that
    // copies it back whole and truncates it (trying again while readers or a lock held elsewhere
    // keep it), requests come at least every eighth of it, and a commit that leaves it past half
    // waits for one checkpoint call; a single transaction larger than that passes it. A log that
    // the store's writer starts again from its beginning is cut to a quarter of the bound.
    static constexpr int kDefaultCheckpointRetryMs = 100;
    static constexpr long long kDefaultLogLimitBytes = 32LL << 20;
    void CheckpointOnAnotherThread(int pages, int retryDelayMs = kDefaultCheckpointRetryMs,
                                   long long logLimitBytes = kDefaultLogLimitBytes);
    // For tests, set before CheckpointOnAnotherThread: `during` runs on the checkpoint thread in
    // each of its calls, with its connection; `waiting` on this connection's thread each time it
    // finds a lock taken, before it waits for such a call to end.
    struct CheckpointProbe {
        std::function<void(sqlite3*)> during;
        std::function<void()> waiting;
    };
    void SetCheckpointProbe(CheckpointProbe probe);
    // Returns once every checkpoint requested so far has got through (a busy log is waited for).
    void WaitForCheckpoints();
    void SetCheckpointRetryDelay(int delayMs);
    // Called on the checkpoint thread after each request's passes with SQLite's result
    // (SQLITE_BUSY for a busy log, SQLITE_CANTOPEN when its connection did not open).
    using CheckpointObserver = std::function<void(int result)>;
    void SetCheckpointObserver(CheckpointObserver observer);

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    struct CachedStatement;
    class Checkpointer;

    std::unique_ptr<Statement> prepare(const std::string& sql, const std::vector<KXAttributeValue>& values);

    std::unique_ptr<sqlite3, Closer> mDb;
    std::string mPath;
    // Shared with the statements, which may outlive the connection.
    std::shared_ptr<std::atomic<bool>> mDamaged = std::make_shared<std::atomic<bool>>(false);
    // After mDb, so the kept statements are finalised before the handle closes.
    std::map<std::string, std::shared_ptr<CachedStatement>, std::less<>> mStatements;
    CheckpointProbe mCheckpointProbe;
    // Last, so its connection closes first and this one stays the file's last (the one whose
    // close checkpoints and removes the log, as without it).
    std::unique_ptr<Checkpointer> mCheckpointer;
};

}  // namespace kalvexo

#endif  // KALVEXO_SQLITE_H
