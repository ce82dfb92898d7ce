#ifndef KALVEXO_KXDATABASE_H
#define KALVEXO_KXDATABASE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/kxcallback.h"
#include "runtime/kxcallbackobserverhandle.h"
#include "model/kxchatroom.h"
#include "store/kxconversation.h"
#include "config/kxtokenstore.h"
#include "model/kxgroup.h"
#include "model/message/kxmessage.h"
#include "model/message/kxmessagebody.h"
#include "model/kxmucsetting.h"
#include "runtime/kxpathutil.h"
#include "kxstl.h"
#include "store/sqlite.h"

namespace kalvexo {

class KXConfigManager;
class KXTokenCipher;

// Table and column names of the per-user database file; every SQL text of the store is built
// from them. "group" is an SQL keyword, so the group table is always written quoted.
extern const char KEY_TABLE_NAME[];
extern const char COLUMN_KEY_KEY[];
extern const char PROFILE_TABLE_NAME[];
extern const char COLUMN_PROFILE_USERNAME[];
extern const char COLUMN_PROFILE_TOKEN[];
extern const char COLUMN_PROFILE_TOKEN_SAVEDTIME[];
extern const char COLUMN_PROFILE_ROSTER_VERSION[];
extern const char COLUMN_PROFILE_ENCRYPT_PUBLIC_KEY[];
extern const char COLUMN_PROFILE_ENCRYPT_TYPE[];
extern const char MSG_TABLE_NAME[];
extern const char COLUMN_MSG_ID[];
extern const char COLUMN_MSG_TIME[];
extern const char COLUMN_MSG_DIRECTION[];
extern const char COLUMN_MSG_CONVERSATION[];
extern const char COLUMN_MSG_BODY[];
extern const char COLUMN_MSG_ISREAD[];
extern const char COLUMN_MSG_ISACKED[];
extern const char COLUMN_MSG_ISDELIVERED[];
extern const char COLUMN_MSG_ISLISTENED[];
extern const char COLUMN_MSG_STATUS[];
extern const char COLUMN_MSG_TYPE[];
extern const char COLUMN_MSG_BODY_TYPE[];
extern const char COLUMN_MSG_SERVERTIME[];
extern const char CONVERSATION_TABLE_NAME[];
extern const char COLUMN_CONVERSATION_ID[];
extern const char COLUMN_CONVERSATION_TYPE[];
extern const char COLUMN_CONVERSATION_EXT[];
extern const char COLUMN_CONVERSATION_UNREADCOUNT[];
extern const char CONTACT_TABLE_NAME[];
extern const char COLUMN_CONTACT_USERNAME[];
extern const char BLACKLIST_TABLE_NAME[];
extern const char COLUMN_BLACKLIST_USERNAME[];
extern const char GROUP_TABLE_NAME[];
extern const char COLUMN_GROUP_ID[];
extern const char COLUMN_GROUP_SUBJECT[];
extern const char COLUMN_GROUP_DESCRIPTION[];
extern const char COLUMN_GROUP_STYLE[];
extern const char COLUMN_GROUP_MAXUSERSCOUNT[];
extern const char COLUMN_GROUP_OWNER[];
extern const char COLUMN_GROUP_ADMINLIST[];
extern const char COLUMN_GROUP_MEMBERTYPE[];
extern const char COLUMN_GROUP_MEMBERLIST[];
extern const char COLUMN_GROUP_BANNEDLIST[];
extern const char COLUMN_GROUP_ISBLOCKED[];
extern const char COLUMN_GROUP_MEMBERSCOUNT[];
extern const char COLUMN_GROUP_INVITENEEDCONFIRM[];
extern const char COLUMN_GROUP_CUSTOM[];
extern const char CHATROOM_TABLE_NAME[];
extern const char COLUMN_CHATROOM_ID[];
extern const char COLUMN_CHATROOM_OWNER[];
extern const char COLUMN_CHATROOM_ADMINLIST[];
extern const char COLUMN_CHATROOM_MEMBERTYPE[];
extern const char COLUMN_CHATROOM_SUBJECT[];
extern const char COLUMN_CHATROOM_DESCRIPTION[];
// Separator of the stored member, admin and ban lists.
extern const char GROUP_MEMBER_SEPARATOR[];

// The local store: the SQLite file of the user who is logged in ("<database folder>/<user>.db",
// schema version 5 in PRAGMA user_version) and every row operation the engine runs on it.
//
// One per client, built by the facade and shared by pointer with the configuration manager and
// the chat, conversation, contact, group and chat-room managers, which call it synchronously from
// their own threads. Results are booleans or loaded values (false, an empty pointer, list or text,
// or 0 for failure, also for a closed database); nothing throws.
//
// Locks, in the order they may nest:
//  1. mMutex, the database lock (recursive, as operations call one another): held for the whole run
//     of every operation that touches the connection, the configuration manager or the token
//     cipher; it guards mConnection, mTokenCipher, mTokenKey, mBatchObserver and mRowsUnderRunIds.
//  2. mPathMutex: guards mPathUtil, mCurrentUser and mConfigManager, which are written under both
//     locks and read under either, so removeMessageAttachments, updatePath and getConfigManager
//     need no database lock.
//  3. The live-message cache's own lock, the live group and chat-room maps' locks, then a live
//     object's own lock (a message, a group record, a conversation).
// A conversation that reloads itself holds its own lock before it calls in (see
// KXConversationPrivate).
class KXDatabase : public KXTokenStore {
public:
    explicit KXDatabase(std::shared_ptr<KXPathUtil> pathUtil);
    virtual ~KXDatabase();
    KXDatabase(const KXDatabase&) = delete;
    KXDatabase& operator=(const KXDatabase&) = delete;

