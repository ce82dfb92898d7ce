#ifndef KALVEXO_KXCONFIGMANAGER_H
#define KALVEXO_KXCONFIGMANAGER_H

#include <memory>
#include <mutex>

#include "kxchatconfigs.h"
#include "kxpathutil.h"

namespace kalvexo {

class KXDatabase;

// The shared configuration service: for now it hands out the application's options and the folder
// layout. Created by the facade over the shared database and path utility and shared by pointer
// with the database and every manager. The database holds it too, so the facade clears the
// database's pointer before it lets go of both.
//
// Any thread may call it. mMutex guards the options and path-utility pointers (replaced at
// initialisation and at an application-key change); the database pointer is set once.
class KXConfigManager {
public:
    KXConfigManager(std::shared_ptr<KXDatabase> database, std::shared_ptr<KXPathUtil> pathUtil);
    virtual ~KXConfigManager();
    KXConfigManager(const KXConfigManager&) = delete;
    KXConfigManager& operator=(const KXConfigManager&) = delete;

    // Replaces the options that later calls read; nothing else.
    void updateChatConfigs(std::shared_ptr<KXChatConfigs> configs);
    // Empty until the options are given.
    std::shared_ptr<KXChatConfigs> getChatConfigs() const;
    std::shared_ptr<KXPathUtil> getPathUtil() const;

private:
    const std::shared_ptr<KXDatabase> mDatabase;
    mutable std::mutex mMutex;
    std::shared_ptr<KXChatConfigs> mChatConfigs;  // guarded by mMutex
    std::shared_ptr<KXPathUtil> mPathUtil;        // guarded by mMutex
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONFIGMANAGER_H
