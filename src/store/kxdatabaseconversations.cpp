// Conversation rows and the loading of conversations with their latest message and counts.

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "store/kxdatabase.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"

namespace kalvexo {

namespace {

// A conversation's counts from the pass over all rows.
struct Counts {
    int64_t total = 0;
    int64_t read = 0;
};

// The latest row of one conversation as the grouped query picks it: the maximum of the sort column,
// and among rows tied on it the first in message_index order (conversation, servertime, msgtime),
// then rowid. One indexed seek instead of a walk of the whole table in index order.
std::string latestRowQuery(const std::string& sort) {
    const std::string tieOrder = sort == COLUMN_MSG_SERVERTIME
                                     ? std::string(COLUMN_MSG_TIME) + ", rowid"
                                     : std::string(COLUMN_MSG_SERVERTIME) + ", " + COLUMN_MSG_TIME + ", rowid";
    return std::string("SELECT * FROM ") + MSG_TABLE_NAME + " WHERE " + COLUMN_MSG_CONVERSATION + "=?1 AND " +
           sort + "=(SELECT MAX(" + sort + ") FROM " + MSG_TABLE_NAME + " WHERE " + COLUMN_MSG_CONVERSATION +
           "=?1) ORDER BY " + tieOrder + " LIMIT 1";
}

std::string groupedMessageQuery(const std::string& sort, bool oneConversation) {
    return "SELECT *, MAX(" + sort + "), COUNT(*) AS totalCount, SUM(" + COLUMN_MSG_ISREAD +
           ") AS readCount FROM " + MSG_TABLE_NAME +
           (oneConversation ? std::string(" WHERE ") + COLUMN_MSG_CONVERSATION + "=?" : std::string()) +
           " GROUP BY " + COLUMN_MSG_CONVERSATION;
}

// Unread = total - read + the row's own offset, never above the total.
void setCounts(KXConversationPrivate& conversation, int total, int read) {
    int unread = total - read + conversation.storedUnreadCount();
    if (unread > total) unread = total;
    conversation.setMessagesCount(total);
    conversation.setUnreadMessagesCount(unread);
}

}  // namespace

bool KXDatabase::removeConversation(const std::string& conversationId, bool isRemoveMessages) {
    KXLog::getInstance()->getLogStream() << "removeConversation : conversationId " << conversationId
                                         << " : isRemoveMessages : " << isRemoveMessages;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || conversationId.empty()) return false;
    const std::string sql = std::string("DELETE FROM ") + CONVERSATION_TABLE_NAME + " WHERE " +
                            COLUMN_CONVERSATION_ID + " = ? COLLATE NOCASE";
    const std::string messages =
        std::string("DELETE FROM ") + MSG_TABLE_NAME + " WHERE " + COLUMN_MSG_CONVERSATION + " = ?";
    // The row and its messages go together or not at all: a half-done removal would leave messages
    // without their conversation row, or a row of an emptied conversation.
    const bool removed = runInTransaction("removeConversation", [&] {
        return mConnection->StepSql(sql, {KXAttributeValue(conversationId)}) == SQLITE_DONE &&
               (!isRemoveMessages ||
                mConnection->StepSql(messages, {KXAttributeValue(conversationId)}) == SQLITE_DONE);
    });
    if (!removed) return false;
    if (isRemoveMessages) forgetConversationMessages(conversationId);
    return true;
}

bool KXDatabase::insertConversation(std::shared_ptr<KXConversation> conversation) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || !conversation || conversation->conversationId().empty()) return false;
    const std::string sql = std::string("INSERT OR IGNORE INTO ") + CONVERSATION_TABLE_NAME + " (" +
                            COLUMN_CONVERSATION_ID + ", " + COLUMN_CONVERSATION_TYPE + ", " +
                            COLUMN_CONVERSATION_EXT + ") VALUES (?, ?, ?);";
    return mConnection->StepSql(sql, {KXAttributeValue(conversation->conversationId()),
                                      KXAttributeValue(static_cast<int>(conversation->conversationType())),
                                      KXAttributeValue(conversation->extField())}) == SQLITE_DONE;
}

