#include "support/kxtestports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace kalvexo {
namespace test {

namespace {

// A socket bound to a free loopback port; returns the socket and sets port.
int boundLoopbackSocket(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string loopbackUrl(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace

ClosedPort::ClosedPort() { mSocket = boundLoopbackSocket(mPort); }

ClosedPort::~ClosedPort() { close(mSocket); }

std::string ClosedPort::url(const std::string& path) const { return loopbackUrl(mPort, path); }

UnansweredPort::UnansweredPort() {
    mListener = boundLoopbackSocket(mPort);
    if (listen(mListener, 0) != 0) {
        close(mListener);
        throw std::runtime_error("listen failed");
    }
    // Two handshakes fill the queue of a backlog-0 listener (the kernel admits backlog + 1).
    for (int i = 0; i < 2; ++i) {
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (filler < 0) break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(mPort));
        (void)connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        mFillers.push_back(filler);
    }
}

UnansweredPort::~UnansweredPort() {
    for (int filler : mFillers) close(filler);
    close(mListener);
}

std::string UnansweredPort::url(const std::string& path) const { return loopbackUrl(mPort, path); }

namespace {

// Enough of a connection's bytes to judge them: a request's header block, or one whole TLS record
// (a handshake's first message).
bool complete(const std::string& bytes) {
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x16) {
        if (bytes.size() < 5) return false;
        const size_t length = (static_cast<unsigned char>(bytes[3]) << 8) | static_cast<unsigned char>(bytes[4]);
        return bytes.size() >= 5 + length;
    }
    return bytes.find("\r\n\r\n") != std::string::npos;
}

}  // namespace

PlainListener::PlainListener() {
    mListener = boundLoopbackSocket(mPort);
    if (listen(mListener, 16) != 0 || pipe2(mWake, O_CLOEXEC) != 0) {
        close(mListener);
        throw std::runtime_error("listen failed");
    }
    mThread = std::thread([this] { serve(); });
}

PlainListener::~PlainListener() {
    const char stop = 's';
    if (write(mWake[1], &stop, 1) != 1) std::terminate();  // serve() would never end
    mThread.join();
    close(mWake[0]);
    close(mWake[1]);
    close(mListener);
}

std::vector<std::string> PlainListener::received() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
}

void PlainListener::serve() {
    for (;;) {
        pollfd fds[2] = {{mListener, POLLIN, 0}, {mWake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int connection = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) take(connection);
    }
}

void PlainListener::take(int connection) {
    std::string bytes;
    // A client that stops short of a complete message gets its answer after a quiet spell.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!complete(bytes) && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{connection, POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0) break;
        char buffer[4096];
        const ssize_t got = read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mReceived.push_back(bytes);
    }
    static const char kRefusal[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // A client that has gone already gets nothing, and no SIGPIPE ends the test.
    static_cast<void>(send(connection, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL));
    close(connection);
}

}  // namespace test
}  // namespace kalvexo
