/*
 * Pins down the text helpers and the conversions between numbers and text, mostly as tables of
 * input and expected output. The two conversion directions belong together: what convert2String
 * writes, convertFromString must read back as the same value, for characters and floating values
 * too. Reading does not report errors in these cases: it stops at the first byte it cannot use,
 * gives zero if nothing was read and clamps a value that is too large. The tests share no state,
 * except that the last one swaps the process's global locale and puts it back.
 */
#include "runtime/kxstringutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <locale>
#include <random>
#include <string>
#include <vector>

namespace kalvexo {
namespace {

TEST(KXStringUtilTest, LowercaseChangesOnlyAsciiCapitals) {
    EXPECT_EQ(KXStringUtil::lowercaseString("AbC_9"), "abc_9");
    EXPECT_EQ(KXStringUtil::lowercaseString(""), "");
    // These characters sit directly before and after A-Z and a-z, so a range that is off by one
    // would change one of them.
    EXPECT_EQ(KXStringUtil::lowercaseString("@[`{"), "@[`{");  // neighbours of the letter ranges
    // Both UTF-8 bytes lie above the ASCII range and must pass through untouched, while the X
    // beside them is lowered.
    const std::string capitalUmlaut = "\xC3\x84";              // U+00C4
    EXPECT_EQ(KXStringUtil::lowercaseString("X" + capitalUmlaut), "x" + capitalUmlaut);
}

TEST(KXStringUtilTest, TrimRemovesOnlyItsWhiteSpaceSetAtBothEnds) {
    // Space, \t, \r, \n and \v are trimmed. The standard isspace also accepts \f and therefore
    // could not stand in for this set. Note that "\tab c" is a tab followed by "ab c". White space
    // between other characters stays.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {" \tab c\r\n", "ab c"}, {"\v x \v", "x"}, {" \t\r\n\v", ""}, {"", ""},
        {"\fab", "\fab"},  // a form feed is not white space here
        {"ab\f", "ab\f"},        {"a  b", "a  b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KXStringUtil::trimWhiteSpace(c.in), c.out) << "input: \"" << c.in << "\"";
    }
}

TEST(KXStringUtilTest, SplitGivesOnePartMoreThanSeparatorBytes) {
    const struct {
        std::string text;
        std::string separators;
        std::vector<std::string> parts;
    } cases[] = {
        {"host:80", ":", {"host", "80"}},
        {"a,b,", ",", {"a", "b", ""}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {",", ",", {"", ""}},
        {"a:b", "", {"a:b"}},
        {"abc", ",", {"abc"}},
        {"http://h:1", ":/", {"http", "", "", "h", "1"}},  // a set of bytes, not a separator string
    };
    for (const auto& c : cases) {
        // The old entry must be gone afterwards: for a text that is not empty the output is
        // replaced, not appended to.
        std::vector<std::string> vectorParts{"stale"};
        KXStringUtil::split(c.text, c.separators, vectorParts);
        EXPECT_EQ(vectorParts, c.parts) << "text: \"" << c.text << "\" at \"" << c.separators << "\"";

        std::list<std::string> listParts{"stale"};
        KXStringUtil::split(c.text, c.separators, listParts);
        EXPECT_EQ(std::vector<std::string>(listParts.begin(), listParts.end()), c.parts)
            << "text: \"" << c.text << "\" at \"" << c.separators << "\"";
    }
}

// An empty text returns before the output is cleared, unlike the cases above. A caller that reuses
// a container therefore has to empty it first if old parts must not remain.
TEST(KXStringUtilTest, SplitOfEmptyTextLeavesOutputUntouched) {
    std::vector<std::string> vectorParts{"x", "y"};
    KXStringUtil::split("", ",", vectorParts);
    // The extra parentheses keep the macro from taking the comma inside the braces as the end of
    // its argument.
    EXPECT_EQ(vectorParts, (std::vector<std::string>{"x", "y"}));

    std::list<std::string> listParts{"x"};
    KXStringUtil::split("", "", listParts);
    EXPECT_EQ(listParts, std::list<std::string>{"x"});
}

TEST(KXStringUtilTest, UserNameRule) {
    // Accepts 1 to 255 bytes of ASCII letters, digits, dot, hyphen and underscore. The zero byte
    // in "a\0b" must be refused, so the check has to cover the full length and not stop at the
    // "a". The last accepted and the first refused length are both listed.
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {"a", true},    {"user.name-1_x", true},        {"AZaz09", true}, {std::string(255, 'n'), true},
        {"", false},    {std::string(256, 'n'), false}, {"a b", false},   {"a+b", false},
        {"a@b", false}, {"a\xC3\xA4", false},           {"a\x80", false}, {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KXStringUtil::regexUsername(c.name), c.accepted) << "name of " << c.name.size() << " bytes";
    }
}

TEST(KXStringUtilTest, ToStringWritesFullDecimal) {
    EXPECT_EQ(KXStringUtil::to_string(0), "0");
    EXPECT_EQ(KXStringUtil::to_string(-42), "-42");
    // The smallest int has no positive counterpart, so writing it as a minus sign and the negated
    // value would overflow.
    EXPECT_EQ(KXStringUtil::to_string(std::numeric_limits<int>::min()), "-2147483648");
    EXPECT_EQ(KXStringUtil::to_string(std::numeric_limits<int>::max()), "2147483647");
}

TEST(KXStringUtilTest, BeginsWithIsFalseForEitherTextEmpty) {
    // Equal texts count as a match, but an empty prefix does not, although find() or compare()
    // would report one.
    const struct {
        std::string text;
        std::string prefix;
        bool result;
    } cases[] = {
        {"abcdef", "abc", true}, {"abc", "abc", true}, {"xabc", "abc", false}, {"ab", "abc", false},
        {"Abc", "abc", false},   {"abc", "", false},   {"", "abc", false},     {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KXStringUtil::stringIsBeginWithSubStr(c.text, c.prefix), c.result)
            << "(\"" << c.text << "\", \"" << c.prefix << "\")";
    }
}

TEST(KXStringUtilTest, LogExcerptKeepsAHeadAndTellsTheWholeLength) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // The bound limits only the head; the note about the length comes on top. In "ab" plus the
    // euro sign a cut after 4 bytes would split the sign, which fills bytes 2 to 4, so the head
    // falls back to "ab". In "a" plus the euro sign the sign ends exactly at byte 4 and is kept.
    struct Case {
        const char* name;
        std::string text;
        size_t maxBytes;
        std::string excerpt;
    } cases[] = {
        {"short", "abc", 4, "abc"},
        {"at the bound", "abcd", 4, "abcd"},
        {"over", "abcdef", 4, "abcd ... (6 bytes in all)"},
        {"a sequence across the cut", "ab" + euro + "z", 4, "ab ... (6 bytes in all)"},
        {"a sequence ending at the cut", "a" + euro + "z", 4, "a" + euro + " ... (5 bytes in all)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KXStringUtil::logExcerpt(c.text, c.maxBytes), c.excerpt);
    }
    const std::string big(1000000, 'x');
    // Without a second argument the bound is kLogExcerptBytes.
    EXPECT_EQ(KXStringUtil::logExcerpt(big),
              std::string(KXStringUtil::kLogExcerptBytes, 'x') + " ... (1000000 bytes in all)");
}

TEST(KXStringUtilTest, IntegerAndBoolTexts) {
    EXPECT_EQ(KXStringUtil::convert2String(true), "1");
    EXPECT_EQ(KXStringUtil::convert2String(false), "0");
    // Literals have type int, so the narrower type has to be named for its own conversion to be
    // chosen.
    EXPECT_EQ(KXStringUtil::convert2String<short>(std::numeric_limits<short>::min()), "-32768");
    EXPECT_EQ(KXStringUtil::convert2String<unsigned short>(65535), "65535");
    EXPECT_EQ(KXStringUtil::convert2String(-7), "-7");
    EXPECT_EQ(KXStringUtil::convert2String(1234567), "1234567");  // no grouping
    EXPECT_EQ(KXStringUtil::convert2String(std::numeric_limits<unsigned int>::max()), "4294967295");
    EXPECT_EQ(KXStringUtil::convert2String(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(KXStringUtil::convert2String(std::numeric_limits<unsigned long long>::max()),
              "18446744073709551615");
    // Depending on the platform int64_t is long or long long, so it is checked besides long long.
    EXPECT_EQ(KXStringUtil::convert2String(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(KXStringUtil::convert2String(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    // One below the smallest value: signed reading clamps, while the unsigned reading of "-1"
    // below wraps to the largest value.
    EXPECT_EQ(KXStringUtil::convertFromString<int64_t>("-9223372036854775809"),
              std::numeric_limits<int64_t>::min());
    EXPECT_EQ(KXStringUtil::convertFromString<uint64_t>("-1"), std::numeric_limits<uint64_t>::max());
}

TEST(KXStringUtilTest, CharTextIsItsNumberAndReadsBackAsTheSameChar) {
    // A char is written as its number. Written as itself, a space would be skipped as white space
    // when read back.
    EXPECT_EQ(KXStringUtil::convert2String('A'), "65");
    EXPECT_EQ(KXStringUtil::convert2String(' '), "32");
    EXPECT_EQ(KXStringUtil::convert2String('\0'), "0");
    EXPECT_EQ(KXStringUtil::convert2String<unsigned char>(255), "255");
    // Covers every byte value. Where char is signed the upper half is written as negative numbers,
    // and the cast makes the comparison hold either way.
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        EXPECT_EQ(KXStringUtil::convertFromString<char>(KXStringUtil::convert2String(c)), c) << "byte " << i;
        const auto u = static_cast<unsigned char>(i);
        EXPECT_EQ(KXStringUtil::convertFromString<unsigned char>(KXStringUtil::convert2String(u)), u)
            << "byte " << i;
    }
    // A text that is no number is no char either.
    EXPECT_EQ(KXStringUtil::convertFromString<char>("x"), '\0');
}

TEST(KXStringUtilTest, FloatingTextsAreGeneralFormAtLeastSixDigitsThatReadBack) {
    // The text uses six significant digits, or more if needed to read back the same value, and
    // drops trailing zeros. 0.1 + 0.2 therefore takes 17 digits. The exponent form appears below
    // 1e-4 or when the exponent reaches the number of digits used: 1000000 needs six digits and
    // becomes "1e+06", while 1234567 needs seven and stays plain. The smallest denormal keeps its
    // six digits although fewer would read back.
    const struct {
        double value;
        const char* text;
    } doubles[] = {
        {3.14159265, "3.14159265"},
        {2500000.0, "2.5e+06"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-1.5, "-1.5"},
        {100.0, "100"},  // never below six digits: not 1e+02
        {123456.0, "123456"},
        {1000000.0, "1e+06"},
        {1234567.0, "1234567"},
        {1e16, "1e+16"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
    };
    for (const auto& c : doubles) {
        EXPECT_EQ(KXStringUtil::convert2String(c.value), c.text);
    }
    // Digits are counted against float precision. Widened to double first, 0.1f would come out as
    // 0.10000000149011612.
    const struct {
        float value;
        const char* text;
    } floats[] = {
        {0.1f, "0.1"},       {3.14159265f, "3.1415927"}, {2500000.0f, "2.5e+06"},
        {0.00001f, "1e-05"}, {16777216.0f, "16777216"},  {std::numeric_limits<float>::max(), "3.4028235e+38"},
    };
    for (const auto& c : floats) {
        EXPECT_EQ(KXStringUtil::convert2String(c.value), c.text);
    }
    EXPECT_EQ(KXStringUtil::convert2String(std::nan("")), "nan");
}

TEST(KXStringUtilTest, FloatingTextsReadBackBitForBit) {
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        // Random bits, unlike random numbers from a range, reach all exponents, including very
        // small and denormal values. memcpy is the defined way to view them as a floating value.
        const uint64_t doubleBits = random();
        double d;
        std::memcpy(&d, &doubleBits, sizeof d);
        const auto floatBits = static_cast<uint32_t>(doubleBits >> 32);
        float f;
        std::memcpy(&f, &floatBits, sizeof f);
        // Infinity and NaN are left out; a NaN would not even compare equal to itself.
        if (std::isfinite(d)) {
            const std::string text = KXStringUtil::convert2String(d);
            EXPECT_EQ(KXStringUtil::convertFromString<double>(text), d) << text;
        }
        if (std::isfinite(f)) {
            const std::string text = KXStringUtil::convert2String(f);
            EXPECT_EQ(KXStringUtil::convertFromString<float>(text), f) << text;
        }
    }
}

TEST(KXStringUtilTest, IntegerReadingSkipsSpaceStopsAtNonDigitAndClamps) {
    // Leading white space, here including \f, is skipped, then one sign and digits are read up to
    // the first other byte. So "2.5e+06" gives 2, and "- 5" gives 0 because no digit follows the
    // sign. Values out of range clamp to the nearest limit. The smallest int is spelled as a
    // subtraction because 2147483648 does not fit an int.
    const struct {
        const char* text;
        int value;
    } ints[] = {
        {"42xyz", 42},
        {"3.14159", 3},
        {"2.5e+06", 2},
        {" \t\n\v\f\r-7", -7},
        {"+5", 5},
        {"007", 7},
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"2147483648", 2147483647},
        {"-2147483649", -2147483647 - 1},
        {"-2147483648", -2147483647 - 1},
        {"99999999999999999999999", 2147483647},
    };
    for (const auto& c : ints) {
        EXPECT_EQ(KXStringUtil::convertFromString<int>(c.text), c.value) << "\"" << c.text << "\"";
    }

    // Clamping is to the range of the requested type: 40000 would fit an int but not a short.
    EXPECT_EQ(KXStringUtil::convertFromString<short>("40000"), 32767);
    EXPECT_EQ(KXStringUtil::convertFromString<short>("-40000"), -32768);
    // The limit of 127 holds where char is signed.
    EXPECT_EQ(KXStringUtil::convertFromString<char>("300"), 127);
    EXPECT_EQ(KXStringUtil::convertFromString<long long>("9223372036854775808"),
              std::numeric_limits<long long>::max());
    EXPECT_EQ(KXStringUtil::convertFromString<long long>("-9223372036854775808"),
              std::numeric_limits<long long>::min());
    EXPECT_EQ(KXStringUtil::convertFromString<long long>("-9223372036854775809"),
              std::numeric_limits<long long>::min());
}

TEST(KXStringUtilTest, UnsignedReadingWrapsNegativesAndClampsOverflow) {
    // A minus sign wraps around at the width of the type, so "-5" gives 4294967296 - 5 =
    // 4294967291. Too large a value clamps instead: "256" as unsigned char is 255 and not 0.
    EXPECT_EQ(KXStringUtil::convertFromString<unsigned int>("-1"), 4294967295u);
    EXPECT_EQ(KXStringUtil::convertFromString<unsigned int>("-5"), 4294967291u);
    EXPECT_EQ(KXStringUtil::convertFromString<unsigned int>("-0"), 0u);
    EXPECT_EQ(KXStringUtil::convertFromString<unsigned int>("4294967296"), 4294967295u);
    EXPECT_EQ(KXStringUtil::convertFromString<unsigned short>("-1"), 65535);
    EXPECT_EQ(KXStringUtil::convertFromString<unsigned char>("256"), 255);
    EXPECT_EQ(KXStringUtil::convertFromString<unsigned long long>("18446744073709551615"),
              std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(KXStringUtil::convertFromString<unsigned long long>("18446744073709551616"),
              std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(KXStringUtil::convertFromString<unsigned long long>("-1"),
              std::numeric_limits<unsigned long long>::max());
}

TEST(KXStringUtilTest, BoolReadsAnIntegerNotAWord) {
    // The text is read as an integer and compared with zero. "true" has no digits and "0.9" stops
    // at the dot, so both read as 0 and are false; a huge number clamps and stays true.
    const struct {
        const char* text;
        bool value;
    } cases[] = {
        {"1", true},    {"2", true},   {"-3", true}, {" 1", true},    {"99999999999999999999999", true},
        {"0", false},   {"-0", false}, {"", false},  {"true", false}, {"false", false},
        {"0.9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KXStringUtil::convertFromString<bool>(c.text), c.value) << "\"" << c.text << "\"";
    }
}

TEST(KXStringUtilTest, FloatingReading) {
    EXPECT_EQ(KXStringUtil::convertFromString<double>(" +2.5"), 2.5);
    EXPECT_EQ(KXStringUtil::convertFromString<double>("-1.25e2xyz"), -125.0);
    EXPECT_EQ(KXStringUtil::convertFromString<double>(".5"), 0.5);
    // An exponent without digits is not part of the number, so only the 1 is read.
    EXPECT_EQ(KXStringUtil::convertFromString<double>("1e"), 1.0);
    EXPECT_EQ(KXStringUtil::convertFromString<double>("abc"), 0.0);
    EXPECT_EQ(KXStringUtil::convertFromString<double>("+-2"), 0.0);
    EXPECT_EQ(KXStringUtil::convertFromString<double>(""), 0.0);
    EXPECT_EQ(KXStringUtil::convertFromString<double>("0x10"), 0.0);  // decimal only
    EXPECT_EQ(KXStringUtil::convertFromString<double>("1,5"), 1.0);   // '.' is the only decimal point
    // Overflow clamps to the largest finite value; infinity comes only from the text "inf". Too
    // small a value becomes 0 instead.
    EXPECT_EQ(KXStringUtil::convertFromString<double>("1e400"), std::numeric_limits<double>::max());
    EXPECT_EQ(KXStringUtil::convertFromString<double>("-1e400"), std::numeric_limits<double>::lowest());
    EXPECT_EQ(KXStringUtil::convertFromString<double>("1e-400"), 0.0);
    // Within the range of a double but above the largest float, about 3.4e38, so the limit is that
    // of the requested type.
    EXPECT_EQ(KXStringUtil::convertFromString<float>("1e39"), std::numeric_limits<float>::max());
    EXPECT_EQ(KXStringUtil::convertFromString<float>("0.1"), 0.1f);
    EXPECT_EQ(KXStringUtil::convertFromString<double>("inf"), INFINITY);
    EXPECT_EQ(KXStringUtil::convertFromString<double>("-inf"), -INFINITY);
    // A NaN is unequal to everything, itself included, so EXPECT_EQ cannot be used.
    EXPECT_TRUE(std::isnan(KXStringUtil::convertFromString<double>("nan")));
    EXPECT_TRUE(std::isnan(KXStringUtil::convertFromString<float>("-nan")));
}

// A decimal comma and digit grouping in the process's C++ locale must not leak into the texts.
TEST(KXStringUtilTest, TextsIgnoreTheProcessLocale) {
    // With this locale a stream would write 2.5 as "2,5" and 1234567 as "1.234.567".
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale takes over the facet and deletes it with its last user, so no delete is
    // needed. The returned locale is kept for the restore.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    EXPECT_EQ(KXStringUtil::convert2String(2.5), "2.5");
    EXPECT_EQ(KXStringUtil::convert2String(1234567), "1234567");
    EXPECT_EQ(KXStringUtil::convertFromString<double>("2.5"), 2.5);
    // Here '.' would be the grouping character, and a reader that followed the locale would return
    // 1234.
    EXPECT_EQ(KXStringUtil::convertFromString<int>("1.234"), 1);
    // The global locale outlives the test, so it is put back for the tests that follow. The checks
    // above are not fatal, so this line is reached even when they fail.
    std::locale::global(previous);
}

}  // namespace
}  // namespace kalvexo
