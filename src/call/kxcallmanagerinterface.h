#ifndef KALVEXO_KXCALLMANAGERINTERFACE_H
#define KALVEXO_KXCALLMANAGERINTERFACE_H

#include <memory>
#include <string>

#include "call/kxcallconfigs.h"
#include "call/kxcalldefines.h"
#include "call/kxcallmanagerlistener.h"
#include "call/kxcallrtcproxyinterface.h"
#include "call/kxcallsession.h"
#include "runtime/kxerror.h"

namespace kalvexo {

// The application's view of the call manager. Every operation runs on the calling thread and
// returns once its synchronous part is done; errors come in the KXError argument.
class KXCallManagerInterface {
public:
    virtual ~KXCallManagerInterface() = default;
    virtual void addListener(KXCallManagerListener* listener) = 0;
    virtual void removeListener(KXCallManagerListener* listener) = 0;
    virtual void clearListeners() = 0;
    virtual void setRtcProxy(KXCallRtcProxyInterface* proxy) = 0;
    virtual void setCallConfigs(std::shared_ptr<KXCallConfigs> configs) = 0;
    virtual std::shared_ptr<KXCallConfigs> getCallConfigs() = 0;
    virtual std::shared_ptr<KXCallSession> asyncMakeCall(const std::string& remoteName, kxcall::Type type,
                                                         const std::string& ext, KXError& error, bool record,
                                                         bool recordMerge) = 0;
    virtual void asyncAnswerCall(const std::string& callId, KXError& error) = 0;
    virtual void asyncEndCall(const std::string& callId, kxcall::EndReason reason) = 0;
    virtual void updateCall(const std::string& callId, kxcall::StreamControlType type, KXError& error) = 0;
    virtual void forceEndAllCall() = 0;
    virtual void setCallConferenceListener(KXCallConferenceListener* listener) = 0;
    virtual void removeCallConferenceListener() = 0;
    // On success the two references take the conference id and password the server answered.
    virtual std::string confCreatorGetTicketFromServer(std::string& conferenceId, std::string& password,
                                                       KXError& error) = 0;
    virtual std::string confMemberGetTicketFromServer(const std::string& conferenceId, const std::string& password,
                                                      KXError& error) = 0;
    virtual void inviteUserToJoinConference(const std::string& conferenceId, const std::string& userName,
                                            const std::string& password, const std::string& ext,
                                            KXError& error) = 0;
    // The service's answer text, empty on failure.
    virtual std::string requestMediaFromServer(KXMediaRestOp op, const std::string& json, KXError& error) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLMANAGERINTERFACE_H
