// Message rows, the live-message cache, read marks, counts and clearing of a conversation.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "store/kxdatabase.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "runtime/kxlog.h"
#include "model/message/kxmessageencoder.h"
#include "model/message/kxvideomessagebody.h"

namespace kalvexo {

namespace {

const std::string& insertMessageSql() {
    static const std::string sql =
        std::string("INSERT OR IGNORE INTO ") + MSG_TABLE_NAME + " (" + COLUMN_MSG_ID + ", " +
        COLUMN_MSG_TIME + ", " + COLUMN_MSG_DIRECTION + ", " + COLUMN_MSG_CONVERSATION + ", " +
        COLUMN_MSG_BODY + ", " + COLUMN_MSG_ISREAD + ", " + COLUMN_MSG_ISACKED + ", " +
        COLUMN_MSG_ISDELIVERED + ", " + COLUMN_MSG_ISLISTENED + ", " + COLUMN_MSG_STATUS + ", " +
        COLUMN_MSG_TYPE + ", " + COLUMN_MSG_BODY_TYPE + ", " + COLUMN_MSG_SERVERTIME +
        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
    return sql;
}

int firstBodyType(const KXMessage& message) {
    // The first body alone, rather than a copy of the whole list for every stored row.
    const std::shared_ptr<KXMessageBody> first = KXMessageEncoder::firstBody(message);
    return first ? static_cast<int>(first->type()) : 0;
}

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};

std::string canonical(const std::string& path) {
    std::unique_ptr<char, FreeDeleter> resolved(realpath(path.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

// True when path names an entry strictly inside root (both canonical through their folders),
// compared by whole components, so "/a/b2" is not inside "/a/b".
bool liesInside(const std::string& root, const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    const std::string parent =
        canonical(slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash)));
    if (parent.empty()) return false;
    return parent == root || (parent.size() > root.size() && parent.compare(0, root.size(), root) == 0 &&
                              (root == "/" || parent[root.size()] == '/'));
}

// Why the last statement on connection failed; no store at all is the store's refusal.
StoreRefusal refusalOf(const Connection* connection) {
    return connection && IsContentRefusal(connection->GetLastExtendedErrorCode()) ? StoreRefusal::kContent
                                                                                  : StoreRefusal::kStore;
}

}  // namespace

// Live-message cache

KXDatabase::CacheKey::CacheKey(const char* bytes, size_t size) {
    std::memcpy(mBytes, &bytes, sizeof(bytes));
    const auto size32 = static_cast<uint32_t>(size);
    std::memcpy(mBytes + sizeof(bytes), &size32, sizeof(size32));
    mBytes[kTag] = kBorrowed;
}

KXDatabase::CacheKey::CacheKey(CacheKey&& other) noexcept {
    std::memcpy(mBytes, other.mBytes, sizeof(mBytes));
    // The block, if any, changes hands; the other key is left empty.
    other.mBytes[kTag] = 0;
}

KXDatabase::CacheKey::~CacheKey() {
    if (mBytes[kTag] != kOwned) return;
    char* block = nullptr;
    std::memcpy(&block, mBytes, sizeof(block));
    delete[] block;
}

void KXDatabase::CacheKey::assign(const char* bytes, size_t size) {
    if (size <= kInline) {
        if (size != 0) std::memcpy(mBytes, bytes, size);
        mBytes[kTag] = static_cast<unsigned char>(size);
        return;
    }
    char* block = new char[size];
    std::memcpy(block, bytes, size);
    std::memcpy(mBytes, &block, sizeof(block));
    const auto size32 = static_cast<uint32_t>(size);
    std::memcpy(mBytes + sizeof(block), &size32, sizeof(size32));
    mBytes[kTag] = kOwned;
}

size_t KXDatabase::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    return std::hash<std::string_view>()(std::string_view(key.data(), key.size()));
}

KXDatabase::MessageCache::~MessageCache() {
    clear();
    ::operator delete(mSlots);
}

size_t KXDatabase::MessageCache::capacityFor(size_t entries) {
    // At most four in five slots used: probes stay short, and an entry takes 32 / 0.8 = 40 bytes
    // at the fullest layout instead of a node and a bucket.
    size_t capacity = kMinimumCapacity;
    while (capacity / 5 * 4 < entries) capacity *= 2;
    return capacity;
}

KXDatabase::MessageCache::Entry* KXDatabase::MessageCache::find(const CacheKey& key) const {
    if (mSize == 0) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & (mCapacity - 1)) {
        if (!mUsed[i]) return nullptr;
        if (mSlots[i].first == key) return &mSlots[i];
    }
}

std::pair<KXDatabase::MessageCache::Entry*, bool> KXDatabase::MessageCache::try_emplace(
    CacheKey&& key, const std::shared_ptr<KXMessage>& message) {
    reserve(mSize + 1);
    size_t i = home(key);
    for (; mUsed[i]; i = (i + 1) & (mCapacity - 1)) {
        if (mSlots[i].first == key) return {&mSlots[i], false};
    }
    new (&mSlots[i]) Entry{std::move(key), message};
    mUsed[i] = 1;
    ++mSize;
    return {&mSlots[i], true};
}

