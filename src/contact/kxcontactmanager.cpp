#include "contact/kxcontactmanager.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "config/kxchatconfigs.h"
#include "config/kxdeviceinfo.h"
#include "kxchatmanagerkeys.h"
#include "protocol/status.h"
#include "protocol/syncdl.h"
#include "runtime/kxcollector.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxjsonreader.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimetag.h"
#include "runtime/kxurlutil.h"

namespace kalvexo {

namespace {

bool isSuccess(int64_t status) { return status >= 200 && status <= 299; }

std::string secureBase(KXConfigManager& configManager, bool nextHost) {
    std::string base;
    if (configManager.secureRestBaseUrl(nextHost, base) != KXError::NO_ERROR) base.clear();
    return base;
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// The non-empty strings of a JSON array, in order.
void appendNames(const rapidjson::Value& array, std::vector<std::string>& out) {
    out.reserve(out.size() + array.Size());
    for (const rapidjson::Value& item : array.GetArray()) {
        if (item.IsString() && item.GetStringLength() > 0) out.emplace_back(item.GetString(), item.GetStringLength());
    }
}

std::vector<std::string> copyOf(KXVector<std::string>& cache) {
    std::vector<std::string> copy;
    synchronize(cache, [&] { copy = cache.get(); });
    return copy;
}

}  // namespace

KXContactManager::KXContactManager(std::unique_ptr<protocol::ChatClient>& chatClient,
                                   std::shared_ptr<KXConfigManager> configManager, std::shared_ptr<KXDatabase> database,
                                   KXChatManagerInterface* chatManager,
                                   std::shared_ptr<KXSessionManager> sessionManager)
    : mChatClient(chatClient),
      mTracker(std::make_unique<KXSemaphoreTracker>()),
      mListenerHandler(std::make_unique<ContactListenerHandler>()),
      mConfigManager(std::move(configManager)),
      mDatabase(std::move(database)),
      mChatManager(chatManager),
      mSessionManager(std::move(sessionManager)) {
    if (mChatClient) {
        mChatClient->registerRosterHandler(this);
        mChatClient->registerMultiDevicesHandler(this);
    }
}

KXContactManager::~KXContactManager() {
    {
        std::lock_guard<std::mutex> lock(mGate->mutex);
        mGate->alive = false;
    }
    if (mChatClient) {
        mChatClient->removeRosterHandler(this);
        mChatClient->removeMultiDevicesHandler(this);
        mChatClient->removeSyncHandler(this);
    }
    mTracker->removeAll(KXError::SERVER_TIMEOUT);
}

void KXContactManager::onDestroy() {
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        setContactCache({});
        mBlacklist.clear();
        mContactsLoaded = false;
        mBlacklistLoaded = false;
    }
    // A later login's events must not complete a call of this one.
    mTracker->removeAll(KXError::SERVER_TIMEOUT);
}

void KXContactManager::registerContactListener(KXContactListener* listener) {
    mListenerHandler->registerContactListener(listener);
}

void KXContactManager::removeContactListener(KXContactListener* listener) {
    mListenerHandler->removeContactListener(listener);
}

void KXContactManager::setMultiDevicesCallback(KXMultiDevicesCallbackInterface* callback) {
    std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
    mMultiDevicesCallback = callback;
}

bool KXContactManager::handleError(KXError& error) {
    if (!mSessionManager || !mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return false;
    }
    return mSessionManager->checkConnect(error);
}

template <typename Task>
void KXContactManager::postToCallbackThread(Task task) {
    auto thread = mSessionManager ? mSessionManager->getCallbackThread() : nullptr;
    if (!thread) return;
    std::shared_ptr<TaskGate> gate = mGate;
    thread->executeTask([gate, task = std::move(task)]() mutable {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->alive) task();
    });
}

void KXContactManager::removeAll(KXVector<std::string>& cache, const std::string& user) {
    synchronize(cache, [&] {
        for (auto it = cache.get().begin(); it != cache.get().end();) {
            if (*it == user) {
                it = cache.erase(it);
            } else {
                ++it;
            }
        }
    });
}

