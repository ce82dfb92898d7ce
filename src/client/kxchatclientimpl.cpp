#include "client/kxchatclientimpl.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include "call/kxcallmanager.h"
#include "config/kxchatconfigs.h"
#include "runtime/kxcollector.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimetag.h"

namespace kalvexo {
namespace {

// The chat manager hears of joined-group changes through this: the group listener type belongs to
// the layer above the chat manager's.
class ChatGroupListUpdater final : public KXGroupManagerListener {
public:
    explicit ChatGroupListUpdater(KXChatManager* chat) : mChat(chat) {}
    void onUpdateMyGroupList(const std::vector<std::shared_ptr<KXGroup>>& groups) override {
        mChat->onUpdateMyGroupList(groups);
    }

private:
    KXChatManager* const mChat;  // borrowed; removed from the group manager before the chat manager goes
};

}  // namespace

KXChatClientImpl::KXChatClientImpl(std::shared_ptr<KXConfigManager> configManager,
                                   std::shared_ptr<KXDatabase> database)
    : mConfigManager(std::move(configManager)), mDatabase(std::move(database)) {}

KXChatClientImpl::~KXChatClientImpl() {
    KXLog::getInstance()->getLogStream() << "KXChatClientImpl destructor";
    if (!mSessionManager) return;
    // A REST call or transfer still running on an engine thread must not hold the teardown.
    mConfigManager->cancelRequests();
    logout();
    // Nothing running on the session's threads may reach a manager deleted below.
    mSessionManager->stopBeforeDestroy();
    mSessionManager->removeConnectionListener(mChatroomManager.get());
    mSessionManager->removeConnectionListener(mGroupManager.get());
    mSessionManager->removeConnectionListener(mChatManager.get());
    mGroupManager->removeListener(mChatGroupListUpdater.get());
    mChatroomManager->setChatroomListUpdateCallback([](const std::vector<std::shared_ptr<KXChatroom>>&) {});
    mChatManager->setGroupManager(nullptr);
    mContactManager->setMultiDevicesCallback(nullptr);
    mGroupManager->setMultiDevicesCallback(nullptr);
    // Before the other managers and the session it uses.
    {
        std::lock_guard<std::mutex> guard(mCallManagerMutex);
        mCallManager.reset();
    }
    // The contact, chat-room and group managers borrow the chat manager (the contact and group
    // managers also the session's client): they go first; the chat manager borrows the session's
    // client and callback thread; the session's client borrows the adapter: the session goes
    // before it.
    mContactManager.reset();
    mChatroomManager.reset();
    mGroupManager.reset();
    mChatManager.reset();
    mPushManager.reset();
    mSessionManager.reset();
    mCryptoAdapter.reset();
}

void KXChatClientImpl::init() {
    std::lock_guard<std::recursive_mutex> guard(mMutex);
    if (mSessionManager) return;
    mSessionManager = std::make_shared<KXSessionManager>(mConfigManager);
    mChatManager = std::make_unique<KXChatManager>(mConfigManager, mSessionManager, mDatabase);
    mSessionManager->addConnectionListener(mChatManager.get());
    mGroupManager = std::make_unique<KXGroupManager>(mConfigManager, mSessionManager, mDatabase, mChatManager.get());
    mGroupManager->setMultiDevicesCallback(this);
    mSessionManager->addConnectionListener(mGroupManager.get());
    mChatGroupListUpdater = std::make_unique<ChatGroupListUpdater>(mChatManager.get());
    mGroupManager->addListener(mChatGroupListUpdater.get());
    mChatManager->setGroupManager(mGroupManager.get());
    mChatroomManager =
        std::make_unique<KXChatroomManager>(mConfigManager, mSessionManager, mDatabase, mChatManager.get());
    KXChatManager* chat = mChatManager.get();
    mChatroomManager->setChatroomListUpdateCallback(
        [chat](const std::vector<std::shared_ptr<KXChatroom>>& chatrooms) {
            chat->onUpdateMyChatroomList(chatrooms);
        });
    mSessionManager->addConnectionListener(mChatroomManager.get());
    mContactManager = std::make_unique<KXContactManager>(mSessionManager->getChatClient(), mConfigManager,
                                                         mDatabase, mChatManager.get(), mSessionManager);
    mContactManager->setMultiDevicesCallback(this);
    mPushManager = std::make_unique<KXPushManager>(mConfigManager, mSessionManager);
    mCryptoAdapter = std::make_shared<KXCryptoAdapter>();
    mSessionManager->getChatClient()->setCryptoHandler(mCryptoAdapter.get());
}

std::shared_ptr<KXError> KXChatClientImpl::login(const std::string& userName, const std::string& secret,
                                                 bool isToken) {
    std::lock_guard<std::recursive_mutex> guard(mMutex);
    if (!mSessionManager) return std::make_shared<KXError>(KXError::GENERAL_ERROR);
    const std::string name = KXStringUtil::trimWhiteSpace(KXStringUtil::lowercaseString(userName));
    const bool alreadyIn = mSessionManager->loginState() != 0;
    // The same user again is a success, another one a refusal; neither touches the store.
    if (alreadyIn && !mConfigManager->userName().empty()) {
        return std::make_shared<KXError>(mConfigManager->userName() == name ? KXError::NO_ERROR
                                                                            : KXError::USER_ALREADY_LOGIN);
    }
    const auto type = isToken ? KXSessionManager::TOKEN : KXSessionManager::PASSWORD;
    // Before the store: a name that is refused leaves no file behind.
    if (auto refused = mSessionManager->checkLoginArguments(name, secret, type)) return refused;
    KXTimeTag tag;
    tag.start();
    // The transfers a previous logout ended stay ended; this login's get a flag of their own.
    if (!alreadyIn) mConfigManager->renewTransferCancelFlag();
    mConfigManager->onInit();
    mSessionManager->onInit();
    if (!alreadyIn && mDatabase) {
        auto configs = mConfigManager->getChatConfigs();
        if (!mDatabase->open(name, configs ? configs->deviceUuid() : std::string(), false)) {
            KXLog::getInstance()->getLogStream() << "open database error";
            return std::make_shared<KXError>(KXError::DATABASE_ERROR);
        }
    }
    auto error = mSessionManager->login(name, secret, type);
    if (error && error->code == KXError::NO_ERROR) {
        mChatManager->onInit();
        mGroupManager->onInit();
        mChatroomManager->onInit();
        mContactManager->onInit();
        mPushManager->onInit();
        tag.stop();
        KXCollector::collectLoginTime(tag);
        mLastLoginTimeSpent = tag.timeSpent();
    } else if (!alreadyIn && mDatabase) {
        mDatabase->close();
    }
    return error;
}

void KXChatClientImpl::logout() {
    if (!mSessionManager) return;
    // Before the lock: a login that holds it is waiting and ends now with 201, and its requests
    // (its token fetch among them) end at once.
    mSessionManager->cancelPendingLogin();
    mConfigManager->cancelTransfers();
    std::lock_guard<std::recursive_mutex> guard(mMutex);
    // Transfers are of the login: each one still running ends now and reports 201, instead of
    // holding its thread (and the program waiting for it) until its transfer time-out.
    mConfigManager->cancelTransfers();
    // While still connected, so the current call's terminate reaches the peer.
    KXCallManager* calls = nullptr;
    {
        std::lock_guard<std::mutex> callGuard(mCallManagerMutex);
        calls = mCallManager.get();
    }
    if (calls) calls->onDestroy();
    mSessionManager->logout();
    mConfigManager->onDestroy();
    mSessionManager->onDestroy();
    mChatManager->onDestroy();
    mGroupManager->onDestroy();
    mChatroomManager->onDestroy();
    mContactManager->onDestroy();
    mPushManager->onDestroy();
    if (mDatabase) mDatabase->close();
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

void KXChatClientImpl::addMultiDevicesListener(KXMultiDevicesListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(mMultiDevicesListeners->mutex);
    auto& list = mMultiDevicesListeners->listeners;
    if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
}

void KXChatClientImpl::removeMultiDevicesListener(KXMultiDevicesListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mMultiDevicesListeners->mutex);
    auto& list = mMultiDevicesListeners->listeners;
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

void KXChatClientImpl::postToMultiDevicesListeners(std::function<void(KXMultiDevicesListener*)> call) {
    auto thread = mSessionManager ? mSessionManager->getCallbackThread() : nullptr;
    if (!thread) return;
    std::shared_ptr<MultiDevicesListeners> listeners = mMultiDevicesListeners;
    thread->executeTask([listeners, call = std::move(call)] {
        // Dispatch under the lock, so a removal waits for a dispatch in progress; a listener may
        // remove one from inside its call: walk a copy, and skip the ones gone by their turn.
        std::lock_guard<std::recursive_mutex> lock(listeners->mutex);
        const std::vector<KXMultiDevicesListener*> copy = listeners->listeners;
        for (KXMultiDevicesListener* listener : copy) {
            const auto& current = listeners->listeners;
            if (std::find(current.begin(), current.end(), listener) != current.end()) call(listener);
        }
    });
}

void KXChatClientImpl::onContactMultiDevicesCallback(int operation, const std::string& target,
                                                     const std::string& text) {
    postToMultiDevicesListeners([operation, target, text](KXMultiDevicesListener* listener) {
        listener->onContactMultiDevicesEvent(operation, target, text);
    });
}

void KXChatClientImpl::onGroupMultiDevicesCallback(int operation, const std::string& groupId,
                                                   const std::vector<std::string>& users) {
    postToMultiDevicesListeners([operation, groupId, users](KXMultiDevicesListener* listener) {
        listener->onGroupMultiDevicesEvent(operation, groupId, users);
    });
}

}  // namespace kalvexo
