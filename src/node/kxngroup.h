#ifndef KALVEXO_KXNGROUP_H
#define KALVEXO_KXNGROUP_H

#include <cstdint>
#include <memory>

#include <napi.h>

#include "model/kxgroup.h"
#include "node/kxnenv.h"

namespace kalvexo {

// "KXGroup": a read-only view of a group record shared with the engine (empty when none was
// given). Every method reads the record at the moment of the call, under the record's own lock.
// JavaScript thread only.
class KXNGroup : public Napi::ObjectWrap<KXNGroup> {
public:
    static constexpr uint64_t kClassRow = 31;
    static constexpr const char* kClassName = "KXGroup";
    static constexpr KXNClassId kClassId = KXNClassId::Group;

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);
    // A new object sharing group (empty for an empty pointer).
    static Napi::Object NewFrom(Napi::Env env, std::shared_ptr<KXGroup> group);

    explicit KXNGroup(const Napi::CallbackInfo& info);

    void setGroup(std::shared_ptr<KXGroup> group) { mGroup = std::move(group); }
    const std::shared_ptr<KXGroup>& getGroup() const { return mGroup; }

private:
    Napi::Value GroupId(const Napi::CallbackInfo& info);
    Napi::Value GroupSubject(const Napi::CallbackInfo& info);
    Napi::Value GroupDescription(const Napi::CallbackInfo& info);
    Napi::Value GroupOwner(const Napi::CallbackInfo& info);
    Napi::Value GroupSetting(const Napi::CallbackInfo& info);
    Napi::Value GroupMembersCount(const Napi::CallbackInfo& info);
    Napi::Value GroupMemberType(const Napi::CallbackInfo& info);
    Napi::Value IsPushEnabled(const Napi::CallbackInfo& info);
    Napi::Value IsMessageBlocked(const Napi::CallbackInfo& info);
    Napi::Value GroupMembers(const Napi::CallbackInfo& info);
    Napi::Value GroupBans(const Napi::CallbackInfo& info);
    Napi::Value GroupAdmins(const Napi::CallbackInfo& info);
    Napi::Value GroupMutes(const Napi::CallbackInfo& info);
    Napi::Value GroupSharedFiles(const Napi::CallbackInfo& info);
    Napi::Value GroupAnnouncement(const Napi::CallbackInfo& info);

    std::shared_ptr<KXGroup> mGroup;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNGROUP_H
