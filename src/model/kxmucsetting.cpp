#include "model/kxmucsetting.h"

#include <utility>

namespace kalvexo {

KXMucSetting::KXMucSetting(KXMucStyle style, int maxUserCount, bool inviteNeedConfirm, std::string extension)
    : mStyle(style),
      mMaxUserCount(maxUserCount),
      mInviteNeedConfirm(inviteNeedConfirm),
      mExtension(std::move(extension)) {}

KXMucSetting::KXMucSetting(const KXMucSetting& other) : KXBaseObject(other) {
    std::lock_guard<std::mutex> lock(other.mMutex);
    mStyle = other.mStyle;
    mMaxUserCount = other.mMaxUserCount;
    mInviteNeedConfirm = other.mInviteNeedConfirm;
    mExtension = other.mExtension;
}

KXMucSetting& KXMucSetting::operator=(const KXMucSetting& other) {
    if (this == &other) return *this;
    // std::scoped_lock orders the two locks, so a = b and b = a at once cannot deadlock.
    std::scoped_lock lock(mMutex, other.mMutex);
    mStyle = other.mStyle;
    mMaxUserCount = other.mMaxUserCount;
    mInviteNeedConfirm = other.mInviteNeedConfirm;
    mExtension = other.mExtension;
    return *this;
}

KXMucSetting::~KXMucSetting() = default;

KXMucSetting::KXMucStyle KXMucSetting::style() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStyle;
}

int KXMucSetting::maxUserCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMaxUserCount;
}

bool KXMucSetting::inviteNeedConfirm() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mInviteNeedConfirm;
}

std::string KXMucSetting::extension() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mExtension;
}

void KXMucSetting::setStyle(KXMucStyle style) {
    std::lock_guard<std::mutex> lock(mMutex);
    mStyle = style;
}

void KXMucSetting::setMaxUserCount(int maxUserCount) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMaxUserCount = maxUserCount;
}

void KXMucSetting::setInviteNeedConfirm(bool inviteNeedConfirm) {
    std::lock_guard<std::mutex> lock(mMutex);
    mInviteNeedConfirm = inviteNeedConfirm;
}

void KXMucSetting::setExtension(const std::string& extension) {
    std::lock_guard<std::mutex> lock(mMutex);
    mExtension = extension;
}

}  // namespace kalvexo