void KXDatabase::MessageCache::vacate(size_t slot) {
    mSlots[slot].~Entry();
    mUsed[slot] = 0;
    --mSize;
}

void KXDatabase::MessageCache::moveSlot(size_t from, size_t to) {
    new (&mSlots[to]) Entry(std::move(mSlots[from]));
    mSlots[from].~Entry();
    mUsed[to] = 1;
    mUsed[from] = 0;
}

void KXDatabase::MessageCache::erase(Entry* entry) {
    size_t hole = static_cast<size_t>(entry - mSlots);
    vacate(hole);
    // Later entries of the run move back into the hole when their probe passes it, so no look-up
    // stops at the gap short of them.
    const size_t mask = mCapacity - 1;
    for (size_t i = (hole + 1) & mask; mUsed[i]; i = (i + 1) & mask) {
        if (((i - home(mSlots[i].first)) & mask) >= ((i - hole) & mask)) {
            moveSlot(i, hole);
            hole = i;
        }
    }
}

void KXDatabase::MessageCache::reserve(size_t entries) {
    // Every placed entry asks: the common answer needs no count up to a capacity.
    if (entries <= mCapacity / 5 * 4) return;
    const size_t capacity = capacityFor(entries);
    if (capacity > mCapacity) rehash(capacity);
}

void KXDatabase::MessageCache::rehash(size_t capacity) {
    Entry* const slots = mSlots;
    std::unique_ptr<unsigned char[]> used = std::move(mUsed);
    const size_t oldCapacity = mCapacity;
    mSlots = static_cast<Entry*>(::operator new(capacity * sizeof(Entry)));
    mUsed.reset(new unsigned char[capacity]());
    mCapacity = capacity;
    for (size_t from = 0; from < oldCapacity; ++from) {
        if (!used[from]) continue;
        size_t to = home(slots[from].first);
        while (mUsed[to]) to = (to + 1) & (capacity - 1);
        new (&mSlots[to]) Entry(std::move(slots[from]));
        slots[from].~Entry();
        mUsed[to] = 1;
    }
    ::operator delete(slots);
}

void KXDatabase::MessageCache::clear() {
    for (size_t i = 0; i < mCapacity; ++i) {
        if (mUsed[i]) mSlots[i].~Entry();
    }
    if (mCapacity != 0) std::memset(mUsed.get(), 0, mCapacity);
    mSize = 0;
}

void KXDatabase::insertMessageToCache(std::shared_ptr<KXMessage> message) {
    if (!message) return;
    std::string id = message->msgId();
    insertMessageToCache(std::move(id), std::move(message));
}

void KXDatabase::insertMessageToCache(std::string id, std::shared_ptr<KXMessage> message) {
    // A scoped lock rather than synchronize: this runs for every stored or loaded row.
    std::lock_guard<std::recursive_mutex> lock(mMessageCache.getMutex());
    placeInCache(id, message);
}

void KXDatabase::placeInCache(const std::string& id, const std::shared_ptr<KXMessage>& message) {
    placeEntry(id, message);
    if (mMessageCache.size() >= mCacheSweepAt) sweepMessageCache();
}

void KXDatabase::placeEntry(const std::string& id, const std::shared_ptr<KXMessage>& message) {
    // The entry made in its slot from the id and the message.
    const auto placed = mMessageCache.try_emplace(CacheKey(id), message);
    // An entry that was there stays when its message lives; an expired one takes this message.
    if (!placed.second && placed.first->second.expired()) placed.first->second = message;
}

void KXDatabase::sweepMessageCache() {
    synchronize(mMessageCache, [this] {
        mMessageCache.eraseIf([](const MessageCache::Entry& entry) { return entry.second.expired(); });
        mCacheSweepAt = std::max(kCacheSweepMinimum, mMessageCache.size() * 2);
    });
}

std::shared_ptr<KXMessage> KXDatabase::cachedMessageWithID(const std::string& msgId) {
    std::lock_guard<std::recursive_mutex> lock(mMessageCache.getMutex());
    auto found = mMessageCache.find(CacheKey::borrow(msgId));
    if (found == mMessageCache.end()) return nullptr;
    std::shared_ptr<KXMessage> live = found->second.lock();
    if (!live) mMessageCache.erase(found);
    return live;
}

void KXDatabase::removeMessageFromCache(const std::string& msgId) {
    std::shared_ptr<KXMessage> live;
    synchronize(mMessageCache, [&] {
        auto found = mMessageCache.find(CacheKey::borrow(msgId));
        if (found == mMessageCache.end()) return;
        live = found->second.lock();
        mMessageCache.erase(found);
    });
    if (live) {
        KXLog::getInstance()->getLogStream() << "remove message: " << msgId;
        live->setCallback(mDefaultCallback);
    }
}

