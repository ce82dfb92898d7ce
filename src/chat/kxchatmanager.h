#ifndef KALVEXO_KXCHATMANAGER_H
#define KALVEXO_KXCHATMANAGER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <tuple>
#include <vector>

#include "chat/kxchatmanagerinterface.h"
#include "chat/kxchatmanagerlistener.h"
#include "chat/kxconversationmanager.h"
#include "chat/kxconversationmanagerlistener.h"
#include "chat/kxencryptproviderinterface.h"
#include "chat/kxgroupfacts.h"
#include "config/kxconfigmanager.h"
#include "model/kxchatroom.h"
#include "model/kxgroup.h"
#include "model/message/kximagemessagebody.h"
#include "protocol/chatclient.h"
#include "protocol/handlers.h"
#include "protocol/message.h"
#include "runtime/kxcallback.h"
#include "runtime/kxerror.h"
#include "runtime/kxhttprequest.h"
#include "runtime/kxmanagerbase.h"
#include "runtime/kxsemaphoretracker.h"
#include "runtime/kxtaskqueue.h"
#include "runtime/kxtimer.h"
#include "session/kxconnectionlistener.h"
#include "session/kxsessionmanager.h"
#include "kxstl.h"

namespace kalvexo {

class KXDatabase;
class KXRoamingMessageObject;

// The messaging manager: sends messages (waits for the link and the server's acknowledgement,
// retries), reports results, recalls and resends, turns wire messages into messages and back,
// stores and reports received batches, sends delivery and read acknowledgements, and holds the
// conversation manager. One per client, owned by the facade, built after the session manager
// (which it borrows, with its protocol client and callback thread) and living across logins.
//
// Threads: the application's thread (the interface), "FastMessageQueue" (one worker) and
// "SlowMessageQueue" (two) for sends and read acknowledgements, the session's receive thread
// ("ConnectionTaskQueue": handleMessageList, handleSync, which also finishes a send whose worker
// waits for that answer, the link events of LinkWatch), its callback thread (every listener
// event and KXCallback report, onConnect, onDisconnect) and the thread of mFinalStateTimer (the
// final states the store refused, written again).
//
// Locks: mListenerMutex (recursive) guards mListeners and is held through a listener walk, which
// runs over a copy so a listener may add or remove listeners; the KXMap fields carry their own
// recursive locks (a send's final step holds mSendingMessages' lock while it stores the status,
// so logout's settling waits for it); mLinkMutex (leaf) guards the link record (mLinkGeneration,
// mLinkUp, mWaitLinks); mFinalStateMutex (leaf, taken under the pool's lock) guards the kept
// final states, and is never held across a store write or a start or cancel of the timer;
// mFinalStateArmMutex (leaf) guards the timer's stop generation (see there).
// handleSync runs under the protocol client's track lock and never blocks.
// The settings are atomics; the pointers set once at construction never change.
class KXChatManager : public KXChatManagerInterface,
                      public KXConversationManagerListener,
                      public KXManagerBase,
                      public protocol::ChatHandler,
                      public protocol::SyncTrackHandler,
                      public KXConnectionListener {
public:
    enum AckType : int32_t {
        READ_ACK = 0,
        DELIVERY_ACK = 1,
    };

    static constexpr int kDefaultConnectWaitSeconds = 30;
    static constexpr int kDefaultSendAckWaitMs = 30000;
    static constexpr int kDefaultRecallWaitMs = 30000;
    static constexpr int kDefaultPullWaitMs = 30000;
    static constexpr int kMaxLoadMoreCount = 400;
    static constexpr int64_t kDefaultTransferTimeoutSeconds = 300;
    static constexpr std::chrono::milliseconds kDefaultFinalStateRetryDelay{1000};
    static constexpr std::chrono::milliseconds kDefaultFinalStateRetryDelayCap{30000};
    // Answered sends whose final state waits for the store; past it a refusal is only logged.
    static constexpr size_t kMaxKeptFinalStates = 10000;

    KXChatManager(std::shared_ptr<KXConfigManager> configManager,
                  std::shared_ptr<KXSessionManager> sessionManager, std::shared_ptr<KXDatabase> database);
    ~KXChatManager() override;
    KXChatManager(const KXChatManager&) = delete;
    KXChatManager& operator=(const KXChatManager&) = delete;

    // ---- KXChatManagerInterface
    void sendMessage(const std::shared_ptr<KXMessage>& message) override;
    void sendReadAckForMessage(const std::shared_ptr<KXMessage>& message) override;
    void sendReadAckForGroupMessage(const std::shared_ptr<KXMessage>& message, std::string content) override;
    void recallMessage(const std::shared_ptr<KXMessage>& message, KXError& error) override;
    void resendMessage(const std::shared_ptr<KXMessage>& message) override;
    // Queue the download of the message's thumbnails (voice: the file) or attachments; nothing
    // with the transfer switch off.
    void downloadMessageThumbnail(const std::shared_ptr<KXMessage>& message) override;
    void downloadMessageAttachments(const std::shared_ptr<KXMessage>& message) override;
    void removeConversation(const std::string& conversationId, bool isRemoveMessages) override;
    void removeConversations(const Conversations& conversations, bool isRemoveMessages) override;
    std::shared_ptr<KXConversation> conversationWithType(const std::string& conversationId,
                                                         KXConversation::KXConversationType type,
                                                         bool createIfNotExist) override;
    Conversations getConversations() override;
    Conversations loadAllConversationsFromDB() override;
    void addListener(KXChatManagerListener* listener) override;
    void removeListener(KXChatManagerListener* listener) override;
    void clearListeners() override;
    void setEncryptProvider(KXEncryptProviderInterface* provider) override;
    // The stored provider; the flag selects nothing.
    KXEncryptProviderInterface* getEncryptProvider(bool flag) override;
    bool insertMessages(const Messages& messages) override;
    // One page of the conversation's server-side history older than startMessageId (empty: from
    // the newest), oldest first, with the cursor of the next page (empty after the last). Blocks
    // while the server is asked; a second fetch of the conversation waits for the running one.
    KXCursorResultRaw<std::shared_ptr<KXMessage>> fetchHistoryMessages(
        const std::string& conversationId, KXConversation::KXConversationType type, KXError& error,
        int pageSize, const std::string& startMessageId) override;
    std::shared_ptr<KXMessage> getMessage(const std::string& messageId) override;
    bool updateParticipant(const std::string& from, const std::string& to) override;
    void uploadLog() override;
    Messages loadMoreMessages(int64_t timestamp, KXMessageBody::KXMessageBodyType type, int count,
                              const std::string& sender,
                              KXConversation::KXMessageSearchDirection direction) override;
    Messages loadMoreMessages(int64_t timestamp, const std::string& keywords, int count,
                              const std::string& sender,
                              KXConversation::KXMessageSearchDirection direction) override;

    // sendMessage (resend: resendMessage) and the downloads (thumbnail: of the thumbnails), telling
    // whether a report is to come: false when the message was dropped without one (none given, its
    // id being sent already; for a download the transfer switch off).
    bool startSend(const std::shared_ptr<KXMessage>& message, bool resend);
    bool startDownload(const std::shared_ptr<KXMessage>& message, bool thumbnail);

    // ---- other bases
    void onUpdateConversationList(std::vector<std::shared_ptr<KXConversation>> conversations) override;
    void onInit() override;
    // At logout: lets conversation writes finish and empties the cache, cancels waits (-1),
    // forgets the joined groups and rooms, and settles unfinished sends with 201 (stored failed).
    void onDestroy() override;
    // The joined groups, from the group manager's list event (the facade passes it on).
    void onUpdateMyGroupList(const std::vector<std::shared_ptr<KXGroup>>& groups);
    // False when the store refused a run of new messages, or the write of an acknowledgement or a
    // recall, for a reason of its own (busy, full ...): that run or meta and the rest of the list
    // are then neither acknowledged nor reported, for the page comes again (and what the list
    // reported before is not reported twice). A write refused for what it holds is skipped.
    bool handleMessageList(const std::vector<protocol::Message*>& messages, bool isRoaming,
                           std::string conversationId) override;
    // fresh: a message was stored or reported, an acknowledgement set a flag or a recall removed
    // its message; messages stored already and metas ignored bring nothing.
    bool handleQueuePage(const std::vector<protocol::Message*>& messages, bool& fresh) override;
    using protocol::SyncTrackHandler::handleSync;
    void handleSync(const protocol::SyncDL& reply) override;
    // Cancels (-2) the waits whose request went out before the link came up.
    void onConnect() override;
    // Unless 201: cancels (-3) the waits of links that are gone; a forced logout also settles the
    // unfinished sends with 201.
    void onDisconnect(std::shared_ptr<KXError> error) override;

    // ---- set-up
    void setGroupManager(KXGroupFacts* manager) { mGroupManager.store(manager); }
    void onUpdateMyChatroomList(const std::vector<std::shared_ptr<KXChatroom>>& chatrooms);

    // ---- settings (the service's values by default; tests shorten them)
    void setConnectWaitSeconds(int seconds) { mConnectWaitSeconds.store(seconds); }
    void setSendAckWaitMs(int ms) { mSendAckWaitMs.store(ms); }
    void setRecallWaitMs(int ms) { mRecallWaitMs.store(ms); }
    // Wait of one roaming pull (30000 ms).
    void setPullWaitMs(int ms) { mPullWaitMs.store(ms); }
    // Limit of one attachment, thumbnail or log transfer (300 s).
    void setTransferTimeoutSeconds(int64_t seconds) { mTransferTimeoutSeconds.store(seconds); }
    // The final state of an answered send that the store refused is written again after first,
    // from a timer; each refusal in a row doubles the delay, up to cap (at least first). A pass
    // the store takes whole starts over.
    void setFinalStateRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds cap);
    // For tests: called by each pass of that timer, on its thread, with the number of final states
    // left once the pass has written, before the next pass is started (none when 0).
    void setFinalStatePassProbe(std::function<void(size_t left)> probe);

