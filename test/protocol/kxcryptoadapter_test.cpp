/*
 * Checks KXCryptoAdapter, which draws a session key, encrypts payloads with it as Base64 text and
 * wraps the key under an RSA public key. The order of calls matters: initSymmetricEncrypt selects
 * a type and makes the key, the encrypt, decrypt and wrap calls use that state, and
 * unInitSymmetricEncrypt returns the adapter to passing payloads through. The tests unwrap the key
 * with the private key and compare the adapter's output with that of command-line tools. Others
 * cover failures, the initialization vector, and re-keying while other threads encrypt.
 */
#include "protocol/kxcryptoadapter.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/kxtestbytes.h"
#include "support/kxtestcommand.h"
#include "support/kxtestopenssl.h"
#include "support/kxtesttempdir.h"

// The session key is recovered the way the server does it (RSA-decrypting the wrapped key with the
// private key, here through `openssl pkeyutl`), and ciphertexts are checked against `openssl enc`.

namespace kalvexo {
namespace {

using test::hex;
using test::randomBytes;
using test::runChecked;
using test::shellQuoted;

// Straight libcrypto, to find a payload whose AES-128-CBC ciphertext ends in a zero byte.
bool aes128EndsInZeroByte(const std::string& key, const std::string& plain) {
    // The deleter frees the context on return, including when one of the checks below has failed.
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes, so 16 spare bytes are enough for any length.
    std::vector<unsigned char> out(plain.size() + 16);
    int written = 0;
    int tail = 0;
    // Must be the vector the adapter uses by default, or a payload found here would not end in a
    // zero byte when the adapter encrypts it.
    const auto* iv = reinterpret_cast<const unsigned char*>(KXEncryptUtils::kDefaultInitVector);
    EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), iv),
              1);
    EXPECT_EQ(EVP_EncryptUpdate(context.get(), out.data(), &written,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())),
              1);
    // Final writes the padded last block after the bytes Update produced. For the 7 bytes of
    // "frame 0", Update writes 0 and Final 16, so the byte tested below is at index 15.
    EXPECT_EQ(EVP_EncryptFinal_ex(context.get(), out.data() + written, &tail), 1);
    return out[static_cast<size_t>(written + tail) - 1] == 0;
}

// Lengths of the "\n"-terminated lines; a text not ending in "\n" adds -1.
std::vector<int> lineLengths(const std::string& text) {
    // For example, "ab\ncd" gives {2, -1}: the unfinished "cd" shows up as -1 and not as its
    // length.
    std::vector<int> lengths;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lengths.push_back(static_cast<int>(end - start));
    }
    if (start != text.size()) lengths.push_back(-1);
    return lengths;
}

// The RSA key files are made once and shared through the static members, while GoogleTest builds a
// new fixture object for each test, so every test starts with a fresh adapter and its own working
// directory.
class KXCryptoAdapterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sKeys = new test::TempDir();
        test::makeRsaKeyFiles(*sKeys);
        // Read once into memory, since the adapter takes the PEM text and not a path.
        sPublicKey = new std::string(test::TempDir::read(sKeys->file("public.pem")));
    }
    static void TearDownTestSuite() {
        delete sPublicKey;
        delete sKeys;
    }

    // The session key as the server recovers it from the wrapped form.
    std::string sessionKey() {
        // Needs a type with a cipher to be set up first, otherwise the wrapped text is empty and
        // the check below fails. Calling it again before the next initSymmetricEncrypt recovers
        // the same key, though the wrapping is done anew.
        const std::string wrapped = mAdapter.encryptByRSAPublicKey(*sPublicKey);
        EXPECT_FALSE(wrapped.empty());
        return test::opensslRsaDecrypt(mDir, sKeys->file("private.pem"), toolUnbase64(wrapped));
    }

    // Base64 through the tool: 76-column lines, unlike the adapter's 72.
    std::string toolBase64(const std::string& bytes) {
        return runChecked("base64 " + shellQuoted(mDir.write("b64.bin", bytes)));
    }
    std::string toolUnbase64(const std::string& text) {
        return runChecked("base64 -d " + shellQuoted(mDir.write("b64.txt", text)));
    }

    // For payloads that are expected to encrypt; the refusal cases call symmetricEncrypt directly
    // to see its result.
    std::string encrypt(const std::string& payload) {
        std::string out;
        EXPECT_TRUE(mAdapter.symmetricEncrypt(payload, out));
        return out;
    }

    static test::TempDir* sKeys;
    static std::string* sPublicKey;
    test::TempDir mDir;
    KXCryptoAdapter mAdapter;
};
test::TempDir* KXCryptoAdapterTest::sKeys = nullptr;
std::string* KXCryptoAdapterTest::sPublicKey = nullptr;

// Ties the adapter's type number to the tool's cipher name and to the key size that cipher
// requires.
struct TypeCase {
    protocol::EncryptType type;
    const char* cipher;
    size_t keyLength;
};
const TypeCase kTypes[] = {
    {protocol::ENCRYPT_AES_128_CBC, "aes-128-cbc", 16},
    {protocol::ENCRYPT_AES_256_CBC, "aes-256-cbc", 32},
};

// The states differ in how they are reached but must behave alike: encrypting returns false and
// leaves the output as it was, decrypting copies its input, and there is no key to wrap. Tearing
// down succeeds even if nothing was set up.
TEST_F(KXCryptoAdapterTest, WithoutACipherPayloadsPassThroughAndNothingEncrypts) {
    const struct {
        const char* name;
        std::function<void(KXCryptoAdapter&)> reach;
    } states[] = {
        {"new adapter", [](KXCryptoAdapter&) {}},
        {"type 0", [](KXCryptoAdapter& a) { EXPECT_TRUE(a.initSymmetricEncrypt(protocol::ENCRYPT_NONE)); }},
        {"negative type", [](KXCryptoAdapter& a) { EXPECT_TRUE(a.initSymmetricEncrypt(-1)); }},
        {"torn down after type 2",
         [](KXCryptoAdapter& a) {
             EXPECT_TRUE(a.initSymmetricEncrypt(protocol::ENCRYPT_AES_256_CBC));
             EXPECT_TRUE(a.unInitSymmetricEncrypt());
         }},
    };
    // Random bytes and not Base64 text, so a decoding step in the pass-through path would change
    // them.
    const std::string payload = randomBytes(100, 1);
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        KXCryptoAdapter adapter;
        state.reach(adapter);
        std::string out = "untouched";
        EXPECT_FALSE(adapter.symmetricEncrypt(payload, out));
        EXPECT_EQ(out, "untouched");
        ASSERT_TRUE(adapter.symmetricDecrypt(payload, out));
        EXPECT_EQ(out, payload);
        ASSERT_TRUE(adapter.symmetricDecrypt("", out));
        EXPECT_EQ(out, "");
        EXPECT_EQ(adapter.encryptByRSAPublicKey(*sPublicKey), "");
        EXPECT_TRUE(adapter.unInitSymmetricEncrypt());
    }
}

TEST_F(KXCryptoAdapterTest, SessionCipherMatchesOpenSslBothWays) {
    for (const TypeCase& t : kTypes) {
        SCOPED_TRACE(t.cipher);
        ASSERT_TRUE(mAdapter.initSymmetricEncrypt(t.type));
        const std::string key = sessionKey();
        ASSERT_EQ(key.size(), t.keyLength);
        // The session key holds no zero byte, so code that treats it as a C string still sees its
        // full length.
        EXPECT_EQ(key.find('\0'), std::string::npos);

        // The 16-byte payload fills a block exactly and so gains a whole block of padding, giving
        // 32 bytes. The 5000-byte one becomes 5008 bytes and spans many Base64 lines.
        for (size_t length : {1, 16, 100, 5000}) {
            SCOPED_TRACE(std::to_string(length) + " bytes");
            const std::string payload = randomBytes(length, static_cast<uint32_t>(length));
            const std::string reference = test::opensslEncrypt(mDir, t.cipher, key, payload);
            const std::string wire = encrypt(payload);
            // Compared after decoding, because the tool and the adapter break their lines at
            // different columns; hex keeps a mismatch readable.
            EXPECT_EQ(hex(toolUnbase64(wire)), hex(reference));

            std::string back;
            ASSERT_TRUE(mAdapter.symmetricDecrypt(wire, back));
            EXPECT_EQ(back, payload);
            // A peer's own Base64 line form decodes as well.
            ASSERT_TRUE(mAdapter.symmetricDecrypt(toolBase64(reference), back));
            EXPECT_EQ(back, payload);
        }

        // The input may also be the output.
        std::string inPlace = "encrypted and decrypted in place";
        // With one string as input and output, the adapter must finish reading before it replaces
        // the contents.
        ASSERT_TRUE(mAdapter.symmetricEncrypt(inPlace, inPlace));
        ASSERT_TRUE(mAdapter.symmetricDecrypt(inPlace, inPlace));
        EXPECT_EQ(inPlace, "encrypted and decrypted in place");
    }
}

