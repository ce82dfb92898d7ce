#ifndef KALVEXO_KXCHATCLIENTIMPL_H
#define KALVEXO_KXCHATCLIENTIMPL_H

#include <memory>
#include <mutex>
#include <string>

#include "config/kxconfigmanager.h"
#include "runtime/kxcryptoadapter.h"
#include "runtime/kxerror.h"
#include "session/kxsessionmanager.h"

namespace kalvexo {

class KXCallManager;
class KXCallManagerInterface;

// The client facade, as far as the session needs it so far: it builds the session manager over the
// configuration manager, gives the session's protocol client the frame cipher, and logs users in
// and out. Owned by the application's client object; called on the application's thread.
// mMutex (recursive) serialises login and logout; a logout first ends a waiting login without it,
// so it never queues behind that login's wait.
class KXChatClientImpl {
public:
    explicit KXChatClientImpl(std::shared_ptr<KXConfigManager> configManager);
    ~KXChatClientImpl();
    KXChatClientImpl(const KXChatClientImpl&) = delete;
    KXChatClientImpl& operator=(const KXChatClientImpl&) = delete;

    // Builds the session manager, then, as the last step, the crypto adapter it encrypts with.
    void init();

    // The user name is lower-cased and trimmed first.
    std::shared_ptr<KXError> login(const std::string& userName, const std::string& secret, bool isToken);
    void logout();
    void setPresence(const std::string& location);

    const std::shared_ptr<KXSessionManager>& sessionManager() const { return mSessionManager; }

    // The call manager, built on the first request (after init) and kept until destruction; null
    // before init. Any thread; mCallManagerMutex makes the first build happen once.
    KXCallManagerInterface* getCallManager();

private:
    std::recursive_mutex mMutex;
    std::shared_ptr<KXConfigManager> mConfigManager;
    std::shared_ptr<KXSessionManager> mSessionManager;  // set by init
    std::shared_ptr<KXCryptoAdapter> mCryptoAdapter;    // set by init; outlives the session's use
    int64_t mLastLoginTimeSpent = 0;                    // guarded by mMutex
    std::mutex mCallManagerMutex;
    std::unique_ptr<KXCallManager> mCallManager;  // guarded by mCallManagerMutex; set once
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATCLIENTIMPL_H