void KXDatabase::updateCachedMessageId(const std::string& oldId, const std::string& newId) {
    synchronize(mMessageCache, [&] {
        auto found = mMessageCache.find(CacheKey::borrow(oldId));
        if (found == mMessageCache.end()) return;
        std::shared_ptr<KXMessage> live = found->second.lock();
        mMessageCache.erase(found);
        if (!live) return;
        auto present = mMessageCache.find(CacheKey::borrow(newId));
        if (present != mMessageCache.end() && present->second.expired()) mMessageCache.erase(present);
        mMessageCache.try_emplace(CacheKey(newId), live);
    });
}

void KXDatabase::forgetUnstoredMessage(const std::shared_ptr<KXMessage>& message) {
    const std::string id = message->msgId();
    synchronize(mMessageCache, [&] {
        auto found = mMessageCache.find(CacheKey::borrow(id));
        if (found == mMessageCache.end()) return;
        const std::shared_ptr<KXMessage> live = found->second.lock();
        if (!live || live == message) mMessageCache.erase(found);
    });
}

size_t KXDatabase::messageCacheBuckets() const {
    size_t buckets = 0;
    synchronize(mMessageCache, [&] { buckets = mMessageCache.bucket_count(); });
    return buckets;
}

size_t KXDatabase::messageCacheSize() const {
    size_t size = 0;
    synchronize(mMessageCache, [&] { size = mMessageCache.size(); });
    return size;
}

// Message rows

bool KXDatabase::insertMessageRow(Statement& statement, const KXMessage& message, const std::string& id,
                                  bool* added) {
    const KXMessage::KXMessageStatus status = message.status();
    // A message still being delivered when the engine stops must not come back as delivering.
    const int storedStatus = status == KXMessage::DELIVERING ? static_cast<int>(KXMessage::NEW) : status;
    // The texts live until the step below, so they are bound without a copy.
    const std::string conversation = message.conversationId();
    const std::string body = KXMessageEncoder::encodeToJson(message, true);
    statement.BindBorrowed(1, id);
    statement.Bind(2, static_cast<long long>(message.localTime()));
    statement.Bind(3, static_cast<int>(message.msgDirection()));
    statement.BindBorrowed(4, conversation);
    statement.BindBorrowed(5, body);
    statement.Bind(6, message.isRead() ? 1 : 0);
    statement.Bind(7, message.isReadAcked() ? 1 : 0);
    statement.Bind(8, message.isDeliverAcked() ? 1 : 0);
    statement.Bind(9, message.isListened() ? 1 : 0);
    statement.Bind(10, storedStatus);
    statement.Bind(11, static_cast<int>(message.chatType()));
    statement.Bind(12, firstBodyType(message));
    statement.Bind(13, static_cast<long long>(message.timestamp()));
    const bool done = statement.Step() == SQLITE_DONE;
    if (added) *added = done && sqlite3_changes(sqlite3_db_handle(statement.Handle())) > 0;
    // Ready for the next row, which binds all thirteen values again. The bindings are not cleared
    // row by row: the kept statement's holder clears them when it lets the statement go, before
    // anything else can step it, and a statement made for a nested call is finalised then.
    sqlite3_reset(statement.Handle());
    return done;
}

bool KXDatabase::insertMessage(std::shared_ptr<KXMessage> message, bool cache) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || !message) return false;
    const std::string id = message->msgId();
    if (id.empty()) return false;
    // Every sent message comes through here: prepared once per connection.
    std::shared_ptr<Statement> statement = mConnection->CachedStmt(insertMessageSql(), {});
    bool added = false;
    if (!statement || !insertMessageRow(*statement, *message, id, &added)) return false;
    // An id stored already keeps its row: this copy is not what the store holds, so it is not
    // handed out for the id (a later write of it would take the row back to its state).
    if (cache && added) insertMessageToCache(message);
    return true;
}

bool KXDatabase::insertMessages(const std::vector<std::shared_ptr<KXMessage>>& messages, bool cache) {
    return insertMessages(messages, cache, nullptr);
}

