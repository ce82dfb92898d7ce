/*
 * Runs the chat side of a login: it hands messages to the chat client, tracks which link each
 * waiting send depends on, and reports results and incoming messages to the application. Reports
 * go to a message's own callback first and to the registered listeners if that callback does not
 * take them, in both cases on the callback thread. Link events from the client raise a generation
 * number, and waits that belong to an older link are cancelled when the session reports a connect
 * or disconnect. Logout and forced logout fail what is still being sent, so that no message stays
 * delivering without a report.
 */
#include "chat/kxchatmanager.h"

#include <algorithm>
#include <utility>

#include "chat/kxroamingmessageobject.h"
#include "config/kxchatconfigs.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimeutil.h"
#include "store/kxdatabase.h"

namespace kalvexo {

namespace {

Logstream debugLog() { return KXLog::getInstance()->getDebugLogStream(); }
Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }

}  // namespace

// ---- construction and teardown -------------------------------------------------------------------

KXChatManager::KXChatManager(std::shared_ptr<KXConfigManager> configManager,
                             std::shared_ptr<KXSessionManager> sessionManager,
                             std::shared_ptr<KXDatabase> database)
    : mChatClient(sessionManager->getChatClient()),
      mConfigManager(std::move(configManager)),
      mSessionManager(std::move(sessionManager)),
      mDatabase(std::move(database)),
      mCallbackThread(mSessionManager->getCallbackThread()) {
    // Created before the registration below, which gives the client a raw pointer to it. The
    // destructor unregisters that same pointer.
    mLinkWatch = std::make_unique<LinkWatch>(*this);
    if (mChatClient) {
        mChatClient->registerChatHandler(this);
        mChatClient->registerConnectionListener(mLinkWatch.get());
    }
    mSemaphoreTracker = std::make_shared<KXSemaphoreTracker>();
    // The second argument is the deleter: dropping a queue goes through KXTaskQueue::destroy, not
    // plain delete.
    mFastMessageQueue.reset(new KXTaskQueue(1, "FastMessageQueue"), KXTaskQueue::destroy);
    mSlowMessageQueue.reset(new KXTaskQueue(2, "SlowMessageQueue"), KXTaskQueue::destroy);
    mDownloadAttachmentsQueue.reset(new KXTaskQueue(2, "DownloadAttachmentsQueue"), KXTaskQueue::destroy);
    mDownloadThumbnailQueue.reset(new KXTaskQueue(2, "DownloadThumbnailAttachmentsQueue"),
                                  KXTaskQueue::destroy);
    mDebugQueue.reset(new KXTaskQueue(1, "DebugCommandQueue"), KXTaskQueue::destroy);
    // Owned through a raw pointer and deleted in the destructor. It gets a pointer to this object,
    // so it must not outlive it.
    mConversationManager = new KXConversationManager(this, mDatabase);
    mEncryptProvider = nullptr;
    mGroupDomain = mConfigManager->groupDomain();
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    mListeners.clear();
}

KXChatManager::~KXChatManager() {
    // Its pass calls into this object: stopped before anything goes (a pass that runs meanwhile
    // starts no next one).
    (void)stopFinalStatePasses();
    std::unique_ptr<KXTimer> finalStateTimer;
    {
        // Only the move is done under the lock. The timer is destroyed after the lock is released,
        // so a thread that wants mFinalStateMutex is not held up by the destruction.
        std::lock_guard<std::mutex> lock(mFinalStateMutex);
        finalStateTimer = std::move(mFinalStateTimer);
    }
    finalStateTimer.reset();
    for (auto& entry : mRoamingObjects) {
        if (entry.second) entry.second->clearAllMessage();
    }
    // A queued send may still run and wait: end its waits so the worker can finish.
    mSemaphoreTracker->removeAll(-1);
    // Queued tasks use this object's members, so the queues go before the conversation manager and
    // the encrypt provider are deleted further down.
    mFastMessageQueue.reset();
    mSlowMessageQueue.reset();
    mDownloadAttachmentsQueue.reset();
    mDownloadThumbnailQueue.reset();
    mDebugQueue.reset();
    {
        std::lock_guard<std::mutex> lock(mDebugMutex);
        delete mDebugTimer;
        mDebugTimer = nullptr;
    }
    if (mChatClient) {
        mChatClient->removeChatHandler(this);
        mChatClient->removeSyncHandler(this);
        mChatClient->removeConnectionListener(mLinkWatch.get());
    }
    clearListeners();
    delete mConversationManager;
    mConversationManager = nullptr;
    delete mEncryptProvider;
    mEncryptProvider = nullptr;
}

