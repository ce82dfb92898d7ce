#include "client/kxchatclient.h"

#include "runtime/kxpathutil.h"

namespace kalvexo {

KXChatClient* KXChatClient::create(std::shared_ptr<KXChatConfigs> configs) { return new KXChatClient(std::move(configs)); }

KXChatClient::KXChatClient(std::shared_ptr<KXChatConfigs> configs) {
    if (!configs) return;
    auto paths = std::make_shared<KXPathUtil>(configs->getWorkPath(), configs->getLogPath(), configs->getDownloadPath());
    KXLog* log = KXLog::getInstance();
    log->setOutputToConsole(configs->getEnableConsoleLog());
    log->setLogPath(paths->logPath());
    log->getDebugLogStream() << "=============KXChatClientImpl::init()==================";
    mDatabase = std::make_shared<KXDatabase>(paths);
    auto configManager = std::make_shared<KXConfigManager>(mDatabase, paths);
    configManager->init(configs);
    mDatabase->setConfigManager(configManager);
    mImpl = std::make_unique<KXChatClientImpl>(configManager, mDatabase);
    mImpl->init();
}

KXChatClient::~KXChatClient() {
    mImpl.reset();
    if (mDatabase) mDatabase->setConfigManager(nullptr);
}

std::shared_ptr<KXError> KXChatClient::login(const std::string& userName, const std::string& secret, bool isToken) {
    if (!mImpl) return std::make_shared<KXError>(KXError::GENERAL_ERROR);
    return mImpl->login(userName, secret, isToken);
}

std::shared_ptr<KXError> KXChatClient::autoLogin(const std::string& userName, const std::string& secret, bool flag) {
    if (!mImpl) return std::make_shared<KXError>(KXError::GENERAL_ERROR);
    return mImpl->autoLogin(userName, secret, flag);
}

void KXChatClient::logout() {
    if (mImpl) mImpl->logout();
}

std::shared_ptr<KXError> KXChatClient::changeAppkey(const std::string& appKey) {
    if (!mImpl) return std::make_shared<KXError>(KXError::GENERAL_ERROR);
    return mImpl->changeAppkey(appKey);
}

void KXChatClient::setPresence(const std::string& location) {
    if (mImpl) mImpl->setPresence(location);
}

std::shared_ptr<KXError> KXChatClient::check(const std::string& userName, const std::string& password, int type) {
    if (!mImpl) return std::make_shared<KXError>(KXError::SERVER_UNKNOWN_ERROR);
    return mImpl->check(userName, password, type);
}

std::shared_ptr<KXError> KXChatClient::createAccount(const std::string& userName, const std::string& password) {
    if (!mImpl) return std::make_shared<KXError>(KXError::GENERAL_ERROR);
    return mImpl->createAccount(userName, password);
}

bool KXChatClient::isConnected() { return mImpl && mImpl->isConnected(); }
bool KXChatClient::isLoggedIn() { return mImpl && mImpl->isLoggedIn(); }

void KXChatClient::reconnect() {
    if (mImpl) mImpl->reconnect();
}

void KXChatClient::disconnect() {
    if (mImpl) mImpl->disconnect();
}

void KXChatClient::forceDisconnect() {
    if (mImpl) mImpl->forceDisconnect();
}

void KXChatClient::sendPing() {
    if (mImpl) mImpl->sendPing();
}

bool KXChatClient::sendPing(bool waitForPong, long timeoutMs) { return mImpl && mImpl->sendPing(waitForPong, timeoutMs); }

void KXChatClient::onNetworkChanged(KXNetworkType type, bool reconnect) {
    if (mImpl) mImpl->onNetworkChanged(type, reconnect);
}

void KXChatClient::addConnectionListener(KXConnectionListener* listener) {
    if (mImpl) mImpl->addConnectionListener(listener);
}

void KXChatClient::removeConnectionListener(KXConnectionListener* listener) {
    if (mImpl) mImpl->removeConnectionListener(listener);
}

void KXChatClient::addMultiDevicesListener(KXMultiDevicesListener* listener) {
    if (mImpl && listener) mImpl->addMultiDevicesListener(listener);
}

void KXChatClient::removeMultiDevicesListener(KXMultiDevicesListener* listener) {
    if (mImpl && listener) mImpl->removeMultiDevicesListener(listener);
}

void KXChatClient::clearAllMultiDevicesListeners() {
    if (mImpl) mImpl->clearAllMultiDevicesListeners();
}

void KXChatClient::addLogCallback(KXLogCallbackInterface* callback) { KXLog::getInstance()->addLogCallback(callback); }

void KXChatClient::removeLogCallback(KXLogCallbackInterface* callback) {
    KXLog::getInstance()->removeLogCallback(callback);
}

KXChatManager* KXChatClient::getChatManager() { return mImpl ? mImpl->chatManager() : nullptr; }
KXGroupManager* KXChatClient::getGroupManager() { return mImpl ? mImpl->groupManager() : nullptr; }
KXChatroomManager* KXChatClient::getChatroomManager() { return mImpl ? mImpl->chatroomManager() : nullptr; }
KXContactManager* KXChatClient::getContactManager() { return mImpl ? mImpl->contactManager() : nullptr; }
KXPushManager* KXChatClient::getPushManager() { return mImpl ? mImpl->pushManager() : nullptr; }
KXCallManagerInterface* KXChatClient::getCallManager() { return mImpl ? mImpl->getCallManager() : nullptr; }
KXSessionManager* KXChatClient::getSessionManager() { return mImpl ? mImpl->sessionManager().get() : nullptr; }
std::shared_ptr<KXDatabase> KXChatClient::getDatabase() { return mImpl ? mImpl->getDatabase() : nullptr; }
std::shared_ptr<KXConfigManager> KXChatClient::getConfigManager() {
    return mImpl ? mImpl->getConfigManager() : nullptr;
}
std::shared_ptr<KXChatConfigs> KXChatClient::getChatConfigs() { return mImpl ? mImpl->getChatConfigs() : nullptr; }
KXLoginInfo* KXChatClient::getLoginInfo() { return mImpl ? &mImpl->getLoginInfo() : nullptr; }

std::shared_ptr<KXError> KXChatClient::getUserToken(std::string& token, bool fetch) {
    if (!mImpl) return std::make_shared<KXError>(KXError::USER_NOT_LOGIN);
    return mImpl->getUserToken(token, fetch);
}

int KXChatClient::getUserTokenFromServer(const std::string& user, const std::string& password, std::string& token) {
    return mImpl ? mImpl->getUserTokenFromServer(user, password, token) : KXError::GENERAL_ERROR;
}

std::vector<std::shared_ptr<KXDeviceInfo>> KXChatClient::getLoggedInDevicesFromServer(const std::string& user,
                                                                                      const std::string& password,
                                                                                      KXError& error) {
    if (!mImpl) return {};
    return mImpl->getLoggedInDevicesFromServer(user, password, error);
}

void KXChatClient::kickDevice(const std::string& user, const std::string& password, const std::string& resource,
                              KXError& error) {
    if (mImpl) mImpl->kickDevice(user, password, resource, error);
}

void KXChatClient::kickAllDevices(const std::string& user, const std::string& password, KXError& error) {
    if (mImpl) mImpl->kickAllDevices(user, password, error);
}

std::string KXChatClient::getLogFilesPath(KXError& error) {
    if (!mImpl) {
        error.setErrorCode(KXError::GENERAL_ERROR);
        return "";
    }
    return mImpl->getLogFilesPath(error);
}

}  // namespace kalvexo
