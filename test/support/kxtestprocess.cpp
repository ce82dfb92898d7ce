/*
 * Starts node on a script with both ends of its standard input and output held as pipes, and reads
 * its first line against a deadline. The constructor leaves this process with one write end and
 * one read end, which readLine and stop use. Destruction and a failed start both go through stop,
 * which resets each field it has dealt with, so a second run finds nothing to do.
 */
#include "support/kxtestprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace kalvexo {
namespace test {

TestProcess::TestProcess(const std::string& scriptPath) {
    int input[2];
    int output[2];
    // With O_CLOEXEC the child keeps just the copies made by dup2. If it inherited the write end
    // of its own input, closing that end here would never give it an end of file.
    if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    char node[] = "node";
    std::vector<char> scriptArg(scriptPath.begin(), scriptPath.end());
    scriptArg.push_back('\0');
    char* argv[] = {node, scriptArg.data(), nullptr};
    const int spawned = posix_spawnp(&mPid, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    mInput = input[1];
    mOutput = output[0];
    if (spawned != 0) {
        // The destructor does not run when a constructor throws, so stop closes the pipes here;
        // the pid of -1 keeps it from signalling or awaiting a process that never started.
        mPid = -1;
        stop();
        throw std::runtime_error(std::string("cannot start node: ") + std::strerror(spawned));
    }
}

TestProcess::~TestProcess() { stop(); }

void TestProcess::stop() {
    if (mInput >= 0) close(mInput);
    if (mOutput >= 0) close(mOutput);
    mInput = mOutput = -1;
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        int status = 0;
        // A signal can interrupt the wait before the child is reaped, so that case alone is
        // retried.
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
        mPid = -1;
    }
}

std::string TestProcess::readLine(std::chrono::seconds within, const std::string& who,
                                  const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error(who + " did not report its " + what + " in time");
        pollfd waiting{mOutput, POLLIN, 0};
        // An interrupted or empty poll goes round again; the deadline ends the loop.
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(mOutput, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes mean the child's output has closed; a partial line without its newline is
        // given up.
        if (got <= 0) throw std::runtime_error(who + " ended before it reported its " + what);
        line.append(buffer, static_cast<size_t>(got));
        const size_t end = line.find('\n');
        if (end != std::string::npos) return line.substr(0, end);
    }
}

}  // namespace test
}  // namespace kalvexo
