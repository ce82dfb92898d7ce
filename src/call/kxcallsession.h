#ifndef KALVEXO_KXCALLSESSION_H
#define KALVEXO_KXCALLSESSION_H

#include <memory>
#include <string>

#include "call/kxcalldefines.h"
#include "call/kxcallsessionstatistics.h"
#include "runtime/kxerror.h"

namespace kalvexo {

class KXCallRtcProxyInterface;
class KXCallSessionPrivate;

// Names of the quality checker's watches.
constexpr const char* STA_RTT = "conn-rtt";
constexpr const char* STA_LOCAL_VIDEO_LOST = "local-video-lost";
constexpr const char* STA_LOCAL_AUDIO_LOST = "local-audio-lost";
constexpr const char* STA_REMOTE_VIDEO_LOST = "remote-video-lost";
constexpr const char* STA_REMOTE_SAUDIO_LOST = "remote-audio-lost";

// The application's handle of one one-to-one call. Held by shared pointer (the call manager,
// listeners, bindings). It creates the call's engine and forwards to it; the stored copies never
// change after construction, so the handle needs no lock and any thread may call it.
class KXCallSession {
public:
    KXCallSession(const std::string& callId, const std::string& localName, const std::string& remoteName,
                  bool isCaller, kxcall::Type type, KXCallRtcProxyInterface* rtcProxy,
                  std::shared_ptr<KXCallRtcProxyInterface> rtcProxyShare = nullptr);
    virtual ~KXCallSession();

    std::string getCallId() const;
    std::string getLocalName() const;
    std::string getRemoteName() const { return mRemoteName; }
    bool getIsCaller() const { return mIsCaller; }
    kxcall::Type getType() const;
    int getStatus() const;
    std::shared_ptr<KXCallSessionStatistics> getStatistics() const;
    std::string getExt() const;
    std::string getServerRecordId() const;
    bool willRecordStream() const;
    bool willMergeStream() const;
    // 0 when unchanged or sent, 300 not connected, 800 missing call id or remote name.
    void update(kxcall::StreamControlType type, KXError& error);
    void switchCamera();
    void enableQualityChecker(bool enable);

    const std::shared_ptr<KXCallSessionPrivate>& privateSession() const { return mPrivate; }

private:
    const std::string mCallId;
    const std::string mLocalName;
    const std::string mRemoteName;
    const bool mIsCaller;
    const kxcall::Type mType;
    std::shared_ptr<KXCallSessionPrivate> mPrivate;
};

using KXCallSessionPtr = std::shared_ptr<KXCallSession>;

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLSESSION_H
