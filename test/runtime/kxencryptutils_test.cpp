/*
 * Checks the ciphers, Base64, key generation, RSA wrapping and digests of KXEncryptUtils against
 * command-line tools. Inputs are mostly seeded random bytes written to a temporary folder, and
 * results are compared as hex or text. The AES tests work on an object that must be given a key
 * before it encrypts or decrypts, while the other operations are static calls. Results arrive in
 * arrays the caller must release, which OutBuffer does, and a refused call must leave its pointer
 * and length as they were.
 */
#include "runtime/kxencryptutils.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "support/kxtestbytes.h"
#include "support/kxtestcommand.h"
#include "support/kxtestopenssl.h"
#include "support/kxtesttempdir.h"

// Every expected byte comes from an independent implementation: the openssl, base64, md5sum and
// sha256sum command-line tools, run on files in a temporary folder.

namespace kalvexo {
namespace {

using test::hex;
using test::randomBytes;
using test::runChecked;
using test::shellQuoted;
using test::unhex;

// The pointer looks into the string and is valid only while that string lives. A temporary lasts
// until the end of the full expression, which is enough for a call's argument.
const unsigned char* bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}
int32_t size32(const std::string& text) { return static_cast<int32_t>(text.size()); }

// Receives a handed-out buffer. The sentinels show whether a failed call touched it.
struct OutBuffer {
    unsigned char* data = nullptr;
    // -1 rather than 0, since 0 is a valid length for an empty result.
    int32_t length = -1;
    // Releases the array when the test leaves the scope. The struct holds one array at a time, so
    // a second successful call into the same object would lose the first.
    ~OutBuffer() { delete[] data; }
    bool untouched() const { return data == nullptr && length == -1; }
    // Uses the length, so zero bytes inside the data survive. Call it only after a success: the
    // sentinel -1 would turn into a huge size.
    std::string str() const {
        return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
};

std::string encryptWith(KXEncryptUtils& utils, const std::string& plain) {
    OutBuffer out;
    // A failure is recorded without stopping, since gtest's ASSERT macros cannot be used in a
    // function that returns a value; the caller then gets "".
    EXPECT_TRUE(utils.symmetricEncrypt(bytes(plain), size32(plain), &out.data, &out.length));
    return out.data ? out.str() : "";
}

class KXEncryptUtilsTest : public ::testing::Test {
protected:
    test::TempDir mDir;
    // gtest builds a new fixture for each test, so no key or vector carries over from one test to
    // another.
    std::unique_ptr<KXEncryptUtils> mUtils = KXEncryptUtils::createInstance();
};

struct AesCase {
    const char* cipher;
    int32_t keyLength;
    // A member pointer lets both key sizes run through the same loop.
    bool (KXEncryptUtils::*init)(const unsigned char*, int32_t);
};
const AesCase kAesCases[] = {
    {"aes-128-cbc", 16, &KXEncryptUtils::initAES128cbc},
    {"aes-256-cbc", 32, &KXEncryptUtils::initAES256cbc},
};

TEST_F(KXEncryptUtilsTest, SymmetricCipherMatchesOpenSslAndRoundTrips) {
    for (const AesCase& aes : kAesCases) {
        // A key longer than needed: only its first 16 or 32 bytes count.
        const std::string key = randomBytes(40, 7);
        ASSERT_TRUE((mUtils.get()->*aes.init)(bytes(key), size32(key))) << aes.cipher;
        for (size_t length : {0, 1, 15, 16, 17, 100, 1000}) {
            SCOPED_TRACE(std::string(aes.cipher) + " plaintext of " + std::to_string(length) + " bytes");
            const std::string plain = randomBytes(length, static_cast<uint32_t>(length));
            const std::string cipher = encryptWith(*mUtils, plain);
            // Padding adds 1 to 16 bytes, so a plaintext that fills its last block gains a whole
            // one: 15 bytes become 16, 16 become 32 and 17 become 32.
            EXPECT_EQ(cipher.size(), length / 16 * 16 + 16);
            EXPECT_EQ(hex(cipher),
                      hex(test::opensslEncrypt(mDir, aes.cipher, key.substr(0, aes.keyLength), plain)));
            // Each message restarts from the vector: no chaining from one call into the next.
            EXPECT_EQ(hex(encryptWith(*mUtils, plain)), hex(cipher));

            OutBuffer back;
            ASSERT_TRUE(mUtils->symmetricDecrypt(bytes(cipher), size32(cipher), &back.data, &back.length));
            EXPECT_EQ(back.str(), plain);
            // The byte read here lies one past the plaintext, so the array must be at least length
            // + 1 long. The reported length does not count it.
            EXPECT_EQ(back.data[back.length], 0) << "terminator after the plaintext";
        }
    }
}

TEST_F(KXEncryptUtilsTest, InitVectorIsASettingWithTheDeploymentDefault) {
    EXPECT_STREQ(KXEncryptUtils::kDefaultInitVector, "5831904726159384");
    const std::string key = randomBytes(16, 3);
    const std::string plain = "payload under another vector";
    // The vector must be exactly one AES block of 16 characters; 15 and 17 are both refused.
    EXPECT_FALSE(mUtils->setInitVector("012345678901234"));
    EXPECT_FALSE(mUtils->setInitVector("01234567890123456"));
    ASSERT_TRUE(mUtils->setInitVector("0123456789abcdef"));
    ASSERT_TRUE(mUtils->initAES128cbc(bytes(key), 16));
    EXPECT_EQ(hex(encryptWith(*mUtils, plain)),
              hex(test::opensslEncrypt(mDir, "aes-128-cbc", key, plain, "0123456789abcdef")));
}

TEST_F(KXEncryptUtilsTest, ReKeyingToTheOtherSizeLosesOldCiphertexts) {
    const std::string key = randomBytes(32, 11);
    const std::string plain = "sixteen+ bytes of plaintext";
    ASSERT_TRUE(mUtils->initAES128cbc(bytes(key), 16));
    const std::string cipher = encryptWith(*mUtils, plain);
    // Same leading key bytes, other size: a different cipher.
    ASSERT_TRUE(mUtils->initAES256cbc(bytes(key), 32));
    OutBuffer back;
    // Decryption with the wrong key can end in well-formed padding by chance, so success alone
    // proves nothing. The test accepts a refusal or a different text.
    if (mUtils->symmetricDecrypt(bytes(cipher), size32(cipher), &back.data, &back.length)) {
        EXPECT_NE(back.str(), plain);
    }
}

TEST_F(KXEncryptUtilsTest, DecryptionRefusesBadInputAndHandsOutNothing) {
    const std::string key = randomBytes(16, 5);
    ASSERT_TRUE(mUtils->initAES128cbc(bytes(key), 16));
    // 20 bytes are padded with 12 more to two blocks, 32 bytes in all.
    const std::string valid = encryptWith(*mUtils, std::string(20, 'x'));
    ASSERT_EQ(valid.size(), 32u);
    // One block whose plaintext ends in 0x00: never valid PKCS#7 padding.
    const std::string badPadding = test::opensslEncrypt(mDir, "aes-128-cbc", key, std::string(15, 'p') + '\0',
                                                        KXEncryptUtils::kDefaultInitVector, "-nopad");
    // With -nopad the tool encrypts the 16 bytes as they stand; normal padding would have made 32.
    ASSERT_EQ(badPadding.size(), 16u);
    std::string flipped = valid;
    // Changing one byte of the last cipher block garbles all 16 plaintext bytes of that block, the
    // padding included.
    flipped[31] = static_cast<char>(flipped[31] ^ 0x5a);

    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"17 bytes", valid.substr(0, 17)},
        {"bad padding", badPadding},
        {"no bytes", ""},
        {"damaged last block", flipped},
    };
    for (const auto& c : cases) {
        OutBuffer out;
        EXPECT_FALSE(mUtils->symmetricDecrypt(bytes(c.input), size32(c.input), &out.data, &out.length))
            << c.name;
        EXPECT_TRUE(out.untouched()) << c.name;
    }
}

