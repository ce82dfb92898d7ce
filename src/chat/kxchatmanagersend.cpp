/*
 * Sends messages from worker queues, settles each run with one final report, and recalls messages
 * already sent. A send is checked, put into the pool under its local id, given a row and queued;
 * the worker then sees to the link, the uploads and the row, hands the frame over and waits. The
 * answer comes in through handleSync, which finishes the run itself when a worker is waiting for
 * it and otherwise wakes the wait registered under the same id. The pool's lock decides which side
 * settles a run, and the pool keeps the run's first id even after the server has renamed the
 * message. Final states of delivered messages that the store refuses are kept apart and written
 * again by a timer with growing delays, until they are stored or flushed.
 */
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "chat/kxchatmanager.h"
#include "config/kxchatconfigs.h"
#include "model/message/kxcmdmessagebody.h"
#include "model/message/kxfilemessagebody.h"
#include "model/message/kximagemessagebody.h"
#include "model/message/kxlocationmessagebody.h"
#include "model/message/kxtextmessagebody.h"
#include "model/message/kxvideomessagebody.h"
#include "model/message/kxvoicemessagebody.h"
#include "protocol/keyvalue.h"
#include "protocol/kxjidutil.h"
#include "protocol/messagebody.h"
#include "protocol/messagebodycontent.h"
#include "protocol/status.h"
#include "protocol/syncdl.h"
#include "runtime/kxattributevalue.h"
#include "runtime/kxlog.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxtimeutil.h"
#include "store/kxdatabase.h"

namespace kalvexo {

namespace {

Logstream errorLog() { return KXLog::getInstance()->getErrorLogStream(); }

// One attachment among the bodies is enough. The result picks the queue and, in the worker, makes
// the upload wait for the row.
bool hasAttachmentBody(const KXMessage& message) {
    for (const auto& body : message.bodies()) {
        if (!body) continue;
        switch (body->type()) {
            case KXMessageBody::IMAGE:
            case KXMessageBody::VIDEO:
            case KXMessageBody::VOICE:
            case KXMessageBody::FILE:
                return true;
            default:
                break;
        }
    }
    return false;
}

// The wire's length has 32 bits, so the higher ones are cut off: 4294967301 goes out as 5.
uint32_t low32(int64_t length) { return static_cast<uint32_t>(static_cast<uint64_t>(length) & 0xffffffffu); }

}  // namespace

// ---- pool and small steps ------------------------------------------------------------------------

bool KXChatManager::isLoginUser(const std::string& userName) const {
    // Being logged in is not enough, the name has to match too. Workers pass the sender they noted
    // at the start, so a run begun under one user does not go out under the next. Just the
    // argument is lower-cased: USER1 matches a login of user1.
    if (!mSessionManager->isLoggedIn()) return false;
    const std::string login = mConfigManager->loginInfo().loginUser();
    return !login.empty() && login == KXStringUtil::lowercaseString(userName);
}

void KXChatManager::insertMessageToConversation(const std::shared_ptr<KXMessage>& message,
                                                bool createIfNotExist) {
    if (auto conversation = getConversationOfMessage(message, createIfNotExist)) {
        (void)conversation->appendMessage(message);
    } else if (mDatabase) {
        // The send worker looks the row up before the frame: a refusal fails the send there.
        (void)mDatabase->insertMessage(message, true);
    }
}

// The insert is the claim on the id: false means a message with this id is under way, be it the
// same object or another.
bool KXChatManager::insertMessageToPool(const std::shared_ptr<KXMessage>& message) {
    return mSendingMessages.insert({message->msgId(), message}).second;
}

// Goes by the message's present id. A run whose message was renamed by the answer is still pooled
// under its first id, which is what takeFromPool asks for.
void KXChatManager::eraseMessageFromPool(const std::shared_ptr<KXMessage>& message) {
    mSendingMessages.erase(message->msgId());
}

bool KXChatManager::isSending(const std::string& messageId) {
    return mSendingMessages.find(messageId) != mSendingMessages.end();
}

// The object is compared as well as the id, so a run cannot take out another message pooled under
// the same id. Whoever gets true has settled the run and owes its report.
bool KXChatManager::takeFromPool(const std::string& runId, const std::shared_ptr<KXMessage>& message) {
    std::lock_guard<std::recursive_mutex> lock(mSendingMessages.getMutex());
    auto found = mSendingMessages.find(runId);
    if (found == mSendingMessages.end() || found->second != message) return false;
    mSendingMessages.erase(found);
    return true;
}

std::shared_ptr<KXMessage> KXChatManager::findMessage(const std::string& messageId) {
    std::shared_ptr<KXMessage> found;
    // The pool comes first, since a message being sent is a live object whose state may be ahead
    // of its row. The store is asked after the pool's lock is let go.
    synchronize(mSendingMessages, [&] {
        auto it = mSendingMessages.find(messageId);
        if (it != mSendingMessages.end()) found = it->second;
    });
    if (found) return found;
    return mDatabase ? mDatabase->loadMessage(messageId) : nullptr;
}

void KXChatManager::updateMessageId(const std::shared_ptr<KXMessage>& message, const std::string& newId) {
    // The server's id stands; a row left under the local id is logged.
    if (mDatabase && !mDatabase->updateMessageId(message->msgId(), newId)) {
        errorLog() << "updateMessageId: the store refused to rename " << message->msgId() << " to " << newId;
    }
    message->setMsgId(newId);
}

// ---- final states the store refused -------------------------------------------------------------

void KXChatManager::setFinalStateRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds cap) {
    mFinalStateRetryDelay.store(first);
    // The cap is never below the first delay: 500 ms with a cap of 200 gives a cap of 500.
    // Otherwise the second delay would be shorter than the first.
    mFinalStateRetryDelayCap.store(std::max(first, cap));
    std::lock_guard<std::mutex> lock(mFinalStateMutex);
    // While a pass is scheduled, the delay it has reached stays; the new first delay counts once
    // the kept states are all written.
    if (!mFinalStatePassScheduled) mFinalStateNextDelay = first;
}

