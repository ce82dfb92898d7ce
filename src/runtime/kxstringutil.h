#ifndef KALVEXO_KXSTRINGUTIL_H
#define KALVEXO_KXSTRINGUTIL_H

#include <list>
#include <string>
#include <type_traits>
#include <vector>

namespace kalvexo {

// Static text helpers: lower case, trimming, splitting, the user-name rule and the typed text forms of
// numbers. No instances, no state, no lock: any thread may call any operation at any time. Every
// character test is a test of single bytes (bytes from 0x80 up are never letters, digits or white
// space), and every number text is in the classic locale whatever locale the process sets.
class KXStringUtil {
public:
    KXStringUtil() = delete;

    // Copy with "A" to "Z" turned into "a" to "z"; every other byte unchanged.
    static std::string lowercaseString(const std::string& text);
    // Copy without leading and trailing bytes of " \t\n\r\v" (a form feed stays).
    static std::string trimWhiteSpace(const std::string& text);
    // Cuts text at every byte that occurs in separators; n separator bytes give n + 1 parts, empty
    // ones included. An empty text returns at once and leaves parts as they were; otherwise parts is
    // emptied first, and an empty separator set gives the whole text as the only part.
    static void split(const std::string& text, const std::string& separators,
                      std::vector<std::string>& parts);
    static void split(const std::string& text, const std::string& separators, std::list<std::string>& parts);
    // True for 1 to 255 bytes, each an ASCII letter, a digit, "_", "-" or ".".
    static bool regexUsername(const std::string& userName);
    // Decimal text, as "%d" writes it.
    static std::string to_string(int value);
    // False when either text is empty; otherwise a case-sensitive byte-wise prefix test.
    static bool stringIsBeginWithSubStr(const std::string& text, const std::string& prefix);

    // What a log line quotes of a reply or a dump: the text itself up to maxBytes; a longer one
    // only its head (cut back so that no UTF-8 sequence is split) and " ... (N bytes in all)".
    static constexpr size_t kLogExcerptBytes = 4096;
    static std::string logExcerpt(const std::string& text, size_t maxBytes = kLogExcerptBytes);

    // Text form of bool, char, unsigned char, short, unsigned short, int, unsigned int, long long,
    // unsigned long long, float and double (and of long and unsigned long, which int64_t and
    // uint64_t are here):
    // - integers in decimal, a minus sign only before a negative number;
    // - bool as the digit 1 or 0;
    // - char and unsigned char as their numeric value in decimal ('A' gives "65"; a byte 0xff gives
    //   "-1" where char is signed), so that the text survives JSON, SQL and the wire and reads back
    //   through convertFromString of the same type as the same char;
    // - float and double in the %g form at the smallest precision, never below 6, that reads back
    //   as the same value of their own type: 0.1f gives "0.1", 100.0 "100", 2500000.0 "2.5e+06",
    //   1e-05 "1e-05", 3.14159265 "3.14159265"; a non-finite value gives "inf", "-inf", "nan" or
    //   "-nan".
    template <typename T>
    static std::string convert2String(T value) {
        static_assert(isConvertible<T>(), "convert2String: bool, char or a built-in number type");
        return toText(value);
    }

    // The value read from text: leading " \t\n\v\f\r" skipped, then
    // - integers (char and unsigned char too): an optional sign and decimal digits, the rest
    //   ignored ("42xyz" gives 42, "3.14" gives 3); beyond the range gives the nearest limit, and a
    //   negative number read into an unsigned type wraps as strtoull does ("-1" gives the largest value);
    // - bool: an integer as above, 0 giving false and any other number true ("true" reads as false);
    // - float and double: a decimal number with optional sign, fraction and exponent, or inf/nan;
    //   beyond the range gives the largest finite value with its sign.
    // Nothing readable gives 0 (false, the NUL character). Nothing is reported.
    template <typename T>
    static T convertFromString(const std::string& text) {
        static_assert(isConvertible<T>(), "convertFromString: bool, char or a built-in number type");
        T value{};
        fromText(text, value);
        return value;
    }

private:
    template <typename T>
    static constexpr bool isConvertible() {
        return std::is_same_v<T, bool> || std::is_same_v<T, char> || std::is_same_v<T, unsigned char> ||
               std::is_same_v<T, short> || std::is_same_v<T, unsigned short> || std::is_same_v<T, int> ||
               std::is_same_v<T, unsigned int> || std::is_same_v<T, long> ||
               std::is_same_v<T, unsigned long> || std::is_same_v<T, long long> ||
               std::is_same_v<T, unsigned long long> || std::is_same_v<T, float> || std::is_same_v<T, double>;
    }

    static std::string toText(bool value);
    static std::string toText(char value);
    static std::string toText(unsigned char value);
    static std::string toText(short value);
    static std::string toText(unsigned short value);
    static std::string toText(int value);
    static std::string toText(unsigned int value);
    static std::string toText(long value);
    static std::string toText(unsigned long value);
    static std::string toText(long long value);
    static std::string toText(unsigned long long value);
    static std::string toText(float value);
    static std::string toText(double value);

    static void fromText(const std::string& text, bool& value);
    static void fromText(const std::string& text, char& value);
    static void fromText(const std::string& text, unsigned char& value);
    static void fromText(const std::string& text, short& value);
    static void fromText(const std::string& text, unsigned short& value);
    static void fromText(const std::string& text, int& value);
    static void fromText(const std::string& text, unsigned int& value);
    static void fromText(const std::string& text, long& value);
    static void fromText(const std::string& text, unsigned long& value);
    static void fromText(const std::string& text, long long& value);
    static void fromText(const std::string& text, unsigned long long& value);
    static void fromText(const std::string& text, float& value);
    static void fromText(const std::string& text, double& value);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXSTRINGUTIL_H
