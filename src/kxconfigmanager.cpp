#include "kxconfigmanager.h"

#include <utility>

namespace kalvexo {

KXConfigManager::KXConfigManager(std::shared_ptr<KXDatabase> database, std::shared_ptr<KXPathUtil> pathUtil)
    : mDatabase(std::move(database)), mPathUtil(std::move(pathUtil)) {}

KXConfigManager::~KXConfigManager() = default;

void KXConfigManager::updateChatConfigs(std::shared_ptr<KXChatConfigs> configs) {
    std::lock_guard<std::mutex> lock(mMutex);
    mChatConfigs = std::move(configs);
}

std::shared_ptr<KXChatConfigs> KXConfigManager::getChatConfigs() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mChatConfigs;
}

std::shared_ptr<KXPathUtil> KXConfigManager::getPathUtil() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPathUtil;
}

}  // namespace kalvexo