void KXContactManager::setContactCache(Names names) {
    // Counted again by the first event that needs it: a read of the whole list pays nothing for it.
    mContactCounts.clear();
    mContactCountsValid = false;
    mContacts = std::move(names);
}

void KXContactManager::countContacts() {
    if (mContactCountsValid) return;
    synchronize(mContacts, [&] {
        for (const std::string& name : mContacts.get()) ++mContactCounts[name];
    });
    mContactCountsValid = true;
}

void KXContactManager::appendContact(const std::string& user) {
    if (mContactCountsValid) ++mContactCounts[user];
    mContacts.push_back(user);
}

void KXContactManager::removeContact(const std::string& user) {
    countContacts();
    const auto found = mContactCounts.find(user);
    if (found == mContactCounts.end()) return;
    int left = found->second;
    mContactCounts.erase(found);
    // From the back, where the latest additions are, until every copy is gone.
    synchronize(mContacts, [&] {
        auto& list = mContacts.get();
        for (size_t i = list.size(); i > 0 && left > 0; --i) {
            if (list[i - 1] != user) continue;
            mContacts.erase(list.begin() + static_cast<std::ptrdiff_t>(i - 1));
            --left;
        }
    });
}

bool KXContactManager::isContact(const std::string& user) {
    countContacts();
    return mContactCounts.find(user) != mContactCounts.end();
}

// ---- reads ---------------------------------------------------------------------------------------

KXContactManager::Names KXContactManager::allContacts(KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "allContacts()";
    if (!mSessionManager || !mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return {};
    }
    if (mContactsLoaded.load()) return copyOf(mContacts);
    return getContactsFromDB(error);
}

