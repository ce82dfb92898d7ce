/*
 * Keeps the user's joined chat rooms in step between memory, the local store and the server. Three
 * maps carry the state: the joined rooms, a weak cache that gives one live object per id, and the
 * rooms whose leave is still owed to the server. A login loads the stored rooms into the joined
 * and pending maps, and background tasks then quit them, at once when connected or else at the
 * next connection. Joins, leaves and server lookups go through the request client and end in the
 * same insert and remove helpers, which change the map and the row together and then report the
 * list. An epoch counter, moved at login and logout, makes work begun for an earlier login stop.
 */
#include "chatroom/kxchatroommanager.h"

#include <utility>

#include "config/kxchatconfigs.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"

namespace kalvexo {

namespace {

Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }

// A quit that never reached the server, or that it could not take now: tried again later.
bool isRetryableQuit(int code) {
    // Any other code, success included, is taken as final by the start-up leave, which then
    // forgets the room locally.
    return code == KXError::SERVER_NOT_REACHABLE || code == KXError::SERVER_BUSY;
}

}  // namespace

// The client and the callback thread are read through the member mSessionManager, not the
// parameter, which has been moved from by then. This relies on mSessionManager being declared
// before both of them in the class.
KXChatroomManager::KXChatroomManager(std::shared_ptr<KXConfigManager> configManager,
                                     std::shared_ptr<KXSessionManager> sessionManager,
                                     std::shared_ptr<KXDatabase> database,
                                     KXChatManagerInterface* chatManager)
    : mConfigManager(std::move(configManager)),
      mSessionManager(std::move(sessionManager)),
      mChatClient(mSessionManager->getChatClient()),
      mDatabase(std::move(database)),
      mChatManager(chatManager),
      mCallbackThread(mSessionManager->getCallbackThread()) {
    if (mChatClient) mChatClient->registerMucHandler(this);
    mChatroomTaskQueue = std::make_shared<KXTaskQueue::KXTaskQueueThread>("ChatroomTaskQueue");
    mMucManager = new KXMucManager(mConfigManager, true, this);
}

KXChatroomManager::~KXChatroomManager() {
    // From here a task that starts finds the gate closed and skips its work. Tasks still queued on
    // the session's callback thread may outlive this object: they hold the gate only weakly, and
    // return without touching the manager once it is closed or gone.
    mTaskGate->open.store(false);
    {
        std::unique_lock<std::mutex> lock(mTaskGate->mutex);
        // Returns at once when nothing runs. Otherwise the last task to leave wakes it, so the
        // members released below are no longer in use by a task.
        mTaskGate->idle.wait(lock, [this] { return mTaskGate->running.load() == 0; });
    }
    mChatroomTaskQueue.reset();
    if (mChatClient) mChatClient->removeMucHandler(this);
    delete mMucManager;
    mMucManager = nullptr;
}

// ---- listeners and lookups ---------------------------------------------------------------------

void KXChatroomManager::addListener(KXChatroomManagerListener* listener) { mListeners.insert(listener); }

void KXChatroomManager::removeListener(KXChatroomManagerListener* listener) { mListeners.erase(listener); }

void KXChatroomManager::clearListeners() { mListeners.clear(); }

// The lookup and the insertion happen in one synchronized step, so two threads asking for the same
// new id get the same object. The cache holds weak pointers: a room lives only as long as a caller
// or one of the other maps keeps it.
std::shared_ptr<KXChatroom> KXChatroomManager::chatroomWithId(const std::string& chatroomId) {
    std::shared_ptr<KXChatroom> chatroom;
    synchronize(mAllChatrooms, [&] {
        auto it = mAllChatrooms.find(chatroomId);
        if (it != mAllChatrooms.end()) {
            chatroom = it->second.lock();
            if (chatroom) return;
            // The object has expired. Its entry must go first, because an insertion leaves an
            // existing key as it is and the new room would not be registered.
            mAllChatrooms.erase(it);
        }
        chatroom = std::make_shared<KXChatroom>(chatroomId);
        mAllChatrooms.insert({chatroomId, chatroom});
    });
    return chatroom;
}

