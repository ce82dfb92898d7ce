#include "protocol/connectiontcpclient.h"

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kalvexo {
namespace protocol {
namespace {

using Clock = std::chrono::steady_clock;

// The time left before a deadline in microseconds, never negative; -1 when there is no deadline.
int64_t microsLeft(bool unlimited, Clock::time_point deadline) {
    if (unlimited) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    return left > 0 ? left : 0;
}

}  // namespace

ConnectionTCPClient::ConnectionTCPClient(const std::string& server, int32_t port)
    : ConnectionTCPBase(nullptr, server, port) {}

ConnectionTCPClient::ConnectionTCPClient(ConnectionDataHandler* handler, const std::string& server,
                                         int32_t port)
    : ConnectionTCPBase(handler, server, port) {}

ConnectionTCPClient::~ConnectionTCPClient() = default;

ConnectionError ConnectionTCPClient::connect(int32_t timeout, bool quiet) {
    int result = 0;
    {
        util::MutexGuard recvGuard(mRecvMutex);
        util::MutexGuard sendGuard(mSendMutex);
        if (handler() == nullptr && !quiet) return kConnectionNotConnected;
        const int open = mSocket.load();
        if (open >= 0 && (state() == ConnectionStateConnecting || state() == ConnectionStateConnected)) {
            return kConnectionNoError;
        }
        if (open >= 0) {
            closeSocket(open);
            mSocket = -1;
        }
        setState(ConnectionStateConnecting);
        const std::chrono::milliseconds wait =
            timeout < 0 ? defaultConnectTimeout() : std::chrono::milliseconds(int64_t{timeout} * 1000);
        const std::string host = server();
        const int32_t hostPort = port();
        result = hostPort == -1 ? connectSocket(host, wait) : connectSocket(host, hostPort, wait);
        mSocket = result;
        if (result >= 0) {
            // Entered before the locks are released, so a recv right after sees a usable link.
            mBroken = false;
            setState(ConnectionStateConnected);
            mStop = false;
        }
    }

    ConnectionDataHandler* dataHandler = handler();
    if (result >= 0) {
        if (!quiet && dataHandler) dataHandler->handleConnect(this);
        return kConnectionNoError;
    }
    switch (result) {
        case -kConnectionTimeout:
            logError("connect(): connect timeout");
            break;
        case -kConnectionHostNotFound:
            logError("connect(): host not found");
            break;
        case -kConnectionRefused:
            logError("connect(): connection refused");
            break;
        default:
            logError("connect(): Unkown error condition");
            break;
    }
    const ConnectionError error = -result;
    if (!quiet && dataHandler) dataHandler->handleDisconnect(this, error);
    return error;
}

ConnectionError ConnectionTCPClient::recv(int64_t timeout) {
    std::string data;
    ConnectionError loss = kConnectionNoError;
    {
        util::MutexGuard guard(mRecvMutex);
        if (mStop.load() || mSocket.load() < 0 || state() != ConnectionStateConnected) {
            return kConnectionNotConnected;
        }
        if (mBroken.load()) {
            brokenLinkSeen();
            loss = kConnectionStreamError;
        } else {
            if (!dataAvailable(timeout, true)) return kConnectionNoError;
            const long count = readOnce(mBuffer.get(), kBufferSize);
            const int error = errno;
            if (count > 0) {
                mBytesReceived += count;
                mBuffer[count] = '\0';
                data.assign(mBuffer.get(), static_cast<size_t>(count));
            } else if (mBroken.load()) {
                brokenLinkSeen();
                loss = kConnectionStreamError;
            } else if (count < 0) {
                readFailed(error);
                loss = kConnectionStreamError;
            } else {
                loss = kConnectionPeerClosed;
            }
        }
    }

    ConnectionDataHandler* dataHandler = handler();
    if (loss == kConnectionNoError) {
        if (dataHandler) (void)dataHandler->handleReceivedData(this, data);
        return kConnectionNoError;
    }
    if (dataHandler) dataHandler->handleDisconnect(this, loss);
    return loss;
}

std::unique_ptr<ConnectionBase> ConnectionTCPClient::newInstance() const {
    auto copy = std::make_unique<ConnectionTCPClient>(handler(), server(), port());
    copySettingsTo(*copy);
    return copy;
}

ConnectionError ConnectionTCPClient::sync_recv(std::string& out, int64_t timeout) {
    util::MutexGuard guard(mRecvMutex);
    if (mStop.load() || mSocket.load() < 0 || state() != ConnectionStateConnected)
        return kConnectionNotConnected;
    if (mBroken.load()) {
        brokenLinkSeen();
        return kConnectionStreamError;
    }
    const bool unlimited = timeout < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(unlimited ? 0 : timeout);
    if (!dataAvailable(timeout)) return kConnectionNoError;

    // Fills want bytes across reads: 0 when complete, else the call's result.
    auto readFully = [&](char* dst, size_t want) -> ConnectionError {
        size_t got = 0;
        while (got < want) {
            if (!dataAvailable(microsLeft(unlimited, deadline))) return kConnectionNotConnected;
            const long count = readOnce(dst + got, want - got);
            const int error = errno;
            if (count > 0) {
                mBytesReceived += count;
                got += static_cast<size_t>(count);
                continue;
            }
            if (mBroken.load()) {
                brokenLinkSeen();
                return kConnectionStreamError;
            }
            if (count < 0) {
                readFailed(error);
                return kConnectionStreamError;
            }
            return kConnectionPeerClosed;
        }
        return kConnectionNoError;
    };

    unsigned char prefix[4];
    ConnectionError result = readFully(reinterpret_cast<char*>(prefix), sizeof(prefix));
    if (result != kConnectionNoError) return result;
    uint32_t wireLength = 0;
    std::memcpy(&wireLength, prefix, sizeof(wireLength));
    const uint32_t length = ntohl(wireLength);

    if (length == 0) {
        // An empty reply carries nothing to use; only the peer closing after it is reported apart.
        char probe = 0;
        result = readFully(&probe, 1);
        return result == kConnectionNoError ? kConnectionNotConnected : result;
    }
    if (length > maxReplyLength()) {
        logError("sync_recv(): reply length " + std::to_string(length) + " above the limit " +
                 std::to_string(maxReplyLength()));
        return kConnectionNotConnected;
    }
    std::string reply(length, '\0');
    result = readFully(&reply[0], length);
    if (result != kConnectionNoError) return result;
    // The reply is text: it ends at its first zero byte.
    out.assign(reply.c_str());
    return kConnectionNoError;
}

}  // namespace protocol
}  // namespace kalvexo