// Keeps a delivered message whose final state the store refused, under the run's id, which its row
// still has. The first one kept arms the timer and later ones join the pass already scheduled.
// mDatabase must be set, as it is when finishRun calls this.
void KXChatManager::keepRefusedFinalState(const std::string& runId,
                                          const std::shared_ptr<KXMessage>& message) {
    // Reads by the new id find the live message until its row has that id.
    if (message->msgId() != runId) mDatabase->insertMessageToCache(message->msgId(), message);
    KXTimer* timer = nullptr;
    std::chrono::milliseconds delay{0};
    size_t kept = 0;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mFinalStateArmMutex);
        // Read before the state is kept. A stop that comes after this makes the number old, and a
        // pass armed with an old number writes once but arms no further pass.
        generation = mFinalStateGeneration;
    }
    {
        std::lock_guard<std::mutex> lock(mFinalStateMutex);
        // The limit holds for new runs alone: a run already in the map may still replace its entry
        // when the map is full.
        if (mKeptFinalStates.size() >= kMaxKeptFinalStates && !mKeptFinalStates.count(runId)) {
            errorLog() << "asyncSendMessage: " << mKeptFinalStates.size()
                       << " final states wait for the store already; not kept: " << message->msgId();
            return;
        }
        mKeptFinalStates[runId] = message;
        if (mFinalStatePassScheduled) return;
        mFinalStatePassScheduled = true;
        delay = mFinalStateNextDelay;
        // Each delay doubles the one before, up to the cap. With 1000 ms first and a cap of 5000,
        // the passes come after 1000, 2000, 4000 and then 5000 ms each.
        mFinalStateNextDelay = std::min(delay * 2, mFinalStateRetryDelayCap.load());
        if (!mFinalStateTimer) mFinalStateTimer = std::make_unique<KXTimer>(0, KXTimer::Callback(), false);
        timer = mFinalStateTimer.get();
        kept = mKeptFinalStates.size();
    }
    // Started after mFinalStateMutex is released, since the timer's callback takes that lock
    // itself.
    startFinalStatePass(*timer, delay, kept, generation);
}

void KXChatManager::setFinalStatePassProbe(std::function<void(size_t left)> probe) {
    std::lock_guard<std::mutex> lock(mFinalStateMutex);
    mFinalStatePassProbe = std::move(probe);
}

void KXChatManager::startFinalStatePass(KXTimer& timer, std::chrono::milliseconds delay, size_t kept,
                                        uint64_t generation) {
    errorLog() << "asyncSendMessage: " << kept << " final state(s) the store refused, written again in "
               << delay.count() << " ms";
    // A delay of 0 becomes 1 ms. A cancelled timer also calls back, with another result than
    // ELAPSED, and must not write: the flush that cancelled it does so itself. The callback uses
    // this, so the timer has to be stopped before the manager goes.
    timer.start(
        static_cast<int>(std::max<int64_t>(1, delay.count())),
        [this, generation](KXTimer::Result result) {
            if (result == KXTimer::ELAPSED) retryKeptFinalStates(generation);
        },
        false);
}

uint64_t KXChatManager::stopFinalStatePasses() {
    // Raising the number under the arm mutex closes the gap between a pass's check and its start.
    // Either the pass started the timer before this, and the cancel that follows reaches it, or it
    // sees the new number and starts nothing.
    std::lock_guard<std::mutex> lock(mFinalStateArmMutex);
    return ++mFinalStateGeneration;
}

void KXChatManager::writeKeptFinalStates() {
    std::vector<std::pair<std::string, std::shared_ptr<KXMessage>>> pass;
    {
        // The pass works on a copy, so the store is written without the lock and sends that end
        // meanwhile can still keep their states.
        std::lock_guard<std::mutex> lock(mFinalStateMutex);
        pass.assign(mKeptFinalStates.begin(), mKeptFinalStates.end());
    }
    std::vector<bool> written(pass.size(), false);
    // The rename goes with the state: the row has the run's id until this commit. A second write
    // of the same state (a recall's, meanwhile) changes nothing more.
    for (size_t i = 0; i < pass.size(); ++i) {
        written[i] = mDatabase->updateAnsweredMessage(pass[i].first, pass[i].second);
    }
    std::lock_guard<std::mutex> lock(mFinalStateMutex);
    for (size_t i = 0; i < pass.size(); ++i) {
        if (!written[i]) continue;
        auto found = mKeptFinalStates.find(pass[i].first);
        // The entry goes only if it still holds the message that was written; one put there under
        // the same run id during the pass has not been stored yet.
        if (found != mKeptFinalStates.end() && found->second == pass[i].second) mKeptFinalStates.erase(found);
    }
}

bool KXChatManager::writeKeptFinalStateOf(const std::shared_ptr<KXMessage>& message) {
    std::string runId;
    {
        std::lock_guard<std::mutex> lock(mFinalStateMutex);
        // Searched by object, not by id: the map's key is the run's id, while the message may
        // carry the server's by now. Finding nothing is a success, as no write is outstanding.
        auto found = std::find_if(mKeptFinalStates.begin(), mKeptFinalStates.end(),
                                  [&](const auto& kept) { return kept.second == message; });
        if (found == mKeptFinalStates.end()) return true;
        runId = found->first;
    }
    if (!mDatabase->updateAnsweredMessage(runId, message)) return false;
    std::lock_guard<std::mutex> lock(mFinalStateMutex);
    auto found = mKeptFinalStates.find(runId);
    if (found != mKeptFinalStates.end() && found->second == message) mKeptFinalStates.erase(found);
    return true;
}

// Runs on the timer. With nothing left it clears the scheduled mark and sets the delay back to the
// first, so the next refused state arms a new pass. Otherwise the mark stays set, the delay grows
// and the same timer is armed again.
void KXChatManager::retryKeptFinalStates(uint64_t generation) {
    writeKeptFinalStates();
    KXTimer* timer = nullptr;
    std::chrono::milliseconds delay{0};
    size_t left = 0;
    std::function<void(size_t)> probe;
    {
        std::lock_guard<std::mutex> lock(mFinalStateMutex);
        probe = mFinalStatePassProbe;
        left = mKeptFinalStates.size();
        if (left == 0) {
            mFinalStatePassScheduled = false;
            mFinalStateNextDelay = mFinalStateRetryDelay.load();
        } else {
            delay = mFinalStateNextDelay;
            mFinalStateNextDelay = std::min(delay * 2, mFinalStateRetryDelayCap.load());
            timer = mFinalStateTimer.get();
        }
    }
    // Called without mFinalStateMutex, so the probe may use methods that take it, and before the
    // next pass is armed.
    if (probe) probe(left);
    if (!timer) return;
    // A stop since this pass began (a logout's flush, the destructor) holds: no next pass. From the
    // timer's own callback the start returns at once, and the next run follows this one.
    std::lock_guard<std::mutex> arm(mFinalStateArmMutex);
    if (generation == mFinalStateGeneration) startFinalStatePass(*timer, delay, left, generation);
}

