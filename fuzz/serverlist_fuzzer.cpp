// The server list as downloaded: the first byte picks the form, the list's JSON itself (HTTP or the
// cached file) or the TCP resolver's reply envelope, whose "body" is then parsed as the list. Every
// host the list gave is read back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "config/kxchatconfigs.h"
#include "config/kxconfigmanager.h"
#include "config/kxdnsmanager.h"
#include "fuzz/fuzzsupport.h"
#include "runtime/kxpathutil.h"

namespace kalvexo {
namespace {

struct Managers {
    std::shared_ptr<KXChatConfigs> configs;
    KXConfigManager configManager;
    std::unique_ptr<KXDNSManager> dns;

    Managers()
        : configs(std::make_shared<KXChatConfigs>(fuzz::processTempDir(), fuzz::processTempDir(), "org#app", 7)),
          configManager(nullptr, std::make_shared<KXPathUtil>(fuzz::processTempDir(), "", "")) {
        configManager.updateChatConfigs(configs);
        dns = std::make_unique<KXDNSManager>(&configManager);
    }
};

}  // namespace
}  // namespace kalvexo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvexo;
    if (size < 1) return 0;
    fuzz::quietLog();
    static Managers managers;
    std::string text = fuzz::asText(data + 1, size - 1);
    if (data[0] % 2 == 1 && managers.dns->parseBodyFromTCPDnsServer(text)->code != 0) return 0;
    if (managers.dns->parseDnsServer(text, false)->code != 0) return 0;
    for (const auto type : {KXDNSManager::RESOLVER, KXDNSManager::TCP_RESOLVER, KXDNSManager::REST,
                            KXDNSManager::IM}) {
        for (const KXDNSManager::Host& host : managers.dns->hosts(type)) host.toUrl();
    }
    managers.dns->deployName();
    managers.dns->listFileVersion();
    managers.dns->validBefore();
    return 0;
}
