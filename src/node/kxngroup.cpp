/*
 * Lets JavaScript read a group record that it shares with the engine. An object starts empty and
 * gets its record from setGroup, which NewFrom calls right after construction; until then the
 * methods return undefined. Plain values come from one macro, while member lists, mutes, the
 * setting and shared files go through helpers that build arrays or further binding objects.
 * Nothing is cached, so two reads in a row may differ when the engine changes the group between
 * them.
 */
#include "node/kxngroup.h"

#include "node/kxnmucsetting.h"
#include "node/kxnmucsharedfile.h"
#include "node/kxnprocess.h"
#include "node/kxnutil.h"

namespace kalvexo {

Napi::Object KXNGroup::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    using G = KXNGroup;
    Napi::Function cls = DefineClass(env, kClassName,
                                     {
                                         InstanceMethod("groupId", &G::GroupId),
                                         InstanceMethod("groupSubject", &G::GroupSubject),
                                         InstanceMethod("groupDescription", &G::GroupDescription),
                                         InstanceMethod("groupOwner", &G::GroupOwner),
                                         InstanceMethod("groupSetting", &G::GroupSetting),
                                         InstanceMethod("groupMembersCount", &G::GroupMembersCount),
                                         InstanceMethod("groupMemberType", &G::GroupMemberType),
                                         InstanceMethod("isPushEnabled", &G::IsPushEnabled),
                                         InstanceMethod("isMessageBlocked", &G::IsMessageBlocked),
                                         InstanceMethod("groupMembers", &G::GroupMembers),
                                         InstanceMethod("groupBans", &G::GroupBans),
                                         InstanceMethod("groupAdmins", &G::GroupAdmins),
                                         InstanceMethod("groupMutes", &G::GroupMutes),
                                         InstanceMethod("groupSharedFiles", &G::GroupSharedFiles),
                                         InstanceMethod("groupAnnouncement", &G::GroupAnnouncement),
                                     });
    // Without this entry NewInstance would have no constructor to call, so Init must run before
    // the first NewFrom in an environment.
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNGroup::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

Napi::Object KXNGroup::NewFrom(Napi::Env env, std::shared_ptr<KXGroup> group) {
    Napi::Object object = NewInstance(env);
    // The pointer cannot travel as a constructor argument, as those are JavaScript values, so it
    // is set on the unwrapped object instead. A script that calls the constructor itself thus gets
    // an empty object.
    Unwrap(object)->setGroup(std::move(group));
    return object;
}

KXNGroup::KXNGroup(const Napi::CallbackInfo& info) : Napi::ObjectWrap<KXNGroup>(info) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

// A getter of the record turned into a JavaScript value; undefined for an empty object.
#define KXN_GROUP_READ(Method, Make, getter)                                          \
    Napi::Value KXNGroup::Method(const Napi::CallbackInfo& info) {                      \
        Napi::Env env = info.Env();                                                     \
        if (!mGroup) return env.Undefined();                                            \
        return kxnGuard(env, [&] { return Napi::Value(Make::New(env, mGroup->getter())); }); \
    }

// This line expands to KXNGroup::GroupId, which returns Napi::String::New(env, mGroup->groupId()).
// The middle argument must be a Napi type whose New takes what the getter returns, so a numeric
// getter such as groupMembersCount needs Napi::Number.
KXN_GROUP_READ(GroupId, Napi::String, groupId)
KXN_GROUP_READ(GroupSubject, Napi::String, groupSubject)
KXN_GROUP_READ(GroupDescription, Napi::String, groupDescription)
KXN_GROUP_READ(GroupOwner, Napi::String, groupOwner)
KXN_GROUP_READ(GroupMembersCount, Napi::Number, groupMembersCount)
KXN_GROUP_READ(GroupMemberType, Napi::Number, groupMemberType)
KXN_GROUP_READ(IsPushEnabled, Napi::Boolean, isPushEnabled)
KXN_GROUP_READ(IsMessageBlocked, Napi::Boolean, isMessageBlocked)
KXN_GROUP_READ(GroupAnnouncement, Napi::String, groupAnnouncement)

#undef KXN_GROUP_READ

Napi::Value KXNGroup::GroupSetting(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mGroup) return env.Undefined();
    Napi::Object object = KXNMucSetting::NewInstance(env);
    // The group's own setting, shared: changes through the object show in the group.
    KXNMucSetting::Unwrap(object)->setSetting(kxnGuard(env, [&] { return mGroup->groupSetting(); }));
    return object;
}

Napi::Value KXNGroup::GroupMembers(const Napi::CallbackInfo& info) {
    if (!mGroup) return info.Env().Undefined();
    // The lambda owns a share of the record instead of reaching through this, so the record stays
    // alive for as long as the helper holds the lambda, even if setGroup replaces mGroup.
    std::shared_ptr<KXGroup> group = mGroup;
    return process_KXMucMemberList_Param_Func(info, [group] { return group->groupMembers(); });
}

Napi::Value KXNGroup::GroupBans(const Napi::CallbackInfo& info) {
    if (!mGroup) return info.Env().Undefined();
    std::shared_ptr<KXGroup> group = mGroup;
    return process_KXMucMemberList_Param_Func(info, [group] { return group->groupBans(); });
}

Napi::Value KXNGroup::GroupAdmins(const Napi::CallbackInfo& info) {
    if (!mGroup) return info.Env().Undefined();
    std::shared_ptr<KXGroup> group = mGroup;
    return process_KXMucMemberList_Param_Func(info, [group] { return group->groupAdmins(); });
}

Napi::Value KXNGroup::GroupMutes(const Napi::CallbackInfo& info) {
    if (!mGroup) return info.Env().Undefined();
    std::shared_ptr<KXGroup> group = mGroup;
    // Mutes are a list type of their own, so they need another helper than members, bans and
    // admins.
    return process_KXMucMuteList_Param_Func(info, [group] { return group->groupMutes(); });
}

Napi::Value KXNGroup::GroupSharedFiles(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!mGroup) return env.Undefined();
    // The engine read runs inside the guard, and the array is built outside it from the list the
    // guard returned.
    return kxnSharedFileArray(env, kxnGuard(env, [&] { return mGroup->groupSharedFiles(); }));
}

}  // namespace kalvexo
