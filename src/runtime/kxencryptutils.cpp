#include "runtime/kxencryptutils.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "runtime/kxbase64.h"
#include "runtime/kxlog.h"

namespace kalvexo {
namespace {

using Buffer = std::unique_ptr<unsigned char[]>;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct OpensslFree {
    void operator()(void* memory) const { OPENSSL_free(memory); }
};


// Stands in for a null input of length 0, which not every OpenSSL call accepts.
const unsigned char kNoBytes[1] = {0};

// Every OpenSSL failure ends here: the thread's error queue is drained, so that a later unrelated
// call on this thread does not report our stale error, and the library's reasons go to the debug
// log. Nothing secret is in them. Always false, for `return cryptoFailure(...)`.
bool cryptoFailure(const char* operation) {
    std::string reasons;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof(text));
        if (!reasons.empty()) reasons += "; ";
        reasons += text;
    }
    KXLog::getInstance()->getDebugLogStream()
        << "KXEncryptUtils: " << operation << " failed" << (reasons.empty() ? "" : ": ") << reasons;
    return false;
}

Buffer allocateZeroed(size_t size) { return Buffer(new (std::nothrow) unsigned char[size]()); }

bool validInput(const void* data, int32_t length) { return length >= 0 && (data != nullptr || length == 0); }

// A public key never carries a password; refusing one also keeps OpenSSL's default callback from
// prompting on the terminal for a key text that claims to be encrypted.
int noPassword(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userData*/) { return 0; }

}  // namespace

std::unique_ptr<KXEncryptUtils> KXEncryptUtils::createInstance() {
    return std::unique_ptr<KXEncryptUtils>(new KXEncryptUtilsImpl());
}

std::string KXEncryptUtils::b64Encode(const unsigned char* data, int32_t length, int32_t lineBreak) {
    if (!validInput(data, length)) return "";
    return KXBase64::encode(data, static_cast<size_t>(length), lineBreak != 1);
}

void KXEncryptUtils::b64Decode(const std::string& text, unsigned char** out, int32_t* outLength) {
    if (!out || !outLength || text.size() > static_cast<size_t>(INT32_MAX)) return;
    Buffer buffer(new (std::nothrow) unsigned char[KXBase64::decodeBound(text.size()) + 1]);
    if (!buffer) return;
    const size_t decoded = KXBase64::decode(text.data(), text.size(), buffer.get());
    buffer[decoded] = 0;
    *outLength = static_cast<int32_t>(decoded);
    *out = buffer.release();
}

bool KXEncryptUtils::generateSymmetricKey(unsigned char** key, int32_t length) {
    if (!key || length < 0) return false;
    Buffer buffer = allocateZeroed(static_cast<size_t>(length) + 1);
    if (!buffer) return false;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    RAND_seed(&now, sizeof(now));
    if (RAND_status() != 1) return cryptoFailure("RAND_status");
    if (length > 0 && RAND_bytes(buffer.get(), length) != 1) return cryptoFailure("RAND_bytes");
    // Redraw zero bytes from the same generator, so the key stays uniform over 1..255.
    for (int32_t i = 0; i < length; ++i) {
        while (buffer[i] == 0) {
            if (RAND_bytes(&buffer[i], 1) != 1) return cryptoFailure("RAND_bytes");
        }
    }
    *key = buffer.release();
    return true;
}

