#ifndef KALVEXO_TEST_KXTESTPORTS_H
#define KALVEXO_TEST_KXTESTPORTS_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kalvexo {
namespace test {

// A loopback port that refuses connections: bound for the owner's lifetime but never listening,
// so no other process can take it meanwhile.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return mPort; }
    std::string url(const std::string& path = "/") const;

private:
    int mSocket = -1;
    int mPort = 0;
};

// A loopback port whose connect never completes: it listens with a backlog of 0 that is already
// taken, so the kernel drops further handshakes and a client waits until its connect time-out.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    int port() const { return mPort; }
    std::string url(const std::string& path = "/") const;

private:
    int mListener = -1;
    std::vector<int> mFillers;
    int mPort = 0;
};

// A loopback listener that takes every connection as a plain HTTP server that understands none of
// it would: it keeps the bytes that arrive (up to the end of a request's header block, or of a TLS
// record), answers 400 and closes. An https client's handshake fails there, and whatever a client
// sent in clear can be read back. One thread serves the connections one after the other.
class PlainListener {
public:
    PlainListener();
    ~PlainListener();
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    int port() const { return mPort; }
    // Each connection's bytes, in the order the connections came; a connection is there before
    // its answer is sent.
    std::vector<std::string> received() const;

private:
    void serve();
    void take(int connection);

    int mListener = -1;
    int mWake[2] = {-1, -1};  // written to on destruction, to end serve()
    int mPort = 0;
    mutable std::mutex mMutex;
    std::vector<std::string> mReceived;  // guarded by mMutex
    std::thread mThread;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTPORTS_H
