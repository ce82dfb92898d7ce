#include "session/kxsessionmanager.h"

#include <chrono>
#include <optional>
#include <set>

#include "config/kxchatconfigs.h"
#include "runtime/kxcollector.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimetag.h"
#include "runtime/kxtimeutil.h"
#include "runtime/kxutil.h"
#include "runtime/kxwaitabort.h"
#include "protocol/statisticsbody.h"

namespace kalvexo {

namespace {

Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }

// The semaphore codes of a connect outcome.
constexpr int kOutcomeCodeFailed = -3;
constexpr int kOutcomeCodeLoggedOut = -1;
constexpr int kOutcomeCodeOther = -2;

}  // namespace

// ---- construction and teardown ------------------------------------------------------------------

KXSessionManager::KXSessionManager(std::shared_ptr<KXConfigManager> configManager)
    : mConfigManager(std::move(configManager)) {
    // The timer first: it is the session's first thread, which a test refuses to build a timer
    // without one. Stopped until the first schedule; never replaced, so no lock guards the pointer.
    mReconnectTimer = std::make_unique<KXTimer>(0, KXTimer::Callback(), false);
    mConnectionQueue = std::shared_ptr<KXTaskQueue>(new KXTaskQueue(1, "ConnectionTaskQueue"),
                                                    [](KXTaskQueue* queue) { KXTaskQueue::destroy(queue); });
    mCallbackThread = std::make_shared<KXTaskQueue::KXTaskQueueThread>("CallbackTaskQueue");
    mChatClient = std::make_unique<protocol::ChatClient>();
    if (auto configs = chatConfigs()) {
        mChatClient->setDeviceID(configs->getDeviceID());
        mChatClient->provision().setOsType(static_cast<int32_t>(configs->getOs()));
        mChatClient->provision().setVersion(mConfigManager->sdkVersion());
        if (!configs->deviceUuid().empty()) mChatClient->provision().setDeviceUuid(configs->deviceUuid());
        if (!configs->getDeviceName().empty())
            mChatClient->provision().setDeviceName(configs->getDeviceName());
    }
    mLoginTracker = std::make_shared<KXSemaphoreTracker>();
    mPingTracker = std::make_shared<KXSemaphoreTracker>();
    mReceiving.store(false);
    mNetworkType.store(KXNetworkListener::CABLE);
    registerLogHandler();
    mChatClient->registerConnectionListener(this);
}

KXSessionManager::~KXSessionManager() {
    // Neither the queue nor the timer takes new work; what runs now may still reach the other.
    {
        std::unique_lock<std::mutex> lock(mWorkMutex);
        mWorkClosed = true;
        mWorkIdle.wait(lock, [this] { return mWorkActive == 0; });
    }
    mReceiving.store(false);
    // Whatever starts from here on leaves the gate at once: both can go.
    mConnectionQueue.reset();
    mReconnectTimer.reset();
    mChatClient->removeConnectionListener(this);
    mChatClient->logInstance().removeLogHandler(this);
    mLoginTracker->removeAll();
    mPingTracker->removeAll();
    notifyConnectResult(LOGGED_OUT);
    mCallbackThread.reset();
}

bool KXSessionManager::enterWork() {
    std::lock_guard<std::mutex> guard(mWorkMutex);
    if (mWorkClosed) return false;
    ++mWorkActive;
    return true;
}

void KXSessionManager::leaveWork() {
    // Notified under the lock: once the destructor sees no work it may destroy the condition.
    std::lock_guard<std::mutex> guard(mWorkMutex);
    if (--mWorkActive == 0) mWorkIdle.notify_all();
}

void KXSessionManager::runInWork(const std::function<void()>& work) {
    if (!enterWork()) return;
    struct Leave {
        KXSessionManager* session;
        ~Leave() { session->leaveWork(); }
    } leave{this};
    work();
}

void KXSessionManager::postTask(KXTaskQueue::Task task) {
    if (!mConnectionQueue) return;
    mConnectionQueue->addTask([this, task = std::move(task)] { runInWork(task); });
}

void KXSessionManager::onInit() {}

void KXSessionManager::onDestroy() {
    mReceiving.store(false);
    cancelReconnectschedule();
}