    // --- Lifecycle -------------------------------------------------------------------------------

    // Opens (or keeps open) the database of user; true when it is open for user afterwards. The
    // user name must pass KXPathUtil::isSafeName, else nothing is opened. deviceUuid is not used; a
    // true flag returns false at once and changes nothing. Every page of the file is read first,
    // unless it is the file as the engine's last clean close left it (its close mark, the file's
    // time, no log beside it): a damaged file (or one that is no database) fails the open with an
    // error line naming it and is left as it is. A new file gets the schema in one transaction; an
    // older one is upgraded step by step. Neither makes the open fail.
    [[nodiscard]] bool open(const std::string& user, const std::string& deviceUuid, bool flag);
    // Closes the file and empties the live-message cache; the current user is kept. A store that
    // met no damage is left with its close mark, and the file, once whole, with the mark's time.
    void close();
    // The next open uses the new path utility.
    void updatePath(std::shared_ptr<KXPathUtil> pathUtil);
    void setConfigManager(std::shared_ptr<KXConfigManager> manager);
    std::shared_ptr<KXConfigManager> getConfigManager();
    void clearMessageCache();
    // The user_version of the open file; 0 when closed or unreadable.
    int getDBVersion();

    // --- Schema, version and upgrades ------------------------------------------------------------

    // Creates every table and the index and sets version 5, all in one transaction; on a failure
    // nothing stays and the version stays 0, so the next open tries again.
    void createTableIfNotExist(Connection& connection);
    [[nodiscard]] bool setDBVersion(int version);
    // Runs the upgrade steps from the file's version on. Each step is one transaction that also
    // advances user_version; a failed step is rolled back and logged, the later ones wait, and the
    // next open retries it. A file above version 5 is set back to 5 untouched.
    void performMigrationIfNecessary();
    // 1 -> 2: message.servertime, filled from msgtime.
    [[nodiscard]] bool performMigrationFromVersion1();
    // 2 -> 3: message_index rebuilt in its current column order.
    [[nodiscard]] bool performMigrationFromVersion2();
    // 3 -> 4: the admin, member-type, confirmation and custom columns of groups and chat rooms.
    [[nodiscard]] bool performMigrationFromVersion3();
    // 4 -> 5: the profile's public key (set to "" for the current user) and encryption type.
    [[nodiscard]] bool performMigrationFromVersion4();
    // Drops every data table (and the tables of older files) and recreates the schema; the profile
    // row survives. One transaction.
    void resetDB();
    void createPasswordTableIfNotExist(Connection& connection);

    // --- Message rows and the live-message cache -------------------------------------------------

