#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "protocol/chatclient.h"
#include "protocol/conferencebody.h"
#include "protocol/connectiontcpclient.h"
#include "protocol/kxcryptoadapter.h"
#include "protocol/message.h"
#include "protocol/messagebody.h"
#include "protocol/messagebodycontent.h"
#include "protocol/mucbody.h"
#include "protocol/notice.h"
#include "protocol/syncdl.h"
#include "protocol/virlo.h"
#include "runtime/kxthreadstart.h"
#include "runtime/kxtimer.h"
#include "support/kxtestbytes.h"
#include "support/kxtestchatserver.h"
#include "support/kxtestcommand.h"
#include "support/kxtestopenssl.h"
#include "support/kxtestports.h"
#include "support/kxtesttempdir.h"

namespace kalvexo {
namespace protocol {
namespace {

using test::jsonString;
using test::TestChatServer;

auto* gChat = static_cast<test::TestChatServerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new test::TestChatServerEnvironment));

TestChatServer& server() { return gChat->server(); }

constexpr auto kEventWait = std::chrono::seconds(10);

// Events of every handler list as short texts, waited for by the test thread.
class Recorder : public ConnectionListener,
                 public ChatHandler,
                 public RosterEventHandler,
                 public MucEventHandler,
                 public CallEventHandler,
                 public MultiDevicesEventHandler,
                 public SyncTrackHandler {
public:
    void onConnect() override { add("connect"); }
    void onDisconnect(ConnectionError error) override { add("disconnect " + std::to_string(error)); }
    bool onTLSConnect(const CertInfo&) override { return true; }
    void onPong() override { add("pong"); }
    void onRedirect(const std::string& host, int32_t port) override {
        add("redirect " + host + ":" + std::to_string(port));
    }
    // A page arrives as "messages <ids>", or as "refused <ids>" while refusals of its first id are
    // left: then it is not taken, as when the store refuses it.
    bool handleMessageList(const std::vector<Message*>& messages, bool, std::string) override {
        bool refuse = false;
        if (!messages.empty()) {
            std::lock_guard<std::mutex> lock(mMutex);
            auto found = mRefusals.find(messages.front()->messageId());
            refuse = found != mRefusals.end() && found->second-- > 0;
        }
        std::string text = refuse ? "refused" : "messages";
        for (Message* message : messages) {
            text += " " + std::to_string(message->messageId());
            const MessageBody* body = message->messageBody();
            if (body && !body->contents().empty() && body->contents()[0]->text().size() > 1000) {
                text += "(" + std::to_string(body->contents()[0]->text().size()) + " bytes)";
            }
        }
        add(text);
        return !refuse;
    }
    // As a store: a message is new once, when its page is taken.
    bool handleQueuePage(const std::vector<Message*>& messages, bool& fresh) override {
        const bool taken = handleMessageList(messages, false, std::string());
        fresh = false;
        std::lock_guard<std::mutex> lock(mMutex);
        for (Message* message : messages) {
            if (taken && mStored.insert(message->messageId()).second) fresh = true;
        }
        return taken;
    }
    void handleRosterEvent(RosterOperation operation, const JID& from, std::string, std::string) override {
        add("roster " + std::to_string(operation) + " " + from.userName());
    }
    void handleMUCOperation(const MUCBody& body) override {
        add("muc " + std::to_string(body.operation()) + " " + body.mucJid().userName());
    }
    void handleConference(const Conference& conference) override {
        add("call " + std::to_string(conference.conferenceBody()->operation()));
    }
    void handleMultiDevicesContactEvent(RosterOperation operation, const std::string& target,
                                        const std::string&) override {
        add("device-roster " + std::to_string(operation) + " " + target);
    }
    void handleMultiDevicesGroupEvent(MUCBody::Operation operation, const std::string& groupId,
                                      const std::vector<JID*>&) override {
        add("device-muc " + std::to_string(operation) + " " + groupId);
    }
    void handleSync(const SyncDL& reply) override { add("reply " + std::to_string(reply.metaId())); }
    void handleSync(const SyncDL& reply, int32_t tag) override {
        add("reply " + std::to_string(reply.metaId()) + " tag " + std::to_string(tag));
    }

    // The next times pages that begin with message id are refused.
    void refuse(uint64_t id, int times) {
        std::lock_guard<std::mutex> lock(mMutex);
        mRefusals[id] = times;
    }
    // The message is held already: a page of it brings nothing new.
    void store(uint64_t id) {
        std::lock_guard<std::mutex> lock(mMutex);
        mStored.insert(id);
    }

    // True once the event has been seen count times.
    bool waitFor(const std::string& event, size_t count = 1) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kEventWait, [&] { return countLocked(event) >= count; });
    }
    size_t count(const std::string& event) {
        std::lock_guard<std::mutex> lock(mMutex);
        return countLocked(event);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.clear();
        mStored.clear();
    }

private:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(std::move(event));
        mChanged.notify_all();
    }
    size_t countLocked(const std::string& event) const {
        size_t n = 0;
        for (const auto& seen : mEvents) n += seen == event ? 1 : 0;
        return n;
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;  // guarded by mMutex
    std::map<uint64_t, int> mRefusals;  // guarded by mMutex
    std::set<uint64_t> mStored;         // guarded by mMutex
};

// The error lines (or those of another level) of a log sink that contain a text, while it lives.
class ErrorLines : public LogHandler {
public:
    ErrorLines(LogSink& sink, std::string text, LogLevel level = LogLevelError)
        : mSink(sink), mText(std::move(text)), mLevel(level) {
        mSink.registerLogHandler(level, LogAreaClient, this);
    }
    ~ErrorLines() override { mSink.removeLogHandler(this); }
    void handleLog(LogLevel level, LogArea, const std::string& line) override {
        if (level != mLevel || line.find(mText) == std::string::npos) return;
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }

private:
    LogSink& mSink;
    const std::string mText;
    const LogLevel mLevel;
    std::mutex mMutex;
    std::vector<std::string> mLines;  // guarded by mMutex
};

// The session's "ConnectionTaskQueue" in small: one thread that pumps recv and runs posted work
// between two waits, so connect and every handler share one thread.
class Pump {
public:
    explicit Pump(ChatClient& client) : mClient(client), mThread([this] { loop(); }) {}
    ~Pump() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWake.notify_all();
        mThread.join();
    }

    template <typename Work>
    auto run(Work work) -> decltype(work()) {
        auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
        auto result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mTasks.push_back([task] { (*task)(); });
        }
        mWake.notify_all();
        return result.get();
    }

