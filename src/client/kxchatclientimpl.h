#ifndef KALVEXO_KXCHATCLIENTIMPL_H
#define KALVEXO_KXCHATCLIENTIMPL_H

#include <memory>
#include <mutex>
#include <string>

#include "chat/kxchatmanager.h"
#include "config/kxconfigmanager.h"
#include "group/kxgroupmanager.h"
#include "runtime/kxcryptoadapter.h"
#include "runtime/kxerror.h"
#include "session/kxsessionmanager.h"
#include "store/kxdatabase.h"

namespace kalvexo {

class KXCallManager;
class KXCallManagerInterface;

// The client facade, as far as the session, the chat manager and calls need it so far: it builds
// the session manager over the configuration manager, the chat manager right after it (registered
// as a connection listener and a group listener), the call manager on first request, gives the
// session's protocol client the frame cipher, opens the user's database around a login and logs
// users in and out. Owned by the application's client object; called on the application's thread.
// mMutex (recursive) serialises login and logout; a logout first ends a waiting login without it,
// so it never queues behind that login's wait.
class KXChatClientImpl {
public:
    KXChatClientImpl(std::shared_ptr<KXConfigManager> configManager, std::shared_ptr<KXDatabase> database);
    ~KXChatClientImpl();
    KXChatClientImpl(const KXChatClientImpl&) = delete;
    KXChatClientImpl& operator=(const KXChatClientImpl&) = delete;

    // Builds the session manager, the chat manager and the group manager, then, as the last step,
    // the crypto adapter the session encrypts with.
    void init();

    // The user name is lower-cased and trimmed first. The user's database is opened before the
    // session logs in (3 when it does not open) and closed again when the login fails.
    std::shared_ptr<KXError> login(const std::string& userName, const std::string& secret, bool isToken);
    // Logs out, ends the managers' per-login state, then closes the database.
    void logout();
    void setPresence(const std::string& location);

    const std::shared_ptr<KXSessionManager>& sessionManager() const { return mSessionManager; }
    KXChatManager* chatManager() const { return mChatManager.get(); }
    KXGroupManager* groupManager() const { return mGroupManager.get(); }

    // The call manager, built on the first request (after init) and kept until destruction; null
    // before init. Any thread; mCallManagerMutex makes the first build happen once.
    KXCallManagerInterface* getCallManager();

private:
    std::recursive_mutex mMutex;
    std::shared_ptr<KXConfigManager> mConfigManager;
    std::shared_ptr<KXDatabase> mDatabase;
    std::shared_ptr<KXSessionManager> mSessionManager;  // set by init
    std::unique_ptr<KXGroupManager> mGroupManager;      // set by init
    std::unique_ptr<KXChatManager> mChatManager;        // set by init; borrows the session
    std::shared_ptr<KXCryptoAdapter> mCryptoAdapter;    // set by init; outlives the session's use
    int64_t mLastLoginTimeSpent = 0;                    // guarded by mMutex
    std::mutex mCallManagerMutex;
    std::unique_ptr<KXCallManager> mCallManager;  // guarded by mCallManagerMutex; set once
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATCLIENTIMPL_H
