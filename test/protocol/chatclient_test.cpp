/*
 * Drives a ChatClient over a link without sockets and checks its whole protocol behaviour: login,
 * redirects, reply tracking, dispatch, queue pulls and logging. The client writes frames into
 * FakeConnection, where a test takes them apart with decode, while server records built by small
 * helpers are framed and pushed back through deliver. Deliveries run on the caller's thread, so
 * the outcome can be read at once from the sent frames, the event log and the captured log lines.
 * Most tests first call login, which connects, answers the login frame and clears what was
 * recorded so far. Time comes from a counter that a test advances by hand, so throttles and idle
 * periods need no waiting.
 */
#include "protocol/chatclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/conferencebody.h"
#include "protocol/fakecryptohandler.h"
#include "protocol/keyvalue.h"
#include "protocol/message.h"
#include "protocol/messagebody.h"
#include "protocol/messagebodycontent.h"
#include "protocol/mucbody.h"
#include "protocol/rosterbody.h"
#include "protocol/statisticsbody.h"
#include "protocol/syncdl.h"
#include "protocol/virlo.h"
#include "protocol/zlibcompressor.h"

namespace kalvexo {
namespace protocol {
namespace {

// A transport without sockets: records what the client writes and lets the test deliver bytes.
class FakeConnection : public ConnectionBase {
public:
    // What the next connect returns. It must be set before the client connects; setting it back to
    // kConnectionNoError lets a later attempt on the same client succeed.
    ConnectionError connectResult = kConnectionNoError;
    // A refused send returns before the bytes are recorded, so sent() holds accepted frames only.
    bool failSends = false;
    // Runs inside send, after the bytes were recorded (an answer that overtakes send's return).
    std::function<void(const std::string&)> onSend;

    // The counters have no lock. The threaded test makes its connect before it starts its threads
    // and afterwards shares just the frame list, which has one.
    int connectCalls = 0;
    int receiveCalls = 0;
    int disconnectCalls = 0;
    int cleanupCalls = 0;
    int32_t lastTimeout = 0;
    int64_t lastRecvTimeout = 0;
    std::vector<std::string> connectedTo;  // "host:port" of every connect

    // Counts and records the attempt before deciding its outcome, so a refused connect also shows
    // up in connectCalls and connectedTo. With quiet set, the result is given by the return value
    // alone and the handler hears nothing.
    ConnectionError connect(int32_t timeout, bool quiet) override {
        ++connectCalls;
        lastTimeout = timeout;
        connectedTo.push_back(server() + ":" + std::to_string(port()));
        setState(ConnectionStateConnecting);
        if (connectResult != kConnectionNoError) {
            if (!quiet && handler()) handler()->handleDisconnect(this, connectResult);
            return connectResult;
        }
        // The state has to change before handleConnect runs: send refuses data unless the link is
        // connected, so a login frame written from inside that callback would otherwise be lost.
        setState(ConnectionStateConnected);
        if (!quiet && handler()) handler()->handleConnect(this);
        return kConnectionNoError;
    }
    // Moves no data; the answer depends on the state alone. The timeout is kept as it came, which
    // lets a test see the unit the client passes down.
    ConnectionError recv(int64_t timeout) override {
        lastRecvTimeout = timeout;
        return state() == ConnectionStateConnected ? kConnectionNoError : kConnectionNotConnected;
    }
    // Records the frame under the lock, but runs onSend after releasing it. The hook may deliver
    // an answer that makes the client send again, or may call sent(), and both would deadlock on
    // the non-recursive mutex if it were still held.
    bool send(const std::string& data, bool prefixed) override {
        EXPECT_FALSE(prefixed) << "frames carry their own length";
        if (failSends || state() != ConnectionStateConnected) return false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mSent.push_back(data);
        }
        if (onSend) onSend(data);
        return true;
    }
    // Returns at once instead of looping, so connect(true) comes back to the test and receiveCalls
    // tells whether the loop was entered.
    ConnectionError receive() override {
        ++receiveCalls;
        return kConnectionNotConnected;
    }
    // Leaves the state alone. A link that ends up as ConnectionStateDisconnected got there through
    // cleanup, so tests can tell the two calls apart.
    void disconnect() override { ++disconnectCalls; }
    void cleanup() override {
        ++cleanupCalls;
        setState(ConnectionStateDisconnected);
    }
    void getStatistics(int64_t& received, int64_t& sent) override { received = sent = 0; }
    std::unique_ptr<ConnectionBase> newInstance() const override { return nullptr; }

    // Runs the client's receive path on the calling thread; pulls, replies and events caused by
    // these bytes are visible when it returns. A handler must be set, since the pointer is used
    // without a check.
    void deliver(const std::string& bytes) { handler()->handleReceivedData(this, bytes); }
    // Hands out a copy, so a caller can walk the frames while other threads go on sending.
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSent;
    }
    void clearSent() {
        std::lock_guard<std::mutex> lock(mMutex);
        mSent.clear();
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mSent;  // guarded by mMutex
};

// The visible "enc:" cipher, with a key wrap and a set-up that can be made to fail.
class TestCrypto : public test::FakeCryptoHandler {
public:
    bool failInit = false;
    bool failWrap = false;
    // The types of all set-ups in call order. Besides being checked by tests, the newest entry
    // decides whether symmetricDecrypt changes anything.
    std::vector<EncryptType> inits;
    int unInits = 0;

