/*
 * Turns numbers into text and text into numbers, and offers small byte-wise helpers for trimming,
 * splitting and checking strings. Integer reading goes through one scanner that collects sign,
 * digits and overflow; the signed and unsigned readers then fit that result to the range of their
 * type. Floating-point text goes through from_chars and to_chars, with a strtod-style call in the
 * "C" locale just for numbers out of range. The typed overloads at the end pick the template for
 * each type. Nothing here reports an error: unreadable input becomes zero.
 */
#include "runtime/kxstringutil.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kalvexo {

namespace {

// The white space that formatted number input skips (isspace of the classic locale).
bool isNumberSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Differs from isNumberSpace in the form feed, so the two can't be merged: trimming keeps a
// leading "\f", while number reading skips it.
bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

// Returns end when the text is all white space, so callers compare with end before they read
// through the result.
const char* skipNumberSpace(const char* p, const char* end) {
    while (p != end && isNumberSpace(*p)) {
        ++p;
    }
    return p;
}

// Sign and decimal digits at the start of a text, the magnitude saturated at the largest 64-bit value.
struct Magnitude {
    // Set by the first digit, so "0" counts as a number while "", "-" and "abc" do not.
    bool found = false;
    bool negative = false;
    bool overflow = false;
    // After an overflow this holds the digits read before the one that did not fit, so readers
    // test overflow before they use it.
    unsigned long long value = 0;
};

Magnitude readMagnitude(const std::string& text) {
    Magnitude m;
    const char* p = skipNumberSpace(text.data(), text.data() + text.size());
    const char* end = text.data() + text.size();
    if (p != end && (*p == '+' || *p == '-')) {
        m.negative = *p == '-';
        ++p;
    }
    constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        m.found = true;
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Tests before multiplying, so the product can't wrap. With 1844674407370955161 read so
        // far, a 5 still fits and gives the 64-bit maximum, while a 6 sets overflow.
        if (m.value > (kMax - digit) / 10) {
            m.overflow = true;
        } else if (!m.overflow) {
            // Skipped once overflow is set: a smaller digit after the failing one could pass the
            // test above and be appended as if the failing digit had not been there.
            m.value = m.value * 10 + digit;
        }
    }
    return m;
}

template <typename T>
T readSigned(const std::string& text) {
    using Unsigned = std::make_unsigned_t<T>;
    const Magnitude m = readMagnitude(text);
    if (!m.found) {
        return 0;
    }
    const auto maxValue = static_cast<unsigned long long>(std::numeric_limits<T>::max());
    if (!m.negative) {
        // Too large a number gives the limit: "40000" read as a short gives 32767.
        return (m.overflow || m.value > maxValue) ? std::numeric_limits<T>::max() : static_cast<T>(m.value);
    }
    // |min| is max + 1 in two's complement.
    if (m.overflow || m.value > static_cast<unsigned long long>(static_cast<Unsigned>(maxValue) + 1u)) {
        return std::numeric_limits<T>::min();
    }
    // Zero, "-0" included, leaves here because the subtraction below would wrap an unsigned 0.
    if (m.value == 0) {
        return 0;
    }
    // Negates one less than the magnitude, then subtracts 1, so the minimum is reached without
    // overflow: for "-128" as signed char, 127 becomes -127 and then -128. The same holds for the
    // 64-bit minimum, whose magnitude doesn't fit in long long.
    return static_cast<T>(-static_cast<long long>(m.value - 1) - 1);
}

