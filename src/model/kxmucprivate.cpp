#include "model/kxmucprivate.h"

#include <algorithm>

namespace kalvexo {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

std::vector<std::string> toVector(const KXSet<std::string>& set) {
    std::vector<std::string> result;
    synchronize(set, [&] { result.assign(set.begin(), set.end()); });
    return result;
}

void insertAll(KXSet<std::string>& set, const std::vector<std::string>& names) {
    for (const auto& name : names) set.insert(name);
}

void insertAll(KXMap<std::string, unsigned long long>& map,
               const std::vector<KXMucPrivate::SignedMute>& mutes) {
    for (const auto& mute : mutes) map.insert({mute.first, static_cast<unsigned long long>(mute.second)});
}

void insertAll(KXMap<std::string, KXMucPrivate::SharedFile>& map,
               const std::vector<KXMucPrivate::SharedFile>& files) {
    for (const auto& file : files) {
        if (file) map.insert({file->fileId(), file});
    }
}

}  // namespace

KXMucPrivate::KXMucPrivate(const std::string& mucId, bool isChatroom)
    : mIsChatroom(isChatroom), mMucId(mucId) {}

KXMucPrivate::KXMucPrivate(const KXMucPrivate& other) : KXMucPrivate(other, Lock(other.mMutex)) {}

// The caller's temporary guard holds other's lock until this constructor has finished.
KXMucPrivate::KXMucPrivate(const KXMucPrivate& other, const Lock& /*otherLock*/)
    : mIsChatroom(other.mIsChatroom),
      mMucId(other.mMucId),
      mSubject(other.mSubject),
      mDescription(other.mDescription),
      mAnnouncement(other.mAnnouncement),
      mMembersCount(other.mMembersCount),
      mIsPushEnabled(other.mIsPushEnabled),
      mIsMessageBlocked(other.mIsMessageBlocked),
      mOwner(other.mOwner),
      mSetting(other.mSetting),
      mMemberType(other.mMemberType),
      mMembers(other.mMembers),
      mBans(other.mBans),
      mMutes(other.mMutes),
      mSharedFiles(other.mSharedFiles),
      mAdmins(other.mAdmins),
      mOnlineAdmins(other.mOnlineAdmins) {}

KXMucPrivate::~KXMucPrivate() = default;

std::string KXMucPrivate::subject() const {
    Lock lock(mMutex);
    return mSubject;
}

std::string KXMucPrivate::description() const {
    Lock lock(mMutex);
    return mDescription;
}

std::string KXMucPrivate::owner() const {
    Lock lock(mMutex);
    return mOwner;
}

std::string KXMucPrivate::announcement() const {
    Lock lock(mMutex);
    return mAnnouncement;
}

std::shared_ptr<KXMucSetting> KXMucPrivate::setting() const {
    Lock lock(mMutex);
    return mSetting;
}

int KXMucPrivate::membersCount() const {
    Lock lock(mMutex);
    return std::max(mMembersCount, 0);
}

int KXMucPrivate::memberMaxCount() const {
    Lock lock(mMutex);
    return mSetting ? mSetting->maxUserCount() : 0;
}

int KXMucPrivate::memberType() const {
    Lock lock(mMutex);
    return mMemberType;
}

bool KXMucPrivate::isPushEnabled() const {
    Lock lock(mMutex);
    return mIsPushEnabled;
}

bool KXMucPrivate::isMessageBlocked() const {
    Lock lock(mMutex);
    return mIsMessageBlocked;
}

std::vector<std::string> KXMucPrivate::members() const {
    Lock lock(mMutex);
    return toVector(mMembers);
}

std::vector<std::string> KXMucPrivate::bans() const {
    Lock lock(mMutex);
    return toVector(mBans);
}

std::vector<std::string> KXMucPrivate::admins() const {
    Lock lock(mMutex);
    return toVector(mAdmins);
}

std::vector<std::string> KXMucPrivate::onlineAdmins() const {
    Lock lock(mMutex);
    return toVector(mOnlineAdmins);
}

std::vector<KXMucPrivate::SignedMute> KXMucPrivate::mutes() const {
    Lock lock(mMutex);
    const auto copy = mMutes.clone();
    std::vector<SignedMute> result;
    result.reserve(copy.size());
    for (const auto& mute : copy) result.emplace_back(mute.first, static_cast<long long>(mute.second));
    return result;
}

std::vector<KXMucPrivate::SharedFile> KXMucPrivate::sharedFiles() const {
    std::vector<SharedFile> result;
    {
        Lock lock(mMutex);
        const auto copy = mSharedFiles.clone();
        result.reserve(copy.size());
        for (const auto& entry : copy) result.push_back(entry.second);
    }
    // The files are immutable, so the sort needs no lock; stable keeps equal times in id order.
    std::stable_sort(result.begin(), result.end(), sharedFileSort);
    return result;
}

