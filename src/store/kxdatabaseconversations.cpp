// Conversation rows and the loading of conversations with their latest message and counts.

#include <sqlite3.h>

#include <map>
#include <set>
#include <utility>

#include "store/kxdatabase.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"

namespace kalvexo {

namespace {

// One group of the grouped message query: its latest row and its counts.
struct MsgContainer {
    std::string conversationId;
    // Empty when the latest row's body does not decode.
    std::shared_ptr<KXMessage> message;
    int totalCount = 0;
    int readCount = 0;
};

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
    if (mConnection->StepSql(sql, {KXAttributeValue(conversationId)}) != SQLITE_DONE) return false;
    if (isRemoveMessages) (void)clearAllConversationMessages(conversationId);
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
    if (row && row->Step() == SQLITE_ROW) {
        conversation->setStoredUnreadCount(row->GetColumn(COLUMN_CONVERSATION_UNREADCOUNT).GetInt());
        conversation->setExtFieldValue(row->GetColumn(COLUMN_CONVERSATION_EXT));
        found = true;
    }

    // The other columns of a grouped row come from the row holding the maximum of the sort column:
    // the conversation's latest message.
    std::shared_ptr<Statement> group =
        mConnection->MakeStmt(groupedMessageQuery(sortColumn(), true), {KXAttributeValue(id)});
    if (!group || group->Step() != SQLITE_ROW) return found;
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

    const std::string grouped = groupedMessageQuery(sortColumn(), false);
    std::vector<MsgContainer> groups;
    for (int pass = 0; pass < 2; ++pass) {
        // A retried pass reads every group again; what a failed pass had read must not count twice.
        groups.clear();
        std::shared_ptr<Statement> statement = mConnection->MakeStmt(grouped);
        if (!statement) break;
        int rc;
        while ((rc = statement->Step()) == SQLITE_ROW) {
            groups.push_back({statement->GetColumn(COLUMN_MSG_CONVERSATION), messageFromStmt(*statement),
                              statement->GetColumn("totalCount").GetInt(),
                              statement->GetColumn("readCount").GetInt()});
        }
        if (rc == SQLITE_DONE || rc == SQLITE_OK) break;
        KXLog::getInstance()->getErrorLogStream() << "loadAllConversationsFromDB sql ret:" << rc;
        // SQLite could not open a temporary file for the grouping: keep temporaries in memory.
        if (rc != SQLITE_CANTOPEN || mConnection->StepSql("PRAGMA temp_store = MEMORY;") != SQLITE_DONE)
            break;
    }
    KXLog::getInstance()->getErrorLogStream() << "msgList.size" << static_cast<unsigned long>(groups.size());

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

    std::set<std::string> listed;
    for (const MsgContainer& group : groups) {
        // The row's own column names the conversation, also when its body does not decode.
        const auto found = conversations.find(group.conversationId);
        if (found == conversations.end() || !listed.insert(found->first).second) continue;
        KXConversationPrivate& conversation = *found->second->conversationPrivate();
        conversation.setLatestMessage(group.message);
        setCounts(conversation, group.totalCount, group.readCount);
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
