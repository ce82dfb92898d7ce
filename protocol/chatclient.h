#ifndef KALVEXO_CHATCLIENT_H
#define KALVEXO_CHATCLIENT_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/compressionbase.h"
#include "protocol/connectionbase.h"
#include "protocol/cryptohandler.h"
#include "protocol/handlers.h"
#include "protocol/jid.h"
#include "protocol/logsink.h"
#include "protocol/mutex.h"
#include "protocol/parser.h"
#include "protocol/provision.h"
#include "protocol/pullchains.h"

namespace kalvexo {
namespace protocol {

class Conference;
class Message;
class Meta;
class MUCMeta;
class RosterMeta;
class Status;
class SyncUL;
class Virlo;

// The codes the client ends a link with (beside the transport's and the parser's).
constexpr ConnectionError kConnectionUnauthorized = 11;         // login status 2
constexpr ConnectionError kConnectionUserRemoved = 12;          // statistics operation 1
constexpr ConnectionError kConnectionLoginAnotherDevice = 13;   // statistics operation 2
constexpr ConnectionError kConnectionClosedBySession = 14;      // never reported to listeners
constexpr ConnectionError kConnectionBindAnotherDevice = 16;    // login status 11
constexpr ConnectionError kConnectionImForbidden = 17;          // login status 12
constexpr ConnectionError kConnectionTooManyDevices = 18;       // login status 13
constexpr ConnectionError kConnectionPasswordChanged = 19;      // statistics operation 3
constexpr ConnectionError kConnectionKickedByOtherDevice = 20;  // statistics operation 4

// Command messages whose action starts with one of these (and goes on after it) are the engine's
// own traffic: a lone one does not count as the user being busy.
constexpr const char* COMMAND_KALVEXO_PREFIX = "kalvexo::";
constexpr const char* COMMAND_KX_PREFIX = "kx_";

// The protocol engine of one session: owns the link to the chat server (its connection, zlib
// compressor, frame parser, login record and log sink), logs in, sends metas with reply tracking,
// pings, pulls queues and hands received traffic to the registered handlers. It has no thread.
//
// Owned by the session manager. Handlers, listeners and the crypto handler are borrowed, never
// deleted; a SyncTrackHandler that goes away calls removeSyncHandler first.
//
// Threads: recv, and with it every handle operation and every notification, runs on the one
// thread that pumps it (the session's "ConnectionTaskQueue" worker); connect runs the login send on
// the caller's thread. send, rosterOp, sendPing, the register/remove operations and
// removeSyncHandler may come from any thread.
//
// Locks (all recursive util::Mutex; a handler called under one may call back into the client on the
// same thread, but must not wait there for another thread that needs the same lock):
//   mListenerMutex  connection listeners, chat, contact and group handlers (held while they run)
//   mTrackMutex     mTrackMap (held while a SyncTrackHandler runs)
//   mCallMutex      call handlers;   mMultiDevicesMutex  multi-device handlers
//   mTimeMutex      mLastInteractTime
//   mSettingsMutex  address, credentials, server, encryption settings and the login record's
//                   credential, resource, compression and encryption fields. A leaf: nothing else is
//                   taken and nothing is called out while it is held.
// The frame writing takes no client lock (the connection serialises its sends). The queues' pull
// chains (mPullChains) keep their own locks; no client lock is held while they are driven.
class ChatClient : public ConnectionDataHandler, public CommandHandler {
public:
    // A pending reply: who waits for the answer to a meta id.
    struct TrackStruct {
        SyncTrackHandler* handler;  // borrowed
        int32_t tag;                // negative: handleSync without tag
        bool removeAfterReply;
    };

    // Milliseconds since the epoch; the throttle and the idle clock read it.
    using Clock = std::function<int64_t()>;

    static constexpr std::chrono::milliseconds kDefaultQueuePullThrottle = PullChains::kDefaultQueuePullThrottle;
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{40000};
    static constexpr std::chrono::microseconds kDefaultReceiveWait{1000000};
    static constexpr std::chrono::milliseconds kDefaultRefusedPageDelay = PullChains::kDefaultRefusedPageDelay;
    static constexpr std::chrono::milliseconds kDefaultRefusedPageDelayCap = PullChains::kDefaultRefusedPageDelayCap;
    static constexpr int kStalePagesEndingChain = PullChains::kStalePagesEndingChain;
    static constexpr size_t kChainMemory = PullChains::kChainMemory;
    static constexpr size_t kDefaultOpenChainLimit = PullChains::kDefaultOpenChainLimit;
    // A received frame must be whole this long after its first byte: the heartbeat's ping
    // interval (120 s) and as long again as a send waits for its answer (30 s). A frame still
    // incomplete then ends the link (code 1) as a dead one.
    static constexpr std::chrono::milliseconds kDefaultFrameStallTimeout{150000};
    // A ping must be answered (by its pong or any other received byte) this long after it left:
    // the heartbeat's interval (120 s) and a send's answer wait (30 s). A ping still unanswered
    // then ends the link (code 1) as a dead one, as a stalled frame does.
    static constexpr std::chrono::milliseconds kDefaultPingAnswerTimeout{150000};

