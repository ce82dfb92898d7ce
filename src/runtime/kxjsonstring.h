#ifndef KALVEXO_KXJSONSTRING_H
#define KALVEXO_KXJSONSTRING_H

#include <string>

namespace kalvexo {

// A string marked as holding JSON text, so that an attribute value built from it (code 13) is told
// apart from a plain string. A plain value type: no lock; the owner guards it like any string.
class KXJsonString : public std::string {
public:
    KXJsonString() = default;
    explicit KXJsonString(const std::string& text) : std::string(text) {}
    KXJsonString(const KXJsonString& other) = default;
    KXJsonString(KXJsonString&& other) noexcept = default;
    virtual ~KXJsonString() = default;

    KXJsonString& operator=(const KXJsonString& other) = default;
    KXJsonString& operator=(KXJsonString&& other) noexcept = default;
    KXJsonString& operator=(const std::string& text);
    // A null text counts as the empty text.
    KXJsonString& operator=(const char* text);

    const std::string& get() const { return *this; }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXJSONSTRING_H
