/*
 * Keeps the chat settings in one object that several threads may read and change. Each getter and
 * setter takes the same mutex for a single field, and getters return values, so no caller holds a
 * reference into guarded data. Because the mutex is not recursive, no accessor may call another
 * while it holds the lock. Setting the log level is the one change that reaches beyond the object:
 * it is also passed on to the log.
 */
#include "config/kxchatconfigs.h"

#include <utility>

#include "runtime/kxlog.h"

namespace kalvexo {

// Takes no lock, since no other thread can know the object yet. Only the paths, the device id, the
// app key and the private configs are given values here; the log and download paths, for example,
// are set through their own setters.
KXChatConfigs::KXChatConfigs(const std::string& resourcePath, const std::string& workPath,
                             const std::string& appKey, uint32_t deviceId)
    : mResourcePath(resourcePath),
      mWorkPath(workPath),
      mDeviceId(deviceId),
      mPrivateConfigs(new KXChatPrivateConfigs()),
      mAppKey(appKey) {}

KXChatConfigs::~KXChatConfigs() = default;

std::string KXChatConfigs::getLogPath() const {
    // The returned string is copied before the guard is released, so a setter running at the same
    // moment can never leave the caller with a half-changed value. The other string getters rely
    // on the same order.
    std::lock_guard<std::mutex> lock(mMutex);
    return mLogPath;
}

void KXChatConfigs::setLogPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Records the path and nothing more; the log is not told from here, unlike with setLogLevel.
    mLogPath = path;
}

std::string KXChatConfigs::getDownloadPath() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDownloadPath;
}

void KXChatConfigs::setDownloadPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDownloadPath = path;
}

std::string KXChatConfigs::getAppKey() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAppKey;
}

// Replaces the key alone. Paths and the server list that go with a key are refreshed by
// KXChatClientImpl::changeAppkey, which calls this first, so a direct call leaves them as they
// were.
void KXChatConfigs::setAppKey(const std::string& appKey) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAppKey = appKey;
}

KXChatConfigs::OSType KXChatConfigs::getOs() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOs;
}

// The system and its version are stored under separate locks, so a reader between the two setters
// can see the new system with the old version. Set both before the object is shared if they must
// match.
void KXChatConfigs::setOs(KXChatConfigs::OSType os) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOs = os;
}

std::string KXChatConfigs::getOsVersion() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOsVersion;
}

void KXChatConfigs::setOsVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOsVersion = version;
}

std::string KXChatConfigs::getSdkVersion() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSdkVersion;
}

void KXChatConfigs::setSdkVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSdkVersion = version;
}

std::string KXChatConfigs::clientResource() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClientResource;
}

void KXChatConfigs::setClientResource(const std::string& resource) {
    std::lock_guard<std::mutex> lock(mMutex);
    mClientResource = resource;
}

// Automatic login reads this when it opens the user's database, so a uuid set later has no part in
// that opening.
std::string KXChatConfigs::deviceUuid() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeviceUuid;
}

void KXChatConfigs::setDeviceUuid(const std::string& uuid) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDeviceUuid = uuid;
}

std::string KXChatConfigs::getDeviceName() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeviceName;
}

void KXChatConfigs::setDeviceName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDeviceName = name;
}

bool KXChatConfigs::getEnableConsoleLog() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEnableConsoleLog;
}

// Only the flag changes here; code that wants the new value has to read it again through the
// getter.
void KXChatConfigs::setEnableConsoleLog(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEnableConsoleLog = on;
}

bool KXChatConfigs::getIsSandboxMode() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mIsSandboxMode;
}

void KXChatConfigs::setIsSandboxMode(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mIsSandboxMode = on;
}

bool KXChatConfigs::getAutoAcceptFriend() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAutoAcceptFriend;
}

void KXChatConfigs::setAutoAcceptFriend(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAutoAcceptFriend = on;
}

bool KXChatConfigs::getAutoAcceptGroup() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAutoAcceptGroup;
}

void KXChatConfigs::setAutoAcceptGroup(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAutoAcceptGroup = on;
}

// Read and delivery acknowledgements are two independent flags; setting one leaves the other
// alone.
bool KXChatConfigs::getRequireReadAck() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequireReadAck;
}

void KXChatConfigs::setRequireReadAck(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRequireReadAck = on;
}