std::shared_ptr<KXChatroom> KXChatroomManager::joinedChatroomById(const std::string& chatroomId) {
    // The lock spans the search and the read of the entry; without it another thread could erase
    // the entry in between.
    std::lock_guard<std::recursive_mutex> lock(mMyChatrooms.getMutex());
    auto it = mMyChatrooms.find(chatroomId);
    return it != mMyChatrooms.end() ? it->second : nullptr;
}

std::shared_ptr<KXChatroom> KXChatroomManager::createChatroomWithId(const std::string& chatroomId) {
    return chatroomWithId(chatroomId);
}

std::vector<std::string> KXChatroomManager::pendingLeaveChatroomIds() {
    std::vector<std::string> ids;
    for (const auto& entry : mPendingLeaveChatrooms.clone()) ids.push_back(entry.first);
    return ids;
}

std::vector<std::string> KXChatroomManager::cachedChatroomIds() {
    std::vector<std::string> ids;
    for (const auto& entry : mAllChatrooms.clone()) ids.push_back(entry.first);
    return ids;
}

std::string KXChatroomManager::loginUserName() { return mConfigManager->loginInfo().loginUser(); }

// ---- hooks ------------------------------------------------------------------------------------------

void KXChatroomManager::onInit() {
    {
        std::lock_guard<std::recursive_mutex> guard(mChatroomMutex);
        std::lock_guard<std::recursive_mutex> store(mStoreMutex);
        // Must come before the start-up leave, so that the tasks it posts carry the new number.
        // For example, when the epoch moves from 4 to 5, a queued task posted under 4 compares 4
        // with 5 and does nothing.
        ++mLoginEpoch;
    }
    leaveAllJoinedChatrooms();
}

void KXChatroomManager::onDestroy() {
    // Waits for a background leave's room step, so none of it lands in the next login's store.
    std::lock_guard<std::recursive_mutex> guard(mChatroomMutex);
    std::lock_guard<std::recursive_mutex> store(mStoreMutex);
    ++mLoginEpoch;
    // Memory only: no quit is sent and no list is reported, and the next login starts from the
    // rows again.
    mAllChatrooms.clear();
    mPendingLeaveChatrooms.clear();
    mMyChatrooms.clear();
}

void KXChatroomManager::onConnect() { leavePendingChatrooms(); }

void KXChatroomManager::onDisconnect(std::shared_ptr<KXError> /*error*/) {}

void KXChatroomManager::setChatroomListUpdateCallback(ListUpdateCallback callback) {
    // The list function runs with this mutex held, so replacing it waits for a report in progress.
    // For the same reason the function itself must not call this setter.
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    mChatroomListUpdateCallback = std::move(callback);
}

// ---- start-up and reconnection leaves -------------------------------------------------------------

bool KXChatroomManager::mustStayAsOwner(const std::shared_ptr<KXChatroom>& chatroom) {
    auto configs = mConfigManager->getChatConfigs();
    const bool ownerMayLeave = configs ? configs->getIsChatroomOwnerLeaveAllowed() : true;
    // The stored owner is lower-cased before the comparison, so an owner "Alice" matches the login
    // name "alice". Without chat configs owners may leave, and the result is false.
    return !ownerMayLeave && loginUserName() == KXStringUtil::lowercaseString(chatroom->owner());
}

bool KXChatroomManager::shouldDeleteConversation() {
    auto configs = mConfigManager->getChatConfigs();
    return configs ? configs->getDeleteMessageAsExitChatRoom() : true;
}

void KXChatroomManager::leaveAllJoinedChatrooms() {
    if (!mSessionManager->isLoggedIn()) return;
    std::vector<std::shared_ptr<KXChatroom>> chatrooms;
    {
        std::lock_guard<std::recursive_mutex> store(mStoreMutex);
        mPendingLeaveChatrooms.clear();
        mAllChatrooms.clear();
        mMyChatrooms.clear();
        if (mDatabase) chatrooms = mDatabase->loadAllChatroomsFromDB(mAllChatrooms);
        // With no stored rooms there is nothing to leave, and no list is reported either.
        if (chatrooms.empty()) return;
        RoomMap::map_type loaded;
        for (const auto& chatroom : chatrooms) {
            // Rows often come in id order; a wrong hint costs no more than a plain insertion.
            if (chatroom) loaded.emplace_hint(loaded.end(), chatroom->chatroomId(), chatroom);
        }
        // The copy has to come before the move below; the other way round the pending map would be
        // filled from a map already emptied. Both maps share the same room objects.
        mPendingLeaveChatrooms = RoomMap::map_type(loaded);
        mMyChatrooms = std::move(loaded);
    }
    if (mSessionManager->isConnected()) {
        // post checks the login only once, before the task starts. The captured number lets the
        // task check again between rooms, since a logout can come in the middle of a long run.
        const uint64_t epoch = mLoginEpoch.load();
        post(mChatroomTaskQueue.get(),
             [this, epoch, chatrooms = std::move(chatrooms)] { runStartupLeave(epoch, chatrooms); });
    } else {
        // Offline, the rooms stay both joined and pending, and onConnect picks up the leave later.
        // The list is still reported so that the application sees the loaded rooms.
        post(mChatroomTaskQueue.get(), [this] { callbackMyChatroomListUpdate(); });
    }
}

void KXChatroomManager::runStartupLeave(uint64_t epoch,
                                        const std::vector<std::shared_ptr<KXChatroom>>& chatrooms) {
    const bool deleteConversation = shouldDeleteConversation();
    for (const auto& chatroom : chatrooms) {
        // A room skipped here keeps its pending entry, so a later connection can still leave it.
        if (!chatroom || !mSessionManager->isLoggedIn() || !mSessionManager->isConnected()) continue;
        const std::string chatroomId = chatroom->chatroomId();
        // Taken anew for each room, so a join waiting on another thread can get in between two
        // quits.
        std::lock_guard<std::recursive_mutex> guard(mChatroomMutex);
        if (mLoginEpoch.load() != epoch) return;
        // Erasing the entry claims the room. joinChatroom erases it too, under the same mutex, so
        // a room the user has joined again in the meantime is not quit here.
        if (mPendingLeaveChatrooms.erase(chatroomId) == 0) continue;
        if (mustStayAsOwner(chatroom)) continue;
        KXError error;
        mMucManager->mucQuit(chatroom->mucPrivate(), error);
        std::lock_guard<std::recursive_mutex> store(mStoreMutex);
        if (mLoginEpoch.load() != epoch) return;
        if (isRetryableQuit(error.code)) {
            // Still in the room on the server: left at the next connection.
            if (joinedChatroomById(chatroomId)) mPendingLeaveChatrooms.insert({chatroomId, chatroom});
            continue;
        }
        // Zero means that another call removed the room while the quit was under way; that call
        // has already dealt with the row and the conversation. The map is changed directly rather
        // than through removeMyChatroom, which would report the list for each room.
        if (mMyChatrooms.erase(chatroomId) == 0) continue;
        (void)unstoreChatroom(chatroomId);
        if (deleteConversation && mChatManager) mChatManager->removeConversation(chatroomId, true);
    }
    // One report covers the whole run, including the rooms that stayed.
    if (mLoginEpoch.load() == epoch) callbackMyChatroomListUpdate();
}

void KXChatroomManager::leavePendingChatrooms() {
    // The task walks this copy, because the live map changes while it runs. Each id is claimed
    // from the live map again before its room is left.
    RoomMap::map_type pending = mPendingLeaveChatrooms.clone();
    if (pending.empty()) return;
    const uint64_t epoch = mLoginEpoch.load();
    post(mChatroomTaskQueue.get(), [this, epoch, pending] { runReconnectionLeave(epoch, pending); });
}

