#ifndef KALVEXO_KXENCRYPTUTILS_H
#define KALVEXO_KXENCRYPTUTILS_H

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kalvexo {

// Digest selector of calculateDataHash.
enum KXHashType : int32_t {
    KX_HASH_MD5 = 0,     // 16 bytes
    KX_HASH_SHA256 = 1,  // 32 bytes
};

// Encryption service over libcrypto and the engine's Base64 codec (KXBase64).
// The symmetric operations (AES-CBC with PKCS#7 padding under a fixed, configurable initialisation
// vector that never travels with the data) belong to one object that holds the cipher set-up; the
// static operations keep no state and take no lock.
//
// Buffers handed out through `unsigned char**` are new[]-allocated arrays that the caller owns and
// releases with delete[]. On failure nothing is handed out and the out-parameters stay as they were.
// Lengths are 32-bit signed; a negative length fails.
//
// Line-break switch of the Base64 texts: 1 means no line break; every other value means a "\n" after
// every 72nd character and one more at the end (so "" becomes "\n").
class KXEncryptUtils {
public:
    // The deployment's initialisation vector, shared with the server; 16 ASCII digits.
    static constexpr char kDefaultInitVector[] = "5831904726159384";
    static constexpr int32_t kInitVectorLength = 16;

    virtual ~KXEncryptUtils() = default;

    // Replace any earlier set-up (of either size) with AES-128-CBC (first 16 key bytes) or
    // AES-256-CBC (first 32). False when the key is shorter than that or OpenSSL fails; the object
    // then has no set-up.
    [[nodiscard]] virtual bool initAES128cbc(const unsigned char* key, int32_t keyLength) = 0;
    // Both tear-downs release the one set-up, whichever size it had. Always true.
    virtual bool unInitAES128cbc() = 0;
    [[nodiscard]] virtual bool initAES256cbc(const unsigned char* key, int32_t keyLength) = 0;
    virtual bool unInitAES256cbc() = 0;

    // One independent CBC message per call, from the initialisation vector: equal plaintexts under
    // one key give equal ciphertexts. The ciphertext is (inLength / 16) * 16 + 16 bytes.
    [[nodiscard]] virtual bool symmetricEncrypt(const unsigned char* in, int32_t inLength,
                                                unsigned char** out, int32_t* outLength) = 0;
    // Checks and strips the padding. The buffer has a zero byte after the plaintext, not counted.
    [[nodiscard]] virtual bool symmetricDecrypt(const unsigned char* in, int32_t inLength,
                                                unsigned char** out, int32_t* outLength) = 0;

    // Base64 of the ciphertext of `text`; "" for "" and on failure.
    virtual std::string aesEncrypt(const std::string& text, int32_t lineBreak) = 0;
    // Plaintext of a Base64 ciphertext (zero bytes kept); "" for "" and on failure.
    virtual std::string aesDecrypt(const std::string& base64) = 0;

    // Takes effect from the next message. False (and no change) unless exactly 16 bytes.
    [[nodiscard]] virtual bool setInitVector(const std::string& initVector) = 0;

    // A new object without a set-up, using kDefaultInitVector.
    static std::unique_ptr<KXEncryptUtils> createInstance();

    // Standard alphabet with "=" padding, in the line form chosen by `lineBreak`.
    static std::string b64Encode(const unsigned char* data, int32_t length, int32_t lineBreak);
    // Skips every character outside the alphabet ("=" and line breaks included). An empty text hands
    // out an allocated empty array and 0. The text may decode to bytes ending in zero; they count.
    static void b64Decode(const std::string& text, unsigned char** out, int32_t* outLength);

    // `length` random bytes from OpenSSL's generator, none of them zero, followed by one zero byte
    // (not counted). No zero byte is the session-key contract with the server.
    [[nodiscard]] static bool generateSymmetricKey(unsigned char** key, int32_t length);

    // RSA with PKCS#1 v1.5 padding under a PEM "PUBLIC KEY" block (X.509 SubjectPublicKeyInfo with an
    // RSA key; the bare PKCS#1 "RSA PUBLIC KEY" block is refused). The output has the modulus length;
    // data longer than that minus 11 fails.
    [[nodiscard]] static bool encryptByRSAPublicKey(const char* pem, int32_t pemLength,
                                                    const unsigned char* data, int32_t dataLength,
                                                    unsigned char** out, int32_t* outLength);

    // `out` := Base64 of the digest without any line break (24 characters for MD5, 44 for SHA-256).
    // False for an unknown type; `out` then stays as it was.
    [[nodiscard]] static bool calculateDataHash(const unsigned char* data, int32_t length, KXHashType type,
                                                std::string& out);

protected:
    KXEncryptUtils() = default;
};

// The one implementation of KXEncryptUtils. Owned by its creator (one per crypto adapter); any thread
// may call it. mMutex (recursive: a set-up calls the tear-down) guards the contexts and the vector,
// and is held through every set-up, tear-down, encryption and decryption, so they never overlap;
// aesEncrypt and aesDecrypt do their Base64 step outside it.
class KXEncryptUtilsImpl final : public KXEncryptUtils {
public:
    KXEncryptUtilsImpl();
    ~KXEncryptUtilsImpl() override;

    KXEncryptUtilsImpl(const KXEncryptUtilsImpl&) = delete;
    KXEncryptUtilsImpl& operator=(const KXEncryptUtilsImpl&) = delete;

    bool initAES128cbc(const unsigned char* key, int32_t keyLength) override;
    bool unInitAES128cbc() override;
    bool initAES256cbc(const unsigned char* key, int32_t keyLength) override;
    bool unInitAES256cbc() override;
    bool symmetricEncrypt(const unsigned char* in, int32_t inLength, unsigned char** out,
                          int32_t* outLength) override;
    bool symmetricDecrypt(const unsigned char* in, int32_t inLength, unsigned char** out,
                          int32_t* outLength) override;
    std::string aesEncrypt(const std::string& text, int32_t lineBreak) override;
    std::string aesDecrypt(const std::string& base64) override;
    bool setInitVector(const std::string& initVector) override;

private:
    struct CipherContextFree {
        void operator()(EVP_CIPHER_CTX* context) const;
    };
    using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

    bool initAEScbc(const EVP_CIPHER* cipher, const unsigned char* key, int32_t keyLength);
    void releaseContexts();

    std::recursive_mutex mMutex;
    // Both made once per set-up and only restarted per message, so the key schedule is not redone
    // per frame. Absent without a set-up; both present or both absent.
    CipherContext mEncryptContext;                 // guarded by mMutex
    CipherContext mDecryptContext;                 // guarded by mMutex
    unsigned char mInitVector[kInitVectorLength];  // guarded by mMutex
};

}  // namespace kalvexo

#endif  // KALVEXO_KXENCRYPTUTILS_H
