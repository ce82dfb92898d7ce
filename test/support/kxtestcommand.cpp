#include "support/kxtestcommand.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <utility>

namespace kalvexo {
namespace test {

CommandResult runCommand(const std::string& command) {
    CommandResult result{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) result.output.append(chunk, got);
    const int status = pclose(pipe);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string runChecked(const std::string& command) {
    CommandResult result = runCommand(command);
    EXPECT_EQ(result.status, 0) << command;
    return std::move(result.output);
}

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace test
}  // namespace kalvexo
