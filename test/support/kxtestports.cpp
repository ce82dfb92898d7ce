#include "support/kxtestports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace test
}  // namespace kalvexo