bool KXDatabase::insertMessages(const std::vector<std::shared_ptr<KXMessage>>& messages, bool cache,
                                Refusal* refusal) {
    if (refusal) *refusal = Refusal::kNone;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // What the store refuses for a reason of its own takes the whole batch back, so whoever
    // receives it can ask for it again and find it whole.
    const auto refuseBatch = [&](const char* what) {
        KXLog::getInstance()->getErrorLogStream()
            << "insertMessages: " << what << ", batch of " << static_cast<unsigned long>(messages.size())
            << " not stored: " << (mConnection ? mConnection->GetLastError() : std::string("store closed"));
        if (mConnection && mConnection->InTransaction()) (void)mConnection->StepSql("ROLLBACK;");
        for (const auto& message : messages) {
            if (message) forgetUnstoredMessage(message);
        }
        if (refusal) *refusal = Refusal::kStore;
        return false;
    };
    if (!mConnection) return refuseBatch("no open store");
    if (messages.empty()) return true;

    // One prepared statement for the whole batch, reset between rows; prepared once per connection,
    // as every received page comes through here.
    std::shared_ptr<Statement> statement = mConnection->CachedStmt(insertMessageSql(), {});
    if (!statement) return refuseBatch("insert not prepared");
    // No row is written outside a transaction: one not begun refuses the batch.
    if (mConnection->StepSql(kBeginWrite) != SQLITE_DONE) return refuseBatch("transaction not begun");
    bool allStored = true;
    // The rows of this transaction by their place in the list, not as shared copies: a count
    // taken and dropped on every message of a page would be work for nothing.
    std::vector<size_t> stored;
    stored.reserve(messages.size());
    // The cache entries of the rows written, made once the batch is committed: in one hold of the
    // cache lock, and none for rows that a lost transaction took back. Nothing reads the cache
    // before then, as every reader holds the database lock.
    std::vector<std::pair<std::string, const std::shared_ptr<KXMessage>*>> entries;
    if (cache) entries.reserve(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::shared_ptr<KXMessage>& message = messages[i];
        // The id read once serves the row and the cache entry.
        std::string id = message ? message->msgId() : std::string();
        bool ok = !id.empty();
        bool added = false;
        if (ok) {
            ok = insertMessageRow(*statement, *message, id, &added);
            if (!ok && !IsContentRefusal(mConnection->GetLastExtendedErrorCode())) {
                return refuseBatch("row refused by the store");
            }
        }
        if (ok) {
            stored.push_back(i);
            if (cache && added) entries.emplace_back(std::move(id), &message);
        } else {
            allStored = false;
            if (refusal) *refusal = Refusal::kContent;
            KXLog::getInstance()->getErrorLogStream()
                << "insertMessages: row " << static_cast<unsigned long>(i)
                << " not stored, msg id: " << (message ? message->msgId() : std::string("(none)"));
            if (message) forgetUnstoredMessage(message);
            // A refusal that took the transaction with it (a trigger's ROLLBACK) took the rows
            // before too: they count as refused as well, and the rest goes into a new transaction.
            if (!mConnection->InTransaction()) {
                for (const size_t lost : stored) forgetUnstoredMessage(messages[lost]);
                stored.clear();
                entries.clear();
                if (mConnection->StepSql(kBeginWrite) != SQLITE_DONE) {
                    return refuseBatch("transaction not begun again");
                }
            }
        }
        if (mBatchObserver) mBatchObserver(i + 1);
    }
    if (mConnection->StepSql("END TRANSACTION;") != SQLITE_DONE) {
        return refuseBatch("commit failed");
    }
    if (!entries.empty()) {
        std::lock_guard<std::recursive_mutex> cacheLock(mMessageCache.getMutex());
        // The walk for expired entries, when the batch would reach the mark, runs once before the
        // batch's entries go in: a walk in the middle of the batch would find only the batch's
        // own entries alive, every one visited for nothing.
        if (mMessageCache.size() + entries.size() >= mCacheSweepAt) sweepMessageCache();
        // Room for the batch's entries at once: the table grows by doubling and shrinks only below
        // a floor a page's batch does not reach, so it is not laid out anew entry by entry nor
        // every few batches.
        mMessageCache.reserve(mMessageCache.size() + entries.size());
        for (const auto& entry : entries) placeEntry(entry.first, *entry.second);
        // The mark a walk now would set: the caller holds the batch's messages, and whatever
        // survived the walk above lived a moment ago.
        if (mMessageCache.size() >= mCacheSweepAt) {
            mCacheSweepAt = std::max(kCacheSweepMinimum, mMessageCache.size() * 2);
        }
    }
    return allStored;
}

bool KXDatabase::updateMessage(std::shared_ptr<KXMessage> message) {
    return updateMessage(std::move(message), nullptr);
}

bool KXDatabase::updateMessage(std::shared_ptr<KXMessage> message, Refusal* refusal) {
    if (refusal) *refusal = Refusal::kNone;
    if (!message || message->msgId().empty()) {
        if (refusal) *refusal = Refusal::kContent;
        return false;
    }
    // Encoded before the lock: the body is the costly part and needs no store.
    std::string body = KXMessageEncoder::encodeToJson(*message, true);
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const std::string rowId = rowIdOf(message->msgId());
    const bool written = rowId == message->msgId() ? updateMessageRow(*message, std::move(body))
                                                   : writeAnsweredRow(rowId, *message, std::move(body));
    if (written) return true;
    if (refusal) *refusal = refusalOf(mConnection.get());
    return false;
}