    // Status 1 (delivering) is stored as 0. A stored id leaves its row unchanged and succeeds. With
    // cache set a message whose row was written enters the live-message cache (an entry already
    // alive stays); a copy of a stored id does not, as it is not what the row holds.
    [[nodiscard]] bool insertMessage(std::shared_ptr<KXMessage> message, bool cache);
    // One transaction. A row refused for what it holds (IsContentRefusal, a null message, an empty
    // id) is logged and skipped, and its message leaves the cache, so a redelivery is not taken for
    // a duplicate; the others are stored. A refusal of the store itself (busy, locked, full, I/O
    // error, read-only, closed) takes the whole batch back: no row of it is stored and none of its
    // messages stays in the cache. False when any row failed; refusal, when given, tells which.
    using Refusal = StoreRefusal;
    [[nodiscard]] bool insertMessages(const std::vector<std::shared_ptr<KXMessage>>& messages, bool cache);
    [[nodiscard]] bool insertMessages(const std::vector<std::shared_ptr<KXMessage>>& messages, bool cache,
                                      Refusal* refusal);
    [[nodiscard]] bool updateMessage(std::shared_ptr<KXMessage> message);
    // The same; refusal, when given, tells a refusal for what the row holds from one of the store.
    [[nodiscard]] bool updateMessage(std::shared_ptr<KXMessage> message, Refusal* refusal);
    // An answered send's final state in one transaction: the row of oldId renamed to the message's
    // (new) id, then written as updateMessage writes it. With oldId empty or the message's own id,
    // updateMessage alone. Refused before the rename is committed, the row stays under oldId: until
    // a rename of it is committed, a removal, an update or a read mark by the message's id acts on
    // that row (the update renames it first, in the same way), and a clearing or removal of the
    // message's conversation forgets it.
    [[nodiscard]] bool updateAnsweredMessage(const std::string& oldId, std::shared_ptr<KXMessage> message);
    [[nodiscard]] bool removeMessage(const std::string& msgId);
    [[nodiscard]] bool removeMessage(const std::string& msgId, Refusal* refusal);
    // Deletes the message's attachment and thumbnail files that lie inside its conversation's
    // attachment folder (canonical paths, whole components); files elsewhere stay. No lock, no SQL.
    void removeMessageAttachments(std::shared_ptr<KXMessage> message);
    // The live object when one exists, else the decoded row.
    std::shared_ptr<KXMessage> loadMessage(const std::string& msgId);
    bool isMessageAlreadyExist(const std::string& msgId);
    // The ids among ids that isMessageAlreadyExist would answer true for, asked in one statement
    // (per 512 ids) instead of one per id.
    std::unordered_set<std::string> existingMessageIds(const std::vector<std::string>& ids);
    // The message object's own id is the caller's to change.
    [[nodiscard]] bool updateMessageId(const std::string& oldId, const std::string& newId);
    // The statements of updateMessage and updateMessageId, without the cache. REQUIRES: mMutex held.
    [[nodiscard]] bool updateMessageRow(const KXMessage& message, std::string body);
    [[nodiscard]] bool renameMessageRow(const std::string& oldId, const std::string& newId);
    // The row-to-message mapping; the cached live object when one exists. REQUIRES: mMutex held.
    std::shared_ptr<KXMessage> messageFromStmt(Statement& statement);
    void insertMessageToCache(std::shared_ptr<KXMessage> message);
    // The same with the message's id already at hand.
    void insertMessageToCache(std::string id, std::shared_ptr<KXMessage> message);
    std::shared_ptr<KXMessage> cachedMessageWithID(const std::string& msgId);
    void removeMessageFromCache(const std::string& msgId);
    void updateCachedMessageId(const std::string& oldId, const std::string& newId);
    // Entries in the live-message cache, expired ones included (they are swept as it grows).
    size_t messageCacheSize() const;
    // The cache table's bucket count: how often it was laid out anew shows in its changes.
    size_t messageCacheBuckets() const;

    // --- Conversation rows -----------------------------------------------------------------------

    // The row, and with isRemoveMessages its messages (as clearAllConversationMessages), in one
    // transaction: false, with nothing removed, when the store refuses any of it.
    [[nodiscard]] bool removeConversation(const std::string& conversationId, bool isRemoveMessages);
    [[nodiscard]] bool insertConversation(std::shared_ptr<KXConversation> conversation);
    // One transaction: all rows or none (rolled back at the first failure, false). An id stored
    // already is no failure.
    [[nodiscard]] bool insertConversations(const std::vector<std::shared_ptr<KXConversation>>& conversations);
    [[nodiscard]] bool updateConversationExt(const std::string& conversationId, const std::string& ext);
    [[nodiscard]] bool updateConversationUnreadCount(const std::string& conversationId, int count);
    // Fills the ext text, the stored unread count, the counters and the latest message; true when
    // the conversation row or a message of the conversation was found.
    bool loadConversationInfo(std::shared_ptr<KXConversation> conversation);
    bool loadConversationInfo(KXConversationPrivate* conversation);
    // The conversations that have a row and at least one message, each once, with their figures,
    // in the order of the grouped message query. The cache argument is neither read nor changed.
    std::vector<std::shared_ptr<KXConversation>> loadAllConversationsFromDB(
        KXMap<std::string, std::shared_ptr<KXConversation>>& cache);
    // REQUIRES: mMutex held.
    std::shared_ptr<KXConversation> conversationFromStmt(Statement& statement);
    std::shared_ptr<KXConversation> createConversation(const std::string& conversationId,
                                                       KXConversation::KXConversationType type,
                                                       const std::string& ext);

    // --- History -----------------------------------------------------------------------------------

    // Pages come back oldest first. Time order is the sort column (servertime, or msgtime when the
    // options say so), ties broken by rowid; comparisons with the reference are strict.
    std::shared_ptr<KXMessage> conversationLatestMessage(const std::string& conversationId);
    // The newest message whose sender is not the current user.
    std::shared_ptr<KXMessage> conversationLatestMessageFromOthers(const std::string& conversationId);
    // Before or after a reference message (never included); an empty reference pages up from the
    // newest end and gives nothing downwards.
    std::vector<std::shared_ptr<KXMessage>> loadMoreConversationMessages(
        const std::string& conversationId, const std::string& refMsgId, int pageSize,
        KXConversation::KXMessageSearchDirection direction);
    // Before or after a time; an empty conversation id pages through all conversations.
    std::vector<std::shared_ptr<KXMessage>> loadMoreConversationMessages(
        const std::string& conversationId, int64_t timestamp, int pageSize,
        KXConversation::KXMessageSearchDirection direction);
    // The pageSize newest messages strictly between the two times.
    std::vector<std::shared_ptr<KXMessage>> loadMoreMessages(const std::string& conversationId,
                                                             int64_t startTime, int64_t endTime,
                                                             int pageSize);
    // -1 when closed or unknown. REQUIRES: mMutex held.
    long long rowIdFromMsgId(const std::string& msgId);

    // --- Searches ----------------------------------------------------------------------------------

    // Messages of one body kind (unknown kinds search text), optionally of one sender, before or
    // after a time. Names and keywords are matched literally: LIKE wildcards in them are escaped.
    std::vector<std::shared_ptr<KXMessage>> loadMoreConversationMessages(
        const std::string& conversationId, int64_t timestamp, KXMessageBody::KXMessageBodyType type,
        int pageSize, const std::string& sender, KXConversation::KXMessageSearchDirection direction);
    // Messages whose stored text holds the keyword after a "msg" field; an empty keyword drops the
    // condition.
    std::vector<std::shared_ptr<KXMessage>> loadMoreConversationMessages(
        const std::string& conversationId, int64_t timestamp, const std::string& keyword, int pageSize,
        const std::string& sender, KXConversation::KXMessageSearchDirection direction);

    // --- Read marks, counts and clearing ---------------------------------------------------------

    // Deletes the conversation's rows, its attachment folder (only when it lies strictly inside
    // download/<user>/) and its live messages from the cache.
    [[nodiscard]] bool clearAllConversationMessages(const std::string& conversationId);
    [[nodiscard]] bool markMessageAsRead(const std::string& msgId, bool read);
    [[nodiscard]] bool markConversationAllMessagesAsRead(const std::string& conversationId, bool read);
    int conversationUnreadMessagesCount(const std::string& conversationId);
    int conversationMessagesCount(const std::string& conversationId);
    // Cache walks. REQUIRES: mMutex held.
    void clearMessageForConversation(const std::string& conversationId);
    // What follows the deletion of a conversation's rows: its attachment folder and its live
    // messages in the cache. REQUIRES: mMutex held.
    void forgetConversationMessages(const std::string& conversationId);
    void markCachedMessagesAsReadForConversation(const std::string& conversationId, bool read);

    // --- Groups ------------------------------------------------------------------------------------