bool KXDatabase::insertConversations(const std::vector<std::shared_ptr<KXConversation>>& conversations) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection) return false;
    if (conversations.empty()) return true;
    return runInTransaction("insertConversations", [&] {
        for (const auto& conversation : conversations) {
            if (!insertConversation(conversation)) return false;
        }
        return true;
    });
}

bool KXDatabase::updateConversationExt(const std::string& conversationId, const std::string& ext) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || conversationId.empty()) return false;
    const std::string sql = std::string("UPDATE ") + CONVERSATION_TABLE_NAME + " SET " +
                            COLUMN_CONVERSATION_EXT + "=? WHERE " + COLUMN_CONVERSATION_ID +
                            "=? COLLATE NOCASE";
    return mConnection->StepSql(sql, {KXAttributeValue(ext), KXAttributeValue(conversationId)}) ==
           SQLITE_DONE;
}

bool KXDatabase::updateConversationUnreadCount(const std::string& conversationId, int count) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || conversationId.empty()) return false;
    const std::string sql = std::string("UPDATE ") + CONVERSATION_TABLE_NAME + " SET " +
                            COLUMN_CONVERSATION_UNREADCOUNT + "=? WHERE " + COLUMN_CONVERSATION_ID +
                            "=? COLLATE NOCASE";
    return mConnection->StepSql(sql, {KXAttributeValue(count), KXAttributeValue(conversationId)}) ==
           SQLITE_DONE;
}

bool KXDatabase::loadConversationInfo(std::shared_ptr<KXConversation> conversation) {
    if (!conversation) return false;
    return loadConversationInfo(conversation->conversationPrivate().get());
}

bool KXDatabase::loadConversationInfo(KXConversationPrivate* conversation) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || !conversation) return false;
    const std::string& id = conversation->conversationId();
    bool found = false;

    std::shared_ptr<Statement> row =
        mConnection->MakeStmt(std::string("SELECT * FROM ") + CONVERSATION_TABLE_NAME + " WHERE " +
                                  COLUMN_CONVERSATION_ID + "=? COLLATE NOCASE",
                              {KXAttributeValue(id)});
    const int rowResult = row ? row->Step() : SQLITE_ERROR;
    if (rowResult == SQLITE_ROW) {
        conversation->setStoredUnreadCount(row->GetColumn(COLUMN_CONVERSATION_UNREADCOUNT).GetInt());
        conversation->setExtFieldValue(row->GetColumn(COLUMN_CONVERSATION_EXT));
        found = true;
    } else if (Connection::IsCorruption(rowResult)) {
        return false;
    }

    // The other columns of a grouped row come from the row holding the maximum of the sort column:
    // the conversation's latest message.
    std::shared_ptr<Statement> group =
        mConnection->MakeStmt(groupedMessageQuery(sortColumn(), true), {KXAttributeValue(id)});
    const int groupResult = group ? group->Step() : SQLITE_ERROR;
    // Figures read from a damaged store are none: the call fails rather than show them empty.
    if (Connection::IsCorruption(groupResult)) return false;
    if (groupResult != SQLITE_ROW) return found;
    const std::shared_ptr<KXMessage> latest = messageFromStmt(*group);
    const std::shared_ptr<KXMessage> current = conversation->latestMessage();
    if (!current != !latest || (current && latest && current->msgId() != latest->msgId())) {
        conversation->setLatestMessage(latest);
    }
    setCounts(*conversation, group->GetColumn("totalCount").GetInt(), group->GetColumn("readCount").GetInt());
    return true;
}

std::shared_ptr<KXConversation> KXDatabase::conversationFromStmt(Statement& statement) {
    const std::string id = statement.GetColumn(COLUMN_CONVERSATION_ID);
    const auto type = static_cast<KXConversation::KXConversationType>(
        statement.GetColumn(COLUMN_CONVERSATION_TYPE).GetInt());
    auto conversation = std::make_shared<KXConversation>(id, type, std::string());
    conversation->conversationPrivate()->setExtFieldValue(statement.GetColumn(COLUMN_CONVERSATION_EXT));
    return conversation;
}