void KXChatroomManager::runReconnectionLeave(uint64_t epoch, const RoomMap::map_type& pending) {
    for (const auto& entry : pending) {
        std::lock_guard<std::recursive_mutex> guard(mChatroomMutex);
        if (mLoginEpoch.load() != epoch) return;
        if (mPendingLeaveChatrooms.erase(entry.first) == 0) continue;
        if (entry.second && mustStayAsOwner(entry.second)) continue;
        KXError error;
        // Puts the room back among the pending ones before it contacts the server and takes it out
        // only after success, so a failed quit is tried again at the next connection. The error
        // itself has no receiver here.
        leaveChatroom(entry.first, error);
    }
}

// ---- joining and leaving ------------------------------------------------------------------------------

std::shared_ptr<KXChatroom> KXChatroomManager::joinChatroom(const std::string& chatroomId, KXError& error) {
    debugLog() << "KXChatroomManager::joinChatroom";
    error.setErrorCode(KXError::NO_ERROR);
    if (chatroomId.empty()) {
        error.setErrorCode(KXError::CHATROOM_INVALID_ID);
        return nullptr;
    }
    std::shared_ptr<KXChatroom> chatroom = joinedChatroomById(chatroomId);
    if (!chatroom) chatroom = chatroomWithId(chatroomId);
    // The room comes back together with the error, here and when it is full. Callers must
    // therefore judge by the error and not by a non-null pointer.
    if (!mSessionManager->checkSessionStatusValid(error)) return chatroom;
    mMucManager->fetchMucSpecification(chatroom->mucPrivate(), error);
    if (error.code != KXError::NO_ERROR) return nullptr;
    std::shared_ptr<KXMucSetting> setting = chatroom->chatroomSetting();
    if (!setting) {
        // A success without the room's setting says nothing about its capacity.
        error.setErrorCode(KXError::SERVER_UNKNOWN_ERROR);
        return nullptr;
    }
    // With a maximum of 200, a room of 199 members passes and one of 200 is full.
    if (setting->maxUserCount() <= chatroom->chatroomMemberCount()) {
        error.setErrorCode(KXError::CHATROOM_MEMBERS_FULL);
        return chatroom;
    }
    // The requests above run without this lock. From here to the end the join excludes the
    // background leaves, so none can quit the room between its insertion and the server's answer.
    std::lock_guard<std::recursive_mutex> guard(mChatroomMutex);
    mPendingLeaveChatrooms.erase(chatroomId);
    bool stored = true;
    // False with stored still true means the room was already joined. The request to the server is
    // sent all the same, but a failure then leaves the local state alone.
    const bool inserted = insertMyChatroom(chatroom, &stored);
    if (!stored) {
        // A room joined on the server but not in the store would be lost to the next login: the
        // join is not asked for.
        if (inserted) removeMyChatroom(chatroomId, false);
        error.setErrorCode(KXError::DATABASE_ERROR);
        return nullptr;
    }
    mMucManager->mucApply(chatroom->mucPrivate(), loginUserName(), std::string(), error);
    if (error.code != KXError::NO_ERROR) {
        // Only this call's insertion is undone: a room joined before stays joined.
        if (inserted) removeMyChatroom(chatroomId, false);
        return nullptr;
    }
    return chatroom;
}

void KXChatroomManager::leaveChatroom(const std::string& chatroomId, KXError& error) {
    error.setErrorCode(KXError::NO_ERROR);
    if (!mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN);
        return;
    }
    if (chatroomId.empty()) {
        error.setErrorCode(KXError::CHATROOM_INVALID_ID);
        return;
    }
    std::shared_ptr<KXChatroom> chatroom = joinedChatroomById(chatroomId);
    if (!chatroom) {
        error.setErrorCode(KXError::CHATROOM_NOT_JOINED);
        return;
    }
    // The owner's call ends without an error although the room stays joined.
    if (mustStayAsOwner(chatroom)) return;
    // Recorded before the connection check, so a leave asked for while offline, or one that fails
    // on the server, is carried out at a later connection. Until then the room still counts as
    // joined.
    mPendingLeaveChatrooms.insert({chatroomId, chatroom});
    if (!mSessionManager->checkConnect(error)) return;
    mMucManager->mucQuit(chatroom->mucPrivate(), error);
    if (error.code != KXError::NO_ERROR) return;
    bool stored = true;
    removeMyChatroom(chatroomId, shouldDeleteConversation(), &stored);
    mPendingLeaveChatrooms.erase(chatroomId);
    // Left on the server; the row the store kept would have the next login join again.
    if (!stored) error.setErrorCode(KXError::DATABASE_ERROR);
}

