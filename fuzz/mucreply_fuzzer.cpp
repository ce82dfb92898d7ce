// A group or chat-room REST reply: the first byte picks the reader (and the group or chat-room
// client), the rest is the reply's body. Each reader runs on a fresh record, or on a list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "model/kxmucprivate.h"
#include "muc/kxmucmanager.h"

// Feeds one reply body to one KXMucManager reader, with the choices all taken from the first byte:
// the top bit picks the manager, the low seven bits the reader, and overlapping bits the flags and
// the status. The two managers live on across inputs, while the record and the output variables
// are new each time. Results are not compared with anything, so a run fails only if a reader
// itself does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvexo;
    if (size < 1) return 0;
    static const bool quiet = (fuzz::quietLog(), true);
    static_cast<void>(quiet);
    static KXMucManager groups(nullptr, false, nullptr);
    static KXMucManager chatrooms(nullptr, true, nullptr);
    const bool isChatroom = (data[0] & 0x80) != 0;
    KXMucManager& manager = isChatroom ? chatrooms : groups;
    const std::string reply = fuzz::asText(data + 1, size - 1);
    // Starts with one member and one mute, so that readers meet existing entries and not just an
    // empty record.
    KXMucPrivate muc("g1", isChatroom);
    muc.setMembers({"m1"});
    muc.setMutes({{"u1", 100}});

    std::vector<std::string> names;
    KXMucManager::Mutes mutes;
    std::string text;
    bool retry = false;
    std::string newBaseUrl;
    // Statuses whose mapping reads the body (401 and -5 go to the configuration manager, absent here).
    static const long kStatuses[] = {400, 403, 404, 413, 429, 500};
    // Uses the whole byte, so one reader meets different statuses: 9 and 20 both select case 9,
    // with 413 and 404.
    const long status = kStatuses[data[0] % 6];
    // Bit 0x40 counts here and is also the flag below: 1 and 0x43 both reach case 1, the second
    // with the flag set.
    switch ((data[0] & 0x7f) % 11) {
        case 0:
            manager.processFetchOwnerAndAdminResponse(&muc, reply);
            break;
        case 1:
            manager.processFetchCursorMembersResponse(&muc, reply, text, names, (data[0] & 0x40) != 0);
            break;
        case 2:
            manager.processFetchBansResponse(&muc, reply, names, (data[0] & 0x40) != 0);
            break;
        case 3:
            manager.processFetchMutesResponse(&muc, reply, mutes, (data[0] & 0x40) != 0);
            break;
        case 4:
            manager.processGetAnnouncementResponse(&muc, reply, text);
            break;
        case 5:
            manager.processFetchRolesStatusResponse(&muc, reply);
            break;
        case 6:
            manager.processChangeAttributeResponse(&muc, reply,
                                                   static_cast<KXMucManager::MucAttributeType>(data[0] % 3), "x");
            break;
        case 7:
        case 8: {
            std::vector<std::shared_ptr<KXBaseObject>> result;
            int count = 0;
            // The byte's parity picks the paging, not the case label: 7 and 18 both land in case
            // 7, but 7 goes by cursor and 18 by page.
            manager.processFetchMucsResponse(reply, result,
                                             data[0] % 2 == 0 ? KXMucManager::FETCH_BY_PAGE
                                                              : KXMucManager::FETCH_BY_CURSOR,
                                             (data[0] & 0x40) != 0, text, count);
            break;
        }
        case 9:
            manager.processGeneralRESTResponseError(status, reply, retry, newBaseUrl, text);
            break;
        case 10:
            manager.processMucsListRESTResponseError(status, reply, retry, newBaseUrl, text);
            break;
    }
    return 0;
}
