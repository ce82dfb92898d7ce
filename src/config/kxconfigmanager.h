#ifndef KALVEXO_KXCONFIGMANAGER_H
#define KALVEXO_KXCONFIGMANAGER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/kxattributevalue.h"
#include "config/kxchatconfigs.h"
#include "config/kxdeviceinfo.h"
#include "runtime/kxhttprequest.h"
#include "config/kxdnsmanager.h"
#include "runtime/kxerror.h"
#include "config/kxloginfo.h"
#include "runtime/kxmanagerbase.h"
#include "runtime/kxpathutil.h"
#include "kxstl.h"

namespace kalvexo {

class KXTokenStore;

// The persistent settings: key to typed value, under the map's own recursive lock.
using KXConfigMap = KXMap<std::string, std::shared_ptr<KXAttributeValue>>;

// The kinds a setting holds; long is the 64-bit integer here, as in KXAttributeValue.
template <typename T>
constexpr bool isConfigValueType() {
    return std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, long> ||
           std::is_same_v<T, long long> || std::is_same_v<T, double> || std::is_same_v<T, std::string>;
}

// Inserts the key or gives its existing value object the new value and type in place, so holders of
// that object see the change.
template <typename T>
void insertConfigKeyValue(KXConfigMap& map, const std::string& key, const T& value) {
    static_assert(isConfigValueType<T>(), "a setting is a bool, int, 64-bit integer, double or string");
    std::lock_guard<std::recursive_mutex> lock(map.getMutex());
    auto it = map.find(key);
    if (it != map.end() && it->second) {
        it->second->setValue(value);
    } else if (it != map.end()) {
        it->second = std::make_shared<KXAttributeValue>(value);
    } else {
        map.insert(std::make_pair(key, std::make_shared<KXAttributeValue>(value)));
    }
}

// The stored text converted to T whatever the stored type; false, out untouched, for an absent key.
template <typename T>
bool getConfigValue(KXConfigMap& map, const std::string& key, T& out) {
    static_assert(isConfigValueType<T>(), "a setting is a bool, int, 64-bit integer, double or string");
    std::lock_guard<std::recursive_mutex> lock(map.getMutex());
    auto it = map.find(key);
    if (it == map.end() || !it->second) return false;
    out = it->second->value<T>();
    return true;
}

// The shared configuration service: the application's options, the persistent settings of
// "config.json" in the work path, the login information, the REST base URL and access token, the
// server's encryption information and the account's logged-in devices. It owns the server-list
// manager, which keeps a plain pointer back to it.
//
// Created by the facade over the shared database and path utility, initialised once with the
// options, then shared by pointer with the database and every manager; the database holds it too,
// so the facade clears the database's pointer before it lets go of both.
//
// Any thread may call it: the JavaScript thread (login, device calls), the connection queue
// (reconnection), other managers' workers (REST calls). The REST operations run on the caller's
// thread and hold no lock of this class across a request.
// Locks (none is held while another of them, the server-list manager or the database is called):
// - mSettings carries its own recursive mutex: every settings operation and the walks of
//   saveConfigs and DumpConfig.
// - mSaveMutex serialises the saves of "config.json", each from its snapshot of mSettings to the
//   rename; taken before mSettings' mutex, never the other way round.
// - mStateMutex guards the options, path-utility and server-list-manager pointers, the time-outs,
//   the clock and the built-in domains; held only for a copy.
// - mMutex (recursive) guards the device resource.
// - mTransferMutex (leaf) guards the pointer to the login's transfer flag and whether a login is on.
// - LoginInfo guards its own fields.
class KXConfigManager : public KXManagerBase {
public:
    // User name, password and token of the login, with the time the token was obtained or stored.
    // Written at the start of a login and by the token operations while other threads read it;
    // every field is read as a copy and written under the record's own mutex.
    class LoginInfo : public KXLoginInfo {
    public:
        std::string loginUser() const override;
        std::string loginPassword() const override;
        std::string loginToken() const override;
        // Milliseconds since the epoch; -1: the local store not consulted yet.
        int64_t tokenTime() const;