    bool initSymmetricEncrypt(EncryptType type) override {
        // Recorded even when the set-up is about to fail, so an attempt can be told from no
        // attempt.
        inits.push_back(type);
        return !failInit;
    }
    bool unInitSymmetricEncrypt() override {
        ++unInits;
        return true;
    }
    // As the real adapter: without a cipher set up, payloads pass unchanged.
    bool symmetricDecrypt(const std::string& in, std::string& out) override {
        // Looks at the newest set-up at the time of this call, not at the one in force when the
        // data was encrypted. After a set-up with ENCRYPT_NONE, or none at all, the input is
        // returned as it is.
        if (inits.empty() || inits.back() <= ENCRYPT_NONE) {
            out = in;
            return true;
        }
        return FakeCryptoHandler::symmetricDecrypt(in, out);
    }
    std::string encryptByRSAPublicKey(const std::string& key) override {
        // An empty string is how a failed wrap is signalled. Otherwise the input stays readable in
        // the result: "PUB" gives "wrapped(PUB)", which shows which public key the client used.
        return failWrap ? std::string() : "wrapped(" + key + ")";
    }
};

// Stands in for all the handler interfaces at once, so calls that reach different handlers land in
// one log in the order they happened. Tests compare the whole log, which makes a surplus, missing
// or misplaced event fail as surely as a wrong one.
class Events : public ConnectionListener,
               public ChatHandler,
               public RosterEventHandler,
               public MucEventHandler,
               public CallEventHandler,
               public MultiDevicesEventHandler {
public:
    std::vector<std::string> log;
    // The debug text of every message handed to handleMessageList: its meta and its body.
    std::vector<std::string> contents;
    // Runs inside onConnect, after the event was logged, and so while the client is still
    // notifying its listeners.
    std::function<void()> onConnectHook;

    void onConnect() override {
        log.push_back("connect");
        if (onConnectHook) onConnectHook();
    }
    void onDisconnect(ConnectionError error) override {
        log.push_back("disconnect " + std::to_string(error));
    }
    bool onTLSConnect(const CertInfo&) override { return true; }
    void onPong() override { log.push_back("pong"); }
    void onRedirect(const std::string& host, int32_t port) override {
        log.push_back("redirect " + host + ":" + std::to_string(port));
    }
    // Writes one log entry per call, not per message, so the batching is visible: "messages 11 14"
    // means two messages handed over together. The texts are taken right here because the pointers
    // are not kept beyond the call.
    bool handleMessageList(const std::vector<Message*>& messages, bool roaming, std::string) override {
        std::string text = "messages";
        for (Message* message : messages) {
            text += " " + std::to_string(message->messageId());
            contents.push_back(message->toString());
        }
        log.push_back(text + (roaming ? " roaming" : ""));
        return true;
    }
    void handleRosterEvent(RosterOperation operation, const JID& from, std::string reason,
                           std::string version) override {
        log.push_back("roster " + std::to_string(operation) + " " + from.full() + " " + reason + " " +
                      version);
    }
    void handleMUCOperation(const MUCBody& body) override {
        log.push_back("muc " + std::to_string(body.operation()) + " " + body.mucJid().userName());
    }
    void handleConference(const Conference& conference) override {
        log.push_back("call " + std::to_string(conference.conferenceBody()->operation()));
    }
    // The third value is whatever the client passes as text. For the roster records built below
    // that is the version "v9", not the reason "hi".
    void handleMultiDevicesContactEvent(RosterOperation operation, const std::string& target,
                                        const std::string& text) override {
        log.push_back("device-roster " + std::to_string(operation) + " " + target + " " + text);
    }
    // Logs just the number of targets, so "device-muc 10 g1 2" means operation 10 on g1 with two
    // targets.
    void handleMultiDevicesGroupEvent(MUCBody::Operation operation, const std::string& groupId,
                                      const std::vector<JID*>& targets) override {
        log.push_back("device-muc " + std::to_string(operation) + " " + groupId + " " +
                      std::to_string(targets.size()));
    }
};

// Keeps the two handleSync overloads apart. A send with tag 7 is answered as "tag 7 <id>", while
// one with tag -1 arrives through the overload without a tag and is logged as "untagged <id>".
class Tracker : public SyncTrackHandler {
public:
    std::vector<std::string> replies;
    void handleSync(const SyncDL& reply) override {
        replies.push_back("untagged " + std::to_string(reply.metaId()));
    }
    void handleSync(const SyncDL& reply, int32_t tag) override {
        replies.push_back("tag " + std::to_string(tag) + " " + std::to_string(reply.metaId()));
    }
};

// Collects log text whatever its level or area; filtering is left to the level given at
// registration. The lock lets lines arrive from several threads while a test searches them.
class LogLines : public LogHandler {
public:
    std::vector<std::string> lines;
    void handleLog(LogLevel, LogArea, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mMutex);
        lines.push_back(text);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        lines.clear();
    }
    // Matches a fragment anywhere within a single line, so tests can leave out the parts that
    // vary, but text spread over two log calls is not found.
    bool has(const std::string& text) {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::mutex mMutex;
};

// One client frame taken apart: the record, and the payload undone (decompressed, decrypted).
struct SentFrame {
    // The record as it went on the wire; its own payload field may still be compressed or
    // encrypted.
    pb::Virlo record;
    std::string payload;
};

// Expects four length bytes followed by one serialized record of exactly that length. Without a
// crypto handler an encrypted payload is left encrypted, so tests that use a cipher must pass
// theirs. The checks do not stop the function: after a failed one it still returns what it could
// read.
SentFrame decode(const std::string& bytes, CryptoHandler* crypto = nullptr) {
    SentFrame frame;
    EXPECT_GE(bytes.size(), 4u);
    // Big-endian: bytes 0, 0, 1, 44 give 256 + 44 = 300. The step through unsigned char is needed
    // where char is signed, since a byte of 200 would otherwise be sign-extended and set all the
    // higher bits.
    const uint32_t length = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 24) |
                            (static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 16) |
                            (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 8) |
                            static_cast<uint32_t>(static_cast<unsigned char>(bytes[3]));
    EXPECT_EQ(bytes.size() - 4, length);
    EXPECT_TRUE(frame.record.ParseFromString(bytes.substr(4)));
    frame.payload = frame.record.payload();
    // Compression is undone before the cipher because the client encrypts first and compresses the
    // result. In the other order the decryption would be given zlib data.
    if (frame.record.compress_algorimth() == 1) {
        CompressionZlib zlib;
        std::string plain;
        EXPECT_TRUE(zlib.decompress(frame.payload, plain));
        frame.payload = plain;
    }
    if (frame.record.encrypt_type_size() > 0 && frame.record.encrypt_type(0) > 0 && crypto) {
        std::string plain;
        EXPECT_TRUE(crypto->symmetricDecrypt(frame.payload, plain));
        frame.payload = plain;
    }
    return frame;
}

// The compress flag does two things that must agree: it names the algorithm in the record and
// supplies the compressor to serialize with. No crypto handler is passed, so server frames go out
// unencrypted.
std::string serverFrame(Virlo::Command command, const std::string& payload, bool compress = false) {
    CompressionZlib zlib;
    Virlo frame(command, payload, compress ? Provision::COMPRESS_ZLIB : Provision::COMPRESS_NONE);
    return frame.serialize2String(compress ? &zlib : nullptr, nullptr);
}

// Leaves the status unset, which the client takes as a successful login. The resource and the
// compression type are the server's decisions that the client adopts.
pb::Provision okReply(const std::string& resource, int32_t compress = Provision::COMPRESS_NONE) {
    pb::Provision reply;
    reply.set_resource(resource);
    reply.add_compress_type(static_cast<pb::Provision_CompressType>(compress));
    return reply;
}

// A negative code builds a status that is present but carries only a reason, to see how the client
// treats a status without a code. An empty key leaves encrypt_key unset rather than set to
// nothing.
pb::Provision statusReply(int32_t code, const std::string& key = std::string()) {
    pb::Provision reply;
    if (code >= 0)
        reply.mutable_status()->set_error_code(static_cast<pb::Status_ErrorCode>(code));
    else
        reply.mutable_status()->set_reason("no code");
    if (!key.empty()) reply.set_encrypt_key(key);
    return reply;
}

JID queueJid(const std::string& name) { return JID(name, "app", "chat.test", ""); }

// The resource equals the one login() has the server grant, so this address means this very device
// once logged in.
const JID kAlice("alice", "app", "chat.test", "phone");

// Owns the client and the recorders around it. Tests that run a table call SetUp and TearDown
// themselves for each row, so every row starts on a fresh client, and the framework's own calls
// then come on top.
class ChatClientTest : public ::testing::Test {
protected:
    // May run again on a fixture already in use: it clears the events, the hook and the log lines
    // and replaces the client together with its connection. A conn pointer copied before such a
    // call must not be used afterwards.
    void SetUp() override {
        events.log.clear();
        events.onConnectHook = nullptr;
        logs.clear();
        auto connection = std::make_unique<FakeConnection>();
        // The raw pointer has to be taken before the move, because the client owns the connection
        // from then on. It stays good for as long as this client lives.
        conn = connection.get();
        // The client asks this function for the time, so adding to now moves its clock at once.
        client = std::make_unique<ChatClient>(std::move(connection), [this] { return now.load(); });
        client->setServer("chat.test", 5222);
        client->setJid(kAlice, "token-a");
        client->registerConnectionListener(&events);
        client->registerChatHandler(&events);
        client->registerRosterHandler(&events);
        client->registerMucHandler(&events);
        client->registerCallHandler(&events);
        client->registerMultiDevicesHandler(&events);
        client->logInstance().registerLogHandler(LogLevelDebug, LogAreaAll, &logs);
    }
    // Members are destroyed in reverse order, logs before client. The handler has to be out by
    // then, or a line logged while the client goes down could reach a destroyed object.
    void TearDown() override { client->logInstance().removeLogHandler(&logs); }

    void reply(Virlo::Command command, const std::string& payload, bool compress = false) {
        conn->deliver(serverFrame(command, payload, compress));
    }
    void replyProvision(const pb::Provision& record) { reply(Virlo::PROVISION, record.SerializeAsString()); }

    // Connected and logged in with resource "phone"; the frames and events so far are dropped.
    void login(int32_t compress = Provision::COMPRESS_NONE) {
        // Old events must go first, since the check below compares the whole log with a single
        // "connect".
        events.log.clear();
        // A failed ASSERT leaves this helper but not the test that called it, so the lines after
        // login() still run in that case.
        ASSERT_TRUE(client->connect(false));
        replyProvision(okReply("phone", compress));
        ASSERT_EQ(std::vector<std::string>{"connect"}, events.log);
        events.log.clear();
        // Drops the login frame and the unread request that follows a first success, so that frame
        // 0 is the first one the test itself causes.
        conn->clearSent();
    }

    // Decodes afresh on each call, oldest frame first, counting from the last clearSent.
    std::vector<SentFrame> sentFrames(CryptoHandler* crypto = nullptr) {
        std::vector<SentFrame> frames;
        for (const auto& bytes : conn->sent()) frames.push_back(decode(bytes, crypto));
        return frames;
    }

    void sync(const pb::CommSyncDL& page) { reply(Virlo::SYNC, page.SerializeAsString()); }