bool KXEncryptUtils::encryptByRSAPublicKey(const char* pem, int32_t pemLength, const unsigned char* data,
                                           int32_t dataLength, unsigned char** out, int32_t* outLength) {
    if (!pem || pemLength <= 0 || !validInput(data, dataLength) || !out || !outLength) return false;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem, pemLength));
    if (!bio) return cryptoFailure("BIO_new_mem_buf");

    // Only a "PUBLIC KEY" block (SubjectPublicKeyInfo) is taken; an "RSA PUBLIC KEY" block is not.
    char* rawName = nullptr;
    unsigned char* rawDer = nullptr;
    long derLength = 0;
    const int found =
        PEM_bytes_read_bio(&rawDer, &derLength, &rawName, PEM_STRING_PUBLIC, bio.get(), noPassword, nullptr);
    std::unique_ptr<char, OpensslFree> name(rawName);
    std::unique_ptr<unsigned char, OpensslFree> der(rawDer);
    if (found != 1) return cryptoFailure("PEM_bytes_read_bio");
    const unsigned char* cursor = der.get();
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, derLength));
    if (!key) return cryptoFailure("d2i_PUBKEY");
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return cryptoFailure("public key is not RSA");

    const int modulusLength = EVP_PKEY_get_size(key.get());
    // PKCS#1 v1.5 padding takes 11 bytes of the block.
    if (modulusLength <= 0 || static_cast<int64_t>(dataLength) + 11 > modulusLength) {
        return cryptoFailure("data too long for the RSA key");
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!context) return cryptoFailure("EVP_PKEY_CTX_new");
    if (EVP_PKEY_encrypt_init(context.get()) != 1) return cryptoFailure("EVP_PKEY_encrypt_init");
    if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
        return cryptoFailure("EVP_PKEY_CTX_set_rsa_padding");
    }
    Buffer buffer = allocateZeroed(static_cast<size_t>(modulusLength));
    if (!buffer) return false;
    size_t written = static_cast<size_t>(modulusLength);
    if (EVP_PKEY_encrypt(context.get(), buffer.get(), &written, dataLength > 0 ? data : kNoBytes,
                         static_cast<size_t>(dataLength)) != 1) {
        return cryptoFailure("EVP_PKEY_encrypt");
    }
    if (written != static_cast<size_t>(modulusLength)) return cryptoFailure("EVP_PKEY_encrypt length");
    *out = buffer.release();
    *outLength = modulusLength;
    return true;
}

bool KXEncryptUtils::calculateDataHash(const unsigned char* data, int32_t length, KXHashType type,
                                       std::string& out) {
    const EVP_MD* digestType = nullptr;
    switch (type) {
        case KX_HASH_MD5:
            digestType = EVP_md5();
            break;
        case KX_HASH_SHA256:
            digestType = EVP_sha256();
            break;
    }
    if (!digestType || !validInput(data, length)) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(length > 0 ? data : kNoBytes, static_cast<size_t>(length), digest, &digestLength,
                   digestType, nullptr) != 1) {
        return cryptoFailure("EVP_Digest");
    }
    std::string text = b64Encode(digest, static_cast<int32_t>(digestLength), 0);
    text.pop_back();  // the final "\n"; a digest never fills a 72-character line
    out = std::move(text);
    return true;
}

void KXEncryptUtilsImpl::CipherContextFree::operator()(EVP_CIPHER_CTX* context) const {
    EVP_CIPHER_CTX_free(context);
}

KXEncryptUtilsImpl::KXEncryptUtilsImpl() { std::memcpy(mInitVector, kDefaultInitVector, kInitVectorLength); }

KXEncryptUtilsImpl::~KXEncryptUtilsImpl() = default;

bool KXEncryptUtilsImpl::setInitVector(const std::string& initVector) {
    if (initVector.size() != static_cast<size_t>(kInitVectorLength)) return false;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::memcpy(mInitVector, initVector.data(), kInitVectorLength);
    return true;
}

bool KXEncryptUtilsImpl::initAES128cbc(const unsigned char* key, int32_t keyLength) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    unInitAES128cbc();
    return initAEScbc(EVP_aes_128_cbc(), key, keyLength);
}

bool KXEncryptUtilsImpl::initAES256cbc(const unsigned char* key, int32_t keyLength) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    unInitAES256cbc();
    return initAEScbc(EVP_aes_256_cbc(), key, keyLength);
}

bool KXEncryptUtilsImpl::unInitAES128cbc() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    releaseContexts();
    return true;
}

bool KXEncryptUtilsImpl::unInitAES256cbc() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    releaseContexts();
    return true;
}

// REQUIRES: mMutex held, no set-up.
bool KXEncryptUtilsImpl::initAEScbc(const EVP_CIPHER* cipher, const unsigned char* key, int32_t keyLength) {
    // Reading a key past its end is never right, whatever length the caller meant.
    if (!key || keyLength < EVP_CIPHER_get_key_length(cipher)) return cryptoFailure("AES key too short");
    // Built aside and kept only as a pair: a half-done set-up must not leave a usable context.
    CipherContext encrypt(EVP_CIPHER_CTX_new());
    CipherContext decrypt(EVP_CIPHER_CTX_new());
    if (!encrypt || !decrypt) return cryptoFailure("EVP_CIPHER_CTX_new");
    if (EVP_EncryptInit_ex(encrypt.get(), cipher, nullptr, key, mInitVector) != 1) {
        return cryptoFailure("EVP_EncryptInit_ex");
    }
    if (EVP_DecryptInit_ex(decrypt.get(), cipher, nullptr, key, mInitVector) != 1) {
        return cryptoFailure("EVP_DecryptInit_ex");
    }
    mEncryptContext = std::move(encrypt);
    mDecryptContext = std::move(decrypt);
    return true;
}