TEST_F(KXEncryptUtilsTest, NothingWorksWithoutASetUp) {
    const std::string plain = "abc";
    const std::string key = randomBytes(32, 9);
    // Tries each operation that needs a key. One OutBuffer serves both calls because neither may
    // hand anything out.
    auto expectNoSetUp = [&](const char* when) {
        OutBuffer out;
        EXPECT_FALSE(mUtils->symmetricEncrypt(bytes(plain), 3, &out.data, &out.length)) << when;
        EXPECT_FALSE(mUtils->symmetricDecrypt(bytes(key), 16, &out.data, &out.length)) << when;
        EXPECT_TRUE(out.untouched()) << when;
        EXPECT_EQ(mUtils->aesEncrypt(plain, 0), "") << when;
    };
    expectNoSetUp("new object");
    // Tearing down an object that was not set up counts as success.
    EXPECT_TRUE(mUtils->unInitAES128cbc());
    EXPECT_TRUE(mUtils->unInitAES256cbc());

    ASSERT_TRUE(mUtils->initAES256cbc(bytes(key), 32));
    EXPECT_TRUE(mUtils->unInitAES128cbc());  // either tear-down releases either size
    expectNoSetUp("after tear-down");

    // A key shorter than the cipher's is refused, and the refused set-up leaves no cipher behind.
    ASSERT_TRUE(mUtils->initAES128cbc(bytes(key), 16));
    // A working AES-128 cipher is in place at this point. If the refusal merely returned false,
    // that old cipher would go on encrypting and the next check would fail.
    EXPECT_FALSE(mUtils->initAES256cbc(bytes(key), 16));
    expectNoSetUp("after a refused AES-256 set-up");
    EXPECT_FALSE(mUtils->initAES128cbc(bytes(key), 15));
    EXPECT_FALSE(mUtils->initAES128cbc(nullptr, 16));
    expectNoSetUp("after a refused AES-128 set-up");
}