KXContactManager::Names KXContactManager::getContactsFromDB(KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "getContactsFromDB()";
    if (!mSessionManager || !mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return {};
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    setContactCache(mDatabase ? mDatabase->loadContacts() : Names());
    // Set once the cache is filled: a concurrent read never sees an empty list as loaded.
    mContactsLoaded = true;
    return copyOf(mContacts);
}

KXContactManager::Names KXContactManager::blacklist(KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "blacklist()";
    if (!mSessionManager || !mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return {};
    }
    if (mBlacklistLoaded.load()) return copyOf(mBlacklist);
    return getBlackListFromDB(error);
}

KXContactManager::Names KXContactManager::getBlackListFromDB(KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "getBlackListFromDB()";
    if (!mSessionManager || !mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN, "");
        return {};
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mBlacklist = mDatabase ? mDatabase->getBlackList() : Names();
    mBlacklistLoaded = true;
    return copyOf(mBlacklist);
}

int KXContactManager::restRead(const std::string& what, const std::string& pathTail, const std::string& query,
                               const std::string& remembered, std::string& response, std::string& description) {
    std::string segment;
    if (!KXUrlUtil::pathSegment(remembered, segment)) {
        KXLog::getInstance()->getErrorLogStream() << what << ": refused user name, nothing sent";
        return KXError::INVALID_USER_NAME;
    }
    const std::string path = "/users/" + segment + pathTail + query;
    std::string base = secureBase(*mConfigManager, false);
    if (base.empty()) return KXError::SERVER_NOT_REACHABLE;
    std::string url = base + path;
    // Taken once, so a later login's flag never reaches a request of this one.
    const KXHttpRequest::CancelFlag cancel = mConfigManager->loggedInRequestCancelFlag();
    bool retried = false;
    while (true) {
        KXVector<std::string> headers;
        headers.push_back("Authorization:" + mConfigManager->restToken(false));
        KXHttpRequest request(url, headers, KXMap<std::string, KXAttributeValue>(), mRequestTimeout.load());
        request.setCancelFlag(cancel);
        response.clear();
        const int64_t status = request.perform(response);
        // Before the user check: the logout that ended it also cleared the user.
        if (!isSuccess(status) && cancel->load()) return KXError::USER_NOT_LOGIN;
        if (mConfigManager->loginInfo().loginUser() != remembered) {
            KXLog::getInstance()->getErrorLogStream() << what << " but user changed: " << remembered;
            return KXError::USER_ILLEGAL_ARGUMENT;
        }
        if (isSuccess(status)) return KXError::NO_ERROR;
        KXLog::getInstance()->getErrorLogStream() << what << " ret: " << status
                                                  << " response: " << KXStringUtil::logExcerpt(response);
        switch (status) {
            case 404:
                return KXError::USER_NOT_FOUND;
            case 401:
                if (retried) return KXError::USER_AUTHENTICATION_FAILED;
                static_cast<void>(mConfigManager->restToken(true));
                retried = true;
                continue;
            case -3:
                description = request.getErrorDesc();
                return KXError::SERVER_NOT_REACHABLE;
            case -5:
            case -6:
                description = request.getErrorDesc();
                if (retried) return KXError::SERVER_NOT_REACHABLE;
                if (status == -5) {
                    // The secure form never moves a request from an https host to a plain one.
                    base = secureBase(*mConfigManager, true);
                    if (base.empty()) return KXError::SERVER_NOT_REACHABLE;
                    url = base + path;
                }
                retried = true;
                description.clear();
                continue;
            default:
                description = request.getErrorDesc();
                return KXError::SERVER_UNKNOWN_ERROR;
        }
    }
}

KXContactManager::Names KXContactManager::getContactsFromServer(KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "getContactsFromServer()";
    error.setErrorCode(KXError::NO_ERROR, "");
    if (!handleError(error)) return {};
    const std::string storedVersion = mDatabase ? mDatabase->getRosterVersion() : std::string();
    const std::string remembered = mConfigManager->loginInfo().loginUser();
    KXTimeTag timeTag;
    timeTag.start();

    std::string response;
    std::string description;
    int code = restRead("getContactsFromServer", "/rosters/", "?version=" + KXUrlUtil::percentEncode(storedVersion),
                        remembered, response, description);
    if (code == KXError::USER_ILLEGAL_ARGUMENT) {
        error.setErrorCode(code, "");
        return {};
    }
    Names result;
    std::string newVersion;
    int rosterSize = 0;
    if (code == KXError::NO_ERROR) {
        KXLog::getInstance()->getDebugLogStream() << "getContactsFromServer response: "
                                                  << KXStringUtil::logExcerpt(response);
        code = readRosterReply(response, storedVersion, result, newVersion, rosterSize);
    }
    timeTag.stop();
    KXCollector::collectRetrieveContactsFromServerTime(timeTag, rosterSize);
    error.setErrorCode(code, description);
    if (code != KXError::NO_ERROR) return {};

    if (result.empty() && newVersion == storedVersion) return allContacts(error);
    return replaceContacts(std::move(result), newVersion, storedVersion, remembered, error);
}

int KXContactManager::readRosterReply(const std::string& body, const std::string& storedVersion, Names& names,
                                      std::string& version, int& rosterSize) {
    rapidjson::Document document;
    if (KXJsonReader::parse(body, document).IsError()) return KXError::SERVER_UNKNOWN_ERROR;
    const rapidjson::Value* data = member(document, chatkeys::ATTR_DATA);
    if (data == nullptr || !data->IsObject()) return KXError::SERVER_UNKNOWN_ERROR;
    const rapidjson::Value* roster = member(*data, chatkeys::ATTR_ROSTERS);
    const rapidjson::Value* newVersion = member(*data, chatkeys::ATTR_VERSION);
    if (roster == nullptr || newVersion == nullptr || !newVersion->IsString()) return KXError::SERVER_UNKNOWN_ERROR;
    version.assign(newVersion->GetString(), newVersion->GetStringLength());
    // The same non-empty version: the roster is unchanged and left unread.
    if (version == storedVersion && !version.empty()) return KXError::NO_ERROR;
    if (!roster->IsArray()) return KXError::SERVER_UNKNOWN_ERROR;
    rosterSize = static_cast<int>(roster->Size());
    appendNames(*roster, names);
    return KXError::NO_ERROR;
}

int KXContactManager::readBlacklistReply(const std::string& body, Names& names) {
    rapidjson::Document document;
    if (KXJsonReader::parse(body, document).IsError()) return KXError::SERVER_UNKNOWN_ERROR;
    const rapidjson::Value* data = member(document, chatkeys::ATTR_DATA);
    if (data == nullptr || !data->IsArray()) return KXError::SERVER_UNKNOWN_ERROR;
    appendNames(*data, names);
    return KXError::NO_ERROR;
}

KXContactManager::Names KXContactManager::replaceContacts(Names names, const std::string& newVersion,
                                                          const std::string& storedVersion,
                                                          const std::string& remembered, KXError& error) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mConfigManager->loginInfo().loginUser() != remembered) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return {};
    }
    if (!mDatabase || !mDatabase->replaceContactList(names)) {
        // Cache, table and version stay as they were, so the next fetch reads the roster again.
        error.setErrorCode(KXError::DATABASE_ERROR, "");
        return {};
    }
    setContactCache(names);
    // Set once the cache is filled: a concurrent read never sees an empty list as loaded.
    mContactsLoaded = true;
    if (newVersion != storedVersion) saveRosterVersion(newVersion);
    return names;
}

