#include "store/kxdatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <utility>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "runtime/kxlog.h"
#include "store/kxtokencipher.h"

namespace kalvexo {

const char KEY_TABLE_NAME[] = "key";
const char COLUMN_KEY_KEY[] = "key";
const char PROFILE_TABLE_NAME[] = "profile";
const char COLUMN_PROFILE_USERNAME[] = "username";
const char COLUMN_PROFILE_TOKEN[] = "token";
const char COLUMN_PROFILE_TOKEN_SAVEDTIME[] = "token_savedtime";
const char COLUMN_PROFILE_ROSTER_VERSION[] = "rosterversion";
const char COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY[] = "publickey";
const char COLUMN_PROFILE_ENCRYPT_TYPE[] = "encrypt_type";
const char MSG_TABLE_NAME[] = "message";
const char COLUMN_MSG_ID[] = "msgid";
const char COLUMN_MSG_TIME[] = "msgtime";
const char COLUMN_MSG_DIRECTION[] = "msgdirection";
const char COLUMN_MSG_CONVERSATION[] = "conversation";
const char COLUMN_MSG_BODY[] = "msgbody";
const char COLUMN_MSG_ISREAD[] = "isread";
const char COLUMN_MSG_ISACKED[] = "isacked";
const char COLUMN_MSG_ISDELIVERED[] = "isdelivered";
const char COLUMN_MSG_ISLISTENED[] = "islistened";
const char COLUMN_MSG_STATUS[] = "status";
const char COLUMN_MSG_TYPE[] = "msgtype";
const char COLUMN_MSG_BODY_TYPE[] = "bodytype";
const char COLUMN_MSG_SERVERTIME[] = "servertime";
const char CONVERSATION_TABLE_NAME[] = "conversation";
const char COLUMN_CONVERSATION_ID[] = "id";
const char COLUMN_CONVERSATION_TYPE[] = "type";
const char COLUMN_CONVERSATION_EXT[] = "ext";
const char COLUMN_CONVERSATION_UNREADCOUNT[] = "unreadcount";
const char CONTACT_TABLE_NAME[] = "contact";
const char COLUMN_CONTACT_USERNAME[] = "username";
const char BLACKLIST_TABLE_NAME[] = "blacklist";
const char COLUMN_BLACKLIST_USERNAME[] = "username";
const char GROUP_TABLE_NAME[] = "group";
const char COLUMN_GROUP_ID[] = "groupid";
const char COLUMN_GROUP_SUBJECT[] = "groupsubject";
const char COLUMN_GROUP_DESCRIPTION[] = "groupdescription";
const char COLUMN_GROUP_STYLE[] = "groupstyle";
const char COLUMN_GROUP_MAXUSERSCOUNT[] = "maxuserscount";
const char COLUMN_GROUP_OWNER[] = "groupowner";
const char COLUMN_GROUP_ADMINLIST[] = "groupadmins";
const char COLUMN_GROUP_MEMBERTYPE[] = "groupmembertype";
const char COLUMN_GROUP_MEMBERLIST[] = "members";
const char COLUMN_GROUP_BANNEDLIST[] = "bannedlist";
const char COLUMN_GROUP_ISBLOCKED[] = "isblocked";
const char COLUMN_GROUP_MEMBERSCOUNT[] = "memberscount";
const char COLUMN_GROUP_INVITENEEDCONFIRM[] = "groupinviteneedconfirm";
const char COLUMN_GROUP_CUSTOM[] = "groupcustom";
const char CHATROOM_TABLE_NAME[] = "chatroom";
const char COLUMN_CHATROOM_ID[] = "chatroomid";
const char COLUMN_CHATROOM_OWNER[] = "chatroomowner";
const char COLUMN_CHATROOM_ADMINLIST[] = "chatroomadmins";
const char COLUMN_CHATROOM_MEMBERTYPE[] = "chatroommembertype";
const char COLUMN_CHATROOM_SUBJECT[] = "chatroomsubject";
const char COLUMN_CHATROOM_DESCRIPTION[] = "chatroomdescription";
const char GROUP_MEMBER_SEPARATOR[] = ",";

namespace {

constexpr int kCurrentVersion = 5;

// The exact texts of the version-5 schema, in the order they run.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS 'profile' (username TEXT PRIMARY KEY, token TEXT, token_savedtime INT8, "
    "rosterversion TEXT, publickey TEXT, encrypt_type INT1);",
    "CREATE TABLE IF NOT EXISTS message (msgid TEXT NOT NULL UNIQUE, msgtime INT8, msgdirection INT1, "
    "conversation TEXT NOT NULL, isread INT1, isacked INT1, isdelivered INT1, islistened INT1, status INT1, "
    "msgbody TEXT NOT NULL, msgtype INT1, bodytype INT1, servertime INT8);",
    "CREATE INDEX IF NOT EXISTS message_index ON message (conversation, servertime, msgtime);",
    "CREATE TABLE IF NOT EXISTS conversation (id TEXT NOT NULL UNIQUE, type INT1, ext TEXT, unreadcount "
    "INTEGER);",
    "CREATE TABLE IF NOT EXISTS contact (username TEXT PRIMARY KEY);",
    "CREATE TABLE IF NOT EXISTS blacklist (username TEXT PRIMARY KEY);",
    "CREATE TABLE IF NOT EXISTS 'group' (groupid TEXT NOT NULL UNIQUE, groupsubject TEXT, groupdescription "
    "TEXT, groupstyle INTEGER, maxuserscount INTEGER, groupinviteneedconfirm INT1, groupcustom TEXT, "
    "groupowner TEXT, groupadmins TEXT, groupmembertype INT1, members TEXT, bannedlist TEXT, isblocked "
    "INTEGER, memberscount INTEGER);",
    "CREATE TABLE IF NOT EXISTS 'chatroom' (chatroomid TEXT NOT NULL UNIQUE, chatroomowner TEXT, "
    "chatroomadmins TEXT, chatroommembertype INT1, chatroomsubject TEXT, chatroomdescription TEXT);",
};
const char kIndexStatement[] =
    "CREATE INDEX IF NOT EXISTS message_index ON message (conversation, servertime, msgtime);";

std::string versionStatement(int version) { return "PRAGMA user_version = " + std::to_string(version) + ";"; }

// SQLite's own mark for a checkpoint, in log frames (pages).
constexpr int kCheckpointPages = 1000;

// Write-ahead with normal syncing: a commit is appended to "<user>.db-wal" without a sync and
// survives a process kill; only checkpoints sync. An operating-system crash may roll back the last
// commits, never corrupt the file. A file that cannot switch keeps working in its journal mode.
// The checkpoints run on a thread of their own, so a received page's commit (on the connection
// thread) never waits for the log's copy back into the file and its syncs.
void useWriteAhead(Connection& connection, long long logLimit) {
    std::shared_ptr<Statement> mode = connection.MakeStmt("PRAGMA journal_mode=WAL;");
    const bool wal = mode && mode->Step() == SQLITE_ROW && std::string(mode->GetColumn(0)) == "wal";
    mode.reset();
    if (!wal || connection.StepSql("PRAGMA synchronous=NORMAL;") != SQLITE_DONE) {
        KXLog::getInstance()->getErrorLogStream()
            << "KXDatabase::open: write-ahead mode not set: " << connection.GetLastError();
        return;
    }
    connection.CheckpointOnAnotherThread(kCheckpointPages, Connection::kDefaultCheckpointRetryMs, logLimit);
}

// The mark of a clean close: one row holding the modification time (nanoseconds since the epoch)
// that the close gave the file once the engine's connection, the file's last, had closed. The
// open reads it, deletes it and moves the file's time away from it; a store without it (an older
// one, one whose engine ended without a close) or whose file has another time since (changed,
// damaged, put back from a copy) is read whole at its next open.
const char kCloseMarkTable[] = "cleanclose";

int64_t modificationTime(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
#if defined(__APPLE__)
    const struct timespec& time = info.st_mtimespec;
#else
    const struct timespec& time = info.st_mtim;
#endif
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool setModificationTime(const std::string& path, int64_t time) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time / 1000000000);
    times[1].tv_nsec = static_cast<long>(time % 1000000000);
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 && modificationTime(path) == time;
}

