#include "support/kxtesttempdir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kalvexo {
namespace test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kalvexo-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    mPath = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
    std::string full = file(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    return full;
}

std::string TempDir::read(const std::string& fullPath) {
    std::ifstream in(fullPath, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

InFolder::InFolder(const std::string& folder) {
    std::error_code error;
    const std::filesystem::path previous = std::filesystem::current_path(error);
    if (error) return;
    mPrevious = previous.string();
    mEntered = chdir(folder.c_str()) == 0;
}

InFolder::~InFolder() {
    if (mEntered && chdir(mPrevious.c_str()) != 0) std::abort();  // later tests would run elsewhere
}

}  // namespace test
}  // namespace kalvexo