    // ---- sending
    void asyncSendMessage(const std::shared_ptr<KXMessage>& message);
    void asyncRecallMessage(const std::shared_ptr<KXMessage>& message, KXError& error);
    bool isLoginUser(const std::string& userName) const;
    void insertMessageToConversation(const std::shared_ptr<KXMessage>& message, bool createIfNotExist);
    // False, and nothing stored, when the id is pooled already.
    bool insertMessageToPool(const std::shared_ptr<KXMessage>& message);
    void eraseMessageFromPool(const std::shared_ptr<KXMessage>& message);
    std::shared_ptr<KXMessage> findMessage(const std::string& messageId);
    void updateMessageId(const std::shared_ptr<KXMessage>& message, const std::string& newId);
    std::shared_ptr<KXConversation> getConversationOfMessage(const std::shared_ptr<KXMessage>& message,
                                                             bool createIfNotExist);
    bool isSending(const std::string& messageId);
    // Uploads each body's thumbnail, then its file, and writes the remote paths and secrets into
    // the body. silent: a later send pass follows (a plain failure is then not reported). False
    // with stop set: the message was failed and reported for good, or (loggedOut set, nothing
    // reported) a logout ended the upload.
    bool uploadAttachments(const std::shared_ptr<KXMessage>& message, bool silent, bool& stop,
                           bool* loggedOut = nullptr);
    // An empty path passes; else the file must exist, be non-empty and, with smallFileTest, hold
    // at least 7 bytes. errorText gets the reason.
    static bool uploadFileCheck(const std::string& path, std::string& errorText, bool smallFileTest);
    // The remote path ("uri" + "/" + "uuid") and secret of a "/chatfiles" reply; false unless all
    // four members are strings and "entities" is a non-empty array of objects.
    static bool parseUploadReply(const std::string& response, std::string& remotePath, std::string& secret);

