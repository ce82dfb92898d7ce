#ifndef KALVEXO_CONNECTIONBASE_H
#define KALVEXO_CONNECTIONBASE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/handlers.h"
#include "protocol/mutex.h"

namespace kalvexo {
namespace protocol {

class LogSink;

// The transport's own ConnectionError values (the chat client adds the login codes).
constexpr ConnectionError kConnectionStreamError = 1;    // a read or write failed
constexpr ConnectionError kConnectionPeerClosed = 3;     // the peer closed the stream
constexpr ConnectionError kConnectionRefused = 4;        // refused, or no address could be connected
constexpr ConnectionError kConnectionHostNotFound = 5;   // resolution failed, or no server name
constexpr ConnectionError kConnectionTimeout = 6;        // connect time-out
constexpr ConnectionError kConnectionNotConnected = 15;  // not connected, stopped, or a malformed reply

// Kinds of transport the factory knows. Only the TCP client exists; the factory makes nothing for
// any other value.
enum ConnectionType : int32_t {
    ConnectionTypeTCP = 0,
    ConnectionTypeReserved = 1,
};

// Values of ConnectionBase::state().
enum ConnectionState : int32_t {
    ConnectionStateDisconnected = 0,  // at construction and after cleanup
    ConnectionStateConnecting = 1,    // from the start of connect; stays after a failed connect
    ConnectionStateConnected = 2,     // after a successful connect
};

// An abstract byte stream to the chat server. Owned by whoever made it (the chat client, or the
// server-list manager for one request); the handler and the log sink are borrowed, never deleted.
//
// Calling order: construct, registerConnectionDataHandler, setLogInstance, setServer, connect; then
// receive (or repeated recv) on one thread and send from any thread; disconnect and cleanup to end;
// connect again to reconnect. A failed connect leaves the state at 1: call cleanup before trying
// again if the state matters to you.
//
// Threads: the handler, the log sink and the state are atomics, so any thread may read them;
// mConfigMutex guards the server and the port (written before a connect, read by connect and
// newInstance). Implementations call the handler with none of their own locks held, so the handler
// may call disconnect, cleanup and send of the same connection.
class ConnectionBase {
public:
    explicit ConnectionBase(ConnectionDataHandler* handler = nullptr);
    // Runs the base cleanup (which does nothing); subclasses run their own in their destructor.
    virtual ~ConnectionBase();
    ConnectionBase(const ConnectionBase&) = delete;
    ConnectionBase& operator=(const ConnectionBase&) = delete;

    // Connects to server() and port(); timeout in seconds, -1 for the transport's default (40 s),
    // 0 for no limit. quiet suppresses the handler calls and allows a connection without a
    // handler. 0 on success, else the error (15 when there is no handler and quiet is false).
    virtual ConnectionError connect(int32_t timeout, bool quiet) = 0;
    // Waits up to timeout microseconds (-1: no limit) for data and hands what one read got to the
    // handler. 0 when data was delivered or none came in time; on a loss, the error (also given to
    // the handler).
    virtual ConnectionError recv(int64_t timeout) = 0;
    // Writes all of data, behind its length as 4 big-endian bytes when prefixed. True when every
    // byte was written. A failed write marks the link broken; the receiving side reports the loss.
    [[nodiscard]] virtual bool send(const std::string& data, bool prefixed) = 0;
    // The receive loop: recv with the receive wait (1 s) until an error or disconnect; 15 when
    // stopped.
    virtual ConnectionError receive() = 0;
    // Asks a running receive loop to stop; closes nothing and leaves the state as it is.
    virtual void disconnect() = 0;
    // Ends the wait of a recv under way (or else of the next one) at once, as if it timed out:
    // nothing is read and the link stays as it is. Any thread.
    virtual void wakeReceive() {}
    // Closes the socket and returns to state 0 with zeroed statistics.
    virtual void cleanup() {}
    // Bytes received and sent since the last cleanup.
    virtual void getStatistics(int64_t& received, int64_t& sent) = 0;
    // A new, unconnected connection of the same kind with the same handler, server and port (no
    // log sink).
    virtual std::unique_ptr<ConnectionBase> newInstance() const = 0;

    // Used by the next connect (the chat client sets it before every connect, so a redirect takes
    // effect). port -1 means none was given.
    void setServer(const std::string& server, int32_t port);
    std::string server() const;
    int32_t port() const;

    // Replaces the previous handler; null for none.
    void registerConnectionDataHandler(ConnectionDataHandler* handler) { mHandler.store(handler); }
    ConnectionDataHandler* handler() const { return mHandler.load(); }
    // Null switches logging off.
    void setLogInstance(LogSink* sink) { mLogInstance.store(sink); }
    LogSink* logInstance() const { return mLogInstance.load(); }

    int32_t state() const { return mState.load(); }

protected:
    void setState(int32_t state) { mState.store(state); }

private:
    std::atomic<ConnectionDataHandler*> mHandler;
    std::atomic<LogSink*> mLogInstance{nullptr};
    std::atomic<int32_t> mState{ConnectionStateDisconnected};
    mutable util::Mutex mConfigMutex;
    std::string mServer;  // guarded by mConfigMutex
    int32_t mPort = -1;   // guarded by mConfigMutex
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_CONNECTIONBASE_H