TEST_F(KXEncryptUtilsTest, TextCipherRoundTripsInBothLineForms) {
    EXPECT_EQ(mUtils->aesEncrypt("", 0), "");
    EXPECT_EQ(mUtils->aesDecrypt(""), "");
    const std::string key = randomBytes(32, 21);
    ASSERT_TRUE(mUtils->initAES256cbc(bytes(key), 32));
    // Empty text stays empty even with a key set, although padding alone would have produced one
    // block.
    EXPECT_EQ(mUtils->aesEncrypt("", 1), "");

    // A plaintext whose ciphertext ends in a zero byte must survive Base64 and back.
    std::string endsInZero;
    // About one ciphertext in 256 ends in a zero byte, so 10000 candidates are ample.
    for (int i = 0; endsInZero.empty() && i < 10000; ++i) {
        const std::string candidate = "candidate " + std::to_string(i);
        if (encryptWith(*mUtils, candidate).back() == '\0') endsInZero = candidate;
    }
    // Without this check an empty string would slip into the list below and the zero-byte case
    // would go untested.
    ASSERT_FALSE(endsInZero.empty());

    // The explicit length 12 keeps both zero bytes; without it the string would end after "zero".
    const std::string texts[] = {"short", std::string("zero\0inside\0", 12), randomBytes(300, 2), endsInZero};
    for (const std::string& text : texts) {
        const std::string wrapped = mUtils->aesEncrypt(text, 0);
        const std::string flat = mUtils->aesEncrypt(text, 1);
        EXPECT_EQ(wrapped.back(), '\n');
        EXPECT_EQ(flat.find('\n'), std::string::npos);
        EXPECT_EQ(mUtils->aesDecrypt(wrapped), text);
        EXPECT_EQ(mUtils->aesDecrypt(flat), text);
    }
    // The 14 letters carry only 10 whole bytes of Base64, less than one cipher block.
    EXPECT_EQ(mUtils->aesDecrypt("not a ciphertext"), "");
}

