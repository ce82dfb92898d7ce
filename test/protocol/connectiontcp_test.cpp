#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/connectionfactory.h"
#include "protocol/connectiontcpclient.h"
#include "support/kxtestports.h"
#include "support/kxtestthreads.h"
#include "protocol/logsink.h"

namespace kalvexo {
namespace protocol {
namespace {

using namespace std::chrono_literals;

// ---- loopback peer -------------------------------------------------------------------------------

void peerWrite(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Exactly n bytes, or fewer when the client closed first.
std::string peerRead(int fd, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, &out[got], n - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

std::string peerReadUntilClosed(int fd) {
    std::string all;
    char chunk[4096];
    for (;;) {
        const ssize_t r = ::recv(fd, chunk, sizeof(chunk), 0);
        if (r <= 0) return all;
        all.append(chunk, static_cast<size_t>(r));
    }
}

std::string bigEndian(uint32_t length) {
    const uint32_t wire = htonl(length);
    return std::string(reinterpret_cast<const char*>(&wire), 4);
}

// A one-shot flag one thread waits on and another opens.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mCv.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, limit, [this] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mOpen = false;
};

// A listener on 127.0.0.1 that runs one script per accepted connection on its own thread and
// closes the connection after it. Declare it before the client, so the client closes first and a
// script blocked in a read sees the end of the stream.
class Peer {
public:
    using Script = std::function<void(int fd)>;

    explicit Peer(Script script, int connections = 1) : mScript(std::move(script)) {
        mListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(mListener, 8) != 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "peer listener: " << std::strerror(errno);
        }
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this, connections] {
            for (int i = 0; i < connections && !mQuit; ++i) {
                pollfd entry{mListener, POLLIN, 0};
                // Short slices so the destructor never waits for a client that does not come.
                while (!mQuit && ::poll(&entry, 1, 20) == 0) {
                }
                if (mQuit) return;
                const int fd = ::accept(mListener, nullptr, nullptr);
                if (fd < 0) return;
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
                ++mAccepted;
                mScript(fd);
                ::close(fd);
            }
        });
    }
    ~Peer() {
        mQuit = true;
        mThread.join();
        ::close(mListener);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int port() const { return mPort; }
    int accepted() const { return mAccepted.load(); }

private:
    Script mScript;
    int mListener = -1;
    int mPort = 0;
    std::atomic<bool> mQuit{false};
    std::atomic<int> mAccepted{0};
    std::thread mThread;
};

Peer::Script echo() {
    return [](int fd) {
        char chunk[4096];
        for (;;) {
            const ssize_t r = ::recv(fd, chunk, sizeof(chunk), 0);
            if (r <= 0) return;
            peerWrite(fd, std::string(chunk, static_cast<size_t>(r)));
        }
    };
}

Peer::Script silent() {
    return [](int fd) { peerReadUntilClosed(fd); };
}

// ---- recording handler and log --------------------------------------------------------------------

class RecordingHandler : public ConnectionDataHandler {
public:
    std::function<void(const std::string&)> onData;
    std::function<void(ConnectionError)> onLoss;
    std::function<void()> onConnect;

    bool handleReceivedData(const ConnectionBase*, const std::string& bytes) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mData += bytes;
            mReads.push_back(bytes.size());
        }
        mCv.notify_all();
        if (onData) onData(bytes);
        return true;
    }
    void handleConnect(const ConnectionBase*) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mConnects;
        }
        if (onConnect) onConnect();
    }
    void handleDisconnect(const ConnectionBase*, ConnectionError error) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLosses.push_back(error);
            mLossThreads.push_back(std::this_thread::get_id());
        }
        mCv.notify_all();
        if (onLoss) onLoss(error);
    }

    std::string data() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mData;
    }
    std::vector<size_t> reads() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReads;
    }
    int connects() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mConnects;
    }
    std::vector<ConnectionError> losses() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLosses;
    }
    std::vector<std::thread::id> lossThreads() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLossThreads;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    std::string mData;
    std::vector<size_t> mReads;
    int mConnects = 0;
    std::vector<ConnectionError> mLosses;
    std::vector<std::thread::id> mLossThreads;
};