    // ---- wire translation
    void translateMessage(const std::shared_ptr<KXMessage>& message, protocol::Message& wire,
                          const std::string& domain);
    std::shared_ptr<KXMessage> translateMessage(const protocol::Message* wire);
    bool isCommandMessage(const std::shared_ptr<KXMessage>& message) const;
    static bool attachmentLocalPathFromBody(const std::shared_ptr<KXMessageBody>& body, std::string& localPath,
                                            std::string& thumbnailLocalPath);
    static bool attachmentThumbnailSizeFromBody(const std::shared_ptr<KXMessageBody>& body,
                                                KXImageMessageBody::Size& size);
    // Local paths of a received message's bodies in its conversation's download folder; a body
    // whose name (or the conversation or user) is refused as a file name gets none.
    void updateMessageLocalPath(const std::shared_ptr<KXMessage>& message);

    // ---- acknowledgements
    bool sendMessageAck(const std::shared_ptr<KXMessage>& message, AckType type, bool groupAck,
                        std::string content);
    static KXConversation::KXConversationType conversationTypeFromMessageChatType(int chatType);

    // ---- history roaming
    // The conversation's history cache; made when absent and create is set, else null.
    std::shared_ptr<KXRoamingMessageObject> getRoamingMessageObjectWithConversationId(
        const std::string& conversationId, bool create);
    // One roaming pull and its wait (two tries); error set on failure.
    void sendRoamingRequest(const std::shared_ptr<KXMessage>& request, const std::string& startKey,
                            const std::string& lastFullRoamKey, KXError& error);
    // A roaming answer without failure, on the receive thread: its messages into the cache, then
    // is-last and the next key.
    void processRoamingSync(const protocol::SyncDL& reply);

    // ---- the handlers' answers to the server's result codes
    // The result code of a status (absent: 0); chatTypeOfMessage is the answered message's chat
    // type, -1 when no message was found.
    static int resultCodeForStatus(const protocol::Status* status, int chatTypeOfMessage);

    // ---- reports (posted to the callback thread)
    void callbackError(const std::shared_ptr<KXCallback>& callback, const std::shared_ptr<KXMessage>& message,
                       const std::shared_ptr<KXError>& error, bool attachment);
    void callbackSuccess(const std::shared_ptr<KXCallback>& callback, const std::shared_ptr<KXMessage>& message,
                         bool attachment);
    void callbackProgress(const std::shared_ptr<KXCallback>& callback, const std::shared_ptr<KXMessage>& message,
                          int percent);
    void callbackMessageStatusChanged(const std::shared_ptr<KXMessage>& message,
                                      const std::shared_ptr<KXError>& error);
    void callbackMessageAttachmentsStatusChanged(const std::shared_ptr<KXMessage>& message,
                                                 const std::shared_ptr<KXError>& error);
    void callbackMessageHasReadReceipts(const Messages& messages);
    void callbackGroupMessageHasReadReceipts(const std::shared_ptr<KXMessage>& message, const std::string& reader,
                                             const std::string& content);
    void callbackMessageDeliveryReceipts(const Messages& messages);
    void callbackReceievedRecallMessages(const Messages& messages);
    void callbackReceievedCmdMessages(const Messages& messages);
    void callbackReceievedMessages(const Messages& messages, bool roam);
    bool shouldCreateConversationForMessage(const std::shared_ptr<KXMessage>& message);
    bool isAutoDownloadMessage(const std::shared_ptr<KXMessage>& message);
    // The download worker: each body's file into its local path, which must lie directly in the
    // conversation's download folder under a safe name. notify: progress, results and the start
    // are reported; the final path is written into the body either way.
    void downloadAttachments(const std::shared_ptr<KXMessage>& message, bool thumbnail, bool notify);
    // The same for the login whose transfer cancel flag is `login`: once it is set, each body fails
    // with 201 and no request is made, also when the same user has logged in again meanwhile.
    void downloadAttachments(const std::shared_ptr<KXMessage>& message, bool thumbnail, bool notify,
                             const KXHttpRequest::CancelFlag& login);
    // A download its queue dropped (no worker could be started): each body failed, and with
    // notify reported with 1, as a download that runs reports each body. The queue's line says why.
    void failUnqueuedDownload(const std::shared_ptr<KXMessage>& message, bool thumbnail, bool notify);
    // ---- steps of downloadAttachments, run with mAttachmentMutex released.
    // Marks the body failed and reports the code (the caller's lambda, which knows whether it holds
    // mAttachmentMutex).
    using DownloadFailure = std::function<void(int code, const std::string& description)>;
    // Whether the URL has the REST base's origin, the only one the bearer token is sent to.
    bool downloadsFromRestHost(const std::string& url);
    // The request for one body into tempPath, tried once more after a 401 with a renewed token.
    // True once the file left tempPath for its place; false once fail was called (the caller's fail
    // removes tempPath before it reports).
    bool downloadBodyFile(const std::shared_ptr<KXMessage>& message, const std::shared_ptr<KXMessageBody>& body,
                          const std::string& user, const KXHttpRequest::CancelFlag& login,
                          const std::string& folder, const std::string& url,
                          const std::string& secret, const std::string& localPath, const std::string& tempPath,
                          bool thumbnail, bool notify, int64_t timeout, const DownloadFailure& fail);
    // Moves a finished download to a free name at localPath and records it in the body; false
    // when it could not be moved.
    bool storeDownloadedFile(const std::shared_ptr<KXMessage>& message, const std::shared_ptr<KXMessageBody>& body,
                             const std::string& folder, const std::string& localPath, const std::string& tempPath,
                             bool thumbnail, bool notify, const DownloadFailure& fail);
    // URL (the remote path with scheme, host and port of the REST base), secret and local path.
    std::tuple<std::string, std::string, std::string> attachmentDownloadParamFromBody(
        const std::shared_ptr<KXMessageBody>& body, bool thumbnail);
    static void updateMessageBodyDownloadStatus(const std::shared_ptr<KXMessageBody>& body,
                                                KXFileMessageBody::KXDownloadStatus status, bool thumbnail);
    static void updateMessageBodyDownloadPath(const std::shared_ptr<KXMessageBody>& body, const std::string& path,
                                              bool thumbnail);
    // True when the message is a debug command ("kx_" or "kalvexo::" action): consumed. It is
    // carried out only when live, one-to-one, from a trusted sender (metaFrom, the server-stamped
    // address; bodyFrom, when given, must agree) and timed not before the login less the skew.
    bool handleDebugCommand(const std::shared_ptr<KXMessage>& message, bool live, const std::string& metaFrom,
                            const std::string& bodyFrom);
    void uploadDNS();
    // Users whose debug commands are carried out; none by default.
    void setTrustedDebugSenders(const std::set<std::string>& senders);
    void setDebugClockSkewMs(int64_t ms) { mDebugClockSkewMs.store(ms); }
    void setDebugReconnectDelayMs(int ms) { mDebugReconnectDelayMs.store(ms); }
    // The device-log record naming an uploaded log bundle; cancel is the upload's flag.
    void uploadLogUUID(const std::string& uuid, const KXHttpRequest::CancelFlag& cancel);
    // Limit of the device-log record (60 s).
    void setDeviceLogTimeoutSeconds(int64_t seconds) { mDeviceLogTimeoutSeconds.store(seconds); }

