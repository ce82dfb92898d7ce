/*
 * Turns hex into a binary file and feeds that file to protoc on its standard input.
 */
#include "support/kxtestprotoc.h"

#include <fstream>

#include "support/kxtestcommand.h"

namespace kalvexo {
namespace test {

std::string protocDecodeHex(const std::string& hex, const std::string& type, const std::string& file,
                            const std::string& path) {
    std::string bytes;
    // Two digits make one byte: "0a1f" gives 0x0a and 0x1f. An odd last digit is left out.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // protoc opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const std::string protoDir = std::string(KX_TEST_SERVICE_DIR) + "/../../protocol/generated";
    return runChecked("protoc --decode=kalvexo.pb." + type + " -I " + shellQuoted(protoDir) + " " + file + " < " +
                      shellQuoted(path));
}

}  // namespace test
}  // namespace kalvexo
