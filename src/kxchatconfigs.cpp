#include "kxchatconfigs.h"

namespace kalvexo {

KXChatConfigs::KXChatConfigs(const std::string& resourcePath, const std::string& workPath,
                             const std::string& appKey, uint32_t deviceId)
    : mResourcePath(resourcePath), mWorkPath(workPath), mAppKey(appKey), mDeviceId(deviceId) {}

KXChatConfigs::~KXChatConfigs() = default;

}  // namespace kalvexo