void KXChatManager::onInit() {}

// Clears what belongs to one login while the object itself stays in use. The zeroed start time
// lets the next login's first onConnect set a new one.
void KXChatManager::onDestroy() {
    {
        std::lock_guard<std::mutex> lock(mDebugMutex);
        mLoginStartMs = 0;
    }
    mConversationManager->clearCachedConversations();
    mSemaphoreTracker->removeAll(-1);
    mJoinedGroups.clear();
    mJoinedChatrooms.clear();
    settleSendingMessages(KXError::USER_NOT_LOGIN);
    // After the pool's settling: no answered send can add a final state any more.
    flushKeptFinalStates();
}

// Works in two steps: under the map's lock it fails the unfinished messages and empties the map,
// then it reports them. With one NEW, one DELIVERING and one message in another status, the first
// two are failed and reported, while all three leave the map.
void KXChatManager::settleSendingMessages(int code) {
    std::vector<std::shared_ptr<KXMessage>> settled;
    synchronize(mSendingMessages, [&] {
        for (auto& entry : mSendingMessages.get()) {
            const auto& message = entry.second;
            const auto status = message->status();
            if (status != KXMessage::NEW && status != KXMessage::DELIVERING) continue;
            message->setStatus(KXMessage::FAIL);
            // Failed all the same: a refusal only leaves the row as delivering, stored as new.
            if (!isCommandMessage(message) && mDatabase && !mDatabase->updateMessage(message)) {
                errorLog() << "settleSendingMessages: the store refused the failed state of "
                           << message->msgId();
            }
            settled.push_back(message);
        }
        mSendingMessages.clear();
    });
    for (const auto& message : settled) {
        // The error goes out once per message, after the map is released, so no reporting work is
        // done while the map is locked.
        callbackError(message->callback(), message, std::make_shared<KXError>(code), false);
    }
}

// ---- link events ---------------------------------------------------------------------------------

void KXChatManager::LinkWatch::onConnect() {
    {
        std::lock_guard<std::mutex> lock(mOwner.mLinkMutex);
        // The number rises on every change, up or down. With a link up at 5, the loss makes it 6
        // and the next link is 7, so a wait recorded under 5 can be told from one that belongs to
        // 7.
        ++mOwner.mLinkGeneration;
        mOwner.mLinkUp = true;
    }
}

void KXChatManager::LinkWatch::onDisconnect(protocol::ConnectionError /*error*/) {
    {
        std::lock_guard<std::mutex> lock(mOwner.mLinkMutex);
        ++mOwner.mLinkGeneration;
        mOwner.mLinkUp = false;
    }
}

void KXChatManager::LinkWatch::onLinkClosed() {
    std::lock_guard<std::mutex> lock(mOwner.mLinkMutex);
    // A link already recorded as down must not be counted again. With 6 recorded as down, a send
    // waits for link 7; a second count would make the next link 8 and that wait would look stale.
    if (!mOwner.mLinkUp) return;
    ++mOwner.mLinkGeneration;
    mOwner.mLinkUp = false;
}

// On success the caller gets a prepared wait in pending; on failure pending is null and the link
// record is gone, so there is nothing to clean up.
bool KXChatManager::handOver(const protocol::Meta& meta, const std::string& key,
                             std::unique_ptr<KXSemaphoreTracker::KXPendingWait>& pending) {
    // Prepared before the send, because the answer can arrive on another thread before send
    // returns and has to find its wait.
    pending = std::make_unique<KXSemaphoreTracker::KXPendingWait>(mSemaphoreTracker->prepare(key));
    {
        std::lock_guard<std::mutex> lock(mLinkMutex);
        // Sent while the link is down, it can only travel on the next one.
        mWaitLinks[key] = mLinkUp ? mLinkGeneration : mLinkGeneration + 1;
    }
    protocol::ChatClient* client = mChatClient.get();
    // A missing client counts as a failed send and takes the same cleanup path.
    const bool sent = client && client->send(meta, this, -1, true);
    if (!sent) {
        forgetWait(key);
        pending.reset();
    }
    return sent;
}

void KXChatManager::forgetWait(const std::string& key) {
    std::lock_guard<std::mutex> lock(mLinkMutex);
    mWaitLinks.erase(key);
}