// REQUIRES: mMutex held.
void KXEncryptUtilsImpl::releaseContexts() {
    mEncryptContext.reset();
    mDecryptContext.reset();
}

bool KXEncryptUtilsImpl::symmetricEncrypt(const unsigned char* in, int32_t inLength, unsigned char** out,
                                          int32_t* outLength) {
    if (!validInput(in, inLength) || !out || !outLength || inLength > INT32_MAX - 16) return false;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mEncryptContext) return false;
    // The longest ciphertext PKCS#7 padding can give.
    const int32_t capacity = (inLength / 16) * 16 + 16;
    // Every byte is written by the cipher: the padding fills the last block.
    Buffer buffer(new (std::nothrow) unsigned char[static_cast<size_t>(capacity)]);
    if (!buffer) return false;
    EVP_CIPHER_CTX* context = mEncryptContext.get();
    // Same key, vector back to its start: each message is an independent CBC message.
    if (EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, mInitVector) != 1) {
        return cryptoFailure("EVP_EncryptInit_ex");
    }
    int written = 0;
    int tail = 0;
    if (EVP_EncryptUpdate(context, buffer.get(), &written, inLength > 0 ? in : kNoBytes, inLength) != 1) {
        return cryptoFailure("EVP_EncryptUpdate");
    }
    if (EVP_EncryptFinal_ex(context, buffer.get() + written, &tail) != 1) {
        return cryptoFailure("EVP_EncryptFinal_ex");
    }
    *out = buffer.release();
    *outLength = written + tail;
    return true;
}

bool KXEncryptUtilsImpl::symmetricDecrypt(const unsigned char* in, int32_t inLength, unsigned char** out,
                                          int32_t* outLength) {
    if (!validInput(in, inLength) || !out || !outLength) return false;
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mDecryptContext) return false;
    EVP_CIPHER_CTX* context = mDecryptContext.get();
    if (EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, mInitVector) != 1) {
        return cryptoFailure("EVP_DecryptInit_ex");
    }
    // The plaintext is never longer than the ciphertext; one more byte for the terminator. Only
    // the bytes behind the plaintext are cleared below: the cipher writes the rest.
    const size_t capacity = static_cast<size_t>(inLength) + 1;
    Buffer buffer(new (std::nothrow) unsigned char[capacity]);
    if (!buffer) return false;
    int written = 0;
    int tail = 0;
    if (EVP_DecryptUpdate(context, buffer.get(), &written, inLength > 0 ? in : kNoBytes, inLength) != 1) {
        return cryptoFailure("EVP_DecryptUpdate");
    }
    // Fails on a length that is not a whole number of blocks, a wrong key or damaged data.
    if (EVP_DecryptFinal_ex(context, buffer.get() + written, &tail) != 1) {
        return cryptoFailure("EVP_DecryptFinal_ex");
    }
    const int32_t plainLength = written + tail;
    std::memset(buffer.get() + plainLength, 0, capacity - static_cast<size_t>(plainLength));
    *out = buffer.release();
    *outLength = plainLength;
    return true;
}

std::string KXEncryptUtilsImpl::aesEncrypt(const std::string& text, int32_t lineBreak) {
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) return "";
    unsigned char* cipher = nullptr;
    int32_t cipherLength = 0;
    if (!symmetricEncrypt(reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int32_t>(text.size()), &cipher, &cipherLength)) {
        return "";
    }
    Buffer owned(cipher);
    return b64Encode(cipher, cipherLength, lineBreak);
}

std::string KXEncryptUtilsImpl::aesDecrypt(const std::string& base64) {
    if (base64.empty()) return "";
    unsigned char* decoded = nullptr;
    int32_t decodedLength = 0;
    b64Decode(base64, &decoded, &decodedLength);
    if (!decoded) return "";
    Buffer ownedDecoded(decoded);
    unsigned char* plain = nullptr;
    int32_t plainLength = 0;
    if (!symmetricDecrypt(decoded, decodedLength, &plain, &plainLength)) return "";
    Buffer ownedPlain(plain);
    return std::string(reinterpret_cast<const char*>(plain), static_cast<size_t>(plainLength));
}

}  // namespace kalvexo
