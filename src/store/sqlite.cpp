#include "store/sqlite.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/kxlog.h"
#include "runtime/kxthreadstart.h"

namespace kalvexo {

namespace {

const char* errorText(sqlite3* db) { return db ? sqlite3_errmsg(db) : "no connection"; }

void deleteText(void* text) { delete[] static_cast<char*>(text); }

const char* fileName(sqlite3* db) {
    const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
    return name && *name ? name : "(no file)";
}

// A damaged store is never to pass for an empty one: every read that meets the damage says so.
void logDamage(sqlite3* db, int code) {
    KXLog::getInstance()->getErrorLogStream() << "the store " << fileName(db) << " cannot be read (" << code
                                              << ", " << errorText(db) << "); it is left as it is";
}

}  // namespace

// Column

bool Column::isReadable() const {
    return mStatement && mIndex >= 0 && mIndex < sqlite3_data_count(mStatement);
}

const char* Column::GetText() const {
    if (!isReadable()) return nullptr;
    return reinterpret_cast<const char*>(sqlite3_column_text(mStatement, mIndex));
}

int Column::GetInt() const { return isReadable() ? sqlite3_column_int(mStatement, mIndex) : 0; }

long long Column::GetInt64() const {
    return isReadable() ? static_cast<long long>(sqlite3_column_int64(mStatement, mIndex)) : 0;
}

bool Column::IsNull() const {
    return !isReadable() || sqlite3_column_type(mStatement, mIndex) == SQLITE_NULL;
}

Column::operator std::string() const {
    if (!isReadable()) return std::string();
    const unsigned char* text = sqlite3_column_text(mStatement, mIndex);
    if (!text) return std::string();
    // The byte count, not strlen: a text may hold NUL bytes.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(mStatement, mIndex)));
}

// Statement

Statement::Statement(sqlite3* db, sqlite3_stmt* statement, std::shared_ptr<std::atomic<bool>> damaged)
    : mDb(db), mStatement(statement), mDamaged(std::move(damaged)) {}

Statement::~Statement() {
    mColumnIndex.reset();
    sqlite3_finalize(mStatement);
}

int Statement::Step() {
    const int rc = sqlite3_step(mStatement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && Connection::IsCorruption(rc)) {
        logDamage(mDb, rc);
        if (mDamaged) *mDamaged = true;
    }
    return rc;
}

Column Statement::GetColumn(int index) { return Column(mStatement, index); }

Column Statement::GetColumn(const std::string& name) { return GetColumn(name.c_str()); }

Column Statement::GetColumn(const char* name) { return Column(mStatement, columnIndex(name)); }

const int* Statement::ColumnPositions(const char* const* names, size_t count) {
    if (mPositionsOf != names || mPositions.size() != count) {
        mPositions.resize(count);
        for (size_t i = 0; i < count; ++i) mPositions[i] = columnIndex(names[i]);
        mPositionsOf = names;
    }
    return mPositions.data();
}

int Statement::columnIndex(const char* name) {
    if (!mColumnIndex) {
        mColumnIndex = std::make_unique<std::map<std::string, int, std::less<>>>();
        const int count = sqlite3_column_count(mStatement);
        for (int i = 0; i < count; ++i) {
            const char* columnName = sqlite3_column_name(mStatement, i);
            // emplace keeps the first of two equal names.
            if (columnName) mColumnIndex->emplace(columnName, i);
        }
    }
    const auto found = name ? mColumnIndex->find(std::string_view(name)) : mColumnIndex->end();
    return found == mColumnIndex->end() ? -1 : found->second;
}

// Bound values can be secrets (tokens, keys, message text): the failure lines name the kind and
// the position only.
void Statement::Bind(int position, int value) {
    if (sqlite3_bind_int(mStatement, position, value) != SQLITE_OK) {
        KXLog::getInstance()->getErrorLogStream()
            << "Failed to bind int: [value withheld] to position " << position << ", " << errorText(mDb);
    }
}

void Statement::Bind(int position, long long value) {
    if (sqlite3_bind_int64(mStatement, position, static_cast<sqlite3_int64>(value)) != SQLITE_OK) {
        KXLog::getInstance()->getErrorLogStream()
            << "Failed to bind sqlite3_int64: [value withheld] to position " << position << ", "
            << errorText(mDb);
    }
}

void Statement::Bind(int position, const std::string& value) {
    char* copy = new char[value.size() + 1];
    std::memcpy(copy, value.data(), value.size());
    copy[value.size()] = '\0';
    // SQLite owns the copy from here on and releases it through deleteText, also on failure.
    if (sqlite3_bind_text64(mStatement, position, copy, value.size(), deleteText, SQLITE_UTF8) != SQLITE_OK) {
        KXLog::getInstance()->getErrorLogStream()
            << "Failed to bind string: \"[value withheld]\" to position " << position << ", "
            << errorText(mDb);
    }
}

void Statement::BindBorrowed(int position, const std::string& value) {
    if (sqlite3_bind_text64(mStatement, position, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) !=
        SQLITE_OK) {
        KXLog::getInstance()->getErrorLogStream()
            << "Failed to bind string: \"[value withheld]\" to position " << position << ", "
            << errorText(mDb);
    }
}

void Statement::BindNull(int position) {
    if (sqlite3_bind_null(mStatement, position) != SQLITE_OK) {
        KXLog::getInstance()->getErrorLogStream()
            << "Failed to bind NULL to position " << position << ", " << errorText(mDb);
    }
}

bool Statement::Reset() {
    const int rc = sqlite3_reset(mStatement);
    sqlite3_clear_bindings(mStatement);
    return rc == SQLITE_OK;
}

// Connection

void Connection::Closer::operator()(sqlite3* db) const {
    // close_v2: statements that are still held keep the handle alive until they are finalised,
    // instead of the close failing and leaking the handle.
    sqlite3_close_v2(db);
}

// The checkpoint of a write-ahead file on a thread of its own. The committing connection's log
// hook tells it how many frames the log holds; a passive checkpoint then runs on a second
// connection to the same file, so the commit that crossed the mark returns without copying pages
// back or syncing. The syncs are those of the checkpoint the commit would have run.
//
// A passive checkpoint still takes the log's write lock for a moment at times (SQLite does so to
// read the log's header again when a commit changed it under the read), and the store's connection
// keeps no busy time-out: a write refused then is tried again once that call of the checkpointer
// has ended, so the store never refuses its own write because of its own checkpoint.
//
// The log is cut as well: a checkpoint that finds it past its cut mark (a quarter of the bound)
// copies the rest back and truncates it, waiting a moment for the store's write and for readers
// still in the log, and tries again later when they stay. A commit that leaves the log past half
// the bound waits for one checkpoint call, so a checkpoint thread that fell behind catches up
// before the log reaches its bound.
class Connection::Checkpointer {
public:
    Checkpointer(std::string path, int pages, int cutFrames, int urgentFrames, CheckpointProbe probe,
                 int retryDelayMs)
        : mPath(std::move(path)),
          mPages(pages),
          mCutFrames(cutFrames),
          mUrgentFrames(urgentFrames),
          mProbe(std::move(probe)),
          mRetryDelayMs(retryDelayMs) {}

