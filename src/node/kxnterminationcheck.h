#ifndef KALVEXO_KXNTERMINATIONCHECK_H
#define KALVEXO_KXNTERMINATIONCHECK_H

#include <memory>

namespace kalvexo {

// The check through which an engine wait on a JavaScript thread sees the thread's isolate being
// terminated (worker.terminate(), or a worker stopped by the process's exit). The thread is
// blocked inside the engine, so no cleanup hook can run; and a termination requested from
// another thread only raises an interrupt, which V8 takes when JavaScript runs next: before that,
// Isolate::IsExecutionTerminating() stays false. The check therefore calls an empty function
// first, then asks. The termination it lets in goes on once the engine call returns.
// Made on its environment's JavaScript thread during a call from JavaScript; installed there as
// the thread's KXWaitAbort check, which only the engine calls of that thread ask; dropped there.
class KXNTerminationCheck {
public:
    KXNTerminationCheck();
    // Removes the thread's check.
    ~KXNTerminationCheck();
    KXNTerminationCheck(const KXNTerminationCheck&) = delete;
    KXNTerminationCheck& operator=(const KXNTerminationCheck&) = delete;

    bool terminating();

private:
    struct Probe;
    std::unique_ptr<Probe> mProbe;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXNTERMINATIONCHECK_H
