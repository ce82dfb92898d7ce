/*
 * Feeds JSON texts to KXJsonReader::parse and inspects the rapidjson::Document it fills. Numbers
 * get the closest look: integers must carry the type flags RapidJSON would give them, and doubles
 * must match the nearest value down to the last bit. Refused texts must yield a specific error
 * code and leave the document null, even if it held something before. The last test covers the
 * depth bound, both the default one and the mode without a bound, where the caller has to limit
 * its own walk through the result.
 */
#include "runtime/kxjsonreader.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace kalvexo {
namespace {

// Takes the character first, the reverse of std::string's constructor. Swapped arguments would
// still compile, as char and size_t convert into each other.
std::string repeat(char c, size_t count) { return std::string(count, c); }

// Comparing bits instead of values tells -0.0 from 0.0, which == treats as equal. memcpy is the
// well-defined way to read the representation.
uint64_t bitsOf(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The narrowest type that holds the value. RapidJSON sets several flags on one number (5 is Int,
// Uint, Int64 and Uint64 at once), so a kind is recognized by the flags that are missing as well
// as by those that are set.
enum class Kind { Int, Uint, Int64, Uint64, Double };

// RapidJSON's type flags for each kind, as its own integer reading sets them.
void expectKind(const rapidjson::Value& value, Kind kind, const std::string& text) {
    // A fatal assertion leaves only this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(value.IsNumber()) << text;
    switch (kind) {
        case Kind::Int:
            EXPECT_TRUE(value.IsInt()) << text;
            break;
        case Kind::Uint:
            // 2147483648 is the first value that lands here: one too large for Int, but still
            // within 32 unsigned bits.
            EXPECT_TRUE(value.IsUint() && !value.IsInt()) << text;
            break;
        case Kind::Int64:
            // Covers both directions out of 32 bits: 4294967296 is too large for Uint, and
            // -2147483649 is too small for Int.
            EXPECT_TRUE(value.IsInt64() && !value.IsInt() && !value.IsUint()) << text;
            break;
        case Kind::Uint64:
            EXPECT_TRUE(value.IsUint64() && !value.IsInt64()) << text;
            break;
        case Kind::Double:
            // No other flag has to be excluded, since RapidJSON does not set the double flag on a
            // number stored as an integer.
            EXPECT_TRUE(value.IsDouble()) << text;
            break;
    }
}

// The rows come in pairs on either side of each limit where the type changes. "-0" has no fraction
// or exponent and so reads as the integer 0 without its sign, whereas "-0.0" in the next test
// keeps it.
TEST(KXJsonReaderTest, IntegersKeepRapidJsonTypesAtEveryLimit) {
    const struct {
        std::string text;
        Kind kind;
        int64_t asInt64;  // for the signed kinds
        // Compared only for Uint and Uint64; in the other rows it is filler, just as asInt64 is
        // for Uint64.
        uint64_t asUint64;
    } cases[] = {
        {"0", Kind::Int, 0, 0},
        {"-0", Kind::Int, 0, 0},
        {"2147483647", Kind::Int, 2147483647, 2147483647},
        {"-2147483648", Kind::Int, -2147483648LL, 0},
        {"2147483648", Kind::Uint, 2147483648LL, 2147483648ULL},
        {"4294967295", Kind::Uint, 4294967295LL, 4294967295ULL},
        {"4294967296", Kind::Int64, 4294967296LL, 4294967296ULL},
        {"-2147483649", Kind::Int64, -2147483649LL, 0},
        {"9223372036854775807", Kind::Int64, std::numeric_limits<int64_t>::max(), 9223372036854775807ULL},
        {"-9223372036854775808", Kind::Int64, std::numeric_limits<int64_t>::min(), 0},
        {"9223372036854775808", Kind::Uint64, 0, 9223372036854775808ULL},
        {"18446744073709551615", Kind::Uint64, 0, std::numeric_limits<uint64_t>::max()},
    };
    for (const auto& c : cases) {
        rapidjson::Document document;
        ASSERT_FALSE(KXJsonReader::parse("[" + c.text + "]", document).IsError()) << c.text;
        const rapidjson::Value& value = document[0];
        ASSERT_NO_FATAL_FAILURE(expectKind(value, c.kind, c.text));
        // The getter has to fit the kind: RapidJSON asserts when GetInt64 is called on a value
        // above the signed range or GetUint64 on a negative one.
        if (c.kind == Kind::Uint64 || c.kind == Kind::Uint) {
            EXPECT_EQ(value.GetUint64(), c.asUint64) << c.text;
        } else {
            EXPECT_EQ(value.GetInt64(), c.asInt64) << c.text;
        }
    }
}

// Each text reads as the double nearest to it, bit for bit, however long or extreme the text; the
// expected values are the compiler's own correctly rounded literals.
TEST(KXJsonReaderTest, DoublesAreTheNearestToTheirTextBitForBit) {
    // The hard rows sit at rounding borders. 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and goes to the even one, ...992; a single 1 after 300 more zeros lifts it above
    // the tie, to ...994. Exponents have to be combined with the position of the digits: 400
    // zeros, a 1 and e400 give 10^-401 * 10^400 = 0.1. Values too small for a double become zero
    // with their sign and are not an error.
    const struct {
        std::string text;
        double expected;
    } cases[] = {
        {"0.30000000000000004", 0.30000000000000004},
        {"0.1", 0.1},
        {"-0.0", -0.0},
        {"1e23", 1e23},
        {"8.41e21", 8.41e21},
        {"1E300", 1e300},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"2.225073858507201e-308", 2.225073858507201e-308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"2.4703282292062328e-324", 4.9406564584124654e-324},  // just above half the smallest: rounds up
        {"1e-400", 0.0},                                      // below every subnormal
        {"-1e-400", -0.0},
        {"0." + repeat('0', 400) + "1", 0.0},
        {"0." + repeat('0', 400) + "1e400", 0.1},
        {"1" + repeat('0', 82), 1e82},  // an 83-digit integer: wider than 64 bits, so a double
        {repeat('1', 83), 1.1111111111111111e82},
        {repeat('9', 83), 1e83},
        {"18446744073709551616", 18446744073709551616.0},
        {"-9223372036854775809", -9223372036854775808.0},
        {"9007199254740993.0", 9007199254740992.0},  // a tie: to even
        {"9007199254740993." + repeat('0', 300) + "1", 9007199254740994.0},
        {"1" + repeat('0', 300) + "e-300", 1.0},
        {"1e-2147483647", 0.0},
        {"1e-99999999999999999999", 0.0},
        {"0." + repeat('0', 82), 0.0},
        {"0e-100", 0.0},
        {"-0e100", -0.0},
        {"0.0e308", 0.0},
    };
    for (const auto& c : cases) {
        rapidjson::Document document;
        const std::string json = "{\"v\":" + c.text + "}";
        ASSERT_FALSE(KXJsonReader::parse(json, document).IsError()) << c.text;
        const rapidjson::Value& value = document["v"];
        // Holds for whole numbers too: an integer that does not fit 64 bits, or any number written
        // with a fraction or exponent, is stored as a double.
        ASSERT_TRUE(value.IsDouble()) << c.text;
        EXPECT_EQ(bitsOf(value.GetDouble()), bitsOf(c.expected)) << c.text;
    }
}

// Too large is an error, unlike too small. The largest double, 1.7976931348623157e308, is accepted
// above, while ...159e308 already rounds past it. The size is judged with the exponent applied: 20
// zeros, a 1 and e400 make 1e379. "[01]" fails at the 1, because the 0 is a complete number and a
// comma or bracket has to follow.
TEST(KXJsonReaderTest, RefusedTexts) {
    const struct {
        std::string text;
        rapidjson::ParseErrorCode code;
    } cases[] = {
        {"[1.7976931348623159e308]", rapidjson::kParseErrorNumberTooBig},
        {"[-1e309]", rapidjson::kParseErrorNumberTooBig},
        {"[" + repeat('9', 400) + "]", rapidjson::kParseErrorNumberTooBig},
        {"[0." + repeat('0', 20) + "1e400]", rapidjson::kParseErrorNumberTooBig},
        // RapidJSON's grammar check refuses an integer part beyond a double whatever exponent follows.
        {"[1" + repeat('0', 310) + "e-10]", rapidjson::kParseErrorNumberTooBig},
        {"[01]", rapidjson::kParseErrorArrayMissCommaOrSquareBracket},
        {"[1.]", rapidjson::kParseErrorNumberMissFraction},
        {"[1e]", rapidjson::kParseErrorNumberMissExponent},
        {"[+1]", rapidjson::kParseErrorValueInvalid},
        {"[-]", rapidjson::kParseErrorValueInvalid},
        {"[NaN]", rapidjson::kParseErrorValueInvalid},
        {"{} x", rapidjson::kParseErrorDocumentRootNotSingular},
        {"", rapidjson::kParseErrorDocumentEmpty},
    };
    for (const auto& c : cases) {
        rapidjson::Document document;
        // A new Document is null already, so it is made an object first; otherwise the null check
        // below would pass even if parse() left the document alone.
        document.SetObject();
        const rapidjson::ParseResult result = KXJsonReader::parse(c.text, document);
        EXPECT_EQ(result.Code(), c.code) << c.text;
        EXPECT_TRUE(document.IsNull()) << c.text;
    }
}

TEST(KXJsonReaderTest, EverythingButNumbersIsRapidJsonsOwnDocument) {
    rapidjson::Document document;
    const std::string text =
        "{\"s\":\"12\",\"t\":true,\"f\":false,\"n\":null,\"a\":[1,\"x\",[],{}],\"o\":{\"k\":\"\\u00e9\\n\"},"
        "\"z\":\"a\\u0000b\"}";
    ASSERT_FALSE(KXJsonReader::parse(text, document).IsError());
    ASSERT_TRUE(document.IsObject());
    // The seven keys are s, t, f, n, a, o and z.
    EXPECT_EQ(document.MemberCount(), 7u);
    EXPECT_TRUE(document["s"].IsString());  // a number in quotes stays a string
    EXPECT_STREQ(document["s"].GetString(), "12");
    EXPECT_TRUE(document["t"].IsTrue());
    EXPECT_TRUE(document["f"].IsFalse());
    EXPECT_TRUE(document["n"].IsNull());
    ASSERT_EQ(document["a"].Size(), 4u);
    EXPECT_EQ(document["a"][0].GetInt(), 1);
    EXPECT_STREQ(document["a"][1].GetString(), "x");
    EXPECT_TRUE(document["a"][2].IsArray());
    EXPECT_TRUE(document["a"][3].IsObject());
    EXPECT_STREQ(document["o"]["k"].GetString(), "\xC3\xA9\n");
    // Needs the stored length: the escaped NUL is part of the string, and reading it as a C string
    // would stop after "a".
    EXPECT_EQ(std::string(document["z"].GetString(), document["z"].GetStringLength()), std::string("a\0b", 3));

    // A second parse into the same document replaces what it held.
    ASSERT_FALSE(KXJsonReader::parse("[2.5]", document).IsError());
    ASSERT_TRUE(document.IsArray());
    EXPECT_EQ(document[0].GetDouble(), 2.5);
}

// A deep text once exhausted the stack (a crash at some 200000 levels); past the bound it is refused,
// however deep, and up to the bound it reads and writes back.
TEST(KXJsonReaderTest, NestingIsBounded) {
    // arrays(3) gives [[[]]], so the depth equals the number of opening brackets.
    const auto arrays = [](size_t depth) { return repeat('[', depth) + repeat(']', depth); };
    // objects(2) gives {"k":{"k":1}}; the number inside is not a level of its own. There are no
    // spaces, so the text can be compared directly with the Writer's output.
    const auto objects = [](size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += "{\"k\":";
        return text + "1" + repeat('}', depth);
    };
    const size_t bound = KXJsonReader::kMaxDepth;
    // Depth is counted along one path. In the mixed row the outer array adds one level to two
    // siblings of bound - 1 each, so both reach exactly the bound and the text is accepted.
    const struct {
        std::string text;
        bool refused;
    } cases[] = {
        {arrays(bound), false},
        {objects(bound), false},
        {"[" + objects(bound - 1) + "," + arrays(bound - 1) + "]", false},  // depth is not summed
        {arrays(bound + 1), true},
        {objects(bound + 1), true},
        {arrays(1000000), true},
        {repeat('[', 1000000), true},  // never closed
        {objects(300000), true},
    };
    for (const auto& c : cases) {
        rapidjson::Document document;
        const rapidjson::ParseResult result = KXJsonReader::parse(c.text, document);
        // Keeps failure messages short, as the longest texts run to millions of bytes.
        const std::string head = c.text.substr(0, 20) + "... (" + std::to_string(c.text.size()) + " bytes)";
        if (c.refused) {
            // kParseErrorTermination is RapidJSON's code for a parse stopped from outside the
            // grammar. The text that is never closed gets it too, because the bound is reached
            // long before the missing brackets matter.
            EXPECT_EQ(result.Code(), rapidjson::kParseErrorTermination) << head;
            EXPECT_TRUE(document.IsNull()) << head;
        } else {
            ASSERT_FALSE(result.IsError()) << head;
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            // Accept() calls itself for each level, so writing back a text at the bound also shows
            // that such a document can be walked without exhausting the stack.
            document.Accept(writer);
            EXPECT_EQ(std::string(buffer.GetString(), buffer.GetSize()), c.text) << head;
        }
    }

    // Unbounded, for a caller that walks with its own bound: parsed on the heap.
    rapidjson::Document document;
    // Only the top of this document is looked at. Writing it out as above would recurse a million
    // levels deep.
    ASSERT_FALSE(KXJsonReader::parse("{\"a\":" + arrays(1000000) + "}", document, KXJsonReader::kUnboundedDepth)
                     .IsError());
    EXPECT_TRUE(document["a"].IsArray());
    // Without a bound the parser reaches the end of the text and reports the grammar error there,
    // a value missing after the last bracket, where the bounded parse above reports a termination.
    EXPECT_EQ(KXJsonReader::parse(repeat('[', 1000000), document, KXJsonReader::kUnboundedDepth).Code(),
              rapidjson::kParseErrorValueInvalid);
}

}  // namespace
}  // namespace kalvexo