    ~Checkpointer() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWake.notify_one();
        mLeft.notify_all();
        if (mThread.joinable()) mThread.join();
    }

    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // After each commit, on the committing thread, with the frames now in the log. One request per
    // `pages` new frames: a log that a checkpoint could not reset (commits came in meanwhile) is
    // not checkpointed again after every commit.
    // Past the urgent mark, the commit waits until a call begun after its request has ended.
    void committed(int frames) {
        if (frames < mPages) return;
        if (mRequestedAt != 0 && frames >= mRequestedAt && frames < mRequestedAt + mPages) return;
        mRequestedAt = frames;
        std::unique_lock<std::mutex> lock(mMutex);
        mPending = true;
        try {
            if (!mThread.joinable()) mThread = KXThreadStart::start([this] { run(); });
        } catch (const std::system_error& error) {
            // The commit stands; the checkpoint is asked for again after the next pages.
            mPending = false;
            const std::string failure = KXThreadStart::describe("store checkpoint", error);
            lock.unlock();
            KXLog::getInstance()->getErrorLogStream() << failure << "; the checkpoint waits for later commits";
            return;
        }
        mWake.notify_one();
        if (frames < mUrgentFrames) return;
        const unsigned long awaited = mCalls + 1;
        mLeft.wait(lock, [&] { return mEnded >= awaited || mStop; });
    }