// The whole wire text, line breaks included, against `openssl enc` and `base64 -w 72`: an empty
// payload is one padding block too, since a peer decrypts every payload of an encrypted frame.
TEST_F(KXCryptoAdapterTest, WireTextMatchesTheToolsForShortAndEmptyPayloads) {
    for (const TypeCase& t : kTypes) {
        SCOPED_TRACE(t.cipher);
        ASSERT_TRUE(mAdapter.initSymmetricEncrypt(t.type));
        const std::string key = sessionKey();
        for (size_t length : {0, 1, 15, 16, 17}) {
            SCOPED_TRACE(std::to_string(length) + " bytes");
            const std::string payload = randomBytes(length, static_cast<uint32_t>(length + 7));
            const std::string expected = runChecked(
                "base64 -w 72 " +
                shellQuoted(mDir.write("enc.bin", test::opensslEncrypt(mDir, t.cipher, key, payload))));
            // Lengths 0, 1 and 15 pad to one block: 16 bytes make 24 Base64 characters, plus a
            // line break is 25. Lengths 16 and 17 pad to 32 bytes, which make 44 characters plus
            // the break, 45.
            EXPECT_EQ(expected.size(), length < 16 ? 25u : 45u);
            // Old contents in the output show whether a successful call replaces them or appends
            // to them.
            std::string wire = "stale";
            ASSERT_TRUE(mAdapter.symmetricEncrypt(payload, wire));
            EXPECT_EQ(wire, expected);
            std::string back = "stale";
            ASSERT_TRUE(mAdapter.symmetricDecrypt(expected, back));
            EXPECT_EQ(back, payload);
        }
        // A frame that carries no payload at all has nothing to decrypt.
        std::string out = "stale";
        // An empty text succeeds even with a cipher active, whereas one encrypted block of padding
        // also decrypts to an empty payload. Both forms of "nothing" therefore have to be
        // accepted.
        ASSERT_TRUE(mAdapter.symmetricDecrypt("", out));
        EXPECT_EQ(out, "");
    }
}

TEST_F(KXCryptoAdapterTest, CiphertextEndingInAZeroByteRoundTrips) {
    ASSERT_TRUE(mAdapter.initSymmetricEncrypt(protocol::ENCRYPT_AES_128_CBC));
    const std::string key = sessionKey();
    std::string payload;
    // About one ciphertext in 256 ends in a zero byte, so 10000 candidates make failing to find
    // one practically impossible.
    for (int i = 0; payload.empty() && i < 10000; ++i) {
        const std::string candidate = "frame " + std::to_string(i);
        if (aes128EndsInZeroByte(key, candidate)) payload = candidate;
    }
    ASSERT_FALSE(payload.empty());
    // Key and vector stay the same between calls, so encrypting again gives the ciphertext the
    // search found. The trailing zero must survive as data; trimming it would leave 15 bytes,
    // which is not a whole block.
    EXPECT_EQ(toolUnbase64(encrypt(payload)).back(), '\0');
    std::string back;
    ASSERT_TRUE(mAdapter.symmetricDecrypt(encrypt(payload), back));
    EXPECT_EQ(back, payload);
}

