// The contact and push REST replies: the first byte picks the reader (and for the roster, the
// version the store holds), the rest is the reply's body. The roster and the blacklist; the push
// settings of the user record, read, turned into the update's parameters and shown in the log with
// its device tokens masked; a failed device registration's reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contact/kxcontactmanager.h"
#include "contact/kxpushconfigs.h"
#include "contact/kxpushmanager.h"
#include "fuzz/fuzzsupport.h"

namespace kalvexo {
namespace {

void names(const std::vector<std::string>& list) {
    for (const std::string& name : list) {
        if (name.empty()) fuzz::fail("an empty name was taken");
    }
}

void pushSettings(const std::string& reply) {
    const std::shared_ptr<KXPushConfigs> configs = KXPushConfigs::pushConfigsFromString(reply);
    KXPushManager::maskDeviceTokens(reply);
    if (!configs) return;
    for (const std::string& id : configs->getIgnoredGroupIds()) {
        if (id.empty()) fuzz::fail("an ignored group without an id");
    }
    const KXPushConfigs::Parameters parameters = configs->toParametersWithoutIgnoredGroupIds();
    const auto start = parameters.find(PushNoDisturbingStartH);
    const auto end = parameters.find(PushNoDisturbingEndH);
    if ((start == parameters.end()) != (end == parameters.end())) {
        fuzz::fail("one do-not-disturb hour without the other");
    }
    if (start != parameters.end() &&
        !KXPushConfigs::sendsHours(configs->getDisplayStatus(), configs->getNoDisturbingStartHour(),
                                   configs->getNoDisturbingEndHour())) {
        fuzz::fail("hours sent outside the hour rule");
    }
}

}  // namespace
}  // namespace kalvexo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvexo;
    if (size < 1) return 0;
    static const bool quiet = (fuzz::quietLog(), true);
    static_cast<void>(quiet);
    const std::string reply = fuzz::asText(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            static const char* const kStored[] = {"", "3", "v-17"};
            KXContactManager::Names list;
            std::string version;
            int rosterSize = 0;
            const std::string stored = kStored[(data[0] >> 2) % 3];
            const int code = KXContactManager::readRosterReply(reply, stored, list, version, rosterSize);
            names(list);
            if (code == 0 && static_cast<size_t>(rosterSize) < list.size()) {
                fuzz::fail("more names than the roster");
            }
            if (code == 0 && !stored.empty() && version == stored && !list.empty()) {
                fuzz::fail("an unchanged roster was read");
            }
            break;
        }
        case 1: {
            KXContactManager::Names list;
            KXContactManager::readBlacklistReply(reply, list);
            names(list);
            break;
        }
        case 2:
            pushSettings(reply);
            break;
        case 3:
            KXPushManager::isDuplicateDeviceReply(reply);
            break;
    }
    return 0;
}
