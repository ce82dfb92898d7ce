#include "runtime/kxjsonstring.h"

namespace kalvexo {

KXJsonString& KXJsonString::operator=(const std::string& text) {
    std::string::operator=(text);
    return *this;
}

KXJsonString& KXJsonString::operator=(const char* text) {
    std::string::operator=(text != nullptr ? text : "");
    return *this;
}

}  // namespace kalvexo
