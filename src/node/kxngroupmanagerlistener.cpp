#include "node/kxngroupmanagerlistener.h"

#include "node/kxnmucsharedfile.h"
#include "node/kxnutil.h"

namespace kalvexo {

using L = KXNGroupManagerListener;

namespace {

std::string idOf(const std::shared_ptr<KXGroup>& group) {
    return group ? group->groupId() : std::string();
}

}  // namespace

// One event on its way to JavaScript. It holds the bridge's functions rather than the bridge, so
// it stays sound when the bridge was collected meanwhile; its shares keep the group, the groups
// of a list and the file alive until it is freed.
struct KXNGroupManagerListenerData_s : public KXNRecord {
    std::shared_ptr<L::State> state;
    L::GroupCbType type = L::ReceiveInviteFromGroup;
    std::string text1;
    std::string text2;
    std::string text3;
    std::shared_ptr<KXGroup> group;
    std::vector<std::shared_ptr<KXGroup>> groups;
    std::vector<std::string> members;
    int64_t number = 0;
    std::shared_ptr<KXMucSharedFile> sharedFile;

    KXNGroupManagerListenerData_s(std::shared_ptr<L::State> s, L::GroupCbType t) : state(std::move(s)), type(t) {}

    void complete(Napi::Env env) override {
        if (type < 0 || type >= L::kEventCount) return;
        Napi::FunctionReference& function = state->functions[type];
        if (function.IsEmpty()) return;
        auto text = [env](const std::string& value) { return Napi::String::New(env, value); };
        auto id = [&] { return text(idOf(group)); };
        std::vector<napi_value> args;
        switch (type) {
            case L::ReceiveInviteFromGroup:
                args = {text(text1), text(text2), text(text3)};
                break;
            case L::ReceiveInviteAcceptionFromGroup:
            case L::AddAdminFromGroup:
            case L::RemoveAdminFromGroup:
            case L::MemberJoinedGroup:
            case L::MemberLeftGroup:
            case L::UpdateAnnouncementFromGroup:
            case L::DeleteSharedFileFromGroup:
                args = {id(), text(text1)};
                break;
            case L::ReceiveInviteDeclineFromGroup:
            case L::AutoAcceptInvitationFromGroup:
            case L::ReceiveJoinGroupApplication:
            case L::AssignOwnerFromGroup:
                args = {id(), text(text1), text(text2)};
                break;
            case L::LeaveGroup:
                args = {id(), Napi::Number::New(env, static_cast<double>(number))};
                break;
            case L::ReceiveAcceptionFromGroup:
                args = {id()};
                break;
            case L::ReceiveRejectionFromGroup:
                args = {text(text1), text(text2)};
                break;
            case L::UpdateMyGroupList: {
                args = {kxnArray(env, groups,
                                 [&](const std::shared_ptr<KXGroup>& group) { return text(idOf(group)); })};
                break;
            }
            case L::AddMutesFromGroup:
                args = {id(), kxnStrings(env, members), Napi::Number::New(env, static_cast<double>(number))};
                break;
            case L::RemoveMutesFromGroup:
                args = {id(), kxnStrings(env, members)};
                break;
            case L::UploadSharedFileFromGroup:
                args = {id(), KXNMucSharedFile::NewFrom(env, sharedFile)};
                break;
            default:
                return;
        }
        function.MakeCallback(Napi::Object::New(env), args);
    }
};

Napi::Object KXNGroupManagerListener::Init(Napi::Env env, Napi::Object exports) {
    Napi::HandleScope scope(env);
    Napi::Function cls = DefineClass(
        env, kClassName,
        {
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ReceiveInviteFromGroup>>(
                "onReceiveInviteFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ReceiveInviteAcceptionFromGroup>>(
                "onReceiveInviteAcceptionFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ReceiveInviteDeclineFromGroup>>(
                "onReceiveInviteDeclineFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<AutoAcceptInvitationFromGroup>>(
                "onAutoAcceptInvitationFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<LeaveGroup>>("onLeaveGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ReceiveJoinGroupApplication>>(
                "onReceiveJoinGroupApplication"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ReceiveAcceptionFromGroup>>(
                "onReceiveAcceptionFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<ReceiveRejectionFromGroup>>(
                "onReceiveRejectionFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<UpdateMyGroupList>>("onUpdateMyGroupList"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<AddMutesFromGroup>>("onAddMutesFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<RemoveMutesFromGroup>>(
                "onRemoveMutesFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<AddAdminFromGroup>>("onAddAdminFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<RemoveAdminFromGroup>>(
                "onRemoveAdminFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<AssignOwnerFromGroup>>(
                "onAssignOwnerFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<MemberJoinedGroup>>("onMemberJoinedGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<MemberLeftGroup>>("onMemberLeftGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<UpdateAnnouncementFromGroup>>(
                "onUpdateAnnouncementFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<UploadSharedFileFromGroup>>(
                "onUploadSharedFileFromGroup"),
            kxnInstanceAccessor<L, &L::GetUndefined, &L::SetOn<DeleteSharedFileFromGroup>>(
                "onDeleteSharedFileFromGroup"),
        });
    KXNEnv::get(env).setConstructor(kClassId, cls);
    exports.Set(kClassName, cls);
    return exports;
}

Napi::Object KXNGroupManagerListener::NewInstance(Napi::Env env) {
    return KXNEnv::get(env).newInstance(kClassId);
}

KXNGroupManagerListener::KXNGroupManagerListener(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<KXNGroupManagerListener>(info), mHandOver(KXNEnv::get(info.Env()).handOver()) {
    kxnTag(info.Env(), info.This().As<Napi::Object>(), kClassRow);
}

KXNGroupManagerListener::~KXNGroupManagerListener() {
    // On the JavaScript thread: the references go now, the state may end on any thread later.
    for (Napi::FunctionReference& function : mState->functions) function.Reset();
}

Napi::Value KXNGroupManagerListener::GetUndefined(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

template <int Type>
void KXNGroupManagerListener::SetOn(const Napi::CallbackInfo&, const Napi::Value& value) {
    // Anything but a function keeps the stored one.
    if (value.IsFunction()) mState->functions[Type] = Napi::Persistent(value.As<Napi::Function>());
}

// ---- engine side

namespace {

using Record = KXNGroupManagerListenerData_s;

}  // namespace

void KXNGroupManagerListener::onCallback(GroupCbType type, std::shared_ptr<KXGroup> group, const std::string& text1) {
    auto record = std::make_unique<Record>(mState, type);
    record->group = std::move(group);
    record->text1 = text1;
    mHandOver->post(std::move(record));
}

void KXNGroupManagerListener::onCallback(GroupCbType type, std::shared_ptr<KXGroup> group, const std::string& text1,
                                         const std::string& text2) {
    auto record = std::make_unique<Record>(mState, type);
    record->group = std::move(group);
    record->text1 = text1;
    record->text2 = text2;
    mHandOver->post(std::move(record));
}

void KXNGroupManagerListener::onReceiveInviteFromGroup(std::string groupId, const std::string& inviter,
                                                       const std::string& reason) {
    auto record = std::make_unique<Record>(mState, ReceiveInviteFromGroup);
    record->text1 = std::move(groupId);
    record->text2 = inviter;
    record->text3 = reason;
    mHandOver->post(std::move(record));
}

void KXNGroupManagerListener::onReceiveInviteAcceptionFromGroup(std::shared_ptr<KXGroup> group,
                                                                const std::string& invitee) {
    onCallback(ReceiveInviteAcceptionFromGroup, std::move(group), invitee);
}

void KXNGroupManagerListener::onReceiveInviteDeclineFromGroup(std::shared_ptr<KXGroup> group,
                                                              const std::string& invitee, const std::string& reason) {
    onCallback(ReceiveInviteDeclineFromGroup, std::move(group), invitee, reason);
}

void KXNGroupManagerListener::onAutoAcceptInvitationFromGroup(std::shared_ptr<KXGroup> group,
                                                              const std::string& inviter,
                                                              const std::string& message) {
    onCallback(AutoAcceptInvitationFromGroup, std::move(group), inviter, message);
}

void KXNGroupManagerListener::onLeaveGroup(std::shared_ptr<KXGroup> group, KXMuc::KXMucLeaveReason reason) {
    auto record = std::make_unique<Record>(mState, LeaveGroup);
    record->group = std::move(group);
    record->number = static_cast<int64_t>(static_cast<uint32_t>(reason));
    mHandOver->post(std::move(record));
}

void KXNGroupManagerListener::onReceiveJoinGroupApplication(std::shared_ptr<KXGroup> group, const std::string& from,
                                                            const std::string& message) {
    onCallback(ReceiveJoinGroupApplication, std::move(group), from, message);
}

void KXNGroupManagerListener::onReceiveAcceptionFromGroup(std::shared_ptr<KXGroup> group) {
    auto record = std::make_unique<Record>(mState, ReceiveAcceptionFromGroup);
    record->group = std::move(group);
    mHandOver->post(std::move(record));
}

void KXNGroupManagerListener::onReceiveRejectionFromGroup(const std::string& groupId, const std::string& reason) {
    auto record = std::make_unique<Record>(mState, ReceiveRejectionFromGroup);
    record->text1 = groupId;
    record->text2 = reason;
    mHandOver->post(std::move(record));
}

void KXNGroupManagerListener::onUpdateMyGroupList(const std::vector<std::shared_ptr<KXGroup>>& groups) {
    auto record = std::make_unique<Record>(mState, UpdateMyGroupList);
    record->groups = groups;
    mHandOver->post(std::move(record));
}

void KXNGroupManagerListener::onAddMutesFromGroup(std::shared_ptr<KXGroup> group, const std::vector<std::string>& mutes,
                                                  int64_t muteExpire) {
    auto record = std::make_unique<Record>(mState, AddMutesFromGroup);
    record->group = std::move(group);
    record->members = mutes;
    record->number = muteExpire;
    mHandOver->post(std::move(record));
}

void KXNGroupManagerListener::onRemoveMutesFromGroup(std::shared_ptr<KXGroup> group,
                                                     const std::vector<std::string>& mutes) {
    auto record = std::make_unique<Record>(mState, RemoveMutesFromGroup);
    record->group = std::move(group);
    record->members = mutes;
    mHandOver->post(std::move(record));
}

void KXNGroupManagerListener::onAddAdminFromGroup(std::shared_ptr<KXGroup> group, const std::string& admin) {
    onCallback(AddAdminFromGroup, std::move(group), admin);
}

void KXNGroupManagerListener::onRemoveAdminFromGroup(std::shared_ptr<KXGroup> group, const std::string& admin) {
    onCallback(RemoveAdminFromGroup, std::move(group), admin);
}

void KXNGroupManagerListener::onAssignOwnerFromGroup(std::shared_ptr<KXGroup> group, const std::string& newOwner,
                                                     const std::string& oldOwner) {
    onCallback(AssignOwnerFromGroup, std::move(group), newOwner, oldOwner);
}

void KXNGroupManagerListener::onMemberJoinedGroup(std::shared_ptr<KXGroup> group, const std::string& member) {
    onCallback(MemberJoinedGroup, std::move(group), member);
}

void KXNGroupManagerListener::onMemberLeftGroup(std::shared_ptr<KXGroup> group, const std::string& member) {
    onCallback(MemberLeftGroup, std::move(group), member);
}

void KXNGroupManagerListener::onUpdateAnnouncementFromGroup(std::shared_ptr<KXGroup> group,
                                                            const std::string& announcement) {
    onCallback(UpdateAnnouncementFromGroup, std::move(group), announcement);
}

void KXNGroupManagerListener::onUploadSharedFileFromGroup(std::shared_ptr<KXGroup> group,
                                                          std::shared_ptr<KXMucSharedFile> file) {
    auto record = std::make_unique<Record>(mState, UploadSharedFileFromGroup);
    record->group = std::move(group);
    record->sharedFile = std::move(file);
    mHandOver->post(std::move(record));
}

void KXNGroupManagerListener::onDeleteSharedFileFromGroup(std::shared_ptr<KXGroup> group, const std::string& fileId) {
    onCallback(DeleteSharedFileFromGroup, std::move(group), fileId);
}

}  // namespace kalvexo
