// KXSessionManager: login and logout, the connect task, the connection events and the receive loop.
#include <chrono>

#include "config/kxchatconfigs.h"
#include "runtime/kxcollector.h"
#include "runtime/kxlog.h"
#include "session/kxsessionmanager.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimetag.h"

namespace kalvexo {

namespace {

Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
Logstream warningLog() { return KXLog::getInstance()->getWarningLogStream(); }
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }

std::shared_ptr<KXError> makeError(int code) { return std::make_shared<KXError>(code); }

}  // namespace

bool KXSessionManager::isAppKeyValid(const std::string& appKey) {
    return !appKey.empty() && appKey.find('#', 1) != std::string::npos;
}

std::shared_ptr<KXError> KXSessionManager::login(const std::string& userName, const std::string& secret,
                                                 LoginType type) {
    return loginInternal(userName, secret, type, false);
}

std::shared_ptr<KXError> KXSessionManager::autoLogin(const std::string& userName, const std::string& secret,
                                                     bool isToken) {
    errorLog() << "autoLogin";
    return loginInternal(userName, secret, isToken ? TOKEN : PASSWORD, true);
}

void KXSessionManager::abandonLogin() {
    mConfigManager->clearLoginInfo();
    setLoginUser("");
    setLoginState(0);
    // No secret of a login that did not happen stays with the protocol client.
    mChatClient->setJid(protocol::JID(""), "");
}

std::shared_ptr<KXError> KXSessionManager::loginInternal(const std::string& userName,
                                                         const std::string& secret, LoginType type,
                                                         bool isAutoLogin) {
    // A logout from here on ends this login with 201, even one that comes before its wait.
    const uint64_t generation = mLogoutGeneration.load();
    errorLog() << "KXSessionManager::login(): is autoLogin? " << isAutoLogin << ", id: " << userName;
    mReconnectAttempt.store(-1);
    mServerListRefetchCount.store(0);

    if (auto invalid = checkLoginArguments(userName, secret, type)) return invalid;

    std::lock_guard<std::recursive_mutex> session(mSessionMutex);
    if (loginState() != 0) {
        const std::string current = loginUser();
        if (current == userName) {
            errorLog() << current << " same user has already login";
            return makeError(KXError::NO_ERROR);
        }
        errorLog() << current << " another user has already login";
        return makeError(KXError::USER_ALREADY_LOGIN);
    }

    storeLoginInfo(userName, secret, type);

    auto dns = dnsManager();
    auto configs = chatConfigs();
    std::string fetchedKey;
    int fetchedType = 0;
    bool keyFetched = false;
    if (!isAutoLogin) {
        if (auto failed =
                prepareManualLogin(dns, configs, userName, secret, type, fetchedKey, fetchedType, keyFetched)) {
            return failed;
        }
    }

    KXDNSManager::Host host;
    auto hostError = dns->getCurrentHost(KXDNSManager::IM, host, true);
    if (hostError->code != KXError::NO_ERROR) {
        abandonLogin();
        return hostError;
    }

    applyLoginEncryption(keyFetched, fetchedKey, fetchedType);

    bool scheduleTokenRefresh = false;
    if (auto refused = setLoginCredentials(dns, userName, secret, type, isAutoLogin, scheduleTokenRefresh)) {
        return refused;
    }

    debugLog() << "setServer: " << host.getAddress();
    mChatClient->setServer(host.getAddress(), host.getPort());

    if (scheduleTokenRefresh) {
        setLoginState(2);
        scheduleReconnect(false, true);
        return makeError(KXError::NO_ERROR);
    }

    KXTimeTag tag;
    tag.start();
    auto result = makeError(KXError::NO_ERROR);
    auto pending = prepareLoginWait(userName);
    if (mLogoutGeneration.load() != generation) {
        errorLog() << "login failed: " << KXError::USER_NOT_LOGIN;
        abandonLogin();
        return makeError(KXError::USER_NOT_LOGIN);
    }
    // An automatic login counts as logged in before its connect, so the connect's own checks keep
    // the link it makes.
    if (isAutoLogin) setLoginState(2);
    debugLog() << "Calling connect...";
    doConnect(isAutoLogin);

    int code = 0;
    const auto outcome = pending.wait(code, mLoginWaitMs.load());
    applyLoginOutcome(outcome, code, type, isAutoLogin, generation, *result);
    tag.stop();
    KXCollector::collectIMLoginTime(tag);
    mLoginTimeSpent.store(tag.timeSpent());
    debugLog() << "login return: " << result->code;

    if (result->code == KXError::NO_ERROR) storeLoginSession(keyFetched, fetchedKey, fetchedType);
    return result;
}

