#ifndef KALVEXO_KXCALLRTCPROXYINTERFACE_H
#define KALVEXO_KXCALLRTCPROXYINTERFACE_H

#include <memory>
#include <string>

#include "call/kxcalldefines.h"
#include "call/kxcallrtclistener.h"

namespace kalvexo {

// The application's media engine as the call code sees it. Owned by the application, which keeps
// it alive while a manager holds it. createRtc (up to 3 s) and getRtcReport (up to 1 s) wait for
// the engine's answer; the others return at once. The call code never calls it holding a lock
// that the engine's reporting thread may need.
class KXCallRtcProxyInterface {
public:
    KXCallRtcProxyInterface() {}
    virtual void sendPushMessage(const std::string& from, const std::string& to, int callType) = 0;
    virtual bool createRtc(std::shared_ptr<KXCallRtcListener> listener, const std::string& callId,
                           const std::string& remoteName, kxcall::Type type, const std::string& rtcConfig) = 0;
    virtual void setRtcConfigure(const std::string& callId, kxcall::Type type, bool isCaller,
                                 const std::string& rtcConfig) = 0;
    virtual void setRtcRemoteJson(const std::string& callId, const std::string& text) = 0;
    virtual void createRtcAnswer(const std::string& callId) = 0;
    virtual void updateRtc(const std::string& callId, kxcall::StreamControlType type) = 0;
    virtual void endRtc(const std::string& callId) = 0;
    virtual std::string getRtcReport(const std::string& callId) = 0;
    virtual void switchCamera(const std::string& callId) = 0;

protected:
    // Not deleted through this interface.
    ~KXCallRtcProxyInterface() {}
};

// A media engine that lives in a share of its own. Given to the call manager by plain pointer,
// the manager holds that share instead while it is set, and so does every call session made with
// it, so the engine outlives its owner's handle while a call may still ask it something.
class KXCallRtcProxySharer {
public:
    virtual std::shared_ptr<KXCallRtcProxyInterface> shareRtcProxy() = 0;

protected:
    ~KXCallRtcProxySharer() {}
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLRTCPROXYINTERFACE_H
