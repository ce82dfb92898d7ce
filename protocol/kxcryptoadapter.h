#ifndef KALVEXO_KXCRYPTOADAPTER_H
#define KALVEXO_KXCRYPTOADAPTER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/cryptohandler.h"
#include "runtime/kxencryptutils.h"

namespace kalvexo {

// The chat connection's frame cipher: holds the session key, drawn afresh at every login provision,
// and encrypts and decrypts frame payloads with it (AES-CBC, Base64 line form on the wire).
// Owned by the client facade through a std::shared_ptr<KXCryptoAdapter>; the protocol client uses it
// through a plain protocol::CryptoHandler pointer and never deletes it (hence final, with a
// non-virtual destructor).
// Set-up, key wrap and decryption run on the connection thread, encryption on any sending thread.
// mMutex guards every field below and is taken before the encryption object's own lock, so a frame
// encrypted during a re-key sees the old or the new key, never a half-built state.
class KXCryptoAdapter final : public protocol::CryptoHandler {
public:
    KXCryptoAdapter();
    ~KXCryptoAdapter();

    KXCryptoAdapter(const KXCryptoAdapter&) = delete;
    KXCryptoAdapter& operator=(const KXCryptoAdapter&) = delete;

    // Type 1: new 16-byte key and AES-128-CBC; type 2: new 32-byte key and AES-256-CBC; any other
    // value is recorded as it is and sets up nothing (true). False when the key cannot be drawn (no
    // key is kept) or the cipher cannot be set up (the type and key stay recorded, but nothing
    // encrypts or decrypts).
    bool initSymmetricEncrypt(protocol::EncryptType type) override;
    bool unInitSymmetricEncrypt() override;
    // Base64 line form of the ciphertext; an empty payload gives one padding block (24 characters
    // and "\n"). False (out untouched) without a ready cipher.
    bool symmetricEncrypt(const std::string& in, std::string& out) override;
    // The plaintext of a Base64 ciphertext (one padding block gives an empty payload); without a
    // cipher type the input itself. A frame that carries no payload at all decrypts to nothing.
    // False (out untouched) when the text does not decrypt.
    bool symmetricDecrypt(const std::string& in, std::string& out) override;
    std::string encryptByRSAPublicKey(const std::string& publicKey) override;

    // The deployment's initialisation vector (16 bytes; default KXEncryptUtils::kDefaultInitVector).
    // Applies from the next payload on. False (and no change) for any other length.
    [[nodiscard]] bool setInitVector(const std::string& initVector);

private:
    // REQUIRES: mMutex held.
    bool tearDownLocked();

    std::mutex mMutex;
    const std::unique_ptr<KXEncryptUtils> mEncryptUtils;  // set once at construction
    std::unique_ptr<unsigned char[]> mKey;                // no zero byte inside; absent without a key
    int32_t mKeyLength = 0;
    protocol::EncryptType mEncryptType = protocol::ENCRYPT_NONE;
    // The cipher of mEncryptUtils is set up for mKey; false after a failed set-up.
    bool mCipherReady = false;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCRYPTOADAPTER_H