    [[nodiscard]] bool insertGroup(std::shared_ptr<KXGroup> group);
    // One transaction; the rows before a failure stay.
    [[nodiscard]] bool insertGroups(const KXVector<std::shared_ptr<KXGroup>>& groups);
    [[nodiscard]] bool updateGroup(std::shared_ptr<KXGroup> group);
    [[nodiscard]] bool removeGroup(const std::string& groupId, bool removeConversation);
    [[nodiscard]] bool clearAllGroups();
    // One transaction, rolled back whole when any row fails.
    [[nodiscard]] bool replaceAllGroups(const KXVector<std::shared_ptr<KXGroup>>& groups);
    // Reuses and updates the live groups of the map; records the new ones there.
    std::vector<std::shared_ptr<KXGroup>> loadAllGroupsFromDB(
        KXMap<std::string, std::weak_ptr<KXGroup>>& liveGroups);
    // REQUIRES: mMutex held.
    std::shared_ptr<KXGroup> groupFromStmt(Statement& statement,
                                           KXMap<std::string, std::weak_ptr<KXGroup>>& liveGroups);
    std::string groupMemberSetToSaveString(const KXSet<std::string>& names);
    std::string groupMemberListToSaveString(const KXVector<std::string>& names);
    // A null text gives no names; empty parts between separators are kept.
    std::vector<std::string> saveStringToGroupMemberList(const char* text);
    std::shared_ptr<KXGroup> createGroup(const std::string& groupId, const std::string& subject,
                                         const std::string& description, KXMucSetting::KXMucStyle style,
                                         int maxUserCount, bool inviteNeedConfirm,
                                         const std::string& extension, const std::string& owner,
                                         std::vector<std::string>&& admins, int memberType,
                                         std::vector<std::string>&& members, std::vector<std::string>&& bans,
                                         bool isBlocked);
    [[nodiscard]] bool importGroup(const std::string& groupId, int style, const std::string& owner,
                                   const std::string& subject, const std::string& description,
                                   const KXVector<std::string>& members, bool isBlocked, int maxUserCount);

    // --- Chat rooms --------------------------------------------------------------------------------

    [[nodiscard]] bool insertChatroom(std::shared_ptr<KXChatroom> chatroom);
    // One transaction: all rows or none (rolled back at the first failure, false). An id stored
    // already is no failure.
    [[nodiscard]] bool insertChatrooms(const KXVector<std::shared_ptr<KXChatroom>>& chatrooms);
    [[nodiscard]] bool removeChatroom(const std::string& chatroomId);
    [[nodiscard]] bool clearAllChatrooms();
    std::vector<std::shared_ptr<KXChatroom>> loadAllChatroomsFromDB(
        KXMap<std::string, std::weak_ptr<KXChatroom>>& liveChatrooms);
    // REQUIRES: mMutex held.
    std::shared_ptr<KXChatroom> chatroomFromStmt(
        Statement& statement, KXMap<std::string, std::weak_ptr<KXChatroom>>& liveChatrooms);
    std::shared_ptr<KXChatroom> createChatroom(const std::string& chatroomId, const std::string& subject,
                                               const std::string& description, const std::string& owner,
                                               std::vector<std::string>&& admins, int memberType);
    [[nodiscard]] bool importChatroom(const std::string& chatroomId, const std::string& subject,
                                      const std::string& description, const std::string& owner,
                                      const KXVector<std::string>& admins, int memberType);

    // --- Profile row -------------------------------------------------------------------------------

    // The writers key the row by the current user and create it when it is missing, so nothing
    // written before the first token save is lost.
    std::string getRosterVersion();
    [[nodiscard]] bool saveRosterVersion(const std::string& version);
    // Stores the token protected (AES-256-GCM under the install's key); the user argument only
    // goes to the log. Never logs the token.
    [[nodiscard]] bool saveToken(const std::string& user, const std::string& token, int64_t time) override;
    // True with both outputs set when the row holds a token that reads: a protected one that
    // authenticates, or a clear one from an older file. A protected value that does not authenticate
    // reads as no token (false, outputs untouched).
    bool getToken(const std::string& user, std::string& token, int64_t& time) override;
    bool getEncryptionInfo(std::string& publicKey, int& type) override;
    [[nodiscard]] bool saveEncryptionInfo(const std::string& publicKey, int type) override;
    // The token key: 32 bytes given here (tests), or, when none is given, the install's key file
    // "token.key" in the path utility's database-password folder, created on first use with mode
    // 0600. An empty key returns to the key file. False for any other length.
    [[nodiscard]] bool setTokenKey(const std::string& key);

    // --- Contacts and blacklist ------------------------------------------------------------------