    // Milliseconds. Atomic because the client may read it on the sender and receiver threads of
    // the concurrent test.
    std::atomic<int64_t> now{1700000000000};
    FakeConnection* conn = nullptr;
    std::unique_ptr<ChatClient> client;
    Events events;
    LogLines logs;
};

// ---- connect, recv, disconnect ------------------------------------------------------------------

TEST_F(ChatClientTest, ConnectNeedsAHostAndConnectsOnce) {
    // An empty host is refused before the connection is touched, hence no connect call. Setting a
    // host afterwards is enough to make the same client usable.
    client->setServer("", 5222);
    EXPECT_FALSE(client->connect(false));
    EXPECT_EQ(0, conn->connectCalls);

    client->setServer("chat.test", 5333);
    EXPECT_TRUE(client->connect(false));
    EXPECT_EQ(std::vector<std::string>{"chat.test:5333"}, conn->connectedTo);
    // With no timeout argument, -1 is passed down to the connection.
    EXPECT_EQ(-1, conn->lastTimeout);
    EXPECT_EQ(0, conn->receiveCalls);

    EXPECT_TRUE(client->connect(true, 3));  // already up: nothing more
    EXPECT_EQ(1, conn->connectCalls);
}

TEST_F(ChatClientTest, ConnectRunsTheReceiveLoopWhenAsked) {
    // The result tells whether the link came up, not how the loop ended: the fake's receive
    // returns kConnectionNotConnected and connect is still true.
    EXPECT_TRUE(client->connect(true, 7));
    EXPECT_EQ(7, conn->lastTimeout);
    EXPECT_EQ(1, conn->receiveCalls);
}

TEST_F(ChatClientTest, FailedConnectReportsAndLeavesTheNextConnectFree) {
    // The fake stays in the connecting state after a refusal, so the client must not take the
    // leftovers of this attempt for a link already up. The count of 2 below proves that the second
    // call really connected.
    conn->connectResult = kConnectionRefused;
    EXPECT_FALSE(client->connect(false));
    EXPECT_EQ(std::vector<std::string>{"disconnect 4"}, events.log);
    conn->connectResult = kConnectionNoError;
    EXPECT_TRUE(client->connect(false));
    EXPECT_EQ(2, conn->connectCalls);
}

TEST_F(ChatClientTest, RecvWithoutLinkIsNotConnected) {
    EXPECT_EQ(kConnectionNotConnected, client->recv(1000));
    // A client made without a connection has to survive these calls: recv and connect report
    // failure, and disconnect does nothing.
    ChatClient bare(nullptr);
    EXPECT_EQ(kConnectionNotConnected, bare.recv());
    EXPECT_FALSE(bare.connect(false));
    bare.disconnect(11);  // nothing to end, nothing reported
    ASSERT_TRUE(client->connect(false));
    EXPECT_EQ(kConnectionNoError, client->recv(1000));
    EXPECT_EQ(1000, conn->lastRecvTimeout);
    // Without an argument the configured wait is used. The connection counts in microseconds: the
    // default arrives as 1000000, and a wait of 5 ms arrives as 5000.
    EXPECT_EQ(kConnectionNoError, client->recv());
    EXPECT_EQ(1000000, conn->lastRecvTimeout);
    client->setReceiveWait(std::chrono::milliseconds(5));
    EXPECT_EQ(kConnectionNoError, client->recv());
    EXPECT_EQ(5000, conn->lastRecvTimeout);
}

TEST_F(ChatClientTest, DisconnectReportsEveryCodeButTheSessionsOwn) {
    login();
    // This code ends the link without telling the listeners, yet the clean-up is the same as for
    // others. The login that follows shows that the client can be used again afterwards.
    client->disconnect(kConnectionClosedBySession);
    EXPECT_TRUE(events.log.empty());
    EXPECT_EQ(1, conn->cleanupCalls);
    EXPECT_EQ(ConnectionStateDisconnected, conn->state());

    login();
    client->disconnect(kConnectionUnauthorized);
    EXPECT_EQ(std::vector<std::string>{"disconnect 11"}, events.log);
    EXPECT_TRUE(logs.has("handleDisconnect:11"));
}

TEST_F(ChatClientTest, ParseFailureEndsTheLink) {
    login();
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // first zero byte and be empty. As it is, the four bytes announce a record of length 0.
    conn->deliver(std::string("\0\0\0\0", 4));  // an empty record has no command
    EXPECT_EQ(std::vector<std::string>{"disconnect 1"}, events.log);
}

// ---- login frame --------------------------------------------------------------------------------

TEST_F(ChatClientTest, LoginFrameCarriesAuthOrWrappedKey) {
    // Describes the outer record and the client's setting afterwards. An empty auth means that the
    // token is missing from the outer record; the encrypted login record inside still carries it,
    // as checked for each row.
    struct Case {
        const char* name;
        bool withCrypto;
        std::string publicKey;
        EncryptType type;
        std::string auth;        // "" : no auth field
        const char* encryptKey;  // null: no encrypt_key field
        EncryptType frameType;
        EncryptType typeAfter;
    };
    // The token leaves the outer record only if a crypto handler, a public key and an encryption
    // type are all there. Without a handler the frame states type 0 while the client's own setting
    // stays 1, so a handler set later would still find the wanted type.
    const Case cases[] = {
        {"wrapped key", true, "PUB", ENCRYPT_AES_128_CBC, "", "wrapped(PUB)", 1, 1},
        {"aes-256", true, "PUB", ENCRYPT_AES_256_CBC, "", "wrapped(PUB)", 2, 2},
        {"no encryption", true, "PUB", ENCRYPT_NONE, "token-a", nullptr, 0, 0},
        {"no public key", true, "", ENCRYPT_AES_128_CBC, "token-a", nullptr, 1, 1},
        {"no crypto handler", false, "PUB", ENCRYPT_AES_128_CBC, "token-a", nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TestCrypto crypto;
        if (c.withCrypto) client->setCryptoHandler(&crypto);
        client->setEncryptPublicKey(c.publicKey);
        client->setEncryptType(c.type);
        client->provision().setCompressType(Provision::COMPRESS_ZLIB);
        ASSERT_TRUE(client->connect(false));

        const auto frames = sentFrames(&crypto);
        ASSERT_EQ(1u, frames.size());
        const pb::Virlo& record = frames[0].record;
        EXPECT_EQ(pb::Virlo::PROVISION, record.command());
        // ZLIB was asked for above, but the login frame goes out uncompressed, since the server's
        // choice arrives only with its reply.
        EXPECT_FALSE(record.has_compress_algorimth());
        EXPECT_EQ(kAlice.full(), JID(record.guid()).full());
        EXPECT_EQ(!c.auth.empty(), record.has_auth());
        EXPECT_EQ(c.auth, record.auth());
        EXPECT_EQ(c.encryptKey != nullptr, record.has_encrypt_key());
        // Comparing a null pointer as a C string would be undefined, so rows without a key stop at
        // the has_encrypt_key check.
        if (c.encryptKey) {
            EXPECT_EQ(c.encryptKey, record.encrypt_key());
        }
        ASSERT_EQ(1, record.encrypt_type_size());
        EXPECT_EQ(c.frameType, record.encrypt_type(0));
        EXPECT_EQ(c.typeAfter, client->getEncryptType());

        pb::Provision login;
        ASSERT_TRUE(login.ParseFromString(frames[0].payload));
        EXPECT_EQ("token-a", login.auth());
        if (c.withCrypto) {
            // Exactly one set-up per login frame, also for ENCRYPT_NONE, where the handler is told
            // that no cipher applies.
            EXPECT_EQ(std::vector<EncryptType>{c.type}, crypto.inits);
        }
        EXPECT_EQ(0, crypto.unInits);
        TearDown();
    }
}

TEST_F(ChatClientTest, LoginSetUpFailuresEndTheLinkAtOnce) {
    struct Case {
        const char* name;
        bool failInit;
        bool failEncrypt;
        bool failWrap;  // a token login whose frame was built for a wrapped key
    };
    // One failure per row. In all three nothing may be written: a token login that was meant to be
    // wrapped does not fall back to sending the token in the open.
    for (const Case& c : {Case{"session key not made", true, false, false},
                          Case{"record not encrypted", false, true, false},
                          Case{"session key not wrapped", false, false, true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        TestCrypto crypto;
        crypto.failInit = c.failInit;
        crypto.failEncrypt = c.failEncrypt;
        crypto.failWrap = c.failWrap;
        client->setCryptoHandler(&crypto);
        client->setEncryptPublicKey("PUB");
        client->setEncryptType(ENCRYPT_AES_128_CBC);
        client->connect(false);
        EXPECT_TRUE(conn->sent().empty());
        EXPECT_EQ(std::vector<std::string>{"disconnect 21"}, events.log);
        EXPECT_EQ(ConnectionStateDisconnected, conn->state());
        // These two lines belong to the wrap failure alone, so the other rows check that they are
        // absent. The event is the same for all three, and the log is what tells them apart.
        EXPECT_EQ(c.failWrap, logs.has("encryptByRSAPublicKey failure!\n"));
        EXPECT_EQ(c.failWrap, logs.has("login refused: the session key could not be wrapped for the token\n"));
        TearDown();
    }
}

TEST_F(ChatClientTest, NewCredentialDropsTheOtherUsersSecret) {
    // Passwords travel only under a wrapped session key.
    TestCrypto crypto;
    client->setCryptoHandler(&crypto);
    client->setEncryptPublicKey("PUB");
    client->setEncryptType(ENCRYPT_AES_128_CBC);
    client->setPassword(JID("bob", "app", "chat.test", "pc"), "bob-password");
    ASSERT_TRUE(client->connect(false));
    // Needed before the new credential can be seen: connect on a link that is still up returns
    // true without writing another login frame.
    client->disconnect(kConnectionClosedBySession);
    conn->clearSent();

    client->setJid(kAlice, "token-a");
    ASSERT_TRUE(client->connect(false));
    auto frames = sentFrames(&crypto);
    ASSERT_EQ(1u, frames.size());
    pb::Provision login;
    ASSERT_TRUE(login.ParseFromString(frames[0].payload));
    // Bob's password was set on this client first. Setting a token must remove it, or Alice's
    // login would carry another user's secret.
    EXPECT_FALSE(login.has_password());
    EXPECT_EQ("token-a", login.auth());
    // Under a wrapped key the token travels in the encrypted record only.
    EXPECT_FALSE(frames[0].record.has_auth());
    client->disconnect(kConnectionClosedBySession);
    conn->clearSent();

    client->setPassword(kAlice, "alice-password");
    ASSERT_TRUE(client->connect(false));
    frames = sentFrames(&crypto);
    ASSERT_EQ(1u, frames.size());
    // Parsing into the same record clears it first, so the token read from the previous frame
    // cannot leak into these checks.
    ASSERT_TRUE(login.ParseFromString(frames[0].payload));
    EXPECT_FALSE(login.has_auth());
    EXPECT_EQ("alice-password", login.password());
    EXPECT_FALSE(frames[0].record.has_auth());
}

TEST_F(ChatClientTest, PasswordLoginNeedsAWrappedKeyAndIsNeverResent) {
    struct Case {
        const char* name;
        bool withCrypto;
        std::string publicKey;
        EncryptType type;
        bool failWrap;
        int replyStatus;  // 0: the login itself is refused before any frame
    };
    // The first four rows lack something needed for a wrapped key, so the login ends before a
    // frame exists. The last three send one frame and get a status that would make a token login
    // try again; with a password the client ends the link instead.
    const Case cases[] = {
        {"no crypto handler", false, "PUB", ENCRYPT_AES_128_CBC, false, 0},
        {"no public key", true, "", ENCRYPT_AES_128_CBC, false, 0},
        {"no encryption", true, "PUB", ENCRYPT_NONE, false, 0},
        {"wrap fails", true, "PUB", ENCRYPT_AES_128_CBC, true, 0},
        {"server disables encryption", true, "PUB", ENCRYPT_AES_128_CBC, false, 16},
        {"server offers its own key", true, "PUB", ENCRYPT_AES_128_CBC, false, 17},
        {"server cannot decrypt", true, "PUB", ENCRYPT_AES_128_CBC, false, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TestCrypto crypto;
        crypto.failWrap = c.failWrap;
        if (c.withCrypto) client->setCryptoHandler(&crypto);
        client->setEncryptPublicKey(c.publicKey);
        client->setEncryptType(c.type);
        client->setPassword(kAlice, "alice-password");
        client->connect(false);
        if (c.replyStatus == 0) {
            EXPECT_TRUE(conn->sent().empty());
        } else {
            EXPECT_EQ(1u, conn->sent().size());
            replyProvision(statusReply(c.replyStatus, "SERVER-KEY"));
            // Still one frame, so nothing was resent, and the public key is still the one
            // configured, not the one offered in the reply.
            EXPECT_EQ(1u, conn->sent().size());
            EXPECT_EQ("PUB", client->getEncryptPublicKey());
        }
        EXPECT_EQ(std::vector<std::string>{"disconnect 21"}, events.log);
        EXPECT_EQ(ConnectionStateDisconnected, conn->state());
        TearDown();
    }
}

// ---- login replies ------------------------------------------------------------------------------

TEST_F(ChatClientTest, FirstSuccessReportsOnceAndAsksForUnread) {
    ASSERT_TRUE(client->connect(false));
    conn->clearSent();
    replyProvision(okReply("phone", Provision::COMPRESS_ZLIB));
    EXPECT_EQ(std::vector<std::string>{"connect"}, events.log);
    EXPECT_EQ("phone", client->provision().resource());
    EXPECT_EQ(Provision::COMPRESS_ZLIB, client->provision().compressType());
    auto frames = sentFrames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(pb::Virlo::UNREAD, frames[0].record.command());

    // A further success on the same link updates the resource, but is not reported again and asks
    // for no unread queues a second time, hence still one frame.
    replyProvision(okReply("tablet"));
    EXPECT_EQ(std::vector<std::string>{"connect"}, events.log);
    EXPECT_EQ("tablet", client->provision().resource());
    EXPECT_EQ(1u, conn->sent().size());
}

TEST_F(ChatClientTest, LoginRefusalsEndTheLink) {
    // Pairs of the status code sent by the server and the error the listeners get: status 2 is
    // reported as "disconnect 11", status 11 as "disconnect 16".
    const std::pair<int32_t, ConnectionError> cases[] = {
        {2, 11},
        {11, 16},
        {12, 17},
        {13, 18},
        // Codes the client cannot act on, and a status without code.
        {1, kConnectionUnknownLoginStatus},
        {6, kConnectionUnknownLoginStatus},
        {14, kConnectionUnknownLoginStatus},
        {15, kConnectionUnknownLoginStatus},
        {-1, kConnectionUnknownLoginStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.first));
        SetUp();
        ASSERT_TRUE(client->connect(false));
        replyProvision(statusReply(c.first));
        EXPECT_EQ(std::vector<std::string>{"disconnect " + std::to_string(c.second)}, events.log);
        EXPECT_EQ(ConnectionStateDisconnected, conn->state());
        TearDown();
    }
}

TEST_F(ChatClientTest, EncryptionStatusesResendTwiceThenGiveUp) {
    TestCrypto crypto;
    client->setCryptoHandler(&crypto);
    // No public key is configured, so the first frame is a plain token login. The key needed for
    // wrapping comes with the server's reply.
    ASSERT_TRUE(client->connect(false));
    replyProvision(statusReply(17, "SERVER-KEY"));
    replyProvision(statusReply(18, "SERVER-KEY-2"));
    EXPECT_TRUE(events.log.empty());
    auto frames = sentFrames(&crypto);
    // The login frame plus one resend for each of the two statuses. Each resend wraps with the key
    // from the newest reply, and the token is gone from the outer record.
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ("", frames[1].record.auth());
    EXPECT_EQ("wrapped(SERVER-KEY)", frames[1].record.encrypt_key());
    EXPECT_EQ(1, frames[1].record.encrypt_type(0));
    EXPECT_EQ("wrapped(SERVER-KEY-2)", frames[2].record.encrypt_key());
    pb::Provision resent;
    ASSERT_TRUE(resent.ParseFromString(frames[2].payload));
    ASSERT_EQ(1, resent.encrypt_type_size());
    EXPECT_EQ(1, resent.encrypt_type(0));
    EXPECT_TRUE(logs.has("Server ENCRYPT_ENABLE"));
    EXPECT_TRUE(logs.has("Server DECRYPT_FAILURE"));

    // The third status finds the two resends used up: the link ends with code 21 and the frame
    // count stays at 3.
    replyProvision(statusReply(17, "SERVER-KEY"));
    EXPECT_EQ(std::vector<std::string>{"disconnect 21"}, events.log);
    EXPECT_EQ(3u, conn->sent().size());

    // The budget is per link.
    events.log.clear();
    conn->clearSent();
    ASSERT_TRUE(client->connect(false));
    replyProvision(statusReply(17, "SERVER-KEY"));
    replyProvision(statusReply(17, "SERVER-KEY"));
    EXPECT_TRUE(events.log.empty());
    // One login frame and two resends again, so the count started anew with the new connect.
    EXPECT_EQ(3u, conn->sent().size());
}

TEST_F(ChatClientTest, EncryptDisableResendsWithTheToken) {
    TestCrypto crypto;
    client->setCryptoHandler(&crypto);
    client->setEncryptPublicKey("PUB");
    client->setEncryptType(ENCRYPT_AES_128_CBC);
    ASSERT_TRUE(client->connect(false));
    replyProvision(statusReply(16));
    // The server's answer changes the client's settings, not just the next frame: the key is
    // forgotten and the type becomes ENCRYPT_NONE. The resend therefore carries the token in the
    // outer record and no wrapped key.
    EXPECT_EQ("", client->getEncryptPublicKey());
    EXPECT_EQ(ENCRYPT_NONE, client->getEncryptType());
    auto frames = sentFrames(&crypto);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ("token-a", frames[1].record.auth());
    EXPECT_FALSE(frames[1].record.has_encrypt_key());
    EXPECT_EQ(0, frames[1].record.encrypt_type(0));
    EXPECT_TRUE(logs.has("Server ENCRYPT_DISABLE"));
}

TEST_F(ChatClientTest, RedirectResetsWithoutDisconnectAndMovesTheNextConnect) {
    pb::Provision redirect = statusReply(5);
    // Three entries, because the client may pick whichever it likes. The test reads the choice
    // from the reported event and then requires the next connect to go to that same target.
    const std::vector<std::pair<std::string, uint32_t>> entries = {{"h1", 1001}, {"h2", 1002}, {"h3", 1003}};
    for (const auto& entry : entries) {
        auto* info = redirect.mutable_status()->add_redirect_info();
        info->set_host(entry.first);
        info->set_port(entry.second);
    }
    ASSERT_TRUE(client->connect(false));
    replyProvision(redirect);
    // A single entry proves that the move is announced as a redirect and not as a lost connection
    // as well, although the link is really taken down.
    ASSERT_EQ(1u, events.log.size());
    std::string chosen;
    for (const auto& entry : entries) {
        const std::string target = entry.first + ":" + std::to_string(entry.second);
        if (events.log[0] == "redirect " + target) chosen = target;
    }
    ASSERT_FALSE(chosen.empty()) << events.log[0];
    EXPECT_EQ(1, conn->disconnectCalls);
    EXPECT_EQ(ConnectionStateDisconnected, conn->state());

    ASSERT_TRUE(client->connect(false));
    EXPECT_EQ(chosen, conn->connectedTo.back());
}

TEST_F(ChatClientTest, RedirectAfterLoginPongsFirst) {
    login();
    pb::CommUnreadDL unread;
    unread.mutable_status()->set_error_code(pb::Status::REDIRECT);
    auto* info = unread.mutable_status()->add_redirect_info();
    info->set_host("other.test");
    info->set_port(6000);
    reply(Virlo::UNREAD, unread.SerializeAsString());
    // The frame is an unread reply, so it first counts as a pong, whatever its status asks for.
    // Only then does the redirect end the link.
    EXPECT_EQ((std::vector<std::string>{"pong", "redirect other.test:6000"}), events.log);
    ASSERT_TRUE(client->connect(false));
    EXPECT_EQ("other.test:6000", conn->connectedTo.back());
    // The moved link logs in afresh.
    replyProvision(okReply("phone"));
    EXPECT_EQ("connect", events.log.back());
}

TEST_F(ChatClientTest, RedirectWithoutEntriesIsIgnored) {
    ASSERT_TRUE(client->connect(false));
    // With nowhere to go the client keeps the link it has, rather than dropping it and having no
    // new address.
    replyProvision(statusReply(5));
    EXPECT_TRUE(events.log.empty());
    EXPECT_EQ(ConnectionStateConnected, conn->state());
}

// ---- sending and reply tracking -----------------------------------------------------------------

pb::CommSyncDL answerTo(uint64_t metaId) {
    // An answer carries no metas, so it raises no message event. The server id is the same for all
    // of them, which leaves meta_id as the one thing that tells replies apart.
    pb::CommSyncDL answer;
    answer.set_meta_id(metaId);
    answer.set_server_id(99);
    return answer;
}

TEST_F(ChatClientTest, RepliesReachTheirTracker) {
    login();
    Tracker tracker;
    Message once(JID("bob"), new MessageBody(MessageBody::CHAT));
    Message every(JID("bob"), new MessageBody(MessageBody::CHAT));
    Message untracked(JID("bob"), new MessageBody(MessageBody::CHAT));
    // The last argument says whether the tracker's entry ends with its first reply. The three
    // sends cover an entry used once, one that stays, and a send with no tracker at all.
    ASSERT_TRUE(client->send(once, &tracker, 7, true));
    ASSERT_TRUE(client->send(every, &tracker, -1, false));
    ASSERT_TRUE(client->send(untracked, nullptr, 3, true));

    // Every id is answered twice. The one-time entry gives one reply, the lasting entry gives two,
    // and the send without a tracker gives none: three in total, in the order of the answers.
    for (int i = 0; i < 2; ++i) {
        sync(answerTo(once.metaId()));
        sync(answerTo(every.metaId()));
        sync(answerTo(untracked.metaId()));
    }
    const std::string onceId = std::to_string(once.metaId());
    const std::string everyId = std::to_string(every.metaId());
    EXPECT_EQ((std::vector<std::string>{"tag 7 " + onceId, "untagged " + everyId, "untagged " + everyId}),
              tracker.replies);

    // The lasting entry is still waiting at this point. Removing the handler must drop it, so that
    // a later answer does not reach a tracker that may be gone.
    client->removeSyncHandler(&tracker);
    sync(answerTo(every.metaId()));
    EXPECT_EQ(3u, tracker.replies.size());
}

TEST_F(ChatClientTest, AnswerBeforeSendReturnsStillArrives) {
    login();
    Tracker tracker;
    Message message(JID("bob"), new MessageBody(MessageBody::CHAT));
    // The answer arrives while send is still running. It finds its tracker only if the entry was
    // made before the write, and gets through only if send holds no lock that the receive path
    // needs.
    conn->onSend = [&](const std::string&) { sync(answerTo(message.metaId())); };
    ASSERT_TRUE(client->send(message, &tracker, 1, true));
    EXPECT_EQ(std::vector<std::string>{"tag 1 " + std::to_string(message.metaId())}, tracker.replies);
}

TEST_F(ChatClientTest, FailedSendReportsAndForgetsTheEntry) {
    TestCrypto crypto;
    client->setCryptoHandler(&crypto);
    login();
    struct Case {
        const char* name;
        bool failWrite;
        bool failEncrypt;
        EncryptType type;
    };
    // The two ways a send can fail after login: the link refuses the bytes, or the payload cannot
    // be encrypted and never reaches the link.
    for (const Case& c : {Case{"write fails", true, false, ENCRYPT_NONE},
                          Case{"encryption fails", false, true, ENCRYPT_AES_128_CBC}}) {
        SCOPED_TRACE(c.name);
        conn->failSends = c.failWrite;
        crypto.failEncrypt = c.failEncrypt;
        client->setEncryptType(c.type);
        Tracker tracker;
        Message message(JID("bob"), new MessageBody(MessageBody::CHAT));
        // The entry is asked to stay after its first reply, so nothing but the failure itself can
        // remove it.
        EXPECT_FALSE(client->send(message, &tracker, 1, false));
        EXPECT_FALSE(client->rosterOp({JID("carol")}, ADD, "", &tracker, 2, false, false));
        EXPECT_FALSE(client->sendPing());
        // Everything is put back to working order before the late answer, so that silence can only
        // mean a forgotten entry. The cipher must be off as well, since the test's server frames
        // are not encrypted.
        conn->failSends = false;
        crypto.failEncrypt = false;
        client->setEncryptType(ENCRYPT_NONE);
        sync(answerTo(message.metaId()));
        EXPECT_TRUE(tracker.replies.empty());
        EXPECT_EQ(std::vector<std::string>{}, events.log) << "the sender reports; the link is the receiver's";
    }
}

TEST_F(ChatClientTest, FramesCarryTheNegotiatedCompressionAndCipher) {
    TestCrypto crypto;
    client->setCryptoHandler(&crypto);
    client->setEncryptPublicKey("PUB");
    client->setEncryptType(ENCRYPT_AES_256_CBC);
    login(Provision::COMPRESS_ZLIB);

    auto* content = new MessageBodyContent(MessageBodyContent::TEXT);
    content->setText(std::string(200, 'a'));  // long enough to shrink
    Message message(JID("bob"), new MessageBody(MessageBody::CHAT, kAlice, JID("bob"), content));
    ASSERT_TRUE(client->send(message, nullptr, 0, false));
    // The overload with two keys sends the same message as a roaming upload: 500 travels as key,
    // 400 as last_full_roam_key, and the queue is the receiver's. The plain send leaves is_roam
    // unset.
    ASSERT_TRUE(client->send(message, 500, 400, nullptr, 0, false));

    const auto frames = sentFrames(&crypto);
    ASSERT_EQ(2u, frames.size());
    for (const SentFrame& frame : frames) {
        EXPECT_EQ(pb::Virlo::SYNC, frame.record.command());
        EXPECT_EQ(1u, frame.record.compress_algorimth());
        EXPECT_EQ(2, frame.record.encrypt_type(0));
    }
    pb::CommSyncUL upload;
    ASSERT_TRUE(upload.ParseFromString(frames[0].payload));
    EXPECT_EQ(message.metaId(), upload.meta().id());
    EXPECT_FALSE(upload.has_is_roam());
    ASSERT_TRUE(upload.ParseFromString(frames[1].payload));
    EXPECT_TRUE(upload.is_roam());
    EXPECT_EQ(500u, upload.key());
    EXPECT_EQ(400u, upload.last_full_roam_key());
    EXPECT_EQ("bob", upload.queue().name());
}

TEST_F(ChatClientTest, RosterOperationTravelsAsRosterMeta) {
    login();
    ASSERT_TRUE(client->rosterOp({JID("carol"), JID("dave")}, BAN, "spam", nullptr, 0, true, false));
    const auto frames = sentFrames();
    ASSERT_EQ(1u, frames.size());
    pb::CommSyncUL upload;
    // The roster record is nested: the upload holds a meta, and the meta's payload is again
    // serialized bytes. That is why two parses are needed before the operation can be read.
    ASSERT_TRUE(upload.ParseFromString(frames[0].payload));
    EXPECT_EQ(pb::Meta::ROSTER, upload.meta().ns());
    pb::RosterBody body;
    ASSERT_TRUE(body.ParseFromString(upload.meta().payload()));
    EXPECT_EQ(pb::RosterBody::BAN, body.operation());
    EXPECT_EQ("spam", body.reason());
    EXPECT_TRUE(body.bi_direction());
    ASSERT_EQ(2, body.to_size());
    EXPECT_EQ("dave", body.to(1).name());
}

TEST_F(ChatClientTest, SendsFromManyThreadsAllGetTheirAnswers) {
    login();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    // Counts the tagged overload only, which fits the tag 0 used by the senders. It is declared
    // before the threads so that it outlives them.
    struct Counter : SyncTrackHandler {
        std::atomic<int> answers{0};
        void handleSync(const SyncDL&, int32_t) override { ++answers; }
    } counter;
    std::atomic<bool> done{false};
    // Plays the server: it takes each newly recorded frame, reads the message id and sends an
    // answer, while the other threads are still writing.
    std::thread receiver([&] {
        size_t answered = 0;
        // Stops only when the senders are finished and every recorded frame was answered. Testing
        // done alone could leave the last frames unanswered and the count short of 200.
        while (!done.load() || answered < conn->sent().size()) {
            const auto frames = conn->sent();
            for (; answered < frames.size(); ++answered) {
                pb::CommSyncUL upload;
                ASSERT_TRUE(upload.ParseFromString(decode(frames[answered]).payload));
                sync(answerTo(upload.meta().id()));
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                Message message(JID("bob"), new MessageBody(MessageBody::CHAT));
                EXPECT_TRUE(client->send(message, &counter, 0, true));
            }
        });
    }
    // The order matters. With the senders joined first, no frame can appear after done is set;
    // joining the receiver before setting done would wait forever.
    for (auto& sender : senders) sender.join();
    done.store(true);
    receiver.join();
    EXPECT_EQ(kThreads * kPerThread, counter.answers.load());
}

// ---- dispatch -----------------------------------------------------------------------------------

pb::Meta chatMeta(uint64_t id, MessageBody* body = nullptr) {
    // The returned record is a copy, so it stays good after the local message is gone. With no
    // body given, a plain chat body is used.
    Message message(JID("alice"), body ? body : new MessageBody(MessageBody::CHAT), id);
    return message.pb();
}

pb::Meta rosterMeta(RosterBody::Operation operation, const JID& from, const std::vector<JID>& to) {
    auto* body = new RosterBody();
    body->setOperation(operation);
    body->setFrom(from);
    // Reason and version have fixed, different values, so the event text shows which of them a
    // handler was given: "roster 2 carol hi v9" has both, the multi-device event only "v9".
    body->setReasone("hi");
    body->setRosterVersion("v9");
    RosterMeta meta(to, body);
    return meta.pb();
}

pb::Meta mucMeta(MUCBody::Operation operation, const JID& from) {
    const JID group("g1", "app", "conference.chat.test", "");
    // Two targets, which appear as the final 2 in "device-muc 10 g1 2".
    std::vector<JID> targets = {JID("carol"), JID("dave")};
    MUCMeta meta(group, new MUCBody(group, operation, from, &targets, "", nullptr));
    return meta.pb();
}

// A chat-room body: the group handlers cannot tell it from a group's.
pb::Meta chatroomMeta(MUCBody::Operation operation, const JID& from) {
    const JID room("g1", "app", "conference.chat.test", "");
    std::vector<JID> targets = {JID("carol")};
    auto* body = new MUCBody(room, operation, from, &targets, "", nullptr);
    body->setIsChatroom();
    MUCMeta meta(room, body);
    return meta.pb();
}

pb::Meta statisticsMeta(StatisticsBody::Operation operation) {
    auto* body = new StatisticsBody();
    body->setOperation(operation);
    Statistics meta(body);
    return meta.pb();
}

pb::Meta withBrokenPayload(pb::Meta meta) {
    // The second byte announces five bytes but only two follow, so parsing this body fails while
    // the surrounding meta and page stay readable. The literal is split because "ab" are hex
    // digits and would otherwise be read as part of the escape before them.
    meta.set_payload(
        std::string("\x0a\x05"
                    "ab",
                    4));  // a field longer than the bytes left
    return meta;
}

TEST_F(ChatClientTest, PageDispatchesByNamespaceWithOneBatchOfMessages) {
    login();
    pb::CommSyncDL page;
    *page.add_metas() = chatMeta(11);
    *page.add_metas() = rosterMeta(RosterBody::ADD, JID("carol"), {kAlice});
    *page.add_metas() = mucMeta(MUCBody::JOIN, JID("carol", "app", "chat.test", "pc"));
    Conference call(kAlice, new ConferenceBody(ConferenceBody::INITIATE));
    *page.add_metas() = call.pb();
    *page.add_metas() = withBrokenPayload(call.pb());
    // Id 12 has a valid chat body but no namespace. It is passed over and must not turn up in the
    // batch.
    pb::Meta unnamed = chatMeta(12);
    unnamed.clear_ns();
    *page.add_metas() = unnamed;
    *page.add_metas() = withBrokenPayload(rosterMeta(RosterBody::ADD, JID("carol"), {kAlice}));
    *page.add_metas() = withBrokenPayload(mucMeta(MUCBody::JOIN, JID("carol")));
    *page.add_metas() = chatMeta(14);
    sync(page);
    // Roster, group and call events come out as the page is walked, while messages are gathered
    // and handed over once at the end. So 11, the first record of the page, is reported last
    // together with 14. The broken records give no event and do not stop the ones behind them.
    EXPECT_EQ((std::vector<std::string>{"roster 2 carol hi v9", "muc 2 g1", "call 1", "messages 11 14"}),
              events.log);
    EXPECT_TRUE(logs.has("ChatClient::notifyRosterEvent complete: invalid body"));
    EXPECT_TRUE(logs.has("ChatClient::notifyMucEvent complete: invalid body"));
}

// The page's records are moved into the handed messages: each keeps its own meta and body.
TEST_F(ChatClientTest, PageMessagesCarryTheirOwnMetaAndBody) {
    login();
    pb::CommSyncDL page;
    std::vector<std::string> expected;
    // The two records differ in id, text, extension value and timestamp (1021 and 1022), so a body
    // or field attached to the wrong message changes the compared text.
    for (uint64_t id : {21u, 22u}) {
        auto* content = new MessageBodyContent(MessageBodyContent::TEXT);
        content->setText("text " + std::to_string(id));
        auto* body = new MessageBody(MessageBody::CHAT, JID("carol"), kAlice, content);
        body->addExt(new KeyValue("k", "v" + std::to_string(id)));
        pb::Meta meta = chatMeta(id, body);
        // The record takes ownership of the address, so the clone has to be released from its
        // smart pointer, or it would be freed twice.
        meta.set_allocated_from(JID("carol", "app", "chat.test", "pc").clone().release());
        meta.set_timestamp(1000 + id);
        // Taken from the test's own record before the page is delivered, so it does not depend on
        // anything the client does with the page.
        expected.push_back(Message(meta).toString());
        *page.add_metas() = meta;
    }
    sync(page);
    EXPECT_EQ((std::vector<std::string>{"messages 21 22"}), events.log);
    EXPECT_EQ(expected, events.contents);
    // Make sure the expected texts really show body, extension and timestamp; texts without them
    // could compare equal however badly the records were mixed up.
    EXPECT_NE(expected[0].find("text 21"), std::string::npos);
    EXPECT_NE(expected[1].find("v22"), std::string::npos);
    EXPECT_NE(expected[1].find("1022"), std::string::npos);
}

TEST_F(ChatClientTest, OwnOtherDevicesGoToTheMultiDeviceHandlers) {
    login();  // the server gave this device the resource "phone"
    const JID otherDevice("alice", "app", "chat.test", "laptop");
    const JID thisDevice("alice", "app", "chat.test", "phone");
    struct Case {
        const char* name;
        pb::Meta meta;
        const char* event;
    };
    // A contact event belongs to another own device only if its single addressee is the own user
    // with a different resource; two addressees or an address without resource make it an ordinary
    // roster event. For groups the acting address decides. A chat-room body from another own
    // device has a null event: it is dropped and only logged.
    const Case cases[] = {
        {"contact, other device", rosterMeta(RosterBody::ACCEPT, JID("carol"), {otherDevice}),
         "device-roster 4 carol v9"},
        {"contact, this device", rosterMeta(RosterBody::ACCEPT, JID("carol"), {thisDevice}),
         "roster 4 carol hi v9"},
        {"contact, two addressees", rosterMeta(RosterBody::ACCEPT, JID("carol"), {otherDevice, JID("dave")}),
         "roster 4 carol hi v9"},
        {"contact, bare address", rosterMeta(RosterBody::ACCEPT, JID("carol"), {JID("alice")}),
         "roster 4 carol hi v9"},
        {"group, other device", mucMeta(MUCBody::KICK, otherDevice), "device-muc 10 g1 2"},
        {"group, this device", mucMeta(MUCBody::KICK, thisDevice), "muc 10 g1"},
        {"chat room, other device", chatroomMeta(MUCBody::LEAVE, otherDevice), nullptr},
        {"chat room, someone else", chatroomMeta(MUCBody::LEAVE, JID("bob", "app", "chat.test", "laptop")),
         "muc 3 g1"},
        {"group, someone else", mucMeta(MUCBody::KICK, JID("bob", "app", "chat.test", "laptop")),
         "muc 10 g1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.log.clear();
        pb::CommSyncDL page;
        *page.add_metas() = c.meta;
        sync(page);
        EXPECT_EQ(c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{}, events.log);
    }
    EXPECT_TRUE(logs.has("ChatClient::notifyMucEvent: chat room body from another device dropped"));
}

TEST_F(ChatClientTest, ServerStatisticsEndTheLink) {
    // Pairs of the reported operation and the resulting event. A usage report is not about the
    // session, so it has none.
    const std::pair<StatisticsBody::Operation, const char*> cases[] = {
        {StatisticsBody::USER_REMOVED, "disconnect 12"},
        {StatisticsBody::USER_LOGIN_ANOTHER_DEVICE, "disconnect 13"},
        {StatisticsBody::USER_PASSWORD_CHANGED, "disconnect 19"},
        {StatisticsBody::USER_KICKED_BY_OTHER_DEVICE, "disconnect 20"},
        {StatisticsBody::USAGE_REPORT, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first));
        // The rows need a fresh client because most of them end the link.
        SetUp();
        login();
        pb::CommSyncDL page;
        *page.add_metas() = statisticsMeta(c.first);
        sync(page);
        EXPECT_EQ(c.second ? std::vector<std::string>{c.second} : std::vector<std::string>{}, events.log);
        TearDown();
    }
}

TEST_F(ChatClientTest, ListenersMayChangeTheListsWhileNotified) {
    Events second;
    // Registered twice on purpose, and so called twice for one connect. The null registration must
    // be ignored instead of being called later.
    client->registerConnectionListener(&second);
    client->registerConnectionListener(&second);
    client->registerConnectionListener(nullptr);
    // Takes the running listener out and puts it back at the end of the list. A client walking its
    // live list could notify it a second time or lose its place; the single "connect" in its log
    // rules that out.
    events.onConnectHook = [&] {
        client->removeConnectionListener(&events);
        client->registerConnectionListener(&events);
    };
    ASSERT_TRUE(client->connect(false));
    replyProvision(okReply("phone"));
    EXPECT_EQ((std::vector<std::string>{"connect", "connect"}), second.log);
    EXPECT_EQ(std::vector<std::string>{"connect"}, events.log);

    // One call removes both registrations, so the disconnect below adds nothing to the second log.
    // It also takes the local object out of the client before it goes away.
    client->removeConnectionListener(&second);
    client->disconnect(kConnectionUnauthorized);
    EXPECT_EQ(2u, second.log.size());
    EXPECT_EQ("disconnect 11", events.log.back());
}

// ---- queues, pongs and the idle clock -----------------------------------------------------------

std::string noticeFor(const JID& queue) {
    pb::CommNotice notice;
    *notice.mutable_queue() = queue.pb();
    return notice.SerializeAsString();
}

// The queue pulls among the sent frames: "<queue name>@<key>".
std::vector<std::string> pulls(const std::vector<SentFrame>& frames) {
    std::vector<std::string> result;
    for (const SentFrame& frame : frames) {
        if (frame.record.command() != pb::Virlo::SYNC) continue;
        pb::CommSyncUL upload;
        EXPECT_TRUE(upload.ParseFromString(frame.payload));
        // An upload with a meta is an ordinary send. A pull names only a queue and perhaps a key,
        // and that is how the two are told apart.
        if (upload.has_meta()) continue;
        EXPECT_FALSE(upload.has_key() && upload.key() == 0) << "key 0 is not written";
        // An unset key reads as 0, so "alice@0" stands for a pull that names no key.
        result.push_back(upload.queue().name() + "@" + std::to_string(upload.key()));
    }
    return result;
}

TEST_F(ChatClientTest, NoticesPullAQueueAtMostOncePerThrottle) {
    login();
    const JID queue = queueJid("alice");
    reply(Virlo::NOTICE, noticeFor(queue));
    // Alice's queue was pulled at 0 s, so the notice at 5 s is dropped, while g1 has a throttle of
    // its own and is pulled. At 25 s Alice's queue is due again, which makes three pulls from four
    // notices.
    now += 5000;
    reply(Virlo::NOTICE, noticeFor(queue));
    reply(Virlo::NOTICE, noticeFor(queueJid("g1")));
    now += 20000;
    reply(Virlo::NOTICE, noticeFor(queue));
    EXPECT_EQ((std::vector<std::string>{"alice@0", "g1@0", "alice@0"}), pulls(sentFrames()));

    conn->clearSent();
    client->setQueuePullThrottle(std::chrono::milliseconds(100));
    // Exactly as long as the new throttle: a pull is allowed once the full time has passed, not
    // only after it.
    now += 100;
    reply(Virlo::NOTICE, noticeFor(queue));
    EXPECT_EQ(std::vector<std::string>{"alice@0"}, pulls(sentFrames()));
}

// Frame dumps are built for a handler that takes debug lines only; the queue pull's dump is an
// error-level line and stays.
TEST_F(ChatClientTest, FrameDumpsOnlyWhenAHandlerTakesTheirLevel) {
    login();
    struct Case {
        LogLevel handlerLevel;
        bool dumps;
    };
    for (const Case& c : {Case{LogLevelDebug, true}, Case{LogLevelWarning, false}}) {
        SCOPED_TRACE(c.handlerLevel);
        // Registering the same handler again changes its level instead of adding a second entry,
        // so the warning round really gets no debug lines.
        client->logInstance().registerLogHandler(c.handlerLevel, LogAreaAll, &logs);
        logs.clear();
        Message message(JID("bob"), new MessageBody(MessageBody::CHAT));
        ASSERT_TRUE(client->send(message, nullptr, -1, true));
        pb::CommSyncDL page;
        *page.add_metas() = chatMeta(21);
        sync(page);
        EXPECT_EQ(c.dumps, logs.has("SEND:\n{ verison : VIRLO_V1, compress_algorimth : 0, command : SYNC, "
                                    "encrypt_type : [ 0 ], payload : { meta : { id : " +
                                    std::to_string(message.metaId()) + ", to : bob, ns : CHAT"));
        EXPECT_EQ(c.dumps, logs.has("RECV:\n{ verison : VIRLO_V1, command : SYNC, payload : { metas : [ { id : 21"));

        logs.clear();
        // Moves past the throttle, or the notice in the second round would not be pulled and there
        // would be no dump to find.
        now += 60000;
        reply(Virlo::NOTICE, noticeFor(queueJid("alice")));
        EXPECT_TRUE(logs.has("SEND:\n{ verison : VIRLO_V1, compress_algorimth : 0, command : SYNC"));
    }
}

// The dumps of a sent message and of a received page are left to whoever writes them out, and show
// the frames as they went and came, however the objects behind them changed since.
TEST_F(ChatClientTest, SendAndPageDumpsAreBuiltLaterFromWhatWentOnTheWire) {
    // Keeps the lazy texts without asking for their content, as a writer working later would.
    // Nothing is built until the test calls text() at the end.
    struct LaterLines : LogLines {
        std::vector<LazyTextPtr> later;
        void handleLogLater(LogLevel, LogArea, const LazyTextPtr& text) override { later.push_back(text); }
    } later;
    login();
    client->logInstance().registerLogHandler(LogLevelDebug, LogAreaAll, &later);
    auto message = std::make_unique<Message>(JID("bob"), new MessageBody(MessageBody::CHAT));
    const uint64_t id = message->metaId();
    ASSERT_TRUE(client->send(*message, nullptr, -1, true));
    // The message is destroyed before its dump is built, so the text can only come from what the
    // client kept of the frame and not from the object it was given.
    message.reset();
    pb::CommSyncDL page;
    *page.add_metas() = chatMeta(21);
    sync(page);
    // The handler is a local object and has to be removed before the test ends and the client
    // outlives it.
    client->logInstance().removeLogHandler(&later);

    // One text for the send and one for the page, in that order.
    ASSERT_EQ(2u, later.later.size());
    const std::string sent = later.later[0]->text();
    const std::string received = later.later[1]->text();
    EXPECT_EQ(0u, sent.find("SEND:\n{ verison : VIRLO_V1, compress_algorimth : 0, command : SYNC, encrypt_type : "
                            "[ 0 ], payload : { meta : { id : " + std::to_string(id) + ", to : bob, ns : CHAT"))
        << sent;
    EXPECT_EQ(0u, received.find("RECV:\n{ verison : VIRLO_V1, command : SYNC, payload : { metas : [ { id : 21"))
        << received;
}

TEST_F(ChatClientTest, PagesPullOnUntilTheLastAndLinkDownForgets) {
    login();
    const JID queue = queueJid("alice");
    // The notice starts a chain with a pull without key. The pages then name 42 and 43 as next
    // keys and each is pulled in turn, while the last page names none and ends the chain.
    reply(Virlo::NOTICE, noticeFor(queue));
    pb::CommSyncDL page;
    *page.mutable_queue() = queue.pb();
    *page.add_metas() = chatMeta(21);
    page.set_next_key(42);
    sync(page);
    page.set_next_key(43);
    sync(page);
    page.clear_next_key();
    page.set_is_last(true);
    sync(page);
    reply(Virlo::NOTICE, noticeFor(queue));  // the last page lifted the throttle
    EXPECT_EQ((std::vector<std::string>{"alice@0", "alice@42", "alice@43", "alice@0"}), pulls(sentFrames()));

    client->disconnect(kConnectionClosedBySession);
    login();
    // The clock has not moved since the previous notice, so the throttle would still hold this
    // pull back if the ended link had not cleared it.
    reply(Virlo::NOTICE, noticeFor(queue));
    EXPECT_EQ(std::vector<std::string>{"alice@0"}, pulls(sentFrames()));
}

TEST_F(ChatClientTest, LoopingPullChainsEnd) {
    login();
    const JID queue = queueJid("alice");
    reply(Virlo::NOTICE, noticeFor(queue));
    pb::CommSyncDL page;
    *page.mutable_queue() = queue.pb();
    *page.add_metas() = chatMeta(31);
    page.set_next_key(42);
    sync(page);
    page.set_next_key(43);
    sync(page);
    // Key 42 was pulled two pages ago. Following it again would send the client round 42 and 43
    // forever, so the chain stops with no fourth pull.
    page.set_next_key(42);  // back to a key of this chain
    sync(page);
    EXPECT_EQ((std::vector<std::string>{"alice@0", "alice@42", "alice@43"}), pulls(sentFrames()));
    EXPECT_TRUE(logs.has("already pulled"));

    // A later chain may use the same keys again.
    conn->clearSent();
    now += 20000;
    reply(Virlo::NOTICE, noticeFor(queue));
    // The page still names 42. The notice before it began a new chain, which has its own memory of
    // keys, so 42 is pulled once more.
    sync(page);
    EXPECT_EQ((std::vector<std::string>{"alice@0", "alice@42"}), pulls(sentFrames()));

    conn->clearSent();
    // A page without records brings no progress, so its next key is not followed even though 77
    // was never pulled.
    pb::CommSyncDL empty;
    *empty.mutable_queue() = queue.pb();
    empty.set_next_key(77);
    sync(empty);
    EXPECT_TRUE(pulls(sentFrames()).empty());
    EXPECT_TRUE(logs.has("empty page with next_key 77"));
}

// A chain remembers only its newest pulled keys: a key it pulled long before is pulled again, a
// recent one ends the chain.
TEST_F(ChatClientTest, AChainRemembersItsNewestKeysOnly) {
    login();
    const JID queue = queueJid("alice");
    reply(Virlo::NOTICE, noticeFor(queue));
    pb::CommSyncDL page;
    *page.mutable_queue() = queue.pb();
    // One key more than a chain remembers. With a memory of 3, keys 1 to 4 would be pulled and 2,
    // 3 and 4 kept: key 1 is then pulled again, while key 4 is still known and ends the chain.
    const uint64_t newest = ChatClient::kChainMemory + 1;
    const auto pageTo = [&](uint64_t id, uint64_t nextKey) {
        // Each page needs a record of its own, since an empty page would end the chain before its
        // key was looked at.
        page.clear_metas();
        *page.add_metas() = chatMeta(id);
        page.set_next_key(nextKey);
        sync(page);
    };
    for (uint64_t key = 1; key <= newest; ++key) pageTo(1000 + key, key);
    conn->clearSent();
    pageTo(5000, 1);
    pageTo(5001, newest);
    EXPECT_EQ(std::vector<std::string>{"alice@1"}, pulls(sentFrames()));
    EXPECT_TRUE(logs.has("next_key " + std::to_string(newest) + " already pulled"));
}

TEST_F(ChatClientTest, UnreadRepliesPullTheirQueuesAndPong) {
    pb::CommUnreadDL empty;
    ASSERT_TRUE(client->connect(false));
    // Before the login is answered, an unread reply must not count as a sign of life. After it,
    // the same empty reply gives a pong.
    reply(Virlo::UNREAD, empty.SerializeAsString());
    EXPECT_TRUE(events.log.empty()) << "no pong before the login reply";
    replyProvision(okReply("phone"));
    events.log.clear();
    conn->clearSent();

    reply(Virlo::UNREAD, empty.SerializeAsString());
    EXPECT_EQ(std::vector<std::string>{"pong"}, events.log);
    EXPECT_TRUE(logs.has("NO unread queue, an response for ping?"));

    pb::CommUnreadDL queues;
    *queues.add_unread()->mutable_queue() = queueJid("alice").pb();
    *queues.add_unread()->mutable_queue() = queueJid("g1").pb();
    // Both named queues are pulled, each without a key, and the reply counts as a pong too.
    reply(Virlo::UNREAD, queues.SerializeAsString());
    EXPECT_EQ((std::vector<std::string>{"alice@0", "g1@0"}), pulls(sentFrames()));
    EXPECT_EQ((std::vector<std::string>{"pong", "pong"}), events.log);

    pb::CommUnreadDL failed;
    failed.mutable_status()->set_error_code(pb::Status::FAIL);
    reply(Virlo::UNREAD, failed.SerializeAsString());
    // The count stays at 2: an unread reply with a failure status is no pong.
    EXPECT_EQ(2u, events.log.size());
}

TEST_F(ChatClientTest, IdleClockCountsSendsAndUserTraffic) {
    login();
    Message message(JID("bob"), new MessageBody(MessageBody::CHAT));
    ASSERT_TRUE(client->send(message, nullptr, 0, false));
    // The idle time has to be longer than asked for: 30 s after the send the client is not yet
    // free for 30 seconds, one second later it is.
    now += 30000;
    EXPECT_FALSE(client->hasFreeForSeconds(30));
    now += 1000;
    EXPECT_TRUE(client->hasFreeForSeconds(30));

    auto command = [](const std::string& action) {
        auto* content = new MessageBodyContent(MessageBodyContent::COMMAND);
        content->setAction(action);
        return new MessageBody(MessageBody::CHAT, JID("bob"), kAlice, content);
    };
    struct Case {
        const char* name;
        std::vector<MessageBody*> bodies;
        bool counts;
    };
    // A page leaves the clock alone when it holds a single command whose action has more text
    // after "kx_" or "kalvexo::". The bare prefix, a user's own command and a read ack count as
    // traffic, and so do two engine commands in one page.
    const Case cases[] = {
        {"engine command", {command("kx_retrieve_dns")}, false},
        {"other engine command", {command("kalvexo::ping")}, false},
        {"bare prefix", {command("kx_")}, true},
        {"user command", {command("wave")}, true},
        {"read ack", {new MessageBody(MessageBody::READ_ACK, JID("bob"), kAlice, uint64_t{5})}, true},
        {"two commands", {command("kx_retrieve_dns"), command("kx_upload_log")}, true},
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the client well past 30 idle seconds before the page arrives, so it is busy
        // afterwards only if this very page was counted.
        now += 60000;
        pb::CommSyncDL page;
        for (MessageBody* body : c.bodies) *page.add_metas() = chatMeta(++id, body);
        sync(page);
        EXPECT_EQ(!c.counts, client->hasFreeForSeconds(30));
    }
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