    // A TCP connection from the factory and the system clock.
    ChatClient();
    // The given transport (null allowed: recv then returns 15) and clock (empty: the system clock).
    explicit ChatClient(std::unique_ptr<ConnectionBase> connection, Clock clock = Clock());
    ~ChatClient() override;
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    // Settings, called by the session manager before connect. A new address with a credential
    // drops the other credential here and in the login record, so one user's secret never travels
    // with another's login.
    void setJid(const JID& address, const std::string& token);
    void setPassword(const JID& address, const std::string& password);
    // Whether the credential held for the next login is a password.
    bool isPasswordLogin() const;
    void setServer(const std::string& host, int32_t port);
    // The address's client resource (the name is spelled so on purpose).
    void setResouce(const std::string& resource);
    void setDeviceID(uint32_t id) { mDeviceId.store(id); }
    uint32_t deviceID() const { return mDeviceId.load(); }
    void setCryptoHandler(CryptoHandler* handler) { mCryptoHandler.store(handler); }
    void setEncryptPublicKey(const std::string& key);
    std::string getEncryptPublicKey() const;
    void setEncryptType(EncryptType type);
    EncryptType getEncryptType() const;
    // The login record, filled by the session manager before connect (the client itself writes only
    // the fields named at mSettingsMutex).
    Provision& provision() { return mProvision; }
    // The login record's manual-login flag and the resource the server answered, under the
    // settings lock: for callers on other threads than the receive loop while a link is up.
    void setManualLogin(bool manual);
    std::string provisionResource() const;
    LogSink& logInstance() { return mLogSink; }
    // Borrowed; null when the client was built without one.
    ConnectionBase* connection() const { return mConnection.get(); }

    // Time-outs. The connect time-out is what a connect with timeout -1 uses (per address); the
    // receive wait is what recv() and the receive loop wait for data. Both reach a TCP transport at
    // the next connect.
    void setConnectTimeout(std::chrono::milliseconds timeout) { mConnectTimeout.store(timeout); }
    void setReceiveWait(std::chrono::microseconds wait) { mReceiveWait.store(wait); }
    std::chrono::microseconds receiveWait() const { return mReceiveWait.load(); }
    // How long a received frame may stay incomplete (checked by recv, also between reads).
    void setFrameStallTimeout(std::chrono::milliseconds timeout) { mFrameStallTimeout.store(timeout); }
    std::chrono::milliseconds frameStallTimeout() const { return mFrameStallTimeout.load(); }
    // How long the oldest unanswered ping may wait for anything from the server (checked by recv,
    // also between reads).
    void setPingAnswerTimeout(std::chrono::milliseconds timeout) { mPingAnswerTimeout.store(timeout); }
    std::chrono::milliseconds pingAnswerTimeout() const { return mPingAnswerTimeout.load(); }
    // A queue is pulled from its start at most once per this period (page pulls are not limited).
    void setQueuePullThrottle(std::chrono::milliseconds period) { mPullChains.setQueuePullThrottle(period); }
    // How many queues may have an open chain at once (at least 1).
    void setOpenChainLimit(size_t limit) { mPullChains.setOpenChainLimit(limit); }
    // A page whose messages a chat handler's store refused is pulled again from its own key after
    // first, from a timer (past the throttle and the chain check); each refusal in a row of that
    // queue doubles the delay, up to cap (at least first). A page the store takes starts over.
    // One timer, and so one thread, made at the first refusal, serves the re-pulls of every queue.
    void setRefusedPageDelays(std::chrono::milliseconds first, std::chrono::milliseconds cap) {
        mPullChains.setRefusedPageDelays(first, cap);
    }
    // Makes that timer (default: a stopped KXTimer), on the receive thread just before its first
    // start. For tests. A start that gets no thread ends the waiting chains: their queues' next
    // notices pull them.
    using TimerMaker = PullChains::TimerMaker;
    void setRepullTimerMaker(TimerMaker maker) { mPullChains.setTimerMaker(std::move(maker)); }
    // The queues the client holds records of (their chains are open: a pull is out, or a page is
    // to be pulled again). For tests.
    size_t queueRecordCount() const { return mPullChains.recordCount(); }