// Cancels each wait whose message went out on a link that is gone. With the link down at 6 the
// current number counts as 7: a wait recorded under 5 is cancelled, while one recorded under 7
// stays, since its message travels on the coming link.
void KXChatManager::cancelStaleWaits(int code) {
    std::vector<std::string> stale;
    {
        // No need to wait for the receive thread's record of a link the session already calls
        // up: while the record still says down, the current link counts as the next one, which
        // is the generation it gets when it is recorded.
        std::lock_guard<std::mutex> lock(mLinkMutex);
        // A link the session closed itself is not reported to listeners; the session's state says.
        if (!mSessionManager->isConnected()) mLinkUp = false;
        const uint64_t current = mLinkUp ? mLinkGeneration : mLinkGeneration + 1;
        for (const auto& entry : mWaitLinks) {
            if (entry.second < current) stale.push_back(entry.first);
        }
    }
    // The keys were collected first so that waiters are woken without mLinkMutex held; a woken
    // sender may need that lock for forgetWait.
    for (const auto& key : stale) (void)mSemaphoreTracker->cancel(key, code);
}

void KXChatManager::onConnect() {
    {
        // The first link of a login starts it: debug commands from before are not carried out.
        std::lock_guard<std::mutex> lock(mDebugMutex);
        // Only a zero is replaced, so a reconnect within the same login keeps the first start
        // time.
        if (mLoginStartMs == 0) mLoginStartMs = KXTimeUtil::intTimestamp();
    }
    // The code tells the waiter why it was woken: -2 here, -3 after a disconnect, and -1 where all
    // waits are removed.
    cancelStaleWaits(-2);
}

void KXChatManager::onDisconnect(std::shared_ptr<KXError> error) {
    // The error may be null, which is treated as a disconnect without a particular cause and goes
    // on to cancel the stale waits.
    const int code = error ? error->code : KXError::NO_ERROR;
    if (error && code == KXError::USER_NOT_LOGIN) return;
    if (error && KXSessionManager::isForcedLogoutCode(code)) {
        // The session logs itself out: nothing may stay delivering unreported.
        settleSendingMessages(KXError::USER_NOT_LOGIN);
        // Done after the messages are settled, so a sender woken by this finds its message already
        // failed and out of the map.
        mSemaphoreTracker->removeAll(-1);
        return;
    }
    cancelStaleWaits(-3);
}

// ---- groups and rooms ----------------------------------------------------------------------------

void KXChatManager::onUpdateMyGroupList(const std::vector<std::shared_ptr<KXGroup>>& groups) {
    // The new list replaces the old one completely, so groups missing from it are no longer
    // joined. Null entries are skipped, and of two with the same id the first is kept.
    std::map<std::string, std::shared_ptr<KXGroup>> fresh;
    for (const auto& group : groups) {
        if (group) fresh.insert({group->groupId(), group});
    }
    mJoinedGroups = std::move(fresh);
}

void KXChatManager::onUpdateMyChatroomList(const std::vector<std::shared_ptr<KXChatroom>>& chatrooms) {
    std::map<std::string, std::shared_ptr<KXChatroom>> fresh;
    for (const auto& room : chatrooms) {
        if (room) fresh.insert({room->chatroomId(), room});
    }
    mJoinedChatrooms = std::move(fresh);
}

// ---- listener registry ---------------------------------------------------------------------------

void KXChatManager::addListener(KXChatManagerListener* listener) {
    // Listeners are kept as raw pointers and not owned. In a set, adding the same one twice still
    // gives one call per event.
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    mListeners.insert(listener);
}

void KXChatManager::removeListener(KXChatManagerListener* listener) {
    // A walk holds this mutex until its end, so a removal from another thread waits for it, and
    // the listener is not called once this returns. The mutex is recursive, so a listener may also
    // remove itself from inside its own call.
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    mListeners.erase(listener);
}

void KXChatManager::clearListeners() {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    mListeners.clear();
}

template <typename Call>
void KXChatManager::forEachListener(Call&& call) {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    // The walk runs over a copy because a listener may change the set while being called, which
    // could invalidate an iterator. If A removes B, the check below skips B; if A adds C, C is
    // first called on the next event.
    const std::set<KXChatManagerListener*> snapshot = mListeners;
    for (KXChatManagerListener* listener : snapshot) {
        // One removed by an earlier listener of this walk is not called.
        if (listener && mListeners.count(listener)) call(listener);
    }
}