// The order matters: first the new generation, so that no pass arms another, then the cancel, then
// one last write on this thread. What the store still refuses is logged and dropped, and the retry
// state is set back as if nothing had ever been kept.
void KXChatManager::flushKeptFinalStates() {
    // Also with nothing kept: a pass under way may still be about to start the next one.
    (void)stopFinalStatePasses();
    KXTimer* timer = nullptr;
    {
        std::lock_guard<std::mutex> lock(mFinalStateMutex);
        timer = mFinalStateTimer.get();
    }
    // Cancelled with neither lock held, because a pass under way takes both before it ends.
    if (timer) timer->cancel();
    writeKeptFinalStates();
    std::lock_guard<std::mutex> lock(mFinalStateMutex);
    for (const auto& kept : mKeptFinalStates) {
        errorLog() << "onDestroy: the store refused a final state once more, not written: "
                   << kept.second->msgId() << " (row " << kept.first << ", status "
                   << static_cast<int>(kept.second->status()) << ")";
    }
    mKeptFinalStates.clear();
    mFinalStatePassScheduled = false;
    mFinalStateNextDelay = mFinalStateRetryDelay.load();
}

// ---- sendMessage and resendMessage --------------------------------------------------------------

// The checks both entries share: validity (500: no id, no body, no recipient or a chat type the
// service does not route, which no server answer would ever settle), login (201), the sender
// (filled in when empty; another user's name is refused with 500, as nothing would ever report
// it), the pool (a message whose id is in it already is being sent: nothing more happens).
bool KXChatManager::prepareSend(const std::shared_ptr<KXMessage>& message) {
    if (!message) {
        errorLog() << "sendMessage: no message";
        return false;
    }
    const auto chatType = message->chatType();
    if (message->msgId().empty() || message->bodies().empty() || message->to().empty() ||
        (chatType != KXMessage::SINGLE && chatType != KXMessage::GROUP && chatType != KXMessage::CHATROOM)) {
        callbackError(message->callback(), message, std::make_shared<KXError>(KXError::MESSAGE_INVALID), false);
        return false;
    }
    if (!mSessionManager->isLoggedIn()) {
        callbackError(message->callback(), message, std::make_shared<KXError>(KXError::USER_NOT_LOGIN), false);
        return false;
    }
    // Filled in before the check below, so an unset sender passes through the same test as a given
    // one.
    if (message->from().empty()) message->setFrom(mConfigManager->loginInfo().loginUser());
    if (!isLoginUser(message->from())) {
        errorLog() << "sendMessage: " << message->msgId() << " from another user: " << message->from();
        callbackError(message->callback(), message, std::make_shared<KXError>(KXError::MESSAGE_INVALID), false);
        return false;
    }
    return true;
}

// Messages with attachments go to a queue of their own, so a long upload does not hold up plain
// ones. The task holds the message alive. A queue that takes no task fails the send right here, on
// the caller's thread.
void KXChatManager::queueSend(const std::shared_ptr<KXMessage>& message) {
    auto& queue = hasAttachmentBody(*message) ? mSlowMessageQueue : mFastMessageQueue;
    if (!queue->addTask([this, message] { asyncSendMessage(message); })) failUnqueuedSend(message);
}

void KXChatManager::failUnqueuedSend(const std::shared_ptr<KXMessage>& message) {
    const std::string runId = message->msgId();
    // The final status is stored over the row the conversation writes behind, so after it.
    RowState row = isCommandMessage(message) ? RowState::kStored : RowState::kPending;
    (void)waitForRow(row, runId);
    // A refused row outweighs the missing thread: the report is then DATABASE_ERROR, otherwise
    // GENERAL_ERROR.
    const SendEnd end = row == RowState::kRefused ? SendEnd::kNotStored : SendEnd::kNoThread;
    std::shared_ptr<KXError> report;
    bool success = false;
    if (!finishRun(runId, message, end, 0, report, success)) return;
    reportSendEnd(message, end, report, success, isCommandMessage(message));
}

void KXChatManager::sendMessage(const std::shared_ptr<KXMessage>& message) {
    static_cast<void>(startSend(message, false));
}

void KXChatManager::resendMessage(const std::shared_ptr<KXMessage>& message) {
    static_cast<void>(startSend(message, true));
}

// True means the outcome has been reported or is left to the run; false means this call will bring
// no report, because the message was missing or its id was being sent already. The pool is entered
// before anything is stored, so a second call for the same id changes nothing.
bool KXChatManager::startSend(const std::shared_ptr<KXMessage>& message, bool resend) {
    // A refusal of prepareSend is reported, but for a missing message.
    if (!prepareSend(message)) return message != nullptr;
    if (!insertMessageToPool(message)) {
        errorLog() << (resend ? "resendMessage: " : "sendMessage: ") << message->msgId() << " is being sent already";
        return false;
    }
    if (!resend) {
        if (!isCommandMessage(message)) insertMessageToConversation(message, true);
        // A first send is DELIVERING before it is queued, so the worker announces no change. A
        // resend keeps its old status here, and the worker changes it and reports that.
        message->setStatus(KXMessage::DELIVERING);
    }
    // A message whose row the store refused before is stored now, or the send fails again.
    if (!isCommandMessage(message) && mDatabase && !mDatabase->isMessageAlreadyExist(message->msgId())) {
        insertMessageToConversation(message, true);
    }
    queueSend(message);
    return true;
}

// ---- the send worker -----------------------------------------------------------------------------

