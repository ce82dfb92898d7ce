#ifndef KALVEXO_KXCHATPRIVATECONFIGS_H
#define KALVEXO_KXCHATPRIVATECONFIGS_H

#include <cstdint>
#include <mutex>
#include <string>

namespace kalvexo {

// The deployment switches of the options: whether the downloaded server list is used at all and,
// when it is not (a private deployment), the fixed servers and domains that take its place.
//
// Owned by its KXChatConfigs and handed out by plain pointer for the options' lifetime. The
// application writes it on the JavaScript thread (through the setters) while engine threads read
// it, so every field is read (as a copy) and written under mMutex.
class KXChatPrivateConfigs {
public:
    KXChatPrivateConfigs() = default;
    virtual ~KXChatPrivateConfigs() = default;
    KXChatPrivateConfigs(const KXChatPrivateConfigs&) = delete;
    KXChatPrivateConfigs& operator=(const KXChatPrivateConfigs&) = delete;

    // On: hosts come from the downloaded server list; off: a private deployment.
    bool enableDns() const;
    // Port of the fixed chat server; -1 when none is given.
    int32_t chatPort() const;
    std::string chatServer() const;
    // Address of the fixed REST server: [http:// or https://]host[:port].
    std::string restServer() const;
    std::string resolverServer() const;
    // Empty: the configuration manager's built-in domain is used.
    std::string chatDomain() const;
    std::string groupDomain() const;

    void setEnableDns(bool on);
    void setChatPort(int32_t port);
    void setChatServer(const std::string& server);
    void setRestServer(const std::string& server);
    void setResolverServer(const std::string& server);
    void setChatDomain(const std::string& domain);
    void setGroupDomain(const std::string& domain);

private:
    mutable std::mutex mMutex;
    bool mEnableDns = true;       // guarded by mMutex
    int32_t mChatPort = -1;       // guarded by mMutex
    std::string mChatServer;      // guarded by mMutex
    std::string mRestServer;      // guarded by mMutex
    std::string mResolverServer;  // guarded by mMutex
    std::string mChatDomain;      // guarded by mMutex
    std::string mGroupDomain;     // guarded by mMutex
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATPRIVATECONFIGS_H