bool KXChatConfigs::getRequireDeliveryAck() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequireDeliveryAck;
}

void KXChatConfigs::setRequireDeliveryAck(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRequireDeliveryAck = on;
}

bool KXChatConfigs::getAutoConversationLoaded() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAutoConversationLoaded;
}

void KXChatConfigs::setAutoConversationLoaded(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAutoConversationLoaded = on;
}

// Covers groups only. Chat rooms have a flag of their own in getDeleteMessageAsExitChatRoom, and
// neither setter touches the other.
bool KXChatConfigs::getDeleteMessageAsExitGroup() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeleteMessageAsExitGroup;
}

void KXChatConfigs::setDeleteMessageAsExitGroup(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDeleteMessageAsExitGroup = on;
}

bool KXChatConfigs::getIsChatroomOwnerLeaveAllowed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mIsChatroomOwnerLeaveAllowed;
}

void KXChatConfigs::setIsChatroomOwnerLeaveAllowed(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mIsChatroomOwnerLeaveAllowed = on;
}

bool KXChatConfigs::getUsingHttps() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mUsingHttps;
}

// Independent of setUsingHttpsOnly: turning this off does not clear the other flag, and turning
// that one on does not set this one. A reader that needs both makes two calls and may see a change
// in between.
void KXChatConfigs::setUsingHttps(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mUsingHttps = on;
}

int32_t KXChatConfigs::getNumOfMessageLoaded() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNumOfMessageLoaded;
}

// Stored as given, without a range check, so 0 or a negative count reads back unchanged.
void KXChatConfigs::setNumOfMessageLoaded(int32_t count) {
    std::lock_guard<std::mutex> lock(mMutex);
    mNumOfMessageLoaded = count;
}

bool KXChatConfigs::getDeleteMessageAsExitChatRoom() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeleteMessageAsExitChatRoom;
}

void KXChatConfigs::setDeleteMessageAsExitChatRoom(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDeleteMessageAsExitChatRoom = on;
}

bool KXChatConfigs::getSortMessageByServerTime() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSortMessageByServerTime;
}

// Changes only how the flag reads from now on; nothing already sorted is revisited from here.
void KXChatConfigs::setSortMessageByServerTime(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSortMessageByServerTime = on;
}

bool KXChatConfigs::getUsingHttpsOnly() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mUsingHttpsOnly;
}

void KXChatConfigs::setUsingHttpsOnly(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mUsingHttpsOnly = on;
}

bool KXChatConfigs::getTransferAttachments() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTransferAttachments;
}

void KXChatConfigs::setTransferAttachments(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTransferAttachments = on;
}

bool KXChatConfigs::getAutoDownloadThumbnail() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAutoDownloadThumbnail;
}

void KXChatConfigs::setAutoDownloadThumbnail(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAutoDownloadThumbnail = on;
}

// Returns a shared pointer, so a callback fetched just before setNetCallback replaces it stays
// alive until the caller lets go.
std::shared_ptr<KXNetCallback> KXChatConfigs::getNetCallback() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNetCallback;
}

KXChatConfigs::KXLogLevel KXChatConfigs::getLogLevel() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLogLevel;
}

// An empty string is returned as it is, so the caller decides what an unset address means.
std::string KXChatConfigs::getDnsURL() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDnsURL;
}

void KXChatConfigs::setDnsURL(const std::string& url) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDnsURL = url;
}

// A null pointer is accepted and removes the callback. If this object held the last reference to
// the old one, that callback is destroyed while the lock is held, so its destructor must not call
// back into these configs.
void KXChatConfigs::setNetCallback(std::shared_ptr<KXNetCallback> callback) {
    std::lock_guard<std::mutex> lock(mMutex);
    mNetCallback = std::move(callback);
}

// Stores the level, then applies it to the process-wide log, so with several configs objects the
// last call decides what the log uses.
void KXChatConfigs::setLogLevel(KXLogLevel level) {
    {
        // The inner block frees the lock before the log is called, so the two locks are never held
        // together and a log that reads these configs could not deadlock.
        std::lock_guard<std::mutex> lock(mMutex);
        mLogLevel = level;
    }
    // The cast carries the number over, not the name, so both enums must keep the same values for
    // the same levels; a level added to one has to be added to the other.
    KXLog::getInstance()->setLogLevel(static_cast<KXLog::KXLogLevel>(level));
}

}  // namespace kalvexo
