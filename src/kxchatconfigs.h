#ifndef KALVEXO_KXCHATCONFIGS_H
#define KALVEXO_KXCHATCONFIGS_H

#include <atomic>
#include <cstdint>
#include <string>

namespace kalvexo {

// The application's options. Built by the application (through the binding), then shared by
// pointer between the facade, the configuration manager and every manager that asks it for them;
// never copied. The application sets options on the JavaScript thread while engine threads read
// them: the paths and the key are set once at construction, and each switch is an atomic field that
// is replaced whole, so a reader always sees the current value without a lock.
class KXChatConfigs {
public:
    KXChatConfigs(const std::string& resourcePath, const std::string& workPath, const std::string& appKey,
                  uint32_t deviceId);
    virtual ~KXChatConfigs();
    KXChatConfigs(const KXChatConfigs&) = delete;
    KXChatConfigs& operator=(const KXChatConfigs&) = delete;

    const std::string& getResourcePath() const { return mResourcePath; }
    const std::string& getWorkPath() const { return mWorkPath; }
    const std::string& getAppKey() const { return mAppKey; }
    uint32_t getDeviceID() const { return mDeviceId; }

    // On (the default): time-ordered message queries and conversations order by the server time;
    // off: by the local time.
    bool getSortMessageByServerTime() const { return mSortMessageByServerTime.load(); }
    void setSortMessageByServerTime(bool on) { mSortMessageByServerTime.store(on); }

private:
    const std::string mResourcePath;
    const std::string mWorkPath;
    const std::string mAppKey;
    const uint32_t mDeviceId;
    std::atomic<bool> mSortMessageByServerTime{true};
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCHATCONFIGS_H