// Waits for the link when it is down; false when no link came (loggedOut: because of a logout).
bool KXChatManager::connectionWait(bool allowReconnect, bool& loggedOut) {
    loggedOut = false;
    if (mSessionManager->isConnected()) return true;
    const auto result = reconnectWait(allowReconnect);
    if (result == KXSessionManager::LOGGED_OUT) {
        loggedOut = true;
        // Kept apart from other failures, since a caller gives up on a logout but tries again when
        // no link came.
        return false;
    }
    return result == KXSessionManager::CONNECTED;
}

KXSessionManager::KXConnectResult KXChatManager::reconnectWait(bool reconnect) {
    // The session hands an outcome only to a wait already begun: the ticket taken before the
    // reconnect keeps a link that comes up before the wait from being missed.
    const uint64_t ticket = mSessionManager->connectTicket();
    if (reconnect) {
        mSessionManager->reconnect();
    } else if (mSessionManager->isConnected()) {
        return KXSessionManager::CONNECTED;
    }
    const auto result = mSessionManager->waitConnectToServer(mConnectWaitSeconds.load(), ticket);
    // An outcome of an earlier try, or none, while the link is up by now: the link counts.
    if ((result == KXSessionManager::FAILED || result == KXSessionManager::TIMEOUT) &&
        mSessionManager->isConnected()) {
        return KXSessionManager::CONNECTED;
    }
    return result;
}

// Runs a send on its queue's thread. Up to two passes see to the link and the uploads; the first
// to get through calls sendAttempts, which has two attempts of its own, and attempted then ends
// the loop so the two counts do not multiply. runId is noted first because the answer may rename
// the message.
void KXChatManager::asyncSendMessage(const std::shared_ptr<KXMessage>& message) {
    const std::string runId = message->msgId();
    bool restarted = false;
    {
        // A run that a logout settled while it was queued was failed and reported: it stays so.
        std::lock_guard<std::recursive_mutex> lock(mSendingMessages.getMutex());
        auto pooled = mSendingMessages.find(runId);
        if (pooled == mSendingMessages.end() || pooled->second != message) return;
        if (message->status() != KXMessage::DELIVERING) {
            message->setStatus(KXMessage::DELIVERING);
            restarted = true;
        }
    }
    // Reported after the pool's lock is released, so the application's callback does not run under
    // it.
    if (restarted) callbackMessageStatusChanged(message, std::make_shared<KXError>(KXError::NO_ERROR));
    const std::string domain = message->chatType() != KXMessage::SINGLE ? mGroupDomain : std::string();
    const std::string sender = message->from();
    // The row is written behind by the conversation; the worker waits for it (waitForRow) before
    // it first changes the message, sends it or stores its end, so the steps before overlap the
    // row's commit. A message the store did not take is never sent: nothing would keep its state.
    RowState row = isCommandMessage(message) ? RowState::kStored : RowState::kPending;

    SendEnd end = SendEnd::kGaveUp;
    int answerCode = 0;
    int passes = 2;
    bool reconnectRequest = true;
    bool stop = false;
    bool attempted = false;
    while (!attempted && end == SendEnd::kGaveUp && passes > 0) {
        errorLog() << "asyncSendMessage: " << runId << " retry = " << passes;
        --passes;
        if (!isLoginUser(sender)) {
            errorLog() << "asyncSendMessage before upload attachments failed: user not login";
            end = SendEnd::kLoggedOut;
            break;
        }
        if (!mSessionManager->isConnected()) {
            // One pass at most asks for a reconnect. After a wait that brought no link, the second
            // pass waits again without asking.
            const bool mayReconnect = reconnectRequest && mSessionManager->connectState() == 0;
            bool loggedOut = false;
            if (!connectionWait(mayReconnect, loggedOut)) {
                if (loggedOut) {
                    errorLog() << "asyncSendMessage before upload attachments wait connect failed, user logout";
                    end = SendEnd::kLoggedOut;
                    break;
                }
                errorLog() << "asyncSendMessage before upload attachments wait connect timeout or "
                              "disconnected, try again";
                reconnectRequest = false;
                continue;
            }
        }
        auto configs = chatConfigs();
        if (configs && configs->getTransferAttachments()) {
            // An upload writes the bodies' remote paths: not while the row is being encoded.
            if (hasAttachmentBody(*message) && !waitForRow(row, runId)) {
                end = SendEnd::kNotStored;
                break;
            }
            bool uploadLoggedOut = false;
            // The second argument is true on the first pass and false on the last, when passes has
            // reached 0. With stop set the loop ends and no further pass is made.
            if (!uploadAttachments(message, passes != 0, stop, &uploadLoggedOut)) {
                if (uploadLoggedOut) end = SendEnd::kLoggedOut;
                if (stop) break;
                continue;
            }
        }
        reconnectRequest = false;
        attempted = true;

        end = sendAttempts(message, runId, sender, domain, answerCode, row);
    }

    // The receive thread has stored and reported this run already, so nothing is left to do here.
    if (end == SendEnd::kFinishedOnAnswer) return;
    // The end is stored only once the row's write is over, whatever came of it.
    (void)waitForRow(row, runId);
    // The end. One final report per message: only the step that takes the message out of the pool
    // reports.
    std::shared_ptr<KXError> report;
    bool success = false;
    if (!finishRun(runId, message, end, answerCode, report, success)) return;
    reportSendEnd(message, end, report, success, isCommandMessage(message));
}