TEST_F(KXEncryptUtilsTest, Base64EncodingHasTheSeventyTwoColumnLineForm) {
    // 54 bytes fill a line of 72 characters, so the lengths sit on both sides of one full line (53
    // to 55) and of two (107 to 109).
    for (size_t length : {0, 1, 2, 3, 53, 54, 55, 107, 108, 109, 1000}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::string data = randomBytes(length, static_cast<uint32_t>(length) + 100);
        const std::string file = shellQuoted(mDir.write("data.bin", data));
        const std::string flat = runChecked("base64 -w 0 " + file);
        // The tool wraps the same way but adds no second "\n" behind a full last line (nor one to "").
        std::string lined = runChecked("base64 -w 72 " + file);
        // Lengths 53 and 54 give 72 characters, 107 and 108 give 144, and each needs the second
        // "\n". Length 0 also passes the test, as 0 % 72 is 0, and gets its only "\n" here.
        if (flat.size() % 72 == 0) lined += "\n";

        EXPECT_EQ(KXEncryptUtils::b64Encode(bytes(data), size32(data), 1), flat);
        EXPECT_EQ(KXEncryptUtils::b64Encode(bytes(data), size32(data), 0), lined);
        EXPECT_EQ(KXEncryptUtils::b64Encode(bytes(data), size32(data), 2), lined);
    }
    const std::string full = KXEncryptUtils::b64Encode(bytes(std::string(54, 'a')), 54, 0);
    EXPECT_EQ(full.size(), 74u);
    EXPECT_EQ(full.substr(72), "\n\n");
    // A null pointer with length 0 counts as empty data and gets the empty text's usual form.
    EXPECT_EQ(KXEncryptUtils::b64Encode(nullptr, 0, 0), "\n");
    EXPECT_EQ(KXEncryptUtils::b64Encode(nullptr, 0, 1), "");
}

TEST_F(KXEncryptUtilsTest, Base64DecodingSkipsForeignCharactersAndKeepsTrailingZeros) {
    const std::string data = randomBytes(500, 77);
    const std::string file = shellQuoted(mDir.write("data.bin", data));
    // In the foreign-character row "QUJDRE=" remains. "QUJD" is "ABC"; "R" and "E" carry 12 bits,
    // of which the first 8 are "D" and the other 4 are dropped.
    const struct {
        const char* name;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"76-column lines", runChecked("base64 " + file), data},
        {"one line", runChecked("base64 -w 0 " + file), data},
        {"foreign characters", "Q U\tJ*D\r\nR!E=", "ABCD"},
        {"zeros at the end", "QUJDAAAA", std::string("ABC\0\0\0", 6)},
        {"no text", "", ""},
    };
    for (const auto& c : cases) {
        OutBuffer out;
        KXEncryptUtils::b64Decode(c.text, &out.data, &out.length);
        ASSERT_NE(out.data, nullptr) << c.name;  // also for no text: an array to release
        // Comparing by the reported length makes lost trailing zeros visible; a comparison up to
        // the first zero byte would miss them.
        EXPECT_EQ(hex(out.str()), hex(c.bytes)) << c.name;
    }
}

TEST_F(KXEncryptUtilsTest, SymmetricKeysHaveNoZeroByte) {
    for (int32_t length : {16, 32}) {
        std::set<std::string> seen;
        // 32-byte draws hold a zero byte about one time in eight, so the redraw path runs here.
        for (int i = 0; i < 300; ++i) {
            OutBuffer key;
            // The generator returns no length, so the test sets it for str() to use.
            key.length = length;
            ASSERT_TRUE(KXEncryptUtils::generateSymmetricKey(&key.data, length));
            const std::string text = key.str();
            EXPECT_EQ(text.find('\0'), std::string::npos) << hex(text);
            EXPECT_EQ(key.data[length], 0) << "terminator";
            seen.insert(text);
        }
        // Random keys of 16 or more bytes practically cannot repeat in 300 draws, so a smaller set
        // means that the generator returned the same key twice.
        EXPECT_EQ(seen.size(), 300u);
    }
    OutBuffer none;
    EXPECT_FALSE(KXEncryptUtils::generateSymmetricKey(&none.data, -1));
    // The length was not passed in, so only the pointer can show a change here.
    EXPECT_TRUE(none.untouched());
}

// Adds key files that are made once and shared by the suite's tests through sDir, since generating
// RSA keys is slow.
class KXEncryptUtilsRsaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sDir = new test::TempDir();
        test::makeRsaKeyFiles(*sDir);
        // The EC private key has to exist before the next command can derive its public half from
        // it.
        runChecked("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                   shellQuoted(sDir->file("ec.pem")));
        runChecked("openssl pkey -in " + shellQuoted(sDir->file("ec.pem")) + " -pubout -out " +
                   shellQuoted(sDir->file("ecpub.pem")));
    }
    static void TearDownTestSuite() {
        delete sDir;
        sDir = nullptr;
    }
    // Reads a whole key file as text; the folder exists only between the suite's set-up and
    // tear-down.
    static std::string pem(const char* name) { return test::TempDir::read(sDir->file(name)); }

    static bool encrypt(const std::string& key, const std::string& data, OutBuffer& out) {
        return KXEncryptUtils::encryptByRSAPublicKey(key.data(), size32(key), bytes(data), size32(data),
                                                     &out.data, &out.length);
    }

    static test::TempDir* sDir;
};
test::TempDir* KXEncryptUtilsRsaTest::sDir = nullptr;