TEST_F(KXCryptoAdapterTest, WireTextsHaveTheSeventyTwoColumnLineForm) {
    ASSERT_TRUE(mAdapter.initSymmetricEncrypt(protocol::ENCRYPT_AES_128_CBC));
    // 100 bytes pad to 112, which Base64 turns into 152 characters: 72 + 72 + 8.
    EXPECT_EQ(lineLengths(encrypt(std::string(100, 'p'))), (std::vector<int>{72, 72, 8}));
    for (const TypeCase& t : kTypes) {
        ASSERT_TRUE(mAdapter.initSymmetricEncrypt(t.type));
        // The wrapped size follows the RSA modulus and not the session key, so both types give the
        // same lines. Here 4 times 72 plus 56 is 344 characters, which carry 256 bytes.
        EXPECT_EQ(lineLengths(mAdapter.encryptByRSAPublicKey(*sPublicKey)),
                  (std::vector<int>{72, 72, 72, 72, 56}))
            << t.cipher;
    }
}

TEST_F(KXCryptoAdapterTest, EveryProvisionDrawsItsOwnKey) {
    ASSERT_TRUE(mAdapter.initSymmetricEncrypt(protocol::ENCRYPT_AES_128_CBC));
    // Has to be recovered before the next initSymmetricEncrypt, which replaces the key even though
    // the type stays the same.
    const std::string first = sessionKey();
    const std::string payload = "sent under the first session key";
    const std::string wire = encrypt(payload);
    ASSERT_TRUE(mAdapter.initSymmetricEncrypt(protocol::ENCRYPT_AES_128_CBC));
    const std::string second = sessionKey();
    EXPECT_EQ(second.size(), 16u);
    EXPECT_EQ(second.find('\0'), std::string::npos);
    EXPECT_NE(hex(first), hex(second));
    std::string back;
    // Decrypting under the wrong key usually fails on the padding, but random bytes can happen to
    // end in valid padding. Success is therefore allowed as long as the original payload does not
    // come back.
    if (mAdapter.symmetricDecrypt(wire, back)) {
        EXPECT_NE(back, payload);
    }
}

TEST_F(KXCryptoAdapterTest, DecryptionFailuresAreReportedAndLeaveTheOutputAlone) {
    ASSERT_TRUE(mAdapter.initSymmetricEncrypt(protocol::ENCRYPT_AES_256_CBC));
    const std::string key = sessionKey();
    // 40 bytes pad to 48, so the cuts at 17 and 47 bytes below both leave a partial block.
    const std::string valid = toolUnbase64(encrypt(std::string(40, 'v')));
    ASSERT_EQ(valid.size(), 48u);
    // One full block whose last byte is 0, encrypted without added padding. Valid padding ends in
    // a value from 1 to 16, so the block decrypts but the padding check must refuse it.
    const std::string badPadding = test::opensslEncrypt(mDir, "aes-256-cbc", key, std::string(15, 'p') + '\0',
                                                        KXEncryptUtils::kDefaultInitVector, "-nopad");
    // The lone line break decodes to no bytes and is an error, unlike the completely empty text,
    // which counts as a frame without a payload.
    const struct {
        const char* name;
        std::string wire;
    } cases[] = {
        {"17 bytes", toolBase64(valid.substr(0, 17))},
        {"47 bytes", toolBase64(valid.substr(0, 47))},
        {"bad padding", toolBase64(badPadding)},
        {"only a line break", "\n"},
        {"no Base64 at all", "%%%%"},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_FALSE(mAdapter.symmetricDecrypt(c.wire, out)) << c.name;
        EXPECT_EQ(out, "untouched") << c.name;
    }
}

