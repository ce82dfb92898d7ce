#ifndef KALVEXO_FUZZSUPPORT_H
#define KALVEXO_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/cryptohandler.h"
#include "runtime/kxencryptutils.h"

namespace kalvexo {
namespace fuzz {

// The frame cipher of the engine's adapter (Base64 of AES-CBC) under a fixed key, so that an input
// and the seeds written by another process decrypt alike. One per target process, one thread.
class FixedKeyCipher final : public protocol::CryptoHandler {
public:
    // ENCRYPT_AES_128_CBC or ENCRYPT_AES_256_CBC.
    explicit FixedKeyCipher(protocol::EncryptType type);

    bool initSymmetricEncrypt(protocol::EncryptType) override { return true; }
    bool unInitSymmetricEncrypt() override { return true; }
    bool symmetricEncrypt(const std::string& in, std::string& out) override;
    bool symmetricDecrypt(const std::string& in, std::string& out) override;
    std::string encryptByRSAPublicKey(const std::string&) override { return std::string(); }

private:
    std::unique_ptr<KXEncryptUtils> mUtils;
};

// The frame modes of the frame target, chosen by an input's first byte (modulo kFrameModes).
constexpr int kFrameModes = 6;
// ENCRYPT_NONE, ENCRYPT_AES_128_CBC or ENCRYPT_AES_256_CBC.
protocol::EncryptType frameCipher(int mode);
bool frameCompressed(int mode);

// The engine's log off the console and at errors only, so a run spends its time parsing.
void quietLog();

// A fresh directory under $TMPDIR (or /tmp) for this process; removed at exit.
std::string processTempDir();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

inline std::string asText(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A property of the engine failed: print and abort, so libFuzzer keeps the input.
[[noreturn]] void fail(const std::string& what);

}  // namespace fuzz
}  // namespace kalvexo

#endif  // KALVEXO_FUZZSUPPORT_H
