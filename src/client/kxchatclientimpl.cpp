#include "client/kxchatclientimpl.h"

#include <chrono>

#include "call/kxcallmanager.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimetag.h"

namespace kalvexo {

KXChatClientImpl::KXChatClientImpl(std::shared_ptr<KXConfigManager> configManager)
    : mConfigManager(std::move(configManager)) {}

KXChatClientImpl::~KXChatClientImpl() {
    if (!mSessionManager) return;
    logout();
    // Before the other managers and the session it uses.
    {
        std::lock_guard<std::mutex> guard(mCallManagerMutex);
        mCallManager.reset();
    }
    mSessionManager->clearTasksBeforeDestroy();
    // The session's client borrows the adapter: the session goes first.
    mSessionManager.reset();
    mCryptoAdapter.reset();
}

void KXChatClientImpl::init() {
    std::lock_guard<std::recursive_mutex> guard(mMutex);
    if (mSessionManager) return;
    mSessionManager = std::make_shared<KXSessionManager>(mConfigManager);
    mCryptoAdapter = std::make_shared<KXCryptoAdapter>();
    mSessionManager->getChatClient()->setCryptoHandler(mCryptoAdapter.get());
}

std::shared_ptr<KXError> KXChatClientImpl::login(const std::string& userName, const std::string& secret,
                                                 bool isToken) {
    std::lock_guard<std::recursive_mutex> guard(mMutex);
    if (!mSessionManager) return std::make_shared<KXError>(KXError::GENERAL_ERROR);
    const std::string name = KXStringUtil::trimWhiteSpace(KXStringUtil::lowercaseString(userName));
    KXTimeTag tag;
    tag.start();
    auto error =
        mSessionManager->login(name, secret, isToken ? KXSessionManager::TOKEN : KXSessionManager::PASSWORD);
    tag.stop();
    if (error->code == KXError::NO_ERROR) {
        mLastLoginTimeSpent = tag.timeSpent();
        mSessionManager->onInit();
    }
    return error;
}

void KXChatClientImpl::logout() {
    if (!mSessionManager) return;
    // Before the lock: a login that holds it is waiting and ends now with 201.
    mSessionManager->cancelPendingLogin();
    std::lock_guard<std::recursive_mutex> guard(mMutex);
    // While still connected, so the current call's terminate reaches the peer.
    KXCallManager* calls = nullptr;
    {
        std::lock_guard<std::mutex> callGuard(mCallManagerMutex);
        calls = mCallManager.get();
    }
    if (calls) calls->onDestroy();
    mSessionManager->logout();
    mSessionManager->onDestroy();
}

KXCallManagerInterface* KXChatClientImpl::getCallManager() {
    std::lock_guard<std::mutex> guard(mCallManagerMutex);
    if (!mCallManager && mSessionManager) mCallManager = std::make_unique<KXCallManager>(mSessionManager, mConfigManager);
    return mCallManager.get();
}

void KXChatClientImpl::setPresence(const std::string& location) {
    if (!mSessionManager || !mSessionManager->isConnected()) return;
    std::lock_guard<std::recursive_mutex> guard(mMutex);
    mSessionManager->setPresence(mLastLoginTimeSpent, location);
}

}  // namespace kalvexo