    // False with no server host or when the connect failed; true when the link is being set up or is
    // up (also when it already was). timeout in seconds, -1 for the connect time-out setting. With
    // receiveAfterConnect the connection's receive loop runs on this thread before returning.
    bool connect(bool receiveAfterConnect, int32_t timeout = -1);
    // Ends the link with the code (14: the session's own close, reported to nobody).
    void disconnect(ConnectionError error);
    // One wait for data of up to timeout microseconds; 15 without a connection or link. A frame
    // stalled past the frame stall time-out, or a ping unanswered past the ping answer time-out,
    // then ends the link (1, reported to the listeners).
    ConnectionError recv(int64_t timeout);
    // Ends the wait of a recv under way (or else of the next one) at once, with nothing read and
    // the link as it is. Any thread.
    void wakeReceive();
    ConnectionError recv() { return recv(static_cast<int64_t>(mReceiveWait.load().count())); }

    // Sends one meta in a SYNC frame. With a handler, its answer goes to handler (tag 0 or more:
    // handleSync(reply, tag)); an entry already under that meta id is replaced. The entry is made
    // before the frame leaves, so an answer that overtakes the return still finds it. False when
    // the frame could not be built, encrypted or written: the entry is then gone again.
    [[nodiscard]] bool send(const Meta& meta, SyncTrackHandler* handler, int32_t tag, bool removeAfterReply);
    // The roaming-history pull of the meta's conversation (its to address) from key; zero keys are
    // not written.
    [[nodiscard]] bool send(const Meta& meta, uint64_t key, uint64_t lastFullRoamKey,
                            SyncTrackHandler* handler, int32_t tag, bool removeAfterReply);
    // One contact operation to every address of to.
    [[nodiscard]] bool rosterOp(const std::vector<JID>& to, RosterOperation operation,
                                const std::string& reason, SyncTrackHandler* handler, int32_t tag,
                                bool biDirection, bool removeAfterReply);
    // The keep-alive; its answer is the next unread reply (onPong). False when not written. The
    // link must bring something within the ping answer time-out of the oldest unanswered ping.
    bool sendPing();
    // Drops every pending entry of the handler.
    void removeSyncHandler(SyncTrackHandler* handler);

    // The idle clock: the last send or counted incoming traffic.
    void updateInteractTime();
    // True when more than seconds have passed since then.
    bool hasFreeForSeconds(int64_t seconds);

    // Registration appends (twice is allowed), removal drops every equal entry; null is ignored.
    void registerConnectionListener(ConnectionListener* listener);
    void removeConnectionListener(ConnectionListener* listener);
    void registerChatHandler(ChatHandler* handler);
    void removeChatHandler(ChatHandler* handler);
    void registerRosterHandler(RosterEventHandler* handler);
    void removeRosterHandler(RosterEventHandler* handler);
    void registerMucHandler(MucEventHandler* handler);
    void removeMucHandler(MucEventHandler* handler);
    void registerCallHandler(CallEventHandler* handler);
    void removeCallHandler(CallEventHandler* handler);
    void registerMultiDevicesHandler(MultiDevicesEventHandler* handler);
    void removeMultiDevicesHandler(MultiDevicesEventHandler* handler);

    // ConnectionDataHandler, called by the connection.
    bool handleReceivedData(const ConnectionBase* connection, const std::string& bytes) override;
    void handleConnect(const ConnectionBase* connection) override;
    void handleDisconnect(const ConnectionBase* connection, ConnectionError error) override;

    // CommandHandler, called by the parser on the receive thread.
    void handleSync(const SyncDL& exchange) override;
    void handleSyncPage(SyncDL& exchange) override;
    void handleUnread(const UnreadDL& exchange) override;
    void handleNotice(const Notice& notice) override;
    void handleProvision(const Provision& reply) override;
    void handleParseFailure(ConnectionError error) override;
    void handleDebugString(const std::string& text) override;
    void handleDebugStringLater(const LazyTextPtr& text) override;
    bool wantsDebugString() const override { return logs(LogLevelDebug); }

private:
    enum class WriteResult { kWritten, kNotBuilt, kNotWritten };

    // Encryption and compression stamped on an ordinary frame.
    struct FrameSettings {
        int32_t compressType;
        EncryptType encryptType;
    };

    static std::unique_ptr<CompressionBase> getDefaultCompression();

    // A received sync; movable is the same download when its chat metas may be moved out.
    void receiveSync(const SyncDL& exchange, SyncDL* movable);

    FrameSettings frameSettings() const;
    int64_t nowMilliseconds() const { return mClock(); }
    void log(LogLevel level, const std::string& text) const { mLogSink.log(level, LogAreaClient, text); }
    // A fixed line becomes a string only when a handler takes its level.
    void log(LogLevel level, const char* text) const {
        if (logs(level)) mLogSink.log(level, LogAreaClient, text);
    }
    // Whether a line of that level is taken by a handler: frame dumps are built only then.
    bool logs(LogLevel level) const { return mLogSink.wants(level, LogAreaClient); }

