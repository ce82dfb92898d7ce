// The chat manager against the plain steps of the same work:
//  - Send: sequential text messages, sendMessage to the callback's onSuccess on the loopback chat
//    server (test/service/chat-server.js, which acknowledges at once), against a hand-built
//    protocol::Message, KXSemaphoreTracker::prepare, ChatClient::send and the wait on the same link,
//    with the row stored before the send and updated on the ack through prepared statements of a
//    raw SQLite connection to the same file (not the store's own calls, whose commits the engine
//    makes). Target: Engine/Plain at most 1.5 per message.
//  - Receive: pages of 100 new one-to-one messages, frame bytes to onReceiveMessages, against
//    protocol::Parser on the same bytes plus hand-built messages and insertMessages. Target at
//    most 1.5; the alternating-kinds page (message, acknowledgement, message, ...) is reported too.
//  - Conversations: 1,000 conversations over 1,000,000 messages: the manager's load against the
//    store's loadAllConversationsFromDB (at most 1.1), and getConversations once loaded against
//    copying 1,000 shared pointers out of a locked std::map (at most 2).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/kxbencharrivals.h"
#include "bench/kxbenchjid.h"
#include "bench/kxbenchsendwaiter.h"
#include "chat/kxchatmanager.h"
#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "model/message/kxmessageencoder.h"
#include "model/message/kxtextmessagebody.h"
#include "protocol/chatclient.h"
#include "protocol/generated/messagebody.pb.h"
#include "protocol/generated/virlo.pb.h"
#include "protocol/handlers.h"
#include "protocol/jid.h"
#include "protocol/kxcryptoadapter.h"
#include "protocol/logsink.h"
#include "protocol/message.h"
#include "protocol/messagebody.h"
#include "protocol/messagebodycontent.h"
#include "protocol/notice.h"
#include "protocol/parser.h"
#include "protocol/provision.h"
#include "protocol/syncdl.h"
#include "protocol/unreaddl.h"
#include "protocol/virlo.h"
#include "runtime/kxlog.h"
#include "runtime/kxpathutil.h"
#include "runtime/kxsemaphoretracker.h"
#include "runtime/kxtimeutil.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"

namespace {

using namespace kalvexo;

// mkdtemp writes the final name over the X's, so the pattern must be a writable array and not a
// string literal. The pointer it returns points into that local array; returning std::string
// copies the name before the array is gone.
std::string makeTempDir() {
    char pattern[] = "/tmp/kxchatbench.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp");
    return made;
}

// The loopback chat server as a child process, on free ports; it stops when its input closes.
class ChatServerProcess {
public:
    ChatServerProcess() {
        // The script is found from the path the compiler was given: "bench/chat_bench.cpp" becomes
        // "bench/../test/service/chat-server.js". With a relative path like this one, the program
        // must be started from the directory the path is relative to.
        std::string script = __FILE__;
        script = script.substr(0, script.rfind('/')) + "/../test/service/chat-server.js";
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        mPid = fork();
        if (mPid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child must not keep a write end of its own input pipe: while it held one, its
            // stdin would never reach end of file and closing mInput in the parent would not stop
            // it.
            close(in[1]);
            close(out[0]);
            execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
            // Reached only when execlp failed. _exit skips the exit handlers and stdio buffers
            // copied from the parent by fork; the parent sees the pipe close without a line.
            _exit(127);
        }
        // The parent drops the child's ends. If it kept out[1], the read loop below could never
        // see end of file and would block for good when the child dies before printing its line.
        close(in[0]);
        close(out[1]);
        mInput = in[1];
        std::string line;
        // One byte per read, so the loop stops exactly at the newline. It also stops at end of
        // file or an error; what was read so far, perhaps nothing, then goes to the parser and
        // ends in the exception below.
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(out[0]);
        rapidjson::Document ports;
        ports.Parse(line.c_str());
        if (ports.HasParseError() || !ports.IsObject() || !ports.HasMember("virlo"))
            throw std::runtime_error("chat server did not start: " + line);
        // The port is the "virlo" number of the line, so {"virlo": 41234} gives 41234.
        mVirloPort = ports["virlo"].GetInt();
    }
    // Closing the pipe and the signal both ask the child to stop; waitpid then blocks until it has
    // ended and reaps it, so no zombie is left behind.
    ~ChatServerProcess() {
        close(mInput);
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
    }
    int virloPort() const { return mVirloPort; }

private:
    pid_t mPid = -1;
    int mInput = -1;
    int mVirloPort = 0;
};

