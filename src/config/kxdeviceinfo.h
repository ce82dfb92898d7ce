#ifndef KALVEXO_KXDEVICEINFO_H
#define KALVEXO_KXDEVICEINFO_H

#include <mutex>
#include <string>

namespace kalvexo {

// One device logged in with an account, as the device listing gives it. Held by shared pointer:
// the list the configuration manager returns shares each record with the binding object, which
// may rewrite a field on the JavaScript thread while an engine thread reads it, so every field is
// read and written under mMutex.
class KXDeviceInfo {
public:
    KXDeviceInfo() = default;
    KXDeviceInfo(const std::string& resource, const std::string& deviceUUID, const std::string& deviceName);
    virtual ~KXDeviceInfo() = default;
    KXDeviceInfo(const KXDeviceInfo&) = delete;
    KXDeviceInfo& operator=(const KXDeviceInfo&) = delete;

    // The device's resource name on the chat service.
    std::string resource() const;
    std::string deviceUUID() const;
    std::string deviceName() const;
    void setResource(const std::string& resource);
    void setDeviceUUID(const std::string& deviceUUID);
    void setDeviceName(const std::string& deviceName);

private:
    mutable std::mutex mMutex;
    std::string mResource;    // guarded by mMutex
    std::string mDeviceUUID;  // guarded by mMutex
    std::string mDeviceName;  // guarded by mMutex
};

}  // namespace kalvexo

#endif  // KALVEXO_KXDEVICEINFO_H
