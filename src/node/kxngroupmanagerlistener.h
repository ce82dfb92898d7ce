#ifndef KALVEXO_KXNGROUPMANAGERLISTENER_H
#define KALVEXO_KXNGROUPMANAGERLISTENER_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <napi.h>

#include "group/kxgroupmanagerlistener.h"
#include "node/kxnenv.h"
#include "node/kxnhandover.h"

namespace kalvexo {

// "KXGroupManagerListener": the engine's group listener, each event copied into a record and
// handed over to the JavaScript thread, where the function set for it is called. Groups reach
// JavaScript as their ids. The functions live in a state that queued records share, so a record
// completing after the object was collected finds them unset. Events run on the engine's callback
// thread and touch only the hand-over; everything else runs on the JavaScript thread.
class KXNGroupManagerListener : public KXGroupManagerListener, public Napi::ObjectWrap<KXNGroupManagerListener> {
public:
    static constexpr uint64_t kClassRow = 32;
    static constexpr const char* kClassName = "KXGroupManagerListener";
    static constexpr KXNClassId kClassId = KXNClassId::GroupManagerListener;

    // The events in their order; the value is also the slot of the event's function.
    enum GroupCbType : int32_t {
        ReceiveInviteFromGroup,
        ReceiveInviteAcceptionFromGroup,
        ReceiveInviteDeclineFromGroup,
        AutoAcceptInvitationFromGroup,
        LeaveGroup,
        ReceiveJoinGroupApplication,
        ReceiveAcceptionFromGroup,
        ReceiveRejectionFromGroup,
        UpdateMyGroupList,
        AddMutesFromGroup,
        RemoveMutesFromGroup,
        AddAdminFromGroup,
        RemoveAdminFromGroup,
        AssignOwnerFromGroup,
        MemberJoinedGroup,
        MemberLeftGroup,
        UpdateAnnouncementFromGroup,
        UploadSharedFileFromGroup,
        DeleteSharedFileFromGroup,
        kEventCount
    };

    struct State {
        std::array<Napi::FunctionReference, kEventCount> functions;
    };

    static Napi::Object Init(Napi::Env env, Napi::Object exports);
    static Napi::Object NewInstance(Napi::Env env);

    explicit KXNGroupManagerListener(const Napi::CallbackInfo& info);
    ~KXNGroupManagerListener() override;

    // ---- KXGroupManagerListener (engine callback thread)
    void onReceiveInviteFromGroup(std::string groupId, const std::string& inviter, const std::string& reason) override;
    void onReceiveInviteAcceptionFromGroup(std::shared_ptr<KXGroup> group, const std::string& invitee) override;
    void onReceiveInviteDeclineFromGroup(std::shared_ptr<KXGroup> group, const std::string& invitee,
                                         const std::string& reason) override;
    void onAutoAcceptInvitationFromGroup(std::shared_ptr<KXGroup> group, const std::string& inviter,
                                         const std::string& message) override;
    void onLeaveGroup(std::shared_ptr<KXGroup> group, KXMuc::KXMucLeaveReason reason) override;
    void onReceiveJoinGroupApplication(std::shared_ptr<KXGroup> group, const std::string& from,
                                       const std::string& message) override;
    void onReceiveAcceptionFromGroup(std::shared_ptr<KXGroup> group) override;
    void onReceiveRejectionFromGroup(const std::string& groupId, const std::string& reason) override;
    void onUpdateMyGroupList(const std::vector<std::shared_ptr<KXGroup>>& groups) override;
    void onAddMutesFromGroup(std::shared_ptr<KXGroup> group, const std::vector<std::string>& mutes,
                             int64_t muteExpire) override;
    void onRemoveMutesFromGroup(std::shared_ptr<KXGroup> group, const std::vector<std::string>& mutes) override;
    void onAddAdminFromGroup(std::shared_ptr<KXGroup> group, const std::string& admin) override;
    void onRemoveAdminFromGroup(std::shared_ptr<KXGroup> group, const std::string& admin) override;
    void onAssignOwnerFromGroup(std::shared_ptr<KXGroup> group, const std::string& newOwner,
                                const std::string& oldOwner) override;
    void onMemberJoinedGroup(std::shared_ptr<KXGroup> group, const std::string& member) override;
    void onMemberLeftGroup(std::shared_ptr<KXGroup> group, const std::string& member) override;
    void onUpdateAnnouncementFromGroup(std::shared_ptr<KXGroup> group, const std::string& announcement) override;
    void onUploadSharedFileFromGroup(std::shared_ptr<KXGroup> group, std::shared_ptr<KXMucSharedFile> file) override;
    void onDeleteSharedFileFromGroup(std::shared_ptr<KXGroup> group, const std::string& fileId) override;

private:
    void onCallback(GroupCbType type, std::shared_ptr<KXGroup> group, const std::string& text1);
    void onCallback(GroupCbType type, std::shared_ptr<KXGroup> group, const std::string& text1,
                    const std::string& text2);

    Napi::Value GetUndefined(const Napi::CallbackInfo& info);
    template <int Type>
    void SetOn(const Napi::CallbackInfo& info, const Napi::Value& value);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::shared_ptr<KXNHandOver> mHandOver;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNGROUPMANAGERLISTENER_H
