/*
 * Decides what an event means at each stage of a call: the states choose, and the session's status
 * operations do the work. The path runs from Pending, for a caller possibly through WaitingCallee,
 * to Ready, InitiatedLocalSDP, Initiated, Connected and Answered. Handlers get the session as an
 * argument, ignore a null one and replace the state through changeCallSessionStatus. Where a
 * handler both changes the state and starts work, it changes the state first, because that work or
 * the events it causes go to the current state.
 */
#include "call/kxcallsessionstatus.h"

#include "call/kxcallsessionprivate.h"
#include "runtime/kxlog.h"

namespace kalvexo {

namespace {
// An answer given before the call is connected is only noted; statusSetupConnect carries it out
// later.
void autoAnswer(const KXCallSessionPrivatePtr& session) {
    if (session) session->statusSetIsAutoAnswer(true);
}
// keep is true only from Pending, before the engine has been created to take the candidates.
void remoteCandidates(const KXCallSessionPrivatePtr& session, std::vector<std::string> cands, bool keep) {
    if (session) session->statusReceiveRemoteCandidates(std::move(cands), keep);
}
// keep is true only from Ready, before the local description has arrived.
void localCandidate(const KXCallSessionPrivatePtr& session, const std::string& candidate, bool keep) {
    if (session) session->statusReceiveLocalCandidate(candidate, keep);
}
}  // namespace

// Pending
void KXCallSessionStatusPending::handleCallerServerConfig(KXCallSessionPrivatePtr session, bool waitForCallee) {
    if (!session) return;
    if (waitForCallee) {
        session->changeCallSessionStatus(std::make_shared<KXCallSessionStatusWaitingCallee>());
        session->statusStartSendWaitRemotePing();
    } else {
        // The state stays Pending until the engine has been created and createdRtc moves it on.
        session->statusCreateRtc();
    }
}
void KXCallSessionStatusPending::handleRemoteInitiateInfo(KXCallSessionPrivatePtr session,
                                                          KXCallIntermediatePtr record, bool fromCaller) {
    // Only the caller's record opens a call here; the callee's is acted on in Initiated.
    if (session && fromCaller) session->statusReceiveCallerInitiateInfo(record);
}
void KXCallSessionStatusPending::handleRemoteCandidate(KXCallSessionPrivatePtr session,
                                                       std::vector<std::string> cands) {
    remoteCandidates(session, std::move(cands), true);
}
void KXCallSessionStatusPending::createdRtc(KXCallSessionPrivatePtr session) {
    if (session) session->changeCallSessionStatus(std::make_shared<KXCallSessionStatusReady>());
}
void KXCallSessionStatusPending::answer(KXCallSessionPrivatePtr session) { autoAnswer(session); }

// WaitingCallee
void KXCallSessionStatusWaitingCallee::handleRemotePong(KXCallSessionPrivatePtr session) {
    if (!session) return;
    // The engine's first local description and candidates are handled in Ready, so that state is
    // set before the engine is created.
    session->changeCallSessionStatus(std::make_shared<KXCallSessionStatusReady>());
    session->statusReceiveCalleeOnline();
}
void KXCallSessionStatusWaitingCallee::answer(KXCallSessionPrivatePtr session) { autoAnswer(session); }

// Ready
void KXCallSessionStatusReady::handleLocalSdp(KXCallSessionPrivatePtr session, const std::string& sdp) {
    if (!session) return;
    // The next call may send the initiate record and so move the state to Initiated, or on to
    // Connected for a callee. Setting InitiatedLocalSDP afterwards would throw that progress away.
    session->changeCallSessionStatus(std::make_shared<KXCallSessionStatusInitiatedLocalSDP>());
    session->statusReceiveInitiateLocalSdp(sdp);
}
void KXCallSessionStatusReady::handleLocalCandidate(KXCallSessionPrivatePtr session, const std::string& candidate) {
    localCandidate(session, candidate, true);
}
void KXCallSessionStatusReady::handleRemoteCandidate(KXCallSessionPrivatePtr session,
                                                     std::vector<std::string> cands) {
    remoteCandidates(session, std::move(cands), false);
}
void KXCallSessionStatusReady::answer(KXCallSessionPrivatePtr session) { autoAnswer(session); }

// InitiatedLocalSDP
void KXCallSessionStatusInitiatedLocalSDP::handleLocalCandidate(KXCallSessionPrivatePtr session,
                                                                const std::string& candidate) {
    // If the description came without a candidate, the first one to arrive here completes the
    // initiate record. For example, on a caller with the offer stored and no candidate yet, A is
    // sent with the offer and the state becomes Initiated; B then goes out in a record of its own.
    localCandidate(session, candidate, false);
}
void KXCallSessionStatusInitiatedLocalSDP::handleRemoteCandidate(KXCallSessionPrivatePtr session,
                                                                 std::vector<std::string> cands) {
    remoteCandidates(session, std::move(cands), false);
}
void KXCallSessionStatusInitiatedLocalSDP::sentInitiateInfo(KXCallSessionPrivatePtr session) {
    if (session) session->changeCallSessionStatus(std::make_shared<KXCallSessionStatusInitiated>());
}
void KXCallSessionStatusInitiatedLocalSDP::answer(KXCallSessionPrivatePtr session) { autoAnswer(session); }

// Initiated
void KXCallSessionStatusInitiated::handleLocalCandidate(KXCallSessionPrivatePtr session,
                                                        const std::string& candidate) {
    localCandidate(session, candidate, false);
}
void KXCallSessionStatusInitiated::handleRemoteInitiateInfo(KXCallSessionPrivatePtr session,
                                                            KXCallIntermediatePtr record, bool fromCaller) {
    if (session && !fromCaller) session->statusReceiveCalleeInitiateInfo(record);
}
void KXCallSessionStatusInitiated::handleRemoteAnswerInfo(KXCallSessionPrivatePtr session,
                                                          KXCallIntermediatePtr record) {
    // The callee's answer can arrive before this side is connected, so the record waits in the
    // session until statusSetupConnect.
    if (session) session->statusCacheRemoteAnswerInfo(record);
}
void KXCallSessionStatusInitiated::handleRemoteCandidate(KXCallSessionPrivatePtr session,
                                                         std::vector<std::string> cands) {
    remoteCandidates(session, std::move(cands), false);
}
void KXCallSessionStatusInitiated::connected(KXCallSessionPrivatePtr session) {
    if (!session) return;
    // statusSetupConnect hands a noted answer and a cached answer record back to the current
    // state. In Initiated they would just be noted and cached again instead of acted on.
    session->changeCallSessionStatus(std::make_shared<KXCallSessionStatusConnected>());
    session->statusSetupConnect();
}
void KXCallSessionStatusInitiated::answer(KXCallSessionPrivatePtr session) { autoAnswer(session); }

// Connected
void KXCallSessionStatusConnected::handleLocalCandidate(KXCallSessionPrivatePtr session,
                                                        const std::string& candidate) {
    localCandidate(session, candidate, false);
}
void KXCallSessionStatusConnected::handleRemoteAnswerInfo(KXCallSessionPrivatePtr session,
                                                          KXCallIntermediatePtr record) {
    if (session) session->statusReceiveCalleeAnsweredInfo(record);
}
void KXCallSessionStatusConnected::handleRemoteCandidate(KXCallSessionPrivatePtr session,
                                                         std::vector<std::string> cands) {
    remoteCandidates(session, std::move(cands), false);
}
void KXCallSessionStatusConnected::answer(KXCallSessionPrivatePtr session) {
    KXLog::getInstance()->getErrorLogStream() << "KXCallSessionStatusConnected::answer";
    if (!session) return;
    // Answered is the state that sends a local description as the answer, whereas Ready starts the
    // initiate record with it. It is therefore set before the callee's engine is asked for that
    // answer.
    session->changeCallSessionStatus(std::make_shared<KXCallSessionStatusAnswered>());
    session->statusSetupAnswer();
}

// Answered
void KXCallSessionStatusAnswered::handleLocalSdp(KXCallSessionPrivatePtr session, const std::string& sdp) {
    if (session) session->statusReceiveAnswerLocalSdp(sdp);
}
void KXCallSessionStatusAnswered::handleLocalCandidate(KXCallSessionPrivatePtr session,
                                                       const std::string& candidate) {
    // Candidates can still turn up after the answer. The first slot is taken by now, so each goes
    // out in its own record.
    localCandidate(session, candidate, false);
}
void KXCallSessionStatusAnswered::handleRemoteCandidate(KXCallSessionPrivatePtr session,
                                                        std::vector<std::string> cands) {
    remoteCandidates(session, std::move(cands), false);
}

}  // namespace kalvexo