// alice's configuration, store, session and chat manager.
struct Alice {
    // The store and the configuration manager need each other: the manager is built from the
    // store, and the store is given the manager afterwards, before open. The destructor undoes
    // that link by passing null.
    explicit Alice(int port) : root(makeTempDir()) {
        configs = std::make_shared<KXChatConfigs>(root + "/res", root + "/work", "org#app", 7);
        configs->privateConfigs()->setEnableDns(false);
        configs->privateConfigs()->setChatServer("127.0.0.1");
        configs->privateConfigs()->setChatPort(port);
        configs->privateConfigs()->setRestServer("http://127.0.0.1:9");
        configs->setRequireDeliveryAck(false);
        // No frame dumps, as for the plain parser.
        configs->setLogLevel(KXChatConfigs::KXLOG_ERROR);
        paths = std::make_shared<KXPathUtil>(root + "/work", root + "/log", root + "/dl");
        database = std::make_shared<KXDatabase>(paths);
        (void)database->setTokenKey(std::string(32, 'k'));
        configManager = std::make_shared<KXConfigManager>(database, paths);
        configManager->init(configs);
        database->setConfigManager(configManager);
        if (!database->open("alice", "", false)) throw std::runtime_error("open");
        session = std::make_shared<KXSessionManager>(configManager);
        // The client gets the bare address of a member, so crypto has to outlive the session. It
        // does: the destructor body drops the session before any member is destroyed.
        session->getChatClient()->setCryptoHandler(&crypto);
        session->setReceiveWaitUs(1000);
        chat = std::make_unique<KXChatManager>(configManager, session, database);
        // The session gets a bare pointer to the chat manager, so it must be taken off again
        // before chat is reset.
        session->addConnectionListener(chat.get());
    }
    // The order matters. The listener goes first so that logout no longer reaches the chat manager
    // through it, the manager shuts down while its session still exists, and the directory is
    // removed only after the database reference is dropped.
    ~Alice() {
        session->removeConnectionListener(chat.get());
        session->logout();
        chat->onDestroy();
        session->clearTasksBeforeDestroy();
        chat.reset();
        session.reset();
        database->setConfigManager(nullptr);
        database.reset();
        (void)std::system(("rm -rf '" + root + "'").c_str());
    }
    // A zero code from the session is not taken as proof of a connection, so isConnected is polled
    // afterwards: up to 100,000 sleeps of 100 microseconds, about 10 seconds at least. Both send
    // benchmarks call this before their loop, so none of it is timed.
    void login() {
        auto error = session->login("alice", "tok-alice", KXSessionManager::TOKEN);
        if (error->code != 0) throw std::runtime_error("login " + std::to_string(error->code));
        for (int i = 0; i < 100000 && !session->isConnected(); ++i) usleep(100);
    }

    std::string root;
    KXCryptoAdapter crypto;
    std::shared_ptr<KXChatConfigs> configs;
    std::shared_ptr<KXPathUtil> paths;
    std::shared_ptr<KXDatabase> database;
    std::shared_ptr<KXConfigManager> configManager;
    std::shared_ptr<KXSessionManager> session;
    std::unique_ptr<KXChatManager> chat;
};

struct Quiet {
    Quiet() { KXLog::getInstance()->setLogLevel(static_cast<KXLog::KXLogLevel>(2)); }
};
// A namespace-scope object: its constructor runs during static initialisation, so the level is set
// before the first benchmark starts.
const Quiet gQuiet;

// ---- send ------------------------------------------------------------------------------------------

ChatServerProcess& server() {
    // Started on the first call and shared by both send benchmarks. A run filtered to the receive
    // or conversation benchmarks never gets here and starts no node process.
    static ChatServerProcess process;
    return process;
}