    KXConversationManager* conversationManager() const { return mConversationManager; }

private:
    // Sees the protocol client's link events on the receive thread, before the session's own
    // reports reach the callback thread: a wait is then cancelled only when its request went out
    // on a link that is gone.
    class LinkWatch : public protocol::ConnectionListener {
    public:
        explicit LinkWatch(KXChatManager& owner) : mOwner(owner) {}
        void onConnect() override;
        void onDisconnect(protocol::ConnectionError error) override;
        // Takes no part in certificate decisions.
        bool onTLSConnect(const protocol::CertInfo& /*info*/) override { return false; }
        void onPong() override {}
        void onRedirect(const std::string& /*host*/, int32_t /*port*/) override {}
        // A link the session closed itself is gone too: a request sent before the next link's
        // onConnect goes out on that next link, not on the closed one.
        void onLinkClosed() override;

    private:
        KXChatManager& mOwner;
    };

    // One body's upload: its files, the URL (the next REST host's after a -5) and header lines,
    // shared by the thumbnail and the main upload.
    struct UploadTarget {
        std::string localPath;
        std::string thumbnailPath;
        std::string url;
        std::vector<std::string> headers;
        const std::string& filePath(bool thumbnail) const { return thumbnail ? thumbnailPath : localPath; }
    };
    enum class UploadResult { kUploaded, kFailed, kTooLarge, kCancelled };
    // One file's upload loop with its retries (one new token on 401, the next host on -5, the same
    // URL on -6; at most one retry in all). errorDesc keeps the last transport failure's text.
    UploadResult uploadFile(const std::shared_ptr<KXMessage>& message, UploadTarget& target, bool thumbnail,
                            const std::string& displayName, std::string& remotePath, std::string& secret,
                            std::string& errorDesc);

    // ---- the steps of the outgoing translateMessage
    // One content per known body of message, in their order; an online-only command marks the wire.
    static void addSentContents(const std::shared_ptr<KXMessage>& message, protocol::Message& wire,
                                protocol::MessageBody* body);
    // One extension pair per attribute of message; unknown value types are skipped.
    static void addSentExts(const std::shared_ptr<KXMessage>& message, protocol::MessageBody* body);

    // ---- the steps of the incoming translateMessage
    // The bodies of a received chat meta's contents, in their order; unknown kinds are skipped.
    static void addReceivedBodies(const std::shared_ptr<KXMessage>& message, const protocol::Message* wire);
    // The attributes of a received chat meta's extension pairs; unknown value types are skipped.
    static void addReceivedAttributes(const std::shared_ptr<KXMessage>& message, const protocol::Message* wire);