std::shared_ptr<KXError> KXSessionManager::checkLoginArguments(const std::string& userName,
                                                               const std::string& secret, LoginType type) {
    if (!isAppKeyValid(mConfigManager->appKey())) return makeError(KXError::INVALID_APP_KEY);
    // "." and ".." pass the byte rule but cannot name a store file.
    if (!isUserNameValid(userName) || !KXStringUtil::regexUsername(userName) || userName == "." ||
        userName == "..") {
        return makeError(KXError::INVALID_USER_NAME);
    }
    if (type == TOKEN && !isTokenValid(secret)) return makeError(KXError::INVALID_TOKEN);
    if (type == PASSWORD && !isPasswordValid(secret)) return makeError(KXError::INVALID_PASSWORD);
    return nullptr;
}

void KXSessionManager::storeLoginInfo(const std::string& userName, const std::string& secret, LoginType type) {
    setLoginUser(userName);
    {
        auto& info = mConfigManager->loginInfo();
        info.setLoginUser(userName);
        if (type == TOKEN) {
            info.setLoginToken(secret);
        } else {
            info.setLoginPassword(secret);
        }
    }
    mChatClient->setManualLogin(false);
}

std::shared_ptr<KXError> KXSessionManager::prepareManualLogin(const std::shared_ptr<KXDNSManager>& dns,
                                                              const std::shared_ptr<KXChatConfigs>& configs,
                                                              const std::string& userName,
                                                              const std::string& secret, LoginType type,
                                                              std::string& fetchedKey, int& fetchedType,
                                                              bool& keyFetched) {
    setLoginState(1);
    dns->getServingConfig().reset();
    if (configs && configs->privateConfigs()->enableDns()) {
        auto error = dns->getDnsListFromServer();
        if (error->code == KXError::NO_ERROR && dns->getServingConfig().servingType() == 2) {
            error = makeError(KXError::SERVER_SERVING_DISABLED);
        }
        if (error->code != KXError::NO_ERROR) {
            errorLog() << "getDnsListFromServer failed";
            abandonLogin();
            return error;
        }
    }
    if (type == PASSWORD && !dns->isDnsHijacked()) {
        const int code = mConfigManager->fetchToken(userName, secret);
        if (code != KXError::NO_ERROR) {
            abandonLogin();
            return makeError(code);
        }
        const int keyCode = mConfigManager->fetchEncryptionInfo(fetchedKey, fetchedType);
        if (keyCode != KXError::NO_ERROR) {
            errorLog() << "fetch encryption info from server failed status: " << keyCode;
        } else {
            keyFetched = true;
            setTrustedKey(fetchedKey, fetchedType);
        }
    }
    mChatClient->setManualLogin(true);
    return nullptr;
}

void KXSessionManager::applyLoginEncryption(bool keyFetched, const std::string& fetchedKey, int fetchedType) {
    std::string publicKey = fetchedKey;
    int encryptType = fetchedType;
    if (!keyFetched) {
        publicKey.clear();
        encryptType = 0;
        if (!mConfigManager->encryptionInfo(publicKey, encryptType)) {
            publicKey.clear();
            encryptType = 0;
        }
    }
    mChatClient->setEncryptPublicKey(publicKey);
    mChatClient->setEncryptType(static_cast<protocol::EncryptType>(encryptType));
}