// Settles a run: takes it out of the pool, sets the status, picks the report and stores the state,
// all under the pool's lock, so others who take that lock see the run either open or complete.
// False means somebody else settled it, and the caller must report nothing. The callbacks are left
// to reportSendEnd, after the lock.
bool KXChatManager::finishRun(const std::string& runId, const std::shared_ptr<KXMessage>& message, SendEnd end,
                              int answerCode, std::shared_ptr<KXError>& report, bool& success) {
    const bool command = isCommandMessage(message);
    {
        std::lock_guard<std::recursive_mutex> lock(mSendingMessages.getMutex());
        if (!takeFromPool(runId, message)) return false;
        if (end == SendEnd::kLoggedOut) {
            message->setStatus(KXMessage::FAIL);
            report = std::make_shared<KXError>(KXError::USER_NOT_LOGIN);
        } else if (end == SendEnd::kAnswered && answerCode <= 0) {
            message->setStatus(KXMessage::SUCCESS);
            success = true;
        } else if (end == SendEnd::kAnswered) {
            message->setStatus(KXMessage::FAIL);
            report = std::make_shared<KXError>(answerCode);
        } else if (end == SendEnd::kNotStored) {
            message->setStatus(KXMessage::FAIL);
            report = std::make_shared<KXError>(KXError::DATABASE_ERROR);
        } else if (end == SendEnd::kNoThread) {
            // Neither the link nor the server nor the store failed: the general error, as a
            // Promise twin that gets no thread reports.
            message->setStatus(KXMessage::FAIL);
            report = std::make_shared<KXError>(KXError::GENERAL_ERROR);
        } else if (message->status() == KXMessage::DELIVERING) {
            message->setStatus(KXMessage::FAIL);
            report = std::make_shared<KXError>(KXError::SERVER_NOT_REACHABLE);
        }
        // Commands have no row, and with kNotStored the store refused it, so there is nothing to
        // update.
        if (!command && mDatabase && end != SendEnd::kNotStored) {
            // A message renamed by the answer, or by a late one whose rename the store refused,
            // has its row under the run's id still: the rename goes with the state.
            const bool stored = mDatabase->updateAnsweredMessage(runId, message);
            // The report stands: after an answer the server has the message, and a failure would
            // have the application send it a second time. Its final state is kept until stored.
            if (!stored) {
                errorLog() << "asyncSendMessage: the store refused the final state of " << message->msgId()
                           << " (status " << static_cast<int>(message->status()) << ")";
                // Just a success is kept for another try; a refused failure is logged and left.
                if (success) keepRefusedFinalState(runId, message);
            }
        }
    }
    return true;
}

// Has to come before the frame is handed over, or an answer that overtakes the hand-over finds
// nobody waiting and only renames the message. The value turns true when finishOnAnswer has
// settled the run.
void KXChatManager::enterAnswerWait(const std::string& runId) {
    std::lock_guard<std::recursive_mutex> lock(mSendingMessages.getMutex());
    mAnswerWaits[runId] = false;
}

// Ends what enterAnswerWait began, on each way out of an attempt. True means the receive thread
// has finished the run, and the worker must neither send again nor report.
bool KXChatManager::leaveAnswerWait(const std::string& runId) {
    std::lock_guard<std::recursive_mutex> lock(mSendingMessages.getMutex());
    auto found = mAnswerWaits.find(runId);
    if (found == mAnswerWaits.end()) return false;
    const bool finished = found->second;
    mAnswerWaits.erase(found);
    return finished;
}

// Runs on the receive thread and spares the worker the final step. It returns false, leaving the
// run as it is, when no worker is waiting, the wait was already served or the run has left the
// pool.
bool KXChatManager::finishOnAnswer(const std::string& runId, const protocol::SyncDL& reply) {
    std::shared_ptr<KXMessage> message;
    std::shared_ptr<KXError> report;
    bool success = false;
    {
        // The claim and the final step are one step under the pool's lock: a worker whose wait
        // ends meanwhile (a time-out, a cancel) sees the run either finished or still its own.
        std::lock_guard<std::recursive_mutex> lock(mSendingMessages.getMutex());
        auto waiting = mAnswerWaits.find(runId);
        if (waiting == mAnswerWaits.end() || waiting->second) return false;
        auto pooled = mSendingMessages.find(runId);
        if (pooled == mSendingMessages.end()) return false;
        message = pooled->second;
        // An id that differs from the run's was set by an earlier answer, say to the first of two
        // frames, and stays. A server id of 0 brings no new name either.
        if (message->msgId() == runId && reply.serverId() != 0) {
            message->setMsgId(KXTimeUtil::strTimestamp(static_cast<int64_t>(reply.serverId())));
            if (reply.serverTime() != 0) message->setTimestamp(static_cast<int64_t>(reply.serverTime()));
        }
        // Called with the run's id, not the new one, because both the pool's key and the row still
        // have it.
        if (!finishRun(runId, message, SendEnd::kAnswered, 0, report, success)) return false;
        waiting->second = true;
    }
    reportSendEnd(message, SendEnd::kAnswered, report, success, isCommandMessage(message));
    return true;
}

// Flushes the writes behind and looks the row up once per run: row keeps the outcome, so later
// calls return at once. Without a database the row counts as stored, and the send goes on.
bool KXChatManager::waitForRow(RowState& row, const std::string& runId) {
    if (row == RowState::kPending) {
        mConversationManager->flushWrites();
        row = !mDatabase || mDatabase->isMessageAlreadyExist(runId) ? RowState::kStored : RowState::kRefused;
        if (row == RowState::kRefused) {
            errorLog() << "asyncSendMessage: " << runId << " not sent, the store refused its row";
        }
    }
    return row != RowState::kRefused;
}

