// Message history by time and by reference message, and the searches by body kind and keyword.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "store/kxdatabase.h"
#include "runtime/kxlog.h"

namespace kalvexo {

namespace {

// Every LIKE of the store uses this escape character, so the text of a name or keyword matches
// literally, whatever "%" or "_" it holds.
const char kLikeEscape[] = " ESCAPE '\\'";

std::string likeEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

// The text as the stored JSON writes it inside a string (quotes, backslashes and control
// characters escaped), so a name or keyword holding them still meets its stored form.
std::string jsonEscaped(const std::string& text) {
    rapidjson::StringBuffer buffer;
    KXJsonWriter writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    const std::string quoted(buffer.GetString(), buffer.GetSize());
    return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : std::string();
}

// The body holds the member "from" with exactly this user name as its value.
std::string senderPattern(const std::string& user) {
    return "%\"from\":\"" + likeEscaped(jsonEscaped(user)) + "\"%";
}

const char* kindWord(KXMessageBody::KXMessageBodyType type) {
    switch (static_cast<int>(type)) {
        case KXMessageBody::IMAGE:
            return ATTR_TYPE_IMG;
        case KXMessageBody::VIDEO:
            return ATTR_TYPE_VIDEO;
        case KXMessageBody::LOCATION:
            return ATTR_TYPE_LOCATION;
        case KXMessageBody::VOICE:
            return ATTR_TYPE_VOICE;
        case KXMessageBody::FILE:
            return ATTR_TYPE_FILE;
        case KXMessageBody::COMMAND:
            return ATTR_TYPE_COMMAND;
        default:
            return ATTR_TYPE_TXT;
    }
}

// "SELECT ... WHERE " over the messages, narrowed to the conversation unless its id is empty; the
// caller appends its own conditions and values.
std::string messagesWhere(const std::string& conversationId, std::vector<KXAttributeValue>& values) {
    std::string sql = std::string("SELECT * FROM ") + MSG_TABLE_NAME + " WHERE ";
    if (!conversationId.empty()) {
        sql += std::string(COLUMN_MSG_CONVERSATION) + "=? AND ";
        values.emplace_back(conversationId);
    }
    return sql;
}

bool isUp(KXConversation::KXMessageSearchDirection direction) { return static_cast<int>(direction) == 0; }

// The three statements of a page by reference message, for each sort column and direction, written
// once rather than for every page.
struct ReferencePageSql {
    std::string reference;  // the reference row's number and time
    std::string sameTime;   // rows sharing the reference time, on its side by storage order
    std::string page;       // the rows beyond the reference time
};

ReferencePageSql makeReferencePageSql(const std::string& sort, bool up) {
    const std::string compare = up ? "<" : ">";
    const std::string order = up ? "DESC" : "ASC";
    const std::string table = MSG_TABLE_NAME;
    const std::string conversation = COLUMN_MSG_CONVERSATION;
    return {"SELECT rowid, " + sort + " FROM " + table + " WHERE " + COLUMN_MSG_ID + "=?",
            "SELECT * FROM " + table + " WHERE " + conversation + "=? AND " + sort + "=? AND rowid" + compare +
                "? ORDER BY rowid " + order,
            "SELECT * FROM " + table + " WHERE " + conversation + "=? AND " + sort + compare + "? ORDER BY " +
                sort + " " + order + ", rowid " + order + " LIMIT 0,?"};
}

const ReferencePageSql& referencePageSql(bool byServerTime, bool up) {
    static const ReferencePageSql texts[2][2] = {
        {makeReferencePageSql(COLUMN_MSG_TIME, false), makeReferencePageSql(COLUMN_MSG_TIME, true)},
        {makeReferencePageSql(COLUMN_MSG_SERVERTIME, false), makeReferencePageSql(COLUMN_MSG_SERVERTIME, true)},
    };
    return texts[byServerTime ? 1 : 0][up ? 1 : 0];
}

}  // namespace

void KXDatabase::readMessages(const std::shared_ptr<Statement>& statement, bool up,
                              std::vector<std::shared_ptr<KXMessage>>& out, const std::string& skipId) {
    if (!statement) return;
    std::vector<std::shared_ptr<KXMessage>> rows;
    while (statement->Step() == SQLITE_ROW) {
        std::shared_ptr<KXMessage> message = messageFromStmt(*statement);
        if (!message) continue;
        if (!skipId.empty() && message->msgId() == skipId) continue;
        rows.push_back(std::move(message));
    }
    // An up statement delivers newest first; each row goes to the front, so the list stays oldest
    // first.
    if (up) {
        std::reverse(rows.begin(), rows.end());
        out.insert(out.begin(), rows.begin(), rows.end());
    } else {
        out.insert(out.end(), rows.begin(), rows.end());
    }
}

long long KXDatabase::rowIdFromMsgId(const std::string& msgId) {
    if (!mConnection) return -1;
    const std::string sql =
        std::string("SELECT rowid FROM ") + MSG_TABLE_NAME + " WHERE " + COLUMN_MSG_ID + "=?";
    std::shared_ptr<Statement> statement = mConnection->CachedStmt(sql, {KXAttributeValue(msgId)});
    if (!statement || statement->Step() != SQLITE_ROW) return -1;
    return statement->GetColumn(0).GetInt64();
}

std::shared_ptr<KXMessage> KXDatabase::latestMessage(const std::string& filter,
                                                     const std::vector<KXAttributeValue>& values) {
    const std::string sort = sortColumn();
    const std::string sql = std::string("SELECT * FROM ") + MSG_TABLE_NAME + " WHERE " + filter +
                            " ORDER BY " + sort + " DESC, rowid DESC LIMIT 0,1";
    std::shared_ptr<Statement> statement = mConnection->CachedStmt(sql, values);
    if (!statement || statement->Step() != SQLITE_ROW) return nullptr;
    return messageFromStmt(*statement);
}

std::shared_ptr<KXMessage> KXDatabase::conversationLatestMessage(const std::string& conversationId) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || conversationId.empty()) return nullptr;
    return latestMessage(std::string(COLUMN_MSG_CONVERSATION) + "=?", {KXAttributeValue(conversationId)});
}

std::shared_ptr<KXMessage> KXDatabase::conversationLatestMessageFromOthers(
    const std::string& conversationId) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || conversationId.empty()) return nullptr;
    return latestMessage(
        std::string(COLUMN_MSG_CONVERSATION) + "=? AND NOT " + COLUMN_MSG_BODY + " LIKE ?" + kLikeEscape,
        {KXAttributeValue(conversationId), KXAttributeValue(senderPattern(currentUser()))});
}

std::vector<std::shared_ptr<KXMessage>> KXDatabase::loadMoreConversationMessages(
    const std::string& conversationId, const std::string& refMsgId, int pageSize,
    KXConversation::KXMessageSearchDirection direction) {
    KXLog::getInstance()->getDebugLogStream() << "loadMoreConversationMessages with msg id: " << refMsgId;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<std::shared_ptr<KXMessage>> list;
    if (mConnection && !conversationId.empty()) {
        const std::string sort = sortColumn();
        const bool up = isUp(direction);
        if (!refMsgId.empty()) {
            long long referenceTime = 0;
            long long referenceRow = -1;
            bool found = false;
            const bool byServerTime = sort == COLUMN_MSG_SERVERTIME;
            const ReferencePageSql& sql = referencePageSql(byServerTime, up);
            // Held on its row until the page is read: the three statements share one read lock.
            std::shared_ptr<Statement> reference;
            if (const std::shared_ptr<KXMessage> live = cachedMessageWithID(refMsgId)) {
                // A live message's own time counts, also when its row has another by now.
                referenceTime = byServerTime ? live->timestamp() : live->localTime();
                referenceRow = rowIdFromMsgId(refMsgId);
                found = true;
            } else {
                // The stored row's time and number in one indexed look-up, without decoding it.
                reference = mConnection->CachedStmt(sql.reference, {KXAttributeValue(refMsgId)});
                if (reference && reference->Step() == SQLITE_ROW) {
                    referenceRow = reference->GetColumn(0).GetInt64();
                    referenceTime = reference->GetColumn(1).GetInt64();
                    found = true;
                }
            }
            if (found) {
                // Rows sharing the reference time, on the reference's side of it by storage order.
                std::shared_ptr<Statement> sameTime = mConnection->CachedStmt(
                    sql.sameTime, {KXAttributeValue(conversationId), KXAttributeValue(referenceTime),
                                   KXAttributeValue(referenceRow)});
                std::shared_ptr<Statement> page = mConnection->CachedStmt(
                    sql.page, {KXAttributeValue(conversationId), KXAttributeValue(referenceTime),
                               KXAttributeValue(pageSize)});
                readMessages(sameTime, up, list, refMsgId);
                readMessages(page, up, list);
            }
        } else if (up) {
            readMessages(
                mConnection->CachedStmt(std::string("SELECT * FROM ") + MSG_TABLE_NAME + " WHERE " +
                                            COLUMN_MSG_CONVERSATION + "=? ORDER BY " + sort +
                                            " DESC, rowid DESC LIMIT 0,?",
                                      {KXAttributeValue(conversationId), KXAttributeValue(pageSize)}),
                true, list);
        }
        // Keep the page-size entries nearest the reference; a negative size never cuts.
        const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(pageSize));
        if (list.size() > limit) {
            const auto excess = static_cast<std::ptrdiff_t>(list.size() - limit);
            if (up) {
                list.erase(list.begin(), list.begin() + excess);
            } else {
                list.erase(list.end() - excess, list.end());
            }
        }
    }
    KXLog::getInstance()->getErrorLogStream() << " sql result: " << static_cast<unsigned long>(list.size());
    return list;
}

std::vector<std::shared_ptr<KXMessage>> KXDatabase::loadMoreConversationMessages(
    const std::string& conversationId, int64_t timestamp, int pageSize,
    KXConversation::KXMessageSearchDirection direction) {
    KXLog::getInstance()->getDebugLogStream()
        << "loadMoreConversationMessages with timestamp: " << static_cast<long long>(timestamp);
    return searchMessages(conversationId, timestamp, std::string(), pageSize, std::string(), direction);
}

std::vector<std::shared_ptr<KXMessage>> KXDatabase::loadMoreMessages(const std::string& conversationId,
                                                                     int64_t startTime, int64_t endTime,
                                                                     int pageSize) {
    KXLog::getInstance()->getDebugLogStream()
        << "loadMoreConversationMessages with duration: start: " << static_cast<long long>(startTime)
        << " end: " << static_cast<long long>(endTime);
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<std::shared_ptr<KXMessage>> list;
    if (mConnection) {
        const std::string sort = sortColumn();
        std::vector<KXAttributeValue> values;
        std::string sql = messagesWhere(conversationId, values);
        sql += sort + ">? AND " + sort + "<? ORDER BY " + sort + " DESC, rowid DESC LIMIT 0,?";
        values.emplace_back(static_cast<long long>(startTime));
        values.emplace_back(static_cast<long long>(endTime));
        values.emplace_back(pageSize);
        readMessages(mConnection->CachedStmt(sql, values), true, list);
    }
    KXLog::getInstance()->getErrorLogStream() << " sql result: " << static_cast<unsigned long>(list.size());
    return list;
}

std::vector<std::shared_ptr<KXMessage>> KXDatabase::searchMessages(
    const std::string& conversationId, int64_t timestamp, const std::string& bodyPattern, int pageSize,
    const std::string& sender, KXConversation::KXMessageSearchDirection direction) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<std::shared_ptr<KXMessage>> list;
    if (mConnection) {
        const std::string sort = sortColumn();
        const bool up = isUp(direction);
        const std::string order = up ? "DESC" : "ASC";
        std::vector<KXAttributeValue> values;
        std::string sql = messagesWhere(conversationId, values);
        if (!sender.empty()) {
            sql += std::string(COLUMN_MSG_BODY) + " LIKE ?" + kLikeEscape + " AND ";
            values.emplace_back(senderPattern(sender));
        }
        if (!bodyPattern.empty()) {
            sql += std::string(COLUMN_MSG_BODY) + " LIKE ?" + kLikeEscape + " AND ";
            values.emplace_back(bodyPattern);
        }
        sql +=
            sort + (up ? "<" : ">") + "? ORDER BY " + sort + " " + order + ", rowid " + order + " LIMIT 0,?";
        values.emplace_back(static_cast<long long>(timestamp));
        values.emplace_back(pageSize);
        readMessages(mConnection->CachedStmt(sql, values), up, list);
    }
    KXLog::getInstance()->getErrorLogStream() << " sql result: " << static_cast<unsigned long>(list.size());
    return list;
}

std::vector<std::shared_ptr<KXMessage>> KXDatabase::loadMoreConversationMessages(
    const std::string& conversationId, int64_t timestamp, KXMessageBody::KXMessageBodyType type, int pageSize,
    const std::string& sender, KXConversation::KXMessageSearchDirection direction) {
    KXLog::getInstance()->getDebugLogStream()
        << "loadMoreConversationMessages with type: " << static_cast<int>(type);
    const std::string pattern =
        std::string("%\"") + ATTR_TYPE + "\":\"" + likeEscaped(kindWord(type)) + "\"%";
    return searchMessages(conversationId, timestamp, pattern, pageSize, sender, direction);
}

std::vector<std::shared_ptr<KXMessage>> KXDatabase::loadMoreConversationMessages(
    const std::string& conversationId, int64_t timestamp, const std::string& keyword, int pageSize,
    const std::string& sender, KXConversation::KXMessageSearchDirection direction) {
    KXLog::getInstance()->getDebugLogStream() << "loadMoreConversationMessages with keyword: " << keyword;
    // The keyword anywhere after the opening quote of a "msg" value and before a later quote.
    const std::string pattern = keyword.empty() ? std::string()
                                                : std::string("%\"") + ATTR_MSG + "\":\"%" +
                                                      likeEscaped(jsonEscaped(keyword)) + "%\"%";
    return searchMessages(conversationId, timestamp, pattern, pageSize, sender, direction);
}

}  // namespace kalvexo
