#ifndef KALVEXO_PBTESTHEX_H
#define KALVEXO_PBTESTHEX_H

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace kalvexo {
namespace test {

// Wire bytes as upper-case hex pairs separated by single spaces ("08 81 02"), so a failed
// comparison shows the byte that differs.
inline std::string toHex(const std::string& bytes) {
    std::string out;
    char pair[4];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, out.empty() ? "%02X" : " %02X", c);
        out += pair;
    }
    return out;
}

// Inverse of toHex; spaces are optional. Throws on an odd digit count or a non-hex character,
// so a typo in a test vector fails loudly instead of shortening it.
inline std::string fromHex(const std::string& hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("bad hex: " + hex);
        int v = std::isdigit(static_cast<unsigned char>(c))
                    ? c - '0'
                    : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex: " + hex);
    return out;
}

// Normalises a vector written by hand (any case, any spacing) to the form toHex gives.
inline std::string canonHex(const std::string& hex) { return toHex(fromHex(hex)); }

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_PBTESTHEX_H
