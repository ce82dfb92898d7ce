#ifndef KALVEXO_CRYPTOHANDLER_H
#define KALVEXO_CRYPTOHANDLER_H

#include <cstdint>
#include <string>

namespace kalvexo {
namespace protocol {

// The frame encryption type of the login record and of every frame's `encrypt_type`. Peers may send
// any 32-bit value, so this stays a plain integer; 0, 1 and 2 are the valid ones.
using EncryptType = int32_t;
constexpr EncryptType ENCRYPT_NONE = 0;
constexpr EncryptType ENCRYPT_AES_128_CBC = 1;  // 16-byte session key
constexpr EncryptType ENCRYPT_AES_256_CBC = 2;  // 32-byte session key

// The chat client's frame cipher. The client does not own its handler (it keeps a plain pointer
// from `ChatClient::setCryptoHandler`), and never deletes through this interface: the destructor is
// protected and not virtual on purpose.
// Called from the connection thread (set-up, key wrap, decryption) and from any sending thread
// (encryption); implementations serialise themselves.
//
// Texts may hold any bytes. The two payload operations tell failure apart from an empty result:
// they return false on failure and leave `out` as it was; an empty `in` gives true and an empty
// `out` once a cipher is set up. `in` and `out` may be the same string.
class CryptoHandler {
public:
    CryptoHandler() = default;

    // Drops any session key. Types 1 and 2 draw a fresh random key and set up the cipher; the result
    // says whether that worked. Every other type sets up no cipher and gives true.
    virtual bool initSymmetricEncrypt(EncryptType type) = 0;

    // Drops the session key; afterwards nothing is encrypted. Always true.
    virtual bool unInitSymmetricEncrypt() = 0;

    // `out` := Base64 text (line form, "\n" after every 72 characters and at the end) of the payload
    // encrypted with the session key. False without a cipher or on a crypto failure.
    [[nodiscard]] virtual bool symmetricEncrypt(const std::string& in, std::string& out) = 0;

    // Inverse of symmetricEncrypt (characters outside the Base64 alphabet are skipped). With type 0
    // or below `out` := `in` unchanged. False on a crypto failure (bad length, key or padding) or
    // when the recorded type has no cipher.
    [[nodiscard]] virtual bool symmetricDecrypt(const std::string& in, std::string& out) = 0;

    // The session key wrapped with the given PEM RSA public key (SubjectPublicKeyInfo block, PKCS#1
    // v1.5 padding), as Base64 text in the line form. A wrapped key is never empty, so an empty text
    // means failure (no session key, empty or unusable key text).
    virtual std::string encryptByRSAPublicKey(const std::string& publicKey) = 0;

protected:
    ~CryptoHandler() = default;
    CryptoHandler(const CryptoHandler&) = default;
    CryptoHandler& operator=(const CryptoHandler&) = default;
};

}  // namespace protocol
}  // namespace kalvexo

#endif  // KALVEXO_CRYPTOHANDLER_H