// Makes up to two attempts to get the frame out and answered. The wire is built anew each time but
// takes its meta id from runId, so an answer to the first frame also settles the second attempt. A
// lost link, a cancelled wait and a time-out use up an attempt; a logout, a refused row and an
// answer end the method at once.
KXChatManager::SendEnd KXChatManager::sendAttempts(const std::shared_ptr<KXMessage>& message,
                                                   const std::string& runId, const std::string& sender,
                                                   const std::string& domain, int& answerCode,
                                                   RowState& row) {
    int attempts = 2;
    while (attempts > 0) {
        errorLog() << "asyncSendMessage: " << runId << " trackerRetry = " << attempts;
        --attempts;
        int code = 0;
        if (!isLoginUser(sender)) {
            errorLog() << "asyncSendMessage before send message failed: user logout";
            return SendEnd::kLoggedOut;
        }
        if (!mSessionManager->isConnected()) {
            bool loggedOut = false;
            if (!connectionWait(true, loggedOut)) {
                if (loggedOut) {
                    errorLog() << "asyncSendMessage before send message wait connect failed, user logout";
                    return SendEnd::kLoggedOut;
                }
                errorLog() << "asyncSendMessage before send message wait connect timeout or disconnected, "
                              "try again";
                continue;
            }
        }
        auto appKeyConfigs = chatConfigs();
        const std::string appKey = appKeyConfigs ? appKeyConfigs->getAppKey() : std::string();
        const protocol::JID to = KXJidUtil::jidFromFullString(message->to(), appKey, domain);
        protocol::Message wire(to, nullptr, static_cast<uint64_t>(KXTimeUtil::intTimestamp(runId)));
        wire.setFrom(protocol::JID(message->from(), "", domain, mConfigManager->clientResource()));
        if (!waitForRow(row, runId)) return SendEnd::kNotStored;
        // Replaces a full address by its user name, so the body's recipient, the recall and the
        // conversation see the short form. It changes the message, hence the wait for the row
        // before it.
        message->setTo(to.userName());
        translateMessage(message, wire, domain);

        std::unique_ptr<KXSemaphoreTracker::KXPendingWait> pending;
        enterAnswerWait(runId);
        if (!handOver(wire, runId, pending)) {
            // Even with this frame not sent, a late answer to the frame before may have finished
            // the run in the meantime.
            if (leaveAnswerWait(runId)) return SendEnd::kFinishedOnAnswer;
            // The frame never left: as good as a lost link.
            errorLog() << "asyncSendMessage after send message connect or disconnect, try again: "
                       << attempts;
            continue;
        }
        const auto result = pending->wait(code, mSendAckWaitMs.load());
        pending.reset();
        forgetWait(runId);
        // Asked before the result is looked at: an answer can arrive just as the wait times out,
        // and going by the time-out would send a delivered message again.
        if (leaveAnswerWait(runId)) return SendEnd::kFinishedOnAnswer;
        if (result == KXSemaphoreTracker::CANCELLED) {
            if (code == -1) {
                errorLog() << "asyncSendMessage after send message failed, user logout";
                return SendEnd::kLoggedOut;
            }
            errorLog() << "asyncSendMessage after send message connect or disconnect, try again: "
                       << attempts;
            continue;
        }
        if (result == KXSemaphoreTracker::TIMEOUT) {
            errorLog() << "asyncSendMessage after send message wait server ack timeout, reconnect and then "
                          "try again: "
                       << attempts;
            const auto connected = reconnectWait(true);
            if (connected == KXSessionManager::LOGGED_OUT) {
                errorLog() << "asyncSendMessage after send message wait connect failed, user logout";
                return SendEnd::kLoggedOut;
            }
            // A link that did not come back is only logged. The next attempt, if one is left,
            // checks the link and waits for it itself.
            if (connected != KXSessionManager::CONNECTED) {
                errorLog() << "asyncSendMessage after send message wait connect timeout or disconnected, try "
                              "again";
            }
            continue;
        }
        if (code > 0) errorLog() << "asyncSendMessage failed, error: " << code;
        answerCode = code;
        return SendEnd::kAnswered;
    }
    return SendEnd::kGaveUp;
}

// Runs with no pool lock held, after finishRun returned true. An empty report without success
// calls nothing back. After a logout the conversation is left alone.
void KXChatManager::reportSendEnd(const std::shared_ptr<KXMessage>& message, SendEnd end,
                                  const std::shared_ptr<KXError>& report, bool success, bool command) {
    if (success) {
        callbackSuccess(message->callback(), message, false);
    } else if (report) {
        callbackError(message->callback(), message, report, false);
    }
    // A message without a row is not folded into its conversation's figures.
    if (command || end == SendEnd::kLoggedOut || end == SendEnd::kNotStored) return;
    if (auto conversation = getConversationOfMessage(message, false)) {
        (void)conversation->conversationPrivate()->updateConversation({message}, false);
    } else {
        (void)getConversationOfMessage(message, true);
    }
}

// ---- the server's answer -------------------------------------------------------------------------

int KXChatManager::resultCodeForStatus(const protocol::Status* status, int chatTypeOfMessage) {
    if (!status || status->statusCode() == 0) return 0;
    const std::string& reason = status->reason();
    switch (status->statusCode()) {
        case 1:
            if (reason == "blocked") {
                if (chatTypeOfMessage < 0) return 0;
                if (chatTypeOfMessage == KXMessage::GROUP) return KXError::GROUP_PERMISSION_DENIED;
                if (chatTypeOfMessage == KXMessage::CHATROOM) return KXError::CHATROOM_PERMISSION_DENIED;
                return KXError::USER_PERMISSION_DENIED;
            }
            if (reason == "group not found") return KXError::GROUP_NOT_EXIST;
            if (reason == "not in group or chatroom") return KXError::GROUP_NOT_JOINED;
            if (reason == "exceed recall time limit") return KXError::MESSAGE_RECALL_TIME_LIMIT;
            if (reason == "message recall disabled") return KXError::SERVICE_NOT_ENABLED;
            return KXError::SERVER_UNKNOWN_ERROR;
        case 15:
            return KXError::USER_MUTED;
        case 7:
            return reason == "sensitive words" ? KXError::MESSAGE_INCLUDE_ILLEGAL_CONTENT
                                               : KXError::SERVER_UNKNOWN_ERROR;
        default:
            return KXError::SERVER_UNKNOWN_ERROR;
    }
}

// Takes in the answers to sends, pulls and recalls, told apart by the wait registered under the
// answered meta id. An error status changes no message here: the code goes to the waiting thread
// through notify, and that thread settles its own request.
void KXChatManager::handleSync(const protocol::SyncDL& reply) {
    const std::string answered = KXTimeUtil::strTimestamp(static_cast<int64_t>(reply.metaId()));
    const protocol::Status* status = reply.status();
    int code = 0;
    if (status && status->statusCode() != 0) {
        int chatType = -1;
        // The chat type matters for this one reason alone, so other errors are spared the look-up,
        // which may reach the store.
        if (status->statusCode() == 1 && status->reason() == "blocked") {
            if (auto message = findMessage(answered)) chatType = message->chatType();
        }
        code = resultCodeForStatus(status, chatType);
    } else if (!reply.isRoam()) {
        // Only a send still under way takes the answer: a late or repeated one changes nothing.
        std::shared_ptr<KXMessage> message;
        synchronize(mSendingMessages, [&] {
            auto it = mSendingMessages.find(answered);
            if (it != mSendingMessages.end()) message = it->second;
        });
        // A worker waiting for it has the run finished here, which spares a second commit and the
        // worker's wake-up before the report; otherwise (a wait already over) the rename alone.
        const bool finished = message && finishOnAnswer(answered, reply);
        // No worker was waiting, for instance between two attempts. The message takes the server's
        // id but stays in the pool under the run's, so the next attempt can still finish it. A
        // repeated answer no longer matches the id and changes nothing.
        if (!finished && message && message->msgId() == answered && reply.serverId() != 0) {
            updateMessageId(message, KXTimeUtil::strTimestamp(static_cast<int64_t>(reply.serverId())));
            if (reply.serverTime() != 0) message->setTimestamp(static_cast<int64_t>(reply.serverTime()));
        }
        // This reason comes with status code 0, so it is logged while the send still counts as
        // delivered.
        if (status && status->reason() == "blocked by mod_antispam") {
            errorLog() << "message: " << answered << " was blocked by anti-spam";
        }
    } else {
        // Processed before the pull's wait ends, so the fetch finds the page, key and is-last.
        processRoamingSync(reply);
    }
    (void)mSemaphoreTracker->notify(answered, code);
}