// Gives the file a time other than mark: now, or one past the mark when the clock reads the same.
bool moveTimeAway(const std::string& path, int64_t mark) {
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    if (now == mark) ++now;
    return now > 0 && setModificationTime(path, now);
}

// The time the last clean close left in the store; -1 when it has none.
int64_t closeMark(Connection& connection) {
    std::shared_ptr<Statement> table =
        connection.MakeStmt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?;",
                            {KXAttributeValue(kCloseMarkTable)});
    if (!table || table->Step() != SQLITE_ROW || table->GetColumn(0).GetInt() == 0) return -1;
    table.reset();
    std::shared_ptr<Statement> row =
        connection.MakeStmt(std::string("SELECT stamp FROM ") + kCloseMarkTable + ";");
    return row && row->Step() == SQLITE_ROW ? row->GetColumn(0).GetInt64() : -1;
}

}  // namespace

KXDatabase::KXDatabase(std::shared_ptr<KXPathUtil> pathUtil)
    : mPathUtil(std::move(pathUtil)),
      mCacheSweepAt(kCacheSweepMinimum),
      mDefaultCallback(std::make_shared<KXCallback>(
          mObserverHandle, [] { return true; }, [](std::shared_ptr<KXError>) { return true; }, [](int) {})) {}

KXDatabase::~KXDatabase() { close(); }

