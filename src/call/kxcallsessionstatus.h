/*
 * Splits the handling of a one-to-one call into one class per stage, where the methods a class
 * overrides are the events it accepts. The session passes itself into each handler, so a state
 * needs no link back to it and states share nothing with each other. Several classes report the
 * same status number: five stages return 2, the connected one 3 and the answered one 4. An event
 * that arrives in a stage without an override is lost, not kept for a later stage, so removing an
 * override silently changes which orders of events work.
 */
#ifndef KALVEXO_KXCALLSESSIONSTATUS_H
#define KALVEXO_KXCALLSESSIONSTATUS_H

#include <memory>
#include <string>
#include <vector>

#include "call/kxcallintermediate.h"

namespace kalvexo {

// A forward declaration is enough because the handlers only pass shared pointers to the session;
// code that looks inside the session needs its full definition.
class KXCallSessionPrivate;
using KXCallSessionPrivatePtr = std::shared_ptr<KXCallSessionPrivate>;

// One state of a one-to-one call. States carry no data: each handler decides whether the event
// matters now and, if so, installs the next state and calls the session's status operation. The
// base drops every event. Handlers run on the session's queue only; the session holds its state by
// shared pointer and calls a handler through a copy, so a state replaced inside its own handler
// stays valid until the handler returns.
class KXCallSessionStatus {
public:
    // States are deleted through pointers to this base, so the destructor has to stay virtual.
    virtual ~KXCallSessionStatus() = default;
    // Too coarse to tell the stages apart: Pending and Ready both give 2. Use getDescription where
    // the exact state matters, as in a log.
    virtual int getStatus() { return 0; }
    virtual std::string getDescription() { return "KXCallSessionStatus"; }
    // Subclasses have to match these signatures exactly. Keep the override keyword on them, or a
    // changed parameter would leave the empty base body in use without an error.
    virtual void handleCallerServerConfig(KXCallSessionPrivatePtr /*session*/, bool /*waitForCallee*/) {}
    virtual void handleRemotePong(KXCallSessionPrivatePtr /*session*/) {}
    virtual void handleLocalSdp(KXCallSessionPrivatePtr /*session*/, const std::string& /*sdp*/) {}
    virtual void handleLocalCandidate(KXCallSessionPrivatePtr /*session*/, const std::string& /*candidate*/) {}
    virtual void handleRemoteInitiateInfo(KXCallSessionPrivatePtr /*session*/, KXCallIntermediatePtr /*record*/,
                                          bool /*fromCaller*/) {}
    virtual void handleRemoteAnswerInfo(KXCallSessionPrivatePtr /*session*/, KXCallIntermediatePtr /*record*/) {}
    // The list comes by value, so a handler owns its copy and may change it or move from it.
    virtual void handleRemoteCandidate(KXCallSessionPrivatePtr /*session*/, std::vector<std::string> /*cands*/) {}
    virtual void createdRtc(KXCallSessionPrivatePtr /*session*/) {}
    virtual void sentInitiateInfo(KXCallSessionPrivatePtr /*session*/) {}
    virtual void connected(KXCallSessionPrivatePtr /*session*/) {}
    virtual void answer(KXCallSessionPrivatePtr /*session*/) {}
    virtual void close(KXCallSessionPrivatePtr /*session*/) {}
};

// The only state that accepts the caller's server configuration and the createdRtc event; either
// one arriving later falls through to the empty base.
class KXCallSessionStatusPending : public KXCallSessionStatus {
public:
    int getStatus() override { return 2; }
    std::string getDescription() override { return "KXCallSessionStatusPending"; }
    void handleCallerServerConfig(KXCallSessionPrivatePtr session, bool waitForCallee) override;
    void handleRemoteInitiateInfo(KXCallSessionPrivatePtr session, KXCallIntermediatePtr record,
                                  bool fromCaller) override;
    void handleRemoteCandidate(KXCallSessionPrivatePtr session, std::vector<std::string> cands) override;
    void createdRtc(KXCallSessionPrivatePtr session) override;
    void answer(KXCallSessionPrivatePtr session) override;
};

// Reacts to a remote pong or an answer and nothing else. Descriptions and candidates that arrive
// here, local or remote, are dropped.
class KXCallSessionStatusWaitingCallee : public KXCallSessionStatus {
public:
    int getStatus() override { return 2; }
    std::string getDescription() override { return "KXCallSessionStatusWaitingCallee"; }
    void handleRemotePong(KXCallSessionPrivatePtr session) override;
    void answer(KXCallSessionPrivatePtr session) override;
};

// Accepts a local SDP, which the next two setup states below do not, so a second one arriving
// there has no effect.
class KXCallSessionStatusReady : public KXCallSessionStatus {
public:
    int getStatus() override { return 2; }
    std::string getDescription() override { return "KXCallSessionStatusReady"; }
    void handleLocalSdp(KXCallSessionPrivatePtr session, const std::string& sdp) override;
    void handleLocalCandidate(KXCallSessionPrivatePtr session, const std::string& candidate) override;
    void handleRemoteCandidate(KXCallSessionPrivatePtr session, std::vector<std::string> cands) override;
    void answer(KXCallSessionPrivatePtr session) override;
};

// The only state that listens for sentInitiateInfo. Candidates from both sides are still accepted
// while that event is outstanding.
class KXCallSessionStatusInitiatedLocalSDP : public KXCallSessionStatus {
public:
    int getStatus() override { return 2; }
    std::string getDescription() override { return "KXCallSessionStatusInitiatedLocalSDP"; }
    void handleLocalCandidate(KXCallSessionPrivatePtr session, const std::string& candidate) override;
    void handleRemoteCandidate(KXCallSessionPrivatePtr session, std::vector<std::string> cands) override;
    void sentInitiateInfo(KXCallSessionPrivatePtr session) override;
    void answer(KXCallSessionPrivatePtr session) override;
};

// The only state that handles connected. Remote answer info is handled here and in the connected
// state, so it is accepted on either side of that event.
class KXCallSessionStatusInitiated : public KXCallSessionStatus {
public:
    int getStatus() override { return 2; }
    std::string getDescription() override { return "KXCallSessionStatusInitiated"; }
    void handleLocalCandidate(KXCallSessionPrivatePtr session, const std::string& candidate) override;
    void handleRemoteInitiateInfo(KXCallSessionPrivatePtr session, KXCallIntermediatePtr record,
                                  bool fromCaller) override;
    void handleRemoteAnswerInfo(KXCallSessionPrivatePtr session, KXCallIntermediatePtr record) override;
    void handleRemoteCandidate(KXCallSessionPrivatePtr session, std::vector<std::string> cands) override;
    void connected(KXCallSessionPrivatePtr session) override;
    void answer(KXCallSessionPrivatePtr session) override;
};

// Still takes candidates from both sides, but no longer any initiate info.
class KXCallSessionStatusConnected : public KXCallSessionStatus {
public:
    int getStatus() override { return 3; }
    std::string getDescription() override { return "KXCallSessionStatusConnected"; }
    void handleLocalCandidate(KXCallSessionPrivatePtr session, const std::string& candidate) override;
    void handleRemoteAnswerInfo(KXCallSessionPrivatePtr session, KXCallIntermediatePtr record) override;
    void handleRemoteCandidate(KXCallSessionPrivatePtr session, std::vector<std::string> cands) override;
    void answer(KXCallSessionPrivatePtr session) override;
};

// Has no answer override, so answering twice does nothing the second time. A local SDP is accepted
// again, which the connected state does not do.
class KXCallSessionStatusAnswered : public KXCallSessionStatus {
public:
    int getStatus() override { return 4; }
    std::string getDescription() override { return "KXCallSessionStatusAnswered"; }
    void handleLocalSdp(KXCallSessionPrivatePtr session, const std::string& sdp) override;
    void handleLocalCandidate(KXCallSessionPrivatePtr session, const std::string& candidate) override;
    void handleRemoteCandidate(KXCallSessionPrivatePtr session, std::vector<std::string> cands) override;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLSESSIONSTATUS_H