class LogLines : public LogHandler {
public:
    void handleLog(LogLevel level, LogArea area, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(std::to_string(level) + "/" + std::to_string(area) + ":" + text);
    }
    bool has(const std::string& line) {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& l : mLines) {
            if (l == line) return true;
        }
        return false;
    }
    bool hasPrefix(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& l : mLines) {
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }
    // The descriptor of the last "getSocket(): N" line, -1 when none.
    int lastSocket() {
        std::lock_guard<std::mutex> lock(mMutex);
        const std::string key = "0/2:getSocket(): ";
        int fd = -1;
        for (const auto& l : mLines) {
            if (l.compare(0, key.size(), key) == 0) fd = std::stoi(l.substr(key.size()));
        }
        return fd;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;
};

class ConnectionTCPTest : public ::testing::Test {
protected:
    ConnectionTCPTest() { sink.registerLogHandler(LogLevelDebug, LogAreaAll, &log); }

    std::unique_ptr<ConnectionTCPClient> client(int port, ConnectionDataHandler* withHandler) {
        auto c = std::make_unique<ConnectionTCPClient>(withHandler, "127.0.0.1", port);
        c->setLogInstance(&sink);
        c->setReceiveWait(20ms);
        return c;
    }

    LogLines log;
    LogSink sink;
    RecordingHandler handler;
};

// ---- factory and base ---------------------------------------------------------------------------

TEST(ConnectionUtilTest, TextsAndByteOrder) {
    EXPECT_EQ("-42", util::int2string(-42));
    EXPECT_EQ("2147483647", util::int2string(2147483647));
    EXPECT_EQ(htonl(1) == 1, util::BigEndianTest());
}

TEST(ConnectionFactoryTest, MakesOnlyTheTcpClient) {
    auto tcp = ConnectionFactory::getConnection(ConnectionTypeTCP);
    ASSERT_NE(nullptr, tcp);
    EXPECT_NE(nullptr, dynamic_cast<ConnectionTCPClient*>(tcp.get()));
    EXPECT_EQ(5222, tcp->port());
    EXPECT_EQ(ConnectionFactory::kDefaultChatHost, tcp->server());
    EXPECT_EQ(ConnectionStateDisconnected, tcp->state());
    EXPECT_EQ(nullptr, tcp->handler());
    for (int32_t type : {1, 7, -1}) EXPECT_EQ(nullptr, ConnectionFactory::getConnection(type)) << type;

    ConnectionFactory::setDefaultChatHost("chat.example.test");
    EXPECT_EQ("chat.example.test", ConnectionFactory::getConnection(ConnectionTypeTCP)->server());
    ConnectionFactory::setDefaultChatHost(ConnectionFactory::kDefaultChatHost);
}

TEST_F(ConnectionTCPTest, NewConnectionAndNewInstance) {
    ConnectionTCPClient fresh;
    int64_t received = -1, sent = -1;
    fresh.getStatistics(received, sent);
    EXPECT_EQ(0, fresh.state());
    EXPECT_EQ(-1, fresh.port());
    EXPECT_EQ(0, received);
    EXPECT_EQ(0, sent);
    EXPECT_EQ(ConnectionTCPBase::kDefaultConnectTimeout, fresh.defaultConnectTimeout());
    EXPECT_EQ(ConnectionTCPBase::kDefaultReceiveWait, fresh.receiveWait());
    EXPECT_EQ(8192u, fresh.maxReplyLength());

    Peer peer(silent());
    auto c = client(peer.port(), &handler);
    c->setDefaultConnectTimeout(1234ms);
    ASSERT_EQ(0, c->connect(-1, false));
    auto copy = c->newInstance();
    auto* tcpCopy = dynamic_cast<ConnectionTCPClient*>(copy.get());
    ASSERT_NE(nullptr, tcpCopy);
    EXPECT_EQ(0, copy->state());
    EXPECT_EQ(&handler, copy->handler());
    EXPECT_EQ("127.0.0.1", copy->server());
    EXPECT_EQ(peer.port(), copy->port());
    EXPECT_EQ(nullptr, copy->logInstance());
    EXPECT_EQ(1234ms, tcpCopy->defaultConnectTimeout());
    EXPECT_EQ(2, c->state());
}

