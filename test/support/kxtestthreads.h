#ifndef KALVEXO_TEST_KXTESTTHREADS_H
#define KALVEXO_TEST_KXTESTTHREADS_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kalvexo {
namespace test {

// What the kernel says of this process's threads (Linux /proc), for a test that must act while
// another thread sits in a wait of the engine and has no event to wait for.

// The kernel's id of the calling thread.
long currentThreadId();
// The threads of this process whose name is name (as the platform shortens it).
std::vector<long> threadsNamed(const std::string& name);
// Whether the thread is blocked in poll (or ppoll) right now.
bool blockedInPoll(long tid);
// Waits up to limit until one of the threads that threads() lists is blocked in poll; false if
// none was.
bool waitBlockedInPoll(const std::function<std::vector<long>()>& threads,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTTHREADS_H