std::shared_ptr<KXPathUtil> KXDatabase::pathUtil() const {
    std::lock_guard<std::mutex> lock(mPathMutex);
    return mPathUtil;
}

std::string KXDatabase::currentUser() const {
    std::lock_guard<std::mutex> lock(mPathMutex);
    return mCurrentUser;
}

void KXDatabase::setCurrentUser(const std::string& user) {
    std::lock_guard<std::mutex> lock(mPathMutex);
    mCurrentUser = user;
}

bool KXDatabase::open(const std::string& user, const std::string& /*deviceUuid*/, bool flag) {
    if (flag) return false;
    KXLog::getInstance()->getDebugLogStream() << "KXDatabase::open ";
    std::lock_guard<std::recursive_mutex> lock(mMutex);

    const std::string previous = currentUser();
    if (mConnection && user == previous) {
        performMigrationIfNecessary();
        return true;
    }
    // Another user's live messages must not answer this user's loads.
    if (user != previous) clearMessageCache();
    closeConnection();

    const std::shared_ptr<KXPathUtil> paths = pathUtil();
    // dbPathForUser refuses (and logs) a name that would leave the database folder.
    const std::string path = paths ? paths->dbPathForUser(user) : std::string();
    // Known before the open, which makes the log and index of a write-ahead file when there are none.
    const bool hadLog = !path.empty() && KXPathUtil::isFileExist(path + "-wal");
    const bool hadIndex = !path.empty() && KXPathUtil::isFileExist(path + "-shm");
    // A file with a log or journal beside it was not closed by the engine.
    const int64_t fileTime =
        path.empty() || hadLog || KXPathUtil::isFileExist(path + "-journal") ? -1 : modificationTime(path);
    auto connection = std::make_unique<Connection>();
    if (path.empty() || !connection->open(path)) {
        setCurrentUser(std::string());
        return false;
    }
    // Read whole before anything is written: a damaged store is refused and left for the user to
    // restore, never taken for an empty one nor given a new schema. A file as the engine closed it
    // cleanly is not read again; damage met later fails the read that meets it.
    const bool closedCleanly = fileTime > 0 && closeMark(*connection) == fileTime;
    std::string problem;
    const int readable = closedCleanly ? SQLITE_OK : connection->CheckReadable(problem);
    if (Connection::IsCorruption(readable)) {
        KXLog::getInstance()->getErrorLogStream() << "KXDatabase::open: the store " << path
                                                  << " cannot be read (" << problem << "); it is left as it is";
        // A log that was there stays with its frames; what this open made goes again.
        if (hadLog) connection->KeepFilesOnClose();
        connection.reset();
        if (!hadLog && KXPathUtil::isFileExist(path + "-wal") && KXPathUtil::fileSize(path + "-wal") == 0) {
            (void)KXPathUtil::removeFile(path + "-wal");
            if (!hadIndex) (void)KXPathUtil::removeFile(path + "-shm");
        }
        setCurrentUser(std::string());
        return false;
    }
    if (readable != SQLITE_OK) {
        KXLog::getInstance()->getErrorLogStream()
            << "KXDatabase::open: the store " << path << " was not checked: " << problem;
    }
    useWriteAhead(*connection, mLogLimit);
    // The mark goes at once: until the next clean close the file is no longer the one closed.
    if (closedCleanly &&
        connection->StepSql(std::string("DELETE FROM ") + kCloseMarkTable + ";") != SQLITE_DONE) {
        KXLog::getInstance()->getErrorLogStream()
            << "KXDatabase::open: the close mark of " << path << " stays: " << connection->GetLastError();
    }
    // The deletion is in the log only, and the file keeps the mark's time until the first
    // checkpoint: a copy begun from here that keeps the file's time would be torn and marked. The
    // time moves away from the mark now; where it cannot, the deletion is copied into the file
    // before the session writes anything else there.
    if (closedCleanly && !moveTimeAway(path, fileTime)) {
        std::shared_ptr<Statement> checkpoint = connection->MakeStmt("PRAGMA wal_checkpoint(PASSIVE);");
        if (!checkpoint || checkpoint->Step() != SQLITE_ROW || checkpoint->GetColumn(0).GetInt() != 0 ||
            checkpoint->GetColumn(2).GetInt() != checkpoint->GetColumn(1).GetInt()) {
            KXLog::getInstance()->getErrorLogStream()
                << "KXDatabase::open: the file " << path << " keeps the close mark's time";
        }
    }
    mConnection = std::move(connection);
    if (getDBVersion() == 0) {
        mConnection->ExecuteSql([this](Connection& c) { createTableIfNotExist(c); });
    }
    setCurrentUser(user);
    performMigrationIfNecessary();
    return true;
}

