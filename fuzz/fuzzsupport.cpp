/*
 * Supplies what the fuzz targets share: a frame cipher under a fixed key, the split of a mode
 * number into cipher and compression, a quiet log, a temporary directory and whole-file access. A
 * failed setup or write ends the process through fail, while the cipher reports bad input by
 * returning false. The directory and log settings belong to the whole process.
 */
#include "fuzz/fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "runtime/kxlog.h"

namespace kalvexo {
namespace fuzz {

namespace {

using Buffer = std::unique_ptr<unsigned char[]>;

// AES-256 takes all 32 bytes and AES-128 the first 16, so changing one of those 16 spoils the
// encrypted seeds of both.
const unsigned char kKey[32] = {'k', 'a', 'l', 'v', 'e', 'x', 'o', '-', 'f', 'u', 'z', 'z',
                                '-', 'k', 'e', 'y', '0', '1', '2', '3', '4', '5', '6', '7',
                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

}  // namespace

FixedKeyCipher::FixedKeyCipher(protocol::EncryptType type) : mUtils(KXEncryptUtils::createInstance()) {
    const bool ready = type == protocol::ENCRYPT_AES_256_CBC ? mUtils->initAES256cbc(kKey, sizeof kKey)
                                                             : mUtils->initAES128cbc(kKey, 16);
    if (!ready) fail("cannot set up the cipher");
}

bool FixedKeyCipher::symmetricEncrypt(const std::string& in, std::string& out) {
    unsigned char* cipher = nullptr;
    int32_t cipherLength = 0;
    if (!mUtils->symmetricEncrypt(reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int32_t>(in.size()), &cipher, &cipherLength)) {
        return false;
    }
    // Takes over the raw array before the encoding allocates, so it is freed even if that throws.
    Buffer owned(cipher);
    out = KXEncryptUtils::b64Encode(cipher, cipherLength, 0);
    return true;
}

bool FixedKeyCipher::symmetricDecrypt(const std::string& in, std::string& out) {
    // Empty input counts as empty plaintext and never reaches the decoder.
    if (in.empty()) {
        out.clear();
        return true;
    }
    unsigned char* decoded = nullptr;
    int32_t decodedLength = 0;
    KXEncryptUtils::b64Decode(in, &decoded, &decodedLength);
    if (!decoded) return false;
    Buffer ownedDecoded(decoded);
    unsigned char* plain = nullptr;
    int32_t plainLength = 0;
    if (!mUtils->symmetricDecrypt(decoded, decodedLength, &plain, &plainLength)) return false;
    Buffer ownedPlain(plain);
    out.assign(reinterpret_cast<const char*>(plain), static_cast<size_t>(plainLength));
    return true;
}

protocol::EncryptType frameCipher(int mode) {
    static const protocol::EncryptType kinds[] = {protocol::ENCRYPT_NONE, protocol::ENCRYPT_AES_128_CBC,
                                                  protocol::ENCRYPT_AES_256_CBC};
    // The remainder by 3 is the cipher, the quotient the compression: mode 4 gives index 1,
    // AES-128, and 4 / 3 = 1, compressed. A negative mode could index before the array.
    return kinds[mode % 3];
}

bool frameCompressed(int mode) { return mode / 3 % 2 == 1; }

void quietLog() {
    KXLog::getInstance()->setOutputToConsole(false);
    KXLog::getInstance()->setLogLevel(KXLog::KXLOG_ERROR);
}

namespace {

struct TempDirHolder {
    std::string path;
    TempDirHolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kxfuzz-XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) fail("cannot make a temporary directory");
        path = buffer.data();
    }
    ~TempDirHolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        // After fail this does not run, since abort skips static destructors.
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string processTempDir() {
    static TempDirHolder holder;
    return holder.path;
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty one.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path);
}

void fail(const std::string& what) {
    std::fprintf(stderr, "kalvexo fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
}  // namespace kalvexo