private:
    void loop() {
        for (;;) {
            std::deque<std::function<void()>> tasks;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                if (mStop) return;
                tasks.swap(mTasks);
            }
            for (auto& task : tasks) task();
            if (mClient.recv() == kConnectionNotConnected) {
                // No link: nothing to pump until work comes.
                std::unique_lock<std::mutex> lock(mMutex);
                mWake.wait_for(lock, std::chrono::milliseconds(20),
                               [this] { return mStop || !mTasks.empty(); });
            }
        }
    }

    ChatClient& mClient;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mTasks;  // guarded by mMutex
    bool mStop = false;                        // guarded by mMutex
    std::thread mThread;
};

// The TCP transport with a hook that runs after each write, before send returns.
class HookedConnection : public ConnectionTCPClient {
public:
    std::function<void()> afterSend;
    bool send(const std::string& data, bool prefixed) override {
        const bool written = ConnectionTCPClient::send(data, prefixed);
        if (afterSend) afterSend();
        return written;
    }
};

std::string jid(const std::string& name, const std::string& resource = std::string()) {
    std::string text = R"({"app_key":"app","name":")" + name + R"(","domain":"chat.test")";
    if (!resource.empty()) text += R"(,"client_resource":")" + resource + "\"";
    return text + "}";
}

std::string chatMeta(uint64_t id, const std::string& text = "hello") {
    return R"({"id":")" + std::to_string(id) + R"(","from":)" + jid("bob") + R"(,"to":)" + jid("alice") +
           R"(,"ns":"CHAT","body":{"type":"CHAT","contents":[{"type":"TEXT","text":)" + jsonString(text) +
           "}]}}";
}

std::string rosterMeta(const std::string& operation, const std::string& to) {
    return R"({"id":"7001","ns":"ROSTER","body":{"operation":")" + operation + R"(","from":)" + jid("carol") +
           R"(,"to":[)" + to + "]}}";
}

std::string mucMeta(const std::string& operation, const std::string& from) {
    return R"({"id":"7002","ns":"MUC","body":{"muc_id":)" + jid("g1") + R"(,"operation":")" + operation +
           R"(","from":)" + from + R"(,"to":[)" + jid("dave") + "]}}";
}

std::string statisticsMeta(const std::string& operation) {
    return R"({"id":"7003","ns":"STATISTIC","body":{"operation":")" + operation + "\"}}";
}

std::string page(const std::string& metas, const std::string& extra = std::string()) {
    return R"({"command":"SYNC","record":{"metas":[)" + metas + "]" + extra + "}}";
}

// The bytes of server frames as one hex text, for a single write of several frames.
std::string framesHex(const std::vector<std::pair<Virlo::Command, std::string>>& frames) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const auto& frame : frames) {
        Virlo virlo(frame.first, frame.second, Provision::COMPRESS_NONE);
        for (unsigned char c : virlo.serialize2String(nullptr, nullptr)) {
            hex.push_back(digits[c >> 4]);
            hex.push_back(digits[c & 15]);
        }
    }
    return hex;
}

std::string pageRecord(const std::string& queue, uint64_t id, uint64_t nextKey) {
    pb::CommSyncDL dl;
    *dl.mutable_queue() = JID(queue, "app", "chat.test", "").pb();
    Message message(JID("alice"), new MessageBody(MessageBody::CHAT), id);
    if (id != 0) *dl.add_metas() = message.pb();
    dl.set_next_key(nextKey);
    return dl.SerializeAsString();
}

std::string noticeRecord(const std::string& queue) {
    pb::CommNotice notice;
    *notice.mutable_queue() = JID(queue, "app", "chat.test", "").pb();
    return notice.SerializeAsString();
}

// Frames the server received: {"kind":"frame", <fields>} and at least count of them.
rapidjson::Document received(const std::string& fields, size_t count = 1) {
    return server().waitFor(R"({"kind":"frame",)" + fields + R"(,"count":)" + std::to_string(count) +
                            R"(,"timeoutMs":10000})");
}

// The keys of the queue pulls the server got, "<queue>@<key>" (no key: 0).
std::vector<std::string> pullsSoFar() {
    std::vector<std::string> pulls;
    const rapidjson::Document entries = server().get("received?kind=frame&exchange=pull");
    for (const auto& entry : entries.GetArray()) {
        const auto& record = entry["record"];
        const std::string key = record.HasMember("key") ? record["key"].GetString() : "0";
        pulls.push_back(std::string(record["queue"]["name"].GetString()) + "@" + key);
    }
    return pulls;
}

const JID kAlice("alice", "app", "chat.test", "phone");

class ChatClientIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        server().reset();
        makeClient(nullptr);
    }
    void TearDown() override { dropClient(); }

    // The events of a client before are forgotten.
    void makeClient(std::unique_ptr<ConnectionBase> connection) {
        events.clear();
        client =
            connection ? std::make_unique<ChatClient>(std::move(connection)) : std::make_unique<ChatClient>();
        client->setServer(TestChatServer::kHost, server().virloPort());
        client->setJid(kAlice, "token-a");
        client->provision().setResource("phone");
        client->setReceiveWait(std::chrono::milliseconds(20));
        client->registerConnectionListener(&events);
        client->registerChatHandler(&events);
        client->registerRosterHandler(&events);
        client->registerMucHandler(&events);
        client->registerCallHandler(&events);
        client->registerMultiDevicesHandler(&events);
        pump = std::make_unique<Pump>(*client);
    }
    void dropClient() {
        if (!client) return;
        pump->run([this] { client->disconnect(kConnectionClosedBySession); });
        pump.reset();
        client.reset();
    }

    bool connect() {
        return pump->run([this] { return client->connect(false, 5); });
    }
    // Connected, logged in, and the unread reply after the login (a pong) is in.
    void login() {
        const size_t connects = events.count("connect");
        const size_t pongs = events.count("pong");
        ASSERT_TRUE(connect());
        ASSERT_TRUE(events.waitFor("connect", connects + 1));
        ASSERT_TRUE(events.waitFor("pong", pongs + 1));
    }
    void useEncryption(EncryptType type) {
        client->setCryptoHandler(&crypto);
        client->setEncryptPublicKey(server().useNewKey());
        client->setEncryptType(type);
    }
    bool ping() {
        return pump->run([this] { return client->sendPing(); });
    }
    void push(const std::string& body) { server().post("push", body); }
    void sendRaw(const std::string& hex) {
        server().post("malformed", R"({"kind":"raw","hex":")" + hex + "\"}");
    }

    KXCryptoAdapter crypto;
    Recorder events;
    std::unique_ptr<ChatClient> client;
    std::unique_ptr<Pump> pump;
};

