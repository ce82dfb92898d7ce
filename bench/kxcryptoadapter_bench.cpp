// The frame cipher against the plain work it wraps, per direction and size:
// - BareAes: libcrypto AES-CBC alone on a context set up once and restarted per message (the goal
//   is Adapter at 0.4 of its rate or more);
// - AesOpensslBase64: the same plus OpenSSL's block Base64 (no line breaks, so a little less work);
// - Plain: the same plus libb64 in the adapter's 72-column line form (the codec the engine had).

#include <b64/decode.h>
#include <b64/encode.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "protocol/kxcryptoadapter.h"
#include "runtime/kxencryptutils.h"

namespace {

using kalvexo::KXCryptoAdapter;
using kalvexo::KXEncryptUtils;

// The fixed seed makes the bytes depend on length alone, so benchmarks of one size work on
// identical payloads and runs can be compared. A shorter result is a prefix of a longer one.
std::string payloadOf(size_t length) {
    std::mt19937 generator(42);
    std::string out(length, '\0');
    for (char& c : out) c = static_cast<char>(generator() & 0xff);
    return out;
}

// CBC with AES reads 16 bytes through this pointer at every restart, so the array behind it must
// hold at least that many.
const unsigned char* initVector() {
    return reinterpret_cast<const unsigned char*>(KXEncryptUtils::kDefaultInitVector);
}

// What the adapter does, written straight on the two libraries.
class PlainCipher {
public:
    // Expands the key into both contexts here, outside any timed loop. The per-message calls then
    // pass a null cipher and key, which keeps this schedule and resets only the vector.
    PlainCipher()
        : mEncrypt(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free),
          mDecrypt(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
        // A local string is enough, since OpenSSL keeps its own expanded copy in the contexts.
        // Both contexts must get the same key, or nothing encrypted here would decrypt.
        const std::string key = payloadOf(16);
        const auto* k = reinterpret_cast<const unsigned char*>(key.data());
        EVP_EncryptInit_ex(mEncrypt.get(), EVP_aes_128_cbc(), nullptr, k, initVector());
        EVP_DecryptInit_ex(mDecrypt.get(), EVP_aes_128_cbc(), nullptr, k, initVector());
    }

    std::string encrypt(const std::string& payload) {
        // CBC padding adds 1 to 16 bytes, so 16 extra always suffice: 1024 bytes become 1040. The
        // vector keeps its capacity, so later messages of the same size allocate nothing.
        mBytes.resize(payload.size() + 16);
        int written = 0;
        int tail = 0;
        // Without the vector given again, this message would chain on from the last ciphertext
        // block of the one before and could not be decrypted alone.
        EVP_EncryptInit_ex(mEncrypt.get(), nullptr, nullptr, nullptr, initVector());
        EVP_EncryptUpdate(mEncrypt.get(), mBytes.data(), &written,
                          reinterpret_cast<const unsigned char*>(payload.data()),
                          static_cast<int>(payload.size()));
        EVP_EncryptFinal_ex(mEncrypt.get(), mBytes.data() + written, &tail);
        const size_t length = static_cast<size_t>(written + tail);
        // Four characters for each started group of three bytes: 1040 bytes give 4 * 347 = 1388.
        // The buffer below adds 1388 / 72 = 19 line breaks and two more places, which cover the
        // closing newline.
        const size_t chars = 4 * ((length + 2) / 3);
        std::string out(chars + chars / 72 + 2, '\0');
        // Carries the bits of an unfinished group and the column count from the block call to the
        // blockend call, so each message needs a freshly initialised one.
        base64::base64_encodestate state;
        base64::base64_init_encodestate(&state);
        char* cursor = &out[0];
        cursor += base64::base64_encode_block(reinterpret_cast<const char*>(mBytes.data()),
                                              static_cast<int>(length), cursor, &state);
        // Writes the leftover bits, any '=' padding and the final newline, so the text's true
        // length is known only after this call.
        cursor += base64::base64_encode_blockend(cursor, &state);
        out.resize(static_cast<size_t>(cursor - out.data()));
        return out;
    }

