// Server-side history, page by page: the per-conversation cache, the roaming pulls and their
// answers. A fetch runs on the caller's thread; the answers arrive on the receive thread.

#include <memory>
#include <string>
#include <vector>

#include "chat/kxchatmanager.h"
#include "chat/kxroamingmessageobject.h"
#include "model/message/kxtextmessagebody.h"
#include "protocol/kxjidutil.h"
#include "protocol/syncdl.h"
#include "runtime/kxlog.h"
#include "runtime/kxtimeutil.h"
#include "runtime/kxwaitabort.h"
#include "store/kxdatabase.h"

namespace kalvexo {

namespace {

Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }
Logstream plainLog() { return KXLog::getInstance()->getLogStream(); }

}  // namespace

// ---- the cache -----------------------------------------------------------------------------------

void KXRoamingMessageObject::insertMessage(const std::shared_ptr<KXMessage>& message) {
    // Null is refused because a null value in the map marks a place left by insertPlace. emplace
    // keeps the first entry of an id, so a repeated message does not replace the object held, and
    // an id already held as a place stays one.
    if (!message) return;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mMessages.emplace(message->msgId(), message);
}

// A place counts in getMessageCount and in the positions of getMessagesAfterIndex, but is left out
// of the messages returned, so a page can be shorter than its size.
void KXRoamingMessageObject::insertPlace(const std::string& msgId) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mMessages.emplace(msgId, nullptr);
}

void KXRoamingMessageObject::deleteMessage(const std::string& msgId) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mMessages.erase(msgId);
}

void KXRoamingMessageObject::clearAllMessage() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mMessages.clear();
}

int KXRoamingMessageObject::getMessageCount() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return static_cast<int>(mMessages.size());
}

// Positions count from the map's begin, and an index of zero or below starts there. With remove,
// the entry at index stays and only those behind it go: it is then the last key, the anchor the
// next fetch has to name. With 50 entries and index 30, positions 30 to 49 are returned, 31 to 49
// are erased and 31 entries remain.
KXRoamingMessageObject::Messages KXRoamingMessageObject::getMessagesAfterIndex(int index, bool remove) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    Messages found;
    auto it = mMessages.begin();
    for (int position = 0; it != mMessages.end() && position < index; ++position) ++it;
    const auto first = it;
    for (; it != mMessages.end(); ++it) {
        if (it->second) found.push_back(it->second);
    }
    if (remove && first != mMessages.end()) mMessages.erase(std::next(first), mMessages.end());
    return found;
}

// Pages are taken from the end of the map, so what is still to be handed out begins at the last
// key, not the first. An empty cache matches no id.
bool KXRoamingMessageObject::isBeginWithMessageId(const std::string& msgId) const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return !mMessages.empty() && mMessages.rbegin()->first == msgId;
}

std::string KXRoamingMessageObject::getFirstMessageId() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mMessages.empty() ? std::string() : mMessages.rbegin()->first;
}

std::string KXRoamingMessageObject::getRoamingKey() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mRoamingKey;
}

void KXRoamingMessageObject::setRoamingKey(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mRoamingKey = key;
}

bool KXRoamingMessageObject::getIsLast() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mIsLast;
}

void KXRoamingMessageObject::setIsLast(bool isLast) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mIsLast = isLast;
}

bool KXRoamingMessageObject::getIsRoaming() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mIsRoaming;
}

// Claims the conversation with a flag instead of holding the mutex, so the receive thread can fill
// the object while the fetch waits for its answer. The caller must not hold mMutex, since the wait
// gives up just one level of a recursive lock. Without the matching endRoaming the next fetch
// waits forever.
void KXRoamingMessageObject::beginRoaming() {
    std::unique_lock<std::recursive_mutex> lock(mMutex);
    mRoamingEnded.wait(lock, [this] { return !mIsRoaming; });
    mIsRoaming = true;
}

void KXRoamingMessageObject::endRoaming() {
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mIsRoaming = false;
    }
    mRoamingEnded.notify_all();
}

// The roaming flag is not part of the snapshot: restore runs while the fetch still has its claim
// and must not end it.
KXRoamingMessageObject::Snapshot KXRoamingMessageObject::snapshot() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return Snapshot{mMessages, mRoamingKey, mIsLast};
}