    // The busy handler of the committing connection, for a lock it found taken (count: the
    // earlier refusals of the same lock). True, once the call under way here has ended, when this
    // thread may have held the lock: it was in a call then, or has begun one since the last look,
    // or (at the first refusal) has been started at all. Else false: another process holds it.
    bool mayHaveHeld(int count) {
        if (mProbe.waiting) mProbe.waiting();
        std::unique_lock<std::mutex> lock(mMutex);
        const bool held = mCalling || (count == 0 ? mCalls != 0 : mCalls != mSeenCalls);
        // Never waits on the committing connection (its own busy wait is bounded): the wait ends.
        mLeft.wait(lock, [this] { return !mCalling; });
        mSeenCalls = mCalls;
        return held;
    }

    void waitIdle() {
        std::unique_lock<std::mutex> lock(mMutex);
        mIdle.wait(lock, [this] { return (!mPending && !mWorking) || !mThread.joinable(); });
    }

    void setRetryDelayMs(int delayMs) {
        std::lock_guard<std::mutex> lock(mMutex);
        mRetryDelayMs = delayMs;
    }

    void setObserver(Connection::CheckpointObserver observer) {
        std::lock_guard<std::mutex> lock(mMutex);
        mObserver = std::move(observer);
    }

private:
    // The longest wait before a busy log is tried again, in retry delays.
    static constexpr int kMaxBackoff = 64;