// ---- joined-room bookkeeping --------------------------------------------------------------------------

bool KXChatroomManager::insertMyChatroom(std::shared_ptr<KXChatroom> chatroom, bool* stored) {
    return insertMyChatroomFor(mLoginEpoch.load(), std::move(chatroom), stored);
}

bool KXChatroomManager::insertMyChatroomFor(uint64_t epoch, std::shared_ptr<KXChatroom> chatroom,
                                            bool* stored) {
    // Set first so that every early return leaves it true; false then means only that the store
    // refused.
    if (stored) *stored = true;
    if (!chatroom) return false;
    const std::string chatroomId = chatroom->chatroomId();
    {
        std::lock_guard<std::recursive_mutex> store(mStoreMutex);
        // Compared under mStoreMutex, which onInit and onDestroy also hold when they move the
        // epoch. A late answer therefore cannot put a room into the maps or rows of another login.
        if (mLoginEpoch.load() != epoch) return false;
        if (!mMyChatrooms.insert({chatroomId, chatroom}).second) return false;
        const std::string userName = mConfigManager->userName();
        KXMucPrivate* record = chatroom->mucPrivate();
        // Done before the row is written, so the record handed to the store already carries the
        // user's membership.
        if (record->isNormalMember(userName)) record->addMember(userName);
        if (mDatabase && !mDatabase->insertChatroom(chatroom)) {
            KXLog::getInstance()->getErrorLogStream()
                << "insertMyChatroom: the store refused the row of chat room " << chatroomId;
            if (stored) *stored = false;
        }
    }
    // Reported after this function's hold on mStoreMutex has ended, and only for a real change: a
    // room already in the map returned earlier.
    callbackMyChatroomListUpdate();
    return true;
}

bool KXChatroomManager::removeMyChatroom(const std::string& chatroomId, bool deleteConversation,
                                         bool* stored) {
    return removeMyChatroomFor(mLoginEpoch.load(), chatroomId, deleteConversation, stored);
}

bool KXChatroomManager::unstoreChatroom(const std::string& chatroomId) {
    // Without a database there is no row to remove, which counts as success.
    if (!mDatabase || mDatabase->removeChatroom(chatroomId)) return true;
    KXLog::getInstance()->getErrorLogStream()
        << "removeMyChatroom: the store refused to remove chat room " << chatroomId;
    return false;
}

bool KXChatroomManager::removeMyChatroomFor(uint64_t epoch, const std::string& chatroomId,
                                            bool deleteConversation, bool* stored) {
    if (stored) *stored = true;
    {
        std::lock_guard<std::recursive_mutex> store(mStoreMutex);
        if (mLoginEpoch.load() != epoch) return false;
        // The pointer is taken before the erase because the member change below still needs the
        // room's record.
        std::shared_ptr<KXChatroom> chatroom = joinedChatroomById(chatroomId);
        if (!chatroom || mMyChatrooms.erase(chatroomId) == 0) return false;
        const std::string userName = mConfigManager->userName();
        KXMucPrivate* record = chatroom->mucPrivate();
        if (record->isNormalMember(userName)) record->removeMember(userName);
        // A refusal does not bring the room back: it stays out of the map, its conversation is
        // still removed if asked, and the list is reported.
        if (!unstoreChatroom(chatroomId) && stored) *stored = false;
        if (deleteConversation && mChatManager) mChatManager->removeConversation(chatroomId, true);
    }
    callbackMyChatroomListUpdate();
    return true;
}

