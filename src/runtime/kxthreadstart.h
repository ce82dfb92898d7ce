#ifndef KALVEXO_KXTHREADSTART_H
#define KALVEXO_KXTHREADSTART_H

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kalvexo {

// Where the engine starts its threads. start() throws std::system_error as std::thread does when
// the system has no thread to give (a thread limit: EAGAIN); each caller catches it and fails or
// delays the work the thread was for, with one error line, so a limit never ends the process.
// A test makes the next starts fail through failNext(). Any thread.
class KXThreadStart {
public:
    template <typename Function>
    static std::thread start(Function&& function) {
        refuseIfDue();
        return std::thread(std::forward<Function>(function));
    }

    // For tests: the next `count` starts of the process fail as at a thread limit; 0 ends an
    // earlier count.
    static void failNext(int count);

    // For tests: the next `count` starts made on the calling thread fail, whatever other threads
    // start meanwhile.
    static void failNextOnThisThread(int count);

    // The text of an error line for a start that failed: what, then the system's reason.
    static std::string describe(const std::string& what, const std::system_error& error);

private:
    // Throws std::system_error (EAGAIN) while failNext() still has starts to refuse.
    static void refuseIfDue();
};

}  // namespace kalvexo

#endif  // KALVEXO_KXTHREADSTART_H