// ---- forwards ------------------------------------------------------------------------------------

void KXChatManager::removeConversation(const std::string& conversationId, bool isRemoveMessages) {
    plainLog() << "KXChatManager::removeConversation: " << conversationId
               << " isRemoveMessages: " << isRemoveMessages;
    // The interface has no result: a refusal leaves the conversation listed, and the log says why.
    (void)mConversationManager->removeConversation(conversationId, isRemoveMessages);
}

void KXChatManager::removeConversations(const Conversations& conversations, bool isRemoveMessages) {
    (void)mConversationManager->removeConversations(conversations, isRemoveMessages);
}

std::shared_ptr<KXConversation> KXChatManager::conversationWithType(const std::string& conversationId,
                                                                    KXConversation::KXConversationType type,
                                                                    bool createIfNotExist) {
    return mConversationManager->conversationWithType(conversationId, type, createIfNotExist, true);
}

KXChatManager::Conversations KXChatManager::getConversations() {
    return mConversationManager->getConversations();
}

KXChatManager::Conversations KXChatManager::loadAllConversationsFromDB() {
    return mConversationManager->loadAllConversationsFromDB();
}

void KXChatManager::setEncryptProvider(KXEncryptProviderInterface* provider) {
    // Ownership passes to this object. Setting the current provider again must do nothing, or the
    // delete below would destroy the very object being kept. After a replacement, pointers
    // obtained earlier from getEncryptProvider are dead.
    if (provider == mEncryptProvider) return;
    delete mEncryptProvider;
    mEncryptProvider = provider;
}

KXEncryptProviderInterface* KXChatManager::getEncryptProvider(bool /*flag*/) { return mEncryptProvider; }

bool KXChatManager::insertMessages(const Messages& messages) {
    return mDatabase && mDatabase->insertMessages(messages, true);
}

std::shared_ptr<KXMessage> KXChatManager::getMessage(const std::string& messageId) {
    return mDatabase ? mDatabase->loadMessage(messageId) : nullptr;
}

bool KXChatManager::updateParticipant(const std::string& from, const std::string& to) {
    return mDatabase && mDatabase->updateParticipant(from, to);
}

KXChatManager::Messages KXChatManager::loadMoreMessages(int64_t timestamp, KXMessageBody::KXMessageBodyType type,
                                                        int count, const std::string& sender,
                                                        KXConversation::KXMessageSearchDirection direction) {
    if (!mDatabase) return {};
    // The limit only lowers a large count; a smaller one, including zero or a negative number, is
    // passed on unchanged.
    return mDatabase->loadMoreConversationMessages("", timestamp, type, std::min(count, kMaxLoadMoreCount),
                                                   sender, direction);
}

KXChatManager::Messages KXChatManager::loadMoreMessages(int64_t timestamp, const std::string& keywords, int count,
                                                        const std::string& sender,
                                                        KXConversation::KXMessageSearchDirection direction) {
    if (!mDatabase) return {};
    return mDatabase->loadMoreConversationMessages("", timestamp, keywords, std::min(count, kMaxLoadMoreCount),
                                                   sender, direction);
}


// ---- reports -------------------------------------------------------------------------------------

void KXChatManager::callbackError(const std::shared_ptr<KXCallback>& callback,
                                  const std::shared_ptr<KXMessage>& message, const std::shared_ptr<KXError>& error,
                                  bool attachment) {
    // Without a callback the listeners are the only receivers. The functions called here queue
    // their own work, so the result still arrives on the callback thread.
    if (!callback) {
        if (attachment) {
            callbackMessageAttachmentsStatusChanged(message, error);
        } else {
            callbackMessageStatusChanged(message, error);
        }
        return;
    }
    // The lambda holds shared pointers, so the callback, message and error live until the task has
    // run.
    mCallbackThread->executeTask([this, callback, message, error, attachment] {
        // A true result means the callback has dealt with the failure, and the listeners are not
        // told as well.
        if (callback->onFailOf(message.get(), error)) return;
        if (attachment) {
            callbackMessageAttachmentsStatusChanged(message, error);
        } else {
            callbackMessageStatusChanged(message, error);
        }
    });
}

void KXChatManager::callbackSuccess(const std::shared_ptr<KXCallback>& callback,
                                    const std::shared_ptr<KXMessage>& message, bool attachment) {
    auto noError = std::make_shared<KXError>(KXError::NO_ERROR);
    if (!callback) {
        if (attachment) {
            callbackMessageAttachmentsStatusChanged(message, noError);
        } else {
            callbackMessageStatusChanged(message, noError);
        }
        return;
    }
    mCallbackThread->executeTask([this, callback, message, noError, attachment] {
        // Same rule as for failures: a false result passes the success on to the listeners, as an
        // error object holding NO_ERROR.
        if (callback->onSuccessOf(message.get())) return;
        if (attachment) {
            callbackMessageAttachmentsStatusChanged(message, noError);
        } else {
            callbackMessageStatusChanged(message, noError);
        }
    });
}

void KXChatManager::callbackProgress(const std::shared_ptr<KXCallback>& callback,
                                     const std::shared_ptr<KXMessage>& /*message*/, int percent) {
    // Progress has no listener counterpart, so without a callback it is dropped.
    if (!callback) return;
    mCallbackThread->executeTask([callback, percent] { callback->onProgress(percent); });
}

void KXChatManager::callbackMessageStatusChanged(const std::shared_ptr<KXMessage>& message,
                                                 const std::shared_ptr<KXError>& error) {
    mCallbackThread->executeTask([this, message, error] {
        forEachListener([&](KXChatManagerListener* l) { l->onMessageStatusChanged(message, error); });
    });
}

void KXChatManager::callbackMessageAttachmentsStatusChanged(const std::shared_ptr<KXMessage>& message,
                                                            const std::shared_ptr<KXError>& error) {
    mCallbackThread->executeTask([this, message, error] {
        forEachListener([&](KXChatManagerListener* l) { l->onMessageAttachmentsStatusChanged(message, error); });
    });
}

void KXChatManager::callbackMessageHasReadReceipts(const Messages& messages) {
    mCallbackThread->executeTask([this, messages] {
        forEachListener([&](KXChatManagerListener* l) { l->onReceiveHasReadAcks(messages); });
    });
}

void KXChatManager::callbackGroupMessageHasReadReceipts(const std::shared_ptr<KXMessage>& message,
                                                        const std::string& reader, const std::string& content) {
    // The level is tested first so that the text is put together only when the log is at level 0.
    if (KXLog::getInstance()->getLogLevel() == 0) {
        debugLog() << "callbackGroupMessageHasReadReceipts: " << message->msgId() << " from: " << reader
                   << " attached msg: " << content;
    }
    mCallbackThread->executeTask([this, message, reader, content] {
        forEachListener(
            [&](KXChatManagerListener* l) { l->onReceiveReadAcksForGroupMessage(message, reader, content); });
    });
}

void KXChatManager::callbackMessageDeliveryReceipts(const Messages& messages) {
    mCallbackThread->executeTask([this, messages] {
        forEachListener([&](KXChatManagerListener* l) { l->onReceiveHasDeliveredAcks(messages); });
    });
}

void KXChatManager::callbackReceievedRecallMessages(const Messages& messages) {
    mCallbackThread->executeTask([this, messages] {
        // forEachListener takes this mutex again on the same thread, which works only because it
        // is recursive.
        std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
        errorLog() << "callbackReceievedRecallMessages";
        forEachListener([&](KXChatManagerListener* l) { l->onReceiveRecallMessages(messages); });
    });
}

void KXChatManager::callbackReceievedCmdMessages(const Messages& messages) {
    mCallbackThread->executeTask([this, messages] {
        forEachListener([&](KXChatManagerListener* l) { l->onReceiveCmdMessages(messages); });
    });
}

void KXChatManager::onUpdateConversationList(std::vector<std::shared_ptr<KXConversation>> conversations) {
    mCallbackThread->executeTask([this, conversations] {
        forEachListener([&](KXChatManagerListener* l) { l->onUpdateConversationList(conversations); });
    });
}

