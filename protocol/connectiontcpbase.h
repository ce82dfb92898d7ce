#ifndef KALVEXO_CONNECTIONTCPBASE_H
#define KALVEXO_CONNECTIONTCPBASE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/connectionbase.h"
#include "protocol/handlers.h"
#include "protocol/mutex.h"

struct sockaddr;

namespace kalvexo {
namespace util {

// Decimal text of value.
std::string int2string(int32_t value);
// True on a big-endian host; 4-byte lengths are swapped elsewhere so they always travel big-endian.
bool BigEndianTest();

}  // namespace util

namespace protocol {

// The plain TCP stream (BSD sockets, no TLS) under every connection kind of this layer: sending,
// the receive loop, reset and statistics. ConnectionTCPClient adds connect and reading.
//
// Owned by the chat client (or by the server-list manager for one request). The handler and the
// log sink are borrowed: the sink must outlive the connection or be unset first (the destructor
// logs). One thread receives (recv, receive, sync_recv); send may come from any thread.
//
// Locks (recursive util::Mutex): mRecvMutex serialises connect, recv, sync_recv, disconnect and
// cleanup and guards mBuffer; mSendMutex serialises send and is also taken by connect and cleanup.
// Whoever needs both takes mRecvMutex first. mSocket is changed only with both held, so either lock
// is enough to use it. Handler calls are made with neither lock held. wakeReceive takes no lock:
// its pipe is set once at construction.
//
// A failed write never closes the socket (the receive thread may be polling it): send shuts the
// socket down and sets mBroken; the receiving side then cleans up and reports error 1, once.
class ConnectionTCPBase : public ConnectionBase {
public:
    static constexpr int32_t kBufferSize = 8192;  // the most one read takes
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{40000};
    static constexpr std::chrono::microseconds kDefaultReceiveWait{1000000};
    static constexpr std::chrono::milliseconds kDefaultSendTimeout{5000};
    static constexpr size_t kDefaultMaxReplyLength = 8192;
    static constexpr size_t kMaxReplyLengthLimit = 1024 * 1024;

    ~ConnectionTCPBase() override;

    [[nodiscard]] bool send(const std::string& data, bool prefixed) override;
    ConnectionError receive() override;
    // Also wakes the loop's wait, so the loop stops at once rather than after its receive wait.
    void disconnect() override;
    void wakeReceive() override;
    void cleanup() override;
    void getStatistics(int64_t& received, int64_t& sent) override;

    // The connect time-out used for a connect with timeout -1 (per address tried).
    void setDefaultConnectTimeout(std::chrono::milliseconds timeout) { mDefaultConnectTimeout = timeout; }
    std::chrono::milliseconds defaultConnectTimeout() const { return mDefaultConnectTimeout.load(); }
    // How long each recv of the receive loop waits for data (disconnect and wakeReceive end it).
    void setReceiveWait(std::chrono::microseconds wait) { mReceiveWait = wait; }
    std::chrono::microseconds receiveWait() const { return mReceiveWait.load(); }
    // A write that makes no progress for this long fails (and breaks the link); 0 for no limit.
    // Applies to sockets made by later connects.
    void setSendTimeout(std::chrono::milliseconds timeout) { mSendTimeout = timeout; }
    std::chrono::milliseconds sendTimeout() const { return mSendTimeout.load(); }
    // The longest reply sync_recv accepts, 1 byte to 1 MiB; other values are refused.
    [[nodiscard]] bool setMaxReplyLength(size_t bytes);
    size_t maxReplyLength() const { return mMaxReplyLength.load(); }

protected:
    ConnectionTCPBase(ConnectionDataHandler* handler, const std::string& server, int32_t port);

    // True when the socket becomes readable (or hung up) within timeout microseconds (-1: no
    // limit). Interrupted waits resume with the time left; a wakeable one also ends, false, at
    // wakeReceive. REQUIRES: mRecvMutex held.
    bool dataAvailable(int64_t timeout, bool wakeable = false);
    int getSocket();
    // One socket set up for writing without SIGPIPE and with the send time-out; -4 on failure.
    int getSocket(int family, int type, int protocol);
    // No port given: an empty server gives -5, otherwise port 433 with every failure read as -4.
    int connectSocket(const std::string& server, std::chrono::milliseconds timeout);
    // The connected descriptor, or -4 (refused / nothing connected), -5 (host not found), -6 (the
    // last attempt timed out). timeout applies to each address; 0 means no limit.
    int connectSocket(const std::string& server, int32_t port, std::chrono::milliseconds timeout);
    // One non-blocking connect attempt; 0, or -1 with errno set (ETIMEDOUT on a time-out).
    int conn_nonb(const struct sockaddr* address, unsigned int addressLength, int socket,
                  std::chrono::milliseconds timeout);
    void closeSocket(int descriptor);

    // Reads once into dst, resuming after a signal; the read's result, with errno kept.
    long readOnce(char* dst, size_t capacity);
    // Error from a failed read: logs it and cleans up. REQUIRES: mRecvMutex held.
    void readFailed(int error);
    // The link was broken by a failed send: cleans up. REQUIRES: mRecvMutex held.
    void brokenLinkSeen();
    // Settings of a sibling made by newInstance.
    void copySettingsTo(ConnectionTCPBase& other) const;

    void logDebug(const std::string& text) const;
    void logWarning(const std::string& text) const;
    void logError(const std::string& text) const;

    util::Mutex mSendMutex;
    util::Mutex mRecvMutex;
    std::unique_ptr<char[]> mBuffer;  // kBufferSize + 1 bytes; guarded by mRecvMutex
    // The descriptor, or -1; after a failed connect the negated failure (-4, -5, -6) until the next
    // connect. Written with both locks held.
    std::atomic<int32_t> mSocket{-1};
    std::atomic<int64_t> mBytesReceived{0};
    std::atomic<int64_t> mBytesSent{0};
    // Read by the receive loop between reads with no lock.
    std::atomic<bool> mStop{true};
    // Set by a failed send before it shuts the socket down; cleared by connect and cleanup.
    std::atomic<bool> mBroken{false};

private:
    // A self-pipe: wakeReceive writes a byte, a wakeable wait polls the read end beside the
    // socket. Made by the constructor (both ends -1 if it could not be), closed by the destructor.
    class WakePipe {
    public:
        WakePipe();
        ~WakePipe();
        WakePipe(const WakePipe&) = delete;
        WakePipe& operator=(const WakePipe&) = delete;
        void wake() const;
        // Reads every pending wake-up.
        void drain() const;
        int readEnd() const { return mRead; }

    private:
        int mRead = -1;
        int mWrite = -1;
    };

    bool writeAll(int fd, const char* data, size_t length, int& error);

    const WakePipe mWake;

    std::atomic<std::chrono::milliseconds> mDefaultConnectTimeout{kDefaultConnectTimeout};
    std::atomic<std::chrono::microseconds> mReceiveWait{kDefaultReceiveWait};
    std::atomic<std::chrono::milliseconds> mSendTimeout{kDefaultSendTimeout};
    std::atomic<size_t> mMaxReplyLength{kDefaultMaxReplyLength};
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_CONNECTIONTCPBASE_H
