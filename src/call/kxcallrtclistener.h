#ifndef KALVEXO_KXCALLRTCLISTENER_H
#define KALVEXO_KXCALLRTCLISTENER_H

#include <memory>
#include <string>

#include "runtime/kxerror.h"

namespace kalvexo {

class KXCallSessionStatistics;

// How the media engine reports to one call; implemented by the call session. Called on the
// engine's thread (the JavaScript thread through the binding); every operation returns at once.
class KXCallRtcListener {
public:
    virtual ~KXCallRtcListener() {}
    virtual void onReceiveLocalSdp(const std::string& sdp) = 0;
    virtual void onReceiveLocalCandidate(const std::string& candidate) = 0;
    virtual void onReceiveLocalCandidateCompleted() = 0;
    virtual void onReceiveSetup(const std::string& text) = 0;
    virtual void onReceiveClose(const std::string& text) = 0;
    virtual void onReceiveError(std::shared_ptr<KXError> error) = 0;
    virtual void onReceiveCallStatistics(std::shared_ptr<KXCallSessionStatistics> statistics) = 0;
    virtual void onReceiveNetworkConnected() = 0;
    virtual void onReceiveNetworkDisconnected() = 0;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLRTCLISTENER_H