void KXChatroomManager::callbackMyChatroomListUpdate() {
    // One report at a time, each a copy taken inside the turn, so the last report is the last state.
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    std::vector<std::shared_ptr<KXChatroom>> chatrooms;
    synchronize(mMyChatrooms, [&] {
        chatrooms.reserve(mMyChatrooms.size());
        for (const auto& entry : mMyChatrooms) chatrooms.push_back(entry.second);
    });
    // mCallbackMutex is not recursive and is still held here, so the function must not join or
    // leave a room on this thread, as that would report the list again.
    if (mChatroomListUpdateCallback) mChatroomListUpdateCallback(chatrooms);
}

// ---- room lookups with the server ------------------------------------------------------------------

std::shared_ptr<KXChatroom> KXChatroomManager::getChatroomWithSpecification(const std::string& chatroomId) {
    return getChatroomWithSpecificationFor(mLoginEpoch.load(), chatroomId);
}

std::shared_ptr<KXChatroom> KXChatroomManager::getChatroomWithSpecificationFor(
    uint64_t epoch, const std::string& chatroomId) {
    std::shared_ptr<KXChatroom> chatroom = joinedChatroomById(chatroomId);
    if (chatroom) return chatroom;
    // The error is dropped. A failed fetch still yields the cached or newly made room, perhaps
    // without its details; only an empty id gives null.
    KXError scratch;
    return fetchSpecificationFor(epoch, chatroomId, scratch, false);
}

std::shared_ptr<KXChatroom> KXChatroomManager::getValidJoinedChatroomById(const std::string& chatroomId,
                                                                          KXError& error) {
    error.setErrorCode(KXError::NO_ERROR);
    if (chatroomId.empty()) {
        error.setErrorCode(KXError::CHATROOM_INVALID_ID);
        return nullptr;
    }
    std::shared_ptr<KXChatroom> chatroom = joinedChatroomById(chatroomId);
    if (chatroom) {
        // A bad session shows only in the error; the joined room is returned either way.
        mSessionManager->checkSessionStatusValid(error);
        return chatroom;
    }
    chatroom = fetchChatroomSpecification(chatroomId, error, false);
    // A negative member type marks a user who is not in the room: -1 gives CHATROOM_NOT_JOINED,
    // while 0 or more passes and has already been inserted by the fetch.
    if (error.code == KXError::NO_ERROR && chatroom && chatroom->chatroomMemberType() < 0) {
        error.setErrorCode(KXError::CHATROOM_NOT_JOINED);
    }
    return chatroom;
}

std::shared_ptr<KXChatroom> KXChatroomManager::fetchChatroomSpecification(const std::string& chatroomId,
                                                                          KXError& error, bool fetchMembers) {
    return fetchSpecificationFor(mLoginEpoch.load(), chatroomId, error, fetchMembers);
}

std::shared_ptr<KXChatroom> KXChatroomManager::fetchSpecificationFor(uint64_t epoch,
                                                                     const std::string& chatroomId,
                                                                     KXError& error, bool fetchMembers) {
    error.setErrorCode(KXError::NO_ERROR);
    if (chatroomId.empty()) {
        error.setErrorCode(KXError::CHATROOM_INVALID_ID);
        return nullptr;
    }
    std::shared_ptr<KXChatroom> chatroom = chatroomWithId(chatroomId);
    // This and the later failures return the room object with the error set; null is kept for an
    // empty id.
    if (!mSessionManager->checkSessionStatusValid(error)) return chatroom;
    mMucManager->fetchMucSpecification(chatroom->mucPrivate(), error);
    if (error.code != KXError::NO_ERROR) return chatroom;
    // An event's lookup may answer after a logout: the room joins only the login that asked.
    if (chatroom->chatroomMemberType() >= 0) insertMyChatroomFor(epoch, chatroom);
    // Runs after the insertion, so a failure here reports an error but leaves the room joined.
    mMucManager->mucFetchRoleStatus(chatroom->mucPrivate(), error);
    if (error.code != KXError::NO_ERROR) return chatroom;
    // Asks for one page of up to 200 members from the start, not for the whole list. Its error
    // becomes the error of this call.
    if (fetchMembers) (void)fetchChatroomMembers(chatroomId, std::string(), 200, error);
    return chatroom;
}

}  // namespace kalvexo