    void run() {
#if defined(__APPLE__)
        pthread_setname_np("StoreCheckpoint");
#elif defined(__linux__)
        // Its own name, not the committing thread's it would inherit.
        pthread_setname_np(pthread_self(), "StoreCheckpoint");
#endif
        sqlite3* db = nullptr;
        int64_t delayMs = 0;
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [this] { return mPending || mStop; });
            if (mStop) break;
            mPending = false;
            mWorking = true;
            mCalling = true;
            ++mCalls;
            lock.unlock();
            if (!db) db = openSecond();
            if (db && mProbe.during) mProbe.during(db);
            const int result = db ? checkpoint(db) : SQLITE_CANTOPEN;
            lock.lock();
            mCalling = false;
            ++mEnded;
            mLeft.notify_all();
            if (mObserver) {
                const Connection::CheckpointObserver observer = mObserver;
                lock.unlock();
                observer(result);
                lock.lock();
            }
            // A busy log (another connection's checkpoint, or a commit rewriting the log's index as
            // it was read) is tried again, later each time, until a pass gets through: the next
            // request may be 1,000 frames away, and the log keeps growing until then.
            if ((result == SQLITE_BUSY || !db) && !mPending && !mStop) {
                delayMs = delayMs == 0 ? mRetryDelayMs
                                       : std::min<int64_t>(delayMs * 2, int64_t{mRetryDelayMs} * kMaxBackoff);
                mWake.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return mPending || mStop; });
                mPending = true;
                continue;
            }
            if (result != SQLITE_BUSY && db) delayMs = 0;
            mWorking = mPending;
            if (!mWorking) mIdle.notify_all();
        }
        mWorking = false;
        mPending = false;
        mIdle.notify_all();
        lock.unlock();
        if (db) sqlite3_close_v2(db);
    }

    // A passive pass copies the frames there were when it began; frames committed meanwhile keep
    // the log from being reset (and the file unsynced), so a few more passes follow while commits
    // came in. A pass with nothing new to copy costs no sync. A log still past the cut mark is
    // then copied back whole and truncated: that pass holds the store's writes off for the few
    // frames the passive ones left (SQLite's own wait, bounded by kCutWaitMs, for the write in
    // progress and for readers still in the log). Answers the last pass's result.
    int checkpoint(sqlite3* db) {
        constexpr int kPasses = 4;
        int before = -1;
        int frames = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            int copied = 0;
            const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
            if (rc == SQLITE_BUSY) return rc;
            if (rc != SQLITE_OK) {
                KXLog::getInstance()->getErrorLogStream() << "checkpoint failed: " << errorText(db);
                return rc;
            }
            if (frames == before && copied == frames) break;
            before = frames;
        }
        if (frames < mCutFrames) return SQLITE_OK;
        sqlite3_busy_timeout(db, kCutWaitMs);
        const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(db, 0);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
            KXLog::getInstance()->getErrorLogStream() << "checkpoint failed: " << errorText(db);
        }
        return rc;
    }

    sqlite3* openSecond() {
        sqlite3* db = nullptr;
        // The file exists (the committing connection has it open): never created here.
        if (sqlite3_open_v2(mPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            KXLog::getInstance()->getErrorLogStream() << "checkpoint connection not opened: " << errorText(db);
            sqlite3_close_v2(db);
            return nullptr;
        }
        return db;
    }

    // The longest the cutting pass waits for the store's write or a reader (SQLite's busy wait).
    static constexpr int kCutWaitMs = 250;

    const std::string mPath;
    const int mPages;
    const int mCutFrames;
    const int mUrgentFrames;
    const CheckpointProbe mProbe;
    int mRequestedAt = 0;  // the committing thread's alone (commits are serialised by the store)
    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mLeft;  // a call on the second connection has ended
    std::condition_variable mIdle;
    int mRetryDelayMs;      // guarded by mMutex
    Connection::CheckpointObserver mObserver;  // guarded by mMutex; called without it
    bool mPending = false;  // guarded by mMutex
    bool mWorking = false;  // guarded by mMutex: a request taken and not yet done
    bool mStop = false;     // guarded by mMutex
    bool mCalling = false;  // guarded by mMutex: a call on the second connection is under way
    unsigned long mCalls = 0;      // guarded by mMutex: calls begun
    unsigned long mEnded = 0;      // guarded by mMutex: calls ended
    unsigned long mSeenCalls = 0;  // guarded by mMutex: mCalls at the busy handler's last look
    std::thread mThread;    // started under mMutex
};

Connection::Connection() = default;

Connection::~Connection() {
    // A statement a holder still keeps could commit after this; it must not reach the
    // checkpointer then.
    if (mDb) {
        sqlite3_wal_hook(mDb.get(), nullptr, nullptr);
        sqlite3_busy_handler(mDb.get(), nullptr, nullptr);
    }
}

void Connection::SetCheckpointProbe(CheckpointProbe probe) { mCheckpointProbe = std::move(probe); }

void Connection::CheckpointOnAnotherThread(int pages, int retryDelayMs, long long logLimitBytes) {
    if (!mDb || pages <= 0) return;
    // The marks in frames (a page and its 24-byte frame header); the log's own header is 32 bytes.
    long long pageSize = 4096;
    std::shared_ptr<Statement> size = MakeStmt("PRAGMA page_size;");
    if (size && size->Step() == SQLITE_ROW) pageSize = std::max(512LL, size->GetColumn(0).GetInt64());
    size.reset();
    const long long limitFrames = std::max(8LL, (logLimitBytes - 32) / (pageSize + 24));
    const int cutFrames = static_cast<int>(limitFrames / 4);
    const int urgentFrames = static_cast<int>(limitFrames / 2);
    pages = static_cast<int>(std::min<long long>(pages, limitFrames / 8));
    // A log the store's writer starts again from its beginning (once a checkpoint copied all of it)
    // keeps the length it had; it is cut to the cut mark at that commit.
    (void)StepSql("PRAGMA journal_size_limit = " + std::to_string(logLimitBytes / 4) + ";");
    mCheckpointer =
        std::make_unique<Checkpointer>(mPath, pages, cutFrames, urgentFrames, mCheckpointProbe, retryDelayMs);
    sqlite3_busy_handler(
        mDb.get(),
        [](void* checkpointer, int count) {
            return static_cast<Checkpointer*>(checkpointer)->mayHaveHeld(count) ? 1 : 0;
        },
        mCheckpointer.get());
    sqlite3_wal_hook(
        mDb.get(),
        [](void* checkpointer, sqlite3*, const char*, int frames) {
            static_cast<Checkpointer*>(checkpointer)->committed(frames);
            return SQLITE_OK;
        },
        mCheckpointer.get());
}