// ---- recall --------------------------------------------------------------------------------------

void KXChatManager::recallMessage(const std::shared_ptr<KXMessage>& message, KXError& error) {
    asyncRecallMessage(message, error);
}

// Blocks the calling thread until the answer or mRecallWaitMs, and puts the outcome into error. A
// message that was received, or whose status is not SUCCESS, is refused before anything goes out.
// The local copy is removed only after the server has agreed, so a failed recall leaves it in
// place.
void KXChatManager::asyncRecallMessage(const std::shared_ptr<KXMessage>& message, KXError& error) {
    if (!message) {
        error.setErrorCode(KXError::MESSAGE_INVALID);
        return;
    }
    errorLog() << "asyncRecallMessage: " << message->msgId();
    if (message->msgDirection() == KXMessage::RECEIVE || message->msgId().empty() ||
        message->status() != KXMessage::SUCCESS) {
        error.setErrorCode(KXError::MESSAGE_INVALID);
        return;
    }
    if (!mSessionManager->isLoggedIn()) {
        error.setErrorCode(KXError::USER_NOT_LOGIN);
        return;
    }
    if (!mSessionManager->isConnected()) {
        error.setErrorCode(KXError::SERVER_NOT_REACHABLE);
        return;
    }
    const std::string domain = message->chatType() != KXMessage::SINGLE ? mGroupDomain : std::string();
    protocol::Message request(protocol::JID(message->to(), "", domain, ""), nullptr);
    auto* body = new protocol::MessageBody(protocol::MessageBody::RECALL, protocol::JID(message->from()),
                                           protocol::JID(message->to()),
                                           static_cast<uint64_t>(KXTimeUtil::intTimestamp(message->msgId())));
    request.setMessageBody(body);
    // The request has a meta id of its own, and its answer is waited for under that; the id of the
    // message to withdraw travels in the body.
    const std::string key = KXTimeUtil::strTimestamp(static_cast<int64_t>(request.metaId()));
    std::unique_ptr<KXSemaphoreTracker::KXPendingWait> pending;
    int code = 0;
    // Starts as CANCELLED so that a frame that never left is reported like a lost link, as
    // SERVER_NOT_REACHABLE.
    KXSemaphoreTracker::Result result = KXSemaphoreTracker::CANCELLED;
    if (handOver(request, key, pending)) {
        result = pending->wait(code, mRecallWaitMs.load());
        pending.reset();
        forgetWait(key);
    }
    if (result != KXSemaphoreTracker::NOTIFIED) {
        errorLog() << "asyncRecallMessage failed, error: " << code << " result:" << static_cast<int>(result);
        error.setErrorCode(KXError::SERVER_NOT_REACHABLE);
        return;
    }
    if (code > 0) {
        errorLog() << "asyncRecallMessage failed, error: " << code << " result:" << static_cast<int>(result);
        error.setErrorCode(code);
        return;
    }
    // Without a store there is no row to delete, so the removal counts as done unless a
    // conversation reports otherwise.
    bool removed = !mDatabase;
    // A final state still kept is written first: only then is the row found under the server's id.
    if (!writeKeptFinalStateOf(message)) {
        // The row still has the run's id, so a removal by the server's id would miss it.
        removed = false;
    } else {
        auto conversation = mConversationManager->conversationWithType(
            message->conversationId(), conversationTypeFromMessageChatType(message->chatType()), true, true);
        if (conversation) {
            removed = conversation->removeMessage(message);
        } else if (mDatabase) {
            removed = mDatabase->removeMessage(message->msgId());
        }
    }
    if (!removed) {
        // Withdrawn on the server, still held here: the caller hears it, and a second recall
        // tries the removal again.
        errorLog() << "asyncRecallMessage: " << message->msgId()
                   << " recalled, but the store refused its removal";
        error.setErrorCode(KXError::DATABASE_ERROR);
        return;
    }
    error.setErrorCode(KXError::NO_ERROR);
}

// ---- outgoing translation ------------------------------------------------------------------------

void KXChatManager::translateMessage(const std::shared_ptr<KXMessage>& message, protocol::Message& wire,
                                     const std::string& /*domain*/) {
    // One-to-one chat is the default. History pulls pass through here too, with a request built
    // for the purpose.
    protocol::MessageBody::Type type = protocol::MessageBody::CHAT;
    if (message->chatType() == KXMessage::GROUP) type = protocol::MessageBody::GROUPCHAT;
    if (message->chatType() == KXMessage::CHATROOM) type = protocol::MessageBody::CHATROOM;
    if (message->from().empty()) message->setFrom(mConfigManager->loginInfo().loginUser());

    auto* body = new protocol::MessageBody(type, protocol::JID(message->from()), protocol::JID(message->to()),
                                           static_cast<protocol::MessageBodyContent*>(nullptr));
    if (message->isNeedGroupAck()) body->setNeedGroupAck(true);

    addSentContents(message, wire, body);
    addSentExts(message, body);
    wire.setMessageBody(body);
}