TEST_F(KXEncryptUtilsRsaTest, WrapsDataThatThePrivateKeyRecovers) {
    const std::string publicKey = pem("public.pem");
    // 245 is the longest input: PKCS#1 v1.5 padding takes at least 11 of the 256 bytes of a
    // 2048-bit key.
    for (size_t length : {1, 16, 32, 245}) {
        const std::string data = randomBytes(length, static_cast<uint32_t>(length));
        OutBuffer out;
        ASSERT_TRUE(encrypt(publicKey, data, out)) << length;
        ASSERT_EQ(out.length, 256);
        // The padding holds random bytes, so two ciphertexts of the same data differ. The test
        // therefore decrypts with the private key instead of comparing ciphertexts.
        EXPECT_EQ(hex(test::opensslRsaDecrypt(*sDir, sDir->file("private.pem"), out.str())), hex(data))
            << length;
    }
}

TEST_F(KXEncryptUtilsRsaTest, RefusesLongDataAndKeysThatAreNoRsaSubjectPublicKeyInfo) {
    const std::string publicKey = pem("public.pem");
    // 246 bytes is one more than fits. The EC key is a well-formed public-key block of the
    // accepted form, so it is refused only if the key's type is checked as well.
    const struct {
        const char* name;
        std::string key;
        std::string data;
    } cases[] = {
        {"246 bytes of data", publicKey, std::string(246, 'd')},
        {"PKCS#1 RSA public-key block", pem("pkcs1.pem"), "key"},
        {"EC public key", pem("ecpub.pem"), "key"},
        {"private key", pem("private.pem"), "key"},
        {"cut-off block", publicKey.substr(0, publicKey.size() / 2), "key"},
        {"no PEM", "just some text", "key"},
        {"empty text", "", "key"},
    };
    for (const auto& c : cases) {
        OutBuffer out;
        EXPECT_FALSE(encrypt(c.key, c.data, out)) << c.name;
        EXPECT_TRUE(out.untouched()) << c.name;
    }
}

TEST_F(KXEncryptUtilsTest, DigestsAreBase64OfTheToolsHexDigests) {
    // Base64 turns 16 bytes into 4 * 6 = 24 characters and 32 bytes into 4 * 11 = 44, padding
    // included and without a line break.
    const struct {
        KXHashType type;
        const char* tool;
        size_t digestLength;  // bytes
        size_t base64Length;
    } kinds[] = {{KX_HASH_MD5, "md5sum", 16, 24}, {KX_HASH_SHA256, "sha256sum", 32, 44}};
    for (const std::string& data : {std::string(), std::string("abc"), randomBytes(1000, 4)}) {
        const std::string file = shellQuoted(mDir.write("data.bin", data));
        for (const auto& kind : kinds) {
            // The tools print the hex digest first and the file name behind it, so only the first
            // 32 or 64 characters are taken.
            const std::string digest =
                unhex(runChecked(std::string(kind.tool) + " " + file).substr(0, 2 * kind.digestLength));
            const std::string expected =
                runChecked("base64 -w 0 " + shellQuoted(mDir.write("digest.bin", digest)));
            std::string out;
            ASSERT_TRUE(KXEncryptUtils::calculateDataHash(bytes(data), size32(data), kind.type, out));
            EXPECT_EQ(out, expected) << kind.tool << " of " << data.size() << " bytes";
            EXPECT_EQ(out.size(), kind.base64Length);
        }
    }
    std::string out = "unchanged";
    // An unknown hash type is refused, and the caller's string must keep its old content.
    EXPECT_FALSE(KXEncryptUtils::calculateDataHash(bytes(out), 3, static_cast<KXHashType>(2), out));
    EXPECT_EQ(out, "unchanged");
}

}  // namespace
}  // namespace kalvexo