void KXSessionManager::addConnectionListener(KXConnectionListener* listener) {
    debugLog() << "addConnectionListener";
    mConnectionListeners.insert(listener);
}

void KXSessionManager::removeConnectionListener(KXConnectionListener* listener) {
    debugLog() << "removeConnectionListener";
    mConnectionListeners.erase(listener);
}

void KXSessionManager::forEachConnectionListener(const std::function<void(KXConnectionListener*)>& call) {
    std::lock_guard<std::recursive_mutex> lock(mConnectionListeners.getMutex());
    const std::set<KXConnectionListener*> snapshot = mConnectionListeners.get();
    for (KXConnectionListener* listener : snapshot) {
        if (listener && mConnectionListeners.find(listener) != mConnectionListeners.end()) call(listener);
    }
}

int KXSessionManager::loginState() {
    std::lock_guard<std::recursive_mutex> guard(mLoginStateMutex);
    return mLoginState;
}

int KXSessionManager::connectState() {
    std::lock_guard<std::recursive_mutex> guard(mConnectStateMutex);
    return mConnectState;
}

std::string KXSessionManager::loginUser() {
    std::lock_guard<std::recursive_mutex> guard(mLoginStateMutex);
    return mLoginUser;
}

void KXSessionManager::setLoginState(int state) {
    std::lock_guard<std::recursive_mutex> guard(mLoginStateMutex);
    mLoginState = state;
}

void KXSessionManager::setConnectState(int state) {
    std::lock_guard<std::recursive_mutex> guard(mConnectStateMutex);
    mConnectState = state;
}

void KXSessionManager::setLoginUser(const std::string& user) {
    std::lock_guard<std::recursive_mutex> guard(mLoginStateMutex);
    mLoginUser = user;
}

void KXSessionManager::setConnectTimeoutSeconds(int manual, int automatic) {
    mConnectTimeoutSeconds.store(manual);
    mAutoConnectTimeoutSeconds.store(automatic);
}

void KXSessionManager::setRandomSource(RandomSource source) {
    std::lock_guard<std::mutex> guard(mSettingsMutex);
    mRandomSource = std::move(source);
}

void KXSessionManager::setLogoutStepHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(mSettingsMutex);
    mLogoutStepHook = std::move(hook);
}

void KXSessionManager::setTrustedCaFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(mSettingsMutex);
    mTrustedCaFile = path;
}

int KXSessionManager::drawRandom(int bound) {
    RandomSource source;
    {
        std::lock_guard<std::mutex> guard(mSettingsMutex);
        source = mRandomSource;
    }
    return source ? source(bound) : KXUtil::getRandom(bound);
}

std::shared_ptr<KXChatConfigs> KXSessionManager::chatConfigs() {
    return mConfigManager ? mConfigManager->getChatConfigs() : nullptr;
}

std::shared_ptr<KXDNSManager> KXSessionManager::dnsManager() {
    return mConfigManager ? mConfigManager->getDnsManager() : nullptr;
}

int64_t KXSessionManager::steadyNowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

protocol::JID KXSessionManager::userJid(const std::string& userName) {
    return protocol::JID(userName, mConfigManager->appKey(), mConfigManager->chatDomain(),
                         mConfigManager->clientResource());
}

void KXSessionManager::setTrustedKey(const std::string& key, int type) {
    std::lock_guard<std::mutex> guard(mTrustedKeyMutex);
    mTrustedKey = key;
    mTrustedType = type;
}

bool KXSessionManager::trustedKey(std::string& key, int& type) {
    {
        std::lock_guard<std::mutex> guard(mTrustedKeyMutex);
        if (!mTrustedKey.empty() && mTrustedType > 0) {
            key = mTrustedKey;
            type = mTrustedType;
            return true;
        }
    }
    std::string storedKey;
    int storedType = 0;
    if (mConfigManager && mConfigManager->encryptionInfo(storedKey, storedType) && !storedKey.empty() &&
        storedType > 0) {
        key = storedKey;
        type = storedType;
        return true;
    }
    return false;
}

// ---- connect outcomes ---------------------------------------------------------------------------

uint64_t KXSessionManager::connectTicket() {
    std::lock_guard<std::mutex> guard(mOutcomeMutex);
    return mOutcomeSeq;
}

