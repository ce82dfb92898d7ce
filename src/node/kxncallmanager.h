#ifndef KALVEXO_KXNCALLMANAGER_H
#define KALVEXO_KXNCALLMANAGER_H

#include <memory>

#include <napi.h>

#include "call/kxcallmanager.h"
#include "node/kxnplainwrap.h"

namespace kalvexo {

// "KXCallManager": the client's call manager. Its class is defined as "KXChatManager" and
// exported as "KXCallManager", which leaves the chat manager's export alone. The listeners, the
// media proxy and the conference listener it registers are held in the client's sets, so
// objects the application dropped stay alive while the engine may call them.
class KXNCallManager : public KXNManagerWrap<KXNCallManager, KXCallManager> {
public:
    static constexpr uint64_t kClassRow = 41;
    static constexpr const char* kClassName = "KXCallManager";
    static constexpr KXNClassId kClassId = KXNClassId::CallManager;
    using KXNManagerWrap::KXNManagerWrap;

    static const char* defineName() { return "KXChatManager"; }
    static Napi::Object Init(Napi::Env env, Napi::Object exports);

    // Attaches the concrete engine manager behind manager; any other implementation leaves the
    // object detached.
    void setCallManager(KXCallManagerInterface* manager, KXClient* client, std::shared_ptr<KXNClientSet> clients,
                        Napi::Object clientObject);

private:
    Napi::Value AddListener(const Napi::CallbackInfo& info);
    Napi::Value RemoveListener(const Napi::CallbackInfo& info);
    Napi::Value ClearListeners(const Napi::CallbackInfo& info);
    Napi::Value SetRtcProxy(const Napi::CallbackInfo& info);
    Napi::Value SetCallConfigs(const Napi::CallbackInfo& info);
    Napi::Value GetCallConfigs(const Napi::CallbackInfo& info);
    Napi::Value AsyncMakeCall(const Napi::CallbackInfo& info);
    Napi::Value AsyncAnswerCall(const Napi::CallbackInfo& info);
    Napi::Value AsyncEndCall(const Napi::CallbackInfo& info);
    Napi::Value UpdateCall(const Napi::CallbackInfo& info);
    Napi::Value ForceEndAllCall(const Napi::CallbackInfo& info);
    Napi::Value SetCallConferenceListener(const Napi::CallbackInfo& info);
    Napi::Value RemoveCallConferenceListener(const Napi::CallbackInfo& info);
    Napi::Value ConfCreatorGetTicketFromServer(const Napi::CallbackInfo& info);
    Napi::Value ConfMemberGetTicketFromServer(const Napi::CallbackInfo& info);
    Napi::Value InviteUserToJoinConference(const Napi::CallbackInfo& info);
    Napi::Value RequestMediaFromServer(const Napi::CallbackInfo& info);
    // The Promise twins of the calls that wait for a server.
    Napi::Value ConfCreatorGetTicketFromServerAsync(const Napi::CallbackInfo& info);
    Napi::Value ConfMemberGetTicketFromServerAsync(const Napi::CallbackInfo& info);
    Napi::Value InviteUserToJoinConferenceAsync(const Napi::CallbackInfo& info);
    Napi::Value RequestMediaFromServerAsync(const Napi::CallbackInfo& info);
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNCALLMANAGER_H