// The first message decides for the whole batch whether a conversation is wanted and which one it
// is, so a batch must hold messages of a single conversation.
void KXChatManager::callbackReceievedMessages(const Messages& messages, bool roam) {
    if (messages.empty()) return;
    // The login the messages came in: its logout ends their thumbnails' downloads.
    const KXHttpRequest::CancelFlag login = mConfigManager->transferCancelFlag();
    mCallbackThread->executeTask([this, messages, roam, login] {
        const bool shouldCreate = shouldCreateConversationForMessage(messages.front());
        errorLog() << "callbackReceievedMessages : shouldCreate : " << shouldCreate;
        auto configs = chatConfigs();
        for (const auto& message : messages) {
            // Thumbnails are queued before the membership result is acted on, so they are fetched
            // even for a batch that gets no conversation. The result travels with the task.
            if (isAutoDownloadMessage(message) && configs && configs->getTransferAttachments()) {
                if (!mDownloadThumbnailQueue->addTask([this, message, shouldCreate, login] {
                        downloadAttachments(message, true, shouldCreate, login);
                    })) {
                    // The queue can refuse a task, and then no download will run to report an end,
                    // so the failure is handled here.
                    failUnqueuedDownload(message, true, shouldCreate);
                }
            }
        }
        // Messages of a group or room the user is not in end here: no conversation is touched and
        // no listener is called.
        if (!shouldCreate) return;
        // Looked up without creating first, so that an existing conversation gets the batch as an
        // update while a missing one is only created.
        if (auto conversation = getConversationOfMessage(messages.front(), false)) {
            (void)conversation->conversationPrivate()->updateConversation(messages, true);
        } else {
            (void)getConversationOfMessage(messages.front(), true);
        }
        // Roamed messages update the conversation like others but are not announced as newly
        // received.
        if (roam) return;
        forEachListener([&](KXChatManagerListener* l) { l->onReceiveMessages(messages); });
    });
}

// Goes from cheap to costly: single chats and null messages pass at once, then the joined groups
// and rooms are searched, and only an unknown group leads to a fetch.
bool KXChatManager::shouldCreateConversationForMessage(const std::shared_ptr<KXMessage>& message) {
    if (!message || message->chatType() == KXMessage::SINGLE) return true;
    // Read once, so the null checks and the calls below use the same pointer even if it is changed
    // meanwhile.
    KXGroupFacts* groups = mGroupManager.load();
    // An empty list is taken as not loaded yet. For a user with no groups it stays empty, so the
    // load is repeated on the next call.
    if (mJoinedGroups.empty() && groups) {
        KXError error;
        onUpdateMyGroupList(groups->allMyGroups(error));
    }
    const std::string id = message->conversationId();
    if (mJoinedGroups.find(id) != mJoinedGroups.end()) return true;
    if (mJoinedChatrooms.find(id) != mJoinedChatrooms.end()) {
        // A message marked as a group message can belong to a joined room. Correcting its type
        // here makes the later conversation lookup choose CHATROOM and not GROUPCHAT.
        message->setChatType(KXMessage::CHATROOM);
        return true;
    }
    if (message->chatType() == KXMessage::CHATROOM) return false;
    if (!groups) return false;
    KXError error;
    auto group = groups->fetchGroupSpecification(id, error, false);
    // All three must hold: a group came back, the fetch had no error, and the member type is not
    // -1. A failed fetch therefore counts as not being a member.
    const bool member = group && error.code == KXError::NO_ERROR && group->groupMemberType() != -1;
    if (member) groups->insertMyGroup(group);
    return member;
}

// ---- small helpers -------------------------------------------------------------------------------

std::shared_ptr<KXChatConfigs> KXChatManager::chatConfigs() const { return mConfigManager->getChatConfigs(); }

std::string KXChatManager::ownUserName() const { return mConfigManager->userName(); }

// Anything that is neither SINGLE nor CHATROOM is treated as a group chat, unknown values
// included.
KXConversation::KXConversationType KXChatManager::conversationTypeFromMessageChatType(int chatType) {
    if (chatType == KXMessage::SINGLE) return KXConversation::CHAT;
    if (chatType == KXMessage::CHATROOM) return KXConversation::CHATROOM;
    return KXConversation::GROUPCHAT;
}

std::shared_ptr<KXConversation> KXChatManager::getConversationOfMessage(const std::shared_ptr<KXMessage>& message,
                                                                        bool createIfNotExist) {
    if (!message) return nullptr;
    return mConversationManager->conversationWithType(message->conversationId(),
                                                      conversationTypeFromMessageChatType(message->chatType()),
                                                      createIfNotExist, mSessionManager->loginState() != 0);
}

bool KXChatManager::isCommandMessage(const std::shared_ptr<KXMessage>& message) const {
    if (!message) return false;
    for (const auto& body : message->bodies()) {
        // One command body is enough, whatever the other bodies are; null entries are skipped.
        // settleSendingMessages relies on this to decide which messages to write to the store.
        if (body && body->type() == KXMessageBody::COMMAND) return true;
    }
    return false;
}

}  // namespace kalvexo
