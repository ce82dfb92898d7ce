// Group and chat-room rows, and the "," list form of their member, admin and ban lists.

#include <sqlite3.h>

#include <utility>

#include "store/kxdatabase.h"
#include "runtime/kxlog.h"
#include "model/kxmucprivate.h"
#include "runtime/kxstringutil.h"

namespace kalvexo {

namespace {

constexpr int kDefaultMaxUsers = 200;

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += GROUP_MEMBER_SEPARATOR;
        text += names[i];
    }
    return text;
}

std::string quotedGroupTable() { return std::string("'") + GROUP_TABLE_NAME + "'"; }
std::string quotedChatroomTable() { return std::string("'") + CHATROOM_TABLE_NAME + "'"; }

// Finds the live object of id in the caller's map, or makes one and records it there.
template <typename T>
std::shared_ptr<T> liveOrNew(KXMap<std::string, std::weak_ptr<T>>& live, const std::string& id) {
    std::shared_ptr<T> object;
    synchronize(live, [&] {
        auto found = live.find(id);
        if (found != live.end()) {
            object = found->second.lock();
            if (object) return;
            live.erase(found);
        }
        object = std::make_shared<T>(id);
        live.insert({id, object});
    });
    return object;
}

}  // namespace

// The "," list form

std::string KXDatabase::groupMemberSetToSaveString(const KXSet<std::string>& names) {
    std::vector<std::string> copy;
    synchronize(names, [&] { copy.assign(names.begin(), names.end()); });
    return joined(copy);
}

std::string KXDatabase::groupMemberListToSaveString(const KXVector<std::string>& names) {
    std::vector<std::string> copy;
    synchronize(names, [&] { copy = names.get(); });
    return joined(copy);
}

std::vector<std::string> KXDatabase::saveStringToGroupMemberList(const char* text) {
    std::vector<std::string> names;
    if (text && *text) KXStringUtil::split(text, GROUP_MEMBER_SEPARATOR, names);
    return names;
}

// Group rows

std::vector<KXAttributeValue> KXDatabase::groupValues(const std::shared_ptr<KXGroup>& group, bool forInsert) {
    const std::shared_ptr<KXMucSetting> setting = group->groupSetting();
    std::vector<KXAttributeValue> values;
    if (forInsert) values.emplace_back(group->groupId());
    values.emplace_back(group->groupSubject());
    values.emplace_back(group->groupDescription());
    values.emplace_back(setting ? static_cast<int>(setting->style()) : 0);
    values.emplace_back(setting ? setting->maxUserCount() : kDefaultMaxUsers);
    values.emplace_back(setting ? setting->inviteNeedConfirm() : false);
    values.emplace_back(setting ? setting->extension() : std::string());
    values.emplace_back(group->groupOwner());
    // The record keeps its names sorted, so the stored lists are in ascending byte order.
    values.emplace_back(joined(group->groupAdmins()));
    values.emplace_back(group->groupMemberType());
    values.emplace_back(joined(group->groupMembers()));
    values.emplace_back(joined(group->groupBans()));
    values.emplace_back(group->isMessageBlocked());
    values.emplace_back(group->groupMembersCount());
    if (!forInsert) values.emplace_back(group->groupId());
    return values;
}

bool KXDatabase::stepGroupRow(const std::string& sql, const std::vector<KXAttributeValue>& values) {
    return mConnection->StepSql(sql, values) == SQLITE_DONE;
}

bool KXDatabase::insertGroup(std::shared_ptr<KXGroup> group) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || !group || group->groupId().empty()) return false;
    static const std::string sql =
        "INSERT OR REPLACE INTO " + quotedGroupTable() + " (" + COLUMN_GROUP_ID + ", " +
        COLUMN_GROUP_SUBJECT + ", " + COLUMN_GROUP_DESCRIPTION + ", " + COLUMN_GROUP_STYLE + ", " +
        COLUMN_GROUP_MAXUSERSCOUNT + ", " + COLUMN_GROUP_INVITENEEDCONFIRM + ", " + COLUMN_GROUP_CUSTOM +
        ", " + COLUMN_GROUP_OWNER + ", " + COLUMN_GROUP_ADMINLIST + ", " + COLUMN_GROUP_MEMBERTYPE + ", " +
        COLUMN_GROUP_MEMBERLIST + ", " + COLUMN_GROUP_BANNEDLIST + ", " + COLUMN_GROUP_ISBLOCKED + ", " +
        COLUMN_GROUP_MEMBERSCOUNT + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
    return stepGroupRow(sql, groupValues(group, true));
}

bool KXDatabase::insertGroups(const KXVector<std::shared_ptr<KXGroup>>& groups) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection) return false;
    std::vector<std::shared_ptr<KXGroup>> copy;
    synchronize(groups, [&] { copy = groups.get(); });
    if (copy.empty()) return true;
    // Refused here, nothing is written: no row goes in on its own outside the transaction.
    if (mConnection->StepSql(kBeginWrite) != SQLITE_DONE) {
        KXLog::getInstance()->getErrorLogStream() << "insertGroups: not begun, " << mConnection->GetLastError();
        return false;
    }
    bool result = true;
    for (const auto& group : copy) {
        result = insertGroup(group);
        if (!result) break;
    }
    mConnection->StepSql("END TRANSACTION;");
    return result;
}

bool KXDatabase::updateGroup(std::shared_ptr<KXGroup> group) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || !group || group->groupId().empty()) return false;
    static const std::string sql =
        "UPDATE " + quotedGroupTable() + " SET " + COLUMN_GROUP_SUBJECT + "=?, " + COLUMN_GROUP_DESCRIPTION +
        "=?, " + COLUMN_GROUP_STYLE + "=?, " + COLUMN_GROUP_MAXUSERSCOUNT + "=?, " +
        COLUMN_GROUP_INVITENEEDCONFIRM + "=?, " + COLUMN_GROUP_CUSTOM + "=?, " + COLUMN_GROUP_OWNER + "=?, " +
        COLUMN_GROUP_ADMINLIST + "=?, " + COLUMN_GROUP_MEMBERTYPE + "=?, " + COLUMN_GROUP_MEMBERLIST +
        "=?, " + COLUMN_GROUP_BANNEDLIST + "=?, " + COLUMN_GROUP_ISBLOCKED + "=?, " +
        COLUMN_GROUP_MEMBERSCOUNT + "=? WHERE " + COLUMN_GROUP_ID + "=?";
    return stepGroupRow(sql, groupValues(group, false));
}

bool KXDatabase::removeGroup(const std::string& groupId, bool removeConversation) {
    KXLog::getInstance()->getLogStream()
        << "KXDatabase::removeGroup: " << groupId << " removeConversation: " << removeConversation;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || groupId.empty()) return false;
    if (mConnection->StepSql("DELETE FROM " + quotedGroupTable() + " WHERE " + COLUMN_GROUP_ID + " = ?",
                             {KXAttributeValue(groupId)}) != SQLITE_DONE) {
        return false;
    }
    if (!removeConversation) return true;
    return mConnection->StepSql(std::string("DELETE FROM ") + CONVERSATION_TABLE_NAME + " WHERE " +
                                    COLUMN_CONVERSATION_ID + " = ? COLLATE NOCASE",
                                {KXAttributeValue(groupId)}) == SQLITE_DONE;
}

bool KXDatabase::clearAllGroups() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mConnection && mConnection->StepSql("DELETE FROM " + quotedGroupTable()) == SQLITE_DONE;
}

bool KXDatabase::replaceAllGroups(const KXVector<std::shared_ptr<KXGroup>>& groups) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection) return false;
    std::vector<std::shared_ptr<KXGroup>> copy;
    synchronize(groups, [&] { copy = groups.get(); });
    if (mConnection->StepSql(kBeginWrite) != SQLITE_DONE) return false;
    bool result = clearAllGroups();
    for (size_t i = 0; result && i < copy.size(); ++i) result = insertGroup(copy[i]);
    // All or nothing: the joined-group list stays as it was rather than half replaced.
    if (result && mConnection->StepSql("END TRANSACTION;") == SQLITE_DONE) return true;
    KXLog::getInstance()->getErrorLogStream() << "replaceAllGroups failed, rolled back";
    if (mConnection->InTransaction()) mConnection->StepSql("ROLLBACK;");
    return false;
}

std::vector<std::shared_ptr<KXGroup>> KXDatabase::loadAllGroupsFromDB(
    KXMap<std::string, std::weak_ptr<KXGroup>>& liveGroups) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<std::shared_ptr<KXGroup>> groups;
    if (!mConnection) return groups;
    std::shared_ptr<Statement> statement = mConnection->MakeStmt("SELECT * FROM " + quotedGroupTable());
    while (statement && statement->Step() == SQLITE_ROW) {
        if (std::shared_ptr<KXGroup> group = groupFromStmt(*statement, liveGroups))
            groups.push_back(std::move(group));
    }
    return groups;
}

