#include "support/kxtestbytes.h"

#include <random>

namespace kalvexo {
namespace test {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string randomBytes(size_t length, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string out(length, '\0');
    for (char& c : out) c = static_cast<char>(generator() & 0xff);
    return out;
}

}  // namespace test
}  // namespace kalvexo