// Adds one wire content per body, in their order. The kind is checked before anything is
// allocated, and a null body or one outside TEXT to COMMAND is left out without a word. The
// content type is the kind cast by number, so both enums have to agree over that range. Remote
// paths are taken as they stand, which is why uploads come before this.
void KXChatManager::addSentContents(const std::shared_ptr<KXMessage>& message, protocol::Message& wire,
                                   protocol::MessageBody* body) {
    using Content = protocol::MessageBodyContent;
    for (const auto& item : message->bodies()) {
        if (!item) continue;
        const auto kind = item->type();
        if (kind < KXMessageBody::TEXT || kind > KXMessageBody::COMMAND) continue;
        auto* content = new Content(static_cast<Content::ContentType>(kind));
        switch (kind) {
            case KXMessageBody::TEXT:
                content->setText(item->cast<KXTextMessageBody>()->text());
                break;
            case KXMessageBody::IMAGE: {
                auto* image = item->cast<KXImageMessageBody>();
                content->setDisplayName(image->displayName());
                content->setRemotePath(image->remotePath());
                content->setSecretKey(image->secretKey());
                content->setFileLength(low32(image->fileLength()));
                content->setThumbnailDisplayName(image->thumbnailDisplayName());
                content->setThumbnailSize(Content::Size(image->thumbnailSize().width, image->thumbnailSize().height));
                content->setSize(Content::Size(image->size().width, image->size().height));
                break;
            }
            case KXMessageBody::VIDEO: {
                auto* video = item->cast<KXVideoMessageBody>();
                content->setDisplayName(video->displayName());
                content->setRemotePath(video->remotePath());
                content->setSecretKey(video->secretKey());
                content->setFileLength(low32(video->fileLength()));
                content->setThumbnailRemotePath(video->thumbnailRemotePath());
                content->setThumbnailSecretKey(video->thumbnailSecretKey());
                content->setDuration(static_cast<uint32_t>(video->duration()));
                content->setSize(Content::Size(video->size().width, video->size().height));
                break;
            }
            case KXMessageBody::LOCATION: {
                auto* location = item->cast<KXLocationMessageBody>();
                content->setLatitude(location->latitude());
                content->setLongitude(location->longitude());
                content->setAddress(location->address());
                break;
            }
            case KXMessageBody::VOICE: {
                auto* voice = item->cast<KXVoiceMessageBody>();
                content->setDisplayName(voice->displayName());
                content->setRemotePath(voice->remotePath());
                content->setSecretKey(voice->secretKey());
                content->setFileLength(low32(voice->fileLength()));
                content->setDuration(static_cast<uint32_t>(voice->duration()));
                break;
            }
            case KXMessageBody::FILE: {
                auto* file = item->cast<KXFileMessageBody>();
                content->setDisplayName(file->displayName());
                content->setRemotePath(file->remotePath());
                content->setSecretKey(file->secretKey());
                content->setFileLength(low32(file->fileLength()));
                break;
            }
            case KXMessageBody::COMMAND: {
                auto* command = item->cast<KXCmdMessageBody>();
                // The route belongs to the frame, not to the content, so a single command marked
                // like this sets it for the whole message.
                if (command->isDeliverOnlineOnly()) wire.setRouteType(protocol::Meta::ROUTE_ONLINE_ONLY);
                content->setAction(command->action());
                for (const auto& param : command->params()) {
                    content->addCommandParam(new protocol::KeyValue(param.first, param.second));
                }
                break;
            }
        }
        body->addContent(content);
    }
}

// The casts pick the KeyValue constructor of the width the wire uses. Attributes that are null or
// of a type not listed are not sent.
void KXChatManager::addSentExts(const std::shared_ptr<KXMessage>& message, protocol::MessageBody* body) {
    const auto ext = message->ext();
    for (const auto& entry : ext.get()) {
        const auto& value = entry.second;
        if (!value) continue;
        const std::string& key = entry.first;
        protocol::KeyValue* pair = nullptr;
        switch (value->type()) {
            case KXAttributeValue::BOOL:
                pair = new protocol::KeyValue(key, value->value<bool>());
                break;
            case KXAttributeValue::INT:
                pair = new protocol::KeyValue(key, static_cast<int32_t>(value->value<int>()));
                break;
            case KXAttributeValue::UINT:
                pair = new protocol::KeyValue(key, static_cast<uint32_t>(value->value<unsigned int>()));
                break;
            case KXAttributeValue::INT64:
                pair = new protocol::KeyValue(key, static_cast<int64_t>(value->value<long long>()));
                break;
            case KXAttributeValue::FLOAT:
                pair = new protocol::KeyValue(key, value->value<float>());
                break;
            case KXAttributeValue::DOUBLE:
                pair = new protocol::KeyValue(key, value->value<double>());
                break;
            case KXAttributeValue::STRING:
                pair = new protocol::KeyValue(key, value->value<std::string>());
                break;
            case KXAttributeValue::JSONSTRING:
                pair = new protocol::KeyValue(key, value->value<std::string>());
                // Built like a plain string, so the type has to be set afterwards, or the pair
                // would go out as an ordinary STRING.
                pair->setValueType(protocol::KeyValue::JSON_STRING);
                break;
            default:
                break;
        }
        if (pair) body->addExt(pair);
    }
}

// False means the body has no file and neither path was touched. Just a video writes
// thumbnailLocalPath; for the other kinds the caller's value stays, so it should be empty
// beforehand.
bool KXChatManager::attachmentLocalPathFromBody(const std::shared_ptr<KXMessageBody>& body, std::string& localPath,
                                                std::string& thumbnailLocalPath) {
    if (!body) return false;
    switch (body->type()) {
        case KXMessageBody::IMAGE:
        case KXMessageBody::VOICE:
        case KXMessageBody::FILE:
            localPath = body->cast<KXFileMessageBody>()->localPath();
            return true;
        case KXMessageBody::VIDEO:
            localPath = body->cast<KXVideoMessageBody>()->localPath();
            thumbnailLocalPath = body->cast<KXVideoMessageBody>()->thumbnailLocalPath();
            return true;
        default:
            return false;
    }
}

// For an image, size is written even when false is returned: a thumbnail of 0 by 120 fills it in
// and still counts as unset. For other bodies size is untouched.
bool KXChatManager::attachmentThumbnailSizeFromBody(const std::shared_ptr<KXMessageBody>& body,
                                                    KXImageMessageBody::Size& size) {
    if (!body || body->type() != KXMessageBody::IMAGE) return false;
    size = body->cast<KXImageMessageBody>()->thumbnailSize();
    return size.width > 0 && size.height > 0;
}

}  // namespace kalvexo
