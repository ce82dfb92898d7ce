// The profile row: login token (protected at rest), roster version and encryption information.

#include <sqlite3.h>

#include <utility>

#include "store/kxdatabase.h"
#include "runtime/kxlog.h"
#include "store/kxtokencipher.h"

namespace kalvexo {

namespace {

const char kTokenKeyFile[] = "token.key";

}  // namespace

const KXTokenCipher* KXDatabase::tokenCipher() {
    if (!mTokenCipher) {
        if (!mTokenKey.empty()) {
            mTokenCipher = KXTokenCipher::fromKey(mTokenKey);
        } else if (const std::shared_ptr<KXPathUtil> paths = pathUtil()) {
            // Beside the database folder, never inside the database file: a copied .db without it
            // holds no usable token.
            mTokenCipher = KXTokenCipher::fromKeyFile(paths->dbPasswordPath() + "/" + kTokenKeyFile);
        }
    }
    return mTokenCipher.get();
}

bool KXDatabase::setTokenKey(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (key.empty()) {
        mTokenKey.clear();
        mTokenCipher.reset();
        return true;
    }
    std::unique_ptr<KXTokenCipher> cipher = KXTokenCipher::fromKey(key);
    if (!cipher) return false;
    mTokenKey = key;
    mTokenCipher = std::move(cipher);
    return true;
}

std::string KXDatabase::getRosterVersion() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection) return std::string();
    std::shared_ptr<Statement> statement =
        mConnection->MakeStmt(std::string("SELECT * FROM ") + PROFILE_TABLE_NAME);
    if (!statement || statement->Step() != SQLITE_ROW) return std::string();
    return statement->GetColumn(COLUMN_PROFILE_ROSTER_VERSION);
}

bool KXDatabase::saveRosterVersion(const std::string& version) {
    // The user is read under the database lock: an open() for another user in between would
    // otherwise get this user's row in its file.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const std::string user = currentUser();
    KXLog::getInstance()->getDebugLogStream() << "saveRosterVersion(): user: " << user;
    if (!mConnection) return false;
    // An upsert: a version saved before the first token save makes the row instead of being lost.
    static const std::string sql =
        std::string("INSERT INTO ") + PROFILE_TABLE_NAME + " (" + COLUMN_PROFILE_USERNAME + ", " +
        COLUMN_PROFILE_ROSTER_VERSION + ", " + COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY + ", " +
        COLUMN_PROFILE_ENCRYPT_TYPE + ") VALUES (?, ?, '', 0) ON CONFLICT(" + COLUMN_PROFILE_USERNAME +
        ") DO UPDATE SET " + COLUMN_PROFILE_ROSTER_VERSION + "=excluded." + COLUMN_PROFILE_ROSTER_VERSION;
    // Prepared once per connection: every added contact stores its version.
    std::shared_ptr<Statement> statement =
        mConnection->CachedStmt(sql, {KXAttributeValue(user), KXAttributeValue(version)});
    return statement && statement->Step() == SQLITE_DONE;
}

bool KXDatabase::saveToken(const std::string& user, const std::string& token, int64_t time) {
    KXLog::getInstance()->getDebugLogStream()
        << "saveToken(): user: " << user << " time: " << static_cast<long long>(time);
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    bool result = false;
    if (mConnection) {
        const std::string owner = currentUser();
        const KXTokenCipher* cipher = tokenCipher();
        std::string sealed;
        if (cipher && cipher->protect(token, owner, sealed)) {
            // One statement: the roster version and the encryption information of the row stay as
            // they are, whatever another thread wrote meanwhile; NULLs left by older files become
            // "" and 0.
            const std::string sql =
                std::string("INSERT INTO '") + PROFILE_TABLE_NAME + "' (" + COLUMN_PROFILE_USERNAME + ", " +
                COLUMN_PROFILE_TOKEN + ", " + COLUMN_PROFILE_TOKEN_SAVEDTIME + ", " +
                COLUMN_PROFILE_ROSTER_VERSION + ", " + COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY + ", " +
                COLUMN_PROFILE_ENCRYPT_TYPE + ") VALUES(?, ?, ?, '', '', 0) ON CONFLICT(" +
                COLUMN_PROFILE_USERNAME + ") DO UPDATE SET " + COLUMN_PROFILE_TOKEN + "=excluded." +
                COLUMN_PROFILE_TOKEN + ", " + COLUMN_PROFILE_TOKEN_SAVEDTIME + "=excluded." +
                COLUMN_PROFILE_TOKEN_SAVEDTIME + ", " + COLUMN_PROFILE_ROSTER_VERSION + "=COALESCE(" +
                COLUMN_PROFILE_ROSTER_VERSION + ", ''), " + COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY + "=COALESCE(" +
                COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY + ", ''), " + COLUMN_PROFILE_ENCRYPT_TYPE + "=COALESCE(" +
                COLUMN_PROFILE_ENCRYPT_TYPE + ", 0)";
            result =
                mConnection->StepSql(sql, {KXAttributeValue(owner), KXAttributeValue(sealed),
                                           KXAttributeValue(static_cast<long long>(time))}) == SQLITE_DONE;
        } else {
            // Never fall back to storing the token in clear.
            KXLog::getInstance()->getErrorLogStream() << "saveToken(): no token key, token not stored";
        }
    }
    KXLog::getInstance()->getDebugLogStream() << "savetoken() result: " << result;
    return result;
}