// ---- connect ------------------------------------------------------------------------------------

TEST_F(ConnectionTCPTest, ConnectFailures) {
    test::ClosedPort closed;
    test::UnansweredPort unanswered;
    struct Case {
        const char* label;
        std::string server;
        int port;
        bool quiet;
        ConnectionError expected;
        const char* logLine;
    } cases[] = {
        {"refused", "127.0.0.1", closed.port(), false, 4, "2/2:connect(): connection refused"},
        {"refused, quiet", "127.0.0.1", closed.port(), true, 4, "2/2:connect(): connection refused"},
        {"no server name", "", 5222, false, 5, "2/2:connect(): host not found"},
        {"no server name, no port", "", -1, false, 5, "2/2:connect(): host not found"},
        {"time-out", "127.0.0.1", unanswered.port(), false, 6, "2/2:connect(): connect timeout"},
    };
    for (const auto& c : cases) {
        RecordingHandler h;
        LogLines lines;
        LogSink s;
        s.registerLogHandler(LogLevelDebug, LogAreaAll, &lines);
        ConnectionTCPClient connection(&h, c.server, c.port);
        connection.setLogInstance(&s);
        connection.setDefaultConnectTimeout(100ms);
        EXPECT_EQ(c.expected, connection.connect(-1, c.quiet)) << c.label;
        EXPECT_EQ(ConnectionStateConnecting, connection.state()) << c.label;
        EXPECT_TRUE(lines.has(c.logLine)) << c.label;
        EXPECT_EQ(c.quiet ? std::vector<ConnectionError>{} : std::vector<ConnectionError>{c.expected},
                  h.losses())
            << c.label;
        EXPECT_EQ(0, h.connects()) << c.label;
        EXPECT_EQ(15, connection.recv(0)) << c.label;
        EXPECT_FALSE(connection.send("x", false)) << c.label;
    }
    // The per-address line names the server and the system's text.
    RecordingHandler h;
    ConnectionTCPClient refused(&h, "127.0.0.1", closed.port());
    refused.setLogInstance(&sink);
    EXPECT_EQ(4, refused.connect(1, false));
    EXPECT_TRUE(log.has("2/2:connectSocket(): 127.0.0.1 error: " + std::string(std::strerror(ECONNREFUSED))));
}

TEST_F(ConnectionTCPTest, ConnectNeedsAHandlerUnlessQuiet) {
    Peer peer(silent());
    auto c = client(peer.port(), nullptr);
    EXPECT_EQ(15, c->connect(1, false));
    EXPECT_EQ(0, c->state());
    EXPECT_EQ(0, c->connect(1, true));
    EXPECT_EQ(2, c->state());
}

TEST_F(ConnectionTCPTest, ConnectKeepsAnOpenLinkAndRetriesAfterAFailure) {
    Gate firstDone;
    std::string firstData;
    Peer peer(
        [&](int fd) {
            firstData = peerReadUntilClosed(fd);
            firstDone.open();
        },
        2);
    test::ClosedPort closed;
    ConnectionTCPClient c(&handler, "127.0.0.1", closed.port());
    c.setLogInstance(&sink);
    EXPECT_EQ(4, c.connect(1, false));
    EXPECT_EQ(1, c.state());

    // Without a cleanup in between: the failed socket field lets the next connect run.
    c.setServer("127.0.0.1", peer.port());
    EXPECT_EQ(0, c.connect(1, false));
    EXPECT_EQ(2, c.state());
    EXPECT_EQ(1, handler.connects());
    const int fd = log.lastSocket();

    EXPECT_EQ(0, c.connect(1, false));
    EXPECT_EQ(fd, log.lastSocket());
    EXPECT_EQ(1, handler.connects());
    EXPECT_TRUE(c.send("still the same link", false));
    EXPECT_TRUE(log.hasPrefix("2/2:connectSocket() OK: fd: " + std::to_string(fd) + " Client:127.0.0.1:"));
    c.cleanup();
    ASSERT_TRUE(firstDone.wait());
    EXPECT_EQ("still the same link", firstData);
}