    // AES alone: the ciphertext bytes, no text form.
    size_t aesEncrypt(const std::string& payload) {
        mBytes.resize(payload.size() + 16);
        int written = 0;
        int tail = 0;
        EVP_EncryptInit_ex(mEncrypt.get(), nullptr, nullptr, nullptr, initVector());
        EVP_EncryptUpdate(mEncrypt.get(), mBytes.data(), &written,
                          reinterpret_cast<const unsigned char*>(payload.data()),
                          static_cast<int>(payload.size()));
        EVP_EncryptFinal_ex(mEncrypt.get(), mBytes.data() + written, &tail);
        return static_cast<size_t>(written + tail);
    }

    // Points at the bytes aesEncrypt left in the shared buffer. They last until the next encrypt,
    // aesEncrypt, encryptOpensslBase64 or decrypt call, and their count is what aesEncrypt
    // returned, as the buffer may be longer.
    const unsigned char* aesEncryptedBytes() const { return mBytes.data(); }

    // The plaintext is never longer than the ciphertext, so a string of that length is cut down at
    // the end. For 1040 bytes the update yields 1024 and holds back the last block; the final call
    // finds it to be all padding and adds 0.
    std::string aesDecrypt(const unsigned char* cipher, size_t length) {
        std::string out(length, '\0');
        auto* plain = reinterpret_cast<unsigned char*>(&out[0]);
        int written = 0;
        int tail = 0;
        EVP_DecryptInit_ex(mDecrypt.get(), nullptr, nullptr, nullptr, initVector());
        EVP_DecryptUpdate(mDecrypt.get(), plain, &written, cipher, static_cast<int>(length));
        EVP_DecryptFinal_ex(mDecrypt.get(), plain + written, &tail);
        out.resize(static_cast<size_t>(written + tail));
        return out;
    }

    std::string encryptOpensslBase64(const std::string& payload) {
        const size_t length = aesEncrypt(payload);
        // EVP_EncodeBlock ends its output with a NUL that its return value leaves out; the extra
        // character makes room for it and the resize drops it.
        std::string out(4 * ((length + 2) / 3) + 1, '\0');
        const int chars = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), mBytes.data(),
                                          static_cast<int>(length));
        out.resize(static_cast<size_t>(chars));
        return out;
    }

    // Decodes into mText, not mBytes, so ciphertext held there by an earlier aesEncrypt survives.
    // The input must have no line breaks inside it, as encryptOpensslBase64 produces it.
    std::string decryptOpensslBase64(const std::string& text) {
        mText.resize(text.size() + 1);
        const int length = EVP_DecodeBlock(mText.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<int>(text.size()));
        // EVP_DecodeBlock counts the padding's zero bytes.
        const size_t pad = text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
        // For a 1024-byte payload, 1388 characters decode to 1041 bytes; one '=' takes that to
        // 1040, a whole number of blocks. Left uncorrected, the length would make the final AES
        // step fail.
        return aesDecrypt(mText.data(), static_cast<size_t>(length) - pad);
    }

    // The libb64 decoder skips line breaks and '=' and returns the exact byte count, so no padding
    // correction is needed here, unlike in decryptOpensslBase64.
    std::string decrypt(const std::string& wire) {
        mBytes.resize(wire.size() + 1);
        base64::base64_decodestate state;
        base64::base64_init_decodestate(&state);
        const int length = base64::base64_decode_block(wire.data(), static_cast<int>(wire.size()),
                                                       reinterpret_cast<char*>(mBytes.data()), &state);
        std::string out(static_cast<size_t>(length), '\0');
        auto* plain = reinterpret_cast<unsigned char*>(&out[0]);
        int written = 0;
        int tail = 0;
        EVP_DecryptInit_ex(mDecrypt.get(), nullptr, nullptr, nullptr, initVector());
        EVP_DecryptUpdate(mDecrypt.get(), plain, &written, mBytes.data(), length);
        EVP_DecryptFinal_ex(mDecrypt.get(), plain + written, &tail);
        out.resize(static_cast<size_t>(written + tail));
        return out;
    }