bool KXDatabase::updateAnsweredMessage(const std::string& oldId, std::shared_ptr<KXMessage> message) {
    if (!message || message->msgId().empty()) return false;
    std::string body = KXMessageEncoder::encodeToJson(*message, true);
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return writeAnsweredRow(oldId, *message, std::move(body));
}

const std::string& KXDatabase::rowIdOf(const std::string& msgId) const {
    auto found = mRowsUnderRunIds.find(msgId);
    return found == mRowsUnderRunIds.end() ? msgId : found->second.rowId;
}

bool KXDatabase::writeAnsweredRow(const std::string& oldId, const KXMessage& message, std::string body) {
    if (!mConnection) return false;
    const std::string newId = message.msgId();
    if (oldId.empty() || oldId == newId) return updateMessageRow(message, std::move(body));
    // One commit for both: a sent message's answer is on the path to its report.
    // Not begun, nothing is written: a rename on its own would leave the row with the old state.
    bool renamed = false;
    bool updated = false;
    std::shared_ptr<Statement> begin = mConnection->CachedStmt(kBeginWrite, {});
    if (!begin || begin->Step() != SQLITE_DONE) {
        KXLog::getInstance()->getErrorLogStream()
            << "updateAnsweredMessage: not begun, " << mConnection->GetLastError();
    } else {
        begin.reset();
        renamed = renameMessageRow(oldId, newId);
        if (!renamed) {
            // The row stays under the run's id: an update by the new id would match nothing and
            // still read as written, so none of the answer is kept.
            mConnection->StepSql("ROLLBACK;");
        } else {
            updated = updateMessageRow(message, std::move(body));
            std::shared_ptr<Statement> end = mConnection->CachedStmt("END TRANSACTION;", {});
            if (!end || end->Step() != SQLITE_DONE) {
                KXLog::getInstance()->getErrorLogStream()
                    << "updateAnsweredMessage: commit failed, " << mConnection->GetLastError();
                end.reset();
                if (mConnection->InTransaction()) mConnection->StepSql("ROLLBACK;");
                renamed = false;
                updated = false;
            }
        }
    }
    // The cache follows the row only once the rename is committed; until then the message's id
    // names the row under the run's id.
    if (renamed) {
        updateCachedMessageId(oldId, newId);
        mRowsUnderRunIds.erase(newId);
    } else if (mRowsUnderRunIds.count(newId) || mRowsUnderRunIds.size() < kMaxRowsUnderRunIds) {
        mRowsUnderRunIds[newId] = RowUnderRunId{oldId, message.conversationId()};
    } else {
        KXLog::getInstance()->getErrorLogStream()
            << "updateAnsweredMessage: " << mRowsUnderRunIds.size() << " rows wait for their rename already";
    }
    return updated;
}

bool KXDatabase::updateMessageRow(const KXMessage& message, std::string body) {
    if (!mConnection) return false;
    // Every sent message's final state comes through here: prepared once per connection.
    static const std::string sql =
        std::string("UPDATE ") + MSG_TABLE_NAME + " SET " + COLUMN_MSG_TIME + "=?, " + COLUMN_MSG_ISLISTENED +
        "=?, " + COLUMN_MSG_CONVERSATION + "=?, " + COLUMN_MSG_BODY + "=?, " + COLUMN_MSG_ISREAD + "=?, " +
        COLUMN_MSG_ISACKED + "=?, " + COLUMN_MSG_ISDELIVERED + "=?, " + COLUMN_MSG_STATUS + "=?, " +
        COLUMN_MSG_TYPE + "=?, " + COLUMN_MSG_BODY_TYPE + "=?, " + COLUMN_MSG_SERVERTIME + "=? WHERE " +
        COLUMN_MSG_ID + "=?";
    const std::vector<KXAttributeValue> values = {
        KXAttributeValue(static_cast<long long>(message.localTime())),
        KXAttributeValue(message.isListened() ? 1 : 0),
        KXAttributeValue(message.conversationId()),
        KXAttributeValue(std::move(body)),
        KXAttributeValue(message.isRead()),
        KXAttributeValue(message.isReadAcked()),
        KXAttributeValue(message.isDeliverAcked()),
        KXAttributeValue(static_cast<int>(message.status())),
        KXAttributeValue(static_cast<int>(message.chatType())),
        KXAttributeValue(firstBodyType(message)),
        KXAttributeValue(static_cast<long long>(message.timestamp())),
        KXAttributeValue(message.msgId()),
    };
    std::shared_ptr<Statement> statement = mConnection->CachedStmt(sql, values);
    return statement && statement->Step() == SQLITE_DONE;
}

bool KXDatabase::removeMessage(const std::string& msgId) { return removeMessage(msgId, nullptr); }

bool KXDatabase::removeMessage(const std::string& msgId, Refusal* refusal) {
    KXLog::getInstance()->getDebugLogStream() << "KXDatabase::removeMessage: " << msgId;
    if (refusal) *refusal = msgId.empty() ? Refusal::kContent : Refusal::kNone;
    if (msgId.empty()) return false;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // A row still under the run's id goes too: the message named is that row.
    const std::string rowId = rowIdOf(msgId);
    const std::string sql =
        std::string("DELETE FROM ") + MSG_TABLE_NAME + " WHERE " + COLUMN_MSG_ID + " IN (?, ?)";
    if (!mConnection ||
        mConnection->StepSql(sql, {KXAttributeValue(msgId), KXAttributeValue(rowId)}) != SQLITE_DONE) {
        if (refusal) *refusal = refusalOf(mConnection.get());
        return false;
    }
    if (rowId != msgId) {
        mRowsUnderRunIds.erase(msgId);
        removeMessageFromCache(rowId);
    }
    removeMessageFromCache(msgId);
    return true;
}

void KXDatabase::removeMessageAttachments(std::shared_ptr<KXMessage> message) {
    if (!message) return;
    const std::string msgId = message->msgId();
    if (msgId.empty()) return;
    KXLog::getInstance()->getDebugLogStream() << "KXDatabase::removeMessageAttachments: " << msgId;

    std::vector<std::string> candidates;
    for (const std::shared_ptr<KXMessageBody>& body : message->bodies()) {
        if (!body) continue;
        switch (body->type()) {
            case KXMessageBody::IMAGE: {
                auto* image = body->cast<KXImageMessageBody>();
                candidates.push_back(image->localPath());
                candidates.push_back(image->thumbnailLocalPath());
                break;
            }
            case KXMessageBody::VIDEO: {
                auto* video = body->cast<KXVideoMessageBody>();
                candidates.push_back(video->localPath());
                candidates.push_back(video->thumbnailLocalPath());
                break;
            }
            case KXMessageBody::VOICE:
            case KXMessageBody::FILE:
                candidates.push_back(body->cast<KXFileMessageBody>()->localPath());
                break;
            default:
                break;
        }
    }

    const std::shared_ptr<KXPathUtil> paths = pathUtil();
    if (!paths) return;
    // Empty for a user or conversation id that would leave the download folder.
    const std::string folder =
        paths->userAttachmentsPathForConversation(currentUser(), message->conversationId());
    const std::string root = folder.empty() ? std::string() : canonical(folder);
    if (root.empty()) return;
    for (const std::string& candidate : candidates) {
        // Files the user sent from elsewhere are never ours to delete.
        if (!candidate.empty() && liesInside(root, candidate))
            (void)KXPathUtil::removeFileInside(root, candidate);
    }
}

std::shared_ptr<KXMessage> KXDatabase::loadMessage(const std::string& msgId) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || msgId.empty()) return nullptr;
    if (std::shared_ptr<KXMessage> live = cachedMessageWithID(msgId)) return live;
    const std::string sql = std::string("SELECT * FROM ") + MSG_TABLE_NAME + " WHERE " + COLUMN_MSG_ID + "=?";
    std::shared_ptr<Statement> statement = mConnection->CachedStmt(sql, {KXAttributeValue(msgId)});
    if (!statement || statement->Step() != SQLITE_ROW) return nullptr;
    return messageFromStmt(*statement);
}

bool KXDatabase::isMessageAlreadyExist(const std::string& msgId) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || msgId.empty()) return false;
    if (cachedMessageWithID(msgId)) return true;
    // Asked for every received message: prepared once per connection.
    static const std::string sql =
        std::string("SELECT * FROM ") + MSG_TABLE_NAME + " WHERE " + COLUMN_MSG_ID + "=?";
    std::shared_ptr<Statement> statement = mConnection->CachedStmt(sql, {KXAttributeValue(msgId)});
    return statement && statement->Step() == SQLITE_ROW;
}

std::unordered_set<std::string> KXDatabase::existingMessageIds(const std::vector<std::string>& ids) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::unordered_set<std::string> found;
    if (!mConnection) return found;
    std::vector<std::string> asked;
    std::unordered_set<std::string> seen;
    for (const std::string& id : ids) {
        if (id.empty() || !seen.insert(id).second) continue;
        if (cachedMessageWithID(id)) {
            found.insert(id);
        } else {
            asked.push_back(id);
        }
    }
    // The list is padded to a power of two with its last id, so at most ten statements are kept.
    // Their texts are made once, and the ids are bound without a copy (asked outlives the steps).
    constexpr size_t kChunk = 512;
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        for (size_t slots = 1; slots <= kChunk; slots *= 2) {
            std::string sql = std::string("SELECT ") + COLUMN_MSG_ID + " FROM " + MSG_TABLE_NAME + " WHERE " +
                              COLUMN_MSG_ID + " IN (?";
            for (size_t i = 1; i < slots; ++i) sql += ",?";
            made.push_back(sql + ")");
        }
        return made;
    }();
    for (size_t start = 0; start < asked.size(); start += kChunk) {
        const size_t count = std::min(kChunk, asked.size() - start);
        size_t slots = 1;
        size_t text = 0;
        while (slots < count) {
            slots *= 2;
            ++text;
        }
        std::shared_ptr<Statement> statement = mConnection->CachedStmt(texts[text], {});
        if (!statement) continue;
        for (size_t i = 0; i < slots; ++i)
            statement->BindBorrowed(static_cast<int>(i) + 1, asked[start + std::min(i, count - 1)]);
        while (statement->Step() == SQLITE_ROW) found.insert(std::string(statement->GetColumn(0)));
        // No binding is left pointing at the ids.
        (void)statement->Reset();
    }
    return found;
}

