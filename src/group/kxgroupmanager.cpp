#include "group/kxgroupmanager.h"

#include <set>
#include <unordered_set>
#include <utility>

#include "config/kxchatconfigs.h"
#include "runtime/kxcollector.h"
#include "runtime/kxlog.h"
#include "runtime/kxtimetag.h"

namespace kalvexo {

KXGroupManager::KXGroupManager(std::shared_ptr<KXConfigManager> configManager,
                               std::shared_ptr<KXSessionManager> sessionManager, std::shared_ptr<KXDatabase> database,
                               KXChatManagerInterface* chatManager)
    : mConfigManager(std::move(configManager)),
      mSessionManager(std::move(sessionManager)),
      mChatClient(mSessionManager->getChatClient()),
      mDatabase(std::move(database)),
      mChatManager(chatManager),
      mCallbackThread(mSessionManager->getCallbackThread()) {
    if (mChatClient) {
        mChatClient->registerMucHandler(this);
        mChatClient->registerMultiDevicesHandler(this);
    }
    mMucManager = new KXMucManager(mConfigManager, false, this);
}

KXGroupManager::~KXGroupManager() {
    if (mChatClient) {
        mChatClient->removeMucHandler(this);
        mChatClient->removeMultiDevicesHandler(this);
    }
    {
        // Queued tasks find the gate closed; a running one is waited for (unless it is the caller).
        mTasks->waiting = true;
        mTasks->alive = false;
        if (mTasks->runner.load() != std::this_thread::get_id()) {
            std::unique_lock<std::mutex> lock(mTasks->mutex);
            mTasks->idle.wait(lock, [&] { return mTasks->running == 0; });
        }
    }
    mMultiDevicesCallback = nullptr;
    delete mMucManager;
    mMucManager = nullptr;
}

// ---- tasks and listeners --------------------------------------------------------------------------

void KXGroupManager::addListener(KXGroupManagerListener* listener) {
    if (listener != nullptr) mListeners.insert(listener);
}

void KXGroupManager::removeListener(KXGroupManagerListener* listener) { mListeners.erase(listener); }

void KXGroupManager::clearListeners() { mListeners.clear(); }

// ---- hooks -----------------------------------------------------------------------------------------

void KXGroupManager::onInit() {}

void KXGroupManager::onDestroy() {
    ++mTasks->login;
    std::map<std::string, std::weak_ptr<KXGroup>> released;
    mAllGroups.swap(released);
    mAllGroups.clear();
    std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
    mMyGroups.clear();
    mChangesDuringFetch.clear();
    mMyGroupsLoaded = false;
    // The next login's service gets its own chance.
    mDetailsUnansweredAtMs.store(kNoPause);
}

void KXGroupManager::onConnect() {}

void KXGroupManager::onDisconnect(std::shared_ptr<KXError> /*error*/) {}

std::string KXGroupManager::loginUser() { return mConfigManager->loginInfo().loginUser(); }

void KXGroupManager::setMultiDevicesCallback(KXMultiDevicesCallbackInterface* callback) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mMultiDevicesCallback = callback;
}

// ---- records -------------------------------------------------------------------------------------

