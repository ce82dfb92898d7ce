// Contacts, the blacklist, and renaming a participant.

#include <sqlite3.h>

#include "runtime/kxlog.h"
#include "store/kxdatabase.h"

namespace kalvexo {

std::vector<std::string> KXDatabase::readNames(const char* sql) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<std::string> names;
    if (!mConnection) return names;
    std::shared_ptr<Statement> statement = mConnection->CachedStmt(sql, {});
    while (statement && statement->Step() == SQLITE_ROW) names.push_back(statement->GetColumn(0));
    return names;
}

bool KXDatabase::stepWithName(const char* sql, const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || name.empty()) return false;
    std::shared_ptr<Statement> statement = mConnection->CachedStmt(sql, {KXAttributeValue(name)});
    if (!statement) return false;
    const int result = statement->Step();
    if (result == SQLITE_DONE) return true;
    // A refused duplicate is no news to the caller; anything else is the store's refusal.
    if (result == SQLITE_CONSTRAINT &&
        mConnection->GetLastExtendedErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY) {
        return true;
    }
    KXLog::getInstance()->getErrorLogStream()
        << "store refused a write of " << name << ": " << mConnection->GetLastError();
    return false;
}

std::vector<std::string> KXDatabase::getBlackList() { return readNames("SELECT * from blacklist"); }

bool KXDatabase::insertNames(const char* sql, const std::vector<std::string>& names) {
    // One statement for the batch, the names bound without a copy.
    std::shared_ptr<Statement> statement = mConnection->CachedStmt(sql, {});
    if (!statement) return false;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        statement->BindBorrowed(1, name);
        const int result = statement->Step();
        if (result != SQLITE_DONE &&
            (result != SQLITE_CONSTRAINT ||
             mConnection->GetLastExtendedErrorCode() != SQLITE_CONSTRAINT_PRIMARYKEY)) {
            return false;
        }
        (void)statement->Reset();
    }
    return true;
}

bool KXDatabase::saveBlackList(const KXVector<std::string>& names) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection) return false;
    std::vector<std::string> copy;
    synchronize(names, [&] { copy = names.get(); });
    // A failure or crash between the delete and the inserts must not leave the list empty or partial.
    return runInTransaction("saveBlackList", [&] {
        return mConnection->StepSql("DELETE from blacklist") == SQLITE_DONE &&
               insertNames("INSERT INTO blacklist (username) VALUES (?)", copy);
    });
}

bool KXDatabase::addToBlackList(const std::string& name) {
    return stepWithName("INSERT INTO blacklist (username) VALUES (?)", name);
}

bool KXDatabase::removeFromBlackList(const std::string& name) {
    return stepWithName("DELETE FROM blacklist where username = ?", name);
}

bool KXDatabase::clearBlackList() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mConnection &&
           mConnection->StepSql(std::string("DELETE FROM '") + BLACKLIST_TABLE_NAME + "'") == SQLITE_DONE;
}

bool KXDatabase::saveContact(const std::string& name) {
    return stepWithName("INSERT INTO contact (username) VALUES (?)", name);
}

bool KXDatabase::saveContactList(const KXVector<std::string>& names) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection) return false;
    std::vector<std::string> copy;
    synchronize(names, [&] { copy = names.get(); });
    if (copy.empty()) return true;
    return runInTransaction("saveContactList",
                            [&] { return insertNames("INSERT INTO contact (username) VALUES (?)", copy); });
}

bool KXDatabase::replaceContactList(const std::vector<std::string>& names) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection) return false;
    return runInTransaction("replaceContactList", [&] {
        return mConnection->StepSql(std::string("DELETE FROM '") + CONTACT_TABLE_NAME + "'") == SQLITE_DONE &&
               insertNames("INSERT INTO contact (username) VALUES (?)", names);
    });
}

bool KXDatabase::deleteContact(const std::string& name) {
    return stepWithName("DELETE from contact where username = ?", name);
}

std::vector<std::string> KXDatabase::loadContacts() { return readNames("SELECT * from contact"); }

bool KXDatabase::clearAllContacts() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mConnection &&
           mConnection->StepSql(std::string("DELETE FROM '") + CONTACT_TABLE_NAME + "'") == SQLITE_DONE;
}

bool KXDatabase::updateParticipant(const std::string& from, const std::string& to) {
    KXLog::getInstance()->getDebugLogStream() << "from " << from << " changeTo" << to;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    bool result = false;
    if (mConnection && mConnection->StepSql(kBeginWrite) == SQLITE_DONE) {
        const char* const kRenames[][2] = {
            {MSG_TABLE_NAME, COLUMN_MSG_CONVERSATION},
            {CONVERSATION_TABLE_NAME, COLUMN_CONVERSATION_ID},
            {CONTACT_TABLE_NAME, COLUMN_CONTACT_USERNAME},
            {BLACKLIST_TABLE_NAME, COLUMN_BLACKLIST_USERNAME},
        };
        result = true;
        for (const auto& rename : kRenames) {
            const std::string sql =
                std::string("UPDATE ") + rename[0] + " SET " + rename[1] + "=? WHERE " + rename[1] + "=?";
            if (mConnection->StepSql(sql, {KXAttributeValue(to), KXAttributeValue(from)}) != SQLITE_DONE) {
                result = false;
                break;
            }
        }
        // A rename that half happened would leave messages under one name and their conversation
        // under the other: all four updates stay, or none.
        if (!(result && mConnection->StepSql("END TRANSACTION;") == SQLITE_DONE)) {
            result = false;
            if (mConnection->InTransaction()) mConnection->StepSql("ROLLBACK;");
        }
    }
    KXLog::getInstance()->getLogStream() << "updateParticipant run : " << result;
    return result;
}

}  // namespace kalvexo
