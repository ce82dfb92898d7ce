#ifndef KALVEXO_KXJSONREADER_H
#define KALVEXO_KXJSONREADER_H

#include <rapidjson/document.h>
#include <rapidjson/error/error.h>

#include <climits>
#include <string_view>

namespace kalvexo {

// The engine's one way to read JSON text from outside (stored messages, bodies, REST replies, the
// server list, config.json). RapidJSON checks the grammar but hands every number over as its text,
// which is converted here with std::from_chars: its own number arithmetic (full precision or not) has
// undefined behaviour on long or extreme number texts, and the normal one misses doubles by a few
// units in the last place. Static, no state: any thread may call it at any time.
class KXJsonReader {
public:
    KXJsonReader() = delete;

    // Arrays and objects nested deeper are refused by default: the parse and the walks over a
    // document (writers, the secret mask) recurse once per level, and a peer's text must not
    // exhaust a thread's stack.
    static constexpr int kMaxDepth = 1000;
    // For a caller whose walks bound their own depth: any nesting, parsed on the heap.
    static constexpr int kUnboundedDepth = INT_MAX;

    // Parses the whole of text (UTF-8, no trailing content) into document, replacing what it held.
    // Numbers get the types RapidJSON gives them: an integer text that fits 32 bits is an int or
    // unsigned, one that fits 64 bits an int64 or uint64, anything else (a fraction, an exponent, a
    // wider integer) a double, the nearest one to the text. A double beyond the largest finite one
    // is refused (kParseErrorNumberTooBig), and so is an integer part beyond it whatever exponent
    // follows (RapidJSON's grammar check; no writer makes one); one below the smallest subnormal
    // reads as zero with its sign. Nesting beyond maxDepth ends with kParseErrorTermination. On
    // failure document is null. document.HasParseError() is not set: use the result.
    [[nodiscard]] static rapidjson::ParseResult parse(std::string_view text, rapidjson::Document& document,
                                                      int maxDepth = kMaxDepth);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXJSONREADER_H