void KXDatabase::close() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    closeConnection();
    clearMessageCache();
}

void KXDatabase::closeConnection() {
    mRowsUnderRunIds.clear();
    if (!mConnection) return;
    const std::string path = mConnection->GetPath();
    const int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // A store that met damage keeps no mark, so its next open reads it whole and refuses it.
    const bool marked =
        stamp > 0 && !mConnection->MetDamage() && !mConnection->InTransaction() &&
        runInTransaction("KXDatabase::close: the close mark", [&] {
            return mConnection->StepSql(std::string("CREATE TABLE IF NOT EXISTS ") + kCloseMarkTable +
                                        " (stamp INTEGER NOT NULL);") == SQLITE_DONE &&
                   mConnection->StepSql(std::string("DELETE FROM ") + kCloseMarkTable + ";") == SQLITE_DONE &&
                   mConnection->StepSql(
                       std::string("INSERT INTO ") + kCloseMarkTable + " (stamp) VALUES (?);",
                       {KXAttributeValue(static_cast<long long>(stamp))}) == SQLITE_DONE;
        });
    // The close copies the log into the file and removes it when this connection is the file's last;
    // only then is the file whole, and given the mark's time.
    mConnection.reset();
    if (marked && !KXPathUtil::isFileExist(path + "-wal") && !KXPathUtil::isFileExist(path + "-journal")) {
        (void)setModificationTime(path, stamp);
    }
}

void KXDatabase::updatePath(std::shared_ptr<KXPathUtil> pathUtil) {
    {
        std::lock_guard<std::mutex> lock(mPathMutex);
        mPathUtil = std::move(pathUtil);
    }
    // The key file lives under the path utility's folders; the next use reads the new one.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mTokenKey.empty()) mTokenCipher.reset();
}

void KXDatabase::setConfigManager(std::shared_ptr<KXConfigManager> manager) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::lock_guard<std::mutex> pathLock(mPathMutex);
    mConfigManager = std::move(manager);
}

// Without the database lock: a sent message asks for the options on the caller's thread, which
// must not wait for a commit (or a checkpoint) on another.
std::shared_ptr<KXConfigManager> KXDatabase::getConfigManager() {
    std::lock_guard<std::mutex> pathLock(mPathMutex);
    return mConfigManager;
}

void KXDatabase::clearMessageCache() {
    synchronize(mMessageCache, [this] {
        mMessageCache.clear();
        mCacheSweepAt = kCacheSweepMinimum;
    });
}

