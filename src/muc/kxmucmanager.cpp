#include "muc/kxmucmanager.h"

#include <string>
#include <utility>

#include "runtime/kxlog.h"
#include "runtime/kxurlutil.h"

namespace kalvexo {

KXMucManager::KXMucManager(std::shared_ptr<KXConfigManager> configManager, bool isChatroom, KXMucCreator* creator)
    : mConfigManager(std::move(configManager)), mIsChatroom(isChatroom), mCreator(creator) {}

KXMucManager::~KXMucManager() = default;

int KXMucManager::invalidIdCode() const {
    return mIsChatroom ? KXError::CHATROOM_INVALID_ID : KXError::GROUP_INVALID_ID;
}

int KXMucManager::permissionCode() const {
    return mIsChatroom ? KXError::CHATROOM_PERMISSION_DENIED : KXError::GROUP_PERMISSION_DENIED;
}

KXMucCreator& KXMucManager::creator() {
    static KXMucCreator plain;
    return mCreator != nullptr ? *mCreator : plain;
}

std::string KXMucManager::getUrlAppendMultiResource(const std::string& url) const {
    const std::string resource = mConfigManager->deviceResource();
    if (resource.empty()) return url;
    return url + "&resource=" + KXUrlUtil::percentEncode(resource);
}

bool KXMucManager::mucPath(const KXMucPrivate* muc, std::string& path, KXError& error) const {
    std::string segment;
    if (muc == nullptr || !KXUrlUtil::pathSegment(muc->mMucId, segment)) {
        KXLog::getInstance()->getErrorLogStream() << "KXMucManager: refused id, nothing sent";
        error.setErrorCode(invalidIdCode(), "");
        return false;
    }
    path = (mIsChatroom ? "/chatrooms/" : "/chatgroups/") + segment;
    return true;
}

}  // namespace kalvexo
