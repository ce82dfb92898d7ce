#ifndef KALVEXO_HANDLERS_H
#define KALVEXO_HANDLERS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/mucbody.h"

// The interfaces through which the protocol client talks to the rest of the engine, and the small
// value types they carry. Handlers are borrowed: whoever calls one never deletes it. Unless a
// comment says otherwise every call runs on the thread that pumps ChatClient::recv (the session's
// "ConnectionTaskQueue" worker), and the objects passed in live only for the call: an
// implementation that hands work to another thread copies what it keeps.

namespace kalvexo {
namespace protocol {

class ConnectionBase;
class Conference;
class JID;
class Message;
class Notice;
class Provision;
class SyncDL;
class UnreadDL;

// Result and disconnect codes of the protocol layer. Peers and callers pass plain numbers, so
// this stays an integer: 0 none, 1 stream failure or unreadable frame, 3 peer closed, 4 refused,
// 5 host not found, 6 connect time-out, 11 to 13 and 16 to 20 login refusals and server orders,
// 14 closed by the session itself, 15 no connection, 21 encryption failure, 22 a login reply whose
// status the client does not know.
using ConnectionError = int32_t;
constexpr ConnectionError kConnectionNoError = 0;
constexpr ConnectionError kConnectionParseFailure = 1;
constexpr ConnectionError kConnectionDecryptFailure = 21;
constexpr ConnectionError kConnectionUnknownLoginStatus = 22;

// Severity of a protocol log line; a handler gets the lines at or above its registered level.
enum LogLevel : int32_t {
    LogLevelDebug = 0,
    LogLevelWarning = 1,
    LogLevelError = 2,
};

// The part of the protocol layer that wrote a line, one bit each; handlers register a mask.
enum LogArea : int32_t {
    LogAreaClient = 1,      // chat client and frame parser
    LogAreaConnection = 2,  // TCP connection
    LogAreaAll = 0xffffff,
};

// A contact operation; the same values as the roster body's operation field.
enum RosterOperation : int32_t {
    GET_ROSTER = 0,
    GET_BLACKLIST = 1,
    ADD = 2,
    REMOVE = 3,
    ACCEPT = 4,
    DECLINE = 5,
    BAN = 6,
    ALLOW = 7,
    REMOTE_ACCEPT = 8,
    REMOTE_DECLINE = 9,
};

// What a TLS transport knows of the server's certificate when it asks a ConnectionListener to
// accept it.
struct CertInfo {
    std::string host;                // the name the link was made to
    std::vector<std::string> chain;  // PEM certificates, the server's own first
    std::string subject;
    std::string issuer;
    int64_t notBefore = 0;  // seconds since the epoch
    int64_t notAfter = 0;
    std::string protocol;
    std::string cipher;
};

// Connection events of the chat client (implemented by the session manager).
class ConnectionListener {
public:
    virtual ~ConnectionListener() = default;
    // First successful login reply of a link.
    virtual void onConnect() = 0;
    // Link down, for every code but 14.
    virtual void onDisconnect(ConnectionError error) = 0;
    // Verify the chain to the trusted roots and the host name; false rejects the certificate.
    virtual bool onTLSConnect(const CertInfo& info) = 0;
    // Every unread reply after the login reply.
    virtual void onPong() = 0;
    // The server moves the client; the link is already closed.
    virtual void onRedirect(const std::string& host, int32_t port) = 0;
    // The link is gone without an onDisconnect: closed by the session (code 14) or for a
    // redirect. For listeners that keep a record of the link; nothing is to be done about it.
    virtual void onLinkClosed() {}
};

// Received chat messages (implemented by the chat manager).
class ChatHandler {
public:
    virtual ~ChatHandler() = default;
    // One SYNC exchange's messages in server order; the client deletes them after the call. True
    // when they are taken: stored, or, one by one, refused for what they hold. False when the
    // store refused them for a reason of its own (busy, full ...): the client then does not follow
    // the page's next key and pulls the page again later from its own key.
    virtual bool handleMessageList(const std::vector<Message*>& messages, bool isRoaming,
                                   std::string text) = 0;
    // As handleMessageList for the messages of a queue's page, and sets fresh when one of them was
    // new to the handler (stored, or changed what it holds, now); one held already or ignored is
    // not. The client ends a chain of pages that bring nothing new. By default each one is new.
    virtual bool handleQueuePage(const std::vector<Message*>& messages, bool& fresh) {
        fresh = true;
        return handleMessageList(messages, false, std::string());
    }
};

// The server's answer to one tracked meta. Called with the client's track lock held.
class SyncTrackHandler {
public:
    virtual ~SyncTrackHandler() = default;
    // Sent with a negative tag.
    virtual void handleSync(const SyncDL& /*reply*/) {}
    // Sent with a tag of 0 or more.
    virtual void handleSync(const SyncDL& /*reply*/, int32_t /*tag*/) {}
};

// Contact operations pushed by the server (implemented by the contact manager).
class RosterEventHandler {
public:
    virtual ~RosterEventHandler() = default;
    virtual void handleRosterEvent(RosterOperation operation, const JID& from, std::string reason,
                                   std::string rosterVersion) = 0;
};

// Operations the user made on another of their devices.
class MultiDevicesEventHandler {
public:
    virtual ~MultiDevicesEventHandler() = default;
    // target: the operation's sender user name; text: the roster version.
    virtual void handleMultiDevicesContactEvent(RosterOperation /*operation*/, const std::string& /*target*/,
                                                const std::string& /*text*/) {}
    // targets: the body's own target list, valid during the call.
    virtual void handleMultiDevicesGroupEvent(MUCBody::Operation /*operation*/,
                                              const std::string& /*groupId*/,
                                              const std::vector<JID*>& /*targets*/) {}
};

// Group and chat-room operations pushed by the server; every handler sees every body.
class MucEventHandler {
public:
    virtual ~MucEventHandler() = default;
    virtual void handleMUCOperation(const MUCBody& body) = 0;
};

// Call signalling pushed by the server; only conferences that have a body.
class CallEventHandler {
public:
    virtual ~CallEventHandler() = default;
    virtual void handleConference(const Conference& conference) = 0;
};

// A text built once, by the first thread that asks for it, so that a costly dump can be left to a
// thread other than the one that logs it. The maker owns everything it reads.
class LazyText {
public:
    explicit LazyText(std::function<std::string()> make) : mMake(std::move(make)) {}
    const std::string& text() const {
        std::call_once(mOnce, [this] {
            mText = mMake();
            mMake = nullptr;  // frees what it held
        });
        return mText;
    }

private:
    mutable std::once_flag mOnce;
    mutable std::function<std::string()> mMake;
    mutable std::string mText;
};
using LazyTextPtr = std::shared_ptr<const LazyText>;

// The protocol layer's log lines (level 0 debug, 1 warning, 2 error).
class LogHandler {
public:
    virtual ~LogHandler() = default;
    virtual void handleLog(LogLevel level, LogArea area, const std::string& text) = 0;
    // A line whose text the handler may build later, on any thread; by default at once.
    virtual void handleLogLater(LogLevel level, LogArea area, const LazyTextPtr& text) {
        handleLog(level, area, text->text());
    }
    // False when handleLog would drop every line of that level: LogSink::wants then leaves this
    // handler out, so no text is built for it.
    virtual bool takesLevel(LogLevel /*level*/) const { return true; }
};

// Transport events (implemented by the chat client, called by its connection with no connection
// lock held).
class ConnectionDataHandler {
public:
    virtual ~ConnectionDataHandler() = default;
    // Newly received stream bytes, in order. False once the stream can no longer be read.
    virtual bool handleReceivedData(const ConnectionBase* connection, const std::string& bytes) = 0;
    virtual void handleConnect(const ConnectionBase* connection) = 0;
    virtual void handleDisconnect(const ConnectionBase* connection, ConnectionError error) = 0;
};

// Decoded frames (implemented by the chat client, called by its parser in arrival order).
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    virtual void handleSync(const SyncDL& exchange) = 0;
    // What the parser calls with the page it parsed and drops after the call, so the handler may
    // move its metas out; handleSync by default.
    virtual void handleSyncPage(SyncDL& exchange) { handleSync(exchange); }
    virtual void handleUnread(const UnreadDL& exchange) = 0;
    virtual void handleNotice(const Notice& notice) = 0;
    // The login reply.
    virtual void handleProvision(const Provision& reply) = 0;
    // 1: a frame could not be read; 21: a payload did not decrypt. Reported once; the rest of
    // that read is dropped.
    virtual void handleParseFailure(ConnectionError error) = 0;
    // The readable form of the frame just received, before its handle operation, whenever
    // wantsDebugString() says so.
    virtual void handleDebugString(const std::string& text) = 0;
    // The same for a text that may be built later, on any thread (a page's dump); by default at once.
    virtual void handleDebugStringLater(const LazyTextPtr& text) { handleDebugString(text->text()); }
    // False when handleDebugString would drop the text: the parser then does not build it.
    virtual bool wantsDebugString() const { return true; }
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_HANDLERS_H