int KXDatabase::getDBVersion() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    int version = 0;
    if (mConnection) {
        std::shared_ptr<Statement> statement = mConnection->MakeStmt("PRAGMA user_version;");
        if (statement && statement->Step() == SQLITE_ROW)
            version = statement->GetColumn("user_version").GetInt();
    }
    KXLog::getInstance()->getDebugLogStream() << "KXDatabase::getDBVersion: " << version;
    return version;
}

std::string KXDatabase::sortColumn() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConfigManager) return COLUMN_MSG_SERVERTIME;
    const std::shared_ptr<KXChatConfigs> configs = mConfigManager->getChatConfigs();
    return !configs || configs->getSortMessageByServerTime() ? COLUMN_MSG_SERVERTIME : COLUMN_MSG_TIME;
}

// Schema, version and upgrades

bool KXDatabase::createSchema(Connection& connection) {
    bool ok = true;
    for (const char* statement : kSchema) {
        if (connection.StepSql(statement) != SQLITE_DONE) ok = false;
    }
    return ok;
}

void KXDatabase::createTableIfNotExist(Connection& connection) {
    // The version is set inside the same transaction, so a file either has the whole schema at
    // version 5 or nothing at version 0.
    if (connection.StepSql(kBeginWrite) == SQLITE_DONE && createSchema(connection) &&
        connection.StepSql(versionStatement(kCurrentVersion)) == SQLITE_DONE &&
        connection.StepSql("END TRANSACTION;") == SQLITE_DONE) {
        return;
    }
    if (connection.InTransaction()) connection.StepSql("ROLLBACK;");
    KXLog::getInstance()->getErrorLogStream() << "createTableIfNotExist failed, rolled back";
}

bool KXDatabase::setDBVersion(int version) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mConnection && mConnection->StepSql(versionStatement(version)) == SQLITE_DONE;
}

void KXDatabase::performMigrationIfNecessary() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const int version = getDBVersion();
    KXLog::getInstance()->getLogStream() << "performMigrationIfNecessary current DB version: " << version;
    // 0: the schema could not be created; the next open creates it again.
    if (version == 0 || version == kCurrentVersion) return;
    if (version > kCurrentVersion) {
        (void)setDBVersion(kCurrentVersion);
        return;
    }
    // Each step needs the ones before it; a failed step stops here and is retried at the next open.
    if (version < 2 && !performMigrationFromVersion1()) return;
    if (version < 3 && !performMigrationFromVersion2()) return;
    if (version < 4 && !performMigrationFromVersion3()) return;
    if (version < 5) (void)performMigrationFromVersion4();
}

bool KXDatabase::runMigrationStep(const char* name, int targetVersion,
                                  const std::function<bool()>& statements, bool logSuccess) {
    bool ok = false;
    if (mConnection) {
        ok = mConnection->StepSql(kBeginWrite) == SQLITE_DONE && statements() &&
             mConnection->StepSql(versionStatement(targetVersion)) == SQLITE_DONE &&
             mConnection->StepSql("END TRANSACTION;") == SQLITE_DONE;
        if (!ok && mConnection->InTransaction()) mConnection->StepSql("ROLLBACK;");
    }
    if (!ok || logSuccess) KXLog::getInstance()->getLogStream() << name << " run : " << ok;
    return ok;
}

bool KXDatabase::runInTransaction(const char* operation, const std::function<bool()>& statements) {
    if (mConnection->StepSql(kBeginWrite) == SQLITE_DONE && statements() &&
        mConnection->StepSql("END TRANSACTION;") == SQLITE_DONE) {
        return true;
    }
    KXLog::getInstance()->getErrorLogStream()
        << operation << " failed, rolled back: " << mConnection->GetLastError();
    if (mConnection->InTransaction()) (void)mConnection->StepSql("ROLLBACK;");
    return false;
}

bool KXDatabase::addColumn(const std::string& sql) {
    if (mConnection->StepSql(sql) == SQLITE_DONE) return true;
    // A column that is there already (a file upgraded by hand, a step retried) counts as added.
    return mConnection->GetLastError().find("duplicate column name") != std::string::npos;
}

