#include "protocol/chatclient.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "protocol/conferencebody.h"
#include "protocol/connectionfactory.h"
#include "protocol/connectiontcpbase.h"
#include "runtime/kxstringutil.h"
#include "runtime/kxutil.h"
#include "protocol/message.h"
#include "protocol/messagebody.h"
#include "protocol/messagebodycontent.h"
#include "protocol/metaqueue.h"
#include "protocol/mucbody.h"
#include "protocol/notice.h"
#include "protocol/rosterbody.h"
#include "protocol/statisticsbody.h"
#include "protocol/status.h"
#include "protocol/syncdl.h"
#include "protocol/syncul.h"
#include "protocol/unreaddl.h"
#include "protocol/unreadul.h"
#include "protocol/virlo.h"
#include "protocol/zlibcompressor.h"

namespace kalvexo {
namespace protocol {

namespace {

int64_t systemMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string decimal(int64_t value) { return util::long2string(value, 10); }

// Lists are walked on a copy: a handler may (un)register on the same thread while the lock is held.
template <typename T, typename Call>
void notifyAll(util::Mutex& mutex, const std::vector<T*>& list, Call&& call) {
    util::MutexGuard guard(mutex);
    const std::vector<T*> snapshot = list;
    for (T* item : snapshot) call(item);
}

template <typename T>
void addTo(util::Mutex& mutex, std::vector<T*>& list, T* item) {
    if (!item) return;
    util::MutexGuard guard(mutex);
    list.push_back(item);
}

template <typename T>
void removeFrom(util::Mutex& mutex, std::vector<T*>& list, T* item) {
    if (!item) return;
    util::MutexGuard guard(mutex);
    for (auto it = list.begin(); it != list.end();) {
        it = (*it == item) ? list.erase(it) : it + 1;
    }
}

// Drops password and auth from the login record (the record has no clear operations of its own).
void clearCredentials(Provision& record) {
    if (!record.pb().has_password() && !record.pb().has_auth()) return;
    pb::Provision copy(record.pb());
    copy.clear_password();
    copy.clear_auth();
    record = Provision(copy.SerializeAsString());
}

bool isInternalCommand(const std::string& action) {
    for (const char* prefix : {COMMAND_KALVEXO_PREFIX, COMMAND_KX_PREFIX}) {
        const size_t length = std::strlen(prefix);
        if (action.size() > length && action.compare(0, length, prefix) == 0) return true;
    }
    return false;
}

}  // namespace

ChatClient::ChatClient() : ChatClient(ConnectionFactory::getConnection(ConnectionTypeTCP)) {}

ChatClient::ChatClient(std::unique_ptr<ConnectionBase> connection, Clock clock)
    : mConnection(std::move(connection)),
      mCompressor(getDefaultCompression()),
      mClock(clock ? std::move(clock) : Clock(&systemMilliseconds)),
      mAddress(std::string()),
      mParser(this, mLogSink),
      mPullChains([this](const JID& queue, uint64_t key) { return writePull(queue, key); }, mClock, mLogSink) {
    if (mConnection) {
        mConnection->registerConnectionDataHandler(this);
        mConnection->setLogInstance(&mLogSink);
    }
}

ChatClient::~ChatClient() {
    // The re-pull timer goes before the connection its callback writes to.
    mPullChains.stop();
    // The connection goes first, while the sink it logs to and the parser it feeds still stand.
    if (mConnection) mConnection->registerConnectionDataHandler(nullptr);
    mConnection.reset();
    mCompressor.reset();
}

std::unique_ptr<CompressionBase> ChatClient::getDefaultCompression() {
    return std::make_unique<CompressionZlib>();
}

void ChatClient::setJid(const JID& address, const std::string& token) {
    util::MutexGuard guard(mSettingsMutex);
    mAddress = address;
    mToken = token;
    mPassword.clear();
    clearCredentials(mProvision);
}

void ChatClient::setPassword(const JID& address, const std::string& password) {
    util::MutexGuard guard(mSettingsMutex);
    mAddress = address;
    mPassword = password;
    mToken.clear();
    clearCredentials(mProvision);
}

bool ChatClient::isPasswordLogin() const {
    util::MutexGuard guard(mSettingsMutex);
    return !mPassword.empty();
}

void ChatClient::setManualLogin(bool manual) {
    util::MutexGuard guard(mSettingsMutex);
    mProvision.setIsManualLogin(manual);
}

std::string ChatClient::provisionResource() const {
    util::MutexGuard guard(mSettingsMutex);
    return mProvision.resource();
}

void ChatClient::setServer(const std::string& host, int32_t port) {
    util::MutexGuard guard(mSettingsMutex);
    mServerHost = host;
    mServerPort = port;
}

void ChatClient::setResouce(const std::string& resource) {
    util::MutexGuard guard(mSettingsMutex);
    mAddress.setClientResource(resource);
}

void ChatClient::setEncryptPublicKey(const std::string& key) {
    util::MutexGuard guard(mSettingsMutex);
    mEncryptPublicKey = key;
}

std::string ChatClient::getEncryptPublicKey() const {
    util::MutexGuard guard(mSettingsMutex);
    return mEncryptPublicKey;
}

void ChatClient::setEncryptType(EncryptType type) {
    util::MutexGuard guard(mSettingsMutex);
    mEncryptType = type;
}

EncryptType ChatClient::getEncryptType() const {
    util::MutexGuard guard(mSettingsMutex);
    return mEncryptType;
}

ChatClient::FrameSettings ChatClient::frameSettings() const {
    util::MutexGuard guard(mSettingsMutex);
    return FrameSettings{mProvision.compressType(), mEncryptType};
}

// ---- link life cycle -----------------------------------------------------------------------------

bool ChatClient::connect(bool receiveAfterConnect, int32_t timeout) {
    log(LogLevelError, "ChatClient::connect() ");
    std::string host;
    int32_t port;
    {
        util::MutexGuard guard(mSettingsMutex);
        host = mServerHost;
        port = mServerPort;
    }
    if (host.empty() || !mConnection) return false;
    if (mConnection->state() >= ConnectionStateConnecting) return true;

    mReceiveAfterConnect.store(receiveAfterConnect);
    if (auto* tcp = dynamic_cast<ConnectionTCPBase*>(mConnection.get())) {
        tcp->setDefaultConnectTimeout(mConnectTimeout.load());
        tcp->setReceiveWait(mReceiveWait.load());
    }
    mConnection->setServer(host, port);
    if (mConnection->connect(timeout, false) != kConnectionNoError) return false;
    if (receiveAfterConnect) mConnection->receive();
    return true;
}

ConnectionError ChatClient::recv(int64_t timeout) {
    if (!mConnection || mConnection->state() == ConnectionStateDisconnected) return kConnectionNotConnected;
    const ConnectionError result = mConnection->recv(timeout);
    if (result != kConnectionNoError) return result;
    // Also after a wait that brought nothing: a frame that stopped half-way gets no further read.
    const auto now = Parser::SteadyClock::now();
    if (!mParser.checkStall(now, mFrameStallTimeout.load())) return kConnectionParseFailure;
    // A server that keeps the connection open and says nothing: the same end as a stalled frame.
    if (pingOverdue(now)) {
        handleParseFailure(kConnectionParseFailure);
        return kConnectionParseFailure;
    }
    return result;
}

int64_t ChatClient::steadyMilliseconds(Parser::SteadyClock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

bool ChatClient::pingOverdue(Parser::SteadyClock::time_point now) {
    const int64_t since = mPingPendingSinceMs.load();
    if (since == kNoPingPending) return false;
    const int64_t waited = steadyMilliseconds(now) - since;
    if (waited <= mPingAnswerTimeout.load().count()) return false;
    log(LogLevelWarning, "ping unanswered after " + decimal(waited) + " ms; the link is dead");
    return true;
}

void ChatClient::wakeReceive() {
    if (mConnection) mConnection->wakeReceive();
}

void ChatClient::disconnect(ConnectionError error) {
    log(LogLevelError, "ChatClient::disconnect()");
    if (mConnection) handleDisconnect(mConnection.get(), error);
}

bool ChatClient::handleReceivedData(const ConnectionBase* /*connection*/, const std::string& bytes) {
    // Anything from the server answers the pings before it: the link is alive.
    mPingPendingSinceMs.store(kNoPingPending);
    return mParser.feed(bytes, mCompressor.get(), mCryptoHandler.load());
}

void ChatClient::handleConnect(const ConnectionBase* /*connection*/) {
    mParser.cleanup();
    mPingPendingSinceMs.store(kNoPingPending);
    {
        util::MutexGuard guard(mSettingsMutex);
        if (!mPassword.empty()) mProvision.setPassword(mPassword);
        if (!mToken.empty()) mProvision.setAuth(mToken);
    }
    mResendBudget.store(3);
    send(mProvision, true);
}

void ChatClient::resetLink() {
    mConnectedNotified.store(false);
    mPingPendingSinceMs.store(kNoPingPending);
    if (mConnection) {
        mConnection->disconnect();
        mConnection->cleanup();
    }
    if (mCompressor) mCompressor->cleanup();
    mResendBudget.store(3);
    mPullChains.reset();
}

void ChatClient::handleDisconnect(const ConnectionBase* /*connection*/, ConnectionError error) {
    resetLink();
    log(LogLevelError, "handleDisconnect:" + decimal(error));
    if (error != kConnectionClosedBySession) {
        notifyAll(mListenerMutex, mConnectionListeners,
                  [error](ConnectionListener* listener) { listener->onDisconnect(error); });
    } else {
        notifyAll(mListenerMutex, mConnectionListeners,
                  [](ConnectionListener* listener) { listener->onLinkClosed(); });
    }
}

void ChatClient::handleParseFailure(ConnectionError error) { handleDisconnect(mConnection.get(), error); }

void ChatClient::handleDebugString(const std::string& text) {
    log(LogLevelDebug, "RECV:\n" + KXStringUtil::logExcerpt(text) + "\n");
}

void ChatClient::handleDebugStringLater(const LazyTextPtr& text) {
    mLogSink.logLater(LogLevelDebug, LogAreaClient,
                      std::make_shared<LazyText>(
                          [text] { return "RECV:\n" + KXStringUtil::logExcerpt(text->text()) + "\n"; }));
}

// ---- login ---------------------------------------------------------------------------------------

bool ChatClient::send(const Provision& record, bool isLogin) {
    CryptoHandler* const crypto = mCryptoHandler.load();
    std::unique_ptr<Virlo> frame;
    std::string recordText;
    const bool dump = logs(LogLevelDebug);  // once, so the record text and the line agree
    EncryptType type;
    std::string publicKey;
    bool passwordLogin = false;
    {
        util::MutexGuard guard(mSettingsMutex);
        type = mEncryptType;
        publicKey = mEncryptPublicKey;
        passwordLogin = isLogin && !mPassword.empty();
        if (dump) {
            Provision copy;
            copy = record;
            recordText = copy.toString();
        }
        if (isLogin) {
            // With a wrapped session key the server reads the token from the encrypted record only.
            const bool wrapsKey = crypto && !publicKey.empty() && type > ENCRYPT_NONE;
            frame = std::make_unique<Virlo>(record, mAddress, wrapsKey ? std::string() : mToken,
                                            Provision::COMPRESS_NONE);
        } else {
            frame = std::make_unique<Virlo>(record, record.compressType());
        }
    }

    // The link is plain TCP: a password goes only inside a record encrypted under a wrapped key.
    if (passwordLogin && (!crypto || publicKey.empty() || type <= ENCRYPT_NONE)) {
        log(LogLevelError, "password login without frame encryption refused\n");
        handleDisconnect(mConnection.get(), kConnectionDecryptFailure);
        return false;
    }
    if (isLogin && crypto) {
        if (!crypto->initSymmetricEncrypt(type)) {
            log(LogLevelError, "initSymmetricEncrypt failure!\n");
            handleDisconnect(mConnection.get(), kConnectionDecryptFailure);
            return false;
        }
        if (!publicKey.empty() && type > ENCRYPT_NONE) {
            const std::string wrapped = crypto->encryptByRSAPublicKey(publicKey);
            if (wrapped.empty()) {
                // The frame was built for a wrapped key, without auth: sent plain it would carry the
                // credential in the clear record and no auth, so the login ends here.
                log(LogLevelError, "encryptByRSAPublicKey failure!\n");
                log(LogLevelError, passwordLogin
                                       ? "login refused: the session key could not be wrapped for the password\n"
                                       : "login refused: the session key could not be wrapped for the token\n");
                crypto->unInitSymmetricEncrypt();
                handleDisconnect(mConnection.get(), kConnectionDecryptFailure);
                return false;
            }
            frame->setEncryptKey(wrapped);
        }
    }
    frame->setEncryptType(type);

    if (dump) log(LogLevelDebug, "SEND:\n" + frame->debugStringWithPayload(recordText) + "\n");
    const WriteResult result = writeFrame(*frame, crypto);
    if (result == WriteResult::kNotBuilt && isLogin) {
        // A login that cannot be encrypted would leave the link half open.
        handleDisconnect(mConnection.get(), kConnectionDecryptFailure);
    }
    return result == WriteResult::kWritten;
}

void ChatClient::resendLogin() {
    if (mResendBudget.load() <= 0) {
        disconnect(kConnectionDecryptFailure);
        return;
    }
    {
        util::MutexGuard guard(mSettingsMutex);
        mProvision.setEncryptType(mEncryptType);
    }
    send(mProvision, true);
}

void ChatClient::handleProvision(const Provision& reply) {
    const Status* status = reply.status();
    if (!status || status->statusCode() == 0) {
        mResendBudget.store(3);
        {
            util::MutexGuard guard(mSettingsMutex);
            mProvision.setResource(reply.resource());
        }
        if (!mConnectedNotified.load()) {
            notifyAll(mListenerMutex, mConnectionListeners,
                      [](ConnectionListener* listener) { listener->onConnect(); });
            mConnectedNotified.store(true);
            {
                util::MutexGuard guard(mSettingsMutex);
                mProvision.setCompressType(reply.compressType());
            }
            sendUnread(LogLevelError);
        }
        updateInteractTime();
        return;
    }

    switch (status->statusCode()) {
        case 2:
            disconnect(kConnectionUnauthorized);
            break;
        case 5:
            notifyOnRedirect(*status);
            break;
        case 11:
            disconnect(kConnectionBindAnotherDevice);
            break;
        case 12:
            disconnect(kConnectionImForbidden);
            break;
        case 13:
            disconnect(kConnectionTooManyDevices);
            break;
        case 16:
        case 17:
        case 18:
            if (isPasswordLogin()) {
                // Resending would put the password under no key, or under one the reply offered.
                log(LogLevelError, "password login refused by the server's encryption reply: " +
                                       decimal(status->statusCode()));
                disconnect(kConnectionDecryptFailure);
                break;
            }
            if (status->statusCode() != 16) {
                log(LogLevelError,
                    status->statusCode() == 17 ? "Server ENCRYPT_ENABLE" : "Server DECRYPT_FAILURE");
                --mResendBudget;
                {
                    util::MutexGuard guard(mSettingsMutex);
                    mEncryptPublicKey = reply.encryptKey();
                    mEncryptType = ENCRYPT_AES_128_CBC;
                }
                resendLogin();
                break;
            }
            log(LogLevelError, "Server ENCRYPT_DISABLE");
            --mResendBudget;
            {
                util::MutexGuard guard(mSettingsMutex);
                mEncryptPublicKey.clear();
                mEncryptType = ENCRYPT_NONE;
            }
            resendLogin();
            break;
        default:
            // A reply the client cannot act on must not leave the link up without a login.
            log(LogLevelError,
                "ChatClient::handleProvision unknown status code: " + decimal(status->statusCode()));
            disconnect(kConnectionUnknownLoginStatus);
            break;
    }
}

void ChatClient::notifyOnRedirect(const Status& status) {
    const int32_t count = status.redirectInfoSize();
    if (count <= 0) return;
    const Status::RedirectInfo chosen = status.redirectInfo(KXUtil::getRandom(count));
    const std::string host = chosen.host;
    const auto port = static_cast<int32_t>(chosen.port);
    {
        // The next connect goes to the chosen server even if the listener does not set it.
        util::MutexGuard guard(mSettingsMutex);
        mServerHost = host;
        mServerPort = port;
    }
    log(LogLevelError, "ChatClient::notifyOnRedirect " + host + ":" + decimal(port));
    // No onDisconnect: the listener reconnects on onRedirect, not on a second schedule.
    resetLink();
    notifyAll(mListenerMutex, mConnectionListeners,
              [](ConnectionListener* listener) { listener->onLinkClosed(); });
    notifyAll(mListenerMutex, mConnectionListeners,
              [&host, port](ConnectionListener* listener) { listener->onRedirect(host, port); });
}

// ---- sending -------------------------------------------------------------------------------------

ChatClient::WriteResult ChatClient::writeFrame(Virlo& frame, CryptoHandler* crypto) {
    const std::string bytes = frame.serialize2String(mCompressor.get(), crypto);
    if (bytes.empty()) {
        log(LogLevelError, "ChatClient::send() frame not built (encryption failed)");
        return WriteResult::kNotBuilt;
    }
    if (!mConnection || !mConnection->send(bytes, false)) {
        log(LogLevelError, "ChatClient::send() frame not written");
        return WriteResult::kNotWritten;
    }
    return WriteResult::kWritten;
}

bool ChatClient::sendSync(SyncUL& upload, const Meta& meta, SyncTrackHandler* handler, int32_t tag,
                          bool removeAfterReply) {
    const uint64_t id = meta.metaId();
    if (handler) {
        util::MutexGuard guard(mTrackMutex);
        mTrackMap[id] = TrackStruct{handler, tag, removeAfterReply};
    }
    const FrameSettings settings = frameSettings();
    Virlo frame(upload, settings.compressType);
    frame.setEncryptType(settings.encryptType);
    if (logs(LogLevelDebug)) {
        // Built from copies by whoever writes the line out, not on the way to the wire.
        auto dump = [record = frame.pb()->SerializeAsString(), sent = upload.pb()] {
            Virlo copy(record);
            return "SEND:\n" + copy.debugStringWithPayload(SyncUL(sent).toString()) + "\n";
        };
        mLogSink.logLater(LogLevelDebug, LogAreaClient, std::make_shared<LazyText>(std::move(dump)));
    }
    if (writeFrame(frame, mCryptoHandler.load()) != WriteResult::kWritten) {
        if (handler) {
            // No answer can come for a frame that never left.
            util::MutexGuard guard(mTrackMutex);
            auto found = mTrackMap.find(id);
            if (found != mTrackMap.end() && found->second.handler == handler && found->second.tag == tag) {
                mTrackMap.erase(found);
            }
        }
        return false;
    }
    updateInteractTime();
    return true;
}

bool ChatClient::send(const Meta& meta, SyncTrackHandler* handler, int32_t tag, bool removeAfterReply) {
    SyncUL upload(meta);
    return sendSync(upload, meta, handler, tag, removeAfterReply);
}

bool ChatClient::send(const Meta& meta, uint64_t key, uint64_t lastFullRoamKey, SyncTrackHandler* handler,
                      int32_t tag, bool removeAfterReply) {
    SyncUL upload(meta, meta.to(), key, lastFullRoamKey);
    return sendSync(upload, meta, handler, tag, removeAfterReply);
}

bool ChatClient::rosterOp(const std::vector<JID>& to, RosterOperation operation, const std::string& reason,
                          SyncTrackHandler* handler, int32_t tag, bool biDirection, bool removeAfterReply) {
    auto* body = new RosterBody();
    body->setOperation(static_cast<RosterBody::Operation>(operation));
    body->setReasone(reason);
    body->setBiDirection(biDirection);
    RosterMeta meta(to, body);
    return send(meta, handler, tag, removeAfterReply);
}

bool ChatClient::sendUnread(LogLevel level) {
    UnreadUL request;
    const FrameSettings settings = frameSettings();
    Virlo frame(request, settings.compressType);
    frame.setEncryptType(settings.encryptType);
    if (logs(level)) log(level, "SEND:\n" + frame.debugStringWithPayload(request.toString()) + "\n");
    return writeFrame(frame, mCryptoHandler.load()) == WriteResult::kWritten;
}

bool ChatClient::sendPing() {
    log(LogLevelDebug, "sendPing");
    // Marked before the frame leaves, so a quick answer clears it; a ping already waiting keeps
    // its time, so the bound runs from the oldest one.
    int64_t none = kNoPingPending;
    mPingPendingSinceMs.compare_exchange_strong(none, steadyMilliseconds(Parser::SteadyClock::now()));
    return sendUnread(LogLevelDebug);
}

void ChatClient::removeSyncHandler(SyncTrackHandler* handler) {
    util::MutexGuard guard(mTrackMutex);
    for (auto it = mTrackMap.begin(); it != mTrackMap.end();) {
        it = it->second.handler == handler ? mTrackMap.erase(it) : std::next(it);
    }
}

void ChatClient::updateInteractTime() {
    util::MutexGuard guard(mTimeMutex);
    mLastInteractTime = nowMilliseconds() / 1000;
}

bool ChatClient::hasFreeForSeconds(int64_t seconds) {
    util::MutexGuard guard(mTimeMutex);
    return nowMilliseconds() / 1000 - mLastInteractTime > seconds;
}

// ---- queues --------------------------------------------------------------------------------------

bool ChatClient::writePull(const JID& queue, uint64_t key) {
    SyncUL pull(queue, key);
    const FrameSettings settings = frameSettings();
    Virlo frame(pull, settings.compressType);
    frame.setEncryptType(settings.encryptType);
    if (logs(LogLevelError)) log(LogLevelError, "SEND:\n" + frame.debugStringWithPayload(pull.toString()) + "\n");
    return writeFrame(frame, mCryptoHandler.load()) == WriteResult::kWritten;
}

void ChatClient::handleNotice(const Notice& notice) { mPullChains.pull(notice.queue(), 0); }

void ChatClient::handleUnread(const UnreadDL& exchange) {
    const Status* status = exchange.status();
    if (status && status->statusCode() != 0) {
        if (status->statusCode() == 5) {
            if (mConnectedNotified.load()) {
                notifyAll(mListenerMutex, mConnectionListeners,
                          [](ConnectionListener* listener) { listener->onPong(); });
            }
            notifyOnRedirect(*status);
        }
        return;
    }
    if (exchange.queueCount() > 0) {
        for (int32_t i = 0; i < exchange.queueCount(); ++i) {
            if (!mConnection || mConnection->state() != ConnectionStateConnected) return;
            mPullChains.pull(MetaQueue(exchange.queue(i)).queue(), 0);
        }
    } else {
        log(LogLevelWarning, "NO unread queue, an response for ping?");
    }
    if (mConnectedNotified.load()) {
        notifyAll(mListenerMutex, mConnectionListeners,
                  [](ConnectionListener* listener) { listener->onPong(); });
    }
}

// ---- received SYNC -------------------------------------------------------------------------------

void ChatClient::handleSync(const SyncDL& exchange) { receiveSync(exchange, nullptr); }

// The parser's page: its chat metas are moved into their messages rather than copied.
void ChatClient::handleSyncPage(SyncDL& exchange) { receiveSync(exchange, &exchange); }

void ChatClient::receiveSync(const SyncDL& exchange, SyncDL* movable) {
    log(LogLevelDebug, "ChatClient::handleSync begin");
    if (exchange.metaId() != 0) {
        notifySyncHandler(exchange);
        log(LogLevelDebug, "ChatClient::handleSync complete: response");
        return;
    }

    std::vector<std::unique_ptr<Message>> owned;
    std::vector<Message*> batch;
    // Read before the chat metas are moved out.
    std::vector<PullChains::PageMeta> metas;
    metas.reserve(static_cast<size_t>(exchange.metaSize()));
    for (int32_t i = 0; i < exchange.metaSize(); ++i) {
        const pb::Meta& record = exchange.meta(i);
        if (!record.has_ns()) continue;
        metas.push_back(PullChains::PageMeta{record.id(), static_cast<Meta::NameSpace>(record.ns()) == Meta::CHAT});
        switch (static_cast<Meta::NameSpace>(record.ns())) {
            case Meta::STATISTIC:
                handleStatistic(Statistics(record).operation());
                break;
            case Meta::CHAT:
                owned.push_back(movable ? std::make_unique<Message>(std::move(movable->mutableMeta(i)))
                                        : std::make_unique<Message>(record));
                batch.push_back(owned.back().get());
                break;
            case Meta::MUC:
                notifyMucEvent(MUCMeta(record));
                updateInteractTime();
                break;
            case Meta::ROSTER:
                notifyRosterEvent(RosterMeta(record));
                updateInteractTime();
                break;
            case Meta::CONFERENCE:
                notifyConferenceEvent(Conference(record));
                updateInteractTime();
                break;
            default:
                break;
        }
    }
    // No chat metas: the page's events alone tell whether it brought anything new.
    bool fresh = false;
    const bool taken = batch.empty() || notifyChatEvent(batch, fresh);

    const JID queue(exchange.queue());
    if (!taken) {
        // Its next key would tell the server the page is taken.
        mPullChains.pageRefused(queue);
        owned.clear();
        log(LogLevelDebug, "ChatClient::handleSync complete");
        return;
    }
    mPullChains.pageTaken(queue, exchange.nextKey(), exchange.metaSize(), metas, fresh);
    // The page's messages are freed only once the next pull is out: the server meanwhile makes
    // the next page.
    owned.clear();
    log(LogLevelDebug, "ChatClient::handleSync complete");
}

void ChatClient::notifySyncHandler(const SyncDL& exchange) {
    util::MutexGuard guard(mTrackMutex);
    auto found = mTrackMap.find(exchange.metaId());
    if (found == mTrackMap.end()) return;
    const TrackStruct entry = found->second;
    // Erased before the call, so a handler that sends the same id again keeps its new entry.
    if (entry.removeAfterReply) mTrackMap.erase(found);
    if (!entry.handler) return;
    if (entry.tag >= 0) {
        entry.handler->handleSync(exchange, entry.tag);
    } else {
        entry.handler->handleSync(exchange);
    }
}

void ChatClient::handleStatistic(int32_t operation) {
    log(LogLevelWarning, "ChatClient::handleStatistic begin");
    switch (operation) {
        case StatisticsBody::USER_REMOVED:
            disconnect(kConnectionUserRemoved);
            break;
        case StatisticsBody::USER_LOGIN_ANOTHER_DEVICE:
            disconnect(kConnectionLoginAnotherDevice);
            break;
        case StatisticsBody::USER_PASSWORD_CHANGED:
            disconnect(kConnectionPasswordChanged);
            break;
        case StatisticsBody::USER_KICKED_BY_OTHER_DEVICE:
            disconnect(kConnectionKickedByOtherDevice);
            break;
        default:
            break;
    }
    log(LogLevelWarning, "ChatClient::handleStatistic complete");
}

bool ChatClient::shouldUpdateInteractTime(const std::vector<Message*>& batch) {
    if (batch.size() != 1) return true;
    const MessageBody* body = batch.front()->messageBody();
    if (!body) return true;
    if (body->type() == MessageBody::READ_ACK || body->type() == MessageBody::DELIVER_ACK) return true;
    for (const MessageBodyContent* content : body->contents()) {
        if (content->type() == MessageBodyContent::COMMAND && isInternalCommand(content->action()))
            return false;
    }
    return true;
}

bool ChatClient::notifyChatEvent(const std::vector<Message*>& batch, bool& fresh) {
    log(LogLevelDebug, "ChatClient::notifyChatEvent begin");
    if (shouldUpdateInteractTime(batch)) updateInteractTime();
    bool taken = true;
    fresh = false;
    notifyAll(mListenerMutex, mChatHandlers, [&batch, &taken, &fresh](ChatHandler* handler) {
        bool found = false;
        if (!handler->handleQueuePage(batch, found)) taken = false;
        fresh = fresh || found;
    });
    log(LogLevelDebug, "ChatClient::notifyChatEvent complete");
    return taken;
}

bool ChatClient::isOtherOwnDevice(const JID& address) const {
    if (address.userName().empty() || address.clientResource().empty()) return false;
    util::MutexGuard guard(mSettingsMutex);
    return address.userName() == mAddress.userName() && address.clientResource() != mProvision.resource();
}

void ChatClient::notifyRosterEvent(const RosterMeta& meta) {
    RosterBody* body = meta.rosterBody();
    if (!body) {
        log(LogLevelWarning, "ChatClient::notifyRosterEvent complete: invalid body");
        return;
    }
    const std::string heading =
        body->status() ? "RosterEvent: status code: " + decimal(body->status()->statusCode()) + "\n"
                       : std::string("RosterEvent: \n");
    if (logs(LogLevelWarning)) log(LogLevelWarning, heading + body->toString());

    const auto operation = static_cast<RosterOperation>(body->operation());
    const JID from = body->from();
    const std::string reason = body->reason();
    const std::string version = body->rosterVersion();
    const std::vector<JID>& to = body->to();
    if (to.size() == 1 && isOtherOwnDevice(to.front())) {
        notifyAll(mMultiDevicesMutex, mMultiDevicesHandlers, [&](MultiDevicesEventHandler* handler) {
            handler->handleMultiDevicesContactEvent(operation, from.userName(), version);
        });
    } else {
        notifyAll(mListenerMutex, mRosterHandlers, [&](RosterEventHandler* handler) {
            handler->handleRosterEvent(operation, from, reason, version);
        });
    }
    log(LogLevelWarning, "ChatClient::notifyRosterEvent complete");
}

void ChatClient::notifyMucEvent(const MUCMeta& meta) {
    log(LogLevelWarning, "ChatClient::notifyMucEvent begin");
    const MUCBody* body = meta.body();
    if (!body) {
        log(LogLevelWarning, "ChatClient::notifyMucEvent complete: invalid body");
        return;
    }
    if (isOtherOwnDevice(body->from())) {
        // The group handlers cannot tell a chat room from a group: a room left or joined on
        // another device must not touch the group or the conversation of that id.
        if (body->isChatroom()) {
            log(LogLevelWarning, "ChatClient::notifyMucEvent: chat room body from another device dropped");
            log(LogLevelWarning, "ChatClient::notifyMucEvent complete");
            return;
        }
        const auto operation = static_cast<MUCBody::Operation>(body->operation());
        const std::string group = body->mucJid().userName();
        notifyAll(mMultiDevicesMutex, mMultiDevicesHandlers, [&](MultiDevicesEventHandler* handler) {
            handler->handleMultiDevicesGroupEvent(operation, group, body->tos());
        });
    } else {
        notifyAll(mListenerMutex, mMucHandlers,
                  [body](MucEventHandler* handler) { handler->handleMUCOperation(*body); });
    }
    log(LogLevelWarning, "ChatClient::notifyMucEvent complete");
}

void ChatClient::notifyConferenceEvent(const Conference& conference) {
    if (!conference.conferenceBody()) return;
    notifyAll(mCallMutex, mCallHandlers,
              [&conference](CallEventHandler* handler) { handler->handleConference(conference); });
}

// ---- registration --------------------------------------------------------------------------------

void ChatClient::registerConnectionListener(ConnectionListener* listener) {
    addTo(mListenerMutex, mConnectionListeners, listener);
}
void ChatClient::removeConnectionListener(ConnectionListener* listener) {
    removeFrom(mListenerMutex, mConnectionListeners, listener);
}
void ChatClient::registerChatHandler(ChatHandler* handler) { addTo(mListenerMutex, mChatHandlers, handler); }
void ChatClient::removeChatHandler(ChatHandler* handler) {
    removeFrom(mListenerMutex, mChatHandlers, handler);
}
void ChatClient::registerRosterHandler(RosterEventHandler* handler) {
    addTo(mListenerMutex, mRosterHandlers, handler);
}
void ChatClient::removeRosterHandler(RosterEventHandler* handler) {
    removeFrom(mListenerMutex, mRosterHandlers, handler);
}
void ChatClient::registerMucHandler(MucEventHandler* handler) {
    addTo(mListenerMutex, mMucHandlers, handler);
}
void ChatClient::removeMucHandler(MucEventHandler* handler) {
    removeFrom(mListenerMutex, mMucHandlers, handler);
}
void ChatClient::registerCallHandler(CallEventHandler* handler) { addTo(mCallMutex, mCallHandlers, handler); }
void ChatClient::removeCallHandler(CallEventHandler* handler) {
    removeFrom(mCallMutex, mCallHandlers, handler);
}
void ChatClient::registerMultiDevicesHandler(MultiDevicesEventHandler* handler) {
    addTo(mMultiDevicesMutex, mMultiDevicesHandlers, handler);
}
void ChatClient::removeMultiDevicesHandler(MultiDevicesEventHandler* handler) {
    removeFrom(mMultiDevicesMutex, mMultiDevicesHandlers, handler);
}

}  // namespace protocol
}  // namespace kalvexo