KXContactManager::Names KXContactManager::getBlackListFromServer(KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "getBlackListFromServer()";
    error.setErrorCode(KXError::NO_ERROR, "");
    if (!handleError(error)) return {};
    const std::string remembered = mConfigManager->loginInfo().loginUser();
    std::string response;
    std::string description;
    int code = restRead("getBlackListFromServer", "/blocks/users", "", remembered, response, description);
    if (code == KXError::USER_ILLEGAL_ARGUMENT) {
        error.setErrorCode(code, "");
        return {};
    }
    Names result;
    if (code == KXError::NO_ERROR) {
        KXLog::getInstance()->getDebugLogStream() << "getBlackListFromServer response: "
                                                  << KXStringUtil::logExcerpt(response);
        code = readBlacklistReply(response, result);
    }
    error.setErrorCode(code, description);
    if (code != KXError::NO_ERROR) return {};

    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mConfigManager->loginInfo().loginUser() != remembered) {
        error.setErrorCode(KXError::USER_ILLEGAL_ARGUMENT, "");
        return {};
    }
    // One transaction that empties the table and writes the list.
    if (!mDatabase || !mDatabase->saveBlackList(KXVector<std::string>(result))) {
        error.setErrorCode(KXError::DATABASE_ERROR, "");
        return {};
    }
    mBlacklist = result;
    mBlacklistLoaded = true;
    return result;
}

// ---- roster operations ---------------------------------------------------------------------------

std::string KXContactManager::waitKey(protocol::RosterOperation operation, const std::string& user) {
    // Lower case on both sides: the caller's spelling and the service's event meet on one key.
    return std::to_string(static_cast<int>(operation)) + "/" + KXStringUtil::lowercaseString(user);
}

protocol::JID KXContactManager::targetJid(const std::string& user) const {
    return protocol::JID(user, mConfigManager->appKey(), "", "");
}