std::shared_ptr<KXError> KXSessionManager::setLoginCredentials(const std::shared_ptr<KXDNSManager>& dns,
                                                               const std::string& userName,
                                                               const std::string& secret, LoginType type,
                                                               bool isAutoLogin, bool& scheduleTokenRefresh) {
    const protocol::JID jid = userJid(userName);
    // A password travels only inside a login record encrypted under a key this engine trusts.
    const auto sendPassword = [&](const char* why) -> bool {
        std::string key;
        int keyType = 0;
        if (!trustedKey(key, keyType)) {
            errorLog() << "password login refused, " << why << ": no trusted encryption key";
            return false;
        }
        mChatClient->setEncryptPublicKey(key);
        mChatClient->setEncryptType(static_cast<protocol::EncryptType>(keyType));
        mChatClient->setPassword(jid, secret);
        return true;
    };
    if (type == TOKEN) {
        mChatClient->setJid(jid, std::string(TOKEN_PREFIX) + secret);
    } else if (!isAutoLogin && dns->isDnsHijacked()) {
        if (!sendPassword("server list from the fallback resolver")) {
            abandonLogin();
            return makeError(KXError::SERVER_DECRYPTION_FAILED);
        }
    } else {
        std::string token;
        auto tokenError = mConfigManager->token(token, false);
        errorLog() << "token status:  " << tokenError->code;
        if (tokenError->code == KXError::NO_ERROR) {
            mChatClient->setJid(jid, std::string(TOKEN_PREFIX) + token);
        } else if (tokenError->code == KXError::USER_AUTHENTICATION_FAILED ||
                   tokenError->code == KXError::USER_NOT_FOUND ||
                   tokenError->code == KXError::SERVER_SERVING_DISABLED) {
            abandonLogin();
            return tokenError;
        } else if (isAutoLogin) {
            // No password on the wire: the schedule fetches a token and connects with it.
            mChatClient->setJid(jid, "");
            scheduleTokenRefresh = true;
        } else {
            debugLog() << "fetch token failed: downgrade";
            if (!sendPassword("token fetch failed")) {
                abandonLogin();
                return makeError(KXError::SERVER_DECRYPTION_FAILED);
            }
        }
    }
    return nullptr;
}

void KXSessionManager::applyLoginOutcome(KXSemaphoreTracker::Result outcome, int code, LoginType type,
                                         bool isAutoLogin, uint64_t generation, KXError& result) {
    if (!isAutoLogin) {
        if (outcome == KXSemaphoreTracker::TIMEOUT) {
            errorLog() << "login timeout";
            result.setErrorCode(KXError::SERVER_TIMEOUT);
            setLoginState(0);
        } else if (outcome == KXSemaphoreTracker::NOTIFIED) {
            std::lock_guard<std::recursive_mutex> state(mLoginStateMutex);
            mLoginState = 2;
            if (type == TOKEN) (void)mConfigManager->loginSuccessSaveToken();
        } else if (mLogoutGeneration.load() != generation) {
            // Ended by a logout: nothing of this login stays.
            errorLog() << "login failed: " << code;
            result.setErrorCode(KXError::USER_NOT_LOGIN);
            abandonLogin();
        } else {
            errorLog() << "login failed: " << code;
            result.setErrorCode(code);
            setLoginState(0);
        }
    } else if (outcome == KXSemaphoreTracker::CANCELLED && mLogoutGeneration.load() != generation) {
        result.setErrorCode(KXError::USER_NOT_LOGIN);
    }
}

void KXSessionManager::storeLoginSession(bool keyFetched, const std::string& fetchedKey, int fetchedType) {
    std::string resource = mChatClient->provisionResource();
    if (resource.empty()) resource = DEFAULT_RESOURCE;
    mConfigManager->setDeviceResource(resource);
    // Only what the security endpoint gave is stored; a key a login reply offered is not.
    if (keyFetched) (void)mConfigManager->setEncryptionInfo(fetchedKey, fetchedType);
}

KXSemaphoreTracker::KXPendingWait KXSessionManager::prepareLoginWait(const std::string& userName) {
    std::lock_guard<std::mutex> guard(mLoginLinkMutex);
    {
        std::lock_guard<std::mutex> post(mConnectPostMutex);
        mLoginLinkFloor.store(mConnectSeq.load() + 1);
    }
    return mLoginTracker->prepare(userName);
}

void KXSessionManager::cancelPendingLogin() {
    mLogoutGeneration.fetch_add(1);
    const std::string user = loginUser();
    if (mLoginTracker->isWaiting(user)) mLoginTracker->cancel(user, KXError::USER_NOT_LOGIN);
}

void KXSessionManager::logout() {
    cancelPendingLogin();
    std::lock_guard<std::recursive_mutex> session(mSessionMutex);
    if (loginState() == 0) {
        errorLog() << "logout, user not login";
        return;
    }
    plainLog() << "begin logout ..";
    const std::string user = loginUser();
    if (mLoginTracker->isWaiting(user)) mLoginTracker->cancel(user, KXError::USER_NOT_LOGIN);
    cancelReconnectschedule();
    const uint64_t connects = mConnectSeq.load();
    disconnect();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(mSettingsMutex);
        hook = mLogoutStepHook;
    }
    if (hook) hook();
    mConfigManager->clearLoginInfo();
    if (auto dns = dnsManager()) dns->clearDnsConfig();
    setLoginUser("");
    // The client keeps no secret of a user who has gone.
    mChatClient->setJid(protocol::JID(""), "");
    mReconnectAttempt.store(-1);
    notifyConnectResult(LOGGED_OUT);
    {
        std::lock_guard<std::recursive_mutex> state(mLoginStateMutex);
        mLoginState = 0;
    }
    mLogoutsEnded.fetch_add(1);
    // A connect asked for while the logout ran (a reconnection that fired meanwhile, when the
    // login was still on) leaves no link: closed behind it on the connection queue.
    if (mConnectSeq.load() != connects) doDisconnect(true);
    plainLog() << "logout complete";
}

void KXSessionManager::doConnect(bool isAutoLogin) {
    if (!mConnectionQueue) return;
    std::lock_guard<std::mutex> post(mConnectPostMutex);
    const uint64_t seq = mConnectSeq.fetch_add(1) + 1;
    postTask([this, isAutoLogin, seq] {
        debugLog() << "doConnect()";
        warningLog() << "current connectState: " << connectState();
        cancelReconnectschedule();
        if (connectState() != 0) stopReceive();
        mLinkSeq.store(seq);
        setConnectState(1);
        mLinkAnswered.store(false);
        mConnectStartTime.store(steadyNowMs());
        mChatClient->setReceiveWait(std::chrono::microseconds(mReceiveWaitUs.load()));
        const int timeout = isAutoLogin ? mAutoConnectTimeoutSeconds.load() : mConnectTimeoutSeconds.load();
        const bool connected = mChatClient->connect(false, timeout);
        debugLog() << "Calling connect result: " << connected;
        if (connected && loginState() >= 1) {
            debugLog() << "start startReceive()";
            const uint64_t loop = mReceiveLoop.fetch_add(1) + 1;
            mReceiving.store(true);
            receivePass(loop);
        } else if (connected) {
            mChatClient->disconnect(protocol::kConnectionClosedBySession);
            setConnectState(0);
        } else if (connectState() == 1) {
            // No server to connect to: the client reports nothing, yet the attempt is over.
            setConnectState(0);
            notifyConnectResult(FAILED);
        }
    });
}

void KXSessionManager::disconnect() {
    warningLog() << "KXSessionManager::disconnect()";
    if (connectState() != 0) doDisconnect(true);
}

void KXSessionManager::stopReceive() {
    debugLog() << "stopReceive()";
    mReceiving.store(false);
    mReceiveLoop.fetch_add(1);
    mChatClient->disconnect(protocol::kConnectionClosedBySession);
}

void KXSessionManager::doDisconnect(bool async) {
    const auto work = [this] {
        stopReceive();
        setConnectState(0);
    };
    if (async && mConnectionQueue) {
        postTask(work);
        // The receive pass under way would hold the queue for the rest of its wait. Woken after
        // the post, it queues its successor behind the work.
        mChatClient->wakeReceive();
        return;
    }
    work();
}

void KXSessionManager::disconnectLink() {
    const uint64_t link = mLinkSeq.load();
    postTask([this, link] {
        if (mLinkSeq.load() != link) return;
        stopReceive();
        setConnectState(0);
    });
}

// ---- connection events --------------------------------------------------------------------------

void KXSessionManager::onConnect() {
    debugLog() << "KXSessionManager::onConnect()";
    mChatClient->setManualLogin(false);
    if (loginState() == 0) {
        warningLog() << "KXSessionManager::disconnect()";
        disconnectLink();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mLoginLinkMutex);
        if (!linkServesLogin()) {
            // The answer on a link asked for before this login: the login's own connect follows.
            debugLog() << "login reply of an earlier link ignored";
            return;
        }
        setConnectState(2);
        const std::string user = loginUser();
        if (mLoginTracker->isWaiting(user)) mLoginTracker->notify(user);
        notifyConnectResult(CONNECTED);
    }
    notifyStateChange(KXError::NO_ERROR);
}

KXSessionManager::DisconnectMapping KXSessionManager::mapDisconnectReason(protocol::ConnectionError error) {
    switch (error) {
        case 1:
            return {KXError::SERVER_UNKNOWN_ERROR, false, "network issue, just reconnect after random time"};
        case 2:
        case 3:
            return {KXError::SERVER_UNKNOWN_ERROR, true,
                    "ConnStreamClosed, reconnect using different server"};
        case 4:
        case 5:
        case 6:
            return {KXError::SERVER_NOT_REACHABLE, true, "dns error, reconnect using different server"};
        case 8:
        case 11:
            return {KXError::USER_AUTHENTICATION_FAILED, false, "ConnAuthenticationFailed"};
        case 12:
            return {KXError::USER_REMOVED, false, "ConnUserRemoved"};
        case 13:
            return {KXError::USER_LOGIN_ANOTHER_DEVICE, false, "ConnUserLoginAnotherDevice"};
        case 16:
            return {KXError::USER_ALREADY_LOGIN_ANOTHER_DEVICE, false, "ConnUserBindAnotherDevice"};
        case 17:
            return {KXError::SERVER_SERVING_DISABLED, false, "ConnImForbidden"};
        case 18:
            return {KXError::USER_LOGIN_TOO_MANY_DEVICES, false, "ConnUserLoginTooManyDevices"};
        case 19:
            return {KXError::USER_KICKED_BY_CHANGE_PASSWORD, false, "ConnUserPasswordChanged"};
        case 20:
            return {KXError::USER_KICKED_BY_OTHER_DEVICE, false, "ConnUserKickedByOtherDevice"};
        case 21:
            return {KXError::SERVER_DECRYPTION_FAILED, false, "ConnTransferEncryptionFailure"};
        case protocol::kConnectionUnknownLoginStatus:
            // A login reply this client cannot read: another server may answer it.
            return {KXError::SERVER_UNKNOWN_ERROR, true,
                    "ConnUnknownLoginStatus, reconnect using different server"};
        default:
            return {KXError::SERVER_NOT_REACHABLE, false, nullptr};
    }
}

bool KXSessionManager::isForcedLogoutCode(int code) {
    switch (code) {
        case KXError::USER_LOGIN_ANOTHER_DEVICE:
        case KXError::USER_REMOVED:
        case KXError::USER_ALREADY_LOGIN_ANOTHER_DEVICE:
        case KXError::USER_LOGIN_TOO_MANY_DEVICES:
        case KXError::USER_KICKED_BY_CHANGE_PASSWORD:
        case KXError::USER_KICKED_BY_OTHER_DEVICE:
        case KXError::SERVER_SERVING_DISABLED:
            return true;
        default:
            return false;
    }
}

