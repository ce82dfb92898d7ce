#ifndef KALVEXO_KXTOKENCIPHER_H
#define KALVEXO_KXTOKENCIPHER_H

#include <memory>
#include <string>

namespace kalvexo {

// Protects the login token at rest: AES-256-GCM under a per-install random key, with a fresh
// 12-byte nonce per value and the row's user name as associated data, so a value moved to another
// row or altered fails to authenticate. Stored form: "kxt1:" + Base64(nonce, ciphertext, tag).
//
// Owned by the database; immutable after construction, so any thread may use it. The key lives
// outside the database file: in a 0600 key file of the install (fromKeyFile), or given by a test.
class KXTokenCipher {
public:
    static constexpr size_t kKeyLength = 32;
    static constexpr char kPrefix[] = "kxt1:";

    enum class OpenResult {
        // Not in the protected form: a value written in clear by an earlier version.
        Clear,
        Opened,
        // Protected, but it does not authenticate under this key and user (key lost, file copied,
        // value altered).
        Failed,
    };

    // key must be kKeyLength bytes; otherwise null.
    static std::unique_ptr<KXTokenCipher> fromKey(const std::string& key);
    // Reads the key file, or creates it (mode 0600, created whole or not at all, so two processes
    // that race end with the same key). Null when it can neither be read nor created, or when it
    // does not hold kKeyLength bytes.
    static std::unique_ptr<KXTokenCipher> fromKeyFile(const std::string& path);

    static bool isProtected(const std::string& stored);

    // False (out untouched) only when the cipher fails.
    [[nodiscard]] bool protect(const std::string& clear, const std::string& user, std::string& out) const;
    // out gets the token for Opened and the stored text itself for Clear; it is untouched for
    // Failed.
    [[nodiscard]] OpenResult open(const std::string& stored, const std::string& user, std::string& out) const;

private:
    explicit KXTokenCipher(const std::string& key) : mKey(key) {}

    const std::string mKey;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXTOKENCIPHER_H