// Unsigned input wraps a negative number as strtoull does: "-1" is the largest value.
template <typename T>
T readUnsigned(const std::string& text) {
    const Magnitude m = readMagnitude(text);
    if (!m.found) {
        return 0;
    }
    // The range test looks at the magnitude before the sign is applied. For unsigned char, "-200"
    // wraps to 56, but "-300" gives 255.
    if (m.overflow || m.value > static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    const T value = static_cast<T>(m.value);
    return m.negative ? static_cast<T>(T(0) - value) : value;
}

// Created on first use and kept for the life of the process; initialisation of a local static is
// thread-safe.
locale_t classicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Left without a general definition; float and double each have their own, because the range
// differs: 1e39 overflows a float but is an ordinary double.
template <typename F>
F outOfRange(const char* text);

template <>
float outOfRange<float>(const char* text) {
    return strtof_l(text, nullptr, classicLocale());
}

template <>
double outOfRange<double>(const char* text) {
    return strtod_l(text, nullptr, classicLocale());
}

template <typename F>
F readFloat(const std::string& text) {
    const char* end = text.data() + text.size();
    const char* p = skipNumberSpace(text.data(), end);
    // from_chars accepts a minus sign but no plus, so the plus is skipped by hand. Without the
    // inner test "+-5" would then read as -5; it gives 0.
    if (p != end && *p == '+') {
        ++p;
        if (p != end && *p == '-') {
            return 0;
        }
    }
    F value{};
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    // The text "inf" succeeds here and is returned as infinity; the limits below apply to finite
    // numbers that are too large.
    if (result.ec == std::errc()) {
        return value;
    }
    if (result.ec != std::errc::result_out_of_range) {
        return 0;
    }
    // from_chars leaves the value untouched here; strtod tells overflow (infinite) from underflow.
    const std::string number(p, result.ptr);
    // The copy ends where from_chars stopped matching and gives strtod the terminating zero it
    // needs.
    value = outOfRange<F>(number.c_str());
    // "1e400" as a double gives the largest finite value and "-1e400" the lowest; an underflow
    // such as "1e-400" falls through with the tiny or zero result.
    if (std::isinf(value)) {
        return std::signbit(value) ? std::numeric_limits<F>::lowest() : std::numeric_limits<F>::max();
    }
    return value;
}

template <typename T>
std::string integerText(T value) {
    // The longest 64-bit texts take 20 characters, sign included, so to_chars can't run out of
    // room. It writes no terminating zero, hence the length taken from result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// %g text at the smallest precision, 6 or more, that reads back as the same value of F. Below 6 %g
// would turn 100 into 1e+02; from 6 on, every value that six digits held exactly keeps its old
// text. The search starts at the shortest round-trip digit count: %g rounds to nearest, which can
// need one digit more next to a power of two.
template <typename F>
std::string floatText(F value) {
    char buffer[64];
    char* const end = buffer + sizeof buffer;
    if (!std::isfinite(value)) {
        return std::string(buffer, std::to_chars(buffer, end, value).ptr);
    }
    const auto shortest = std::to_chars(buffer, end, value, std::chars_format::scientific);
    int digits = 0;
    // Stops at the "e" so that exponent digits aren't counted: 2500000.0 is written "2.5e+06" and
    // counts 2.
    for (const char* p = buffer; p != shortest.ptr && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++digits;
        }
    }
    std::to_chars_result written{};
    // Runs at least once, since the shortest form needs no more than max_digits10 digits, so
    // written is set. At max_digits10 (9 for float, 17 for double) the text reads back exactly.
    for (int precision = std::max(digits, 6); precision <= std::numeric_limits<F>::max_digits10;
         ++precision) {
        written = std::to_chars(buffer, end, value, std::chars_format::general, precision);
        F back{};
        std::from_chars(buffer, written.ptr, back, std::chars_format::general);
        if (back == value) {
            break;
        }
    }
    return std::string(buffer, written.ptr);
}

// The text and the separators must not be elements of parts, because clear() would destroy them
// before they are read.
template <typename Container>
void splitInto(const std::string& text, const std::string& separators, Container& parts) {
    if (text.empty()) {
        return;
    }
    parts.clear();
    if (separators.empty()) {
        parts.push_back(text);
        return;
    }
    std::string::size_type begin = 0;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        if (separators.find(text[i]) != std::string::npos) {
            parts.push_back(text.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    // Adds what follows the last separator, even when empty: "a,b," cut at "," gives "a", "b" and
    // "".
    parts.push_back(text.substr(begin));
}

}  // namespace

std::string KXStringUtil::lowercaseString(const std::string& text) {
    std::string result(text);
    for (char& c : result) {
        // An explicit range rather than tolower keeps the result independent of the locale and
        // leaves the bytes of UTF-8 sequences alone.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

std::string KXStringUtil::logExcerpt(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[cut] is the first byte dropped, and it exists because the text is longer than maxBytes.
    // For "abc" followed by the bytes C3 A9 and a limit of 4, the cut moves from 4 to 3, giving
    // "abc ... (5 bytes in all)". The added note can make the result longer than maxBytes.
    size_t cut = maxBytes;
    // A continuation byte at the cut belongs to a sequence the head would split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + " ... (" + std::to_string(text.size()) + " bytes in all)";
}

std::string KXStringUtil::trimWhiteSpace(const std::string& text) {
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    while (begin < end && isTrimSpace(text[begin])) {
        ++begin;
    }
    // The bound is begin, not 0, so a text of white space alone ends with both equal and gives an
    // empty string.
    while (end > begin && isTrimSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

void KXStringUtil::split(const std::string& text, const std::string& separators,
                         std::vector<std::string>& parts) {
    splitInto(text, separators, parts);
}

void KXStringUtil::split(const std::string& text, const std::string& separators,
                         std::list<std::string>& parts) {
    splitInto(text, separators, parts);
}

bool KXStringUtil::regexUsername(const std::string& userName) {
    if (userName.empty() || userName.size() > 255) {
        return false;
    }
    for (const char c : userName) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::string KXStringUtil::to_string(int value) { return integerText(value); }

bool KXStringUtil::stringIsBeginWithSubStr(const std::string& text, const std::string& prefix) {
    if (text.empty() || prefix.empty()) {
        return false;
    }
    // compare shortens its range to the text's length, so a text shorter than the prefix compares
    // unequal instead of reading past its end.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string KXStringUtil::toText(bool value) { return value ? "1" : "0"; }
std::string KXStringUtil::toText(char value) { return integerText(static_cast<int>(value)); }
std::string KXStringUtil::toText(unsigned char value) { return integerText(static_cast<unsigned>(value)); }
std::string KXStringUtil::toText(short value) { return integerText(value); }
std::string KXStringUtil::toText(unsigned short value) { return integerText(value); }
std::string KXStringUtil::toText(int value) { return integerText(value); }
std::string KXStringUtil::toText(unsigned int value) { return integerText(value); }
std::string KXStringUtil::toText(long value) { return integerText(value); }
std::string KXStringUtil::toText(unsigned long value) { return integerText(value); }
std::string KXStringUtil::toText(long long value) { return integerText(value); }
std::string KXStringUtil::toText(unsigned long long value) { return integerText(value); }
std::string KXStringUtil::toText(float value) { return floatText(value); }
std::string KXStringUtil::toText(double value) { return floatText(value); }

void KXStringUtil::fromText(const std::string& text, bool& value) {
    const Magnitude m = readMagnitude(text);
    // The sign plays no part, so "-1" is true; "0.5" stops at the point after reading 0 and is
    // false.
    value = m.found && (m.overflow || m.value != 0);
}
void KXStringUtil::fromText(const std::string& text, char& value) {
    // Follows the platform's signedness of char, as toText does, so a byte 0xff written as "-1" or
    // as "255" reads back as the same byte.
    if constexpr (std::is_signed_v<char>) {
        value = static_cast<char>(readSigned<signed char>(text));
    } else {
        value = static_cast<char>(readUnsigned<unsigned char>(text));
    }
}
void KXStringUtil::fromText(const std::string& text, unsigned char& value) {
    value = readUnsigned<unsigned char>(text);
}
void KXStringUtil::fromText(const std::string& text, short& value) { value = readSigned<short>(text); }
void KXStringUtil::fromText(const std::string& text, unsigned short& value) {
    value = readUnsigned<unsigned short>(text);
}
void KXStringUtil::fromText(const std::string& text, int& value) { value = readSigned<int>(text); }
void KXStringUtil::fromText(const std::string& text, unsigned int& value) {
    value = readUnsigned<unsigned int>(text);
}
void KXStringUtil::fromText(const std::string& text, long& value) { value = readSigned<long>(text); }
void KXStringUtil::fromText(const std::string& text, unsigned long& value) {
    value = readUnsigned<unsigned long>(text);
}
void KXStringUtil::fromText(const std::string& text, long long& value) {
    value = readSigned<long long>(text);
}
void KXStringUtil::fromText(const std::string& text, unsigned long long& value) {
    value = readUnsigned<unsigned long long>(text);
}
// Parsed directly as float rather than narrowed from double, which avoids rounding twice and
// applies float's own limits.
void KXStringUtil::fromText(const std::string& text, float& value) { value = readFloat<float>(text); }
void KXStringUtil::fromText(const std::string& text, double& value) { value = readFloat<double>(text); }

}  // namespace kalvexo
