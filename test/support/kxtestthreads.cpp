#include "support/kxtestthreads.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <memory>
#include <thread>

namespace kalvexo {
namespace test {
namespace {

std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string taskPath(long tid) { return "/proc/self/task/" + std::to_string(tid); }

}  // namespace

long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

std::vector<long> threadsNamed(const std::string& name) {
    std::vector<long> found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/task"), ::closedir);
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        const long tid = std::stol(entry->d_name);
        if (firstLine(taskPath(tid) + "/comm") == name) found.push_back(tid);
    }
    return found;
}

bool blockedInPoll(long tid) {
    // The first field is the number of the system call the thread is blocked in.
    const std::string line = firstLine(taskPath(tid) + "/syscall");
    const size_t end = line.find(' ');
    if (end == std::string::npos || end == 0) return false;
    long call = -1;
    try {
        call = std::stol(line.substr(0, end));
    } catch (const std::exception&) {
        return false;
    }
#ifdef SYS_poll
    if (call == SYS_poll) return true;
#endif
    return call == SYS_ppoll;
}

bool waitBlockedInPoll(const std::function<std::vector<long>()>& threads, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (long tid : threads()) {
            if (blockedInPoll(tid)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling the kernel's view
    }
    return false;
}

}  // namespace test
}  // namespace kalvexo