std::vector<std::shared_ptr<KXConversation>> KXDatabase::loadAllConversationsFromDB(
    KXMap<std::string, std::shared_ptr<KXConversation>>& /*cache*/) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<std::shared_ptr<KXConversation>> result;
    if (!mConnection) return result;

    // The counts of every conversation in one pass over the table in storage order (the grouped
    // query walks it in index order, a random read per row), ordered by id as GROUP BY gives them;
    // the latest row of each listed conversation comes afterwards by one seek.
    std::map<std::string, Counts> groups;
    bool nullGroup = false;  // rows without a conversation form a group that is never listed
    for (int pass = 0; pass < 2; ++pass) {
        // A retried pass reads every group again; what a failed pass had read must not count twice.
        groups.clear();
        nullGroup = false;
        std::shared_ptr<Statement> statement = mConnection->CachedStmt(
            std::string("SELECT ") + COLUMN_MSG_CONVERSATION + ", " + COLUMN_MSG_ISREAD + " FROM " + MSG_TABLE_NAME,
            {});
        if (!statement) break;
        sqlite3_stmt* row = statement->Handle();
        std::unordered_map<std::string, Counts> counts;
        std::string key;
        Counts* last = nullptr;
        int rc;
        while ((rc = statement->Step()) == SQLITE_ROW) {
            if (sqlite3_column_type(row, 0) == SQLITE_NULL) {
                nullGroup = true;
                continue;
            }
            const auto* text = static_cast<const char*>(sqlite3_column_blob(row, 0));
            const auto length = static_cast<size_t>(sqlite3_column_bytes(row, 0));
            // Rows of one conversation often follow one another.
            if (!last || key.size() != length || (length != 0 && std::memcmp(key.data(), text, length) != 0)) {
                key.assign(text ? text : "", length);
                last = &counts[key];
            }
            ++last->total;
            if (sqlite3_column_type(row, 1) != SQLITE_NULL) last->read += sqlite3_column_int64(row, 1);
        }
        groups.insert(counts.begin(), counts.end());
        if (rc == SQLITE_DONE || rc == SQLITE_OK) break;
        KXLog::getInstance()->getErrorLogStream() << "loadAllConversationsFromDB sql ret:" << rc;
        // SQLite could not open a temporary file: keep temporaries in memory.
        if (rc != SQLITE_CANTOPEN || mConnection->StepSql("PRAGMA temp_store = MEMORY;") != SQLITE_DONE)
            break;
    }
    KXLog::getInstance()->getErrorLogStream()
        << "msgList.size" << static_cast<unsigned long>(groups.size() + (nullGroup ? 1 : 0));

    std::map<std::string, std::shared_ptr<KXConversation>> conversations;
    std::shared_ptr<Statement> rows =
        mConnection->MakeStmt(std::string("SELECT * FROM ") + CONVERSATION_TABLE_NAME);
    while (rows && rows->Step() == SQLITE_ROW) {
        std::shared_ptr<KXConversation> conversation = conversationFromStmt(*rows);
        conversation->conversationPrivate()->setStoredUnreadCount(
            rows->GetColumn(COLUMN_CONVERSATION_UNREADCOUNT).GetInt());
        if (KXStringUtil::trimWhiteSpace(conversation->conversationId()).empty()) continue;
        // Of two rows whose ids differ only in case, the first stays.
        conversations.emplace(conversation->conversationId(), std::move(conversation));
    }
    KXLog::getInstance()->getErrorLogStream()
        << "conversationMap.size:" << static_cast<unsigned long>(conversations.size());

    const std::string latestSql = latestRowQuery(sortColumn());
    for (const auto& group : groups) {
        // The row's own column names the conversation, also when its body does not decode.
        const auto found = conversations.find(group.first);
        if (found == conversations.end()) continue;
        std::shared_ptr<KXMessage> latest;
        std::shared_ptr<Statement> row = mConnection->CachedStmt(latestSql, {KXAttributeValue(group.first)});
        if (row && row->Step() == SQLITE_ROW) latest = messageFromStmt(*row);
        KXConversationPrivate& conversation = *found->second->conversationPrivate();
        conversation.setLatestMessage(latest);
        setCounts(conversation, static_cast<int>(group.second.total), static_cast<int>(group.second.read));
        result.push_back(found->second);
    }
    return result;
}

std::shared_ptr<KXConversation> KXDatabase::createConversation(const std::string& conversationId,
                                                               KXConversation::KXConversationType type,
                                                               const std::string& ext) {
    return std::make_shared<KXConversation>(conversationId, type, ext);
}

}  // namespace kalvexo
