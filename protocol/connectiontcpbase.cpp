#include "protocol/connectiontcpbase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "protocol/logsink.h"
#include "runtime/kxwaitabort.h"

namespace kalvexo {
namespace util {

std::string int2string(int32_t value) { return std::to_string(value); }

bool BigEndianTest() {
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

}  // namespace util

namespace protocol {
namespace {

#ifdef SO_NOSIGPIPE
constexpr int kSendFlags = 0;
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer).
[[maybe_unused]] const char* strerrorResult(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerrorResult(int rc, const char* buffer) {
    return rc == 0 ? buffer : "Unknown error";
}

std::string systemText(int error) {
    char buffer[256] = {0};
    return strerrorResult(strerror_r(error, buffer, sizeof(buffer)), buffer);
}

std::string errnoText(int error) { return "errno: " + util::int2string(error) + ": " + systemText(error); }

// Closes a descriptor on every path of the connect loop unless released.
class SocketGuard {
public:
    explicit SocketGuard(int fd) : mFd(fd) {}
    ~SocketGuard() {
        if (mFd >= 0) ::close(mFd);
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    int get() const { return mFd; }
    int release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Address and port of a socket name in text form, IPv4 or IPv6.
std::string endpointText(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = {0};
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
        port = ntohs(in6->sin6_port);
    }
    return std::string(host) + ":" + util::int2string(port);
}

// Milliseconds for poll from a remaining time in microseconds, rounded up so a short wait is not
// turned into a busy spin.
int pollMillis(int64_t micros) {
    if (micros <= 0) return 0;
    const int64_t ms = (micros + 999) / 1000;
    return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

// poll on one descriptor, resuming after a signal with the time left. timeoutMicros -1: no limit.
// Returns poll's result; revents is set when it is positive. On a thread that watches for its
// end, polls in slices and gives 0 (a time-out) once the wait is abandoned. A wakeFd of 0 or more
// is polled too: once readable it ends the wait and sets woken, the result 0 unless fd is ready.
int pollOne(int fd, short events, int64_t timeoutMicros, short& revents, int wakeFd = -1,
            bool* woken = nullptr) {
    using Clock = std::chrono::steady_clock;
    const bool unlimited = timeoutMicros < 0;
    const bool watched = KXWaitAbort::watching();
    const Clock::time_point deadline =
        Clock::now() + std::chrono::microseconds(unlimited ? 0 : timeoutMicros);
    for (;;) {
        int waitMs = -1;
        if (!unlimited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            waitMs = pollMillis(left);
        }
        const bool sliced = watched && (waitMs < 0 || waitMs > KXWaitAbort::kPollMs);
        if (sliced) waitMs = KXWaitAbort::kPollMs;
        // poll skips an entry whose descriptor is negative.
        pollfd entries[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int rc = ::poll(entries, 2, waitMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0 && sliced) {
            if (KXWaitAbort::abandoned()) return 0;
            continue;
        }
        if (rc > 0) {
            revents = entries[0].revents;
            if (woken && entries[1].revents != 0) *woken = true;
            if (revents == 0) return 0;
        }
        return rc;
    }
}

}  // namespace

ConnectionTCPBase::WakePipe::WakePipe() {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) return;
    for (int end : ends) {
        (void)::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL, 0) | O_NONBLOCK);
        (void)::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    mRead = ends[0];
    mWrite = ends[1];
}

ConnectionTCPBase::WakePipe::~WakePipe() {
    if (mRead >= 0) ::close(mRead);
    if (mWrite >= 0) ::close(mWrite);
}

void ConnectionTCPBase::WakePipe::wake() const {
    const char byte = 0;
    // A full pipe is already readable: nothing is lost when this write finds no room.
    while (mWrite >= 0 && ::write(mWrite, &byte, 1) < 0 && errno == EINTR) {
    }
}

void ConnectionTCPBase::WakePipe::drain() const {
    char sink[64];
    while (mRead >= 0) {
        const ssize_t n = ::read(mRead, sink, sizeof(sink));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

ConnectionTCPBase::ConnectionTCPBase(ConnectionDataHandler* handler, const std::string& server, int32_t port)
    : ConnectionBase(handler), mBuffer(new char[kBufferSize + 1]()) {
    setServer(server, port);
}

ConnectionTCPBase::~ConnectionTCPBase() { ConnectionTCPBase::cleanup(); }

bool ConnectionTCPBase::setMaxReplyLength(size_t bytes) {
    if (bytes == 0 || bytes > kMaxReplyLengthLimit) return false;
    mMaxReplyLength = bytes;
    return true;
}

void ConnectionTCPBase::copySettingsTo(ConnectionTCPBase& other) const {
    other.mDefaultConnectTimeout = mDefaultConnectTimeout.load();
    other.mReceiveWait = mReceiveWait.load();
    other.mSendTimeout = mSendTimeout.load();
    other.mMaxReplyLength = mMaxReplyLength.load();
}

void ConnectionTCPBase::logDebug(const std::string& text) const {
    if (LogSink* sink = logInstance()) sink->dbg(LogAreaConnection, text);
}

void ConnectionTCPBase::logWarning(const std::string& text) const {
    if (LogSink* sink = logInstance()) sink->warn(LogAreaConnection, text);
}

void ConnectionTCPBase::logError(const std::string& text) const {
    if (LogSink* sink = logInstance()) sink->err(LogAreaConnection, text);
}

bool ConnectionTCPBase::writeAll(int fd, const char* data, size_t length, int& error) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::send(fd, data + done, length - done, kSendFlags);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ConnectionTCPBase::send(const std::string& data, bool prefixed) {
    util::MutexGuard guard(mSendMutex);
    const int fd = mSocket.load();
    if (data.empty() || fd < 0 || state() != ConnectionStateConnected || mBroken.load()) return false;
    if (prefixed && data.size() > std::numeric_limits<uint32_t>::max()) return false;

    int error = 0;
    bool ok = true;
    if (prefixed) {
        const uint32_t length = htonl(static_cast<uint32_t>(data.size()));
        char prefix[4];
        std::memcpy(prefix, &length, sizeof(prefix));
        ok = writeAll(fd, prefix, sizeof(prefix), error);
    }
    if (ok) {
        ok = writeAll(fd, data.data(), data.size(), error);
        mBytesSent += static_cast<int64_t>(data.size());
    }
    if (ok) return true;

    logWarning("ConnectionTCPBase::send m_socket: " + util::int2string(fd));
    logError("send(): send() failed. " + errnoText(error));
    // The receive thread may be polling this descriptor: closing it here could let the number be
    // reused under its feet. Shutting down wakes its poll; it cleans up and reports the loss.
    // mBroken goes first so that the wake-up is read as a failed link, not as the peer closing.
    mBroken = true;
    ::shutdown(fd, SHUT_RDWR);
    return false;
}

ConnectionError ConnectionTCPBase::receive() {
    if (mSocket.load() < 0) return kConnectionNotConnected;
    while (!mStop.load()) {
        const ConnectionError result = recv(mReceiveWait.load().count());
        if (result != kConnectionNoError) return result;
    }
    return kConnectionNotConnected;
}

void ConnectionTCPBase::disconnect() {
    // Stopped before the wake, so the woken loop sees it; then the lock waits for that recv only.
    mStop = true;
    wakeReceive();
    util::MutexGuard guard(mRecvMutex);
    mStop = true;
}

void ConnectionTCPBase::wakeReceive() { mWake.wake(); }

void ConnectionTCPBase::cleanup() {
    logWarning("cleanup() " + util::int2string(mSocket.load()));
    util::MutexGuard recvGuard(mRecvMutex);
    util::MutexGuard sendGuard(mSendMutex);
    const int fd = mSocket.load();
    if (fd >= 0) {
        closeSocket(fd);
        mSocket = -1;
    }
    // A wake-up meant for this link must not cut short the first wait of the next.
    mWake.drain();
    setState(ConnectionStateDisconnected);
    mStop = true;
    mBroken = false;
    mBytesReceived = 0;
    mBytesSent = 0;
}

void ConnectionTCPBase::getStatistics(int64_t& received, int64_t& sent) {
    received = mBytesReceived.load();
    sent = mBytesSent.load();
}

bool ConnectionTCPBase::dataAvailable(int64_t timeout, bool wakeable) {
    const int fd = mSocket.load();
    if (fd < 0) return false;
    short revents = 0;
    bool woken = false;
    const int rc = pollOne(fd, POLLIN, timeout < 0 ? -1 : timeout, revents, wakeable ? mWake.readEnd() : -1,
                           &woken);
    if (woken) mWake.drain();
    // A hang-up or an error is "readable" too: the read that follows reports it.
    return rc > 0 && (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

long ConnectionTCPBase::readOnce(char* dst, size_t capacity) {
    for (;;) {
        const ssize_t n = ::recv(mSocket.load(), dst, capacity, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

void ConnectionTCPBase::readFailed(int error) {
    logError("recv(): recv() failed. " + errnoText(error));
    cleanup();
}

void ConnectionTCPBase::brokenLinkSeen() {
    logError("recv(): the link broke on a failed send");
    cleanup();
}

int ConnectionTCPBase::getSocket() { return getSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

int ConnectionTCPBase::getSocket(int family, int type, int protocol) {
    const int fd = ::socket(family, type, protocol);
    if (fd < 0) {
        const int error = errno;
        logError("getSocket(): getSocket( " + util::int2string(family) + ", " + util::int2string(type) +
                 ", " + util::int2string(protocol) + " ) failed. " + errnoText(error));
        return -kConnectionRefused;
    }
#ifdef SO_NOSIGPIPE
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#endif
    const auto sendTimeout = mSendTimeout.load();
    if (sendTimeout.count() > 0) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(sendTimeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((sendTimeout.count() % 1000) * 1000);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    logDebug("getSocket(): " + util::int2string(fd));
    return fd;
}

int ConnectionTCPBase::connectSocket(const std::string& server, std::chrono::milliseconds timeout) {
    logDebug("connectSocket() ");
    if (server.empty()) return -kConnectionHostNotFound;
    // With no port configured the fallback is 433 (deliberately not 443).
    const int result = connectSocket(server, 433, timeout);
    return result < 0 ? -kConnectionRefused : result;
}

int ConnectionTCPBase::connectSocket(const std::string& server, int32_t port,
                                     std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (server.empty() || ::getaddrinfo(server.c_str(), util::int2string(port).c_str(), &hints, &raw) != 0) {
        return -kConnectionHostNotFound;
    }
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);

    int connected = -1;
    int lastError = 0;
    for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        SocketGuard fd(getSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
        if (fd.get() < 0) continue;
        if (ai->ai_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(ai->ai_addr);
            if (in6->sin6_port == 0) in6->sin6_port = htons(static_cast<uint16_t>(port));
        }
        logWarning("connectSocket(): start to connecting...");
        if (conn_nonb(ai->ai_addr, static_cast<unsigned int>(ai->ai_addrlen), fd.get(), timeout) == 0) {
            connected = fd.release();
            break;
        }
        lastError = errno;
        logError("connectSocket(): " + server + " error: " + systemText(lastError));
        closeSocket(fd.release());
    }
    logWarning("connectSocket(): connect finished");

    if (connected < 0) return lastError == ETIMEDOUT ? -kConnectionTimeout : -kConnectionRefused;

    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof(local);
    socklen_t peerLength = sizeof(peer);
    (void)::getsockname(connected, reinterpret_cast<sockaddr*>(&local), &localLength);
    (void)::getpeername(connected, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    logError("connectSocket() OK: fd: " + util::int2string(connected) + " Client:" + endpointText(local) +
             " Server: " + endpointText(peer));
    return connected;
}

int ConnectionTCPBase::conn_nonb(const struct sockaddr* address, unsigned int addressLength, int socket,
                                 std::chrono::milliseconds timeout) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) return -1;
    if (::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return -1;

    const int rc = ::connect(socket, address, static_cast<socklen_t>(addressLength));
    // An interrupted non-blocking connect goes on in the background, like one in progress.
    if (rc < 0 && errno != EINPROGRESS && errno != EINTR) return -1;
    if (rc < 0) {
        short revents = 0;
        const int64_t waitMicros = timeout.count() <= 0 ? -1 : timeout.count() * 1000;
        const int ready = pollOne(socket, POLLIN | POLLOUT, waitMicros, revents);
        if (ready < 0) return -1;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if ((revents & POLLNVAL) != 0) {
            errno = EBADF;
            return -1;
        }
        int soError = 0;
        socklen_t length = sizeof(soError);
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &soError, &length) < 0) return -1;
        if (soError != 0) {
            errno = soError;
            return -1;
        }
    }
    if (::fcntl(socket, F_SETFL, flags) < 0) return -1;
    return 0;
}

void ConnectionTCPBase::closeSocket(int descriptor) {
    logWarning("closeSocket() " + util::int2string(descriptor));
    if (::close(descriptor) != 0) {
        const int error = errno;
        logError("closeSocket() failed. " + errnoText(error));
    }
}

}  // namespace protocol
}  // namespace kalvexo
