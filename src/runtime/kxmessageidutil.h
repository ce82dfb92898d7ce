#ifndef KALVEXO_KXMESSAGEIDUTIL_H
#define KALVEXO_KXMESSAGEIDUTIL_H

#include <string>

namespace kalvexo {

// Splits compound message ids. Static, stateless: any thread, any time.
class KXMessageIdUtil {
public:
    KXMessageIdUtil() = delete;

    // The first piece when the id cut at "_" leaves exactly two non-empty pieces ("A_B", "_A__B_"
    // give "A"); otherwise the id unchanged.
    static std::string seperateMessageId(const std::string& messageId);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMESSAGEIDUTIL_H
