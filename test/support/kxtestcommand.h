#ifndef KALVEXO_TEST_KXTESTCOMMAND_H
#define KALVEXO_TEST_KXTESTCOMMAND_H

#include <string>

// Command-line tools (openssl, base64, zcat, protoc ...) as references independent of the engine.

namespace kalvexo {
namespace test {

struct CommandResult {
    int status;  // the exit code; -1 when the command could not start or did not exit normally
    std::string output;
};

// Runs the command through the shell and collects its standard output.
CommandResult runCommand(const std::string& command);

// For a step that must work: the output; a command that cannot start or exits non-zero fails the
// current test.
std::string runChecked(const std::string& command);

// The path in single quotes, for a path that holds none itself (as TempDir's do).
std::string shellQuoted(const std::string& path);

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTCOMMAND_H
