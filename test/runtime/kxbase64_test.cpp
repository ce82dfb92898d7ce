/*
 * Runs KXBase64 and libb64 on the same input and compares their results byte for byte.
 * referenceEncode and referenceDecode wrap libb64, while encode and decode wrap the codec under
 * test, so the tests can compare plain strings. Fixed cases pin the line form first; seeded random
 * bytes, damaged texts and a sweep of byte values then widen the comparison. The last test holds
 * the Base64 calls of KXEncryptUtils to the same reference.
 */
#include "runtime/kxbase64.h"

#include <b64/decode.h>
#include <b64/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "runtime/kxencryptutils.h"

namespace kalvexo {
namespace {

// The engine's earlier codec, on libb64, kept as the reference: the new one must give the same
// characters and the same bytes for every input.
std::string referenceEncode(const std::string& bytes, bool lineBreaks) {
    // Four characters for each started group of three bytes; the buffer adds one "\n" per 72
    // characters and two spare. 54 bytes give 72 + 1 + 2 = 75, and the finished text takes 74.
    const size_t chars = 4 * ((bytes.size() + 2) / 3);
    std::string out(chars + chars / 72 + 2, '\0');
    base64::base64_encodestate state;
    base64::base64_init_encodestate(&state);
    char* cursor = &out[0];
    // The state carries an incomplete group from this call into the blockend call, which writes it
    // with its padding and the closing "\n". The cursor must advance in between, or the end would
    // overwrite the start.
    cursor += base64::base64_encode_block(bytes.data(), static_cast<int>(bytes.size()), cursor, &state);
    cursor += base64::base64_encode_blockend(cursor, &state);
    out.resize(static_cast<size_t>(cursor - out.data()));
    // 53 bytes make 72 characters ending in "=", and libb64 puts one "\n" behind them; the second
    // branch makes it two. 54 bytes already end in "\n\n" and stay as they are.
    if (!lineBreaks) {
        out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
    } else if (chars > 0 && chars % 72 == 0 && out.compare(out.size() - 2, 2, "\n\n") != 0) {
        // libb64 breaks a line only behind a whole group; the padded last one needs its own.
        out.insert(out.size() - 1, 1, '\n');
    }
    return out;
}

std::string referenceDecode(const std::string& text) {
    // Four characters carry three bytes, so the text's own size is room enough; the extra byte
    // keeps the buffer non-empty for an empty text.
    std::string out(text.size() + 1, '\0');
    base64::base64_decodestate state;
    base64::base64_init_decodestate(&state);
    const int length = base64::base64_decode_block(text.data(), static_cast<int>(text.size()), &out[0], &state);
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string encode(const std::string& bytes, bool lineBreaks) {
    return KXBase64::encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), lineBreaks);
}

std::string decode(const std::string& text) {
    std::string out(KXBase64::decodeBound(text.size()), '\0');
    const size_t length =
        KXBase64::decode(text.data(), text.size(), reinterpret_cast<unsigned char*>(&out[0]));
    // Checked before the resize, which would make both sizes agree and hide a decodeBound that is
    // too small.
    EXPECT_LE(length, out.size());
    out.resize(length);
    return out;
}

// Takes one draw per byte from the caller's generator, so a fixed seed repeats the same bytes and
// successive calls continue the sequence.
std::string randomBytes(std::mt19937& generator, size_t length) {
    std::string out(length, '\0');
    for (char& c : out) c = static_cast<char>(generator() & 0xff);
    return out;
}

TEST(KXBase64Test, KnownForms) {
    struct Case {
        std::string bytes;
        bool lineBreaks;
        std::string text;
    };
    // 53 bytes of 0xff are 17 whole groups, or 68 slashes, plus two bytes that become "//8=": 70
    // slashes and "8=". 55 zero bytes fill one line of 72 and leave one byte for "AA==" on the
    // next.
    const Case cases[] = {
        {"", true, "\n"},
        {"", false, ""},
        {"f", true, "Zg==\n"},
        {"foobar", true, "Zm9vYmFy\n"},
        {"foob", false, "Zm9vYg=="},
        {std::string(54, '\xff'), true, std::string(72, '/') + "\n\n"},
        {std::string(53, '\xff'), true, std::string(70, '/') + "8=\n\n"},
        {std::string(55, '\0'), true, std::string(72, 'A') + "\nAA==\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, encode(c.bytes, c.lineBreaks));
        EXPECT_EQ(c.bytes, decode(c.text));
    }
}

TEST(KXBase64Test, EncodesAsLibb64ForEveryLength) {
    std::mt19937 generator(7);
    std::vector<size_t> lengths;
    // These lengths meet each remainder by three and the full lines at 54, 108 and 162 bytes.
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {1000u, 4095u, 4096u, 4097u, 65536u}) lengths.push_back(n);
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        const std::string bytes = randomBytes(generator, n);
        for (bool lineBreaks : {true, false}) {
            const std::string text = encode(bytes, lineBreaks);
            ASSERT_EQ(referenceEncode(bytes, lineBreaks), text);
            // The predicted length has to include padding and line breaks: 54 bytes count 74 with
            // breaks and 72 without.
            ASSERT_EQ(KXBase64::encodedLength(n, lineBreaks), text.size());
            ASSERT_EQ(bytes, decode(text));
            ASSERT_EQ(bytes, referenceDecode(text));
        }
    }
}