        void setLoginUser(const std::string& user);
        void setLoginPassword(const std::string& password);
        void setLoginToken(const std::string& token);
        void setTokenTime(int64_t time);
        // Empties the three texts and sets the token time to 0.
        void clear();

    private:
        mutable std::mutex mMutex;
        std::string mUser;        // guarded by mMutex
        std::string mPassword;    // guarded by mMutex
        std::string mToken;       // guarded by mMutex
        int64_t mTokenTime = -1;  // guarded by mMutex
    };

    // Whole seconds of each REST request (KXHttpRequest's total limit).
    struct Timeouts {
        int64_t tokenSeconds = 20;
        int64_t securitySeconds = 30;
        int64_t deviceSeconds = 30;
    };

    // Domains used when the private options give none. The defaults live here and nowhere else.
    struct BuiltInDomains {
        std::string chatDomain = "kalvexo.com";
        std::string groupDomain = "conference.kalvexo.com";
    };

    // Milliseconds since the epoch.
    using Clock = std::function<int64_t()>;

    static constexpr const char* CONFIG_FILE = "config.json";
    static constexpr const char* VIRLO_VERSION = "3.2.0";
    static constexpr const char* DEFAULT_RESOURCE = "mobile";
    // How long a token is reused: 156 hours.
    static constexpr int64_t TOKEN_VALID_TIME = 561600000;
    static constexpr int TOKEN_RETRY_TIMES = 2;
    static constexpr int DEVICE_ATTEMPTS = 2;

    KXConfigManager(std::shared_ptr<KXTokenStore> database, std::shared_ptr<KXPathUtil> pathUtil);
    ~KXConfigManager() override;
    KXConfigManager(const KXConfigManager&) = delete;
    KXConfigManager& operator=(const KXConfigManager&) = delete;

    // ---- lifecycle --------------------------------------------------------------------------------

    // Once, right after construction: takes the options, loads "config.json" (copied from the
    // resource path first when the work path has none) and creates the server-list manager.
    void init(std::shared_ptr<KXChatConfigs> configs);
    // Replaces the options that later calls read; nothing else.
    void updateChatConfigs(std::shared_ptr<KXChatConfigs> configs);
    // Rebuilds the path utility and the log's console switch and folder from the current options.
    void updatePaths();
    // Saves the settings (the facade calls it at logout).
    void onDestroy() override;

    // ---- settings -----------------------------------------------------------------------------------

    template <typename T>
    void setConfig(const std::string& key, const T& value) {
        insertConfigKeyValue(mSettings, key, value);
    }
    // A text literal is a string setting, not a bool.
    void setConfig(const std::string& key, const char* value) {
        insertConfigKeyValue(mSettings, key, std::string(value != nullptr ? value : ""));
    }
    template <typename T>
    bool getConfig(const std::string& key, T& out) {
        return getConfigValue(mSettings, key, out);
    }
    void removeConfig(const std::string& key);
    void clearConfigs();
    // Writes the whole store to "config.json" through a temporary file that is flushed and renamed
    // over it, so a failed or interrupted save leaves the previous file whole. False (and an error
    // line) when the file could not be written.
    bool saveConfigs();
    // The whole store, one debug line per setting.
    void DumpConfig();

    // ---- accessors --------------------------------------------------------------------------------

    std::shared_ptr<KXChatConfigs> getChatConfigs() const;
    std::shared_ptr<KXPathUtil> getPathUtil() const;

