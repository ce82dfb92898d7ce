/*
 * Wraps one chat client and drives its heartbeat from connection events. create builds and counts
 * the client and registers it as a connection listener; onConnect then starts a timer that sends
 * pings, and onDisconnect cancels it. tearDown undoes this in a strict order and may run ahead of
 * the destructor, which also lowers the process-wide count and ends the log with the last client.
 * The remaining methods forward to the chat client, so they need it alive and must not be called
 * after tearDown.
 */
#include "client/kxclient.h"

#include <chrono>
#include <cstdint>

#include "protocol/chatclient.h"
#include "runtime/kxlog.h"
#include "session/kxsessionmanager.h"

namespace kalvexo {

namespace {
// The count and the log's end are one step under this lock, which creation also takes, so a
// client made on another JavaScript thread never meets a log being destroyed.
std::mutex& clientCounterMutex() {
    // A function-local static is built on first use, and the language makes that thread-safe, so
    // clients made early on several threads share one mutex.
    static std::mutex mutex;
    return mutex;
}
int s_clientCounter = 0;  // guarded by clientCounterMutex()
}  // namespace

KXClient* KXClient::create(std::shared_ptr<KXChatConfigs> configs) {
    // Held across the whole of init, so the last client's destructor cannot end the log while a
    // new client is being set up but not yet counted.
    std::lock_guard<std::mutex> guard(clientCounterMutex());
    auto* client = new KXClient();
    client->init(std::move(configs));
    ++s_clientCounter;
    return client;
}

int KXClient::clientCount() {
    std::lock_guard<std::mutex> guard(clientCounterMutex());
    return s_clientCounter;
}

void KXClient::init(std::shared_ptr<KXChatConfigs> configs) {
    mChatClient.reset(KXChatClient::create(std::move(configs)));
    mChatClient->addConnectionListener(this);
}

KXClient::~KXClient() {
    // Runs before the lock is taken, so a slow logout or a wait for a running ping does not hold
    // up creation or destruction of other clients.
    tearDown();
    std::lock_guard<std::mutex> guard(clientCounterMutex());
    // With two clients alive, the first destructor takes the count from 2 to 1 and keeps the log;
    // the second takes it to 0 and destroys it.
    if (--s_clientCounter == 0) KXLog::destroy();
}

void KXClient::tearDown() {
    // Makes a second call harmless: when the application has torn the client down already, the
    // destructor's call ends here.
    if (!mChatClient) return;
    // No connection event may restart the heartbeat once it is stopped, and no ping may reach a
    // deleted chat client: unhook first, then stop the timer (cancel waits for a running ping),
    // then delete the chat client.
    mChatClient->removeConnectionListener(this);
    {
        std::unique_ptr<KXTimer> timer;
        {
            std::lock_guard<std::mutex> guard(mHeartBeatMutex);
            // An onConnect already under way when the listener went must not build a new timer.
            mHeartBeatEnded = true;
            // Moved out so that the cancel below runs without mHeartBeatMutex; the wait for a
            // running ping then blocks no one who needs the lock. The pointer is null when the
            // client never connected.
            timer = std::move(mHeartBeat);
        }
        if (timer) {
            KXLog::getInstance()->getDebugLogStream() << "KXClient::stopHeartBeat()";
            timer->cancel();
        }
    }
    mChatClient.reset();
}

void KXClient::startHeartBeat() {
    KXLog::getInstance()->getDebugLogStream() << "KXClient::startHeartBeat()";
    KXChatClient* chatClient = mChatClient.get();
    // Read once, so the answer bound and the timer use the same interval even if the setter runs
    // in between.
    const int intervalMs = mHeartBeatIntervalMs;
    // The link's answer bound follows the interval: a ping may wait until the next one and a grace.
    if (KXSessionManager* session = chatClient->getSessionManager()) {
        if (auto& link = session->getChatClient()) {
            // With the defaults this gives 120000 + 30000 = 150000 ms. The sum is made in 64 bits,
            // so large settings do not overflow an int.
            link->setPingAnswerTimeout(std::chrono::milliseconds(int64_t{intervalMs} + mHeartBeatGraceMs));
        }
    }
    // Captures the chat client's pointer alone. It stays valid for the timer's life because
    // tearDown cancels the timer before it deletes the chat client.
    KXTimer::Callback ping = [chatClient](KXTimer::Result result) {
        // A cancelled timer also reports through this callback, and that must not send a ping.
        if (result == KXTimer::CANCELLED) return;
        KXLog::getInstance()->getLogStream() << "send ping------->";
        chatClient->sendPing();
    };
    std::lock_guard<std::mutex> guard(mHeartBeatMutex);
    if (mHeartBeatEnded) return;
    if (mHeartBeat) {
        // A reconnect reuses the existing timer, so there is one timer per client, and it picks up
        // an interval changed since the last start.
        mHeartBeat->start(intervalMs, std::move(ping), true);
    } else {
        mHeartBeat = std::make_unique<KXTimer>(intervalMs, std::move(ping), true);
    }
}

void KXClient::stopHeartBeat() {
    KXLog::getInstance()->getDebugLogStream() << "KXClient::stopHeartBeat()";
    std::lock_guard<std::mutex> guard(mHeartBeatMutex);
    // The timer is cancelled but kept, so the next onConnect can start it again. Before the first
    // connect there is nothing to cancel.
    if (mHeartBeat) mHeartBeat->cancel();
}

bool KXClient::isHeartBeatRunning() {
    std::lock_guard<std::mutex> guard(mHeartBeatMutex);
    return mHeartBeat && mHeartBeat->isRunning();
}

void KXClient::onConnect() { startHeartBeat(); }

void KXClient::onDisconnect(std::shared_ptr<KXError> /*error*/) { stopHeartBeat(); }

void KXClient::onPong() { KXLog::getInstance()->getDebugLogStream() << "getPong from server"; }

std::shared_ptr<KXError> KXClient::createAccount(const std::string& userName, const std::string& password) {
    return mChatClient->createAccount(userName, password);
}

std::shared_ptr<KXError> KXClient::login(const std::string& userName, const std::string& password) {
    // The last argument tells the chat client how to read the secret: false for a password here,
    // true for a token in loginWithToken.
    return mChatClient->login(userName, password, false);
}

std::shared_ptr<KXError> KXClient::loginWithToken(const std::string& userName, const std::string& token) {
    return mChatClient->login(userName, token, true);
}

void KXClient::logout() { mChatClient->logout(); }
KXLoginInfo* KXClient::getLoginInfo() { return mChatClient->getLoginInfo(); }
std::shared_ptr<KXError> KXClient::changeAppkey(const std::string& appKey) { return mChatClient->changeAppkey(appKey); }

void KXClient::addConnectionListener(KXConnectionListener* listener) { mChatClient->addConnectionListener(listener); }

void KXClient::removeConnectionListener(KXConnectionListener* listener) {
    mChatClient->removeConnectionListener(listener);
}

std::shared_ptr<KXChatConfigs> KXClient::getChatConfigs() { return mChatClient->getChatConfigs(); }
// The managers returned by these getters belong to the chat client; the raw pointers end with it
// in tearDown and must not be deleted by the caller.
KXChatManager* KXClient::getChatManager() { return mChatClient->getChatManager(); }
KXGroupManager* KXClient::getGroupManager() { return mChatClient->getGroupManager(); }
KXChatroomManager* KXClient::getChatroomManager() { return mChatClient->getChatroomManager(); }
KXContactManager* KXClient::getContactManager() { return mChatClient->getContactManager(); }
KXCallManagerInterface* KXClient::getCallManager() { return mChatClient->getCallManager(); }

void KXClient::addMultiDevicesListener(KXMultiDevicesListener* listener) {
    mChatClient->addMultiDevicesListener(listener);
}

void KXClient::removeMultiDevicesListener(KXMultiDevicesListener* listener) {
    mChatClient->removeMultiDevicesListener(listener);
}

void KXClient::clearAllMultiDevicesListeners() { mChatClient->clearAllMultiDevicesListeners(); }

std::vector<std::shared_ptr<KXDeviceInfo>> KXClient::getLoggedInDevicesFromServer(const std::string& user,
                                                                                  const std::string& password,
                                                                                  KXError& error) {
    // The outcome is reported through error, which the chat client fills in; the same holds for
    // the two kick calls below.
    return mChatClient->getLoggedInDevicesFromServer(user, password, error);
}

void KXClient::kickDevice(const std::string& user, const std::string& password, const std::string& resource,
                          KXError& error) {
    mChatClient->kickDevice(user, password, resource, error);
}

void KXClient::kickAllDevices(const std::string& user, const std::string& password, KXError& error) {
    mChatClient->kickAllDevices(user, password, error);
}

// Passes the network change on to the session side; the heartbeat itself reacts only to the
// connect and disconnect events that may follow.
void KXClient::onNetworkChanged(KXNetworkType type, bool reconnect) { mChatClient->onNetworkChanged(type, reconnect); }
void KXClient::reconnect() { mChatClient->reconnect(); }
void KXClient::disconnect() { mChatClient->disconnect(); }

}  // namespace kalvexo