    std::vector<std::string> getBlackList();
    // Replaces the blacklist in one transaction: on any failure the old list stays whole. A name
    // stored twice (twice in the list) is no failure.
    [[nodiscard]] bool saveBlackList(const KXVector<std::string>& names);
    // The single-name writers: true when the row is as asked afterwards (a name stored already, or
    // one not there to delete, is no failure); false for an empty name or a refused write.
    [[nodiscard]] bool addToBlackList(const std::string& name);
    [[nodiscard]] bool removeFromBlackList(const std::string& name);
    [[nodiscard]] bool clearBlackList();
    [[nodiscard]] bool saveContact(const std::string& name);
    // Adds the names in one transaction: all or none. A name stored already is no failure.
    [[nodiscard]] bool saveContactList(const KXVector<std::string>& names);
    // Replaces every contact row with the names in one transaction: true when all of it was
    // written; on any failure the old rows stay whole.
    [[nodiscard]] bool replaceContactList(const std::vector<std::string>& names);
    [[nodiscard]] bool deleteContact(const std::string& name);
    std::vector<std::string> loadContacts();
    [[nodiscard]] bool clearAllContacts();

    // --- Renaming a participant ------------------------------------------------------------------

    // Moves messages, the conversation row, the contact and the blacklist entry from one name to
    // the other in one transaction: all of it or, when any update fails, none.
    [[nodiscard]] bool updateParticipant(const std::string& from, const std::string& to);

    // --- Test seam ---------------------------------------------------------------------------------

    // Called inside insertMessages, with the database lock held, after each row with the number of
    // rows handled so far. Empty by default.
    using BatchObserver = std::function<void(size_t rowsDone)>;
    void setBatchInsertObserver(BatchObserver observer);
    // Runs fn with the open connection under the database lock (nothing when closed): a pragma
    // of the store's own handle, such as a page limit that makes it full.
    void withConnection(const std::function<void(Connection&)>& fn);
    // The bound of the write-ahead log's file from the next open on (see
    // Connection::CheckpointOnAnotherThread); Connection::kDefaultLogLimitBytes unless lowered.
    void setLogLimit(long long bytes);

private:
    // Every transaction of the store writes, so it takes the write lock at its start: a deferred
    // one that reads first is refused the lock at its first write without any wait, where this
    // waits as a single write does (for the checkpoint thread's call that holds it).
    static constexpr const char* kBeginWrite = "BEGIN IMMEDIATE;";

    // Leaves the close mark when the store met no damage, closes the connection (nothing when
    // none is open) and gives the file, when whole, the mark's time. REQUIRES: mMutex held.
    void closeConnection();
    // "servertime", or "msgtime" when the options sort by local time. REQUIRES: mMutex held.
    std::string sortColumn();
    std::shared_ptr<KXPathUtil> pathUtil() const;
    std::string currentUser() const;
    void setCurrentUser(const std::string& user);
    // Schema statements without a transaction of their own. REQUIRES: mMutex held.
    [[nodiscard]] bool createSchema(Connection& connection);
    // Runs statements as one upgrade step to targetVersion; logs "<name> run : " and the result
    // (a success only when logSuccess). REQUIRES: mMutex held.
    [[nodiscard]] bool runMigrationStep(const char* name, int targetVersion,
                                        const std::function<bool()>& statements, bool logSuccess = true);
    // An ALTER TABLE that also counts as done when the column is there already.
    [[nodiscard]] bool addColumn(const std::string& sql);
    // Binds and steps one message row on a prepared INSERT, with the message's id as read by the
    // caller (not empty); added (when given) tells whether a row was written, not ignored as a
    // stored id. The statement is left reset with its bindings in place: a kept statement's
    // holder clears them when it lets go. REQUIRES: mMutex held.
    [[nodiscard]] bool insertMessageRow(Statement& statement, const KXMessage& message, const std::string& id,
                                        bool* added = nullptr);
    // Drops the cache entry of a message that could not be stored, when it is that very object.
    void forgetUnstoredMessage(const std::shared_ptr<KXMessage>& message);
    void sweepMessageCache();
    // One entry, as insertMessageToCache makes it. REQUIRES: the cache's lock held.
    void placeInCache(const std::string& id, const std::shared_ptr<KXMessage>& message);
    // The entry alone, without the walk placeInCache may start. REQUIRES: the cache lock held.
    void placeEntry(const std::string& id, const std::shared_ptr<KXMessage>& message);
    // Steps the statement and turns each row into a message, at the front (up) or the back.
    void readMessages(const std::shared_ptr<Statement>& statement, bool up,
                      std::vector<std::shared_ptr<KXMessage>>& out,
                      const std::string& skipId = std::string());
    // The newest message meeting the SQL condition. REQUIRES: mMutex held and an open connection.
    std::shared_ptr<KXMessage> latestMessage(const std::string& filter,
                                             const std::vector<KXAttributeValue>& values);
    std::vector<std::shared_ptr<KXMessage>> searchMessages(
        const std::string& conversationId, int64_t timestamp, const std::string& bodyPattern, int pageSize,
        const std::string& sender, KXConversation::KXMessageSearchDirection direction);
    [[nodiscard]] bool stepGroupRow(const std::string& sql, const std::vector<KXAttributeValue>& values);
    std::vector<KXAttributeValue> groupValues(const std::shared_ptr<KXGroup>& group, bool forInsert);
    // The token cipher for the current key. REQUIRES: mMutex held.
    const KXTokenCipher* tokenCipher();
    std::vector<std::string> readNames(const char* sql);
    [[nodiscard]] bool stepWithName(const char* sql, const std::string& name);
    // Inserts of each non-empty name, true also where the primary key refuses one as stored
    // already. REQUIRES: mMutex held and a connection.
    [[nodiscard]] bool insertNames(const char* sql, const std::vector<std::string>& names);
    // Runs the statements in one transaction: committed when they return true, else rolled back
    // (the failure logged under `operation`); false when anything failed.
    // REQUIRES: mMutex held and a connection.
    [[nodiscard]] bool runInTransaction(const char* operation, const std::function<bool()>& statements);