TEST_F(ConnectionTCPTest, NoPortMeansPort433) {
    // Binding port 433 needs the privilege to; without it there is nothing to check here.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(433);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(listener);
        GTEST_SKIP() << "port 433 not available: " << std::strerror(errno);
    }
    ASSERT_EQ(0, ::listen(listener, 1));
    {
        ConnectionTCPClient c(&handler, "127.0.0.1", -1);
        EXPECT_EQ(0, c.connect(1, false));
    }
    ::close(listener);
    // Nothing listens now: every failure of the no-port step reads as refused.
    ConnectionTCPClient c(&handler, "127.0.0.1", -1);
    EXPECT_EQ(4, c.connect(1, false));
}

// ---- reading and writing ------------------------------------------------------------------------

TEST_F(ConnectionTCPTest, EchoPrefixedAndStatistics) {
    Gate written;
    std::string seen;
    Peer peer([&](int fd) {
        seen = peerRead(fd, 4 + 5);
        peerWrite(fd, std::string("a\0b", 3));
        written.open();
        peerReadUntilClosed(fd);
    });
    auto c = client(peer.port(), &handler);
    ASSERT_EQ(0, c->connect(1, false));
    EXPECT_EQ(0, c->recv(1000)) << "nothing yet";
    EXPECT_TRUE(handler.data().empty());

    EXPECT_FALSE(c->send("", true));
    EXPECT_TRUE(c->send("hello", true));
    ASSERT_TRUE(written.wait());
    EXPECT_EQ(bigEndian(5) + "hello", seen);
    EXPECT_EQ(0, c->recv(-1));
    EXPECT_EQ(std::string("a\0b", 3), handler.data()) << "zero bytes stay in";

    int64_t received = 0, sent = 0;
    c->getStatistics(received, sent);
    EXPECT_EQ(3, received);
    EXPECT_EQ(5, sent) << "the prefix is not counted";
    c->cleanup();
    c->getStatistics(received, sent);
    EXPECT_EQ(0, received);
    EXPECT_EQ(0, sent);
    EXPECT_EQ(0, c->state());
    EXPECT_EQ(15, c->recv(0));
}

TEST_F(ConnectionTCPTest, OneReadTakesAtMostOneBuffer) {
    Gate written;
    const std::string bulk(8192 + 100, 'z');
    Peer peer([&](int fd) {
        peerWrite(fd, bulk);
        written.open();
        peerReadUntilClosed(fd);
    });
    auto c = client(peer.port(), &handler);
    ASSERT_EQ(0, c->connect(1, false));
    ASSERT_TRUE(written.wait());
    while (handler.data().size() < bulk.size()) ASSERT_EQ(0, c->recv(1000000));
    const std::vector<size_t> reads = handler.reads();
    EXPECT_GE(reads.size(), 2u);
    for (size_t n : reads) EXPECT_LE(n, 8192u);
    EXPECT_EQ(bulk, handler.data());
}

TEST_F(ConnectionTCPTest, PeerClosingIsReportedAndLeftToTheHandler) {
    Peer peer([](int fd) { peerWrite(fd, "bye"); });
    auto c = client(peer.port(), &handler);
    ASSERT_EQ(0, c->connect(1, false));
    EXPECT_EQ(3, c->receive());
    EXPECT_EQ("bye", handler.data());
    EXPECT_EQ(std::vector<ConnectionError>{3}, handler.losses());
    EXPECT_EQ(2, c->state()) << "the handler's disconnect handling cleans up";
    c->cleanup();
    EXPECT_EQ(0, c->state());
}

TEST_F(ConnectionTCPTest, HandlerMayCallBackIntoTheConnection) {
    Peer peer(echo());
    auto c = client(peer.port(), &handler);
    handler.onConnect = [&] { EXPECT_TRUE(c->send("ping", false)); };
    handler.onData = [&](const std::string&) {
        if (handler.data() == "ping") {
            EXPECT_TRUE(c->send("pong", false));
        }
        if (handler.data() == "pingpong") c->disconnect();
    };
    ASSERT_EQ(0, c->connect(1, false));
    EXPECT_EQ(15, c->receive()) << "stopped by disconnect";
    EXPECT_EQ("pingpong", handler.data());
    EXPECT_EQ(2, c->state()) << "disconnect closes nothing";
    EXPECT_EQ(15, c->recv(0));
    EXPECT_TRUE(handler.losses().empty());
}

