#ifndef KALVEXO_KXPUSHMANAGER_H
#define KALVEXO_KXPUSHMANAGER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/kxconfigmanager.h"
#include "contact/kxpushmanagerinterface.h"
#include "session/kxsessionmanager.h"

namespace kalvexo {

// Reads and changes the logged-in user's push settings on the user's REST record, keeps the last
// settings the server returned, and reports the device to the device registry. Owned by the
// facade; every operation runs on its caller's thread and blocks through at most two requests.
//
// mMutex (recursive) guards mPushConfigs only; requests run without it. The configuration and
// session managers are set once at construction and guard their own state.
//
// Outside text never shapes a URL: the user name is one percent-encoded path segment ("", "."
// and ".." send nothing: 101). Base URLs come from the configuration manager's secure form, so the
// bearer token stays on https whenever the server list has an https REST host, and a host switch
// never moves a request from https to plain http. A reply that arrives after the login user
// changed is dropped with 205. "device_token" values never reach the log.
class KXPushManager : public KXPushManagerInterface {
public:
    static constexpr int64_t kDefaultRequestTimeoutSeconds = 60;

    KXPushManager(std::shared_ptr<KXConfigManager> configManager, std::shared_ptr<KXSessionManager> sessionManager);
    ~KXPushManager() override;
    KXPushManager(const KXPushManager&) = delete;
    KXPushManager& operator=(const KXPushManager&) = delete;

    std::shared_ptr<KXPushConfigs> getPushConfigs() override;
    std::shared_ptr<KXPushConfigs> getUserConfigsFromServer(KXError& error) override;
    void updateUserConfigsWithoutIgnoredGroupIds(const std::shared_ptr<KXPushConfigs>& configs,
                                                 KXError& error) override;
    void bindUserDeviceToken(const std::string& deviceToken, const std::string& notifierName,
                             KXError& error) override;
    void updateDeviceInformation(const std::string& model, const std::string& token, KXError& error) override;
    void ignoreGroupPush(const std::string& groupId, bool ignore, KXError& error) override;
    void ignoreGroupsPush(const std::vector<std::string>& groupIds, bool ignore, KXError& error) override;
    void updatePushNickName(const std::string& name, KXError& error) override;
    void updatePushDisplayStyle(KXPushConfigs::KXPushDisplayStyle style, KXError& error) override;
    void updatePushNoDisturbing(KXPushConfigs::KXPushDisplayStyle style, KXPushConfigs::KXPushNoDisturbStatus status,
                                int startHour, int endHour, KXError& error) override;

    void onInit() override {}
    void onDestroy() override;

    // Whole seconds of each request (default kDefaultRequestTimeoutSeconds).
    void setRequestTimeout(int64_t seconds) { mRequestTimeout = seconds; }

    // The text with every "device_token" string value shown as "***".
    static std::string maskDeviceTokens(const std::string& text);
    // Whether a failed device registration's reply says the device is registered already (its
    // "error" is "duplicate_unique_property_exists"), which counts as success.
    static bool isDuplicateDeviceReply(const std::string& reply);

private:
    using Parameters = KXPushConfigs::Parameters;

    // The user-record update; does not touch the cache. Sets the error; the read record or empty.
    std::shared_ptr<KXPushConfigs> _updateUserConfigsWithParams(const Parameters& params, KXError& error);
    // Runs the update and caches its result (empty after a failure), unless the user changed.
    void updateAndCache(const Parameters& params, KXError& error);
    // At most two exchanges of method on the user record; the code, and the body in response.
    int requestLoop(const std::string& method, const Parameters& body, std::string& response);
    void _setPushOptions(const std::shared_ptr<KXPushConfigs>& configs);

    const std::shared_ptr<KXConfigManager> mConfigManager;    // set once
    const std::shared_ptr<KXSessionManager> mSessionManager;  // set once
    std::recursive_mutex mMutex;
    std::shared_ptr<KXPushConfigs> mPushConfigs;  // guarded by mMutex
    std::atomic<int64_t> mRequestTimeout{kDefaultRequestTimeoutSeconds};
};

}  // namespace kalvexo

#endif  // KALVEXO_KXPUSHMANAGER_H
