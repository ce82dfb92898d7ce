#ifndef KALVEXO_KXPUSHMANAGERINTERFACE_H
#define KALVEXO_KXPUSHMANAGERINTERFACE_H

#include <memory>
#include <string>
#include <vector>

#include "contact/kxpushconfigs.h"
#include "runtime/kxerror.h"
#include "runtime/kxmanagerbase.h"

namespace kalvexo {

// The push settings' public operations, called by the binding on the application's thread.
class KXPushManagerInterface : public KXManagerBase {
public:
    ~KXPushManagerInterface() override {}
    virtual std::shared_ptr<KXPushConfigs> getPushConfigs() = 0;
    virtual std::shared_ptr<KXPushConfigs> getUserConfigsFromServer(KXError& error) = 0;
    virtual void updateUserConfigsWithoutIgnoredGroupIds(const std::shared_ptr<KXPushConfigs>& configs,
                                                         KXError& error) = 0;
    virtual void bindUserDeviceToken(const std::string& deviceToken, const std::string& notifierName,
                                     KXError& error) = 0;
    virtual void updateDeviceInformation(const std::string& model, const std::string& token, KXError& error) = 0;
    virtual void ignoreGroupPush(const std::string& groupId, bool ignore, KXError& error) = 0;
    virtual void ignoreGroupsPush(const std::vector<std::string>& groupIds, bool ignore, KXError& error) = 0;
    virtual void updatePushNickName(const std::string& name, KXError& error) = 0;
    virtual void updatePushDisplayStyle(KXPushConfigs::KXPushDisplayStyle style, KXError& error) = 0;
    virtual void updatePushNoDisturbing(KXPushConfigs::KXPushDisplayStyle style,
                                        KXPushConfigs::KXPushNoDisturbStatus status, int startHour, int endHour,
                                        KXError& error) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXPUSHMANAGERINTERFACE_H
