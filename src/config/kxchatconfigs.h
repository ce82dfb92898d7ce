#ifndef KALVEXO_KXCHATCONFIGS_H
#define KALVEXO_KXCHATCONFIGS_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "config/kxchatprivateconfigs.h"

namespace kalvexo {

class KXNetCallback;

// The application's options: folders, application key, the device's identity and the switches
// that the managers consult while they work. Built by the application (through the binding), then
// shared by pointer between the facade, the configuration manager and every manager that asks it
// for them; never copied. It owns its KXChatPrivateConfigs.
//
// The application sets options on the JavaScript thread (the client resource also changes at each
// login, the log level by a debug command) while engine threads read them at any time: every
// getter returns a copy taken under mMutex and every setter replaces one field under it, so a
// reader always sees the current value whole. The resource path, work path and device id are set
// once at construction.
class KXChatConfigs {
public:
    // Codes of the device's operating system; only the numbers reach the wire.
    enum OSType : int32_t { OS_IOS = 0, OS_ANDROID = 1, OS_LINUX = 2, OS_OSX = 3, OS_WIN = 4, OS_OTHER = 16 };
    // The log threshold: 0 everything, 1 warnings, plain and error lines, 2 plain and error lines.
    enum KXLogLevel : int32_t { KXLOG_DEBUG = 0, KXLOG_WARNING = 1, KXLOG_ERROR = 2 };
    // The steps of the service check.
    enum CheckType : int32_t {
        CHECK_ACCOUNT_VALIDATION = 0,
        CHECK_GET_DNS_LIST_FROM_SERVER = 1,
        CHECK_GET_TOKEN_FROM_SERVER = 2,
        CHECK_DO_LOGIN = 3,
    };

    KXChatConfigs(const std::string& resourcePath, const std::string& workPath, const std::string& appKey,
                  uint32_t deviceId);
    virtual ~KXChatConfigs();
    KXChatConfigs(const KXChatConfigs&) = delete;
    KXChatConfigs& operator=(const KXChatConfigs&) = delete;

    // Where "config.json" is copied from when the work path has none.
    const std::string& getResourcePath() const { return mResourcePath; }
    // Root of "config.json", the cached server list, the databases and the default folders.
    const std::string& getWorkPath() const { return mWorkPath; }
    uint32_t getDeviceID() const { return mDeviceId; }

    // Empty: the path utility's default folder below the work path.
    std::string getLogPath() const;
    void setLogPath(const std::string& path);
    std::string getDownloadPath() const;
    void setDownloadPath(const std::string& path);
    std::string getAppKey() const;
    void setAppKey(const std::string& appKey);
    OSType getOs() const;
    void setOs(OSType os);
    std::string getOsVersion() const;
    void setOsVersion(const std::string& version);
    // Empty: the configuration manager reports the protocol's own version.
    std::string getSdkVersion() const;
    void setSdkVersion(const std::string& version);
    // Empty: the configuration manager reports the default resource.
    std::string clientResource() const;
    void setClientResource(const std::string& resource);
    std::string deviceUuid() const;
    void setDeviceUuid(const std::string& uuid);
    std::string getDeviceName() const;
    void setDeviceName(const std::string& name);
    // Owned by this record; valid as long as it lives.
    KXChatPrivateConfigs* privateConfigs() const { return mPrivateConfigs.get(); }

    bool getEnableConsoleLog() const;
    void setEnableConsoleLog(bool on);
    // On: the server list is neither loaded nor downloaded, as when it is switched off.
    bool getIsSandboxMode() const;
    void setIsSandboxMode(bool on);
    bool getAutoAcceptFriend() const;
    void setAutoAcceptFriend(bool on);
    bool getAutoAcceptGroup() const;
    void setAutoAcceptGroup(bool on);
    bool getRequireReadAck() const;
    void setRequireReadAck(bool on);
    bool getRequireDeliveryAck() const;
    void setRequireDeliveryAck(bool on);
    bool getAutoConversationLoaded() const;
    void setAutoConversationLoaded(bool on);
    bool getDeleteMessageAsExitGroup() const;
    void setDeleteMessageAsExitGroup(bool on);
    bool getIsChatroomOwnerLeaveAllowed() const;
    void setIsChatroomOwnerLeaveAllowed(bool on);
    bool getUsingHttps() const;
    void setUsingHttps(bool on);
    int32_t getNumOfMessageLoaded() const;
    void setNumOfMessageLoaded(int32_t count);
    bool getDeleteMessageAsExitChatRoom() const;
    void setDeleteMessageAsExitChatRoom(bool on);
    // On (the default): time-ordered message queries and conversations order by the server time;
    // off: by the local time.
    bool getSortMessageByServerTime() const;
    void setSortMessageByServerTime(bool on);
    bool getUsingHttpsOnly() const;
    void setUsingHttpsOnly(bool on);
    bool getTransferAttachments() const;
    void setTransferAttachments(bool on);
    bool getAutoDownloadThumbnail() const;
    void setAutoDownloadThumbnail(bool on);
    // The application's network-state callback; may be empty.
    std::shared_ptr<KXNetCallback> getNetCallback() const;
    void setNetCallback(std::shared_ptr<KXNetCallback> callback);
    KXLogLevel getLogLevel() const;
    // Stores the level and applies it to the process-wide log at once.
    void setLogLevel(KXLogLevel level);
    // A custom server-list URL; empty: the built-in one.
    std::string getDnsURL() const;
    void setDnsURL(const std::string& url);

private:
    const std::string mResourcePath;
    const std::string mWorkPath;
    const uint32_t mDeviceId;
    const std::unique_ptr<KXChatPrivateConfigs> mPrivateConfigs;

    mutable std::mutex mMutex;
    std::string mLogPath;                         // guarded by mMutex
    std::string mDownloadPath;                    // guarded by mMutex
    std::string mAppKey;                          // guarded by mMutex
    OSType mOs = OS_LINUX;                        // guarded by mMutex
    std::string mOsVersion;                       // guarded by mMutex
    std::string mSdkVersion;                      // guarded by mMutex
    std::string mClientResource;                  // guarded by mMutex
    std::string mDeviceUuid;                      // guarded by mMutex
    std::string mDeviceName;                      // guarded by mMutex
    bool mEnableConsoleLog = false;               // guarded by mMutex
    bool mIsSandboxMode = false;                  // guarded by mMutex
    bool mAutoAcceptFriend = false;               // guarded by mMutex
    bool mAutoAcceptGroup = true;                 // guarded by mMutex
    bool mRequireReadAck = true;                  // guarded by mMutex
    bool mRequireDeliveryAck = false;             // guarded by mMutex
    bool mAutoConversationLoaded = true;          // guarded by mMutex
    bool mDeleteMessageAsExitGroup = true;        // guarded by mMutex
    bool mIsChatroomOwnerLeaveAllowed = true;     // guarded by mMutex
    bool mUsingHttps = true;                      // guarded by mMutex
    int32_t mNumOfMessageLoaded = 20;             // guarded by mMutex
    bool mDeleteMessageAsExitChatRoom = true;     // guarded by mMutex
    bool mSortMessageByServerTime = true;         // guarded by mMutex
    bool mUsingHttpsOnly = false;                 // guarded by mMutex
    bool mTransferAttachments = true;             // guarded by mMutex
    bool mAutoDownloadThumbnail = true;           // guarded by mMutex
    std::shared_ptr<KXNetCallback> mNetCallback;  // guarded by mMutex
    KXLogLevel mLogLevel = KXLOG_DEBUG;           // guarded by mMutex
    std::string mDnsURL;                          // guarded by mMutex
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATCONFIGS_H
