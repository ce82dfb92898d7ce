/*
 * Encrypts and decrypts tokens with AES-256-GCM under a key held by the cipher object. The key
 * comes either straight from the caller or from a file that is created with random bytes when it
 * cannot be read. The sealed form is a prefix followed by base64 of nonce, ciphertext and tag, and
 * the prefix is what tells it from plain text on the way back. Opening needs the same key and the
 * same user name that were used for sealing.
 */
#include "store/kxtokencipher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/kxencryptutils.h"
#include "runtime/kxlog.h"
#include "runtime/kxutil.h"

namespace kalvexo {

namespace {

constexpr int kNonceLength = 12;
constexpr int kTagLength = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Holds one descriptor, or -1 after a failed open, and closes it on each return path. Copying is
// deleted because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : mFd(fd) {}
    ~FileDescriptor() {
        if (mFd >= 0) ::close(mFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

// Authenticated but not stored: text sealed for "ann" fails its tag check when opened for "bob",
// so it cannot be moved to another user's row.
std::string associatedData(const std::string& user) { return std::string("kalvexo.token:") + user; }

// Sets out only after reaching end of file. An empty file succeeds with an empty string, which the
// length check in fromKeyFile then rejects.
bool readWhole(const std::string& path, std::string& out) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    std::string content;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
        // Bounds memory if the path names something large: 4096 bytes pass, 4097 fail.
        if (content.size() > 4096) return false;
    }
    out = std::move(content);
    return true;
}

// write may take fewer bytes than asked: if 20 of 32 go out, the next round sends the last 12 from
// offset 20.
bool writeWhole(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes a new key into a private temporary file and links it into place: link(2) fails when the
// name exists, so the key file only ever appears whole, and a racing creator's key wins.
bool createKeyFile(const std::string& path) {
    std::string key(KXTokenCipher::kKeyLength, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&key[0]), static_cast<int>(key.size())) != 1)
        return false;
    // Sharing the target's directory keeps both names on one file system, which link needs.
    const std::string temporary =
        path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(KXUtil::getRandom(2147483647));
    bool written = false;
    {
        FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) return false;
        // Synced before linking, so the final name does not appear ahead of the key's bytes on
        // disk.
        written = writeWhole(fd.get(), key) && ::fsync(fd.get()) == 0;
    }
    // EEXIST counts as success because another creator's key is then in place, and fromKeyFile
    // reads that one.
    const bool linked = written && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(temporary.c_str());
    return linked;
}

}  // namespace

std::unique_ptr<KXTokenCipher> KXTokenCipher::fromKey(const std::string& key) {
    // OpenSSL takes the key as a bare pointer without a length, so a shorter string would be read
    // past its end.
    if (key.size() != kKeyLength) return nullptr;
    return std::unique_ptr<KXTokenCipher>(new KXTokenCipher(key));
}

std::unique_ptr<KXTokenCipher> KXTokenCipher::fromKeyFile(const std::string& path) {
    std::string key;
    if (!readWhole(path, key)) {
        // Reads the file back instead of using the generated key, since a racing creator's may
        // have won. An existing file that cannot be read is never replaced: link reports EEXIST
        // and the second read fails too.
        if (!createKeyFile(path) || !readWhole(path, key)) {
            KXLog::getInstance()->getErrorLogStream()
                << "KXTokenCipher::fromKeyFile(): no key file: " << std::strerror(errno);
            return nullptr;
        }
    }
    // A key file of the wrong length is left in place and refused, not regenerated.
    if (key.size() != kKeyLength) {
        KXLog::getInstance()->getErrorLogStream() << "KXTokenCipher::fromKeyFile(): key file has "
                                                  << static_cast<unsigned long>(key.size()) << " bytes";
        return nullptr;
    }
    return fromKey(key);
}

bool KXTokenCipher::isProtected(const std::string& stored) {
    return stored.compare(0, sizeof(kPrefix) - 1, kPrefix) == 0;
}

bool KXTokenCipher::protect(const std::string& clear, const std::string& user, std::string& out) const {
    // A 100-byte token takes 128 bytes: nonce at 0, ciphertext at 12, tag at 112.
    std::vector<unsigned char> sealed(kNonceLength + clear.size() + kTagLength);
    unsigned char* nonce = sealed.data();
    unsigned char* body = nonce + kNonceLength;
    // A fresh nonce per call is essential, as GCM loses its protection when one repeats under the
    // same key.
    if (RAND_bytes(nonce, kNonceLength) != 1) return false;

    CipherContext context(EVP_CIPHER_CTX_new());
    const std::string aad = associatedData(user);
    int length = 0;
    int finalLength = 0;
    const auto* key = reinterpret_cast<const unsigned char*>(mKey.data());
    // The nonce length must be set before the nonce is given. The update with a null output feeds
    // the associated data, and the tag exists only after the final call.
    const bool ok =
        context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, nonce) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_EncryptUpdate(context.get(), body, &length, reinterpret_cast<const unsigned char*>(clear.data()),
                          static_cast<int>(clear.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), body + length, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, body + clear.size()) == 1;
    if (!ok) return false;
    out = std::string(kPrefix) +
          KXEncryptUtils::b64Encode(sealed.data(), static_cast<int32_t>(sealed.size()), 1);
    return true;
}

KXTokenCipher::OpenResult KXTokenCipher::open(const std::string& stored, const std::string& user,
                                              std::string& out) const {
    // Unprefixed text is passed through as Clear, so callers must tell that result from Opened,
    // which alone means authenticated.
    if (!isProtected(stored)) {
        out = stored;
        return OpenResult::Clear;
    }
    unsigned char* decoded = nullptr;
    int32_t decodedLength = 0;
    KXEncryptUtils::b64Decode(stored.substr(sizeof(kPrefix) - 1), &decoded, &decodedLength);
    // Takes ownership before the length check, so the early return frees the buffer too.
    std::unique_ptr<unsigned char[]> owned(decoded);
    // 28 bytes is the minimum, an empty token; anything shorter would make bodyLength negative.
    if (!decoded || decodedLength < kNonceLength + kTagLength) return OpenResult::Failed;

    const int bodyLength = decodedLength - kNonceLength - kTagLength;
    const unsigned char* nonce = decoded;
    const unsigned char* body = nonce + kNonceLength;
    std::vector<unsigned char> tag(body + bodyLength, body + bodyLength + kTagLength);
    std::string clear(static_cast<size_t>(bodyLength), '\0');
    auto* clearBytes = reinterpret_cast<unsigned char*>(&clear[0]);

    CipherContext context(EVP_CIPHER_CTX_new());
    const std::string aad = associatedData(user);
    int length = 0;
    int finalLength = 0;
    const auto* key = reinterpret_cast<const unsigned char*>(mKey.data());
    const bool ok =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), clearBytes, &length, body, bodyLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), clearBytes + length, &finalLength) == 1;
    // The tag is verified in the final call, so the decrypted bytes stay in the local string until
    // then and out is untouched on failure.
    if (!ok) return OpenResult::Failed;
    out = std::move(clear);
    return OpenResult::Opened;
}

}  // namespace kalvexo