TEST_F(KXCryptoAdapterTest, TypeWithoutACipherIsRecordedButNeitherEncryptsNorDecrypts) {
    // Initialization accepts type 3 although no cipher belongs to it. The adapter then refuses
    // work in both directions, even for empty text, where an adapter with no type would pass the
    // input through.
    ASSERT_TRUE(mAdapter.initSymmetricEncrypt(3));
    std::string out = "untouched";
    EXPECT_FALSE(mAdapter.symmetricEncrypt("payload", out));
    EXPECT_FALSE(mAdapter.symmetricDecrypt("cGF5bG9hZA==\n", out));
    EXPECT_FALSE(mAdapter.symmetricDecrypt("", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(mAdapter.encryptByRSAPublicKey(*sPublicKey), "");
    EXPECT_TRUE(mAdapter.unInitSymmetricEncrypt());
    // Teardown clears the recorded type, so decryption goes back to copying its input.
    ASSERT_TRUE(mAdapter.symmetricDecrypt("payload", out));
    EXPECT_EQ(out, "payload");
}

TEST_F(KXCryptoAdapterTest, KeyWrapNeedsAKeyAndAnRsaPublicKeyBlock) {
    ASSERT_TRUE(mAdapter.initSymmetricEncrypt(protocol::ENCRYPT_AES_128_CBC));
    const std::string pkcs1 = test::TempDir::read(sKeys->file("pkcs1.pem"));
    // The key in pkcs1.pem is refused too: the wrap takes the PEM form found in public.pem. A
    // refused key must leave the session key in place, which the successful wrap after the loop
    // confirms.
    for (const std::string& bad : {std::string(), std::string("no key here"), pkcs1}) {
        EXPECT_EQ(mAdapter.encryptByRSAPublicKey(bad), "") << bad;
    }
    EXPECT_NE(mAdapter.encryptByRSAPublicKey(*sPublicKey), "");
    EXPECT_TRUE(mAdapter.unInitSymmetricEncrypt());
    EXPECT_EQ(mAdapter.encryptByRSAPublicKey(*sPublicKey), "");
}

TEST_F(KXCryptoAdapterTest, InitVectorIsADeploymentSetting) {
    EXPECT_FALSE(mAdapter.setInitVector("too short"));
    // The vector has to be 16 characters, one AES block. It is set before the key is made here,
    // and initSymmetricEncrypt must not reset it.
    ASSERT_TRUE(mAdapter.setInitVector("0123456789abcdef"));
    ASSERT_TRUE(mAdapter.initSymmetricEncrypt(protocol::ENCRYPT_AES_128_CBC));
    const std::string payload = "under the deployment's own vector";
    EXPECT_EQ(hex(toolUnbase64(encrypt(payload))),
              hex(test::opensslEncrypt(mDir, "aes-128-cbc", sessionKey(), payload, "0123456789abcdef")));
}

// A sending thread encrypts while the connection thread re-keys: every result must be a whole
// ciphertext under one key (decodable, whole blocks) and nothing may touch a released key.
TEST_F(KXCryptoAdapterTest, EncryptionDuringReKeyingSeesOneWholeState) {
    ASSERT_TRUE(mAdapter.initSymmetricEncrypt(protocol::ENCRYPT_AES_128_CBC));
    std::atomic<bool> stop{false};
    std::atomic<int> encrypted{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 2; ++s) {
        senders.emplace_back([&] {
            const std::string payload(300, 's');
            while (!stop) {
                std::string out;
                // Encryption is refused while the other thread has type 0 set, so the sender just
                // tries again.
                if (!mAdapter.symmetricEncrypt(payload, out)) continue;
                unsigned char* raw = nullptr;
                int32_t rawLength = 0;
                KXEncryptUtils::b64Decode(out, &raw, &rawLength);
                // The decoder hands over an array the caller must free with delete[].
                std::unique_ptr<unsigned char[]> owned(raw);
                // 300 bytes pad to 304 under either key size, since both ciphers work in 16-byte
                // blocks. Another length would mean a damaged result.
                EXPECT_EQ(rawLength, 304);
                ++encrypted;
            }
        });
    }
    // Cycles through no cipher, a 16-byte key and a 32-byte key, so the key length changes under
    // the senders too. The last pass has i = 299, and 299 % 3 is 2, which leaves the 256-bit type
    // active; without that, the wait after the loop might not end.
    for (int i = 0; i < 300; ++i) {
        mAdapter.initSymmetricEncrypt(
            i % 3 == 0 ? protocol::ENCRYPT_NONE
                       : (i % 3 == 1 ? protocol::ENCRYPT_AES_128_CBC : protocol::ENCRYPT_AES_256_CBC));
        // Wrapping reads the current key while the senders use it, adding another reader beside
        // them.
        mAdapter.encryptByRSAPublicKey(*sPublicKey);
    }
    // The last state (type 2) encrypts: make sure the senders got through at least once.
    while (encrypted.load() == 0) std::this_thread::yield();
    // Must come before the joins, because the senders loop until they see it.
    stop = true;
    for (std::thread& sender : senders) sender.join();
}

}  // namespace
}  // namespace kalvexo
