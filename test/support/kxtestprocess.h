#ifndef KALVEXO_TEST_KXTESTPROCESS_H
#define KALVEXO_TEST_KXTESTPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>

namespace kalvexo {
namespace test {

// A loopback service script run as `node <script>` in a child process, its standard input and
// output piped to this process. The services print one JSON line once they listen and serve until
// their standard input closes. Owned by one service launcher; used from the test thread only.
class TestProcess {
public:
    // Throws std::runtime_error when node cannot be started.
    explicit TestProcess(const std::string& scriptPath);
    // Closes the child's input, signals it and reaps it.
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    // The first line the child prints within the time given; what follows it is dropped. Throws
    // std::runtime_error when no line comes, worded as "<who> did not report its <what> in time" or
    // "<who> ended before it reported its <what>".
    std::string readLine(std::chrono::seconds within, const std::string& who, const std::string& what);

private:
    void stop();

    pid_t mPid = -1;
    int mInput = -1;
    int mOutput = -1;
};

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTPROCESS_H