void Connection::WaitForCheckpoints() {
    if (mCheckpointer) mCheckpointer->waitIdle();
}

void Connection::SetCheckpointRetryDelay(int delayMs) {
    if (mCheckpointer) mCheckpointer->setRetryDelayMs(delayMs);
}

void Connection::SetCheckpointObserver(CheckpointObserver observer) {
    if (mCheckpointer) mCheckpointer->setObserver(std::move(observer));
}

bool Connection::open(const std::string& path) {
    const int initialized = sqlite3_initialize();
    if (initialized != SQLITE_OK) {
        KXLog::getInstance()->getErrorLogStream() << "Failed to initialize sqlite3 library: " << initialized;
        return false;
    }
    // The old handle's checkpoint thread ends before the handle does.
    if (mDb) {
        sqlite3_wal_hook(mDb.get(), nullptr, nullptr);
        sqlite3_busy_handler(mDb.get(), nullptr, nullptr);
    }
    mCheckpointer.reset();
    mStatements.clear();
    mPath = path;
    mDamaged = std::make_shared<std::atomic<bool>>(false);
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    mDb.reset(db);
    if (opened != SQLITE_OK) {
        KXLog::getInstance()->getErrorLogStream() << "Failed to open conn: " << opened;
        return false;
    }
    KXLog::getInstance()->getErrorLogStream() << "sqlite version: " << sqlite3_libversion();
    return true;
}

bool Connection::IsCorruption(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

int Connection::CheckReadable(std::string& problem) {
    problem.clear();
    if (!mDb) {
        problem = "no connection";
        return SQLITE_MISUSE;
    }
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(mDb.get(), "PRAGMA quick_check;", -1, &raw, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(raw);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
            problem = text ? text : "";
            rc = problem == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
            if (rc == SQLITE_OK) problem.clear();
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK && problem.empty()) problem = errorText(mDb.get());
    if (IsCorruption(rc)) *mDamaged = true;
    sqlite3_finalize(raw);
    return rc;
}

void Connection::KeepFilesOnClose() {
    if (mDb) (void)sqlite3_db_config(mDb.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

std::shared_ptr<Statement> Connection::MakeStmt(std::string sql) {
    return MakeStmt(sql, std::vector<KXAttributeValue>());
}

// One kept statement and whether a holder has it now.
struct Connection::CachedStatement {
    std::shared_ptr<Statement> statement;
    bool inUse = false;
};

namespace {

// What a holder of a kept statement owns: letting it go readies the statement for the next use.
// It holds the statement itself too, so a connection closed first never finalises it under the
// holder (close_v2 keeps the handle until then).
template <typename Entry>
struct Lease {
    std::shared_ptr<Entry> entry;
    std::shared_ptr<Statement> statement;
    ~Lease() {
        (void)statement->Reset();
        entry->inUse = false;
    }
};

}  // namespace

std::shared_ptr<Statement> Connection::CachedStmt(const std::string& sql,
                                                  const std::vector<KXAttributeValue>& values) {
    auto found = mStatements.find(sql);
    if (found == mStatements.end()) {
        std::unique_ptr<Statement> prepared = prepare(sql, std::vector<KXAttributeValue>());
        if (!prepared) return nullptr;
        auto entry = std::make_shared<CachedStatement>();
        entry->statement = std::move(prepared);
        found = mStatements.emplace(sql, std::move(entry)).first;
    }
    const std::shared_ptr<CachedStatement>& entry = found->second;
    // A nested call while the kept one is stepped by a caller further up.
    if (entry->inUse) return MakeStmt(sql, values);
    sqlite3_stmt* raw = entry->statement->Handle();
    for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i].bind(raw, static_cast<int>(i) + 1)) {
            KXLog::getInstance()->getErrorLogStream()
                << "Failed to bind type: " << static_cast<int>(values[i].type()) << " to position "
                << static_cast<unsigned long>(i) << ", " << errorText(mDb.get());
            (void)entry->statement->Reset();
            return nullptr;
        }
    }
    entry->inUse = true;
    auto lease = std::make_shared<Lease<CachedStatement>>();
    lease->entry = entry;
    lease->statement = entry->statement;
    Statement* statement = lease->statement.get();
    return std::shared_ptr<Statement>(std::move(lease), statement);
}