void KXRoamingMessageObject::restore(const Snapshot& state) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mMessages = state.messages;
    mRoamingKey = state.roamingKey;
    mIsLast = state.isLast;
}

// ---- the chat manager's side ---------------------------------------------------------------------

std::shared_ptr<KXRoamingMessageObject> KXChatManager::getRoamingMessageObjectWithConversationId(
    const std::string& conversationId, bool create) {
    std::lock_guard<std::recursive_mutex> lock(mRoamingObjects.getMutex());
    auto it = mRoamingObjects.find(conversationId);
    if (it != mRoamingObjects.end()) return it->second;
    if (!create) return nullptr;
    auto made = std::make_shared<KXRoamingMessageObject>();
    mRoamingObjects.insert(std::make_pair(conversationId, made));
    return made;
}

// Resumes from the cache when startMessageId is the anchor the last page left, and starts over
// from that id otherwise. error is written on failure alone and tested at the end, so it has to
// come in as NO_ERROR. The cursor returned is the startMessageId of the next page; an empty one
// offers no further page.
KXCursorResultRaw<std::shared_ptr<KXMessage>> KXChatManager::fetchHistoryMessages(
    const std::string& conversationId, KXConversation::KXConversationType type, KXError& error, int pageSize,
    const std::string& startMessageId) {
    Messages page;
    std::string cursor;
    auto object = getRoamingMessageObjectWithConversationId(conversationId, true);
    // A second fetch of the conversation waits for the running one, then continues from it.
    object->beginRoaming();
    const KXRoamingMessageObject::Snapshot before = object->snapshot();
    const int count = object->getMessageCount();
    if (count > 0 && object->isBeginWithMessageId(startMessageId)) {
        // The anchor went out with the page before, so it is taken off first. count still includes
        // it: with a page size of 20 and 21 entries, 20 remain, just enough for a full page from
        // the cache.
        object->deleteMessage(startMessageId);
        if (count > pageSize) {
            getHistoryFromRoamingCache(object, page, pageSize);
            cursor = object->getFirstMessageId();
        } else if (object->getIsLast()) {
            getHistoryFromRoamingCache(object, page, pageSize);
            cursor.clear();
            object->clearAllMessage();
        } else {
            const std::string start = object->getRoamingKey();
            object->setRoamingKey(std::string());
            fetchHistoryFromServer(object, conversationId, type, error, pageSize, start, std::string(), page, cursor);
        }
    } else {
        // Another start id begins another walk through the history. Entries of the old walk would
        // mix into the new pages, and its is-last would end the pulls after the first.
        object->clearAllMessage();
        object->setIsLast(false);
        object->setRoamingKey(std::string());
        fetchHistoryFromServer(object, conversationId, type, error, pageSize, startMessageId, std::string(), page,
                               cursor);
    }
    // A failed fetch leaves the cache, key and is-last as they were, so a retry continues there.
    if (error.code != KXError::NO_ERROR) object->restore(before);
    object->endRoaming();
    return KXCursorResultRaw<std::shared_ptr<KXMessage>>(page, cursor);
}

// Appends the pageSize entries at the map's end to out, or all when there are fewer, since a
// negative index starts at the front. A page the store refuses is logged and still handed out.
void KXChatManager::getHistoryFromRoamingCache(const std::shared_ptr<KXRoamingMessageObject>& object,
                                               Messages& out, int pageSize) {
    const int count = object->getMessageCount();
    const Messages taken = object->getMessagesAfterIndex(count - pageSize, true);
    out.insert(out.end(), taken.begin(), taken.end());
    // Ids stored already keep their rows (and their live copies): one batch, no look-up per id.
    if (!taken.empty() && mDatabase && !mDatabase->insertMessages(taken, true)) {
        errorLog() << "fetchHistory: a page could not be stored";
    }
}