    // ---- the steps of handleMessageList
    // One received list while its runs of kinds are handled: what waits to be stored, acknowledged
    // and reported, and which ids of the current run of chat metas are stored already.
    struct ReceivedBatch;
    // handleMessageList; fresh, when given, as handleQueuePage sets it.
    bool receiveList(const std::vector<protocol::Message*>& messages, bool isRoaming,
                     std::string conversationId, bool* fresh);
    // True when id, of the run of chat metas from index from on, is stored already.
    bool batchAlreadyStored(ReceivedBatch& batch, const std::string& id, size_t from);
    // Stores the pooled new messages, sends their acknowledgements and reports every grouping.
    void storeAndReportBatch(ReceivedBatch& batch);
    // A delivery or read acknowledgement: its message flagged, stored and grouped for reporting.
    // A refused flag leaves the message with its stored flag and nothing reported; false when the
    // store refused it for a reason of its own (the page holding the meta is not taken), true
    // when for what the row holds (skipped).
    bool handleAckMeta(ReceivedBatch& batch, const protocol::Message* wire, bool delivery);
    // A recall: its message out of its conversation and the store, and grouped for reporting.
    // A refused removal reports nothing; false and true as for handleAckMeta.
    bool handleRecallMeta(ReceivedBatch& batch, const protocol::Message* wire);
    // A translated chat meta at index: a command grouped unless consumed, a new message pooled.
    void handleChatMeta(ReceivedBatch& batch, const protocol::Message* wire,
                        const std::shared_ptr<KXMessage>& message, bool command, size_t index);

    // How one send run ended (kFinishedOnAnswer: the receive thread finished it when the answer came).
    // kNotStored: the store refused the message's row, and no frame left. kNoThread: the send's
    // queue had no worker and none could be started, so the run never began.
    enum class SendEnd { kAnswered, kLoggedOut, kGaveUp, kFinishedOnAnswer, kNotStored, kNoThread };
    // The sent message's row as the worker knows it: not waited for yet, stored (or none needed,
    // for a command), or refused by the store.
    enum class RowState { kPending, kStored, kRefused };
    // ---- the steps of asyncSendMessage
    // The send tries of one pass once its attachments are up (two, each waiting for the link and
    // then for the server's answer); answerCode gets the answer's code. row: see waitForRow.
    SendEnd sendAttempts(const std::shared_ptr<KXMessage>& message, const std::string& runId,
                         const std::string& sender, const std::string& domain, int& answerCode,
                         RowState& row);
    // Returns once the row of the message runId, written behind by its conversation, is written or
    // refused; row records the outcome, so the wait and the look-up run once. False when the store
    // refused the row.
    bool waitForRow(RowState& row, const std::string& runId);
    // The final step of a run: out of the pool, its status set and stored (a message renamed
    // since the run began has its row renamed from runId in the same transaction), under the
    // pool's lock, so a logout settling the pool meanwhile neither reports twice nor leaves a
    // status unstored; a success the store refused is kept (keepRefusedFinalState). False when
    // another step settled the run first.
    bool finishRun(const std::string& runId, const std::shared_ptr<KXMessage>& message, SendEnd end,
                   int answerCode, std::shared_ptr<KXError>& report, bool& success);
    // A successful answer to a run whose worker waits for it, finished here on the receive thread:
    // the id rename and the final status in one commit, the result reported. False, with nothing
    // done, when no worker waits for the run (the answer then goes the worker's way).
    bool finishOnAnswer(const std::string& runId, const protocol::SyncDL& reply);
    // The worker's record around its wait for the server's answer; leaveAnswerWait is true when
    // the receive thread finished the run meanwhile.
    void enterAnswerWait(const std::string& runId);
    bool leaveAnswerWait(const std::string& runId);
    // ---- final states the store refused after the server's answer
    // Keeps the message (live, so the store's reads of its row hand out this object, and in the
    // store's live-message cache under its new id too) until its final state is written, and
    // schedules a pass. runId: the id its row has. Called under the pool's lock, without
    // mFinalStateMutex.
    void keepRefusedFinalState(const std::string& runId, const std::shared_ptr<KXMessage>& message);
    // Writes each kept final state once, without mFinalStateMutex held across the writes; those
    // the store took are dropped.
    void writeKeptFinalStates();
    // Writes the kept final state of message, when there is one, ahead of a change that names its
    // new id; false when the store refused it (it stays kept). Without mFinalStateMutex.
    bool writeKeptFinalStateOf(const std::shared_ptr<KXMessage>& message);
    // Starts the timer's next pass after delay (kept: how many wait), for the passes of stop
    // generation `generation`; without mFinalStateMutex.
    void startFinalStatePass(KXTimer& timer, std::chrono::milliseconds delay, size_t kept,
                             uint64_t generation);
    // The timer's pass: what is left is tried again after the next delay, unless a stop came since
    // the pass was started (generation).
    void retryKeptFinalStates(uint64_t generation);
    // Marks a stop of the timer before it is cancelled or destroyed: a pass under way starts no
    // next one. Returns the new generation.
    uint64_t stopFinalStatePasses();
    // At logout: one more pass with the timer stopped; what is left is logged and dropped.
    void flushKeptFinalStates();
    // The final report of a send taken out of the pool, and its conversation brought up to date.
    void reportSendEnd(const std::shared_ptr<KXMessage>& message, SendEnd end,
                       const std::shared_ptr<KXError>& report, bool success, bool command);