// ---- login --------------------------------------------------------------------------------------

TEST_F(ChatClientIntegrationTest, LogsInAndPings) {
    login();
    const auto logins = received(R"("exchange":"login")");
    const auto& frame = logins[0]["frame"];
    EXPECT_STREQ("token-a", frame["auth"].GetString());
    EXPECT_FALSE(logins[0]["encrypted"].GetBool());
    EXPECT_STREQ("alice", frame["guid"]["name"].GetString());
    EXPECT_STREQ("phone", logins[0]["record"]["resource"].GetString());
    received(R"("exchange":"unread")");  // the unread request after login

    ASSERT_TRUE(ping());
    EXPECT_TRUE(events.waitFor("pong", 2));
}

TEST_F(ChatClientIntegrationTest, ConnectTimeOutIsASetting) {
    test::UnansweredPort silent;
    client->setServer(TestChatServer::kHost, silent.port());
    client->setConnectTimeout(std::chrono::milliseconds(200));
    EXPECT_FALSE(pump->run([this] { return client->connect(false); }));
    EXPECT_EQ(std::vector<std::string>{"disconnect 6"}, events.events());
}

TEST_F(ChatClientIntegrationTest, WithheldPongIsNotReported) {
    login();
    server().post("unread", R"({"withhold":true})");
    ASSERT_TRUE(ping());
    ASSERT_TRUE(ping());
    // The server answers in order: once the upload's answer is in, every unread answer before it is.
    Message marker(JID("bob"), new MessageBody(MessageBody::CHAT));
    ASSERT_TRUE(client->send(marker, &events, -1, true));
    ASSERT_TRUE(events.waitFor("reply " + std::to_string(marker.metaId())));
    EXPECT_EQ(2u, events.count("pong"));  // the login's and the second ping's
}

TEST_F(ChatClientIntegrationTest, EncryptedLoginCarriesTheWrappedKeyAndEncryptsBothWays) {
    for (EncryptType type : {ENCRYPT_AES_128_CBC, ENCRYPT_AES_256_CBC}) {
        SCOPED_TRACE("encrypt type " + std::to_string(type));
        dropClient();
        server().reset();
        makeClient(nullptr);
        useEncryption(type);
        login();
        const auto logins = received(R"("exchange":"login")");
        EXPECT_TRUE(logins[0]["encrypted"].GetBool());
        EXPECT_FALSE(logins[0]["frame"].HasMember("auth")) << "the token travels inside the cipher";
        EXPECT_STREQ("token-a", logins[0]["record"]["auth"].GetString());
        EXPECT_EQ(type == ENCRYPT_AES_128_CBC ? 32u : 64u, logins[0]["sessionKey"].GetStringLength());

        Message message(JID("bob"), new MessageBody(MessageBody::CHAT));
        ASSERT_TRUE(client->send(message, &events, 5, true));
        EXPECT_TRUE(events.waitFor("reply " + std::to_string(message.metaId()) + " tag 5"));
        EXPECT_TRUE(received(R"("exchange":"upload")")[0]["encrypted"].GetBool());
        ASSERT_TRUE(ping());
        EXPECT_TRUE(events.waitFor("pong", 2));
    }
}

// A whole encrypted session read as a peer reads the wire: login, the unread request after it and
// the pull it answers with, the page, a ping, an upload, a pushed page and the closing. Every payload
// the client sent after the login, the empty unread requests included (one padding block each), is
// `openssl enc` of what the server decoded under the unwrapped session key.
TEST_F(ChatClientIntegrationTest, EncryptedSessionRunsEndToEnd) {
    const struct {
        EncryptType type;
        const char* cipher;
    } ciphers[] = {{ENCRYPT_AES_128_CBC, "aes-128-cbc"}, {ENCRYPT_AES_256_CBC, "aes-256-cbc"}};
    test::TempDir scratch;
    for (const auto& c : ciphers) {
        SCOPED_TRACE(c.cipher);
        dropClient();
        server().reset();
        makeClient(nullptr);
        useEncryption(c.type);
        server().post("queue", R"({"queue":)" + jid("g1") + R"(,"metas":[)" + chatMeta(31) + "]}");
        login();
        ASSERT_TRUE(events.waitFor("messages 31"));
        ASSERT_TRUE(ping());
        ASSERT_TRUE(events.waitFor("pong", 2));
        Message message(JID("bob"), new MessageBody(MessageBody::CHAT));
        ASSERT_TRUE(client->send(message, &events, 3, true));
        ASSERT_TRUE(events.waitFor("reply " + std::to_string(message.metaId()) + " tag 3"));
        push(page(chatMeta(32)));
        ASSERT_TRUE(events.waitFor("messages 32"));
        for (const auto& event : events.events()) EXPECT_NE(0u, event.rfind("disconnect", 0)) << event;
        dropClient();
        server().waitFor(R"({"kind":"closed"})");

        const rapidjson::Document frames = server().get("received?kind=frame");
        ASSERT_GE(frames.Size(), 5u);
        ASSERT_STREQ("login", frames[0]["exchange"].GetString());
        const std::string key = test::unhex(frames[0]["sessionKey"].GetString());
        std::vector<std::string> exchanges;
        for (rapidjson::SizeType i = 1; i < frames.Size(); ++i) {
            const auto& frame = frames[i];
            const std::string exchange = frame["exchange"].GetString();
            SCOPED_TRACE(exchange);
            exchanges.push_back(exchange);
            EXPECT_FALSE(frame.HasMember("error"));
            EXPECT_TRUE(frame["encrypted"].GetBool());
            const std::string wire = test::unhex(frame["frame"]["payload"].GetString());
            const std::string plain = test::unhex(frame["plain"].GetString());
            const std::string sealed = test::opensslEncrypt(scratch, c.cipher, key, plain);
            EXPECT_EQ(
                test::hex(test::runChecked("base64 -d " + test::shellQuoted(scratch.write("wire", wire)))),
                test::hex(sealed));
            if (plain.empty()) {
                // The unread request: one padding block in the 72-column line form.
                EXPECT_EQ(wire, test::runChecked("base64 -w 72 " +
                                                 test::shellQuoted(scratch.write("sealed", sealed))));
                EXPECT_EQ(25u, wire.size());
            }
        }
        EXPECT_EQ((std::vector<std::string>{"unread", "pull", "unread", "upload"}), exchanges);
    }
}