bool KXDatabase::performMigrationFromVersion1() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return runMigrationStep("performMigrationFromVersion1", 2, [this] {
        return addColumn(std::string("ALTER TABLE ") + MSG_TABLE_NAME + " ADD " + COLUMN_MSG_SERVERTIME +
                         " INT8") &&
               mConnection->StepSql(std::string("UPDATE ") + MSG_TABLE_NAME + " SET " +
                                    COLUMN_MSG_SERVERTIME + " = " + COLUMN_MSG_TIME) == SQLITE_DONE;
    });
}

bool KXDatabase::performMigrationFromVersion2() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return runMigrationStep(
        "performMigrationFromVersion2", 3,
        [this] {
            return mConnection->StepSql("DROP INDEX IF EXISTS message_index;") == SQLITE_DONE &&
                   mConnection->StepSql(kIndexStatement) == SQLITE_DONE;
        },
        false);
}

bool KXDatabase::performMigrationFromVersion3() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return runMigrationStep("performMigrationFromVersion3", 4, [this] {
        const auto add = [this](const char* table, const char* column, const char* type) {
            return addColumn(std::string("ALTER TABLE '") + table + "' ADD " + column + " " + type);
        };
        return add(GROUP_TABLE_NAME, COLUMN_GROUP_ADMINLIST, "TEXT") &&
               add(GROUP_TABLE_NAME, COLUMN_GROUP_MEMBERTYPE, "INT1") &&
               add(GROUP_TABLE_NAME, COLUMN_GROUP_INVITENEEDCONFIRM, "INT1") &&
               add(GROUP_TABLE_NAME, COLUMN_GROUP_CUSTOM, "TEXT") &&
               add(CHATROOM_TABLE_NAME, COLUMN_CHATROOM_ADMINLIST, "TEXT") &&
               add(CHATROOM_TABLE_NAME, COLUMN_CHATROOM_MEMBERTYPE, "INT1");
    });
}

bool KXDatabase::performMigrationFromVersion4() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return runMigrationStep("performMigrationFromVersion4", 5, [this] {
        const std::string table = std::string("'") + PROFILE_TABLE_NAME + "'";
        return addColumn("ALTER TABLE " + table + " ADD " + COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY + " TEXT") &&
               addColumn("ALTER TABLE " + table + " ADD " + COLUMN_PROFILE_ENCRYPT_TYPE + " INT1") &&
               mConnection->StepSql("UPDATE " + table + " SET " + COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY +
                                        "=? WHERE " + COLUMN_PROFILE_USERNAME + "=?",
                                    {KXAttributeValue(""), KXAttributeValue(currentUser())}) == SQLITE_DONE;
    });
}

void KXDatabase::resetDB() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection) return;
    // rosterversion, roster and token are tables of older files.
    static const char* const kTables[] = {"message", "conversation", "contact", "blacklist", "rosterversion",
                                          "roster",  "'group'",      "token",   "chatroom"};
    Connection& connection = *mConnection;
    bool ok = connection.StepSql(kBeginWrite) == SQLITE_DONE;
    for (const char* table : kTables) {
        if (ok && connection.StepSql(std::string("DROP TABLE IF EXISTS ") + table) != SQLITE_DONE) ok = false;
    }
    ok = ok && createSchema(connection) &&
         connection.StepSql(versionStatement(kCurrentVersion)) == SQLITE_DONE &&
         connection.StepSql("END TRANSACTION;") == SQLITE_DONE;
    if (!ok) {
        if (connection.InTransaction()) connection.StepSql("ROLLBACK;");
        KXLog::getInstance()->getErrorLogStream() << "resetDB failed, rolled back";
    }
    clearMessageCache();
}

void KXDatabase::createPasswordTableIfNotExist(Connection& connection) {
    connection.StepSql(kBeginWrite);
    connection.StepSql("CREATE TABLE IF NOT EXISTS 'key' (key TEXT PRIMARY KEY);");
    connection.StepSql("END TRANSACTION;");
}

void KXDatabase::setBatchInsertObserver(BatchObserver observer) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mBatchObserver = std::move(observer);
}

void KXDatabase::setLogLimit(long long bytes) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mLogLimit = bytes;
}

void KXDatabase::withConnection(const std::function<void(Connection&)>& fn) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mConnection) fn(*mConnection);
}

}  // namespace kalvexo
