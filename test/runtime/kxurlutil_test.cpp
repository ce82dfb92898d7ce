/*
 * Runs tables of inputs through KXUrlUtil's encoder and its path segment check, comparing exact
 * output.
 */
#include "runtime/kxurlutil.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvexo {
namespace {

// Encoding works on bytes, so the UTF-8 pair C3 A9 becomes two escapes, and a '%' is itself
// escaped, so "%2e" becomes "%252e".
TEST(KXUrlUtilTest, PercentEncodeKeepsOnlyTheUnreservedBytes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"aZ09-_.~", "aZ09-_.~"}, {"a b", "a%20b"},           {"a/b", "a%2Fb"},
        {"x?y=1", "x%3Fy%3D1"},   {"a#b", "a%23b"},           {"%2e%2e", "%252e%252e"},
        {"\xC3\xA9", "%C3%A9"},   {"#&=?%+", "%23%26%3D%3F%25%2B"}, {"", ""},
        {"\x01\x7f\xff", "%01%7F%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(KXUrlUtil::percentEncode(c.in), c.out) << c.in;
}

// Only a whole segment that is empty, "." or ".." is refused; "a/.." passes because its slash
// becomes %2F.
TEST(KXUrlUtilTest, PathSegmentRefusesTheShapeChangingSegments) {
    struct Case {
        const char* in;
        bool accepted;
        const char* segment;
    } cases[] = {
        {"", false, "kept"},   {".", false, "kept"},       {"..", false, "kept"},
        {"...", true, "..."},  {"a/..", true, "a%2F.."},   {"%2e%2e", true, "%252e%252e"},
        {"g-1", true, "g-1"},  {" ", true, "%20"},
    };
    for (const auto& c : cases) {
        // The preset shows that a refusal leaves the output untouched.
        std::string segment = "kept";
        EXPECT_EQ(KXUrlUtil::pathSegment(c.in, segment), c.accepted) << c.in;
        EXPECT_EQ(segment, c.segment) << c.in;
    }
}

}  // namespace
}  // namespace kalvexo