void KXContactManager::runRosterOp(protocol::RosterOperation operation, const Names& targets,
                                   const std::string& reason, bool biDirection, KXError& error) {
    std::vector<protocol::JID> jids;
    PendingCall call;
    call.completesOnReply = operation == protocol::ADD || operation == protocol::DECLINE;
    std::vector<KXSemaphoreTracker::KXPendingWait> waits;
    for (const std::string& user : targets) {
        jids.push_back(targetJid(user));
        const std::string key = waitKey(operation, user);
        if (std::find(call.keys.begin(), call.keys.end(), key) != call.keys.end()) continue;
        call.keys.push_back(key);
        // Registered before the send, so a confirmation that overtakes it still counts.
        waits.push_back(mTracker->prepare(key));
    }
    int32_t tag = mNextTag.fetch_add(1);
    if (tag < 0) tag = -tag;
    {
        std::lock_guard<std::mutex> lock(mCallsMutex);
        mCalls[tag] = call;
    }
    auto forget = [&] {
        std::lock_guard<std::mutex> lock(mCallsMutex);
        mCalls.erase(tag);
    };
    if (!mChatClient || !mChatClient->rosterOp(jids, operation, reason, this, tag, biDirection, true)) {
        forget();
        error.setErrorCode(KXError::SERVER_NOT_REACHABLE, "");
        return;
    }
    // One bound for every target's confirmation.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mReplyWaitTimeout.load());
    int code = KXError::NO_ERROR;
    for (auto& wait : waits) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        int waitCode = 0;
        const auto result = wait.wait(waitCode, std::max<int64_t>(1, left));
        if (result == KXSemaphoreTracker::NOTIFIED) continue;
        code = result == KXSemaphoreTracker::CANCELLED && waitCode > 0 ? waitCode : KXError::SERVER_TIMEOUT;
        break;
    }
    forget();
    if (code != KXError::NO_ERROR) error.setErrorCode(code, "");
}

void KXContactManager::handleSync(const protocol::SyncDL& reply, int32_t tag) {
    PendingCall call;
    {
        std::lock_guard<std::mutex> lock(mCallsMutex);
        const auto it = mCalls.find(tag);
        if (it == mCalls.end()) return;
        call = it->second;
    }
    const protocol::Status* status = reply.status();
    if (status != nullptr && status->statusCode() != 0) {
        // A refusal ends the call now rather than by its time-out; a status without a code is one.
        for (const std::string& key : call.keys) mTracker->cancel(key, KXError::SERVER_UNKNOWN_ERROR);
        return;
    }
    if (call.completesOnReply) {
        for (const std::string& key : call.keys) mTracker->notify(key);
    }
}

void KXContactManager::inviteContact(const std::string& user, const std::string& reason, KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "inviteContact(): " << user;
    if (user.empty()) {
        error.setErrorCode(KXError::INVALID_USER_NAME, "");
        return;
    }
    if (!handleError(error)) return;
    if (user == mConfigManager->loginInfo().loginUser()) {
        error.setErrorCode(KXError::INVALID_USER_NAME, "");
        return;
    }
    runRosterOp(protocol::ADD, {user}, reason, false, error);
}

void KXContactManager::deleteContact(const std::string& user, KXError& error, bool keepConversation) {
    KXLog::getInstance()->getDebugLogStream() << "deleteContact(): " << user;
    if (user.empty()) return;
    if (!handleError(error)) return;
    KXError own;
    runRosterOp(protocol::REMOVE, {user}, "", false, own);
    if (own.code != KXError::NO_ERROR) {
        error.setErrorCode(own.code, "");
        return;
    }
    if (!keepConversation && mChatManager != nullptr) mChatManager->removeConversation(user, true);
}

void KXContactManager::acceptInvitation(const std::string& user, KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "acceptInvitation(): " << user;
    if (user.empty()) return;
    if (!handleError(error)) return;
    runRosterOp(protocol::ACCEPT, {user}, "", false, error);
}

void KXContactManager::declineInvitation(const std::string& user, KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "declineInvitation(): " << user;
    if (user.empty()) return;
    if (!handleError(error)) return;
    runRosterOp(protocol::DECLINE, {user}, "", false, error);
}

void KXContactManager::saveBlackList(const Names& names, KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "saveBlackList()";
    if (!handleError(error)) return;
    // Nothing to ban: nothing to send, nothing to wait for.
    if (names.empty()) return;
    runRosterOp(protocol::BAN, names, "", false, error);
}

void KXContactManager::addToBlackList(const std::string& user, bool both, KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "addToBlackList(): " << user;
    if (!handleError(error)) return;
    runRosterOp(protocol::BAN, {user}, "", both, error);
}

void KXContactManager::removeFromBlackList(const std::string& user, KXError& error) {
    KXLog::getInstance()->getDebugLogStream() << "removeFromBlackList(): " << user;
    if (!handleError(error)) return;
    runRosterOp(protocol::ALLOW, {user}, "", false, error);
}