TEST_F(ConnectionTCPTest, DisconnectFromAnotherThreadEndsTheLoop) {
    Peer peer(silent());
    auto c = client(peer.port(), &handler);
    ASSERT_EQ(0, c->connect(1, false));
    std::atomic<ConnectionError> result{-1};
    std::thread loop([&] { result = c->receive(); });
    c->disconnect();
    loop.join();
    EXPECT_EQ(15, result.load());
    EXPECT_TRUE(handler.losses().empty());
}

// A disconnect from another thread ends the loop's wait under way, not after its receive wait; a
// wake ends one recv's wait as a time-out and leaves the link as it was.
TEST_F(ConnectionTCPTest, DisconnectAndWakeEndTheWaitUnderWay) {
    struct Case {
        const char* name;
        bool disconnect;
        ConnectionError result;
    };
    for (const Case& k : {Case{"disconnect", true, 15}, Case{"wake", false, 0}}) {
        SCOPED_TRACE(k.name);
        RecordingHandler events;
        Peer peer(echo());
        auto c = client(peer.port(), &events);
        c->setReceiveWait(30s);
        ASSERT_EQ(0, c->connect(1, false));
        std::atomic<long> tid{0};
        std::atomic<ConnectionError> result{-1};
        std::chrono::steady_clock::time_point ended;
        std::thread waiter([&] {
            tid = test::currentThreadId();
            result = k.disconnect ? c->receive() : c->recv(30000000);
            ended = std::chrono::steady_clock::now();
        });
        EXPECT_TRUE(test::waitBlockedInPoll([&] { return std::vector<long>{tid.load()}; }));
        const auto asked = std::chrono::steady_clock::now();
        if (k.disconnect) {
            c->disconnect();
        } else {
            c->wakeReceive();
        }
        waiter.join();
        EXPECT_EQ(k.result, result.load());
        EXPECT_LT(ended - asked, 10s) << "the wait ran out its 30 s";
        EXPECT_EQ(2, c->state()) << "neither closes anything";
        EXPECT_TRUE(events.losses().empty());
        if (!k.disconnect) {
            ASSERT_TRUE(c->send("after", false));
            while (events.data().size() < 5) ASSERT_EQ(0, c->recv(10000000));
            EXPECT_EQ("after", events.data());
        }
    }
}

// A write that fails on a sending thread must not close the descriptor the receive thread polls,
// nor report the loss itself: the receive thread cleans up and reports it, once.
TEST_F(ConnectionTCPTest, FailedSendIsReportedOnceByTheReceiveThread) {
    Gate done;
    Peer peer([&](int) { done.wait(30s); });  // never reads
    auto c = client(peer.port(), &handler);
    c->setSendTimeout(100ms);
    ASSERT_EQ(0, c->connect(1, false));

    std::atomic<ConnectionError> result{-1};
    std::thread::id receiveThread;
    std::thread loop([&] {
        receiveThread = std::this_thread::get_id();
        result = c->receive();
    });
    const std::string huge(16u << 20, 'x');
    EXPECT_FALSE(c->send(huge, false)) << "the peer's buffers fill and the send time-out ends the write";
    loop.join();
    done.open();

    EXPECT_EQ(1, result.load());
    EXPECT_EQ(std::vector<ConnectionError>{1}, handler.losses());
    ASSERT_EQ(1u, handler.lossThreads().size());
    EXPECT_EQ(receiveThread, handler.lossThreads().front());
    EXPECT_EQ(0, c->state());
    int64_t received = -1, sent = -1;
    c->getStatistics(received, sent);
    EXPECT_EQ(0, received);
    EXPECT_EQ(0, sent);
    EXPECT_TRUE(log.has("2/2:send(): send() failed. errno: " + std::to_string(EAGAIN) + ": " +
                        std::strerror(EAGAIN)));
    EXPECT_TRUE(log.hasPrefix("1/2:ConnectionTCPBase::send m_socket: "));
    EXPECT_EQ(15, c->recv(0));
    EXPECT_EQ(1u, handler.losses().size());
}

