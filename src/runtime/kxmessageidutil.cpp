#include "runtime/kxmessageidutil.h"

namespace kalvexo {

std::string KXMessageIdUtil::seperateMessageId(const std::string& messageId) {
    std::string first;
    size_t pieces = 0;
    size_t start = 0;
    while (start <= messageId.size()) {
        size_t end = messageId.find('_', start);
        if (end == std::string::npos) end = messageId.size();
        if (end > start) {
            if (++pieces == 1) first = messageId.substr(start, end - start);
            if (pieces > 2) break;
        }
        start = end + 1;
    }
    return pieces == 2 ? first : messageId;
}

}  // namespace kalvexo