void KXChatManager::fetchHistoryFromServer(const std::shared_ptr<KXRoamingMessageObject>& object,
                                           const std::string& conversationId,
                                           KXConversation::KXConversationType type, KXError& error, int pageSize,
                                           const std::string& startMessageId, const std::string& lastFullRoamKey,
                                           Messages& out, std::string& cursor) {
    std::string start = startMessageId;
    int count = 0;
    while (object) {
        // The test that ends the loop uses this count from before the pull. With a page size of 20
        // and 20 new ids per pull it reads 0, 20 and 40: the first two go on, as 19 is still below
        // 20, and the third pull is the last, with 60 entries cached.
        count = object->getMessageCount();
        const std::string key = object->getRoamingKey();
        if (!key.empty()) {
            start = key;
            object->setRoamingKey(std::string());
        }
        // This message is never stored or shown here: its id becomes the wire's meta id and the
        // key its answer is matched by. The chat type is carried over by number, so both enums
        // have to keep the same values.
        auto request = KXMessage::createSendMessage(mConfigManager->loginInfo().loginUser(), conversationId,
                                                    std::make_shared<KXTextMessageBody>("roam"), KXMessage::SINGLE);
        request->setChatType(static_cast<KXMessage::KXChatType>(static_cast<int>(type)));
        sendRoamingRequest(request, start, lastFullRoamKey, error);
        // A pull that brings nothing new ends the page: a server that never says is_last cannot
        // keep the fetch pulling.
        if (error.code != KXError::NO_ERROR || object->getMessageCount() == count) break;
        if (!(count - 1 < pageSize) || object->getIsLast()) break;
    }
    if (error.code != KXError::NO_ERROR) return;
    // More than a page cached means more to hand out from the anchor, whatever the count was
    // before the last pull.
    const int cached = object->getMessageCount();
    // Taking the page erases all of it but its first entry, so cached is read before. With 25
    // cached and a page size of 20, positions 5 to 24 go out, and position 5 stays as the anchor
    // and becomes the cursor.
    getHistoryFromRoamingCache(object, out, pageSize);
    cursor = cached > pageSize ? object->getFirstMessageId() : std::string();
}

// pending is set when this returns true and empty when it returns false, with the wait forgotten
// as well, so a caller may wait only after true.
bool KXChatManager::handOverRoaming(const protocol::Meta& meta, const std::string& key, uint64_t startKey,
                                    uint64_t lastFullRoamKey,
                                    std::unique_ptr<KXSemaphoreTracker::KXPendingWait>& pending) {
    // Registered before the frame leaves, so an answer that overtakes the send still finds it.
    pending = std::make_unique<KXSemaphoreTracker::KXPendingWait>(mSemaphoreTracker->prepare(key));
    {
        std::lock_guard<std::mutex> lock(mLinkMutex);
        // With the link down, the wait is booked under the generation to come: 5 when the last one
        // was 4.
        mWaitLinks[key] = mLinkUp ? mLinkGeneration : mLinkGeneration + 1;
    }
    protocol::ChatClient* client = mChatClient.get();
    const bool sent = client && client->send(meta, startKey, lastFullRoamKey, this, -1, true);
    if (!sent) {
        forgetWait(key);
        pending.reset();
    }
    return sent;
}