void BM_Send_Engine(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count. Each
    // call builds a new store and logs in again, and the timer starts only at the loop.
    Alice alice(server().virloPort());
    alice.login();
    bench::SendWaiter sends;
    for (auto _ : state) {
        auto message =
            KXMessage::createSendMessage("alice", "bob", std::make_shared<KXTextMessageBody>("hello bob"),
                                         KXMessage::SINGLE);
        // The watch is set before the send because the server acknowledges at once: the result may
        // arrive before sendMessage has returned.
        sends.watch(*message);
        alice.chat->sendMessage(message);
        // Waiting inside the loop keeps a single message in flight, so an iteration is one full
        // round trip and not a share of a batch.
        sends.wait();
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time is needed because much of an iteration is spent waiting for the link and for work done
// on other threads, which the CPU time of the benchmark thread would leave out.
BENCHMARK(BM_Send_Engine)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Wakes the sender by key. BM_Send_Plain puts intTimestamp(id) on the wire as the message's
// number; the reply carries it back as metaId, and strTimestamp turns it into the string that was
// given to prepare.
class PlainAcks : public protocol::SyncTrackHandler {
public:
    explicit PlainAcks(KXSemaphoreTracker& tracker) : mTracker(tracker) {}
    void handleSync(const protocol::SyncDL& reply) override {
        // Stored before the notify, so that the woken sender reads the id of this reply and not
        // that of the one before.
        serverId = reply.serverId();
        (void)mTracker.notify(KXTimeUtil::strTimestamp(static_cast<int64_t>(reply.metaId())), 0);
    }
    // Atomic because it is written where the reply is handled and read on the benchmark thread.
    // One slot is enough as one message is in flight at a time.
    std::atomic<uint64_t> serverId{0};

private:
    KXSemaphoreTracker& mTracker;
};

// A raw SQLite connection to the same store file with the two statements of a send prepared once:
// the row written before the send (so it survives a crash) and, on the ack, its id, status and
// stored form in one update. Settings as the store's own connection has them: the file's journal
// mode, and normal syncing when that is write-ahead.
class PlainStore {
public:
    explicit PlainStore(const std::string& path) {
        // There is no create flag, so the file and its table must exist already: Alice has to open
        // the store first. A wrong path fails here and does not leave a new empty database.
        if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("open " + path);
        if (journalMode() == "wal" &&
            sqlite3_exec(mDb, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(mDb));
        // Thirteen columns but eight parameters, since the four flags and the body type are
        // literal zeros. Parameters 1 to 5 are the id, time, direction, conversation and body; 6
        // and 7 the status and chat type; 8 the server time. The binds in insert() rely on this
        // numbering.
        const std::string insert = std::string("INSERT INTO ") + MSG_TABLE_NAME + " (" + COLUMN_MSG_ID + ", " +
                                   COLUMN_MSG_TIME + ", " + COLUMN_MSG_DIRECTION + ", " + COLUMN_MSG_CONVERSATION +
                                   ", " + COLUMN_MSG_BODY + ", " + COLUMN_MSG_ISREAD + ", " + COLUMN_MSG_ISACKED +
                                   ", " + COLUMN_MSG_ISDELIVERED + ", " + COLUMN_MSG_ISLISTENED + ", " +
                                   COLUMN_MSG_STATUS + ", " + COLUMN_MSG_TYPE + ", " + COLUMN_MSG_BODY_TYPE + ", " +
                                   COLUMN_MSG_SERVERTIME + ") VALUES (?, ?, ?, ?, ?, 0, 0, 0, 0, ?, ?, 0, ?);";
        // The id appears twice: parameter 1 is the new one to write, parameter 4 the old one that
        // finds the row.
        const std::string update = std::string("UPDATE ") + MSG_TABLE_NAME + " SET " + COLUMN_MSG_ID + "=?, " +
                                   COLUMN_MSG_STATUS + "=?, " + COLUMN_MSG_BODY + "=? WHERE " + COLUMN_MSG_ID + "=?;";
        if (sqlite3_prepare_v2(mDb, insert.c_str(), -1, &mInsert, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(mDb, update.c_str(), -1, &mUpdate, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(mDb));
    }
    // Statements are finalized first, because sqlite3_close refuses to close a connection that
    // still has some. Finalizing a null statement does nothing.
    ~PlainStore() {
        sqlite3_finalize(mInsert);
        sqlite3_finalize(mUpdate);
        sqlite3_close(mDb);
    }
    // The object owns the connection and both statements; a copy would finalize and close them a
    // second time.
    PlainStore(const PlainStore&) = delete;
    PlainStore& operator=(const PlainStore&) = delete;

    bool insert(const KXMessage& message) {
        const std::string id = message.msgId();
        const std::string conversation = message.conversationId();
        const std::string body = KXMessageEncoder::encodeToJson(message, true);
        // SQLITE_STATIC tells SQLite not to copy the text. That holds because id, conversation and
        // body are locals that live until stepAndReset has run the statement and cleared the
        // bindings.
        sqlite3_bind_text(mInsert, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_int64(mInsert, 2, message.localTime());
        sqlite3_bind_int(mInsert, 3, static_cast<int>(message.msgDirection()));
        sqlite3_bind_text(mInsert, 4, conversation.data(), static_cast<int>(conversation.size()), SQLITE_STATIC);
        sqlite3_bind_text(mInsert, 5, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
        // The row goes in as NEW whatever status the object has; confirm() writes the outcome
        // later.
        sqlite3_bind_int(mInsert, 6, static_cast<int>(KXMessage::NEW));
        sqlite3_bind_int(mInsert, 7, static_cast<int>(message.chatType()));
        sqlite3_bind_int64(mInsert, 8, message.timestamp());
        return stepAndReset(mInsert);
    }
    // The message must already have its new id and status, as they are read from it here, while
    // oldId is the one the row was inserted under. True means the statement ran to its end, which
    // SQLite also reports when no row matched.
    bool confirm(const std::string& oldId, const KXMessage& message) {
        const std::string id = message.msgId();
        const std::string body = KXMessageEncoder::encodeToJson(message, true);
        sqlite3_bind_text(mUpdate, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_int(mUpdate, 2, static_cast<int>(message.status()));
        sqlite3_bind_text(mUpdate, 3, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
        sqlite3_bind_text(mUpdate, 4, oldId.data(), static_cast<int>(oldId.size()), SQLITE_STATIC);
        return stepAndReset(mUpdate);
    }

private:
    std::string journalMode() {
        sqlite3_stmt* statement = nullptr;
        std::string mode;
        if (sqlite3_prepare_v2(mDb, "PRAGMA journal_mode;", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return mode;
    }
    // No transaction is opened, so each step commits by itself. The reset is needed before the
    // statement can be bound again; as it keeps the old bindings, they are cleared separately so
    // that no pointer to the caller's finished strings remains.
    static bool stepAndReset(sqlite3_stmt* statement) {
        const bool done = sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return done;
    }
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mInsert = nullptr;
    sqlite3_stmt* mUpdate = nullptr;
};

// The plain form of a send: the message built as an application builds it, the row written once
// before the send and updated once on the ack with prepared statements of its own (two commits,
// the least a send that survives a crash and records its outcome needs), the wire message built
// by hand and sent on the same link with a keyed wait for its ack.
void BM_Send_Plain(benchmark::State& state) {
    Alice alice(server().virloPort());
    alice.login();
    KXSemaphoreTracker tracker;
    PlainAcks acks(tracker);
    // Opened after Alice's constructor has opened the same user's store, so the table the
    // statements name is there to prepare against.
    PlainStore store(alice.paths->dbPathForUser("alice"));
    protocol::ChatClient& client = *alice.session->getChatClient();
    for (auto _ : state) {
        auto message =
            KXMessage::createSendMessage("alice", "bob", std::make_shared<KXTextMessageBody>("hello bob"),
                                         KXMessage::SINGLE);
        const std::string id = message->msgId();
        if (!store.insert(*message)) state.SkipWithError("insert");
        auto* body = new protocol::MessageBody(protocol::MessageBody::CHAT, protocol::JID("alice"),
                                               protocol::JID("bob"),
                                               static_cast<protocol::MessageBodyContent*>(nullptr));
        auto* text = new protocol::MessageBodyContent(protocol::MessageBodyContent::TEXT);
        text->setText("hello bob");
        body->addContent(text);
        // The wire id is the number behind the local message id. PlainAcks depends on this to turn
        // the reply's metaId back into the key being waited for.
        protocol::Message wire(protocol::JID("bob", "org#app", "", ""), nullptr,
                               static_cast<uint64_t>(KXTimeUtil::intTimestamp(id)));
        wire.setFrom(protocol::JID("alice", "", "", alice.configManager->clientResource()));
        wire.setMessageBody(body);
        // Registered before the send: an acknowledgement that comes in before wait() is reached
        // must find its entry.
        auto pending = tracker.prepare(id);
        if (!client.send(wire, &acks, -1, true)) state.SkipWithError("send");
        int code = 0;
        if (pending.wait(code, 30000) != KXSemaphoreTracker::NOTIFIED) state.SkipWithError("no ack");
        // From here the message has the server's id, while the local id still holds the old one.
        // confirm() needs both, so the copy taken at the top of the loop must not be replaced by a
        // later msgId() call.
        message->setMsgId(KXTimeUtil::strTimestamp(static_cast<int64_t>(acks.serverId.load())));
        message->setStatus(KXMessage::SUCCESS);
        if (!store.confirm(id, *message)) state.SkipWithError("update");
    }
    // The client was given the address of acks. alice is declared first and so destroyed last,
    // which means the client is still there when acks goes; the pointer has to be taken out before
    // that.
    client.removeSyncHandler(&acks);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Send_Plain)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- receive ---------------------------------------------------------------------------------------

// One SYNC frame of 100 metas from bob with ids from first on; alternating puts a delivery
// acknowledgement of an unknown message between every two messages.
std::string pageFrame(uint64_t first, bool alternating) {
    pb::CommSyncDL dl;
    for (int i = 0; i < 100; ++i) {
        pb::MessageBody body;
        // Odd positions become acknowledgements: 0 is a message, 1 an acknowledgement, and so on
        // to 99. That makes 50 of each, the 50 that receiveEngine waits for per alternating page.
        const bool ack = alternating && i % 2 == 1;
        body.set_type(ack ? pb::MessageBody_Type_DELIVER_ACK : pb::MessageBody_Type_CHAT);
        pb::JID* from = body.mutable_from();
        from->set_name("bob");
        body.mutable_to()->set_name("alice");
        if (ack) {
            body.set_ack_message_id(1);
        } else {
            pb::MessageBody_Content* text = body.add_contents();
            text->set_type(pb::MessageBody_Content_Type_TEXT);
            text->set_text("Message number " + std::to_string(i) + ": see you at the station at half past " +
                           std::to_string(i % 12) + ".");
        }
        pb::Meta* meta = dl.add_metas();
        // Ids run on from first: 1000000 gives 1000000 to 1000099. Callers add 100 for the next
        // page, so no id comes twice within a run.
        meta->set_id(first + static_cast<uint64_t>(i));
        // set_allocated hands the object over to the meta, which deletes it, so each meta needs a
        // newly allocated one.
        meta->set_allocated_from(bench::jidOf("bob"));
        meta->set_allocated_to(bench::jidOf("alice"));
        meta->set_timestamp(1700000000000ull + first + static_cast<uint64_t>(i));
        meta->set_ns(pb::Meta_NameSpace_CHAT);
        meta->set_payload(body.SerializeAsString());
    }
    // The messages are wrapped three deep: body bytes as a meta's payload, the metas in the sync
    // record, and that as the frame's payload. Without compression, the timed side is left with
    // the parsing of these layers.
    protocol::Virlo frame(protocol::Virlo::SYNC, dl.SerializeAsString(), protocol::Provision::COMPRESS_NONE);
    return frame.serialize2String(nullptr, nullptr);
}

void receiveEngine(benchmark::State& state, bool alternating) {
    // login() is not called in this benchmark, so the port is just a value in the configuration.
    Alice alice(1);
    // As for a logged-in user (the receiver's name tells whose the messages are), with the
    // conversation cached, so each page folds into it.
    alice.configManager->loginInfo().setLoginUser("alice");
    (void)alice.chat->conversationWithType("bob", KXConversation::CHAT, true);
    // The receive path needs no link: the frame goes straight into the protocol client.
    auto& client = *alice.session->getChatClient();
    bench::Arrivals received;
    alice.chat->addListener(&received);
    uint64_t next = 1000000;
    // A running total, not a count per page: after three alternating pages it is 150. It has to
    // grow in step with the listener, which is registered once for the whole loop.
    uint64_t expected = 0;
    const uint64_t perPage = alternating ? 50 : 100;
    for (auto _ : state) {
        // The frame is built with the clock stopped; otherwise serializing 100 messages would be
        // counted as receiving them.
        state.PauseTiming();
        const std::string bytes = pageFrame(next, alternating);
        next += 100;
        state.ResumeTiming();
        (void)client.handleReceivedData(nullptr, bytes);
        expected += perPage;
        // The next page is not fed until the listener has this one, so pages do not pile up and an
        // iteration covers the whole way to the callback.
        received.waitFor(expected);
    }
    // received is declared after alice and destroyed before it, so the manager must let go of its
    // address first.
    alice.chat->removeListener(&received);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perPage));
}

void BM_ReceivePage_Engine(benchmark::State& state) { receiveEngine(state, false); }
BENCHMARK(BM_ReceivePage_Engine)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReceiveAlternating_Engine(benchmark::State& state) { receiveEngine(state, true); }
BENCHMARK(BM_ReceiveAlternating_Engine)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Hands the parsed page's metas over as messages, the least a receiver must build.
class PlainSink : public protocol::CommandHandler {
public:
    // Grows with each sync; the benchmark empties it between pages, or insertMessages would be
    // given the earlier pages again.
    std::vector<std::shared_ptr<KXMessage>> messages;
    void handleSync(const protocol::SyncDL& exchange) override {
        for (int32_t i = 0; i < exchange.metaSize(); ++i) {
            protocol::Message wire(exchange.meta(i));
            const protocol::MessageBody* body = wire.messageBody();
            // Metas without a readable body and those of another kind, such as acknowledgements,
            // are passed over.
            if (!body || body->type() != protocol::MessageBody::CHAT) continue;
            // Created with no body; the loop below adds one text body for each content of the wire
            // message.
            auto message = KXMessage::createReceiveMessage(
                body->from().userName(), body->to().userName(), nullptr, KXMessage::SINGLE,
                KXTimeUtil::strTimestamp(static_cast<int64_t>(wire.messageId())));
            for (const auto* item : body->contents()) {
                message->addBody(std::make_shared<KXTextMessageBody>(item->text()));
            }
            message->setTimestamp(static_cast<int64_t>(wire.timestamp()));
            messages.push_back(message);
        }
    }
    // A page is a single SYNC frame, so the remaining callbacks have nothing to do.
    void handleUnread(const protocol::UnreadDL&) override {}
    void handleNotice(const protocol::Notice&) override {}
    void handleProvision(const protocol::Provision&) override {}
    void handleParseFailure(protocol::ConnectionError) override {}
    void handleDebugString(const std::string&) override {}
};

void BM_ReceivePage_Plain(benchmark::State& state) {
    Alice alice(1);
    protocol::LogSink sink;
    PlainSink handler;
    // Declared after the handler and the sink it is given, so it is destroyed before them. feed()
    // has to have called handleSync by the time it returns, as the next step stores what the
    // handler collected.
    protocol::Parser parser(&handler, sink);
    uint64_t next = 1000000;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string bytes = pageFrame(next, false);
        next += 100;
        // Cleared while the clock is stopped, which keeps the release of the previous page's
        // messages out of the result.
        handler.messages.clear();
        state.ResumeTiming();
        (void)parser.feed(bytes, nullptr, nullptr);
        (void)alice.database->insertMessages(handler.messages, true);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100));
}
BENCHMARK(BM_ReceivePage_Plain)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- conversations ---------------------------------------------------------------------------------

// A store of 1,000 conversations with 1,000 messages each, built once.
struct BigStore {
    BigStore() : root(makeTempDir()) {
        paths = std::make_shared<KXPathUtil>(root + "/work", root + "/log", root + "/dl");
        database = std::make_shared<KXDatabase>(paths);
        (void)database->setTokenKey(std::string(32, 'k'));
        if (!database->open("alice", "", false)) throw std::runtime_error("open");
        std::vector<std::shared_ptr<KXMessage>> batch;
        batch.reserve(10000);
        // Serves as both id and timestamp, so ids are unique over the whole store: peer0 gets 1 to
        // 1000 and peer2 gets 2001 to 3000. It is advanced only after both uses.
        int64_t time = 1;
        for (int c = 0; c < 1000; ++c) {
            const std::string peer = "peer" + std::to_string(c);
            (void)database->insertConversation(database->createConversation(peer, KXConversation::CHAT, ""));
            for (int m = 0; m < 1000; ++m) {
                auto message = KXMessage::createReceiveMessage(peer, "alice",
                                                               std::make_shared<KXTextMessageBody>("x"),
                                                               KXMessage::SINGLE, std::to_string(time));
                message->setTimestamp(time++);
                // Read for m = 0, 3, ... 999, so each conversation has 334 read and 666 unread
                // messages, and loading has unread ones to deal with.
                message->setIsRead(m % 3 == 0);
                batch.push_back(message);
                // The total of 1,000,000 is a multiple of 10,000, so the hundredth batch is
                // written at the very last message and nothing is left over after the loops. Other
                // counts would need a final insert for the rest.
                if (batch.size() == 10000) {
                    (void)database->insertMessages(batch, false);
                    batch.clear();
                }
            }
        }
    }
    ~BigStore() {
        database.reset();
        (void)std::system(("rm -rf '" + root + "'").c_str());
    }
    std::string root;
    std::shared_ptr<KXPathUtil> paths;
    std::shared_ptr<KXDatabase> database;
};

BigStore& bigStore() {
    // Built by whichever conversation benchmark calls first, before its loop and so untimed, and
    // kept until the program ends. The benchmarks only load from it, so the order they run in does
    // not change its contents.
    static BigStore store;
    return store;
}

void BM_ConversationsLoad_Engine(benchmark::State& state) {
    auto database = bigStore().database;
    KXConversationManager manager(nullptr, database);
    for (auto _ : state) benchmark::DoNotOptimize(manager.loadAllConversationsFromDB());
}
BENCHMARK(BM_ConversationsLoad_Engine)->Unit(benchmark::kMillisecond);

void BM_ConversationsLoad_Plain(benchmark::State& state) {
    auto database = bigStore().database;
    // Kept across iterations like the manager in the engine benchmark, so from the second pass on
    // both sides load over what an earlier pass left.
    KXMap<std::string, std::shared_ptr<KXConversation>> cache;
    for (auto _ : state) benchmark::DoNotOptimize(database->loadAllConversationsFromDB(cache));
}
BENCHMARK(BM_ConversationsLoad_Plain)->Unit(benchmark::kMillisecond);

void BM_GetConversations_Engine(benchmark::State& state) {
    auto database = bigStore().database;
    // Loaded once before the loop, so that the timed calls start from a filled manager.
    KXConversationManager manager(nullptr, database);
    (void)manager.loadAllConversationsFromDB();
    for (auto _ : state) benchmark::DoNotOptimize(manager.getConversations());
}
BENCHMARK(BM_GetConversations_Engine)->Unit(benchmark::kMicrosecond);

void BM_GetConversations_Plain(benchmark::State& state) {
    std::map<std::string, std::shared_ptr<KXConversation>> map;
    for (int c = 0; c < 1000; ++c) {
        const std::string id = "peer" + std::to_string(c);
        map[id] = std::make_shared<KXConversation>(id, KXConversation::CHAT, "");
    }
    std::mutex mutex;
    for (auto _ : state) {
        // A new list per pass: its allocation, 1,000 reference count increments and the matching
        // decrements at the end of the pass are all timed. Only the copying happens under the
        // lock.
        std::vector<std::shared_ptr<KXConversation>> list;
        {
            std::lock_guard<std::mutex> lock(mutex);
            list.reserve(map.size());
            for (const auto& entry : map) list.push_back(entry.second);
        }
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_GetConversations_Plain)->Unit(benchmark::kMicrosecond);

}  // namespace