std::shared_ptr<KXGroup> KXDatabase::groupFromStmt(Statement& statement,
                                                   KXMap<std::string, std::weak_ptr<KXGroup>>& liveGroups) {
    const std::string id = statement.GetColumn(COLUMN_GROUP_ID);
    if (id.empty()) return nullptr;
    std::shared_ptr<KXGroup> group = liveOrNew(liveGroups, id);

    KXMucPrivate* record = group->mucPrivate();
    {
        std::lock_guard<std::recursive_mutex> recordLock(record->getMutex());
        record->mSubject = static_cast<std::string>(statement.GetColumn(COLUMN_GROUP_SUBJECT));
        record->mDescription = static_cast<std::string>(statement.GetColumn(COLUMN_GROUP_DESCRIPTION));
        record->setOwner(statement.GetColumn(COLUMN_GROUP_OWNER));
        record->mMembersCount = statement.GetColumn(COLUMN_GROUP_MEMBERSCOUNT).GetInt();
        record->setSetting(std::make_shared<KXMucSetting>(
            static_cast<KXMucSetting::KXMucStyle>(statement.GetColumn(COLUMN_GROUP_STYLE).GetInt()),
            statement.GetColumn(COLUMN_GROUP_MAXUSERSCOUNT).GetInt(),
            statement.GetColumn(COLUMN_GROUP_INVITENEEDCONFIRM).GetInt() != 0,
            static_cast<std::string>(statement.GetColumn(COLUMN_GROUP_CUSTOM))));
        record->mIsMessageBlocked = statement.GetColumn(COLUMN_GROUP_ISBLOCKED).GetInt() != 0;
        record->setBans(saveStringToGroupMemberList(statement.GetColumn(COLUMN_GROUP_BANNEDLIST).GetText()));
        record->setMembers(
            saveStringToGroupMemberList(statement.GetColumn(COLUMN_GROUP_MEMBERLIST).GetText()));
        record->setAdmins(saveStringToGroupMemberList(statement.GetColumn(COLUMN_GROUP_ADMINLIST).GetText()));
        record->setMemberType(statement.GetColumn(COLUMN_GROUP_MEMBERTYPE).GetInt());
    }
    return group;
}

std::shared_ptr<KXGroup> KXDatabase::createGroup(const std::string& groupId, const std::string& subject,
                                                 const std::string& description,
                                                 KXMucSetting::KXMucStyle style, int maxUserCount,
                                                 bool inviteNeedConfirm, const std::string& extension,
                                                 const std::string& owner, std::vector<std::string>&& admins,
                                                 int memberType, std::vector<std::string>&& members,
                                                 std::vector<std::string>&& bans, bool isBlocked) {
    auto group = std::make_shared<KXGroup>(groupId);
    KXMucPrivate* record = group->mucPrivate();
    std::lock_guard<std::recursive_mutex> recordLock(record->getMutex());
    record->mSubject = subject;
    record->mDescription = description;
    record->setOwner(owner);
    record->setSetting(std::make_shared<KXMucSetting>(style, maxUserCount, inviteNeedConfirm, extension));
    record->setAdmins(admins);
    record->setMembers(members);
    record->setBans(bans);
    record->setMemberType(memberType);
    record->mIsMessageBlocked = isBlocked;
    return group;
}

bool KXDatabase::importGroup(const std::string& groupId, int style, const std::string& owner,
                             const std::string& subject, const std::string& description,
                             const KXVector<std::string>& members, bool isBlocked, int maxUserCount) {
    if (groupId.empty()) return false;
    auto group = std::make_shared<KXGroup>(groupId);
    KXMucPrivate* record = group->mucPrivate();
    {
        std::lock_guard<std::recursive_mutex> recordLock(record->getMutex());
        record->setOwner(owner);
        record->mSubject = subject;
        record->mDescription = description;
        size_t count = 0;
        synchronize(members, [&] { count = members.size(); });
        record->mMembersCount = static_cast<int>(count);
        record->setSetting(std::make_shared<KXMucSetting>(static_cast<KXMucSetting::KXMucStyle>(style),
                                                          maxUserCount, true, std::string()));
        record->mIsMessageBlocked = isBlocked;
        record->setMemberType(-1);
    }
    return insertGroup(group);
}

// Chat-room rows

bool KXDatabase::insertChatroom(std::shared_ptr<KXChatroom> chatroom) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || !chatroom || chatroom->chatroomId().empty()) return false;
    static const std::string sql =
        "INSERT OR IGNORE INTO " + quotedChatroomTable() + " (" + COLUMN_CHATROOM_ID + ", " +
        COLUMN_CHATROOM_OWNER + ", " + COLUMN_CHATROOM_ADMINLIST + ", " + COLUMN_CHATROOM_MEMBERTYPE + ", " +
        COLUMN_CHATROOM_SUBJECT + ", " + COLUMN_CHATROOM_DESCRIPTION + ") VALUES (?, ?, ?, ?, ?, ?);";
    return mConnection->StepSql(
               sql, {KXAttributeValue(chatroom->chatroomId()), KXAttributeValue(chatroom->owner()),
                     KXAttributeValue(joined(chatroom->chatroomAdmins())),
                     KXAttributeValue(chatroom->chatroomMemberType()),
                     KXAttributeValue(chatroom->chatroomSubject()),
                     KXAttributeValue(chatroom->chatroomDescription())}) == SQLITE_DONE;
}