bool KXMucPrivate::isMember(const std::string& name) const {
    Lock lock(mMutex);
    return mMembers.find(name) != mMembers.end();
}

bool KXMucPrivate::isAdmin(const std::string& name) const {
    Lock lock(mMutex);
    return mAdmins.find(name) != mAdmins.end();
}

bool KXMucPrivate::isNormalMember(const std::string& name) const {
    Lock lock(mMutex);
    if (name == mOwner || isAdmin(name)) return false;
    return mMemberType != -1;
}

void KXMucPrivate::setOwner(const std::string& name) {
    Lock lock(mMutex);
    mOwner = name;
}

void KXMucPrivate::setMemberType(int memberType) {
    Lock lock(mMutex);
    mMemberType = memberType;
}

void KXMucPrivate::setSetting(std::shared_ptr<KXMucSetting> setting) {
    Lock lock(mMutex);
    mSetting = std::move(setting);
}

void KXMucPrivate::addMember(const std::string& name, bool /*flag*/) {
    Lock lock(mMutex);
    mMembers.insert(name);
}

void KXMucPrivate::addMembers(const std::vector<std::string>& names, bool /*flag*/) {
    Lock lock(mMutex);
    insertAll(mMembers, names);
}

void KXMucPrivate::setMembers(const std::vector<std::string>& names) {
    Lock lock(mMutex);
    mMembers.clear();
    insertAll(mMembers, names);
}

void KXMucPrivate::removeMember(const std::string& name) {
    Lock lock(mMutex);
    mMembers.erase(name);
}

void KXMucPrivate::addAdmin(const std::string& name, bool /*flag*/) {
    Lock lock(mMutex);
    mAdmins.insert(name);
}

void KXMucPrivate::setAdmins(const std::vector<std::string>& names) {
    Lock lock(mMutex);
    mAdmins.clear();
    insertAll(mAdmins, names);
}

void KXMucPrivate::removeAdmin(const std::string& name) {
    Lock lock(mMutex);
    mAdmins.erase(name);
}

void KXMucPrivate::addOnlineAdmin(const std::string& name, bool /*flag*/) {
    Lock lock(mMutex);
    mOnlineAdmins.insert(name);
}

void KXMucPrivate::setOnlineAdmins(const std::vector<std::string>& names) {
    Lock lock(mMutex);
    mOnlineAdmins.clear();
    insertAll(mOnlineAdmins, names);
}

void KXMucPrivate::removeOnlineAdmin(const std::string& name) {
    Lock lock(mMutex);
    mOnlineAdmins.erase(name);
}

void KXMucPrivate::addBan(const std::string& name) {
    Lock lock(mMutex);
    mBans.insert(name);
}

void KXMucPrivate::addBans(const std::vector<std::string>& names, bool /*flag*/) {
    Lock lock(mMutex);
    insertAll(mBans, names);
}

void KXMucPrivate::setBans(const std::vector<std::string>& names) {
    Lock lock(mMutex);
    mBans.clear();
    insertAll(mBans, names);
}

void KXMucPrivate::removeBan(const std::string& name) {
    Lock lock(mMutex);
    mBans.erase(name);
}

void KXMucPrivate::addMute(const Mute& mute) {
    Lock lock(mMutex);
    mMutes.insert(mute);
}

void KXMucPrivate::addMutes(const std::vector<SignedMute>& mutes, bool /*flag*/) {
    Lock lock(mMutex);
    insertAll(mMutes, mutes);
}

void KXMucPrivate::setMutes(const std::vector<SignedMute>& mutes) {
    Lock lock(mMutex);
    mMutes.clear();
    insertAll(mMutes, mutes);
}

void KXMucPrivate::removeMute(const std::string& name) {
    Lock lock(mMutex);
    mMutes.erase(name);
}

void KXMucPrivate::addSharedFile(SharedFile file) {
    Lock lock(mMutex);
    insertAll(mSharedFiles, {std::move(file)});
}

void KXMucPrivate::addSharedFiles(const std::vector<SharedFile>& files) {
    Lock lock(mMutex);
    insertAll(mSharedFiles, files);
}

void KXMucPrivate::setSharedFiles(const std::vector<SharedFile>& files) {
    Lock lock(mMutex);
    mSharedFiles.clear();
    insertAll(mSharedFiles, files);
}

void KXMucPrivate::removeSharedFile(std::string fileId) {
    Lock lock(mMutex);
    mSharedFiles.erase(fileId);
}

}  // namespace kalvexo
