/*
 * Carries out the facade's automatic login, app key change, token and device requests and log
 * bundling, and forwards connection calls to the session manager. autoLogin takes mMutex, which
 * login and logout share, and brings the parts up in a fixed order: name check, configuration and
 * session, database, session login, then the other managers. Calls that need the session test
 * mSessionManager first, because it is null until init has run. Account requests go to the
 * configuration manager once user and password are known to be non-empty.
 */
#include <cerrno>
#include <cstdio>

#include "client/kxchatclientimpl.h"
#include "config/kxdnsmanager.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"

namespace kalvexo {

namespace {
const char* const kLogBundleName = "log.gz";
}  // namespace

// Repeats the login sequence for stored credentials. A call for the user already in succeeds
// without touching the session, a call for a different user is refused, and a failure after the
// database was opened closes it again.
std::shared_ptr<KXError> KXChatClientImpl::autoLogin(const std::string& userName, const std::string& secret,
                                                     bool flag) {
    std::lock_guard<std::recursive_mutex> guard(mMutex);
    if (!mSessionManager) return std::make_shared<KXError>(KXError::GENERAL_ERROR);
    // Normalised as at login, so " Alice " becomes "alice" and compares equal to the stored name
    // below.
    const std::string name = KXStringUtil::trimWhiteSpace(KXStringUtil::lowercaseString(userName));
    // Any non-zero state counts, so a login still in progress is treated like a finished one.
    const bool alreadyIn = mSessionManager->loginState() != 0;
    // With a state set but no user name yet, the call goes on to the session; alreadyIn then keeps
    // it from renewing the cancel flag or from opening and closing the database.
    if (alreadyIn && !mConfigManager->userName().empty()) {
        return std::make_shared<KXError>(mConfigManager->userName() == name ? KXError::NO_ERROR
                                                                            : KXError::USER_ALREADY_LOGIN);
    }
    // Before the store: a name that is refused leaves no file behind.
    if (auto refused = mSessionManager->checkLoginArguments(
            name, secret, flag ? KXSessionManager::TOKEN : KXSessionManager::PASSWORD)) {
        return refused;
    }
    // As at login: the requests of this login get a flag of their own, which its logout sets.
    if (!alreadyIn) mConfigManager->renewTransferCancelFlag();
    mConfigManager->onInit();
    mSessionManager->onInit();
    // Opened before the session login. The device uuid is passed along, or an empty string when
    // there are no configs.
    if (!alreadyIn && mDatabase) {
        auto configs = mConfigManager->getChatConfigs();
        if (!mDatabase->open(name, configs ? configs->deviceUuid() : std::string(), false)) {
            KXLog::getInstance()->getLogStream() << "open database error";
            return std::make_shared<KXError>(KXError::DATABASE_ERROR);
        }
    }
    auto error = mSessionManager->autoLogin(name, secret, flag);
    if (error && error->code == KXError::NO_ERROR) {
        // The managers start their per-login state only once the session has accepted the login,
        // so a refused login leaves them as they were.
        mChatManager->onInit();
        mGroupManager->onInit();
        mChatroomManager->onInit();
        mContactManager->onInit();
        mPushManager->onInit();
    } else if (!alreadyIn && mDatabase) {
        // Closes only what this call opened; with alreadyIn set, the database belongs to the
        // earlier login and stays open.
        mDatabase->close();
    }
    // A null answer took the failure branch above, so it is reported as a general error instead of
    // reaching the caller as null.
    return error ? error : std::make_shared<KXError>(KXError::GENERAL_ERROR);
}

// Allowed only while the login state is 0, since the paths and the database location change
// underneath. The configuration manager, the configs and the database are all checked before the
// first change, so a general error leaves the key as it was.
std::shared_ptr<KXError> KXChatClientImpl::changeAppkey(const std::string& appKey) {
    if (mSessionManager && mSessionManager->loginState() != 0) {
        return std::make_shared<KXError>(KXError::USER_ALREADY_LOGIN);
    }
    auto configs = mConfigManager ? mConfigManager->getChatConfigs() : nullptr;
    if (!mConfigManager || !mDatabase || !configs) return std::make_shared<KXError>(KXError::GENERAL_ERROR);
    // The order matters: the key is stored first, the paths are then recomputed, and the database
    // takes its location from the updated path util.
    configs->setAppKey(appKey);
    mConfigManager->updatePaths();
    mDatabase->updatePath(mConfigManager->getPathUtil());
    // Server addresses obtained under the previous key must not serve the new one.
    if (auto dns = mConfigManager->getDnsManager()) dns->clearDnsConfig();
    return std::make_shared<KXError>(KXError::NO_ERROR);
}

std::shared_ptr<KXError> KXChatClientImpl::check(const std::string& userName, const std::string& password,
                                                 int type) {
    // Before init this answers with the unknown server error, where autoLogin and createAccount
    // give the general error.
    if (!mSessionManager) return std::make_shared<KXError>(KXError::SERVER_UNKNOWN_ERROR);
    return mSessionManager->check(userName, password, type);
}

std::shared_ptr<KXError> KXChatClientImpl::createAccount(const std::string& userName, const std::string& password) {
    if (!mSessionManager) return std::make_shared<KXError>(KXError::GENERAL_ERROR);
    return mSessionManager->createAccount(userName, password);
}

bool KXChatClientImpl::isConnected() { return mSessionManager && mSessionManager->isConnected(); }
bool KXChatClientImpl::isLoggedIn() { return mSessionManager && mSessionManager->isLoggedIn(); }

void KXChatClientImpl::reconnect() {
    if (mSessionManager) mSessionManager->reconnect();
}

void KXChatClientImpl::disconnect() {
    if (mSessionManager) mSessionManager->disconnect();
}

void KXChatClientImpl::forceDisconnect() {
    if (mSessionManager) mSessionManager->doDisconnect(false);
}

void KXChatClientImpl::sendPing() {
    if (mSessionManager) mSessionManager->sendPing();
}

bool KXChatClientImpl::sendPing(bool waitForPong, long timeoutMs) {
    // False both when there is no session and when the session's own ping reports false.
    return mSessionManager && mSessionManager->sendPing(waitForPong, timeoutMs);
}

void KXChatClientImpl::onNetworkChanged(KXNetworkListener::KXNetworkType type, bool reconnect) {
    if (mSessionManager) mSessionManager->onNetworkChanged(type, reconnect);
}

void KXChatClientImpl::addConnectionListener(KXConnectionListener* listener) {
    // Before init there is no session to hold the listener, so the call has no effect.
    if (mSessionManager) mSessionManager->addConnectionListener(listener);
}

void KXChatClientImpl::removeConnectionListener(KXConnectionListener* listener) {
    if (mSessionManager) mSessionManager->removeConnectionListener(listener);
}

void KXChatClientImpl::clearAllMultiDevicesListeners() {
    // The lock is the one that guards the list for the callback thread. Tasks call only listeners
    // still registered, so one already queued finds an empty list after this.
    std::lock_guard<std::recursive_mutex> lock(mMultiDevicesListeners->mutex);
    mMultiDevicesListeners->listeners.clear();
}

std::shared_ptr<KXChatConfigs> KXChatClientImpl::getChatConfigs() const { return mConfigManager->getChatConfigs(); }

// Hands out the configuration manager's own record and not a copy, so changes made through the
// reference are seen by the manager.
KXConfigManager::LoginInfo& KXChatClientImpl::getLoginInfo() { return mConfigManager->loginInfo(); }

std::shared_ptr<KXError> KXChatClientImpl::getUserToken(std::string& token, bool fetch) {
    if (!isLoggedIn()) return std::make_shared<KXError>(KXError::USER_NOT_LOGIN);
    return mConfigManager->token(token, fetch);
}

int KXChatClientImpl::getUserTokenFromServer(const std::string& user, const std::string& password,
                                             std::string& token) {
    const int code = mConfigManager->fetchToken(user, password);
    // The fetch leaves its token in the login info, from where it is copied; on any other code the
    // caller's string keeps its value.
    if (code == KXError::NO_ERROR) token = mConfigManager->loginInfo().loginToken();
    return code;
}

namespace {
// 101 for an empty user, 102 for an empty password; true when both are given.
bool checkAccount(const std::string& user, const std::string& password, KXError& error) {
    // The user is tested first, so with both empty the code is 101 and not 102. On success the
    // error is left untouched.
    if (user.empty()) {
        error.setErrorCode(KXError::INVALID_USER_NAME);
        return false;
    }
    if (password.empty()) {
        error.setErrorCode(KXError::INVALID_PASSWORD);
        return false;
    }
    return true;
}
}  // namespace

std::vector<std::shared_ptr<KXDeviceInfo>> KXChatClientImpl::getLoggedInDevicesFromServer(
    const std::string& user, const std::string& password, KXError& error) {
    // The error is already set when the check fails, so the empty list comes back without a
    // request being made.
    if (!checkAccount(user, password, error)) return {};
    return mConfigManager->getLoggedInDevicesFromServer(user, password, error);
}

void KXChatClientImpl::kickDevice(const std::string& user, const std::string& password,
                                  const std::string& resource, KXError& error) {
    if (checkAccount(user, password, error)) mConfigManager->kickDevice(user, password, resource, error);
}

void KXChatClientImpl::kickAllDevices(const std::string& user, const std::string& password, KXError& error) {
    if (checkAccount(user, password, error)) mConfigManager->kickAllDevices(user, password, error);
}

std::string KXChatClientImpl::getLogFilesPath(KXError& error) {
    error.setErrorCode(KXError::NO_ERROR);
    KXLog* log = KXLog::getInstance();
    // Every line so far goes in, and a log folder just set is in force.
    log->flush();
    // The bundle is written into the log folder, so the earlier one is looked for there too; a
    // file of that name anywhere else is not ours.
    const std::string previous = log->logPath() + "/" + kLogBundleName;
    // A missing file is the normal case for the first bundle, so ENOENT is no failure. Any other
    // reason stops here, before a new bundle is written.
    if (std::remove(previous.c_str()) != 0 && errno != ENOENT) {
        error.setErrorCode(KXError::FILE_DELETE_FAILED);
        return "";
    }
    std::string path = log->compress2GZfile(kLogBundleName);
    // An empty path means no bundle was produced; the caller gets the empty string together with
    // the error code.
    if (path.empty()) error.setErrorCode(KXError::FILE_NOT_FOUND);
    return path;
}

}  // namespace kalvexo