    // The roaming form of handOver: the pull of the meta's conversation from startKey.
    bool handOverRoaming(const protocol::Meta& meta, const std::string& key, uint64_t startKey,
                         uint64_t lastFullRoamKey, std::unique_ptr<KXSemaphoreTracker::KXPendingWait>& pending);
    void getHistoryFromRoamingCache(const std::shared_ptr<KXRoamingMessageObject>& object, Messages& out,
                                    int pageSize);
    void fetchHistoryFromServer(const std::shared_ptr<KXRoamingMessageObject>& object,
                                const std::string& conversationId, KXConversation::KXConversationType type,
                                KXError& error, int pageSize, const std::string& startMessageId,
                                const std::string& lastFullRoamKey, Messages& out, std::string& cursor);
    // Hands a tracked meta over after registering its wait under key; false when not written.
    bool handOver(const protocol::Meta& meta, const std::string& key,
                  std::unique_ptr<KXSemaphoreTracker::KXPendingWait>& pending);
    void forgetWait(const std::string& key);
    // Cancels with code every wait whose request went out on a link before the current one.
    void cancelStaleWaits(int code);
    // Fails every pooled unfinished send with code (stored as failed) and reports each once.
    void settleSendingMessages(int code);
    // Takes the run's pool entry (the same object) out; false when another step settled it.
    bool takeFromPool(const std::string& runId, const std::shared_ptr<KXMessage>& message);
    bool prepareSend(const std::shared_ptr<KXMessage>& message);
    // Posts the run to its queue; a run that no worker can take fails here (failUnqueuedSend).
    void queueSend(const std::shared_ptr<KXMessage>& message);
    // The end of a run whose queue dropped it: failed with 1, stored and reported once, on the
    // caller's thread. The queue's own line says why.
    void failUnqueuedSend(const std::shared_ptr<KXMessage>& message);
    bool connectionWait(bool allowReconnect, bool& loggedOut);
    // Asks for a reconnect when told to and waits for the connect's outcome (the link up counts as
    // connected).
    KXSessionManager::KXConnectResult reconnectWait(bool reconnect);
    // The acknowledgement meta to send for message, or null when it must not be sent (flags set).
    std::unique_ptr<protocol::Message> buildAck(const std::shared_ptr<KXMessage>& message, AckType type,
                                                bool groupAck, const std::string& content);
    void sendBuiltAck(const protocol::Message& ack);
    // A read acknowledgement of message, sent once its flag is stored; nothing when the store
    // refuses the flag (logged) or no acknowledgement is due.
    void sendStoredReadAck(const std::shared_ptr<KXMessage>& message, bool groupAck,
                           const std::string& content);
    // Walks a copy of the listeners under mListenerMutex, skipping any removed meanwhile.
    template <typename Call>
    void forEachListener(Call&& call);
    std::shared_ptr<KXChatConfigs> chatConfigs() const;
    std::string ownUserName() const;

