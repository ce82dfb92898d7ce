// KXSessionManager: the reconnection schedule, network changes, pings and connection checks.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "config/kxchatconfigs.h"
#include "runtime/kxlog.h"
#include "session/kxnetcallback.h"
#include "session/kxsessionmanager.h"

namespace kalvexo {

namespace {

Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
Logstream warningLog() { return KXLog::getInstance()->getWarningLogStream(); }
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }

}  // namespace

bool KXSessionManager::isPrivateDeployment() {
    auto configs = chatConfigs();
    if (configs && !configs->privateConfigs()->enableDns()) return true;
    auto dns = dnsManager();
    return dns && dns->isCustomDns();
}

int KXSessionManager::getDelayedTime() {
    const int attempt = mReconnectAttempt.fetch_add(1) + 1;
    const int unit = mDelayUnitMs.load();
    if (attempt == 0 && isPrivateDeployment()) {
        debugLog() << "getDelayedTime(): "
                   << "reconnect right now for private deploy for the first time";
        return unit;
    }
    int seconds;
    if (attempt <= 3) {
        seconds = 5 + drawRandom(5);
    } else if (attempt <= 8) {
        seconds = 20 + drawRandom(20);
    } else {
        seconds = 60 + drawRandom(60);
    }
    debugLog() << "getDelayedTime(): " << seconds;
    return seconds * unit;
}

void KXSessionManager::delayReconnect(const KXTimer::Callback& callback, int delayMs) {
    delayReconnect(callback, delayMs, mLogoutGeneration.load());
}

void KXSessionManager::delayReconnect(const KXTimer::Callback& callback, int delayMs, uint64_t generation) {
    debugLog() << "KXSessionManager::delayReconnect()";
    if (connectState() != 0) disconnectLink();
    const int delay = delayMs > 0 ? delayMs : getDelayedTime();
    const bool forLogin = loginState() != 0;
    const uint64_t logoutsEnded = mLogoutsEnded.load();
    const KXTimer::Callback fire = [this, callback, generation, forLogin,
                                    logoutsEnded](KXTimer::Result result) {
        runInWork([&] {
            // A logout that came since, or one under way while this delay was armed (the login
            // was still on then; the next login may be on already), has ended what it was for.
            const bool ended = mLogoutGeneration.load() != generation ||
                               mLogoutsEnded.load() != logoutsEnded || (forLogin && loginState() == 0);
            if (result == KXTimer::ELAPSED && ended) {
                callback(KXTimer::CANCELLED);
                return;
            }
            callback(result);
        });
    };
    // start() replaces a pending delay (its callback sees CANCELLED), also from a timer callback.
    if (mReconnectTimer->start(delay, fire, false)) {
        mDelayFellBack.store(false);
        return;
    }
    // The timer's line said why. The connection queue's worker takes the attempt without the
    // delay, once: a second in a row would retry at the pace of failing connects.
    if (mConnectionQueue && !mDelayFellBack.exchange(true) &&
        mConnectionQueue->addTask([fire] { fire(KXTimer::ELAPSED); })) {
        warningLog() << "delayReconnect: no timer, the attempt runs now";
        return;
    }
    warningLog() << "delayReconnect: no timer, the attempt counts as failed; the next event tries again";
}

void KXSessionManager::cancelReconnectschedule() {
    if (mReconnectTimer) mReconnectTimer->cancel();
}

bool KXSessionManager::isReconnectScheduled() { return mReconnectTimer && mReconnectTimer->isRunning(); }

void KXSessionManager::postLogout() {
    // The schedule runs on the timer's worker, which a holder of mSessionMutex may be waiting for
    // (cancelReconnectschedule): the logout must not take that mutex on this thread.
    if (mConnectionQueue) {
        postTask([this] { logout(); });
    } else {
        logout();
    }
}

int KXSessionManager::refreshToken(bool handToClient) {
    const auto& info = mConfigManager->loginInfo();
    const int code = mConfigManager->fetchToken(info.loginUser(), info.loginPassword());
    if (code == KXError::NO_ERROR) {
        debugLog() << "Fetch token successed";
        if (handToClient) {
            std::string token;
            (void)mConfigManager->token(token, false);
            mChatClient->setJid(userJid(mConfigManager->loginInfo().loginUser()),
                                std::string(TOKEN_PREFIX) + token);
        }
        return code;
    }
    if (code == KXError::USER_AUTHENTICATION_FAILED || code == KXError::USER_NOT_FOUND) {
        errorLog() << "Fetch token failed, force logout: " << code;
        notifyStateChange(code);
        postLogout();
        return code;
    }
    errorLog() << "Fetch token failed, will retry later: " << code;
    return code;
}

void KXSessionManager::scheduleReconnect(bool updateServer, bool updateToken) {
    scheduleReconnect(updateServer, updateToken, mLogoutGeneration.load());
}