bool KXDatabase::updateMessageId(const std::string& oldId, const std::string& newId) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!renameMessageRow(oldId, newId)) return false;
    updateCachedMessageId(oldId, newId);
    mRowsUnderRunIds.erase(newId);
    return true;
}

bool KXDatabase::renameMessageRow(const std::string& oldId, const std::string& newId) {
    if (!mConnection || oldId.empty() || newId.empty()) return false;
    // Every acknowledged send renames its row: prepared once per connection.
    static const std::string sql =
        std::string("UPDATE ") + MSG_TABLE_NAME + " SET " + COLUMN_MSG_ID + "=? WHERE " + COLUMN_MSG_ID + "=?";
    std::shared_ptr<Statement> statement =
        mConnection->CachedStmt(sql, {KXAttributeValue(newId), KXAttributeValue(oldId)});
    if (!statement) return false;
    const int rc = statement->Step();
    if (rc == SQLITE_DONE) return true;
    // The ids are not logged; the code tells a refused row from a store that refused the write.
    KXLog::getInstance()->getErrorLogStream() << "KXDatabase::renameMessageRow failed: " << rc << " ("
                                              << mConnection->GetLastExtendedErrorCode() << ", "
                                              << mConnection->GetLastError() << ")";
    return false;
}

std::shared_ptr<KXMessage> KXDatabase::messageFromStmt(Statement& statement) {
    // The columns by name, resolved once per statement.
    static const char* const kColumns[] = {COLUMN_MSG_ID,       COLUMN_MSG_BODY,      COLUMN_MSG_SERVERTIME,
                                           COLUMN_MSG_ISLISTENED, COLUMN_MSG_CONVERSATION, COLUMN_MSG_ISREAD,
                                           COLUMN_MSG_ISACKED,  COLUMN_MSG_ISDELIVERED, COLUMN_MSG_DIRECTION,
                                           COLUMN_MSG_STATUS,   COLUMN_MSG_TYPE,      COLUMN_MSG_TIME};
    const int* at = statement.ColumnPositions(kColumns, sizeof(kColumns) / sizeof(kColumns[0]));
    const std::string msgId = statement.GetColumn(at[0]);
    // One hold of the cache lock and one look-up for the row's id: a live message is handed out, an
    // expired entry takes the row's new message.
    std::lock_guard<std::recursive_mutex> cacheLock(mMessageCache.getMutex());
    auto found = mMessageCache.find(CacheKey::borrow(msgId));
    if (found != mMessageCache.end()) {
        if (std::shared_ptr<KXMessage> live = found->second.lock()) return live;
    }
    std::shared_ptr<KXMessage> message = KXMessageEncoder::decodeFromJson(statement.GetColumn(at[1]));
    if (!message) {
        if (found != mMessageCache.end()) mMessageCache.erase(found);
        return nullptr;
    }
    message->setMsgId(msgId);
    message->setTimestamp(statement.GetColumn(at[2]).GetInt64());
    message->setIsListened(statement.GetColumn(at[3]).GetInt() != 0);
    message->setConversationId(statement.GetColumn(at[4]));
    message->setIsRead(statement.GetColumn(at[5]).GetInt() != 0);
    message->setIsReadAcked(statement.GetColumn(at[6]).GetInt() != 0);
    message->setIsDeliverAcked(statement.GetColumn(at[7]).GetInt() != 0);
    message->setMsgDirection(static_cast<KXMessage::KXMessageDirection>(statement.GetColumn(at[8]).GetInt()));
    message->setStatus(static_cast<KXMessage::KXMessageStatus>(statement.GetColumn(at[9]).GetInt()));
    message->setChatType(static_cast<KXMessage::KXChatType>(statement.GetColumn(at[10]).GetInt()));
    message->setLocalTime(statement.GetColumn(at[11]).GetInt64());
    if (found != mMessageCache.end()) {
        found->second = message;
    } else {
        mMessageCache.try_emplace(CacheKey(msgId), message);
    }
    if (mMessageCache.size() >= mCacheSweepAt) sweepMessageCache();
    return message;
}

// Read marks, counts and clearing

