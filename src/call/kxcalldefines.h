#ifndef KALVEXO_KXCALLDEFINES_H
#define KALVEXO_KXCALLDEFINES_H

#include <cstddef>
#include <cstdint>

namespace kalvexo {

// The call enumerations; they carry no enumerator names, only the values below, and travel as
// integers (the wire schema's numbers where the schema has the same concept).
namespace kxcall {

// 0 voice, 1 video.
enum Type : int32_t {};
// 0 to 6 are the wire's end reasons (HANGUP, NORESPONSE, REJECT, BUSY, FAIL, UNSUPPORTED,
// OFFLINE); 101 to 103 are ends decided by the server's answer and never go on the wire.
enum EndReason : int32_t {};
// 0 pause voice, 1 resume voice, 2 pause video, 3 resume video.
enum StreamControlType : int32_t {};
// 0 connected, 1 poor quality, 2 disconnected.
enum NetworkStatus : int32_t {};

}  // namespace kxcall

// The media service's REST operations, by value: 0 request a ticket, 1 change roles, 2 kick a
// member, 3 disband the conference, 4 select a conference, 5 update the conference's attributes,
// 6 degrade a role.
enum KXMediaRestOp : int32_t {};

// The waits and limits of the call code; defaults are the service's values, tests shorten them.
struct KXCallTimeouts {
    // The configuration request's wait for the server's reply.
    int64_t configWaitMs = 60000;
    // Probe pings to a callee that is not reachable yet.
    int probeIntervalMs = 5000;
    // The in-call ping runs every configured interval (seconds, at least 10) times this.
    int pingUnitMs = 1000;
    // Candidate records kept for a call that does not exist yet; the oldest go first.
    std::size_t earlyCandidateCap = 64;
    // The conference ticket request's wait for the server's reply.
    int64_t ticketWaitMs = 60000;
    // Each attempt of a media request, in seconds.
    int64_t mediaRequestSeconds = 60;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXCALLDEFINES_H