TEST_F(ChatClientIntegrationTest, CompressionChosenByTheReplyIsUsedBothWays) {
    server().post("provision", R"({"compress":1})");
    login();
    EXPECT_FALSE(received(R"("exchange":"login")")[0]["compressed"].GetBool());

    auto* content = new MessageBodyContent(MessageBodyContent::TEXT);
    content->setText(std::string(2000, 'z'));
    Message message(JID("bob"), new MessageBody(MessageBody::CHAT, kAlice, JID("bob"), content));
    ASSERT_TRUE(client->send(message, &events, -1, true));
    EXPECT_TRUE(events.waitFor("reply " + std::to_string(message.metaId())));
    EXPECT_TRUE(received(R"("exchange":"upload")")[0]["compressed"].GetBool());

    push(page(chatMeta(801, std::string(3000, 'y'))));
    EXPECT_TRUE(events.waitFor("messages 801(3000 bytes)"));
}

TEST_F(ChatClientIntegrationTest, EncryptionStatusesRenegotiate) {
    struct Case {
        const char* name;
        const char* script;
        bool startEncrypted;
        bool resentEncrypted;
    };
    const Case cases[] = {
        {"enable", R"({"status":17})", false, true},
        {"decrypt failure", R"({"status":18})", false, true},
        {"disable", R"({"status":16})", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dropClient();
        server().reset();
        makeClient(nullptr);
        const std::string publicKey = server().useNewKey();
        client->setCryptoHandler(&crypto);
        if (c.startEncrypted) {
            client->setEncryptPublicKey(publicKey);
            client->setEncryptType(ENCRYPT_AES_128_CBC);
        }
        server().post("provision", c.script);
        login();
        const auto logins = received(R"("exchange":"login")", 2);
        EXPECT_EQ(c.startEncrypted, logins[0]["encrypted"].GetBool());
        EXPECT_EQ(c.resentEncrypted, logins[1]["encrypted"].GetBool());
        EXPECT_EQ(!c.resentEncrypted, logins[1]["frame"].HasMember("auth"));
        ASSERT_TRUE(ping());
        EXPECT_TRUE(events.waitFor("pong", 2));
    }
}

TEST_F(ChatClientIntegrationTest, ThirdEncryptionStatusEndsTheLink) {
    server().useNewKey();
    client->setCryptoHandler(&crypto);
    server().post("provision", R"({"status":17,"times":3})");
    ASSERT_TRUE(connect());
    EXPECT_TRUE(events.waitFor("disconnect 21"));
    EXPECT_EQ(3u, received(R"("exchange":"login")", 3).Size());
    EXPECT_EQ(0u, events.count("connect"));
}

TEST_F(ChatClientIntegrationTest, RefusedLoginsEndTheLinkWithTheirCode) {
    const std::pair<const char*, ConnectionError> cases[] = {
        {R"({"status":2})", 11},
        {R"({"status":11})", 16},
        {R"({"status":12})", 17},
        {R"({"status":13})", 18},
        {R"({"status":6})", kConnectionUnknownLoginStatus},
        {R"({"record":{"status":{"reason":"no code"}}})", kConnectionUnknownLoginStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        dropClient();
        server().reset();
        makeClient(nullptr);
        server().post("provision", c.first);
        ASSERT_TRUE(connect());
        EXPECT_TRUE(events.waitFor("disconnect " + std::to_string(c.second)));
        EXPECT_EQ(0u, events.count("connect"));
        server().waitFor(R"({"kind":"closed","count":1,"timeoutMs":10000})");
    }
}

TEST_F(ChatClientIntegrationTest, RedirectMovesTheNextConnect) {
    const std::string target =
        "redirect " + std::string(TestChatServer::kHost) + ":" + std::to_string(server().virlo2Port());
    // Answering the first login.
    server().post("provision", R"({"redirect":"virlo2","listener":"virlo"})");
    ASSERT_TRUE(connect());
    ASSERT_TRUE(events.waitFor(target));
    login();
    EXPECT_EQ(1u, received(R"("exchange":"login","listener":"virlo2")").Size());

    // Later, in an unread reply.
    server().post("unread", R"({"redirect":"virlo","listener":"virlo2"})");
    ASSERT_TRUE(ping());
    const std::string back =
        "redirect " + std::string(TestChatServer::kHost) + ":" + std::to_string(server().virloPort());
    ASSERT_TRUE(events.waitFor(back));
    login();
    EXPECT_EQ(2u, received(R"("exchange":"login","listener":"virlo")", 2).Size());
    for (const auto& event : events.events()) EXPECT_EQ(std::string::npos, event.find("disconnect")) << event;
}

// ---- uploads ------------------------------------------------------------------------------------

TEST_F(ChatClientIntegrationTest, UploadAnswersReachTheirTracker) {
    login();
    Message held(JID("bob"), new MessageBody(MessageBody::CHAT));
    Message duplicated(JID("bob"), new MessageBody(MessageBody::CHAT));
    server().post("ack", R"({"action":"hold"})");
    server().post("ack", R"({"action":"duplicate","copies":2})");
    ASSERT_TRUE(client->send(held, &events, 1, true));
    ASSERT_TRUE(client->send(duplicated, &events, 2, true));
    const std::string duplicatedReply = "reply " + std::to_string(duplicated.metaId()) + " tag 2";
    ASSERT_TRUE(events.waitFor(duplicatedReply));

    server().post("release");
    const std::string heldReply = "reply " + std::to_string(held.metaId()) + " tag 1";
    ASSERT_TRUE(events.waitFor(heldReply));
    // Both copies of the duplicate came before the released one; the second found no entry.
    EXPECT_EQ(1u, events.count(duplicatedReply));

    ASSERT_TRUE(client->rosterOp({JID("carol", "app", "chat.test", "")}, ADD, "hi", &events, 3, false, true));
    const auto uploads = received(R"("exchange":"upload","ns":"ROSTER")");
    EXPECT_STREQ("ADD", uploads[0]["record"]["meta"]["body"]["operation"].GetString());
}

TEST_F(ChatClientIntegrationTest, AnswerThatOvertakesSendStillArrives) {
    dropClient();
    auto connection = std::make_unique<HookedConnection>();
    HookedConnection* hooked = connection.get();
    makeClient(std::move(connection));
    login();
    Message message(JID("bob"), new MessageBody(MessageBody::CHAT));
    const std::string reply = "reply " + std::to_string(message.metaId()) + " tag 4";
    bool arrivedBeforeReturn = false;
    hooked->afterSend = [&] { arrivedBeforeReturn = events.waitFor(reply); };
    ASSERT_TRUE(client->send(message, &events, 4, true));
    hooked->afterSend = nullptr;
    EXPECT_TRUE(arrivedBeforeReturn);
}

// ---- queues -------------------------------------------------------------------------------------

TEST_F(ChatClientIntegrationTest, NoticePullsEveryPage) {
    login();
    server().post("queue", R"({"queue":)" + jid("alice") + R"(,"pageSize":2,"metas":[)" + chatMeta(1) + "," +
                               chatMeta(2) + "," + chatMeta(3) + "," + chatMeta(4) + "," + chatMeta(5) +
                               "]}");
    server().post("notice", R"({"queue":)" + jid("alice") + "}");
    ASSERT_TRUE(events.waitFor("messages 5"));
    EXPECT_EQ((std::vector<std::string>{"messages 1 2", "messages 3 4", "messages 5"}), [&] {
        std::vector<std::string> messages;
        for (const auto& event : events.events()) {
            if (event.rfind("messages", 0) == 0) messages.push_back(event);
        }
        return messages;
    }());
    EXPECT_EQ((std::vector<std::string>{"alice@0", "alice@2", "alice@4"}), pullsSoFar());
}

TEST_F(ChatClientIntegrationTest, UnreadReplyPullsStoredQueues) {
    login();
    received(R"("exchange":"unread")");
    server().post("queue", R"({"queue":)" + jid("g1") + R"(,"metas":[)" + chatMeta(11) + "]}");
    ASSERT_TRUE(ping());
    EXPECT_TRUE(events.waitFor("messages 11"));
    EXPECT_TRUE(events.waitFor("pong", 2));
    EXPECT_EQ(std::vector<std::string>{"g1@0"}, pullsSoFar());
}

TEST_F(ChatClientIntegrationTest, NoticesWithinTheThrottleMakeOnePull) {
    login();
    // Both notices arrive in one read, before any pull can be answered.
    const std::string twoNotices =
        framesHex({{Virlo::NOTICE, noticeRecord("alice")}, {Virlo::NOTICE, noticeRecord("alice")}});
    sendRaw(twoNotices);
    sendRaw(framesHex({{Virlo::NOTICE, noticeRecord("marker")}}));
    received(R"("exchange":"pull")", 2);
    EXPECT_EQ((std::vector<std::string>{"alice@0", "marker@0"}), pullsSoFar());

    dropClient();
    server().reset();
    makeClient(nullptr);
    client->setQueuePullThrottle(std::chrono::milliseconds(0));
    login();
    sendRaw(twoNotices);
    received(R"("exchange":"pull")", 2);
    EXPECT_EQ((std::vector<std::string>{"alice@0", "alice@0"}), pullsSoFar());
}

TEST_F(ChatClientIntegrationTest, LoopingPullChainsEnd) {
    login();
    // A repeated next key in one chain, then an empty page that still names a next key.
    sendRaw(framesHex({{Virlo::SYNC, pageRecord("alice", 21, 42)},
                       {Virlo::SYNC, pageRecord("alice", 22, 42)},
                       {Virlo::SYNC, pageRecord("g1", 0, 77)},
                       {Virlo::NOTICE, noticeRecord("marker")}}));
    // The marker is pulled after every page before it was handled.
    received(R"("exchange":"pull")", 2);
    EXPECT_EQ((std::vector<std::string>{"alice@42", "marker@0"}), pullsSoFar());
    EXPECT_TRUE(events.waitFor("messages 21"));
    EXPECT_TRUE(events.waitFor("messages 22"));
}

// A page marked last that names a next key is followed, but a key its chain pulled already is not
// pulled again until the queue is notified anew.
TEST_F(ChatClientIntegrationTest, LastPagesThatNameAKeyOfTheirChainEndIt) {
    const auto lastPage = [](uint64_t id, uint64_t nextKey, int times) {
        return R"({"queue":"alice","times":)" + std::to_string(times) + R"(,"record":{"metas":[)" +
               chatMeta(id) + R"(],"is_last":true,"next_key":")" + std::to_string(nextKey) + "\"}}";
    };
    // Notifies alice's queue, waits for the pages it brings, then for the pull of a marker queue
    // notified after them: that pull leaves after every pull those pages made.
    const auto notifyAndMark = [&](size_t pages, const std::string& marker, size_t pulls) {
        server().post("notice", R"({"queue":)" + jid("alice") + "}");
        ASSERT_TRUE(events.waitFor("messages 31", pages));
        server().post("notice", R"({"queue":)" + jid(marker) + "}");
        received(R"("exchange":"pull")", pulls);
    };
    login();
    server().post("pull", lastPage(31, 77, -1));
    notifyAndMark(2, "m1", 3);
    // A later notice starts a new chain.
    notifyAndMark(4, "m2", 6);
    EXPECT_EQ((std::vector<std::string>{"alice@0", "alice@77", "m1@0", "alice@0", "alice@77", "m2@0"}),
              pullsSoFar());

    // A last page with a key new to its chain is pulled once.
    dropClient();
    server().reset();
    makeClient(nullptr);
    login();
    server().post("pull", lastPage(31, 77, 1));
    server().post("pull", lastPage(31, 78, -1));
    notifyAndMark(3, "m3", 4);
    EXPECT_EQ((std::vector<std::string>{"alice@0", "alice@77", "alice@78", "m3@0"}), pullsSoFar());
}

// A page the handler did not take leaves no later key: it is pulled again from its own key after
// the refusal delay, doubled for each refusal in a row, past the throttle of the first page and for
// a last page too.
TEST_F(ChatClientIntegrationTest, APageNotTakenIsPulledAgainFromItsOwnKey) {
    ErrorLines repulls(client->logInstance(), "pulled again from key");
    client->setRefusedPageDelays(std::chrono::milliseconds(20), std::chrono::milliseconds(30));
    events.refuse(1, 1);
    events.refuse(3, 1);
    events.refuse(5, 2);
    login();
    server().post("queue", R"({"queue":)" + jid("alice") + R"(,"pageSize":2,"keep":true,"metas":[)" + chatMeta(1) +
                               "," + chatMeta(2) + "," + chatMeta(3) + "," + chatMeta(4) + "," + chatMeta(5) +
                               "]}");
    server().post("notice", R"({"queue":)" + jid("alice") + "}");
    ASSERT_TRUE(events.waitFor("messages 5"));
    std::vector<std::string> pages;
    for (const auto& event : events.events()) {
        if (event.rfind("messages", 0) == 0 || event.rfind("refused", 0) == 0) pages.push_back(event);
    }
    EXPECT_EQ((std::vector<std::string>{"refused 1 2", "messages 1 2", "refused 3 4", "messages 3 4", "refused 5",
                                        "refused 5", "messages 5"}),
              pages);
    EXPECT_EQ((std::vector<std::string>{"alice@0", "alice@0", "alice@2", "alice@2", "alice@4", "alice@4", "alice@4"}),
              pullsSoFar());
    const std::vector<std::string> lines = repulls.lines();
    ASSERT_EQ(4u, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const char* expected[] = {"from key 0 in 20 ms", "from key 2 in 20 ms", "from key 4 in 20 ms",
                                  "from key 4 in 30 ms"};
        EXPECT_NE(std::string::npos, lines[i].find(expected[i])) << lines[i];
    }
}

size_t threadCount() {
    size_t n = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
    while (dirent* entry = tasks ? ::readdir(tasks.get()) : nullptr) n += entry->d_name[0] == '.' ? 0 : 1;
    return n;
}

// Notices of count queues named prefix0, prefix1 ..., as one write.
std::string noticesHex(const std::string& prefix, int count) {
    std::vector<std::pair<Virlo::Command, std::string>> frames;
    for (int i = 0; i < count; ++i) frames.emplace_back(Virlo::NOTICE, noticeRecord(prefix + std::to_string(i)));
    return framesHex(frames);
}

// Every pull (of the queue, when named) answered with one page of message 31; is_last and
// next_key as given, a fresh next key on each answer with freshKeys.
std::string pageOf31(const std::string& queue, bool last, const std::string& nextKey = std::string(),
                     bool freshKeys = false) {
    std::string script = R"({"times":-1,)";
    if (!queue.empty()) script += R"("queue":")" + queue + "\",";
    if (freshKeys) script += R"("freshKeys":true,)";
    script += R"("record":{"metas":[)" + chatMeta(31) + "]";
    if (last) script += R"(,"is_last":true)";
    if (!nextKey.empty()) script += R"(,"next_key":")" + nextKey + "\"";
    return script + "}}";
}