// ---- roster events -------------------------------------------------------------------------------

void KXContactManager::handleRosterEvent(protocol::RosterOperation operation, const protocol::JID& from,
                                         std::string reason, std::string rosterVersion) {
    protocol::JID sender(from);
    postToCallbackThread([this, operation, sender, reason = std::move(reason), version = std::move(rosterVersion)] {
        doHandleRosterEvent(operation, sender, reason, version);
    });
}

void KXContactManager::doHandleRosterEvent(protocol::RosterOperation operation, const protocol::JID& from,
                                           const std::string& reason, const std::string& version) {
    const std::string user = from.userName();
    KXLog::getInstance()->getLogStream() << "doHandleRosterEvent: " << static_cast<int>(operation)
                                         << " from user: " << user << " ver: " << version;
    if (user.empty()) {
        KXLog::getInstance()->getErrorLogStream() << "doHandleRosterEvent: no user, dropped";
        return;
    }
    switch (operation) {
        case protocol::ADD: {
            const auto configs = mConfigManager->getChatConfigs();
            if (configs && configs->getAutoAcceptFriend()) {
                autoAcceptInvitation(user);
            } else {
                mListenerHandler->onContactInvited(user, reason);
            }
            break;
        }
        case protocol::REMOVE: {
            bool stored = false;
            {
                std::lock_guard<std::recursive_mutex> lock(mMutex);
                stored = !mDatabase || mDatabase->deleteContact(user);
                if (stored) removeContact(user);
            }
            if (!completeRosterCall(operation, user, stored)) break;
            mListenerHandler->onContactDeleted(user);
            break;
        }
        case protocol::ACCEPT:
        case protocol::REMOTE_ACCEPT: {
            bool added = false;
            bool stored = true;
            {
                std::lock_guard<std::recursive_mutex> lock(mMutex);
                if (!isContact(user)) {
                    stored = !mDatabase || mDatabase->saveContact(user);
                    if (stored) {
                        appendContact(user);
                        saveRosterVersion(version);
                        added = true;
                    }
                }
            }
            if (operation == protocol::ACCEPT) {
                if (!completeRosterCall(operation, user, stored)) break;
            } else if (!stored) {
                logRefusedRosterEvent(operation, user);
                break;
            }
            if (!added) {
                KXLog::getInstance()->getLogStream() << user << " has been added";
                break;
            }
            if (operation == protocol::REMOTE_ACCEPT) mListenerHandler->onContactAgreed(user);
            mListenerHandler->onContactAdded(user);
            break;
        }
        case protocol::BAN: {
            bool stored = false;
            {
                std::lock_guard<std::recursive_mutex> lock(mMutex);
                stored = !mDatabase || mDatabase->addToBlackList(user);
                if (stored) mBlacklist.push_back(user);
            }
            (void)completeRosterCall(operation, user, stored);
            break;
        }
        case protocol::ALLOW: {
            bool stored = false;
            {
                std::lock_guard<std::recursive_mutex> lock(mMutex);
                stored = !mDatabase || mDatabase->removeFromBlackList(user);
                if (stored) removeAll(mBlacklist, user);
            }
            (void)completeRosterCall(operation, user, stored);
            break;
        }
        case protocol::REMOTE_DECLINE:
            mListenerHandler->onContactRefused(user);
            break;
        default:
            break;
    }
}

bool KXContactManager::completeRosterCall(protocol::RosterOperation operation, const std::string& user,
                                          bool stored) {
    const std::string key = waitKey(operation, user);
    if (stored) {
        mTracker->notify(key);
        return true;
    }
    logRefusedRosterEvent(operation, user);
    mTracker->cancel(key, KXError::DATABASE_ERROR);
    return false;
}

void KXContactManager::logRefusedRosterEvent(protocol::RosterOperation operation, const std::string& user) {
    KXLog::getInstance()->getErrorLogStream() << "roster event " << static_cast<int>(operation) << " of "
                                              << user << " not applied, the store refused it";
}