// Both tries use the request's id, so a late answer to the first frame can also end the wait of
// the second. The user is read once, before the tries: a logout followed by another user's login
// ends the pull as USER_NOT_LOGIN.
void KXChatManager::sendRoamingRequest(const std::shared_ptr<KXMessage>& request, const std::string& startKey,
                                       const std::string& lastFullRoamKey, KXError& error) {
    const std::string id = request->msgId();
    const std::string domain =
        request->chatType() != KXMessage::SINGLE ? mGroupDomain : mConfigManager->chatDomain();
    const std::string user = mConfigManager->loginInfo().loginUser();
    const uint64_t start = static_cast<uint64_t>(KXTimeUtil::intTimestamp(startKey));
    const uint64_t lastFull = static_cast<uint64_t>(KXTimeUtil::intTimestamp(lastFullRoamKey));
    bool succeeded = false;
    bool linkDown = false;
    for (int tries = 2; tries > 0;) {
        if (!isLoginUser(user)) {
            errorLog() << "fetchHistory failed: user logout";
            error.setErrorCode(KXError::USER_NOT_LOGIN);
            return;
        }
        // As a send does: a pull goes out only on a link whose login was answered, since a
        // server need not serve (or answer) one sent before.
        linkDown = !mSessionManager->isConnected();
        if (linkDown) {
            bool loggedOut = false;
            if (!connectionWait(mSessionManager->connectState() == 0, loggedOut)) {
                --tries;
                if (loggedOut) {
                    errorLog() << "fetchHistory wait connect failed, user logout";
                    error.setErrorCode(KXError::USER_NOT_LOGIN);
                    return;
                }
                errorLog() << "fetchHistory wait connect timeout or disconnected, try again: " << tries;
                continue;
            }
            linkDown = false;
        }
        auto configs = chatConfigs();
        const std::string appKey = configs ? configs->getAppKey() : std::string();
        protocol::Message wire(protocol::JID(request->to(), appKey, domain, ""), nullptr,
                               static_cast<uint64_t>(KXTimeUtil::intTimestamp(id)));
        translateMessage(request, wire, domain);
        std::unique_ptr<KXSemaphoreTracker::KXPendingWait> pending;
        const bool sent = handOverRoaming(wire, id, start, lastFull, pending);
        plainLog() << "fetchHistory: " << id << " trackerRetry = " << tries;
        --tries;
        if (!sent) {
            linkDown = true;
            errorLog() << "fetchHistory connect or disconnect, try again: " << tries;
            continue;
        }
        int code = 0;
        const auto result = pending->wait(code, mPullWaitMs.load());
        pending.reset();
        forgetWait(id);
        if (result == KXSemaphoreTracker::CANCELLED) {
            if (code == -1) {
                errorLog() << "fetchHistory failed, user logout";
                error.setErrorCode(KXError::USER_NOT_LOGIN);
                return;
            }
            errorLog() << "fetchHistory connect or disconnect, try again: " << tries;
            continue;
        }
        if (result == KXSemaphoreTracker::TIMEOUT) {
            // The waiting thread is ending: no reconnection on its behalf.
            if (KXWaitAbort::abandoned()) break;
            errorLog() << "fetchHistory wait server response timeout, reconnect and then try again: " << tries;
            mSessionManager->reconnect();
            const auto connected = mSessionManager->waitConnectToServer(mConnectWaitSeconds.load());
            if (connected == KXSessionManager::LOGGED_OUT) {
                errorLog() << "fetchHistory wait connect failed, user logout";
                error.setErrorCode(KXError::USER_NOT_LOGIN);
                return;
            }
            if (connected != KXSessionManager::CONNECTED) {
                errorLog() << "fetchHistory wait connect timeout or disconnected, try again";
            }
            continue;
        }
        if (code >= 1) {
            errorLog() << "fetchHistory failed, error: " << code;
            error.setErrorCode(code);
            return;
        }
        succeeded = true;
        break;
    }
    // The last try decides. No link, or a frame that never left, gives SERVER_NOT_REACHABLE; a
    // time-out or a cancelled wait gives SERVER_UNKNOWN_ERROR, even when the try before it had
    // found no link.
    if (!succeeded) error.setErrorCode(linkDown ? KXError::SERVER_NOT_REACHABLE : KXError::SERVER_UNKNOWN_ERROR);
}

void KXChatManager::processRoamingSync(const protocol::SyncDL& reply) {
    const std::string conversationId = reply.queue().name();
    if (conversationId.empty()) return;
    std::vector<protocol::Message*> messages;
    // The copies belong to this method and are deleted right after handleMessageList, so their
    // pointers must not be kept there.
    for (int32_t i = 0; i < reply.metaSize(); ++i) messages.push_back(new protocol::Message(reply.meta(i)));
    if (!messages.empty()) handleMessageList(messages, true, conversationId);
    for (protocol::Message* message : messages) delete message;
    std::shared_ptr<KXRoamingMessageObject> object;
    if (reply.isLast()) {
        object = getRoamingMessageObjectWithConversationId(conversationId, true);
        object->setIsLast(true);
    }
    // Without a next key the object's key stays as it is. The fetch emptied it before the pull, so
    // another turn of its loop would repeat the same start.
    if (reply.nextKey() != 0) {
        if (!object) object = getRoamingMessageObjectWithConversationId(conversationId, true);
        object->setRoamingKey(KXTimeUtil::strTimestamp(static_cast<int64_t>(reply.nextKey())));
    }
}

}  // namespace kalvexo