TEST_F(ConnectionTCPTest, FailedSendWithoutAReceiverWaitsForTheNextRead) {
    Gate done;
    Peer peer([&](int) { done.wait(30s); });
    auto c = client(peer.port(), &handler);
    c->setSendTimeout(50ms);
    ASSERT_EQ(0, c->connect(1, true));
    EXPECT_FALSE(c->send(std::string(16u << 20, 'x'), false));
    EXPECT_TRUE(handler.losses().empty()) << "nothing reported on the sending thread";
    EXPECT_EQ(2, c->state());
    EXPECT_FALSE(c->send("more", false)) << "a broken link takes no more writes";
    std::string reply = "untouched";
    EXPECT_EQ(1, c->sync_recv(reply, 0));
    EXPECT_EQ("untouched", reply);
    EXPECT_EQ(0, c->state());
    EXPECT_EQ(15, c->recv(0));
    done.open();
}

// Descriptors above 1023 do not fit a select set; every wait must still work for them.
TEST_F(ConnectionTCPTest, DescriptorsAbove1023) {
    std::vector<int> fillers;
    while (fillers.size() < 1100) {
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    struct Closer {
        std::vector<int>& fds;
        ~Closer() {
            for (int fd : fds) ::close(fd);
        }
    } closer{fillers};
    if (fillers.size() < 1100) GTEST_SKIP() << "descriptor limit too low";

    Gate rawSeen;
    std::string request;
    Peer peer([&](int fd) {
        request = peerRead(fd, 4 + 3);
        peerWrite(fd, "raw");
        rawSeen.wait();
        peerWrite(fd, bigEndian(4) + "list");
        peerReadUntilClosed(fd);
    });
    test::UnansweredPort unanswered;
    {
        ConnectionTCPClient late(&handler, "127.0.0.1", unanswered.port());
        late.setLogInstance(&sink);
        late.setDefaultConnectTimeout(50ms);
        EXPECT_EQ(6, late.connect(-1, true));
        EXPECT_GT(log.lastSocket(), 1023);
    }
    auto c = client(peer.port(), &handler);
    ASSERT_EQ(0, c->connect(1, false));
    EXPECT_GT(log.lastSocket(), 1023);
    EXPECT_TRUE(c->send("req", true));
    while (handler.data().size() < 3) ASSERT_EQ(0, c->recv(1000000));
    EXPECT_EQ("raw", handler.data());
    rawSeen.open();
    std::string reply;
    EXPECT_EQ(0, c->sync_recv(reply, 5000000));
    EXPECT_EQ("list", reply);
}

// ---- sync_recv ----------------------------------------------------------------------------------

// What the peer writes (each chunk on its own, a moment apart) and whether it then closes.
struct Reply {
    std::vector<std::string> chunks;
    bool closeAfter = false;
};

Peer::Script answer(const Reply& reply) {
    return [reply](int fd) {
        for (size_t i = 0; i < reply.chunks.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(5ms);  // separate segments, not a wait for anyone
            peerWrite(fd, reply.chunks[i]);
        }
        if (!reply.closeAfter) peerReadUntilClosed(fd);
    };
}

TEST_F(ConnectionTCPTest, SyncRecvReplies) {
    const std::string list = "{\"servers\":[\"127.0.0.1:5222\"]}";
    const std::string big(9000, 'b');
    struct Case {
        const char* label;
        Reply reply;
        int64_t timeout;
        ConnectionError expected;
        std::string text;
    } cases[] = {
        {"whole", {{bigEndian(list.size()) + list}}, 2000000, 0, list},
        {"split over several writes",
         {{bigEndian(list.size()).substr(0, 2), bigEndian(list.size()).substr(2) + list.substr(0, 5),
           list.substr(5, 10), list.substr(15)}},
         2000000,
         0,
         list},
        {"cut at the first zero byte", {{bigEndian(7) + std::string("abc\0def", 7)}}, 2000000, 0, "abc"},
        {"nothing in time", {{}}, 30000, 0, "untouched"},
        {"length 0 then the peer closes", {{bigEndian(0)}, true}, 2000000, 3, "untouched"},
        {"length 0 then silence", {{bigEndian(0)}}, 50000, 15, "untouched"},
        {"short prefix then silence", {{std::string(2, '\0')}}, 50000, 15, "untouched"},
        {"incomplete when the time runs out", {{bigEndian(10) + "12345"}}, 100000, 15, "untouched"},
        {"peer closes mid-reply", {{bigEndian(10) + "12345"}, true}, 2000000, 3, "untouched"},
        {"longer than the default limit", {{bigEndian(big.size()) + big}}, 2000000, 15, "untouched"},
    };
    for (const auto& c : cases) {
        Peer peer(answer(c.reply));
        ConnectionTCPClient connection("127.0.0.1", peer.port());
        ASSERT_EQ(0, connection.connect(1, true)) << c.label;
        std::string text = "untouched";
        EXPECT_EQ(c.expected, connection.sync_recv(text, c.timeout)) << c.label;
        EXPECT_EQ(c.text, text) << c.label;
    }
}

TEST_F(ConnectionTCPTest, SyncRecvServerListSequenceAndLimit) {
    const std::string list(1024 * 1024, 'L');
    std::string request;
    Peer peer([&](int fd) {
        request = peerRead(fd, 4 + 7);
        const std::string framed = bigEndian(list.size()) + list;
        for (size_t at = 0; at < framed.size(); at += 100000) peerWrite(fd, framed.substr(at, 100000));
        peerReadUntilClosed(fd);
    });
    ConnectionTCPClient c("127.0.0.1", peer.port());
    EXPECT_FALSE(c.setMaxReplyLength(0));
    EXPECT_FALSE(c.setMaxReplyLength(ConnectionTCPBase::kMaxReplyLengthLimit + 1));
    EXPECT_EQ(8192u, c.maxReplyLength());
    ASSERT_TRUE(c.setMaxReplyLength(ConnectionTCPBase::kMaxReplyLengthLimit));

    std::string reply = "untouched";
    EXPECT_EQ(15, c.sync_recv(reply, 0)) << "not connected";
    c.setServer("127.0.0.1", peer.port());
    ASSERT_EQ(0, c.connect(40, true));
    EXPECT_TRUE(c.send("servers", true));
    EXPECT_EQ(0, c.sync_recv(reply, 20000000));
    EXPECT_EQ(bigEndian(7) + "servers", request);
    EXPECT_EQ(list.size(), reply.size());
    EXPECT_EQ(list, reply);
    int64_t received = 0, sent = 0;
    c.getStatistics(received, sent);
    EXPECT_EQ(static_cast<int64_t>(4 + list.size()), received);
    c.disconnect();
    EXPECT_EQ(15, c.sync_recv(reply, 0)) << "stopped";
    c.cleanup();
}

// ---- interrupted waits --------------------------------------------------------------------------

std::atomic<int> gSignals{0};
void countSignal(int) { ++gSignals; }

TEST_F(ConnectionTCPTest, InterruptedWaitsResume) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: poll really fails with EINTR
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &action, &previous));

    Gate answerNow;
    Peer peer([&](int fd) {
        answerNow.wait();
        peerWrite(fd, bigEndian(2) + "ok");
        peerReadUntilClosed(fd);
    });
    ConnectionTCPClient c("127.0.0.1", peer.port());
    ASSERT_EQ(0, c.connect(1, true));

    Gate waiting;
    std::atomic<bool> finished{false};
    std::string reply;
    ConnectionError result = -1;
    std::thread reader([&] {
        waiting.open();
        result = c.sync_recv(reply, 10000000);
        finished = true;
    });
    ASSERT_TRUE(waiting.wait());
    const pthread_t target = reader.native_handle();
    const int before = gSignals.load();
    for (int i = 0; i < 20 && !finished; ++i) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(2ms);  // pacing the signals, so some land inside poll
    }
    answerNow.open();
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GT(gSignals.load(), before);
    EXPECT_EQ(0, result);
    EXPECT_EQ("ok", reply);
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