    // Fields in the order of the design.
    std::set<KXChatManagerListener*> mListeners;  // guarded by mListenerMutex
    std::recursive_mutex mListenerMutex;
    std::unique_ptr<protocol::ChatClient>& mChatClient;  // the session's; may be null
    std::shared_ptr<KXSemaphoreTracker> mSemaphoreTracker;
    KXMap<std::string, std::shared_ptr<KXMessage>> mSendingMessages;
    // Runs whose worker waits for the server's answer now, and whether the receive thread has
    // finished the run meanwhile. Guarded by mSendingMessages' lock.
    std::map<std::string, bool> mAnswerWaits;
    KXConversationManager* mConversationManager = nullptr;  // owned
    std::atomic<KXGroupFacts*> mGroupManager{nullptr};     // not owned
    std::shared_ptr<KXConfigManager> mConfigManager;
    std::shared_ptr<KXSessionManager> mSessionManager;
    KXMap<std::string, std::shared_ptr<KXGroup>> mJoinedGroups;
    KXMap<std::string, std::shared_ptr<KXChatroom>> mJoinedChatrooms;
    KXMap<std::string, std::shared_ptr<KXRoamingMessageObject>> mRoamingObjects;
    std::shared_ptr<KXDatabase> mDatabase;
    std::string mGroupDomain;
    std::shared_ptr<KXTaskQueue::KXTaskQueueThread> mCallbackThread;
    std::shared_ptr<KXTaskQueue> mDownloadAttachmentsQueue;
    std::shared_ptr<KXTaskQueue> mDownloadThumbnailQueue;
    std::shared_ptr<KXTaskQueue> mFastMessageQueue;
    std::shared_ptr<KXTaskQueue> mSlowMessageQueue;
    KXEncryptProviderInterface* mEncryptProvider = nullptr;  // owned
    KXTimer* mDebugTimer = nullptr;                         // owned
    // Meta ids of the acknowledgements, recalls and commands reported from a list before the store
    // refused a later run of it: the list comes again, and they are not reported twice. Emptied
    // once a list is taken. The receive thread's alone.
    std::unordered_set<uint64_t> mReportedBeforeRefusal;

    // The link record: every link event bumps the generation; each wait keeps the generation of
    // the link its request went out on (the next one while the link is down).
    std::mutex mLinkMutex;
    uint64_t mLinkGeneration = 0;                   // guarded by mLinkMutex
    bool mLinkUp = false;                           // guarded by mLinkMutex
    std::map<std::string, uint64_t> mWaitLinks;     // guarded by mLinkMutex
    std::unique_ptr<LinkWatch> mLinkWatch;

    std::atomic<int> mConnectWaitSeconds{kDefaultConnectWaitSeconds};
    std::atomic<int> mSendAckWaitMs{kDefaultSendAckWaitMs};
    std::atomic<int> mRecallWaitMs{kDefaultRecallWaitMs};
    std::atomic<int> mPullWaitMs{kDefaultPullWaitMs};
    // The REST base of the logger requests (without the key path), secure form.
    std::string logBaseUrl();
    std::atomic<int64_t> mDeviceLogTimeoutSeconds{60};
    // Forgets and downloads the server list, then applies its serving mode or reconnects later.
    void retrieveDns();

    std::mutex mDebugMutex;
    std::set<std::string> mTrustedDebugSenders;  // guarded by mDebugMutex
    int64_t mLoginStartMs = 0;                    // guarded by mDebugMutex; 0 while logged out
    std::atomic<int64_t> mDebugClockSkewMs{60000};
    std::atomic<int> mDebugReconnectDelayMs{3000};
    std::shared_ptr<KXTaskQueue> mDebugQueue;
    // Held by the download workers while they change a body or store its message.
    std::mutex mAttachmentMutex;
    std::atomic<int64_t> mTransferTimeoutSeconds{kDefaultTransferTimeoutSeconds};

    // Final states the store refused after the server's answer, by the id their row has (the
    // run's), with the live message; one timer writes them again. mFinalStateMutex is taken
    // under the pool's lock; the store is written and the timer started or cancelled without it.
    std::mutex mFinalStateMutex;
    std::map<std::string, std::shared_ptr<KXMessage>> mKeptFinalStates;  // guarded by mFinalStateMutex
    bool mFinalStatePassScheduled = false;                               // guarded by mFinalStateMutex
    // The delay of the next pass; guarded by mFinalStateMutex.
    std::chrono::milliseconds mFinalStateNextDelay{kDefaultFinalStateRetryDelay};
    // Made at the first refusal, under mFinalStateMutex; destroyed first in the destructor.
    std::unique_ptr<KXTimer> mFinalStateTimer;
    std::function<void(size_t)> mFinalStatePassProbe;  // guarded by mFinalStateMutex
    // Held by a pass while it starts the next one (from its own callback a start returns at once)
    // and by a stop while it counts one, so a stop that lands during a pass holds; never held across
    // a cancel or a start from another thread, nor with mFinalStateMutex.
    std::mutex mFinalStateArmMutex;
    uint64_t mFinalStateGeneration = 0;  // stops so far; guarded by mFinalStateArmMutex
    std::atomic<std::chrono::milliseconds> mFinalStateRetryDelay{kDefaultFinalStateRetryDelay};
    std::atomic<std::chrono::milliseconds> mFinalStateRetryDelayCap{kDefaultFinalStateRetryDelayCap};
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATMANAGER_H