std::shared_ptr<KXGroup> KXGroupManager::groupWithId(const std::string& groupId) {
    std::lock_guard<std::recursive_mutex> lock(mAllGroups.getMutex());
    auto it = mAllGroups.find(groupId);
    if (it != mAllGroups.end()) {
        if (std::shared_ptr<KXGroup> live = it->second.lock()) return live;
        mAllGroups.erase(it);
    }
    auto group = std::make_shared<KXGroup>(groupId);
    mAllGroups.insert({groupId, group});
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::createGroupWithId(const std::string& groupId) {
    if (groupId.empty()) return nullptr;
    return groupWithId(groupId);
}

void KXGroupManager::clearReleasedGroups() {
    std::lock_guard<std::recursive_mutex> lock(mAllGroups.getMutex());
    for (auto it = mAllGroups.begin(); it != mAllGroups.end();) {
        if (it->second.expired()) {
            it = mAllGroups.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- the joined-group cache ------------------------------------------------------------------------

std::shared_ptr<KXGroup> KXGroupManager::joinedGroupById(const std::string& groupId) {
    std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
    if (!mMyGroupsLoaded) static_cast<void>(loadAllMyGroupsFromDB());
    auto it = mMyGroups.find(groupId);
    return it != mMyGroups.end() ? it->second : nullptr;
}

std::shared_ptr<KXGroup> KXGroupManager::joinedGroup(const KXMucPrivate* muc) {
    std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
    for (const auto& entry : mMyGroups) {
        if (entry.second && entry.second->mucPrivate() == muc) return entry.second;
    }
    return nullptr;
}

std::shared_ptr<KXGroup> KXGroupManager::getValidJoinedGroupById(const std::string& groupId, KXError& error) {
    if (groupId.empty()) {
        error.setErrorCode(KXError::GROUP_INVALID_ID, "");
        return nullptr;
    }
    std::shared_ptr<KXGroup> group = joinedGroupById(groupId);
    if (group && group->mucPrivate() != nullptr) {
        static_cast<void>(mSessionManager->checkSessionStatusValid(error));
        return group;
    }
    group = fetchGroupSpecification(groupId, error, false);
    if (error.code == KXError::NO_ERROR && group && group->groupMemberType() < 0) {
        error.setErrorCode(KXError::GROUP_NOT_JOINED, "");
    }
    return group;
}

std::shared_ptr<KXGroup> KXGroupManager::getValidNotJoinedGroupById(const std::string& groupId, KXError& error) {
    if (groupId.empty()) {
        error.setErrorCode(KXError::GROUP_INVALID_ID, "");
        return nullptr;
    }
    std::shared_ptr<KXGroup> group = joinedGroupById(groupId);
    if (group) {
        error.setErrorCode(KXError::GROUP_ALREADY_JOINED, "");
        return group;
    }
    static_cast<void>(mSessionManager->checkSessionStatusValid(error));
    return nullptr;
}

void KXGroupManager::noteChangeLocked(const std::string& groupId, bool inserted) {
    if (mFullFetches > 0) mChangesDuringFetch[groupId] = inserted;
}

void KXGroupManager::postMyGroupListLocked() {
    Groups list;
    list.reserve(mMyGroups.size());
    for (const auto& entry : mMyGroups) list.push_back(entry.second);
    post([this, list = std::move(list)] {
        forEachListener([&](KXGroupManagerListener* listener) { listener->onUpdateMyGroupList(list); });
    });
}

void KXGroupManager::callbackMyGroupListUpdate() {
    std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
    postMyGroupListLocked();
}

bool KXGroupManager::storeGroup(const std::shared_ptr<KXGroup>& group, const char* operation) {
    if (!mDatabase || !group || mDatabase->updateGroup(group)) return true;
    KXLog::getInstance()->getErrorLogStream()
        << operation << ": the store refused the row of group " << group->groupId();
    return false;
}

void KXGroupManager::failIfNotStored(bool stored, KXError& error) {
    if (!stored && error.code == KXError::NO_ERROR) error.setErrorCode(KXError::DATABASE_ERROR, "");
}

bool KXGroupManager::insertMyGroup(std::shared_ptr<KXGroup> group) {
    return insertMyGroup(std::move(group), nullptr);
}

bool KXGroupManager::insertMyGroup(std::shared_ptr<KXGroup> group, bool* stored) {
    if (stored) *stored = true;
    if (!group) return false;
    std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
    if (!mMyGroups.insert({group->groupId(), group}).second) return false;
    noteChangeLocked(group->groupId(), true);
    if (mDatabase && !mDatabase->insertGroup(group)) {
        KXLog::getInstance()->getErrorLogStream()
            << "insertMyGroup: the store refused the row of group " << group->groupId();
        if (stored) *stored = false;
    }
    postMyGroupListLocked();
    return true;
}

bool KXGroupManager::removeConversationOnExit() {
    std::shared_ptr<KXChatConfigs> configs = mConfigManager->getChatConfigs();
    return !configs || configs->getDeleteMessageAsExitGroup();
}

bool KXGroupManager::removeMyGroup(const std::string& groupId, bool* stored) {
    if (stored) *stored = true;
    bool removed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
        if (!mMyGroupsLoaded) static_cast<void>(loadAllMyGroupsFromDB());
        auto it = mMyGroups.find(groupId);
        if (it != mMyGroups.end()) {
            if (KXMucPrivate* muc = it->second ? it->second->mucPrivate() : nullptr) {
                const std::string user = loginUser();
                muc->removeMember(user);
                muc->removeAdmin(user);
            }
            mMyGroups.erase(it);
            noteChangeLocked(groupId, false);
            if (mDatabase && !mDatabase->removeGroup(groupId, false)) {
                KXLog::getInstance()->getErrorLogStream()
                    << "removeMyGroup: the store refused to remove group " << groupId;
                if (stored) *stored = false;
            }
            postMyGroupListLocked();
            removed = true;
        }
    }
    // Only the call whose erase took effect: an echo and the caller's own path remove once.
    if (removed && mChatManager != nullptr && removeConversationOnExit()) {
        KXLog::getInstance()->getDebugLogStream() << "removeMyGroup : mChatManager->removeConversation";
        mChatManager->removeConversation(groupId, true);
    }
    return removed;
}

bool KXGroupManager::updateMyGroups(const Groups& groups) {
    std::vector<std::string> dropped;
    {
        std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
        std::map<std::string, std::shared_ptr<KXGroup>> fresh;
        for (const auto& group : groups) {
            if (group) fresh.insert({group->groupId(), group});
        }
        // A group joined or left while the pages were read keeps that state.
        for (const auto& change : mChangesDuringFetch) {
            if (change.second) {
                auto current = mMyGroups.find(change.first);
                if (current != mMyGroups.end()) fresh.insert(*current);
            } else {
                fresh.erase(change.first);
            }
        }
        KXVector<std::shared_ptr<KXGroup>> rows;
        for (const auto& entry : fresh) rows.push_back(entry.second);
        if (mDatabase && !mDatabase->replaceAllGroups(rows)) return false;
        for (const auto& entry : mMyGroups) {
            if (fresh.find(entry.first) == fresh.end()) dropped.push_back(entry.first);
        }
        mMyGroups.swap(fresh);
        mMyGroupsLoaded = true;
        postMyGroupListLocked();
    }
    if (mChatManager != nullptr && removeConversationOnExit()) {
        for (const std::string& id : dropped) mChatManager->removeConversation(id, false);
    }
    return true;
}

std::vector<std::string> KXGroupManager::removeLoginUserAndDuplicate(const std::vector<std::string>& names) {
    const std::string user = loginUser();
    std::vector<std::string> result;
    result.reserve(names.size());
    std::unordered_set<std::string> seen;
    seen.reserve(names.size());
    for (const std::string& name : names) {
        if (name == user) continue;
        if (seen.insert(name).second) result.push_back(name);
    }
    return result;
}

// ---- lists -----------------------------------------------------------------------------------------

KXGroupManager::Groups KXGroupManager::loadAllMyGroupsFromDB() {
    KXTimeTag tag;
    tag.start();
    Groups groups;
    {
        std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
        if (mDatabase) groups = mDatabase->loadAllGroupsFromDB(mAllGroups);
        mMyGroups.clear();
        for (const auto& group : groups) {
            if (group) mMyGroups.insert({group->groupId(), group});
        }
        // Read while nobody is logged in, it is no user's list: the next login reads again.
        mMyGroupsLoaded = mSessionManager->isLoggedIn();
    }
    tag.stop();
    KXCollector::collectLoadAllLocalGroups(tag, static_cast<int32_t>(groups.size()));
    return groups;
}

KXGroupManager::Groups KXGroupManager::allMyGroups(KXError& error) {
    if (!mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return {};
    }
    std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
    if (!mMyGroupsLoaded) return loadAllMyGroupsFromDB();
    Groups list;
    list.reserve(mMyGroups.size());
    for (const auto& entry : mMyGroups) list.push_back(entry.second);
    return list;
}

KXGroupManager::Groups KXGroupManager::fetchAllMyGroups(KXError& error) {
    Groups result;
    {
        std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
        ++mFullFetches;
    }
    std::unordered_set<std::string> seen;
    int pageNum = 1;
    for (;;) {
        std::vector<std::shared_ptr<KXBaseObject>> page;
        int count = 0;
        mMucManager->fetchMucsByPage(pageNum, kAllMyGroupsPageSize, false, page, count, error);
        ++pageNum;
        if (error.code != KXError::NO_ERROR) break;
        bool anyNew = false;
        for (const auto& object : page) {
            auto group = std::static_pointer_cast<KXGroup>(object);
            if (!group) continue;
            if (seen.insert(group->groupId()).second) {
                anyNew = true;
                result.push_back(std::move(group));
            }
        }
        // A server that ignores the page number would repeat a page for ever.
        if (!page.empty() && !anyNew) {
            KXLog::getInstance()->getErrorLogStream()
                << "fetchAllMyGroups: page " << (pageNum - 1) << " repeats groups already read";
            error.setErrorCode(KXError::SERVER_UNKNOWN_ERROR, "");
            break;
        }
        if (page.size() != static_cast<size_t>(kAllMyGroupsPageSize)) break;
    }
    if (error.code == KXError::NO_ERROR) {
        if (updateMyGroups(result)) {
            clearReleasedGroups();
        } else {
            error.setErrorCode(KXError::DATABASE_ERROR, "");
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
        if (--mFullFetches == 0) mChangesDuringFetch.clear();
    }
    return result;
}

KXGroupManager::Groups KXGroupManager::fetchAllMyGroupsWithPage(int pageNum, int pageSize, KXError& error) {
    if (!mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return {};
    }
    if (mSessionManager->networkType() == KXNetworkListener::NONE) {
        error.setErrorCode(KXError::SERVER_NOT_REACHABLE, "");
        return allMyGroups(error);
    }
    std::vector<std::shared_ptr<KXBaseObject>> page;
    int count = 0;
    mMucManager->fetchMucsByPage(pageNum, pageSize, false, page, count, error);
    if (error.code != KXError::NO_ERROR) return {};
    Groups result;
    result.reserve(page.size());
    std::lock_guard<std::recursive_mutex> lock(mMyGroups.getMutex());
    if (pageNum == 1 && pageSize > 0) {
        // The server's first page is the list from now on: the store's copy, which may still
        // hold a group left since, must not be read over it.
        mMyGroups.clear();
        mMyGroupsLoaded = mSessionManager->isLoggedIn();
    } else if (!mMyGroupsLoaded) {
        // A later page adds to the list held, which is the store's until it was read.
        static_cast<void>(loadAllMyGroupsFromDB());
    }
    for (const auto& object : page) {
        auto group = std::static_pointer_cast<KXGroup>(object);
        if (!group) continue;
        result.push_back(group);
        mMyGroups.insert({group->groupId(), group});
    }
    return result;
}

KXCursorResultRaw<std::shared_ptr<KXBaseObject>> KXGroupManager::fetchPublicGroupsWithCursor(
    const std::string& cursor, int pageSize, KXError& error) {
    if (!mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return KXCursorResultRaw<std::shared_ptr<KXBaseObject>>({}, "");
    }
    if (mSessionManager->networkType() == KXNetworkListener::NONE) {
        error.setErrorCode(KXError::SERVER_NOT_REACHABLE, "");
        return KXCursorResultRaw<std::shared_ptr<KXBaseObject>>({}, "");
    }
    std::vector<std::shared_ptr<KXBaseObject>> objects;
    std::string next;
    mMucManager->fetchMucsByCursor(cursor, pageSize, true, objects, next, error);
    return KXCursorResultRaw<std::shared_ptr<KXBaseObject>>(objects, next);
}

KXPageResultRaw<std::shared_ptr<KXBaseObject>> KXGroupManager::fetchPublicGroupsWithPage(int pageNum, int pageSize,
                                                                                        KXError& error) {
    if (!mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return KXPageResultRaw<std::shared_ptr<KXBaseObject>>({}, 0);
    }
    if (mSessionManager->networkType() == KXNetworkListener::NONE) {
        error.setErrorCode(KXError::SERVER_NOT_REACHABLE, "");
        return KXPageResultRaw<std::shared_ptr<KXBaseObject>>({}, 0);
    }
    std::vector<std::shared_ptr<KXBaseObject>> objects;
    int count = 0;
    mMucManager->fetchMucsByPage(pageNum, pageSize, true, objects, count, error);
    KXPageResultRaw<std::shared_ptr<KXBaseObject>> result(objects, count);
    if (error.code == KXError::NO_ERROR) clearReleasedGroups();
    return result;
}

}  // namespace kalvexo