bool KXDatabase::getToken(const std::string& user, std::string& token, int64_t& time) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || user.empty()) return false;
    std::shared_ptr<Statement> statement = mConnection->MakeStmt(
        std::string("SELECT * FROM ") + PROFILE_TABLE_NAME + " WHERE " + COLUMN_PROFILE_USERNAME + "=?",
        {KXAttributeValue(user)});
    if (!statement || statement->Step() != SQLITE_ROW) return false;
    const std::string stored = statement->GetColumn(COLUMN_PROFILE_TOKEN);
    std::string clear;
    if (KXTokenCipher::isProtected(stored)) {
        const KXTokenCipher* cipher = tokenCipher();
        if (!cipher || cipher->open(stored, user, clear) != KXTokenCipher::OpenResult::Opened) {
            // Handing out the protected text, or anything else, would make a login fail for no
            // clear reason; as no token, a fresh one is fetched.
            KXLog::getInstance()->getErrorLogStream() << "getToken(): stored token does not authenticate";
            return false;
        }
    } else {
        clear = stored;
    }
    token = std::move(clear);
    time = statement->GetColumn(COLUMN_PROFILE_TOKEN_SAVEDTIME).GetInt64();
    return true;
}

bool KXDatabase::getEncryptionInfo(std::string& publicKey, int& type) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection) return false;
    std::shared_ptr<Statement> statement =
        mConnection->MakeStmt(std::string("SELECT * FROM ") + PROFILE_TABLE_NAME);
    if (!statement || statement->Step() != SQLITE_ROW) return false;
    type = statement->GetColumn(COLUMN_PROFILE_ENCRYPT_TYPE).GetInt();
    const Column key = statement->GetColumn(COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY);
    if (key.IsNull()) {
        KXLog::getInstance()->getDebugLogStream() << "getEncryptionInfo: db upgrade maybe fail";
        return false;
    }
    publicKey = static_cast<std::string>(key);
    return true;
}

bool KXDatabase::saveEncryptionInfo(const std::string& publicKey, int type) {
    // The user is read under the database lock: an open() for another user in between would
    // otherwise get this user's row in its file.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const std::string user = currentUser();
    KXLog::getInstance()->getDebugLogStream() << "saveEncryptionInfo(): user: " << user;
    bool result = false;
    if (mConnection) {
        const std::string sql =
            std::string("INSERT INTO ") + PROFILE_TABLE_NAME + " (" + COLUMN_PROFILE_USERNAME + ", " +
            COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY + ", " + COLUMN_PROFILE_ENCRYPT_TYPE +
            ") VALUES (?, ?, ?) ON CONFLICT(" + COLUMN_PROFILE_USERNAME + ") DO UPDATE SET " +
            COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY + "=excluded." + COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY + ", " +
            COLUMN_PROFILE_ENCRYPT_TYPE + "=excluded." + COLUMN_PROFILE_ENCRYPT_TYPE;
        result = mConnection->StepSql(sql, {KXAttributeValue(user), KXAttributeValue(publicKey),
                                            KXAttributeValue(type)}) == SQLITE_DONE;
    }
    KXLog::getInstance()->getDebugLogStream() << "saveEncryptionInfo() result: " << result;
    return result;
}

}  // namespace kalvexo
