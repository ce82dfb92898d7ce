#ifndef KALVEXO_TEST_KXTESTPORTS_H
#define KALVEXO_TEST_KXTESTPORTS_H

#include <string>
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

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTPORTS_H
