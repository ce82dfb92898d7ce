/*
 * Forwards the calls made on a call handle to the KXCallSessionPrivate it creates, which does the
 * work and holds the changing state. Getters fall back to the constructor's copies or to an empty
 * value when there is no private session. update() turns the private session's integer result into
 * the caller's KXError.
 */
#include "call/kxcallsession.h"

#include "call/kxcallsessionprivate.h"

namespace kalvexo {

KXCallSession::KXCallSession(const std::string& callId, const std::string& localName, const std::string& remoteName,
                             bool isCaller, kxcall::Type type, KXCallRtcProxyInterface* rtcProxy,
                             std::shared_ptr<KXCallRtcProxyInterface> rtcProxyShare)
    : mCallId(callId),
      mLocalName(localName),
      mRemoteName(remoteName),
      mIsCaller(isCaller),
      mType(type),
      mPrivate(std::make_shared<KXCallSessionPrivate>(callId, localName, remoteName, isCaller, type, rtcProxy,
                                                      std::move(rtcProxyShare))) {}

// Only drops this handle's reference: the call is not ended here, and the private session lives on
// while another holder, such as a running task, has it.
KXCallSession::~KXCallSession() { mPrivate.reset(); }

std::string KXCallSession::getCallId() const { return mPrivate ? mPrivate->getCallId() : mCallId; }
std::string KXCallSession::getLocalName() const { return mPrivate ? mPrivate->getLocalName() : mLocalName; }
kxcall::Type KXCallSession::getType() const { return mPrivate ? mPrivate->getType() : mType; }
int KXCallSession::getStatus() const { return mPrivate ? mPrivate->getStatus() : 0; }
std::shared_ptr<KXCallSessionStatistics> KXCallSession::getStatistics() const {
    return mPrivate ? mPrivate->getCallStatistics() : nullptr;
}
std::string KXCallSession::getExt() const { return mPrivate ? mPrivate->getExt() : std::string(); }
std::string KXCallSession::getServerRecordId() const {
    return mPrivate ? mPrivate->getServerVideoId() : std::string();
}
bool KXCallSession::willRecordStream() const { return mPrivate ? mPrivate->willRecordStream() : false; }
bool KXCallSession::willMergeStream() const { return mPrivate ? mPrivate->willMergeStream() : false; }

void KXCallSession::update(kxcall::StreamControlType type, KXError& error) {
    // Cleared first, so an error object used before does not keep its old code when there is no
    // private session to ask.
    error.setErrorCode(0, "");
    if (!mPrivate) return;
    error.setErrorCode(mPrivate->updateStreamControlType(type), "");
}

void KXCallSession::switchCamera() {
    if (mPrivate) mPrivate->switchCamera();
}

void KXCallSession::enableQualityChecker(bool enable) {
    if (mPrivate) mPrivate->enableQualityChecker(enable);
}

}  // namespace kalvexo
