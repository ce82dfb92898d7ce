/*
 * Tests CompressionZlib against zlib's one-shot functions, so neither direction is checked only by
 * its own counterpart. Output of compress is unpacked with referenceUncompress, and input for
 * decompress comes from referenceCompress. The failure tests preset the output string to a marker
 * and expect it unchanged, which fixes the rule that a refused call does not touch its output.
 */
#include "protocol/zlibcompressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "support/kxtestbytes.h"

namespace kalvexo {
namespace protocol {
namespace {

// zlib's one-shot calls are the reference for both directions.
std::string referenceCompress(const std::string& input) {
    // compressBound gives the largest size zlib can need for this input, so the call cannot run
    // out of room.
    uLongf size = compressBound(input.size());
    std::string out(size, '\0');
    EXPECT_EQ(Z_OK, ::compress(reinterpret_cast<Bytef*>(&out[0]), &size,
                               reinterpret_cast<const Bytef*>(input.data()), input.size()));
    out.resize(size);
    return out;
}

// expectedSize must be at least the original length, because uncompress fails with Z_BUF_ERROR
// when the buffer is too small.
std::string referenceUncompress(const std::string& input, size_t expectedSize) {
    std::string out(expectedSize, '\0');
    uLongf size = expectedSize;
    EXPECT_EQ(Z_OK, ::uncompress(reinterpret_cast<Bytef*>(&out[0]), &size,
                                 reinterpret_cast<const Bytef*>(input.data()), input.size()));
    out.resize(size);
    return out;
}

using test::randomBytes;

// Text that zlib shrinks about tenfold: the Part's old "factor 11" case, which must take one call.
std::string tenfoldText() {
    std::string s;
    // The fixed seed gives the same text on each run, and only 16 different numbers keep it
    // repetitive enough to shrink well.
    std::mt19937 gen(7);
    while (s.size() < 100000) s += "chat message number " + std::to_string(gen() % 16) + "; ";
    return s;
}

TEST(CompressionZlibTest, KindAndLifecycle) {
    CompressionZlib zlib;
    EXPECT_EQ(1, zlib.type());
    EXPECT_TRUE(zlib.init());
    // cleanup comes before the first use on purpose: compress and decompress must work afterwards
    // without another init.
    zlib.cleanup();
    std::string out;
    ASSERT_TRUE(zlib.compress(std::string(1000, 'a'), out));
    std::string back;
    ASSERT_TRUE(zlib.decompress(out, back));
    EXPECT_EQ(std::string(1000, 'a'), back);
}

// A zlib stream has a 2-byte header and a 4-byte checksum around its data, so very short inputs
// come out longer. Random bytes hold no repeats to exploit and do not shrink either.
TEST(CompressionZlibTest, CompressSucceedsOnlyWhenShorter) {
    struct Case {
        const char* label;
        std::string input;
        bool shrinks;
    } cases[] = {
        {"empty", "", false},
        {"one byte", "x", false},
        {"ten bytes", "0123456789", false},
        {"random 4 KiB", randomBytes(4096, 1), false},
        {"1000 identical bytes", std::string(1000, 'a'), true},
        {"tenfold text", tenfoldText(), true},
    };
    CompressionZlib zlib;
    for (const auto& c : cases) {
        std::string out = "untouched";
        const bool ok = zlib.compress(c.input, out);
        EXPECT_EQ(c.shrinks, ok) << c.label;
        if (ok) {
            EXPECT_LT(out.size(), c.input.size()) << c.label;
            EXPECT_EQ(c.input, referenceUncompress(out, c.input.size())) << c.label;
        } else {
            EXPECT_EQ("untouched", out) << c.label;
        }
    }
}

TEST(CompressionZlibTest, DecompressInflatesInOneCall) {
    CompressionZlib zlib;
    for (const std::string& original :
         {std::string(1000, 'a'), tenfoldText(), randomBytes(3000, 2), std::string(1, 'z')}) {
        const std::string packed = referenceCompress(original);
        std::string out;
        ASSERT_TRUE(zlib.decompress(packed, out)) << original.size();
        EXPECT_EQ(original, out);
    }
}

TEST(CompressionZlibTest, DecompressRefusesBadInput) {
    const std::string good = referenceCompress(tenfoldText());
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x55;
    std::string badChecksum = good;
    // The last byte belongs to the Adler-32 checksum. The data still inflates in full, so only the
    // comparison at the end of the stream can reject it.
    badChecksum.back() ^= 0x01;
    struct Case {
        const char* label;
        std::string input;
    } cases[] = {
        {"empty", ""},
        {"not a zlib stream", "this is plain text, not deflate"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"header only", good.substr(0, 2)},
        {"damaged body", flipped},
        {"bad checksum", badChecksum},
    };
    CompressionZlib zlib;
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_FALSE(zlib.decompress(c.input, out)) << c.label;
        EXPECT_EQ("untouched", out) << c.label;
    }
}

TEST(CompressionZlibTest, OutputBound) {
    const std::string original(100000, 'q');
    const std::string packed = referenceCompress(original);
    CompressionZlib zlib;
    EXPECT_EQ(CompressionZlib::kDefaultMaxOutputSize, zlib.maxOutputSize());

    // The bound is inclusive: 100000 bytes pass under bounds of 100000 and 100001 and are refused
    // under 99999. A refusal must not leave a partial result in out.
    struct Case {
        size_t bound;
        bool ok;
    } cases[] = {
        {original.size(), true}, {original.size() + 1, true}, {original.size() - 1, false}, {16, false}};
    for (const auto& c : cases) {
        zlib.setMaxOutputSize(c.bound);
        std::string out = "untouched";
        EXPECT_EQ(c.ok, zlib.decompress(packed, out)) << c.bound;
        EXPECT_EQ(c.ok ? original : std::string("untouched"), out) << c.bound;
    }

    // A small bomb: 8 MiB + 1 of zeros is refused under the default bound.
    zlib.setMaxOutputSize(CompressionZlib::kDefaultMaxOutputSize);
    // Zeros pack into a very small stream, so the input size gives no warning and the limit has to
    // act on the output.
    const std::string bomb = referenceCompress(std::string(CompressionZlib::kDefaultMaxOutputSize + 1, '\0'));
    std::string out;
    EXPECT_FALSE(zlib.decompress(bomb, out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace protocol
}  // namespace kalvexo