void KXContactManager::saveRosterVersion(const std::string& version) {
    // Unsaved, the old version has the next roster fetch read the whole list again.
    if (mDatabase && !mDatabase->saveRosterVersion(version)) {
        KXLog::getInstance()->getErrorLogStream()
            << "roster version " << version << " not saved, the store refused it";
    }
}

void KXContactManager::autoAcceptInvitation(const std::string& user) {
    KXLog::getInstance()->getDebugLogStream() << "autoAcceptInvitation(): " << user;
    if (user.empty() || !mChatClient) return;
    // No call waits for it: the tag is mapped to nothing, the server's ACCEPT event does the rest.
    int32_t tag = mNextTag.fetch_add(1);
    if (tag < 0) tag = -tag;
    if (!mChatClient->rosterOp({targetJid(user)}, protocol::ACCEPT, "", this, tag, false, true)) {
        KXLog::getInstance()->getErrorLogStream() << "autoAcceptInvitation(): not sent";
    }
}

// ---- other devices -------------------------------------------------------------------------------

int KXContactManager::multiDevicesCode(protocol::RosterOperation operation) {
    switch (operation) {
        case protocol::REMOVE:
            return 2;
        case protocol::ACCEPT:
            return 3;
        case protocol::DECLINE:
            return 4;
        case protocol::BAN:
            return 5;
        case protocol::ALLOW:
            return 6;
        default:
            return -1;
    }
}

void KXContactManager::handleMultiDevicesContactEvent(protocol::RosterOperation operation, const std::string& user,
                                                      const std::string& version) {
    KXLog::getInstance()->getLogStream() << "handleMultiDevicesContactEvent: " << static_cast<int>(operation)
                                         << "  username:" << user << "  ver:" << version;
    if (user.empty()) {
        KXLog::getInstance()->getErrorLogStream() << "handleMultiDevicesContactEvent: no user, dropped";
        return;
    }
    const int code = multiDevicesCode(operation);
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        bool stored = true;
        switch (operation) {
            case protocol::REMOVE:
                stored = !mDatabase || mDatabase->deleteContact(user);
                if (stored) removeContact(user);
                break;
            case protocol::ACCEPT:
                stored = !mDatabase || mDatabase->saveContact(user);
                if (stored) appendContact(user);
                break;
            case protocol::BAN:
                stored = !mDatabase || mDatabase->addToBlackList(user);
                if (stored) mBlacklist.push_back(user);
                break;
            case protocol::ALLOW:
                stored = !mDatabase || mDatabase->removeFromBlackList(user);
                if (stored) removeAll(mBlacklist, user);
                break;
            default:
                break;
        }
        // Neither cached nor reported, and the version left behind: the next roster fetch reads
        // the change again.
        if (!stored) {
            logRefusedRosterEvent(operation, user);
            return;
        }
        if (!version.empty()) saveRosterVersion(version);
    }
    std::lock_guard<std::recursive_mutex> lock(mCallbackMutex);
    if (mMultiDevicesCallback == nullptr) return;
    postToCallbackThread([this, code, user, version] {
        std::lock_guard<std::recursive_mutex> callbackLock(mCallbackMutex);
        if (mMultiDevicesCallback != nullptr) mMultiDevicesCallback->onContactMultiDevicesCallback(code, user, version);
    });
}

KXContactManager::Names KXContactManager::getSelfIdsOnOtherPlatform(KXError& error) {
    if (!handleError(error)) return {};
    const std::string user = mConfigManager->loginInfo().loginUser();
    const std::string password = mConfigManager->loginInfo().loginPassword();
    const auto devices = mConfigManager->getLoggedInDevicesFromServer(user, password, error);
    const std::string own = mConfigManager->clientResource();
    Names ids;
    for (const auto& device : devices) {
        if (!device) continue;
        const std::string resource = KXStringUtil::lowercaseString(device->resource());
        if (resource.empty() || resource == own) continue;
        ids.push_back(user + "/" + resource);
    }
    return ids;
}

}  // namespace kalvexo