// Texts of the alphabet with foreign characters, "=" and line breaks anywhere, and groups cut short.
TEST(KXBase64Test, DecodesArbitraryTextsAsLibb64) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 generator(11);
    for (int round = 0; round < 4000; ++round) {
        const size_t length = generator() % 401;
        // About a quarter of the rounds stay free of foreign characters; the others mix in up to
        // 299 per thousand.
        const unsigned foreignPerMille = generator() % 4 == 0 ? 0 : generator() % 300;
        std::string text(length, '\0');
        for (char& c : text) {
            if (generator() % 1000 < foreignPerMille) {
                const unsigned pick = generator() % 4;
                c = pick == 0 ? '=' : pick == 1 ? '\n' : static_cast<char>(generator() & 0xff);
            } else {
                c = kAlphabet[generator() % 64];
            }
        }
        SCOPED_TRACE(text);
        ASSERT_EQ(referenceDecode(text), decode(text));
    }
    // The line form with a few characters replaced or inserted, so whole lines and broken ones mix.
    for (int round = 0; round < 2000; ++round) {
        std::string text = encode(randomBytes(generator, generator() % 700), true);
        // Makes zero to three edits. The emptiness check keeps the modulo below from dividing by
        // zero.
        for (unsigned edits = generator() % 4; edits > 0 && !text.empty(); --edits) {
            const size_t at = generator() % text.size();
            const unsigned pick = generator() % 4;
            const char c = pick == 0 ? '=' : pick == 1 ? '\n' : static_cast<char>(generator() & 0xff);
            if (generator() % 2) {
                text[at] = c;
            } else {
                text.insert(at, 1, c);
            }
        }
        SCOPED_TRACE(text);
        ASSERT_EQ(referenceDecode(text), decode(text));
    }
}

// Every byte value at every position of a block, so that each lane of a wide decoder is checked
// for every character it must take or skip.
TEST(KXBase64Test, EveryByteAtEveryPosition) {
    // 48 and 24 bytes are multiples of three, so neither part is padded and the two join into one
    // valid text of 64 + 32 = 96 characters.
    const std::string valid = encode(std::string(48, '\x5a'), false) + encode(std::string(24, '\xa7'), false);
    for (int c = 0; c < 256; ++c) {
        for (size_t at = 0; at < 70; ++at) {
            std::string text = valid;
            text[at] = static_cast<char>(c);
            SCOPED_TRACE(testing::Message() << "byte " << c << " at " << at);
            ASSERT_EQ(referenceDecode(text), decode(text));
        }
    }
}

TEST(KXBase64Test, EncryptUtilsKeepTheirContract) {
    const std::string bytes = "any bytes \x01\x02";
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<int32_t>(bytes.size());
    EXPECT_EQ(referenceEncode(bytes, true), KXEncryptUtils::b64Encode(data, size, 0));
    EXPECT_EQ(referenceEncode(bytes, false), KXEncryptUtils::b64Encode(data, size, 1));
    EXPECT_EQ("", KXEncryptUtils::b64Encode(nullptr, 3, 0));

    unsigned char* decoded = nullptr;
    int32_t decodedLength = -1;
    // An empty text still yields an array with length 0. The caller owns it and releases it with
    // delete[] before the pointer is reused below.
    KXEncryptUtils::b64Decode("", &decoded, &decodedLength);
    ASSERT_NE(nullptr, decoded);
    EXPECT_EQ(0, decodedLength);
    delete[] decoded;
    KXEncryptUtils::b64Decode(referenceEncode(bytes, true), &decoded, &decodedLength);
    ASSERT_NE(nullptr, decoded);
    EXPECT_EQ(bytes, std::string(reinterpret_cast<char*>(decoded), static_cast<size_t>(decodedLength)));
    delete[] decoded;
}

}  // namespace
}  // namespace kalvexo