    // Shared by every REST call, upload and download of this client: the owner's teardown sets
    // it, and a request still running ends at once with -2 instead of holding the teardown.
    KXHttpRequest::CancelFlag requestCancelFlag() const { return mRequestCancel; }
    // Also ends the transfers (below).
    void cancelRequests();
    // Shared by the transfers of one login (attachments and thumbnails, shared files): the logout
    // (and the teardown) sets it, so a transfer the logout made pointless ends at its next progress
    // report; the next login's transfers get a new one. Any thread.
    KXHttpRequest::CancelFlag transferCancelFlag() const;
    void cancelTransfers();
    void renewTransferCancelFlag();
    // The flag of a REST request that may be made with or without a login (a token or the
    // encryption information for a password, the devices), taken once when it starts: while a
    // login is on (from renewTransferCancelFlag to cancelTransfers) that login's transfer flag, so
    // its logout ends the request at once; otherwise the teardown's, so neither an earlier logout
    // nor the next login ends a request made between them. Any thread.
    KXHttpRequest::CancelFlag loginRequestCancelFlag() const;
    // The flag of a REST request of a call whose logged-in check passed, taken once when it
    // starts: as loginRequestCancelFlag, but from a logout to the next login the ended login's
    // flag, already set, so a call whose login ended between its check and its first exchange
    // fails at once. Any thread.
    KXHttpRequest::CancelFlag loggedInRequestCancelFlag() const;
    // Empty before init.
    std::shared_ptr<KXDNSManager> getDnsManager() const;
    std::string resourcePath() const;
    std::string workPath() const;

    // ---- login information, REST base URL and token -------------------------------------------

    LoginInfo& loginInfo() { return mLoginInfo; }
    std::string userName() const { return mLoginInfo.loginUser(); }
    std::string password() const { return mLoginInfo.loginPassword(); }
    void clearLoginInfo() { mLoginInfo.clear(); }
    std::string appKey() const;
    bool sandbox() const;

    // Scheme, host and port of the current (or, with nextHost, the next) REST host, followed with
    // appendAppKey by "/org/app" from the application key, each part percent-encoded. Empty when
    // serving is disabled, no host is available or the key has an empty, "." or ".." part.
    std::string restBaseUrl(bool appendAppKey, bool nextHost);
    // The same over the first https REST host from the current one (or the one after it); empty
    // when the list holds none.
    std::string getHttpsRestBaseUrl(bool appendAppKey, bool nextHost);

    // Base URL (with the key path) of the requests that carry the password or the token: an https
    // REST host whenever the list holds one; a plain one only when it holds none and the options
    // allow it. With nextHost the one after the current; so a request on an https host never moves
    // to a plain one. Without appendAppKey, scheme, host and port only. 0, or 304, 305 or 100 with
    // url untouched.
    int secureRestBaseUrl(bool nextHost, std::string& url, bool appendAppKey = true);

    // Fetches a token and makes it the login's token (memory and store); 0 or the error code.
    // Without a flag, the request takes loginRequestCancelFlag.
    int fetchToken(const std::string& user, const std::string& password,
                   KXHttpRequest::CancelFlag cancel = nullptr);
    // Fetches a token for the account into token only; 0 or 300, 301, 303, 304, 305, 202, 204,
    // and 201 once the flag (loginRequestCancelFlag when none is given) ended it.
    int fetchTokenForUser(const std::string& user, const std::string& password, std::string& token,
                          KXHttpRequest::CancelFlag cancel = nullptr);
    // The login's token: the stored one while younger than TOKEN_VALID_TIME, else a new fetch,
    // which takes loggedInRequestCancelFlag when no flag is given.
    KXErrorPtr token(std::string& out, bool forceRefresh, KXHttpRequest::CancelFlag cancel = nullptr);
    // The same, the error dropped: empty after a failure.
    std::string token(bool forceRefresh);
    // "Bearer " and the token.
    std::string restToken(bool forceRefresh);
    // Records now as the token time and stores user, token and time.
    bool loginSuccessSaveToken();

    // The options' version text, or VIRLO_VERSION.
    std::string sdkVersion() const;
    // The options' client resource, or DEFAULT_RESOURCE.
    std::string clientResource() const;
    std::string chatDomain() const;
    std::string groupDomain() const;
    // Records the resource the server assigned and makes it the options' client resource.
    void setDeviceResource(const std::string& resource);
    std::string deviceResource() const;

    // ---- encryption information ---------------------------------------------------------------

    // Fetches the public key and the encryption type (1 when the server reports it enabled);
    // 0, 303, 304 or 305. The outputs change only on success and only for members the reply has.
    int fetchEncryptionInfo(std::string& publicKey, int& type);
    int fetchEncryptionInfoForUser(std::string& publicKey, int& type);
    // The pair kept in the local store; true when one is stored.
    bool encryptionInfo(std::string& publicKey, int& type);
    bool setEncryptionInfo(const std::string& publicKey, int type);

