#include "runtime/kxjsonreader.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace kalvexo {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// For a number text (grammar already checked) whose double is out of range: true when it is too
// large, false when it is too small. Out of range means above about 1e308 or below about 1e-324, so
// the sign of the decimal order of magnitude is enough.
bool tooLarge(const char* begin, const char* end) {
    const char* p = begin;
    if (p != end && *p == '-') ++p;
    int64_t order = 0;
    bool seenNonZero = false;
    for (; p != end && isDigit(*p); ++p) {
        if (*p != '0') seenNonZero = true;
        if (seenNonZero) ++order;
    }
    if (p != end && *p == '.') {
        for (++p; p != end && isDigit(*p); ++p) {
            if (seenNonZero) continue;
            if (*p != '0') {
                seenNonZero = true;
            } else {
                --order;
            }
        }
    }
    int64_t exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p != end && isDigit(*p); ++p) {
            // Saturate: any exponent this large is out of range whatever the digits before it.
            if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
        }
        if (negative) exponent = -exponent;
    }
    return order + exponent > 0;
}

// Forwards every event to the document's own handler, numbers converted from their text.
class NumberConverter {
public:
    NumberConverter(rapidjson::Document& document, int maxDepth) : mDocument(document), mMaxDepth(maxDepth) {}

    bool Null() { return mDocument.Null(); }
    bool Bool(bool value) { return mDocument.Bool(value); }
    bool Int(int value) { return mDocument.Int(value); }
    bool Uint(unsigned value) { return mDocument.Uint(value); }
    bool Int64(int64_t value) { return mDocument.Int64(value); }
    bool Uint64(uint64_t value) { return mDocument.Uint64(value); }
    bool Double(double value) { return mDocument.Double(value); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return mDocument.String(text, length, copy);
    }
    bool StartObject() { return enter() && mDocument.StartObject(); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return mDocument.Key(text, length, copy); }
    bool EndObject(rapidjson::SizeType members) {
        --mDepth;
        return mDocument.EndObject(members);
    }
    bool StartArray() { return enter() && mDocument.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --mDepth;
        return mDocument.EndArray(elements);
    }

    bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        const char* const end = text + length;
        const bool integer = std::none_of(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
        if (integer) {
            // The same types, at the same limits, as RapidJSON's own integer reading.
            if (*text == '-') {
                int64_t value = 0;
                const auto [ptr, ec] = std::from_chars(text, end, value);
                if (ec == std::errc() && ptr == end) {
                    if (value >= std::numeric_limits<int32_t>::min()) return Int(static_cast<int32_t>(value));
                    return Int64(value);
                }
            } else {
                uint64_t value = 0;
                const auto [ptr, ec] = std::from_chars(text, end, value);
                if (ec == std::errc() && ptr == end) {
                    if (value <= std::numeric_limits<uint32_t>::max()) return Uint(static_cast<uint32_t>(value));
                    return Uint64(value);
                }
            }
            // Wider than 64 bits: a double, as RapidJSON reads it.
        }
        double value = 0;
        const auto [ptr, ec] = std::from_chars(text, end, value);
        if (ec == std::errc::result_out_of_range && ptr == end) {
            if (tooLarge(text, end)) {
                mTooBig = true;
                return false;
            }
            return Double(*text == '-' ? -0.0 : 0.0);
        }
        if (ec != std::errc() || ptr != end) {
            return false;  // not reached: the reader has checked the grammar
        }
        return Double(value);
    }

    bool tooBig() const { return mTooBig; }

private:
    bool enter() { return ++mDepth <= mMaxDepth; }

    rapidjson::Document& mDocument;
    const int mMaxDepth;
    bool mTooBig = false;
    int mDepth = 0;
};

}  // namespace

rapidjson::ParseResult KXJsonReader::parse(std::string_view text, rapidjson::Document& document, int maxDepth) {
    document.SetNull();
    NumberConverter converter(document, maxDepth);
    rapidjson::ParseResult result;
    auto generator = [&](rapidjson::Document&) {
        rapidjson::MemoryStream memory(text.data(), text.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
        rapidjson::Reader reader;
        // The recursive parse goes as deep as the bound; without one, the iterative parse keeps
        // the nesting on the heap.
        result = maxDepth <= kMaxDepth
                     ? reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, converter)
                     : reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(
                           stream, converter);
        if (result.IsError() && converter.tooBig()) {
            result.Set(rapidjson::kParseErrorNumberTooBig, result.Offset());
        }
        return !result.IsError();
    };
    document.Populate(generator);
    return result;
}

}  // namespace kalvexo