    // The login record as a PROVISION frame (isLogin: with address, auth and session key). False
    // when nothing was written; a login whose encryption cannot be set up has ended the link.
    bool send(const Provision& record, bool isLogin);
    bool sendUnread(LogLevel level);
    // Encrypts, compresses and writes one frame. kNotBuilt: it could not be encrypted (nothing left).
    WriteResult writeFrame(Virlo& frame, CryptoHandler* crypto);
    bool sendSync(SyncUL& upload, const Meta& meta, SyncTrackHandler* handler, int32_t tag,
                  bool removeAfterReply);
    void resendLogin();

    // Closes and resets the link: everything of link-down handling except the report.
    void resetLink();
    // True (with one warning) when the oldest unanswered ping has waited past its time-out.
    bool pingOverdue(Parser::SteadyClock::time_point now);
    static int64_t steadyMilliseconds(Parser::SteadyClock::time_point at);
    void notifyOnRedirect(const Status& status);
    void notifySyncHandler(const SyncDL& exchange);
    void handleStatistic(int32_t operation);
    // False when a chat handler did not take the batch; fresh: one found a message new to it.
    bool notifyChatEvent(const std::vector<Message*>& batch, bool& fresh);
    static bool shouldUpdateInteractTime(const std::vector<Message*>& batch);
    void notifyRosterEvent(const RosterMeta& meta);
    void notifyMucEvent(const MUCMeta& meta);
    void notifyConferenceEvent(const Conference& conference);
    bool isOtherOwnDevice(const JID& address) const;
    // The pull's frame, once the pull chains have let it go (receive thread or re-pull timer).
    bool writePull(const JID& queue, uint64_t key);

    // Declared first so the destructor body can drop it while the rest still stands.
    std::unique_ptr<ConnectionBase> mConnection;
    std::unique_ptr<CompressionBase> mCompressor;
    const Clock mClock;
    std::atomic<int32_t> mResendBudget{3};
    std::atomic<CryptoHandler*> mCryptoHandler{nullptr};
    std::atomic<uint32_t> mDeviceId{0};
    std::atomic<bool> mReceiveAfterConnect{false};
    std::atomic<bool> mConnectedNotified{false};
    std::atomic<std::chrono::milliseconds> mConnectTimeout{kDefaultConnectTimeout};
    std::atomic<std::chrono::microseconds> mReceiveWait{kDefaultReceiveWait};
    std::atomic<std::chrono::milliseconds> mFrameStallTimeout{kDefaultFrameStallTimeout};
    std::atomic<std::chrono::milliseconds> mPingAnswerTimeout{kDefaultPingAnswerTimeout};
    // When the oldest ping that nothing has answered since left (steady clock, milliseconds);
    // kNoPingPending when none waits. Set by the pinging thread, cleared by the receive thread.
    static constexpr int64_t kNoPingPending = -1;
    std::atomic<int64_t> mPingPendingSinceMs{kNoPingPending};

    mutable util::Mutex mSettingsMutex;
    std::string mEncryptPublicKey;            // guarded by mSettingsMutex
    EncryptType mEncryptType = ENCRYPT_NONE;  // guarded by mSettingsMutex
    JID mAddress;                             // guarded by mSettingsMutex
    std::string mToken;                       // guarded by mSettingsMutex
    std::string mPassword;                    // guarded by mSettingsMutex
    std::string mServerHost;                  // guarded by mSettingsMutex
    int32_t mServerPort = -1;                 // guarded by mSettingsMutex
    LogSink mLogSink;
    Provision mProvision;  // fields written by the client guarded by mSettingsMutex
    Parser mParser;        // receive thread and handleConnect only, never both at once

    util::Mutex mListenerMutex;
    std::vector<ConnectionListener*> mConnectionListeners;  // guarded by mListenerMutex
    std::vector<ChatHandler*> mChatHandlers;                // guarded by mListenerMutex
    std::vector<RosterEventHandler*> mRosterHandlers;       // guarded by mListenerMutex
    std::vector<MucEventHandler*> mMucHandlers;             // guarded by mListenerMutex

    util::Mutex mTrackMutex;
    std::map<uint64_t, TrackStruct> mTrackMap;  // guarded by mTrackMutex

    util::Mutex mCallMutex;
    std::vector<CallEventHandler*> mCallHandlers;  // guarded by mCallMutex

    util::Mutex mMultiDevicesMutex;
    std::vector<MultiDevicesEventHandler*> mMultiDevicesHandlers;  // guarded by mMultiDevicesMutex

    // Borrows mClock and mLogSink, declared before it; stopped by the destructor before the
    // connection its writer uses goes.
    PullChains mPullChains;

    util::Mutex mTimeMutex;
    int64_t mLastInteractTime = 0;  // seconds since the epoch; guarded by mTimeMutex
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_CHATCLIENT_H