void KXSessionManager::onDisconnect(protocol::ConnectionError error) {
    // Read first: a logout from here on ends what this disconnection would plan.
    const uint64_t generation = mLogoutGeneration.load();
    plainLog() << "KXSessionManager::onDisConnect(): " << error;
    stopReceive();
    setConnectState(0);
    const DisconnectMapping mapping = mapDisconnectReason(error);
    if (mapping.logText) {
        errorLog() << mapping.logText;
    } else {
        errorLog() << "disconnecte reason: " << error;
    }
    {
        std::lock_guard<std::mutex> guard(mLoginLinkMutex);
        if (!linkServesLogin()) {
            // A link asked for before the login under way: its break is no outcome of that login.
            debugLog() << "disconnection of an earlier link ignored";
            return;
        }
        notifyConnectResult(FAILED);
        const std::string user = loginUser();
        if (mLoginTracker->isWaiting(user)) mLoginTracker->cancel(user, mapping.code);
    }
    if (loginState() != 2) return;
    if (mapping.code != KXError::USER_AUTHENTICATION_FAILED) notifyStateChange(mapping.code);
    if (isForcedLogoutCode(mapping.code)) {
        // The login's transfers end with it, as at the user's logout.
        mConfigManager->cancelTransfers();
        logout();
        return;
    }
    if ((mapping.code == KXError::SERVER_NOT_REACHABLE || mapping.code == KXError::SERVER_UNKNOWN_ERROR) &&
        isPrivateDeployment() && mReconnectAttempt.load() > kPrivateMaxAttempt) {
        errorLog() << " exceed max attempt numbers, stop retry";
        return;
    }
    if (error == 5 || error == 6) {
        errorLog() << "ConnTimeout or host not found, fetch dns again";
        if (mServerListRefetchCount.load() < kMaxServerListRefetches) {
            mServerListRefetchCount.fetch_add(1);
            if (auto dns = dnsManager()) (void)dns->getDnsListFromServer();
        }
    }
    scheduleReconnect(mapping.otherServer, mapping.code == KXError::USER_AUTHENTICATION_FAILED, generation);
}

void KXSessionManager::startReceive() { receivePass(mReceiveLoop.load()); }

void KXSessionManager::receivePass(uint64_t loop) {
    if (!mReceiving.load() || mReceiveLoop.load() != loop) return;
    (void)mChatClient->recv(mReceiveWaitUs.load());

    if (connectState() == 1 && steadyNowMs() - mConnectStartTime.load() > mConnectResponseTimeoutMs.load()) {
        errorLog() << "socket connect to server, but has no response more than 40s";
        notifyConnectResult(FAILED);
        if (loginState() == 2) {
            scheduleReconnect(false, false);
            return;
        }
        stopReceive();
        {
            std::lock_guard<std::mutex> guard(mLoginLinkMutex);
            const std::string user = loginUser();
            if (linkServesLogin() && mLoginTracker->isWaiting(user)) {
                mLoginTracker->cancel(user, KXError::SERVER_NOT_REACHABLE);
            }
        }
        setConnectState(0);
        return;
    }

    if (auto dns = dnsManager()) {
        auto& serving = dns->getServingConfig();
        // A pass that does not hand the link over goes on reading: nothing else would.
        if (serving.servingType() == 1 && mChatClient->hasFreeForSeconds(serving.idleSeconds()) &&
            delayConnect(serving.idleSeconds(), serving.delaySeconds())) {
            return;
        }
    }
    if (mReceiving.load() && mConnectionQueue) postTask([this, loop] { receivePass(loop); });
}

void KXSessionManager::notifyStateChange(int code) {
    mCallbackThread->executeTask([this, code] {
        errorLog() << "notify state change to connection listener";
        forEachConnectionListener([code](KXConnectionListener* listener) {
            if (code == KXError::NO_ERROR) {
                listener->onConnect();
            } else {
                listener->onDisconnect(std::make_shared<KXError>(code));
            }
        });
    });
}

}  // namespace kalvexo
