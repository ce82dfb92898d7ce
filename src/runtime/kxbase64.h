#ifndef KALVEXO_KXBASE64_H
#define KALVEXO_KXBASE64_H

#include <cstddef>
#include <string>

namespace kalvexo {

// Base64 with the standard alphabet and "=" padding, in the exact form the engine has always
// written and read (the one libb64 gives, which the server side shares):
// - encoding with line breaks puts a "\n" after every 72nd character and one more at the end, so a
//   full last line ends in "\n\n" and no bytes give "\n"; without line breaks there is none at all;
// - decoding skips every character outside the alphabet ("=" and line breaks included) wherever it
//   stands, and a last group of k < 4 characters gives k - 1 bytes.
// Stateless: every function may be called from any thread at once.
class KXBase64 {
public:
    // Characters that encode() writes for `length` bytes.
    static size_t encodedLength(size_t length, bool lineBreaks);
    // Writes exactly encodedLength(length, lineBreaks) characters to `out`.
    static void encode(const unsigned char* data, size_t length, bool lineBreaks, char* out);
    static std::string encode(const unsigned char* data, size_t length, bool lineBreaks);

    // Room that decode() needs for a text of `length` characters (at least the decoded size).
    static size_t decodeBound(size_t length) { return length; }
    // Writes the decoded bytes to `out`, which has room for decodeBound(length) bytes; their count.
    static size_t decode(const char* text, size_t length, unsigned char* out);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXBASE64_H