bool KXDatabase::clearAllConversationMessages(const std::string& conversationId) {
    KXLog::getInstance()->getDebugLogStream()
        << "KXDatabase::clearAllConversationMessages: " << conversationId;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || conversationId.empty()) return false;
    const std::string sql =
        std::string("DELETE FROM ") + MSG_TABLE_NAME + " WHERE " + COLUMN_MSG_CONVERSATION + " = ?";
    if (mConnection->StepSql(sql, {KXAttributeValue(conversationId)}) != SQLITE_DONE) return false;
    forgetConversationMessages(conversationId);
    return true;
}

void KXDatabase::forgetConversationMessages(const std::string& conversationId) {
    const std::shared_ptr<KXPathUtil> paths = pathUtil();
    const std::string user = currentUser();
    // Both names passed isSafeName inside userAttachmentsPathForConversation (else the folder is
    // empty), and removeFileInside deletes only what resolves strictly inside download/<user>.
    const std::string folder = paths && !user.empty()
                                   ? paths->userAttachmentsPathForConversation(user, conversationId)
                                   : std::string();
    if (!folder.empty()) (void)KXPathUtil::removeFileInside(paths->downloadPath() + "/" + user, folder);
    for (auto it = mRowsUnderRunIds.begin(); it != mRowsUnderRunIds.end();) {
        it = it->second.conversationId == conversationId ? mRowsUnderRunIds.erase(it) : std::next(it);
    }
    clearMessageForConversation(conversationId);
}

void KXDatabase::clearMessageForConversation(const std::string& conversationId) {
    std::vector<std::shared_ptr<KXMessage>> leaving;
    synchronize(mMessageCache, [&] {
        mMessageCache.eraseIf([&](const MessageCache::Entry& entry) {
            std::shared_ptr<KXMessage> live = entry.second.lock();
            if (!live || live->conversationId() != conversationId) return !live;
            leaving.push_back(std::move(live));
            return true;
        });
    });
    for (const auto& message : leaving) message->setCallback(mDefaultCallback);
}

bool KXDatabase::markMessageAsRead(const std::string& msgId, bool read) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || msgId.empty()) return false;
    const std::string sql = std::string("UPDATE ") + MSG_TABLE_NAME + " SET " + COLUMN_MSG_ISREAD +
                            "=? WHERE " + COLUMN_MSG_ID + "=?";
    return mConnection->StepSql(sql, {KXAttributeValue(read), KXAttributeValue(rowIdOf(msgId))}) ==
           SQLITE_DONE;
}

bool KXDatabase::markConversationAllMessagesAsRead(const std::string& conversationId, bool read) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || conversationId.empty()) return false;
    const std::string sql = std::string("UPDATE ") + MSG_TABLE_NAME + " SET " + COLUMN_MSG_ISREAD +
                            "=? WHERE " + COLUMN_MSG_CONVERSATION + "=? and " + COLUMN_MSG_ISREAD + "=?";
    if (mConnection->StepSql(sql, {KXAttributeValue(read), KXAttributeValue(conversationId),
                                   KXAttributeValue(!read)}) != SQLITE_DONE) {
        return false;
    }
    markCachedMessagesAsReadForConversation(conversationId, read);
    return true;
}

void KXDatabase::markCachedMessagesAsReadForConversation(const std::string& conversationId, bool read) {
    std::vector<std::shared_ptr<KXMessage>> marked;
    synchronize(mMessageCache, [&] {
        mMessageCache.eraseIf([&](const MessageCache::Entry& entry) {
            std::shared_ptr<KXMessage> live = entry.second.lock();
            if (!live) return true;
            if (live->conversationId() == conversationId) marked.push_back(std::move(live));
            return false;
        });
    });
    for (const auto& message : marked) message->setIsRead(read);
}

int KXDatabase::conversationUnreadMessagesCount(const std::string& conversationId) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || conversationId.empty()) return 0;
    const std::string sql = std::string("SELECT COUNT(*) AS count FROM ") + MSG_TABLE_NAME + " WHERE " +
                            COLUMN_MSG_CONVERSATION + "=? AND " + COLUMN_MSG_ISREAD + "=?";
    std::shared_ptr<Statement> statement =
        mConnection->MakeStmt(sql, {KXAttributeValue(conversationId), KXAttributeValue(false)});
    return statement && statement->Step() == SQLITE_ROW ? statement->GetColumn("count").GetInt() : 0;
}

int KXDatabase::conversationMessagesCount(const std::string& conversationId) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mConnection || conversationId.empty()) return 0;
    const std::string sql = std::string("SELECT COUNT(*) AS count FROM ") + MSG_TABLE_NAME + " WHERE " +
                            COLUMN_MSG_CONVERSATION + "=?";
    std::shared_ptr<Statement> statement = mConnection->MakeStmt(sql, {KXAttributeValue(conversationId)});
    return statement && statement->Step() == SQLITE_ROW ? statement->GetColumn("count").GetInt() : 0;
}

}  // namespace kalvexo