    // Rows of answered sends still under the run's id, by the message's id: the row's id and the
    // conversation. Guarded by mMutex; past kMaxRowsUnderRunIds a refused rename is only logged.
    struct RowUnderRunId {
        std::string rowId;
        std::string conversationId;
    };
    static constexpr size_t kMaxRowsUnderRunIds = 10000;
    std::unordered_map<std::string, RowUnderRunId> mRowsUnderRunIds;
    // The id of the row that holds msgId: the run's id while its rename waits. REQUIRES: mMutex held.
    const std::string& rowIdOf(const std::string& msgId) const;
    // updateAnsweredMessage with the body encoded. REQUIRES: mMutex held.
    [[nodiscard]] bool writeAnsweredRow(const std::string& oldId, const KXMessage& message, std::string body);

    // Guarded by mPathMutex.
    std::shared_ptr<KXPathUtil> mPathUtil;
    std::string mCurrentUser;
    mutable std::mutex mPathMutex;

    std::recursive_mutex mMutex;
    // Guarded by mMutex.
    std::unique_ptr<Connection> mConnection;
    // Written under mMutex and mPathMutex, read under either.
    std::shared_ptr<KXConfigManager> mConfigManager;

    // A message id as the cache's key, in half the room of a std::string: up to 15 bytes in place, a
    // longer id in a block of its own. A borrowed key only points at a caller's text, for look-ups;
    // a copy of any key owns its bytes.
    class CacheKey {
    public:
        explicit CacheKey(const std::string& id) { assign(id.data(), id.size()); }
        CacheKey(const CacheKey& other) { assign(other.data(), other.size()); }
        CacheKey(CacheKey&& other) noexcept;
        CacheKey& operator=(const CacheKey&) = delete;
        CacheKey& operator=(CacheKey&&) = delete;
        ~CacheKey();
        static CacheKey borrow(const std::string& id) { return CacheKey(id.data(), id.size()); }

        // In the header: every look-up compares keys along its run of slots.
        const char* data() const {
            if (mBytes[kTag] <= kInline) return reinterpret_cast<const char*>(mBytes);
            const char* block = nullptr;
            std::memcpy(&block, mBytes, sizeof(block));
            return block;
        }
        size_t size() const {
            if (mBytes[kTag] <= kInline) return mBytes[kTag];
            uint32_t size32 = 0;
            std::memcpy(&size32, mBytes + sizeof(char*), sizeof(size32));
            return size32;
        }
        bool operator==(const CacheKey& other) const {
            return size() == other.size() && std::memcmp(data(), other.data(), size()) == 0;
        }

    private:
        static constexpr size_t kInline = 15;
        static constexpr size_t kTag = 15;  // the in-place size, or one of the two marks
        static constexpr unsigned char kOwned = 0xFE;
        static constexpr unsigned char kBorrowed = 0xFF;

        CacheKey(const char* bytes, size_t size);  // borrowed
        void assign(const char* bytes, size_t size);

