#ifndef KALVEXO_TEST_KXTESTPROTOC_H
#define KALVEXO_TEST_KXTESTPROTOC_H

#include <string>

namespace kalvexo {
namespace test {

// Decodes a hex payload with protoc as the record kalvexo.pb.<type> of the schema file (under
// protocol/generated); the bytes are written to path first. Returns protoc's text form.
std::string protocDecodeHex(const std::string& hex, const std::string& type, const std::string& file,
                            const std::string& path);

}  // namespace test
}  // namespace kalvexo

#endif  // KALVEXO_TEST_KXTESTPROTOC_H