private:
    // One context per direction, since each keeps the direction and key schedule it was given in
    // the constructor. The calls change these contexts and the buffers below, so an instance
    // serves one thread at a time.
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> mEncrypt;
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> mDecrypt;
    // Ciphertext in both directions: the output of AES when encrypting, the decoded Base64 when
    // decrypting.
    std::vector<unsigned char> mBytes;
    // Despite the name, holds the ciphertext bytes decoded from the text, not the text itself.
    std::vector<unsigned char> mText;
};

void BM_AdapterEncrypt(benchmark::State& state) {
    KXCryptoAdapter adapter;
    adapter.initSymmetricEncrypt(kalvexo::protocol::ENCRYPT_AES_128_CBC);
    const std::string payload = payloadOf(static_cast<size_t>(state.range(0)));
    std::string wire;
    for (auto _ : state) {
        if (!adapter.symmetricEncrypt(payload, wire)) state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(wire.data());
    }
    // Counts payload bytes, not the longer wire text, so the rates of all the forms can be set
    // side by side. The decrypt benchmarks count the same way.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Each pass gets a new string from encrypt, so its allocation is part of the measured time, while
// the adapter is handed the same output string every time.
void BM_PlainEncrypt(benchmark::State& state) {
    PlainCipher cipher;
    const std::string payload = payloadOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::string wire = cipher.encrypt(payload);
        benchmark::DoNotOptimize(wire.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_AdapterDecrypt(benchmark::State& state) {
    KXCryptoAdapter adapter;
    adapter.initSymmetricEncrypt(kalvexo::protocol::ENCRYPT_AES_128_CBC);
    const std::string payload = payloadOf(static_cast<size_t>(state.range(0)));
    std::string wire;
    // The adapter decrypts its own output, made once before the loop, so only decryption is timed.
    if (!adapter.symmetricEncrypt(payload, wire)) state.SkipWithError("encryption failed");
    std::string plain;
    for (auto _ : state) {
        if (!adapter.symmetricDecrypt(wire, plain)) state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PlainDecrypt(benchmark::State& state) {
    PlainCipher cipher;
    const std::string payload = payloadOf(static_cast<size_t>(state.range(0)));
    const std::string wire = cipher.encrypt(payload);
    for (auto _ : state) {
        std::string plain = cipher.decrypt(wire);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_BareAesEncrypt(benchmark::State& state) {
    PlainCipher cipher;
    const std::string payload = payloadOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cipher.aesEncrypt(payload));
        // Only the returned length reaches DoNotOptimize; this makes the compiler treat the
        // ciphertext written to the cipher's buffer as observed too.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_BareAesDecrypt(benchmark::State& state) {
    PlainCipher cipher;
    const std::string payload = payloadOf(static_cast<size_t>(state.range(0)));
    const size_t length = cipher.aesEncrypt(payload);
    // An exact-length copy, so the timed input does not depend on the cipher's reused buffer.
    std::vector<unsigned char> bytes(length);
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(cipher.aesEncryptedBytes()), length);
    for (auto _ : state) {
        std::string plain = cipher.aesDecrypt(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_AesOpensslBase64Encrypt(benchmark::State& state) {
    PlainCipher cipher;
    const std::string payload = payloadOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::string wire = cipher.encryptOpensslBase64(payload);
        benchmark::DoNotOptimize(wire.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_AesOpensslBase64Decrypt(benchmark::State& state) {
    PlainCipher cipher;
    const std::string payload = payloadOf(static_cast<size_t>(state.range(0)));
    const std::string wire = cipher.encryptOpensslBase64(payload);
    // Checked once, untimed: this proves the padding arithmetic in decryptOpensslBase64 on the
    // very text the loop will decode.
    if (cipher.decryptOpensslBase64(wire) != payload) state.SkipWithError("round trip failed");
    for (auto _ : state) {
        std::string plain = cipher.decryptOpensslBase64(wire);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Every form runs at the same two sizes, so rates compare like with like. Both are multiples of
// 16, so padding adds a full block: 1040 and 65552 bytes of ciphertext.
BENCHMARK(BM_BareAesEncrypt)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_BareAesDecrypt)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_AesOpensslBase64Encrypt)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_AesOpensslBase64Decrypt)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_AdapterEncrypt)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_PlainEncrypt)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_AdapterDecrypt)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_PlainDecrypt)->Arg(1024)->Arg(64 * 1024);

}  // namespace
