#ifndef KALVEXO_TEST_KXTESTBYTES_H
#define KALVEXO_TEST_KXTESTBYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalvexo {
namespace test {

// Lower-case hex pairs without separators, the form the digest tools print: a failed comparison of
// binary texts shows where they differ.
std::string hex(const std::string& bytes);
// Inverse of hex; a trailing odd digit is dropped.
std::string unhex(const std::string& text);

// The same bytes for the same seed on every run.
std::string randomBytes(size_t length, uint32_t seed);

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTBYTES_H