bool KXDatabase::insertChatrooms(const KXVector<std::shared_ptr<KXChatroom>>& chatrooms) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection) return false;
    std::vector<std::shared_ptr<KXChatroom>> copy;
    synchronize(chatrooms, [&] { copy = chatrooms.get(); });
    if (copy.empty()) return true;
    return runInTransaction("insertChatrooms", [&] {
        for (const auto& chatroom : copy) {
            if (!insertChatroom(chatroom)) return false;
        }
        return true;
    });
}

bool KXDatabase::removeChatroom(const std::string& chatroomId) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || chatroomId.empty()) return false;
    return mConnection->StepSql(
               "DELETE FROM " + quotedChatroomTable() + " WHERE " + COLUMN_CHATROOM_ID + " = ?",
               {KXAttributeValue(chatroomId)}) == SQLITE_DONE;
}

bool KXDatabase::clearAllChatrooms() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mConnection && mConnection->StepSql("DELETE FROM " + quotedChatroomTable()) == SQLITE_DONE;
}

std::vector<std::shared_ptr<KXChatroom>> KXDatabase::loadAllChatroomsFromDB(
    KXMap<std::string, std::weak_ptr<KXChatroom>>& liveChatrooms) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<std::shared_ptr<KXChatroom>> chatrooms;
    if (!mConnection) return chatrooms;
    std::shared_ptr<Statement> statement = mConnection->MakeStmt("SELECT * FROM " + quotedChatroomTable());
    while (statement && statement->Step() == SQLITE_ROW) {
        if (std::shared_ptr<KXChatroom> chatroom = chatroomFromStmt(*statement, liveChatrooms)) {
            chatrooms.push_back(std::move(chatroom));
        }
    }
    return chatrooms;
}

std::shared_ptr<KXChatroom> KXDatabase::chatroomFromStmt(
    Statement& statement, KXMap<std::string, std::weak_ptr<KXChatroom>>& liveChatrooms) {
    const std::string id = statement.GetColumn(COLUMN_CHATROOM_ID);
    if (id.empty()) return nullptr;
    std::shared_ptr<KXChatroom> chatroom = liveOrNew(liveChatrooms, id);
    KXMucPrivate* record = chatroom->mucPrivate();
    std::lock_guard<std::recursive_mutex> recordLock(record->getMutex());
    record->mSubject = static_cast<std::string>(statement.GetColumn(COLUMN_CHATROOM_SUBJECT));
    record->mDescription = static_cast<std::string>(statement.GetColumn(COLUMN_CHATROOM_DESCRIPTION));
    record->setOwner(statement.GetColumn(COLUMN_CHATROOM_OWNER));
    record->setAdmins(saveStringToGroupMemberList(statement.GetColumn(COLUMN_CHATROOM_ADMINLIST).GetText()));
    record->setMemberType(statement.GetColumn(COLUMN_CHATROOM_MEMBERTYPE).GetInt());
    return chatroom;
}

std::shared_ptr<KXChatroom> KXDatabase::createChatroom(const std::string& chatroomId,
                                                       const std::string& subject,
                                                       const std::string& description,
                                                       const std::string& owner,
                                                       std::vector<std::string>&& admins, int memberType) {
    auto chatroom = std::make_shared<KXChatroom>(chatroomId);
    KXMucPrivate* record = chatroom->mucPrivate();
    std::lock_guard<std::recursive_mutex> recordLock(record->getMutex());
    record->setOwner(owner);
    record->mSubject = subject;
    record->mDescription = description;
    record->setMemberType(memberType);
    record->setAdmins(admins);
    return chatroom;
}

bool KXDatabase::importChatroom(const std::string& chatroomId, const std::string& subject,
                                const std::string& description, const std::string& owner,
                                const KXVector<std::string>& admins, int memberType) {
    std::vector<std::string> names;
    synchronize(admins, [&] { names = admins.get(); });
    std::shared_ptr<KXChatroom> chatroom =
        createChatroom(chatroomId, subject, description, owner, std::vector<std::string>(names), memberType);
    // The row takes the room's online admins (what chatroomAdmins reports); an imported room has
    // only the given ones.
    chatroom->mucPrivate()->setOnlineAdmins(names);
    return insertChatroom(chatroom);
}

}  // namespace kalvexo