void KXSessionManager::scheduleReconnect(bool updateServer, bool updateToken, uint64_t generation) {
    debugLog() << "KXSessionManager::scheduleReconnect() updateServer: " << (updateServer ? 1 : 0)
               << " updateToken: " << (updateToken ? 1 : 0);
    if (mLogoutGeneration.load() != generation) {
        plainLog() << "KXSessionManager::scheduleReconnect() already logout, break";
        return;
    }
    if (mNetworkType.load() == KXNetworkListener::NONE) {
        plainLog() << "KXSessionManager::scheduleReconnect() no network, break";
        return;
    }
    if (loginState() == 0) {
        plainLog() << "KXSessionManager::scheduleReconnect() already logout, break";
        return;
    }
    if (updateServer) {
        KXDNSManager::Host host;
        auto dns = dnsManager();
        auto error = dns->getNextAvailableHost(KXDNSManager::IM, host, true);
        if (error->code == KXError::SERVER_SERVING_DISABLED) {
            errorLog() << "KXSessionManager::scheduleReconnect: Serving is disabled";
            notifyStateChange(KXError::SERVER_SERVING_DISABLED);
            postLogout();
            return;
        }
        if (error->code != KXError::NO_ERROR) {
            errorLog() << "getNextAvailableHost get empty host, try later";
            delayReconnect(
                [this, updateServer, updateToken, generation](KXTimer::Result result) {
                    if (result == KXTimer::ELAPSED) scheduleReconnect(updateServer, updateToken, generation);
                },
                -1, generation);
            return;
        }
        debugLog() << "setServer: " << host.getAddress();
        mChatClient->setServer(host.getAddress(), host.getPort());
    } else if (updateToken) {
        const int code = refreshToken(true);
        if (code == KXError::NO_ERROR) {
            updateToken = false;
        } else if (code == KXError::USER_AUTHENTICATION_FAILED || code == KXError::USER_NOT_FOUND) {
            return;
        }
    }
    delayReconnect(
        [this, updateToken](KXTimer::Result result) {
            if (result == KXTimer::ELAPSED) doReconnect(updateToken);
        },
        -1, generation);
}

void KXSessionManager::doReconnect(bool updateToken) {
    debugLog() << "KXSessionManager::doReconnect()";
    if (updateToken) {
        // The fresh token also goes to the client, so the next connect logs in with it.
        const int code = refreshToken(true);
        if (code == KXError::USER_AUTHENTICATION_FAILED || code == KXError::USER_NOT_FOUND) return;
        if (code != KXError::NO_ERROR) {
            scheduleReconnect(false, true);
            return;
        }
    }
    doConnect(false);
}

void KXSessionManager::reconnect() {
    warningLog() << "KXSessionManager::reconnect()";
    std::lock_guard<std::recursive_mutex> session(mSessionMutex);
    if (loginState() != 2) return;
    cancelReconnectschedule();
    if (connectState() != 0) doDisconnect(true);
    doConnect(false);
}

void KXSessionManager::reconnect(const KXDNSManager::Host& host) {
    warningLog() << "KXSessionManager::reconnect(const KXDNSManager::KXHost&)";
    std::lock_guard<std::recursive_mutex> session(mSessionMutex);
    reconnectTo(host);
}

void KXSessionManager::reconnectTo(const KXDNSManager::Host& host) {
    if (loginState() != 2) return;
    debugLog() << "setServer: " << host.getAddress();
    mChatClient->setServer(host.getAddress(), host.getPort());
    cancelReconnectschedule();
    if (connectState() != 0) doDisconnect(true);
    doConnect(false);
}

void KXSessionManager::onRedirect(const std::string& host, int32_t port) {
    plainLog() << "KXSessionManager::onRedirect to host: " << host << " port: " << port;
    if (host.empty()) return;
    // On the connection queue: a login waiting under mSessionMutex must still get its replies.
    warningLog() << "KXSessionManager::reconnect(const KXDNSManager::KXHost&)";
    reconnectTo(KXDNSManager::Host("", host, port, ""));
}

bool KXSessionManager::delayConnect(int idleSeconds, int delaySeconds) {
    warningLog() << "KXSessionManager::delayConnect";
    // No mSessionMutex: a login holds it through its wait, and this runs in the receive loop that
    // reads the login's reply. A logout meanwhile is caught by the schedule's own check.
    const uint64_t generation = mLogoutGeneration.load();
    if (loginState() != 2 || !mChatClient->hasFreeForSeconds(idleSeconds)) return false;
    warningLog() << "::delayConnect:: idle for: " << idleSeconds;
    cancelReconnectschedule();
    // The delay comes from the server list: widened, so a large one cannot wrap round to negative.
    const int64_t delayMs = std::min<int64_t>(static_cast<int64_t>(delaySeconds) * mDelayUnitMs.load(),
                                              std::numeric_limits<int>::max());
    delayReconnect(
        [this](KXTimer::Result result) {
            if (result == KXTimer::ELAPSED) doConnect(false);
        },
        static_cast<int>(delayMs), generation);
    return true;
}

void KXSessionManager::disableServing() {
    warningLog() << "KXSessionManager::disableServing";
    std::lock_guard<std::recursive_mutex> session(mSessionMutex);
    if (loginState() != 2) return;
    cancelReconnectschedule();
    notifyStateChange(KXError::SERVER_SERVING_DISABLED);
    postLogout();
}

void KXSessionManager::onNetworkChanged(KXNetworkListener::KXNetworkType type, bool reconnectFlag) {
    plainLog() << "onNetworkChanged(): " << static_cast<int>(type);
    std::lock_guard<std::recursive_mutex> session(mSessionMutex);
    if (loginState() != 2) {
        mNetworkType.store(type);
        return;
    }
    mReconnectAttempt.store(-1);
    auto dns = dnsManager();
    const auto shortIdle = [&] {
        if (!dns) return false;
        auto& serving = dns->getServingConfig();
        return serving.servingType() == 1 && mChatClient->hasFreeForSeconds(serving.idleSeconds());
    };
    if ((mNetworkType.load() == KXNetworkListener::NONE || connectState() != 2) && type > 0) {
        if (shortIdle()) {
            debugLog() << "network comes back, short connect state, do nothing";
        } else {
            debugLog() << "network comes back, retry to connect";
            reconnect();
        }
    }
    mNetworkType.store(type);
    if (type == KXNetworkListener::NONE) {
        debugLog() << "notify network broken";
        disconnect();
        notifyStateChange(KXError::NETWORK_ERROR);
        if (shortIdle()) {
            debugLog() << "network broken, short connect state, keep reconnect schedule";
        } else {
            debugLog() << "network broken, try to cancel the reconnect schedule...";
            cancelReconnectschedule();
        }
    } else if (reconnectFlag) {
        reconnect();
    }
}

KXNetworkListener::KXNetworkType KXSessionManager::networkType() {
    auto configs = chatConfigs();
    auto callback = configs ? configs->getNetCallback() : nullptr;
    if (callback && callback->isEnabled()) {
        return callback->networkType();
    }
    return static_cast<KXNetworkListener::KXNetworkType>(mNetworkType.load());
}

// ---- pings and checks ---------------------------------------------------------------------------

void KXSessionManager::sendPing() {
    if (connectState() == 2) (void)mChatClient->sendPing();
}

bool KXSessionManager::sendPing(bool waitForPong, long timeoutMs) {
    if (connectState() != 2) return false;
    // Registered before the ping leaves, so a quick pong is not missed.
    auto pending = mPingTracker->prepare(PING_PONG_IDENTIFIER);
    (void)mChatClient->sendPing();
    if (!waitForPong) return true;
    if (pending.wait(timeoutMs) == KXSemaphoreTracker::NOTIFIED) return true;
    errorLog() << "pong is not received after timeout : " << timeoutMs;
    return false;
}

void KXSessionManager::onPong() {
    // A link that carries a ping both ways is a good one: the next break starts at attempt 0.
    if (!mLinkAnswered.exchange(true)) mReconnectAttempt.store(-1);
    mPingTracker->notify(PING_PONG_IDENTIFIER);
    mCallbackThread->executeTask([this] {
        forEachConnectionListener([](KXConnectionListener* listener) { listener->onPong(); });
    });
}

KXSessionManager::KXConnectResult KXSessionManager::waitConnectToServer(int seconds) {
    return waitConnectOutcome(connectTicket(), static_cast<int64_t>(seconds) * 1000);
}

KXSessionManager::KXConnectResult KXSessionManager::waitConnectToServer(int seconds, uint64_t ticket) {
    return waitConnectOutcome(ticket, static_cast<int64_t>(seconds) * 1000);
}

bool KXSessionManager::checkConnect(KXError& error) {
    // The ticket comes first: an outcome after this point, even before the wait, reaches it.
    const uint64_t ticket = connectTicket();
    if (isConnected()) return true;
    if (connectState() == 0) reconnect();
    const KXConnectResult result = waitConnectOutcome(ticket, mCheckConnectTimeoutMs.load());
    if (result == LOGGED_OUT) {
        error.setErrorCode(KXError::USER_NOT_LOGIN);
        return false;
    }
    if (result == FAILED || result == TIMEOUT) {
        // A connect that came while the wait ended still counts.
        if (isConnected()) return true;
        error.setErrorCode(KXError::SERVER_NOT_REACHABLE);
        return false;
    }
    return true;
}

bool KXSessionManager::checkSessionStatusValid(KXError& error) {
    if (!isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN);
        return false;
    }
    if (networkType() == KXNetworkListener::NONE) {
        error.setErrorCode(KXError::SERVER_NOT_REACHABLE);
        return false;
    }
    return checkConnect(error);
}

void KXSessionManager::clearTasksBeforeDestroy() {
    if (mCallbackThread) mCallbackThread->clearTask();
    if (mConnectionQueue) mConnectionQueue->clearTask();
}

}  // namespace kalvexo