    // ---- logged-in devices --------------------------------------------------------------------

    // The devices logged in with the account; empty, with the code in error, on failure. A token
    // fetched for an account other than the login's stays local to the call.
    std::vector<std::shared_ptr<KXDeviceInfo>> getLoggedInDevicesFromServer(const std::string& user,
                                                                            const std::string& password,
                                                                            KXError& error);
    // Forces the device with that resource off line; an empty resource means every device.
    void kickDeviceWithResource(const std::string& user, const std::string& password,
                                const std::string& resource, KXError& error);
    // As kickDeviceWithResource, but an empty resource is refused with 205.
    void kickDevice(const std::string& user, const std::string& password, const std::string& resource,
                    KXError& error);
    void kickAllDevices(const std::string& user, const std::string& password, KXError& error);

    // ---- the replies' readers (static, for any thread) -----------------------------------------

    // A token reply's "access_token": 0 with token set, else 303 with token untouched.
    static int readTokenReply(const std::string& reply, std::string& token);
    // The encryption information of a "/security" reply: 0, or 303 for a reply without a "data"
    // object; publicKey and type change only for the members the reply has.
    static int readEncryptionInfoReply(const std::string& reply, std::string& publicKey, int& type);
    // The devices of a "/resources" reply, one per object of its "data" array; false without one.
    static bool readDevicesReply(const std::string& reply,
                                 std::vector<std::shared_ptr<KXDeviceInfo>>& devices);
    // Whether a disconnect reply says the device went off line ("data": {"result": true}).
    static bool readKickReply(const std::string& reply);

    // ---- built-in values and test seams ---------------------------------------------------------

    void setTimeouts(const Timeouts& timeouts);
    Timeouts timeouts() const;
    // An empty function restores the system clock.
    void setClock(Clock clock);
    void setBuiltInDomains(const BuiltInDomains& domains);
    BuiltInDomains builtInDomains() const;

private:
    int64_t now() const;
    std::string configFilePath(const std::string& folder) const;
    bool servingDisabled(const std::shared_ptr<KXDNSManager>& dns) const;
    // "/org/app", each part percent-encoded; 100 for an empty, "." or ".." part.
    int appKeyPath(std::string& path) const;
    // Scheme, host, port and, with appendAppKey, the key path; 304 for a host without address.
    int urlForHost(const KXDNSManager::Host& host, bool appendAppKey, std::string& url) const;
    // restBaseUrl with its error code: 305, 304 or the server-list manager's code, 100 for the key.
    int restBaseUrlFor(bool appendAppKey, bool nextHost, std::string& url);
    // The shared frame of the device requests; true with the reply body in response on 2xx.
    bool deviceRequest(const std::string& user, const std::string& password, const std::string& pathTail,
                       const std::string& method, const std::string& operation, std::string& response,
                       KXError& error);

    KXConfigMap mSettings;
    LoginInfo mLoginInfo;
    const std::shared_ptr<std::atomic<bool>> mRequestCancel = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex mTransferMutex;  // leaf
    std::shared_ptr<std::atomic<bool>> mTransferCancel =
        std::make_shared<std::atomic<bool>>(false);  // guarded by mTransferMutex
    bool mLoginOn = false;                           // guarded by mTransferMutex

    mutable std::mutex mStateMutex;
    std::shared_ptr<KXChatConfigs> mChatConfigs;  // guarded by mStateMutex
    const std::shared_ptr<KXTokenStore> mDatabase;  // set once
    std::shared_ptr<KXPathUtil> mPathUtil;        // guarded by mStateMutex
    std::shared_ptr<KXDNSManager> mDnsManager;    // guarded by mStateMutex
    Timeouts mTimeouts;                           // guarded by mStateMutex
    Clock mClock;                                 // guarded by mStateMutex; empty: the system clock
    BuiltInDomains mBuiltInDomains;               // guarded by mStateMutex

    std::mutex mSaveMutex;

    mutable std::recursive_mutex mMutex;
    std::string mDeviceResource;  // guarded by mMutex
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCONFIGMANAGER_H