int KXSessionManager::pendingConnectWaits() {
    std::lock_guard<std::mutex> guard(mOutcomeMutex);
    return mOutcomeWaiters;
}

void KXSessionManager::notifyConnectResult(KXConnectResult result) {
    {
        std::lock_guard<std::mutex> guard(mOutcomeMutex);
        ++mOutcomeSeq;
        mLastOutcome = result;
    }
    mOutcomeCondition.notify_all();
}

KXSessionManager::KXConnectResult KXSessionManager::waitConnectOutcome(uint64_t ticket, int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mOutcomeMutex);
    const auto arrived = [&] { return mOutcomeSeq > ticket; };
    ++mOutcomeWaiters;
    std::optional<KXWaitAbort::Clock::time_point> deadline;
    if (timeoutMs > 0) deadline = KXWaitAbort::Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Abandoned (the waiting thread is ending): a time-out.
    const bool timedOut = !KXWaitAbort::waitUntil(mOutcomeCondition, lock, deadline, arrived);
    --mOutcomeWaiters;
    if (timedOut) return TIMEOUT;
    // The semaphore-code round trip of the outcome: failed, logged out, anything else connected.
    const int code = mLastOutcome == FAILED       ? kOutcomeCodeFailed
                     : mLastOutcome == LOGGED_OUT ? kOutcomeCodeLoggedOut
                                                  : kOutcomeCodeOther;
    return code == kOutcomeCodeFailed ? FAILED : code == kOutcomeCodeLoggedOut ? LOGGED_OUT : CONNECTED;
}

// ---- log bridge and presence ----------------------------------------------------------------------

void KXSessionManager::registerLogHandler() {
    auto configs = chatConfigs();
    const int level = configs ? static_cast<int>(configs->getLogLevel()) : 0;
    mChatClient->logInstance().registerLogHandler(static_cast<protocol::LogLevel>(level), 0xFFFFFF, this);
}

void KXSessionManager::handleLog(protocol::LogLevel level, protocol::LogArea area, const std::string& text) {
    if (level < protocol::LogLevelDebug || level > protocol::LogLevelError) return;
    Logstream stream = level == protocol::LogLevelDebug     ? debugLog()
                       : level == protocol::LogLevelWarning ? plainLog()
                                                            : errorLog();
    stream << "log: level: " << static_cast<int>(level) << ", area: " << static_cast<int>(area) << ", "
           << text;
}

void KXSessionManager::handleLogLater(protocol::LogLevel level, protocol::LogArea area,
                                      const protocol::LazyTextPtr& text) {
    KXLog* const log = KXLog::getInstance();
    if (level != protocol::LogLevelDebug) {
        handleLog(level, area, text->text());
        return;
    }
    if (log->getLogLevel() != KXLog::KXLOG_DEBUG) return;  // as the debug stream would drop it
    log->addTaskToSaveLater("log: level: 0, area: " + std::to_string(static_cast<int>(area)) + ", ",
                            [text] { return text->text(); });
}

bool KXSessionManager::takesLevel(protocol::LogLevel level) const {
    if (level < protocol::LogLevelDebug || level > protocol::LogLevelError) return false;
    return level != protocol::LogLevelDebug || KXLog::getInstance()->getLogLevel() == KXLog::KXLOG_DEBUG;
}

void KXSessionManager::updateLogLevel() {
    errorLog() << "KXSessionManager::updateLogLevel";
    // The sink holds its lock through each fan-out and through (un)registration, so the renewal
    // only makes lines of the gap between the two calls miss the session.
    mChatClient->logInstance().removeLogHandler(this);
    registerLogHandler();
}

void KXSessionManager::setPresence(int64_t chatTime, const std::string& location) {
    if (connectState() != 2) return;
    auto body = std::make_unique<protocol::StatisticsBody>();
    body->setOperation(protocol::StatisticsBody::USAGE_REPORT);
    body->setImTime(mLoginTimeSpent.load());
    body->setChatTime(chatTime);
    body->setLocation(location);
    // The carrier encodes the body once, here, and owns it from now on.
    protocol::Statistics carrier(body.release());
    (void)mChatClient->send(carrier, nullptr, -1, true);
}

}  // namespace kalvexo