// The re-pulls of every refused queue share one timer thread, and a queue's records go once its
// page is taken.
TEST_F(ChatClientIntegrationTest, RefusedQueuesShareOneTimerThread) {
    constexpr int kQueues = 200;
    client->setRefusedPageDelays(std::chrono::milliseconds(20), std::chrono::milliseconds(40));
    events.refuse(31, 1 << 30);
    login();
    const size_t threads = threadCount();
    server().post("pull", pageOf31("", true));
    sendRaw(noticesHex("q", kQueues));
    // Each queue refused, pulled again and refused again.
    ASSERT_TRUE(events.waitFor("refused 31", 2 * kQueues));
    EXPECT_LE(threadCount(), threads + 1);
    EXPECT_EQ(static_cast<size_t>(kQueues), pump->run([this] { return client->queueRecordCount(); }));

    events.refuse(31, 0);
    ASSERT_TRUE(events.waitFor("messages 31", kQueues));
    EXPECT_EQ(0u, pump->run([this] { return client->queueRecordCount(); }));
    EXPECT_LE(threadCount(), threads + 1);
}

// The one timer runs for the earliest re-pull due: a queue refused with a short delay is pulled
// again at its own time, not behind another queue's re-pull due an hour later.
TEST_F(ChatClientIntegrationTest, AShortRefusalDelayIsNotHeldBackByALongerOne) {
    events.refuse(31, 1 << 30);
    events.refuse(32, 1);
    login();
    for (const auto& [queue, id] : {std::pair<std::string, int>{"slow", 31}, {"fast", 32}}) {
        server().post("queue", R"({"queue":)" + jid(queue) + R"(,"keep":true,"metas":[)" + chatMeta(id) + "]}");
    }
    client->setRefusedPageDelays(std::chrono::hours(1), std::chrono::hours(1));
    server().post("notice", R"({"queue":)" + jid("slow") + "}");
    ASSERT_TRUE(events.waitFor("refused 31"));
    // Run on the receive thread after the page: its re-pull is set with the hour's delay.
    ASSERT_EQ(1u, pump->run([this] { return client->queueRecordCount(); }));
    client->setRefusedPageDelays(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
    server().post("notice", R"({"queue":)" + jid("fast") + "}");
    ASSERT_TRUE(events.waitFor("refused 32"));
    ASSERT_TRUE(events.waitFor("messages 32"));
    EXPECT_EQ((std::vector<std::string>{"slow@0", "fast@0", "fast@0"}), pullsSoFar());
    // The slow queue's chain still waits for its re-pull.
    EXPECT_EQ(1u, pump->run([this] { return client->queueRecordCount(); }));
}

// A timer thread that cannot be had leaves the refused page to the queue's next notice; the next
// refusal tries again.
TEST_F(ChatClientIntegrationTest, ARefusedPageWithoutATimerWaitsForTheNextNotice) {
    ErrorLines noTimer(client->logInstance(), "no timer to pull it again");
    int makes = 0;
    client->setRefusedPageDelays(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
    // The first timer gets no thread, as at the process's thread limit: neither when it is made
    // nor at its start.
    client->setRepullTimerMaker([&makes]() -> std::unique_ptr<KXTimer> {
        if (makes++ == 0) KXThreadStart::failNextOnThisThread(2);
        return std::make_unique<KXTimer>(0, KXTimer::Callback(), false);
    });
    events.refuse(31, 2);
    login();
    server().post("pull", pageOf31("alice", true));
    server().post("notice", R"({"queue":)" + jid("alice") + "}");
    ASSERT_TRUE(events.waitFor("refused 31"));
    EXPECT_EQ(0u, pump->run([this] { return client->queueRecordCount(); }));
    ASSERT_EQ(1u, noTimer.lines().size());
    EXPECT_NE(std::string::npos, noTimer.lines()[0].find("queue app_alice@chat.test")) << noTimer.lines()[0];

    server().post("notice", R"({"queue":)" + jid("alice") + "}");
    ASSERT_TRUE(events.waitFor("messages 31"));
    EXPECT_EQ((std::vector<std::string>{"refused 31", "refused 31", "messages 31"}), [&] {
        std::vector<std::string> pages;
        for (const auto& event : events.events()) {
            if (event.find(" 31") != std::string::npos) pages.push_back(event);
        }
        return pages;
    }());
    EXPECT_EQ((std::vector<std::string>{"alice@0", "alice@0", "alice@0"}), pullsSoFar());
    EXPECT_EQ(1, makes);  // the timer that had no thread gets one at its next start
    EXPECT_EQ(1u, noTimer.lines().size());
}

// Pages that bring nothing new end their chain after three, with one warning, even as each names a
// key not pulled before (the third page's key is not pulled); the queue's next notice starts a
// new chain.
TEST_F(ChatClientIntegrationTest, ChainsOfPagesThatBringNothingNewEnd) {
    ErrorLines ended(client->logInstance(), "brought nothing new", LogLevelWarning);
    login();
    events.store(31);
    server().post("pull", pageOf31("alice", false, "500", true));
    const auto notifyAndMark = [&](const std::string& marker, size_t pulls) {
        server().post("notice", R"({"queue":)" + jid("alice") + "}");
        ASSERT_TRUE(events.waitFor("messages 31", pulls / 4 * 3));
        server().post("notice", R"({"queue":)" + jid(marker) + "}");
        received(R"("exchange":"pull")", pulls);
    };
    notifyAndMark("m1", 4);
    notifyAndMark("m2", 8);
    EXPECT_EQ((std::vector<std::string>{"alice@0", "alice@501", "alice@502", "m1@0", "alice@0", "alice@504",
                                        "alice@505", "m2@0"}),
              pullsSoFar());
    EXPECT_EQ(2u, ended.lines().size());
    EXPECT_EQ(0u, pump->run([this] { return client->queueRecordCount(); }));
}

// A long chain of pages is followed to its last page when its new pages come at once, and when
// pages of messages held already come between them, fewer than three in a row.
TEST_F(ChatClientIntegrationTest, ALongChainOfNewMessagesIsFollowedToItsEnd) {
    constexpr int kPages = 50;
    struct Backlog {
        const char* queue;
        int heldRun;    // held pages before each new one
        uint64_t base;  // the messages are base + 1 ...
    };
    login();
    for (const Backlog backlog : {Backlog{"every-page-new", 0, 1000}, Backlog{"held-and-new-alternate", 1, 2000},
                                  Backlog{"two-held-between-new", ChatClient::kStalePagesEndingChain - 1, 3000}}) {
        SCOPED_TRACE(backlog.queue);
        const uint64_t base = backlog.base;
        std::string metas;
        std::vector<std::string> expected;
        for (int i = 1; i <= kPages; ++i) {
            const uint64_t id = base + static_cast<uint64_t>(i);
            if (i % (backlog.heldRun + 1) != 0) events.store(id);
            metas += (metas.empty() ? "" : ",") + chatMeta(id);
            expected.push_back("messages " + std::to_string(id));
        }
        server().post("queue", R"({"queue":)" + jid(backlog.queue) + R"(,"pageSize":1,"metas":[)" + metas + "]}");
        server().post("notice", R"({"queue":)" + jid(backlog.queue) + "}");
        ASSERT_TRUE(events.waitFor(expected.back()));
        std::vector<std::string> pages;
        for (const auto& event : events.events()) {
            if (event.rfind("messages ", 0) != 0) continue;
            const uint64_t id = std::stoull(event.substr(9));
            if (id > base && id <= base + kPages) pages.push_back(event);
        }
        EXPECT_EQ(expected, pages);
        size_t pulls = 0;
        for (const std::string& pull : pullsSoFar()) pulls += pull.rfind(backlog.queue, 0) == 0 ? 1 : 0;
        EXPECT_EQ(static_cast<size_t>(kPages), pulls);
        EXPECT_EQ(0u, pump->run([this] { return client->queueRecordCount(); }));
    }
}

// Notices of ever new queues leave records only of the chains still open once their pages are in.
TEST_F(ChatClientIntegrationTest, QueueRecordsGoWhenTheirChainsEnd) {
    constexpr int kQueues = 3000;
    // One chain held open: its refused page waits for its re-pull.
    client->setRefusedPageDelays(std::chrono::hours(1), std::chrono::hours(1));
    events.refuse(31, 1);
    login();
    server().post("pull", pageOf31("held", true));
    server().post("notice", R"({"queue":)" + jid("held") + "}");
    ASSERT_TRUE(events.waitFor("refused 31"));
    ASSERT_EQ(1u, pump->run([this] { return client->queueRecordCount(); }));

    for (int part = 0; part < 3; ++part) sendRaw(noticesHex("n" + std::to_string(part) + "-", kQueues / 3));
    received(R"("exchange":"pull")", kQueues + 1);
    // Pushed after the last pull's answer: once it is in, every answer is.
    push(page(chatMeta(99)));
    ASSERT_TRUE(events.waitFor("messages 99"));
    EXPECT_EQ(1u, pump->run([this] { return client->queueRecordCount(); }));
}

// Queues beyond the limit of open chains are not pulled, with one warning, until a chain ends.
TEST_F(ChatClientIntegrationTest, QueuesBeyondTheOpenChainLimitWaitUntilOneEnds) {
    ErrorLines full(client->logInstance(), "pull chains open", LogLevelWarning);
    client->setOpenChainLimit(3);
    client->setQueuePullThrottle(std::chrono::milliseconds(0));
    // The first three queues' refused pages hold their chains open.
    client->setRefusedPageDelays(std::chrono::hours(1), std::chrono::hours(1));
    events.refuse(31, 3);
    login();
    server().post("pull", pageOf31("", true));
    sendRaw(noticesHex("q", 5));
    // The notices came before the pages their pulls brought.
    ASSERT_TRUE(events.waitFor("refused 31", 3));
    EXPECT_EQ(3u, pump->run([this] { return client->queueRecordCount(); }));
    EXPECT_EQ(1u, full.lines().size());

    server().post("notice", R"({"queue":)" + jid("q0") + "}");
    ASSERT_TRUE(events.waitFor("messages 31"));
    server().post("notice", R"({"queue":)" + jid("q3") + "}");
    ASSERT_TRUE(events.waitFor("messages 31", 2));
    EXPECT_EQ((std::vector<std::string>{"q0@0", "q1@0", "q2@0", "q0@0", "q3@0"}), pullsSoFar());
    EXPECT_EQ(2u, pump->run([this] { return client->queueRecordCount(); }));
}

// ---- pushed traffic -----------------------------------------------------------------------------

TEST_F(ChatClientIntegrationTest, PagesOfEveryNamespaceReachTheirHandlers) {
    login();
    push(page(chatMeta(901) + "," + rosterMeta("ADD", jid("alice", "phone")) + "," +
              mucMeta("JOIN", jid("carol", "pc")) + "," +
              R"({"id":"7004","ns":"CONFERENCE","body":{"operation":"INITIATE","session_id":"s1"}},)" +
              statisticsMeta("USAGE_REPORT") + "," + chatMeta(902)));
    ASSERT_TRUE(events.waitFor("messages 901 902"));
    const auto seen = events.events();
    const std::vector<std::string> tail(seen.end() - 4, seen.end());
    EXPECT_EQ((std::vector<std::string>{"roster 2 carol", "muc 2 g1", "call 1", "messages 901 902"}), tail);
}

TEST_F(ChatClientIntegrationTest, OtherDevicesOfTheUserGoToTheMultiDeviceHandlers) {
    login();
    push(page(rosterMeta("ACCEPT", jid("alice", "laptop")) + "," + mucMeta("KICK", jid("alice", "laptop")) +
              "," + rosterMeta("ACCEPT", jid("alice", "laptop") + "," + jid("dave")) + "," + chatMeta(903)));
    ASSERT_TRUE(events.waitFor("messages 903"));
    const auto seen = events.events();
    const std::vector<std::string> tail(seen.end() - 4, seen.end());
    EXPECT_EQ((std::vector<std::string>{"device-roster 4 carol", "device-muc 10 g1", "roster 4 carol",
                                        "messages 903"}),
              tail);
}

TEST_F(ChatClientIntegrationTest, ForcedLogoutsEndTheLink) {
    const std::pair<const char*, ConnectionError> cases[] = {
        {"USER_REMOVED", 12},
        {"USER_LOGIN_ANOTHER_DEVICE", 13},
        {"USER_PASSWORD_CHANGED", 19},
        {"USER_KICKED_BY_OTHER_DEVICE", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        dropClient();
        server().reset();
        makeClient(nullptr);
        login();
        push(page(statisticsMeta(c.first)));
        EXPECT_TRUE(events.waitFor("disconnect " + std::to_string(c.second)));
    }
}

TEST_F(ChatClientIntegrationTest, FramesSplitOverReadsAndManyInOneRead) {
    login();
    push(page(chatMeta(904, std::string(30000, 'q'))));  // several reads of 8192 bytes
    EXPECT_TRUE(events.waitFor("messages 904(30000 bytes)"));

    pb::CommSyncDL first;
    Message one(JID("alice"), new MessageBody(MessageBody::CHAT), 905);
    *first.add_metas() = one.pb();
    pb::CommSyncDL second;
    Message two(JID("alice"), new MessageBody(MessageBody::CHAT), 906);
    *second.add_metas() = two.pb();
    sendRaw(framesHex({{Virlo::SYNC, first.SerializeAsString()}, {Virlo::SYNC, second.SerializeAsString()}}));
    EXPECT_TRUE(events.waitFor("messages 906"));
    EXPECT_EQ(1u, events.count("messages 905"));
}

TEST_F(ChatClientIntegrationTest, LostOrBrokenStreamsEndTheLink) {
    struct Case {
        const char* name;
        const char* path;
        const char* body;
        bool encrypted;
        ConnectionError error;
    };
    const Case cases[] = {
        {"server closes", "close", "{}", false, kConnectionPeerClosed},
        {"server resets", "close", R"({"reset":true})", false, kConnectionStreamError},
        {"garbage record", "malformed", R"({"kind":"garbage"})", false, kConnectionParseFailure},
        {"zero length", "malformed", R"({"kind":"zeroLength"})", false, kConnectionParseFailure},
        {"no command", "malformed", R"({"kind":"noCommand"})", false, kConnectionParseFailure},
        {"bad zlib", "malformed", R"({"kind":"badZlib"})", false, kConnectionParseFailure},
        {"oversized", "malformed", R"({"kind":"oversized"})", false, kConnectionParseFailure},
        {"bad cipher", "malformed", R"({"kind":"badCipher"})", true, kConnectionDecryptFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dropClient();
        server().reset();
        makeClient(nullptr);
        if (c.encrypted) useEncryption(ENCRYPT_AES_128_CBC);
        login();
        server().post(c.path, c.body);
        EXPECT_TRUE(events.waitFor("disconnect " + std::to_string(c.error)))
            << ::testing::PrintToString(events.events());
        EXPECT_EQ(1u, events.count("disconnect " + std::to_string(c.error)));
        // The link can be made again.
        login();
    }
}

// ---- server list over TCP -----------------------------------------------------------------------

TEST(ServerListOverTcp, ReadsTheFramedReplyAlsoWhenSplit) {
    for (const char* script : {R"({})", R"({"split":true,"splitMs":50})"}) {
        SCOPED_TRACE(script);
        server().reset();
        server().post("dns", script);
        ConnectionTCPClient connection(TestChatServer::kHost, server().dnsPort());
        ASSERT_EQ(kConnectionNoError, connection.connect(5, true));
        ASSERT_TRUE(connection.send(R"({"cmd":"dns","appkey":"app"})"
                                    "\r\n",
                                    true));
        std::string reply;
        ASSERT_EQ(kConnectionNoError, connection.sync_recv(reply, 5000000));
        EXPECT_NE(std::string::npos, reply.find("virlo-im")) << reply;
        EXPECT_NE(std::string::npos, reply.find(std::to_string(server().virloPort()))) << reply;
        connection.cleanup();
    }
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
