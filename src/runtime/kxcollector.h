#ifndef KALVEXO_KXCOLLECTOR_H
#define KALVEXO_KXCOLLECTOR_H

#include <cstdint>
#include <string>

#include "runtime/kxtimetag.h"

namespace kalvexo {

// Timing statistics: each operation writes one log line "[tag]..." ending in the stopwatch's
// span. The two login lines go to the error stream (always written), the others to the debug
// stream (written only at log level 0). No state and no lock; callable from any thread.
class KXCollector {
public:
    KXCollector() = delete;

    static void collectLoginTime(KXTimeTag tag);
    static void collectIMLoginTime(KXTimeTag tag);
    static void collectRetrieveTokenTime(KXTimeTag tag);
    static void collectRetrieveContactsFromServerTime(KXTimeTag tag, int32_t count);
    static void collectRetrieveGroupsFromServerTime(KXTimeTag tag, int32_t count);
    static void collectLoadingAllConversations(KXTimeTag tag, int32_t conversationCount,
                                               int32_t messageCount);
    static void collectLoadAllLocalGroups(KXTimeTag tag, int32_t count);
    static void collectLoadAllLocalChatRooms(KXTimeTag tag, int32_t count);
    static void collectRetrieveRoster(KXTimeTag tag, int32_t count);
    static void collectDownloadFileTime(KXTimeTag tag, int64_t size, const std::string& url);
    static void collectUploadFileTime(KXTimeTag tag, int64_t size, const std::string& path);
    static void collectRetrieveGroupFromServer(KXTimeTag tag, const std::string& groupId);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCOLLECTOR_H
