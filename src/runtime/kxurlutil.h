#ifndef KALVEXO_KXURLUTIL_H
#define KALVEXO_KXURLUTIL_H

#include <string>

namespace kalvexo {

// Outside text placed into URLs. Stateless; any thread.
class KXUrlUtil {
public:
    // Percent-encodes every byte but ASCII letters, digits and "-", "_", ".", "~", so the result is
    // safe as one path segment and as one query value.
    static std::string percentEncode(const std::string& text);
    // One path segment from outside text: percent-encoded, so it can neither add segments nor a
    // query. An empty, "." or ".." segment would change the path's shape: false, segment untouched.
    [[nodiscard]] static bool pathSegment(const std::string& text, std::string& segment);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXURLUTIL_H
