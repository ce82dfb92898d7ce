/*
 * Stores three strings that threads may share, handing out copies made under the lock, so a string
 * already returned stays intact when a setter later replaces the field.
 */
#include "config/kxdeviceinfo.h"

namespace kalvexo {

// Takes no lock, because no other thread can reach the object before construction ends.
KXDeviceInfo::KXDeviceInfo(const std::string& resource, const std::string& deviceUUID,
                           const std::string& deviceName)
    : mResource(resource), mDeviceUUID(deviceUUID), mDeviceName(deviceName) {}

std::string KXDeviceInfo::resource() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mResource;
}

std::string KXDeviceInfo::deviceUUID() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeviceUUID;
}

std::string KXDeviceInfo::deviceName() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeviceName;
}

void KXDeviceInfo::setResource(const std::string& resource) {
    std::lock_guard<std::mutex> lock(mMutex);
    mResource = resource;
}

void KXDeviceInfo::setDeviceUUID(const std::string& deviceUUID) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDeviceUUID = deviceUUID;
}

void KXDeviceInfo::setDeviceName(const std::string& deviceName) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDeviceName = deviceName;
}

}  // namespace kalvexo
