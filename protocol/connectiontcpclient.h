#ifndef KALVEXO_CONNECTIONTCPCLIENT_H
#define KALVEXO_CONNECTIONTCPCLIENT_H

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/connectiontcpbase.h"

namespace kalvexo {
namespace protocol {

// The TCP client: connect, the read that feeds the handler, and the one-shot request/reply read of
// the server-list manager. Ownership, threads and locks as in ConnectionTCPBase; no fields of its
// own.
//
// Server-list use: construct with server and port and no handler, connect(40, true),
// send(request, true), sync_recv(reply, 20000000), cleanup, delete.
class ConnectionTCPClient : public ConnectionTCPBase {
public:
    explicit ConnectionTCPClient(const std::string& server = std::string(), int32_t port = -1);
    ConnectionTCPClient(ConnectionDataHandler* handler, const std::string& server, int32_t port);
    ~ConnectionTCPClient() override;

    // Takes mRecvMutex then mSendMutex for the whole resolution and connect. An open connection
    // (state 1 or 2) is kept and 0 returned. On success: state 2, stop flag cleared, handleConnect
    // unless quiet. On failure the state stays 1 and the error (4, 5, 6) goes to handleDisconnect
    // unless quiet.
    ConnectionError connect(int32_t timeout, bool quiet) override;
    // 15 when stopped or not connected, without reading. A read error cleans up and reports 1; the
    // peer closing reports 3 and leaves the socket to the handler's clean-up; a link broken by a
    // failed send cleans up and reports 1.
    ConnectionError recv(int64_t timeout) override;
    std::unique_ptr<ConnectionBase> newInstance() const override;

    // Reads one reply framed by its 4-byte big-endian length, across as many reads as it takes,
    // within timeout microseconds in all (-1: no limit). Never calls the handler.
    // 0: with nothing readable in time out is untouched; otherwise out holds the reply up to its
    //    first zero byte.
    // 15: stopped or not connected; the length above maxReplyLength(); the reply incomplete when
    //    the time ran out; a length of 0 not followed by the peer closing.
    // 3: the peer closed the stream. 1: a read failed, or the link was broken by a failed send
    //    (the connection is cleaned up).
    ConnectionError sync_recv(std::string& out, int64_t timeout);
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_CONNECTIONTCPCLIENT_H
