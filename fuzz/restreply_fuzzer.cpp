// The REST replies of the login and the attachments: the first byte picks the reader, the rest is
// the reply's body. The token reply, the encryption information that the login and the service
// check fetch, the logged-in devices and the kick of a device, and the attachment upload reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chat/kxchatmanager.h"
#include "config/kxconfigmanager.h"
#include "config/kxdeviceinfo.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvexo;
    if (size < 1) return 0;
    static const bool quiet = (fuzz::quietLog(), true);
    static_cast<void>(quiet);
    const std::string reply = fuzz::asText(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0: {
            std::string token = "before";
            const int code = KXConfigManager::readTokenReply(reply, token);
            // The login sends the token as it came: an accepted one is never empty.
            if (code == 0 && token.empty()) fuzz::fail("an empty token was accepted");
            if (code != 0 && token != "before") fuzz::fail("a refused token reply changed the token");
            break;
        }
        case 1: {
            std::string key = "before";
            int type = -7;
            const int code = KXConfigManager::readEncryptionInfoReply(reply, key, type);
            if (type != -7 && type != 0 && type != 1) fuzz::fail("an encryption type other than 0 or 1");
            if (code != 0 && (key != "before" || type != -7)) {
                fuzz::fail("a refused reply changed the information");
            }
            break;
        }
        case 2: {
            std::vector<std::shared_ptr<KXDeviceInfo>> devices;
            if (!KXConfigManager::readDevicesReply(reply, devices) && !devices.empty()) {
                fuzz::fail("a refused devices reply gave devices");
            }
            for (const auto& device : devices) {
                if (!device) fuzz::fail("a device without a record");
                device->resource();
                device->deviceUUID();
                device->deviceName();
            }
            break;
        }
        case 3:
            KXConfigManager::readKickReply(reply);
            break;
        case 4: {
            std::string remotePath = "before";
            std::string secret = "before";
            if (KXChatManager::parseUploadReply(reply, remotePath, secret)) {
                if (remotePath.find('/') == std::string::npos) {
                    fuzz::fail("a remote path without its separator");
                }
            } else if (remotePath != "before" || secret != "before") {
                fuzz::fail("a refused upload reply changed the body's path or secret");
            }
            break;
        }
    }
    return 0;
}
