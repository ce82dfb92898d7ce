#ifndef KALVEXO_KXNLOOPHOLDS_H
#define KALVEXO_KXNLOOPHOLDS_H

#include <cstdint>
#include <map>
#include <memory>

#include <napi.h>

#include "node/kxnhandover.h"

namespace kalvexo {

// What of one client keeps its environment's event loop running, as a connected socket does:
// its login (unless unref'd) and each piece of work whose report is still to come, which keeps
// it even when unref'd. The client holds one count of the hand-over's hold while any of that
// stands. Owned by the client binding; others keep a weak reference and a work's id. JavaScript
// thread only.
class KXNLoopHolds {
public:
    // How a piece of work ends besides its reports and finish().
    enum class Work {
        Send,      // its report comes even after a logout (which settles it with 201)
        Download,  // the same: a logout ends the transfer, which then reports 201
        Transfer,  // a shared file's: ends when the engine lets go of its callback
    };

    KXNLoopHolds(napi_env env, std::shared_ptr<KXNHandOver> handOver);
    ~KXNLoopHolds();
    KXNLoopHolds(const KXNLoopHolds&) = delete;
    KXNLoopHolds& operator=(const KXNLoopHolds&) = delete;

    // The login's hold, with the socket's ref()/unref() over it.
    void setLoggedIn(bool loggedIn);
    bool loggedIn() const { return mLoggedIn; }
    void setRef(bool ref);
    // Counts the logins seen, so an event of an earlier login can tell it is late.
    uint64_t loginSerial() const { return mLoginSerial; }

    // A piece of work that ends after `reports` reports were delivered, or by finish(); its id
    // (0 once the client has ended: nothing is held).
    uint64_t begin(Work kind, int reports = 1);
    void report(uint64_t id);
    void finish(uint64_t id);

    // The client's end: nothing is held any more, and every later call holds nothing.
    void end();

private:
    struct Pending {
        Work kind;
        int reports;
    };
    void apply();

    napi_env mEnv;
    std::shared_ptr<KXNHandOver> mHandOver;
    std::map<uint64_t, Pending> mWork;
    uint64_t mNextId = 1;
    uint64_t mLoginSerial = 0;
    bool mLoggedIn = false;
    bool mRef = true;
    bool mEnded = false;
    bool mHolding = false;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNLOOPHOLDS_H
