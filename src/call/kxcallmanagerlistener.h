#ifndef KALVEXO_KXCALLMANAGERLISTENER_H
#define KALVEXO_KXCALLMANAGERLISTENER_H

#include <memory>
#include <string>

#include "call/kxcalldefines.h"
#include "runtime/kxerror.h"

namespace kalvexo {

class KXCallSession;

// The application's call-event listener. Called on the session manager's callback thread (the
// feature-unsupported event on the raising thread), one event at a time in posting order; it
// returns promptly and may add or remove listeners from inside an event. Not owned by the manager.
class KXCallManagerListener {
public:
    KXCallManagerListener() {}
    virtual ~KXCallManagerListener() {}
    virtual void onRecvCallFeatureUnsupported(std::shared_ptr<KXCallSession> session,
                                              std::shared_ptr<KXError> error) = 0;
    virtual void onRecvCallIncoming(std::shared_ptr<KXCallSession> session) = 0;
    virtual void onRecvCallConnected(std::shared_ptr<KXCallSession> session) = 0;
    virtual void onRecvCallAccepted(std::shared_ptr<KXCallSession> session) = 0;
    virtual void onRecvCallEnded(std::shared_ptr<KXCallSession> session, kxcall::EndReason reason,
                                 std::shared_ptr<KXError> error) = 0;
    virtual void onRecvCallNetworkStatusChanged(std::shared_ptr<KXCallSession> session,
                                                kxcall::NetworkStatus status) = 0;
    virtual void onRecvCallStateChanged(std::shared_ptr<KXCallSession> session, kxcall::StreamControlType type) = 0;
};

// The application's conference-invitation listener; not owned by the manager.
class KXCallConferenceListener {
public:
    KXCallConferenceListener() {}
    virtual ~KXCallConferenceListener() {}
    virtual void onReceiveInvite(const std::string& conferenceId, const std::string& password,
                                 const std::string& ext) = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLMANAGERLISTENER_H
