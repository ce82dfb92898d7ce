#include "store/sqlite.h"

#include <sqlite3.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "runtime/kxlog.h"

namespace kalvexo {

namespace {

const char* errorText(sqlite3* db) { return db ? sqlite3_errmsg(db) : "no connection"; }

void deleteText(void* text) { delete[] static_cast<char*>(text); }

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

Statement::Statement(sqlite3* db, sqlite3_stmt* statement) : mDb(db), mStatement(statement) {}

Statement::~Statement() {
    mColumnIndex.reset();
    sqlite3_finalize(mStatement);
}

int Statement::Step() { return sqlite3_step(mStatement); }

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

Connection::Connection() = default;

Connection::~Connection() = default;

bool Connection::open(const std::string& path) {
    const int initialized = sqlite3_initialize();
    if (initialized != SQLITE_OK) {
        KXLog::getInstance()->getErrorLogStream() << "Failed to initialize sqlite3 library: " << initialized;
        return false;
    }
    mStatements.clear();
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
    return std::make_unique<Statement>(mDb.get(), raw);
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

int Connection::GetLastExtendedErrorCode() const {
    return mDb ? sqlite3_extended_errcode(mDb.get()) : SQLITE_MISUSE;
}

bool Connection::InTransaction() const { return mDb && sqlite3_get_autocommit(mDb.get()) == 0; }

}  // namespace kalvexo