std::shared_ptr<Statement> Connection::MakeStmt(const std::string& sql,
                                                const std::vector<KXAttributeValue>& values) {
    std::unique_ptr<Statement> statement = prepare(sql, values);
    if (!statement) return nullptr;
    return std::shared_ptr<Statement>(std::move(statement));
}

std::unique_ptr<Statement> Connection::prepare(const std::string& sql,
                                               const std::vector<KXAttributeValue>& values) {
    if (!mDb) {
        KXLog::getInstance()->getErrorLogStream()
            << "sqlite failed to prepare statement (" << sql << "): " << SQLITE_MISUSE << ", no connection";
        return nullptr;
    }
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(mDb.get(), sql.c_str(), -1, &raw, nullptr);
    if (prepared != SQLITE_OK || raw == nullptr) {
        sqlite3_finalize(raw);
        KXLog::getInstance()->getErrorLogStream() << "sqlite failed to prepare statement (" << sql
                                                  << "): " << prepared << ", " << errorText(mDb.get());
        // A schema that does not read is damage too.
        if (IsCorruption(prepared)) {
            logDamage(mDb.get(), prepared);
            *mDamaged = true;
        }
        return nullptr;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const KXAttributeValue value = values[i];
        if (!value.bind(raw, static_cast<int>(i) + 1)) {
            // The number is the value's index in the list, one below the parameter it went to.
            KXLog::getInstance()->getErrorLogStream()
                << "Failed to bind type: " << static_cast<int>(value.type()) << " to position "
                << static_cast<unsigned long>(i) << ", " << errorText(mDb.get());
            sqlite3_finalize(raw);
            return nullptr;
        }
    }
    return std::make_unique<Statement>(mDb.get(), raw, mDamaged);
}

int Connection::StepSql(std::string sql) { return StepSql(sql, std::vector<KXAttributeValue>()); }

int Connection::StepSql(const std::string& sql, const std::vector<KXAttributeValue>& values) {
    std::shared_ptr<Statement> statement = MakeStmt(sql, values);
    if (!statement) return SQLITE_ERROR;
    return statement->Step();
}

void Connection::ExecuteSql(std::function<void(Connection&)> fn) { fn(*this); }

long long Connection::GetLastInsertId() {
    return static_cast<long long>(sqlite3_last_insert_rowid(mDb.get()));
}

std::string Connection::GetLastError() const { return errorText(mDb.get()); }

bool IsContentRefusal(int resultCode) {
    switch (resultCode & 0xff) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
            return true;
        default:
            return false;
    }
}

int Connection::GetLastExtendedErrorCode() const {
    return mDb ? sqlite3_extended_errcode(mDb.get()) : SQLITE_MISUSE;
}

bool Connection::InTransaction() const { return mDb && sqlite3_get_autocommit(mDb.get()) == 0; }

}  // namespace kalvexo
