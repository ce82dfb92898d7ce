#include "runtime/kxurlutil.h"

namespace kalvexo {

std::string KXUrlUtil::percentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '_' || byte == '.' || byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0f];
        }
    }
    return encoded;
}

bool KXUrlUtil::pathSegment(const std::string& text, std::string& segment) {
    if (text.empty() || text == "." || text == "..") return false;
    segment = percentEncode(text);
    return true;
}

}  // namespace kalvexo