        // In place: the bytes, the size in mBytes[kTag]. Otherwise the address in the first 8 bytes
        // and the size in the next 4 (an id is far below 4 GB), mBytes[kTag] being a mark.
        alignas(8) unsigned char mBytes[16];
    };
    // noexcept and not stored: the table keeps no hash beside each key, it hashes again on a rehash.
    struct CacheKeyHash {
        size_t operator()(const CacheKey& key) const noexcept;
    };
    // Weak: the cache never keeps a message alive. Guarded by its own lock. Hashed, as every stored
    // and loaded row looks its id up here; the order of the entries is never used. Many thousands
    // are held with a loaded history, so an entry is small (a key of 16 bytes, no stored hash) and
    // the entries lie in one array, probed linearly: placing one allocates nothing, and a walk reads
    // them in order instead of chasing a node per entry.
    class MessageCache : public KXSTLBase {
    public:
        struct Entry {
            CacheKey first;
            std::weak_ptr<KXMessage> second;
        };
        MessageCache() = default;
        MessageCache(const MessageCache&) = delete;
        MessageCache& operator=(const MessageCache&) = delete;
        ~MessageCache();

        size_t size() const { return mSize; }
        size_t bucket_count() const { return mCapacity; }
        // Not found is end(); an entry stays where it is until the table changes.
        Entry* end() const { return nullptr; }
        Entry* find(const CacheKey& key) const;
        // The entry of key, made from message (true) when there was none.
        std::pair<Entry*, bool> try_emplace(CacheKey&& key, const std::shared_ptr<KXMessage>& message);
        void erase(Entry* entry);
        // Drops every entry that drop(entry) picks, in one walk, and then lays the rest out again
        // once: the dead entries of whole pages go without a shift of their neighbours each.
        template <typename Drop>
        void eraseIf(Drop drop) {
            // Picked first, freed after: the release of a weak count is a locked write that waits for
            // its cold line, one at a time, while plain reads of many lines go ahead together.
            size_t dropped = 0;
            for (size_t i = 0; i < mCapacity; ++i) {
                if (mUsed[i] && drop(mSlots[i])) {
                    mUsed[i] = kDoomed;
                    ++dropped;
                }
            }
            for (size_t i = 0; dropped != 0 && i < mCapacity; ++i) {
                if (mUsed[i] == kDoomed) vacate(i);
            }
            if (dropped == 0) return;
            // The rest laid out anew, as a gap left in a run would end the probes of what lies beyond;
            // in less room when a let-go history left the table far too big for it, though not below
            // what received pages would only grow it back to.
            const size_t fitting = capacityFor(mSize) * 2;
            if (mCapacity > kShrinkFloor && fitting * 4 <= mCapacity) {
                rehash(std::max(fitting, kShrinkFloor));
            } else if (mSize != 0) {
                rehash(mCapacity);
            }
        }
        // Room for entries in all without a new layout.
        void reserve(size_t entries);
        // Every entry dropped; the table keeps its room.
        void clear();

    private:
        static constexpr size_t kMinimumCapacity = 16;
        static constexpr size_t kShrinkFloor = size_t{1} << 16;  // slots, 2 MB
        static constexpr unsigned char kDoomed = 2;  // in mUsed: built, to be dropped
        static size_t capacityFor(size_t entries);
        size_t home(const CacheKey& key) const { return CacheKeyHash()(key) & (mCapacity - 1); }
        void vacate(size_t slot);
        void moveSlot(size_t from, size_t to);
        void rehash(size_t capacity);

        Entry* mSlots = nullptr;  // raw room for mCapacity entries, those marked in mUsed built
        std::unique_ptr<unsigned char[]> mUsed;
        size_t mCapacity = 0;  // zero or a power of two
        size_t mSize = 0;
    };
    MessageCache mMessageCache;
    // The cache is swept of expired entries whenever it has doubled since the last sweep.
    static constexpr size_t kCacheSweepMinimum = 1024;
    size_t mCacheSweepAt;  // guarded by mMessageCache's lock

    KXCallbackObserverHandle mObserverHandle;
    // Success and failure return true: a message that leaves the store is taken as handled.
    std::shared_ptr<KXCallback> mDefaultCallback;

    // Guarded by mMutex.
    std::string mTokenKey;
    std::unique_ptr<KXTokenCipher> mTokenCipher;
    BatchObserver mBatchObserver;
    long long mLogLimit = Connection::kDefaultLogLimitBytes;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXDATABASE_H
