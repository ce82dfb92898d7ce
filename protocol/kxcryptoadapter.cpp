#include "protocol/kxcryptoadapter.h"

#include <climits>

namespace kalvexo {
namespace {

using Buffer = std::unique_ptr<unsigned char[]>;

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

KXCryptoAdapter::KXCryptoAdapter() : mEncryptUtils(KXEncryptUtils::createInstance()) {}

KXCryptoAdapter::~KXCryptoAdapter() {
    std::lock_guard<std::mutex> lock(mMutex);
    tearDownLocked();
}

bool KXCryptoAdapter::setInitVector(const std::string& initVector) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEncryptUtils->setInitVector(initVector);
}

bool KXCryptoAdapter::initSymmetricEncrypt(protocol::EncryptType type) {
    std::lock_guard<std::mutex> lock(mMutex);
    tearDownLocked();
    mEncryptType = type;
    if (type != protocol::ENCRYPT_AES_128_CBC && type != protocol::ENCRYPT_AES_256_CBC) return true;

    // Every provision gets its own key, also when the type did not change.
    const int32_t keyLength = type == protocol::ENCRYPT_AES_128_CBC ? 16 : 32;
    unsigned char* key = nullptr;
    if (!KXEncryptUtils::generateSymmetricKey(&key, keyLength)) return false;
    mKey.reset(key);
    mKeyLength = keyLength;
    mCipherReady = type == protocol::ENCRYPT_AES_128_CBC ? mEncryptUtils->initAES128cbc(key, keyLength)
                                                         : mEncryptUtils->initAES256cbc(key, keyLength);
    return mCipherReady;
}

bool KXCryptoAdapter::unInitSymmetricEncrypt() {
    std::lock_guard<std::mutex> lock(mMutex);
    return tearDownLocked();
}

bool KXCryptoAdapter::tearDownLocked() {
    bool result = true;
    if (mEncryptType == protocol::ENCRYPT_AES_128_CBC) {
        result = mEncryptUtils->unInitAES128cbc();
    } else if (mEncryptType == protocol::ENCRYPT_AES_256_CBC) {
        result = mEncryptUtils->unInitAES256cbc();
    }
    mKey.reset();
    mKeyLength = 0;
    mEncryptType = protocol::ENCRYPT_NONE;
    mCipherReady = false;
    return result;
}

bool KXCryptoAdapter::symmetricEncrypt(const std::string& in, std::string& out) {
    unsigned char* cipher = nullptr;
    int32_t cipherLength = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mEncryptType <= 0 || !mCipherReady) return false;
        // An empty payload is encrypted too (one padding block): a peer decrypts every payload of a
        // frame labelled encrypted, and an empty text is no ciphertext.
        if (in.size() > static_cast<size_t>(INT32_MAX)) return false;
        if (!mEncryptUtils->symmetricEncrypt(bytesOf(in), static_cast<int32_t>(in.size()), &cipher,
                                             &cipherLength)) {
            return false;
        }
    }
    // The ciphertext no longer depends on the key: its Base64 form is made outside the lock.
    Buffer owned(cipher);
    out = KXEncryptUtils::b64Encode(cipher, cipherLength, 0);
    return true;
}

bool KXCryptoAdapter::symmetricDecrypt(const std::string& in, std::string& out) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEncryptType <= 0) {
        out = in;
        return true;
    }
    if (!mCipherReady) return false;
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
    if (!mEncryptUtils->symmetricDecrypt(decoded, decodedLength, &plain, &plainLength)) return false;
    Buffer ownedPlain(plain);
    out.assign(reinterpret_cast<const char*>(plain), static_cast<size_t>(plainLength));
    return true;
}

std::string KXCryptoAdapter::encryptByRSAPublicKey(const std::string& publicKey) {
    unsigned char* wrapped = nullptr;
    int32_t wrappedLength = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mKeyLength <= 0 || !mKey || publicKey.empty()) return "";
        if (publicKey.size() > static_cast<size_t>(INT32_MAX)) return "";
        // The key's own bytes only, no terminator.
        if (!KXEncryptUtils::encryptByRSAPublicKey(publicKey.data(), static_cast<int32_t>(publicKey.size()),
                                                   mKey.get(), mKeyLength, &wrapped, &wrappedLength)) {
            return "";
        }
    }
    Buffer owned(wrapped);
    return KXEncryptUtils::b64Encode(wrapped, wrappedLength, 0);
}

}  // namespace kalvexo
